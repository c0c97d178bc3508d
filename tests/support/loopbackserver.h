#pragma once
// A scripted HTTP server on 127.0.0.1 for the tests.
//
//   TLoopbackServer Server;                            // listens on a port the OS picks
//   Server.Answer(TLoopbackServer::HTTPAnswer(200, "<html>...</html>"));  // every request
//   Server.SetHandler([](const std::string& RequestHead) {                // or per request
//     TLoopbackServer::TScript Script;
//     Script.Steps = {{"HTTP/1.0 200 OK\r\n\r\npart one", 0}, {" part two", 200}};
//     Script.HoldMs = 1000;  // then keep the connection open for a second
//     return Script;
//   });
//   Client.HTTPMethod("GET", Server.URL("/finance/converter"));
//   Server.Requests();  // the request heads received, in order of arrival
//
// Each connection runs on a thread of its own: the server reads the request head (up to
// and including the empty line that ends it; at most 64 KiB and 5 s), asks the handler for
// a script (not for a head that never ended), records the head's exact bytes, plays the
// script and closes the connection. Handlers run on those threads. Every wait is bounded, and the destructor cuts all of them short.
// Without a handler every request gets a 404 with an empty body.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TLoopbackServer {
 public:
  struct TStep {
    std::string Bytes;
    int DelayMs = 0;  // waited before the bytes are sent
  };
  struct TScript {
    std::vector<TStep> Steps;
    int HoldMs = 0;      // the connection stays open this long after the last step
    bool Reset = false;  // ends the connection with a reset instead of an orderly close
  };
  using THandler = std::function<TScript(const std::string& RequestHead)>;

  // Throws std::runtime_error when it cannot listen.
  TLoopbackServer();
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  void SetHandler(THandler Handler);
  // Every request from now on gets these bytes, then a close.
  void Answer(std::string Bytes);
  void Answer(TScript Script);

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by Path.
  std::string URL(std::string_view Path = "/") const;

  std::vector<std::string> Requests() const;
  std::size_t RequestCount() const;
  // Connections whose script could not be sent to its end because the client had gone.
  std::size_t CutShortCount() const;
  // Waits up to TimeoutMs until at least Count requests have been recorded.
  bool WaitForRequests(std::size_t Count, int TimeoutMs) const;

  // An answer with a status line, the given header lines (each ending in CR LF), a
  // Content-Length and the body, e.g. HTTPAnswer(404, "") or HTTPAnswer(200, Page).
  static std::string HTTPAnswer(int Code, std::string_view Body,
                                std::string_view Headers = "Content-Type: text/html\r\n");
  // Bytes as a server sends them that trickles: the first AtOnce of them at once, then one
  // byte every DelayMs, then a close.
  static TScript Trickle(std::string_view Bytes, std::size_t AtOnce, int DelayMs);

 private:
  void AcceptLoop();
  void Serve(int Fd);
  // Waits up to Ms; false when the server is stopping.
  bool Pause(int Ms);

  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  THandler FHandler;
  std::vector<std::string> FRequests;
  std::size_t FCutShort = 0;
  std::set<int> FOpen;
  std::vector<std::thread> FConnections;
  std::thread FAcceptThread;
};

// A loopback port with nothing listening on it: bound once to learn a free port, then
// closed again. A connection attempt to it is refused.
int ClosedLoopbackPort();

// A listener on 127.0.0.1 that accepts nothing and whose queue of connections is full,
// so that the kernel drops the opening of any further connection: connecting to it never
// completes. Full() is false when the kernel kept completing connections.
class TFullBacklogListener {
 public:
  // Throws std::runtime_error when it cannot listen.
  TFullBacklogListener();
  ~TFullBacklogListener();
  TFullBacklogListener(const TFullBacklogListener&) = delete;
  TFullBacklogListener& operator=(const TFullBacklogListener&) = delete;

  int Port() const { return FPort; }
  std::string URL(std::string_view Path = "/") const;
  bool Full() const { return FFull; }

 private:
  int FListen = -1;
  int FPort = 0;
  bool FFull = false;
  std::vector<int> FFillers;
};
