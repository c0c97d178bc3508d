// Scripted HTTP server on 127.0.0.1 for the network tests.
#include "support/loopbackserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace {

// Poll interval; it bounds how long the accept and read loops take to notice FStop.
constexpr int TickMs = 20;
constexpr int HeadTimeMs = 5000;
// Head reading stops after 5 s or once 64 KiB have arrived, whichever comes first.
constexpr std::size_t MaxHead = 64 * 1024;

// Port 0 lets the kernel pick a free port, and getsockname reads it back into Port. On failure the
// socket is closed and -1 returned.
int BindLoopback(int& Port) {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  const int On = 1;
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = 0;
  socklen_t Length = sizeof Address;
  if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
    close(Fd);
    return -1;
  }
  Port = ntohs(Address.sin_port);
  return Fd;
}

const char* Reason(int Code) {
  switch (Code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Codes not listed still yield a well-formed status line.
    default: return "Status";
  }
}

}  // namespace

TLoopbackServer::TLoopbackServer() {
  FListen = BindLoopback(FPort);
  if (FListen < 0 || listen(FListen, 64) != 0) {
    if (FListen >= 0) close(FListen);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  // Started last, once FListen is known to be listening.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() {
  {
    // Under the mutex, so the accept loop cannot add a connection after FOpen has been shut down.
    // Shutting down wakes any connection blocked in recv or send.
    std::lock_guard<std::mutex> Lock(FMutex);
    FStop.store(true);
    for (const int Fd : FOpen) shutdown(Fd, SHUT_RDWR);
  }
  FChanged.notify_all();
  // The accept thread is joined first so FConnections no longer grows while it is walked.
  FAcceptThread.join();
  for (std::thread& Connection : FConnections) Connection.join();
  close(FListen);
}

void TLoopbackServer::SetHandler(THandler Handler) {
  std::lock_guard<std::mutex> Lock(FMutex);
  FHandler = std::move(Handler);
}

void TLoopbackServer::Answer(std::string Bytes) {
  TScript Script;
  Script.Steps.push_back({std::move(Bytes), 0});
  Answer(std::move(Script));
}

void TLoopbackServer::Answer(TScript Script) {
  // Every later request gets a copy of the same script.
  SetHandler([Script = std::move(Script)](const std::string&) { return Script; });
}

std::string TLoopbackServer::URL(std::string_view Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}

std::vector<std::string> TLoopbackServer::Requests() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FRequests;
}

std::size_t TLoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FRequests.size();
}

std::size_t TLoopbackServer::CutShortCount() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FCutShort;
}

bool TLoopbackServer::WaitForRequests(std::size_t Count, int TimeoutMs) const {
  std::unique_lock<std::mutex> Lock(FMutex);
  // False when fewer than Count heads were recorded within TimeoutMs.
  return FChanged.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                           [&] { return FRequests.size() >= Count; });
}

std::string TLoopbackServer::HTTPAnswer(int Code, std::string_view Body,
                                        std::string_view Headers) {
  // Headers is inserted verbatim, so each of its lines must end in CRLF. HTTPAnswer(404, "") gives
  // "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n".
  std::string Result = "HTTP/1.0 " + std::to_string(Code) + " " + Reason(Code) + "\r\n";
  Result += Headers;
  Result += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n";
  Result += Body;
  return Result;
}

TLoopbackServer::TScript TLoopbackServer::Trickle(std::string_view Bytes, std::size_t AtOnce, int DelayMs) {
  TScript Script;
  // Example: "abcd" with AtOnce 2 and DelayMs 10 gives the steps "ab" (no delay), then "c" and "d"
  // after 10 ms each. An AtOnce beyond the length sends everything at once.
  AtOnce = std::min(AtOnce, Bytes.size());
  if (AtOnce > 0) Script.Steps.push_back({std::string(Bytes.substr(0, AtOnce)), 0});
  for (std::size_t I = AtOnce; I < Bytes.size(); ++I) Script.Steps.push_back({std::string(1, Bytes[I]), DelayMs});
  return Script;
}

bool TLoopbackServer::Pause(int Ms) {
  std::unique_lock<std::mutex> Lock(FMutex);
  // True when the whole time passed, false as soon as the destructor requests a stop.
  return !FChanged.wait_for(Lock, std::chrono::milliseconds(Ms), [&] { return FStop.load(); });
}

void TLoopbackServer::AcceptLoop() {
  while (!FStop.load()) {
    pollfd Poll{FListen, POLLIN, 0};
    // A timeout or error just loops back to recheck FStop.
    if (poll(&Poll, 1, TickMs) <= 0) continue;
    const int Fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    std::lock_guard<std::mutex> Lock(FMutex);
    // Checked under the destructor's mutex, so a connection accepted after the stop is closed here
    // and never missed by its shutdown.
    if (FStop.load()) {
      close(Fd);
      break;
    }
    FOpen.insert(Fd);
    FConnections.emplace_back([this, Fd] { Serve(Fd); });
  }
}

void TLoopbackServer::Serve(int Fd) {
  // A client that stops reading must not hold a send for ever.
  const timeval SendLimit{10, 0};
  setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &SendLimit, sizeof SendLimit);

  std::string Head;
  const auto HeadDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HeadTimeMs);
  while (!FStop.load() && Head.find("\r\n\r\n") == std::string::npos && Head.size() < MaxHead &&
         std::chrono::steady_clock::now() < HeadDeadline) {
    pollfd Poll{Fd, POLLIN, 0};
    if (poll(&Poll, 1, TickMs) <= 0) continue;
    char Block[4096];
    const ssize_t Got = recv(Fd, Block, sizeof Block, 0);
    if (Got <= 0) break;
    Head.append(Block, static_cast<std::size_t>(Got));
  }
  const std::size_t End = Head.find("\r\n\r\n");
  // Any bytes after the blank line are dropped, so Head holds only the request head.
  if (End != std::string::npos) Head.resize(End + 4);

  THandler Handler;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // The copy is called outside the lock, so a SetHandler during the call affects only later
    // requests.
    Handler = FHandler;
  }

  // A client that went away before its head was complete asked nothing; the handler, which
  // may read the test's state, is not called for it.
  TScript Script;
  if (End != std::string::npos) {
    try {
      if (Handler)
        Script = Handler(Head);
      else
        Script.Steps.push_back({HTTPAnswer(404, ""), 0});
    } catch (...) {
      // A throwing handler leaves an empty script, so the connection closes without a byte sent.
      Script = TScript();
    }
  }
  // Recorded once the handler has returned, so that a test that has seen the request may
  // change what the handler reads.
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // Recorded even when incomplete, so Requests may hold partial or empty heads.
    FRequests.push_back(Head);
  }
  FChanged.notify_all();

  bool Open = true;
  for (const TStep& Step : Script.Steps) {
    // A pause cut short by the stop ends the script and skips HoldMs.
    if (Step.DelayMs > 0 && !Pause(Step.DelayMs)) {
      Open = false;
      break;
    }
    std::size_t Sent = 0;
    while (Sent < Step.Bytes.size()) {
      const ssize_t Count = send(Fd, Step.Bytes.data() + Sent, Step.Bytes.size() - Sent, MSG_NOSIGNAL);
      if (Count < 0 && errno == EINTR) continue;
      // A send timeout or a peer that closed ends this step early.
      if (Count <= 0) break;
      Sent += static_cast<std::size_t>(Count);
    }
    if (Sent < Step.Bytes.size()) {
      std::lock_guard<std::mutex> Lock(FMutex);
      ++FCutShort;
      Open = false;
      break;
    }
  }
  // Keeps the connection open after the last byte, as a server that never closes does.
  if (Open && Script.HoldMs > 0) Pause(Script.HoldMs);
  if (Script.Reset) {
    const linger Abort{1, 0};
    // A zero linger time makes close reset the connection instead of ending it normally.
    setsockopt(Fd, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  }
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // Removed before close, so the destructor never shuts down a descriptor number reused by
    // another connection.
    FOpen.erase(Fd);
  }
  close(Fd);
}

int ClosedLoopbackPort() {
  int Port = 0;
  const int Fd = BindLoopback(Port);
  if (Fd < 0) throw std::runtime_error("loopback: cannot bind 127.0.0.1");
  close(Fd);
  return Port;
}

// Listens but never accepts, and fills its queue with unfinished connections so that the next
// client's connect stalls.
TFullBacklogListener::TFullBacklogListener() {
  FListen = BindLoopback(FPort);
  // A backlog of 0 still queues one connection on Linux; the fillers find the limit.
  if (FListen < 0 || listen(FListen, 0) != 0) {
    if (FListen >= 0) close(FListen);
    throw std::runtime_error("full backlog: cannot listen on 127.0.0.1");
  }
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<std::uint16_t>(FPort));
  // Up to 16 non-blocking fillers are tried. The loop stops at the first one not answered within
  // 500 ms, which sets FFull, or at an error other than EINPROGRESS.
  for (int I = 0; I < 16 && !FFull; ++I) {
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0) break;
    FFillers.push_back(Fd);
    if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0) continue;
    if (errno != EINPROGRESS) break;
    pollfd Poll{Fd, POLLOUT, 0};
    // A filler whose opening is not answered soon shows that the queue is full.
    FFull = poll(&Poll, 1, 500) == 0;
  }
}

TFullBacklogListener::~TFullBacklogListener() {
  for (const int Fd : FFillers) close(Fd);
  close(FListen);
}

std::string TFullBacklogListener::URL(std::string_view Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}
