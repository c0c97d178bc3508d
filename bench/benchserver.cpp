#include "benchserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Every poll and pause waits this long at most, which bounds how long a set FStop goes unseen,
// apart from a send already in progress.
constexpr int TickMs = 20;
// A client gets two seconds to deliver its whole head; after that the connection is closed
// unanswered.
constexpr int HeadTimeMs = 2000;
// Reading stops once at least this many bytes have arrived, and it can overshoot by up to one
// 4096-byte block.
constexpr std::size_t MaxHead = 64 * 1024;

// Serves the connections of Listen one at a time until Stop is set.
template <class F>
void AcceptLoop(int Listen, const std::atomic<bool>& Stop, F&& Serve) {
  // Each connection is served to its end before the next is accepted, so one slow client delays
  // every later one.
  while (!Stop.load()) {
    pollfd Poll{Listen, POLLIN, 0};
    // A timeout or a failed poll simply loops back to test Stop again.
    if (poll(&Poll, 1, TickMs) <= 0) continue;
    // SOCK_CLOEXEC keeps accepted sockets from being inherited across an exec.
    const int Fd = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    Serve(Fd);
    // The loop closes the socket rather than Serve, so every early return in Serve still releases
    // it.
    close(Fd);
  }
}

// The request head up to and including its empty line; false when the client went away,
// took too long or Stop was set first.
bool ReadHead(int Fd, const std::atomic<bool>& Stop, std::string& Head) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HeadTimeMs);
  // Bytes past the empty line, such as a body, may be read here; the resize below drops them.
  while (!Stop.load() && Head.find("\r\n\r\n") == std::string::npos && Head.size() < MaxHead) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    pollfd Poll{Fd, POLLIN, 0};
    if (poll(&Poll, 1, TickMs) <= 0) continue;
    char Block[4096];
    const ssize_t Got = recv(Fd, Block, sizeof Block, 0);
    // Zero means the peer closed and a negative value means an error; either one abandons the
    // request.
    if (Got <= 0) return false;
    Head.append(Block, static_cast<std::size_t>(Got));
  }
  const std::size_t End = Head.find("\r\n\r\n");
  // Reached when Stop was set, or MaxHead was passed, before the empty line arrived.
  if (End == std::string::npos) return false;
  // The four terminator bytes are kept: a head whose empty line starts at index 40 is cut to 44
  // bytes.
  Head.resize(End + 4);
  return true;
}

}  // namespace

TBenchServer::TBenchServer(THandler Handler) : FHandler(std::move(Handler)) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  // Port 0, left in the zeroed Address, lets the kernel pick a free port, which getsockname then
  // reads back.
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  const int On = 1;
  // Any failing step closes the socket before throwing, and the thread is started only after every
  // step has succeeded.
  if (FListen < 0 || setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) != 0 ||
      bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 ||
      listen(FListen, 64) != 0) {
    if (FListen >= 0) close(FListen);
    throw std::runtime_error("bench server: cannot listen on 127.0.0.1");
  }
  FPort = ntohs(Address.sin_port);
  // Started last, so Loop only ever sees a listening socket and a handler that is already set.
  FThread = std::thread([this] { Loop(); });
}

TBenchServer::~TBenchServer() {
  // Loop and ReadHead see the flag within a tick; joining before close means the accept loop never
  // polls a closed descriptor.
  FStop.store(true);
  FThread.join();
  close(FListen);
}

std::string TBenchServer::URL(std::string_view Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}

// Checks FServed every millisecond and returns true once Count answers have been fully sent, or
// false at the deadline; a Count of 0 returns true at once.
bool TBenchServer::WaitServed(std::size_t Count, int TimeoutMs) const {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (FServed.load() < Count) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string TBenchServer::HTTPAnswer(int Code, std::string_view Body) {
  // Any code other than 200 gets the generic reason Status; the Content-Length tells the client
  // where the body ends without relying on the close.
  std::string Answer = "HTTP/1.0 " + std::to_string(Code) + (Code == 200 ? " OK" : " Status") +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(Body.size()) + "\r\n\r\n";
  Answer += Body;
  return Answer;
}

void TBenchServer::Loop() {
  AcceptLoop(FListen, FStop, [this](int Fd) { Serve(Fd); });
}

void TBenchServer::Serve(int Fd) {
  // A client that stops reading must not hold the server for ever.
  const timeval SendLimit{5, 0};
  // SO_SNDTIMEO makes a blocked send fail after five seconds, and that failure ends Serve below.
  setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &SendLimit, sizeof SendLimit);
  std::string Head;
  // A head that never arrived whole gets no answer and no count in FServed.
  if (!ReadHead(Fd, FStop, Head)) return;
  // The handler runs on the server thread, one request at a time.
  const std::string Answer = FHandler(Head);
  std::size_t Sent = 0;
  while (Sent < Answer.size()) {
    const ssize_t Count = send(Fd, Answer.data() + Sent, Answer.size() - Sent, MSG_NOSIGNAL);
    // An interrupted send is retried; zero or any other error gives up and leaves FServed
    // unchanged.
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) return;
    Sent += static_cast<std::size_t>(Count);
  }
  // Counted only once every byte has been handed to the kernel, which is what WaitServed waits
  // for.
  FServed.fetch_add(1);
}

TDawdlingServer::TDawdlingServer(TKind Kind, std::string Head) : FHead(std::move(Head)) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  // A backlog of 0 still queues one connection on Linux; fillers take it.
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 ||
      listen(FListen, Kind == TKind::Trickle ? 8 : 0) != 0) {
    if (FListen >= 0) close(FListen);
    throw std::runtime_error("dawdling server: cannot listen on 127.0.0.1");
  }
  FPort = ntohs(Address.sin_port);
  // Only Trickle starts a serving thread; NeverConnects has none, so its destructor just closes
  // sockets.
  if (Kind == TKind::Trickle) {
    FThread = std::thread([this] { Loop(); });
    return;
  }
  // Opens up to 16 non-blocking connections until one is seen to hang; each stays open in
  // FFillers, so the queue remains full for the server's life.
  for (int I = 0; I < 16 && !FFull; ++I) {
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0) break;
    FFillers.push_back(Fd);
    // A connect that completes at once shows the queue still had room, so another filler is tried.
    if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0) continue;
    // Any error other than in-progress stops the filling and leaves FFull false.
    if (errno != EINPROGRESS) break;
    pollfd Poll{Fd, POLLOUT, 0};
    // A connect that completes or fails within 500 ms leaves FFull false, and the loop tries
    // again.
    FFull = poll(&Poll, 1, 500) == 0;  // not answered soon: the queue is full
  }
}

TDawdlingServer::~TDawdlingServer() {
  FStop.store(true);
  // Only the Trickle kind has a thread to join.
  if (FThread.joinable()) FThread.join();
  for (const int Fd : FFillers) close(Fd);
  close(FListen);
}

std::string TDawdlingServer::URL(std::string_view Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}

// Sleeps in TickMs steps so a destructor never waits out the whole Ms, and returns false once Stop
// is set; for example, 100 ms is five 20 ms sleeps.
bool TDawdlingServer::Pause(int Ms) {
  for (int Waited = 0; Waited < Ms && !FStop.load(); Waited += TickMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(TickMs));
  return !FStop.load();
}

void TDawdlingServer::Loop() {
  AcceptLoop(FListen, FStop, [this](int Fd) { Serve(Fd); });
}

void TDawdlingServer::Serve(int Fd) {
  // Reset per connection, so Sent and ClientGone describe only the latest one.
  FSent.store(0);
  FGone.store(false);
  std::string Head;
  if (!ReadHead(Fd, FStop, Head)) return;
  // A short or failed send of the head ends the connection with FSent still at 0.
  if (send(Fd, FHead.data(), FHead.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(FHead.size())) return;
  FSent.store(FHead.size());
  // The one-minute cap ends a client that keeps on reading for ever.
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < End && Pause(100)) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and that
    // failure is how the client's leaving is detected.
    if (send(Fd, " ", 1, MSG_NOSIGNAL) != 1) {
      FGone.store(true);
      return;
    }
    FSent.fetch_add(1);
  }
}
