#pragma once
// A small HTTP server on 127.0.0.1 for the benchmarks. It serves one connection at a time
// on a thread of its own: reads the request head, asks the handler for the answer bytes,
// sends them and closes. It keeps nothing per request, so a run of a thousand requests
// leaves its memory as it was. Every wait is bounded and the destructor stops it.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TBenchServer {
 public:
  // Gets the request head (up to and including its empty line), returns the whole answer.
  using THandler = std::function<std::string(std::string_view RequestHead)>;

  // Throws std::runtime_error when it cannot listen.
  explicit TBenchServer(THandler Handler);
  ~TBenchServer();
  TBenchServer(const TBenchServer&) = delete;
  TBenchServer& operator=(const TBenchServer&) = delete;

  // "http://127.0.0.1:<port>" followed by Path.
  std::string URL(std::string_view Path) const;
  // Answers sent so far.
  std::size_t Served() const { return FServed.load(); }
  // Waits up to TimeoutMs until at least Count answers have been sent.
  bool WaitServed(std::size_t Count, int TimeoutMs) const;

  // A complete HTTP/1.0 answer with a Content-Length.
  static std::string HTTPAnswer(int Code, std::string_view Body);

 private:
  void Loop();
  void Serve(int Fd);

  THandler FHandler;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<std::size_t> FServed{0};
  std::thread FThread;
};

// A server on 127.0.0.1 that never lets a request finish. Trickle: one connection at a
// time, on a thread of its own, it reads the request head, sends Head, then one blank a
// tenth of a second (for a minute at most) until the client goes. NeverConnects: it
// accepts nothing and its queue of connections is full, so that the opening of a further
// connection is dropped and connecting to it never completes. The destructor stops it.
class TDawdlingServer {
 public:
  enum class TKind { Trickle, NeverConnects };

  // Throws std::runtime_error when it cannot listen.
  TDawdlingServer(TKind Kind, std::string Head);
  ~TDawdlingServer();
  TDawdlingServer(const TDawdlingServer&) = delete;
  TDawdlingServer& operator=(const TDawdlingServer&) = delete;

  std::string URL(std::string_view Path) const;
  // Trickle: bytes sent on the latest connection, and whether its client went away.
  std::size_t Sent() const { return FSent.load(); }
  bool ClientGone() const { return FGone.load(); }
  // NeverConnects: the queue was seen to be full.
  bool Full() const { return FFull; }

 private:
  void Loop();
  void Serve(int Fd);
  bool Pause(int Ms);

  std::string FHead;
  int FListen = -1;
  int FPort = 0;
  bool FFull = false;
  std::vector<int> FFillers;
  std::atomic<bool> FStop{false};
  std::atomic<std::size_t> FSent{0};
  std::atomic<bool> FGone{false};
  std::thread FThread;
};
