/*
 * Tests an HTTP client: how it builds a request head, how it parses an answer from a byte source,
 * and how it sends requests to a loopback server. The pure parsing tests feed ReadHTTPAnswer
 * through TScriptedSource twice, once in a single large read and once byte by byte, so parsing
 * must not depend on how reads split. The same answer table is then replayed over a real socket
 * through THTTPSend. The remaining tests drive the client's hooks, its per-wait Timeout, its
 * whole-request RequestTimeout and Abort from another thread, checking ResultCode, Document and
 * the status reasons reported. Each test makes its own server and client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/httpsend.h"
#include "support/loopbackserver.h"

namespace {

using TScript = TLoopbackServer::TScript;

// Every request head ends with these fixed header lines, so every expected head has Tail appended;
// a change to the client's default headers must be made here too.
const std::string Tail =
    "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
    "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";

// Hands out given bytes MaxRead at a time, then reports a close, or a time-out when the
// connection is meant to stay open.
class TScriptedSource : public TByteSource {
 public:
  TScriptedSource(std::string Bytes, std::size_t MaxRead, bool KeepOpen)
      : FBytes(std::move(Bytes)), FMaxRead(MaxRead), FKeepOpen(KeepOpen) {}
  // The third argument, a wait limit, is ignored. Once the bytes run out, the return is -1 (a
  // time-out) if the connection is kept open, else 0 (a close). For example, Bytes "abc" with
  // MaxRead 2 gives 2, then 1, then 0 or -1.
  long Read(char* Buffer, std::size_t Size, int) override {
    if (FPos == FBytes.size()) return FKeepOpen ? -1 : 0;
    // A read never exceeds the caller's buffer, the scripted read size or the bytes left.
    const std::size_t Count = std::min({Size, FMaxRead, FBytes.size() - FPos});
    std::memcpy(Buffer, FBytes.data() + FPos, Count);
    FPos += Count;
    return static_cast<long>(Count);
  }

 private:
  std::string FBytes;
  std::size_t FPos = 0;
  std::size_t FMaxRead;
  bool FKeepOpen;
};

// The table shows the rules of the head. The method is upper-cased and the scheme is optional in
// any case. Port 80 is dropped from Host, a missing path becomes "/", and IPv6 brackets are kept.
// Control bytes become upper-case %XX, while blanks and UTF-8 pass through.
TEST(BuildRequestHead, Table) {
  struct TCase {
    const char* Method;
    const char* URL;
    std::string Expected;
  } Cases[] = {
      {"GET", "http://127.0.0.1/finance/converter", "GET /finance/converter HTTP/1.0\r\nHost: 127.0.0.1\r\n"},
      {"GET", "http://127.0.0.1:80/x", "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n"},
      {"GET", "http://127.0.0.1:8080/x", "GET /x HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"},
      {"get", "127.0.0.1:8080", "GET / HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"},
      {"GET", "HTTP://127.0.0.1", "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n"},
      {"GET", "http://127.0.0.1?a=1", "GET /?a=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"},
      {"GET", "http://[::1]:8080/p", "GET /p HTTP/1.0\r\nHost: [::1]:8080\r\n"},
      {"GET", "http://[::1]/p", "GET /p HTTP/1.0\r\nHost: [::1]\r\n"},
      // blanks, "&" and UTF-8 bytes go out as they stand
      {"GET", "http://h/c?a=1 000&from=US D&to=\xE2\x82\xAC",
       "GET /c?a=1 000&from=US D&to=\xE2\x82\xAC HTTP/1.0\r\nHost: h\r\n"},
      // control bytes cannot split the head
      {"GET", "http://h/c?to=EUR\r\nX-Injected: 1\r\n\x01\x7F\t",
       "GET /c?to=EUR%0D%0AX-Injected: 1%0D%0A%01%7F%09 HTTP/1.0\r\nHost: h\r\n"},
  };
  // The URL is appended to each failure message so the failing row can be identified.
  for (const TCase& Case : Cases)
    EXPECT_EQ(BuildRequestHead(Case.Method, Case.URL), Case.Expected + Tail) << Case.URL;
}

// Checks the bytes the server actually receives. Host carries the port because the loopback port
// is not 80.
TEST(HTTPSend, RequestBytesOnTheWire) {
  TLoopbackServer Server;
  Server.Answer(TLoopbackServer::HTTPAnswer(200, "ok"));
  const std::string Port = std::to_string(Server.Port());
  struct TCase {
    std::string Path;
    std::string Line;
  } Cases[] = {
      {"/finance/converter", "GET /finance/converter HTTP/1.0\r\n"},
      {"", "GET / HTTP/1.0\r\n"},
      {"/c?a=1 5&from=A B&to=\xC3\xA9", "GET /c?a=1 5&from=A B&to=\xC3\xA9 HTTP/1.0\r\n"},
      {"/c?to=X\r\nEvil: 1\n", "GET /c?to=X%0D%0AEvil: 1%0A HTTP/1.0\r\n"},
  };
  // A fresh client is used per case. The recorded requests are compared afterwards, in the order
  // they were sent.
  for (const TCase& Case : Cases) {
    THTTPSend Client;
    EXPECT_TRUE(Client.HTTPMethod("GET", Server.URL(Case.Path)));
    EXPECT_EQ(Client.ResultCode, 200);
  }
  const std::vector<std::string> Requests = Server.Requests();
  // ASSERT rather than EXPECT, so the indexed loop below cannot run past either array.
  ASSERT_EQ(Requests.size(), std::size(Cases));
  for (std::size_t I = 0; I < Requests.size(); ++I)
    EXPECT_EQ(Requests[I], Cases[I].Line + "Host: 127.0.0.1:" + Port + "\r\n" + Tail);
}

// One answer as the server sends it, and what the client makes of it.
struct TAnswerCase {
  const char* Name;
  std::string Bytes;
  bool KeepOpen;  // the server holds the connection open after the bytes
  // What the client must report. On failure, Body is still compared when it is non-empty.
  bool Succeeded;
  int ResultCode;
  std::string Body;
};

// The reader test and the loopback test share this table. Content-Length stops the body even when
// more bytes follow. "chunked" anywhere in Transfer-Encoding overrides Content-Length. Without a
// length, the body runs to the close. A first line that is not HTTP gives code 0 and keeps every
// byte as body, with "\n" turned into "\r\n". A 100 answer is skipped only when a full head
// follows it.
std::vector<TAnswerCase> AnswerCases() {
  // Exactly MaxAnswerSize bytes, so "body at the cap" and "body over the cap" differ by one byte
  // across the limit.
  const std::string Big(MaxAnswerSize, 'x');
  return {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", true, true, 200, "hello"},
      {"length, names in any case", "http/1.0 200 OK\r\ncontent-length:  3 \r\n\r\nabc", true, true, 200, "abc"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nContent-Length: 99\r\n\r\n"
                  "5;name=v\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
       true, true, 200, "hello world"},
      {"chunked, close after the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
       false, true, 200, "ab"},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>a</p>\n", false, true, 200, "<p>a</p>\n"},
      {"kept open without a length", "HTTP/1.0 200 OK\r\n\r\npartial", true, false, 200, "partial"},
      {"404", TLoopbackServer::HTTPAnswer(404, "missing"), true, true, 404, "missing"},
      {"302 not followed", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", true, true, 302, ""},
      {"first line not HTTP", "<html>one\nHTTP/1.0 200 OK\r\n", false, true, 0, "<html>one\r\nHTTP/1.0 200 OK\r\n"},
      {"empty lines before the status line", "\r\n\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true, 200, "ok"},
      {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true, 200, "ok"},
      {"100 then a header line", "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nrest", false, true, 0, "X: y\r\n\r\nrest"},
      {"status word not a number", "HTTP/1.0 abc\r\n\r\nbody", false, true, 0, "body"},
      {"close before the length is complete", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, false, 200, "short"},
      {"close inside the head", "HTTP/1.0 200 OK\r\nContent-Type: te", false, false, 200, ""},
      {"close before any line", "\r\n", false, false, 500, ""},
      {"chunk size garbage", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", true, false, 200, ""},
      {"chunk size huge", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\nab", true, false, 200, ""},
      {"chunk data longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", true, false, 200, "ab"},
      {"length over the cap", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", true, false, 200, ""},
      {"body at the cap", "HTTP/1.0 200 OK\r\n\r\n" + Big, false, true, 200, Big},
      {"body over the cap", "HTTP/1.0 200 OK\r\n\r\n" + Big + "y", false, false, 200, ""},
  };
}

TEST(ReadHTTPAnswer, WholeAndByteByByte) {
  for (const TAnswerCase& Case : AnswerCases()) {
    // 1 << 20 is 1048576 bytes, enough for any case in one read; 1 forces every line and chunk to
    // be split across reads.
    for (const std::size_t MaxRead : {std::size_t(1) << 20, std::size_t(1)}) {
      // Only the cap cases exceed 100000 bytes, so byte-by-byte reading skips just those.
      if (MaxRead == 1 && Case.Bytes.size() > 100000) continue;  // a long, dull loop
      TScriptedSource Source(Case.Bytes, MaxRead, Case.KeepOpen);
      const THTTPAnswer Answer = ReadHTTPAnswer(Source, 300);
      EXPECT_EQ(Answer.Succeeded, Case.Succeeded) << Case.Name << ", reads of " << MaxRead;
      EXPECT_EQ(Answer.ResultCode, Case.ResultCode) << Case.Name << ", reads of " << MaxRead;
      // A failing case with an empty expected body leaves the body unchecked, since what is left
      // then is not fixed.
      if (Case.Succeeded || !Case.Body.empty()) {
        EXPECT_TRUE(Answer.Body == Case.Body) << Case.Name << ", reads of " << MaxRead;
      }
    }
  }
}

// The reader of the body needs the charset it may name.
TEST(ReadHTTPAnswer, KeepsTheContentType) {
  // Surrounding blanks are trimmed, the header name matches in any case, and a repeated
  // Content-Type keeps the last value.
  const struct {
    const char* Head;
    const char* ContentType;
  } Cases[] = {
      {"HTTP/1.0 200 OK\r\n", ""},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1 \r\n", "text/html; charset=ISO-8859-1"},
      {"HTTP/1.0 200 OK\r\ncontent-type:text/plain\r\n", "text/plain"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n", "text/html"},
  };
  for (const auto& Case : Cases) {
    // The fixed Content-Length of 2 makes every case end after "ok" and succeed, so only
    // ContentType varies.
    TScriptedSource Source(std::string(Case.Head) + "Content-Length: 2\r\n\r\nok", 1 << 20, false);
    const THTTPAnswer Answer = ReadHTTPAnswer(Source, 300);
    EXPECT_TRUE(Answer.Succeeded) << Case.Head;
    EXPECT_EQ(Answer.ContentType, Case.ContentType) << Case.Head;
  }
}

// The same table is played over a real socket.
TEST(HTTPSend, AnswersOverLoopback) {
  for (const TAnswerCase& Case : AnswerCases()) {
    TLoopbackServer Server;
    TScript Script;
    Script.Steps.push_back({Case.Bytes, 0});
    // Kept-open cases are held for 5 s, far beyond the 300 ms wait used for failing ones, so those
    // fail by time-out, not by close.
    Script.HoldMs = Case.KeepOpen ? 5000 : 0;
    Server.Answer(Script);
    THTTPSend Client;
    // Short only where the wait must run out; a slow (sanitised) server must not fail the rest.
    Client.Timeout = Case.KeepOpen && !Case.Succeeded ? 300 : 20000;
    EXPECT_EQ(Client.HTTPMethod("GET", Server.URL("/p")), Case.Succeeded) << Case.Name;
    EXPECT_EQ(Client.ResultCode, Case.ResultCode) << Case.Name;
    if (Case.Succeeded) {
      EXPECT_TRUE(Client.Document.Bytes == Case.Body) << Case.Name;
    }
    // Position is checked to be 0 after every request, and the server must see exactly one
    // request, so no retry is made.
    EXPECT_EQ(Client.Document.Position, 0u) << Case.Name;
    EXPECT_EQ(Server.RequestCount(), 1u) << Case.Name;
  }
}

// Four pauses of 150 ms make 600 ms in total, above the 500 ms Timeout. The request succeeds only
// if each wait restarts the limit.
TEST(HTTPSend, TimeoutBoundsEachWaitNotTheWhole) {
  TLoopbackServer Server;
  TScript Script;
  Script.Steps = {{"HTTP/1.0 200 OK\r\n", 0}, {"Content-Length: 6\r\n", 150}, {"\r\n", 150},
                  {"abc", 150}, {"def", 150}};
  Script.HoldMs = 5000;
  Server.Answer(Script);
  THTTPSend Client;
  Client.Timeout = 500;  // each pause is well below it, all of them together above it
  EXPECT_TRUE(Client.HTTPMethod("GET", Server.URL("/slow")));
  EXPECT_EQ(Client.Document.Bytes, "abcdef");
}

TEST(HTTPSend, ResetByThePeer) {
  TLoopbackServer Server;
  TScript Script;
  // The server resets the connection after 3 of the 10 promised body bytes, so the request must
  // fail.
  Script.Steps = {{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0}};
  Script.Reset = true;
  Server.Answer(Script);
  THTTPSend Client;
  EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/")));
}

TEST(HTTPSend, UnreachableHost) {
  THTTPSend Client;
  std::vector<THookSocketReason> Reasons;
  Client.Sock()->OnStatus = [&](TBlockSocket* Sender, THookSocketReason Reason, const std::string&) {
    EXPECT_EQ(Sender, Client.Sock());
    Reasons.push_back(Reason);
  };
  // ResultCode and Document are set beforehand to show that a failed request overwrites them, with
  // 500 and an empty body.
  Client.ResultCode = 200;
  Client.Document.Bytes = "old";
  EXPECT_FALSE(Client.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/"));
  EXPECT_EQ(Client.ResultCode, 500);
  EXPECT_EQ(Client.Document.Bytes, "");
  ASSERT_FALSE(Reasons.empty());
  EXPECT_EQ(Reasons.front(), THookSocketReason::HR_ResolvingBegin);
  EXPECT_EQ(Reasons.back(), THookSocketReason::HR_Error);
}

TEST(HTTPSend, HooksSeeEveryBlockAndTheSteps) {
  TLoopbackServer Server;
  // A 200000-byte body arrives over several reads; the monitor's concatenated blocks must equal it
  // exactly.
  const std::string Answer = TLoopbackServer::HTTPAnswer(200, std::string(200000, 'b'));
  Server.Answer(Answer);
  THTTPSend Client;
  std::string Sent, Received;
  std::vector<THookSocketReason> Reasons;
  Client.Sock()->OnMonitor = [&](TBlockSocket* Sender, bool Writing, const void* Buffer, std::int32_t Len) {
    EXPECT_EQ(Sender, Client.Sock());
    (Writing ? Sent : Received).append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Len));
  };
  Client.Sock()->OnStatus = [&](TBlockSocket*, THookSocketReason Reason, const std::string&) {
    // Repeats in a row are collapsed, so many ReadCount reports count once and the sequence stays
    // fixed.
    if (Reasons.empty() || Reasons.back() != Reason) Reasons.push_back(Reason);
  };
  const std::string URL = Server.URL("/hooks");
  ASSERT_TRUE(Client.HTTPMethod("GET", URL));
  EXPECT_EQ(Sent, BuildRequestHead("GET", URL));
  EXPECT_TRUE(Received == Answer);
  using enum THookSocketReason;
  const std::vector<THookSocketReason> Expected = {HR_ResolvingBegin, HR_ResolvingEnd, HR_SocketCreate, HR_Connect,
                                                   HR_WriteCount,     HR_ReadCount,    HR_SocketClose};
  EXPECT_EQ(Reasons, Expected);
}

TEST(HTTPSend, AnExceptionFromAHookEndsTheRequest) {
  TLoopbackServer Server;
  Server.Answer(TLoopbackServer::HTTPAnswer(200, "ok"));
  THTTPSend Client;
  // Throws on the first read block; the exception leaves HTTPMethod, but ResultCode has already
  // been set to 500.
  Client.Sock()->OnMonitor = [](TBlockSocket*, bool Writing, const void*, std::int32_t) {
    if (!Writing) throw std::runtime_error("stop");
  };
  EXPECT_THROW(Client.HTTPMethod("GET", Server.URL("/")), std::runtime_error);
  EXPECT_EQ(Client.ResultCode, 500);
}

// What a client reports to its status hook: the last error, and whether it has begun to
// connect. The hook may run on another thread; read Error after the request.
struct TStatusProbe {
  // The hook captures this, so the probe must outlive every request made by the client. Connecting
  // is atomic because the test thread polls it while the worker runs.
  explicit TStatusProbe(THTTPSend& Client) {
    Client.Sock()->OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
      Reasons.push_back(Reason);
      if (Reason == THookSocketReason::HR_Error) Error = Value;
      if (Reason == THookSocketReason::HR_SocketCreate) Connecting.store(true);
    };
  }
  std::vector<THookSocketReason> Reasons;
  std::string Error;
  std::atomic<bool> Connecting{false};
};

// Servers that keep a request going far longer than its deadline, each slow wait well
// inside the per-wait limit. Without the deadline every one of them would end in a
// complete answer.
TEST(HTTPSend, TheDeadlineEndsARequestHoweverTheServerDawdles) {
  const std::string Answer = TLoopbackServer::HTTPAnswer(200, "a body of some length");
  // The head up to and including the blank line, so trickling from Head.size() sends the head at
  // once and slows only the body.
  const std::string Head = Answer.substr(0, Answer.find("\r\n\r\n") + 4);
  struct TCase {
    const char* Name;
    TScript Script;
    // 500 when the deadline hits before the status line is read, 200 once it has been parsed.
    int ResultCode;
  } Cases[] = {
      {"head trickling", TLoopbackServer::Trickle(Answer, 0, 100), 500},
      {"body trickling", TLoopbackServer::Trickle(Answer, Head.size(), 100), 200},
      {"body to the close trickling", TLoopbackServer::Trickle("HTTP/1.0 200 OK\r\n\r\n" + std::string(200, 'b'), 19, 100), 200},
  };
  for (TCase& Case : Cases) {
    TLoopbackServer Server;
    Server.Answer(Case.Script);
    THTTPSend Client;
    // A 60 s per-wait limit guarantees that only the 400 ms RequestTimeout can end the request.
    Client.Timeout = 60000;
    Client.RequestTimeout = 400;
    TStatusProbe Probe(Client);
    EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/p"))) << Case.Name;
    EXPECT_EQ(Client.ResultCode, Case.ResultCode) << Case.Name;
    EXPECT_EQ(Probe.Error, "Connection timed out") << Case.Name;
    EXPECT_EQ(Server.RequestCount(), 1u) << Case.Name;
  }
}

TEST(HTTPSend, TheDeadlineEndsAConnectThatNeverCompletes) {
  // A listener whose backlog is full leaves a connect pending. If the kernel completes it anyway,
  // the test is skipped.
  TFullBacklogListener Listener;
  if (!Listener.Full()) GTEST_SKIP() << "this kernel completed every connection to a full backlog";
  THTTPSend Client;
  Client.RequestTimeout = 300;
  TStatusProbe Probe(Client);
  EXPECT_FALSE(Client.HTTPMethod("GET", Listener.URL("/")));
  EXPECT_EQ(Client.ResultCode, 500);
  EXPECT_EQ(Probe.Error, "Connection timed out");
  // No HR_Connect reason may be reported, since the connect never completes.
  EXPECT_EQ(std::count(Probe.Reasons.begin(), Probe.Reasons.end(), THookSocketReason::HR_Connect), 0);
}

// A name is looked up apart from the caller; each address it gives is tried in turn
// (localhost may also name ::1, where nothing listens).
TEST(HTTPSend, ANameIsLookedUpAndEachAddressTried) {
  std::ifstream Hosts("/etc/hosts");
  std::string Line;
  bool Listed = false;
  while (std::getline(Hosts, Line))
    if (Line.rfind("127.0.0.1", 0) == 0 && Line.find("localhost") != std::string::npos) Listed = true;
  if (!Listed) GTEST_SKIP() << "localhost is not in /etc/hosts; no outside look-up is made";
  TLoopbackServer Server;
  Server.Answer(TLoopbackServer::HTTPAnswer(200, "by name"));
  THTTPSend Client;
  Client.Timeout = 20000;
  ASSERT_TRUE(Client.HTTPMethod("GET", "http://localhost:" + std::to_string(Server.Port()) + "/n"));
  EXPECT_EQ(Client.Document.Bytes, "by name");
  ASSERT_EQ(Server.RequestCount(), 1u);
  // Host carries the name as written in the URL, not the address it resolved to.
  EXPECT_NE(Server.Requests()[0].find("Host: localhost:" + std::to_string(Server.Port()) + "\r\n"),
            std::string::npos);
}

// Abort from another thread ends the request where it waits. Without it each of these
// would wait the whole minute of its deadline, and the held answer would then succeed.
TEST(HTTPSend, AbortFromAnotherThreadEndsTheRequestWhereItWaits) {
  // The expected error text is the system message for ECANCELED.
  const std::string Canceled = std::system_category().message(ECANCELED);
  TFullBacklogListener Listener;
  TLoopbackServer Server;
  TScript Held;
  // The last two body bytes are delayed by 30 s, so the client stays waiting on a read.
  Held.Steps = {{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nab", 0}, {"cd", 30000}};
  Server.Answer(Held);
  struct TCase {
    const char* Name;
    std::string URL;
    bool WaitForRequest;
  } Cases[] = {
      {"while connecting", Listener.URL("/"), false},
      {"while the answer is held", Server.URL("/held"), true},
  };
  for (const TCase& Case : Cases) {
    // The connect case needs a full backlog and is skipped without one.
    if (!Case.WaitForRequest && !Listener.Full()) continue;
    THTTPSend Client;
    Client.Timeout = 60000;
    Client.RequestTimeout = 60000;
    TStatusProbe Probe(Client);
    bool Succeeded = true;
    // Counted before the worker starts: its request may reach the server at once.
    const std::size_t Before = Server.RequestCount();
    std::thread Worker([&] { Succeeded = Client.HTTPMethod("GET", Case.URL); });
    // Polls for up to 500 × 10 ms = 5 s until socket creation is reported, so Abort lands during
    // the request and not before it starts.
    for (int I = 0; I < 500 && !Probe.Connecting.load(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Case.WaitForRequest) {
      // For the held answer, Abort waits until the server has the request, so the client is
      // blocked reading.
      EXPECT_TRUE(Server.WaitForRequests(Before + 1, 5000)) << Case.Name;
    }
    Client.Abort();
    Worker.join();
    EXPECT_FALSE(Succeeded) << Case.Name;
    EXPECT_EQ(Probe.Error, Canceled) << Case.Name;
  }
}

// An Abort made before any request persists: both later calls fail with 500, and the server never
// receives a request.
TEST(HTTPSend, AnAbortedClientSendsNothingMore) {
  TLoopbackServer Server;
  Server.Answer(TLoopbackServer::HTTPAnswer(200, "ok"));
  THTTPSend Client;
  Client.Abort();
  EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/")));
  EXPECT_EQ(Client.ResultCode, 500);
  EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/")));
  EXPECT_EQ(Server.RequestCount(), 0u);
}

}  // namespace
