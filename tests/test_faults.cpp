// Faults from outside: servers that stall, break off or never end, answers of odd shape,
// a settings file that cannot be written, and the window closed while it works.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/converterfixture.h"

namespace {

using TScript = TLoopbackServer::TScript;

constexpr std::size_t MiB = 1024 * 1024;
// What a failed answer may hold: the cap and the one block read past it.
constexpr std::size_t MaxFailedBody = MaxAnswerSize + 64 * 1024;

// One connection at a time: reads the request head, then sends Head and Filler over and
// over until the client goes away or Limit bytes are out. With ListAnswer, a request
// without a conversion query gets that instead, then a close.
class TEndlessServer {
 public:
  TEndlessServer(std::string Head, std::string Filler, std::string ListAnswer = "",
                 std::size_t Limit = 64 * MiB)
      : FHead(std::move(Head)), FListAnswer(std::move(ListAnswer)), FLimit(Limit) {
    while (FFiller.size() < 64 * 1024) FFiller += Filler;  // few large sends, not many small ones
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 || ::listen(FListen, 8) != 0)
      throw std::runtime_error("endless server: cannot listen on 127.0.0.1");
    FPort = ntohs(Address.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TEndlessServer() {
    FStop.store(true);
    FThread.join();
    ::close(FListen);
  }

  std::string URL(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }
  // Body bytes sent on the last endless answer, and whether the client hung up on it.
  std::size_t Sent() const { return FSent.load(); }
  bool ClientHungUp() const { return FHungUp.load(); }

 private:
  void Run() {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FStop.load() && std::chrono::steady_clock::now() < End) {
      pollfd Poll{FListen, POLLIN, 0};
      if (::poll(&Poll, 1, 20) <= 0) continue;
      const int Fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (Fd < 0) continue;
      Serve(Fd);
      ::close(Fd);
    }
  }

  void Serve(int Fd) {
    const timeval SendLimit{10, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &SendLimit, sizeof SendLimit);
    std::string Request;
    for (int Tick = 0; Tick < 250 && Request.find("\r\n\r\n") == std::string::npos; ++Tick) {
      pollfd Poll{Fd, POLLIN, 0};
      if (::poll(&Poll, 1, 20) <= 0) continue;
      char Block[4096];
      const ssize_t Got = ::recv(Fd, Block, sizeof Block, 0);
      if (Got <= 0) return;
      Request.append(Block, static_cast<std::size_t>(Got));
    }
    if (!FListAnswer.empty() && Request.find("?a=") == std::string::npos) {
      SendAll(Fd, FListAnswer);
      return;
    }
    FSent.store(0);
    FHungUp.store(false);
    if (!SendAll(Fd, FHead)) return;
    std::size_t Sent = 0;
    while (!FStop.load() && Sent < FLimit) {
      if (!SendAll(Fd, FFiller)) {
        FHungUp.store(true);
        break;
      }
      Sent += FFiller.size();
      FSent.store(Sent);
    }
  }

  static bool SendAll(int Fd, const std::string& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t Count = ::send(Fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
      if (Count < 0 && errno == EINTR) continue;
      if (Count <= 0) return false;
      Done += static_cast<std::size_t>(Count);
    }
    return true;
  }

  std::string FHead, FFiller, FListAnswer;
  std::size_t FLimit;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<std::size_t> FSent{0};
  std::atomic<bool> FHungUp{false};
  std::thread FThread;
};

TScript Steps(std::vector<TLoopbackServer::TStep> List) {
  TScript Script;
  Script.Steps = std::move(List);
  return Script;
}

std::string Hex(std::size_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%zx", Value);
  return Text;
}

std::string HeaderLines(int Count) {
  std::string Lines;
  for (int I = 0; I < Count; ++I) Lines += "X-Filler-" + std::to_string(I) + ": some value\r\n";
  return Lines;
}

// Gives out bytes without end: Head once, then Filler again and again; counts what it gave.
class TEndlessSource : public TByteSource {
 public:
  TEndlessSource(std::string Head, const std::string& Filler) : FHead(std::move(Head)) {
    while (FFiller.size() < 4096) FFiller += Filler;
  }
  long Read(char* Buffer, std::size_t Size, int) override {
    std::size_t Done = 0;
    while (Done < Size) {
      const std::string& From = FPos < FHead.size() ? FHead : FFiller;
      const std::size_t Offset = FPos < FHead.size() ? FPos : (FPos - FHead.size()) % FFiller.size();
      const std::size_t Count = std::min(Size - Done, From.size() - Offset);
      std::memcpy(Buffer + Done, From.data() + Offset, Count);
      Done += Count;
      FPos += Count;
    }
    return static_cast<long>(Done);
  }
  std::size_t Given() const { return FPos; }

 private:
  std::string FHead, FFiller;
  std::size_t FPos = 0;
};

// --- the HTTP client alone, with short waits ------------------------------------------

struct TStallCase {
  const char* Name;
  std::vector<TLoopbackServer::TStep> Steps;
  int ResultCode;  // as far as the answer got
};

std::vector<TStallCase> StallCases() {
  return {
      {"BeforeAnyByte", {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 5000}}, 500},
      {"InTheHead", {{"HTTP/1.0 200 OK\r\nContent-", 0}, {"Length: 2\r\n\r\nok", 5000}}, 200},
      {"InTheBody", {{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0}, {"defghij", 5000}}, 200},
      {"BetweenChunks",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 0}, {"0\r\n\r\n", 5000}},
       200},
      {"InsideAChunk",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabc", 0}, {"def\r\n0\r\n\r\n", 5000}},
       200},
  };
}

TEST(FaultyServer, AStallEndsTheRequestAfterOneWait) {
  for (const TStallCase& Case : StallCases()) {
    TLoopbackServer Server;
    Server.Answer(Steps(Case.Steps));
    THTTPSend Client;
    Client.Timeout = 300;
    EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/p"))) << Case.Name;
    EXPECT_EQ(Client.ResultCode, Case.ResultCode) << Case.Name;
  }
}

TEST(FaultyServer, AnAnswerBrokenOffIsAFailedRequest) {
  const std::string Chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::pair<const char*, std::string> Cases[] = {
      {"ClosedMidBody", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"},
      {"ClosedMidChunk", Chunked + "10\r\nonly a"},
      {"ClosedBeforeTheLastChunk", Chunked + "3\r\nabc\r\n"},
      {"ClosedInTheChunkSize", Chunked + "3\r\nabc\r\n1"},
      {"ChunkSizeGarbage", Chunked + "3\r\nabc\r\nnot a size\r\nxyz\r\n0\r\n\r\n"},
      {"ChunkSizeHuge", Chunked + "123456789abcdef0123\r\nabc\r\n0\r\n\r\n"},
      {"ChunkSizeOverTheCap", Chunked + "1000001\r\nabc\r\n0\r\n\r\n"},
  };
  for (const auto& [Name, Bytes] : Cases) {
    for (const bool Reset : {false, true}) {
      TLoopbackServer Server;
      TScript Script = Steps({{Bytes, 0}});
      Script.Reset = Reset;
      Server.Answer(Script);
      THTTPSend Client;
      Client.Timeout = 5000;  // a close or reset ends the wait, not the clock
      EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/p"))) << Name << (Reset ? ", reset" : "");
      EXPECT_EQ(Client.ResultCode, 200) << Name;
    }
  }
}

TEST(FaultyServer, TenThousandHeaderLinesAreRead) {
  TLoopbackServer Server;
  Server.Answer(TLoopbackServer::HTTPAnswer(200, "the body", HeaderLines(10000)));
  THTTPSend Client;
  Client.Timeout = 20000;
  ASSERT_TRUE(Client.HTTPMethod("GET", Server.URL("/p")));
  EXPECT_EQ(Client.ResultCode, 200);
  EXPECT_EQ(Client.Document.Bytes, "the body");
}

struct TEndlessCase {
  const char* Name;
  std::string Head;
  std::string Filler;  // repeated without end
};
void PrintTo(const TEndlessCase& Case, std::ostream* Out) { *Out << Case.Name; }

class FaultyAnswer : public ::testing::TestWithParam<TEndlessCase> {};

TEST_P(FaultyAnswer, AnEndlessSourceIsReadNoFurtherThanTheCaps) {
  TEndlessSource Source(GetParam().Head, GetParam().Filler);
  const THTTPAnswer Answer = ReadHTTPAnswer(Source, 0);
  EXPECT_FALSE(Answer.Succeeded);
  EXPECT_LE(Answer.Body.size(), MaxFailedBody);
  // Lines and body each have a budget of the cap; one block of read-ahead comes on top.
  EXPECT_LE(Source.Given(), 2 * MaxAnswerSize + 2 * 64 * 1024);
}

const std::string ChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Sources, FaultyAnswer,
    ::testing::Values(TEndlessCase{"BodyToTheClose", "HTTP/1.0 200 OK\r\n\r\n", "x"},
                      TEndlessCase{"Chunks", ChunkedHead, "100\r\n" + std::string(0x100, 'x') + "\r\n"},
                      TEndlessCase{"ChunkSizeLine", ChunkedHead, "0"},
                      TEndlessCase{"HeaderLines", "HTTP/1.0 200 OK\r\n", "X-Filler: " + std::string(200, 'y') + "\r\n"},
                      TEndlessCase{"HeaderLine", "HTTP/1.0 200 OK\r\nX: ", "y"},
                      TEndlessCase{"EmptyLinesBeforeTheStatus", "", "\r\n"},
                      TEndlessCase{"NoLineEnd", "", "no status line, "}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class EndlessServer : public ::testing::TestWithParam<TEndlessCase> {};

TEST_P(EndlessServer, TheClientStopsAtTheCapAndHangsUp) {
  TEndlessServer Server(GetParam().Head, GetParam().Filler);
  THTTPSend Client;
  Client.Timeout = 20000;
  EXPECT_FALSE(Client.HTTPMethod("GET", Server.URL("/p")));
  EXPECT_EQ(Client.ResultCode, 200);
  EXPECT_LE(Client.Document.Bytes.size(), MaxFailedBody);
  // The client went away long before the server's own limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Server.ClientHungUp(); }, 10000));
  EXPECT_LT(Server.Sent(), 40 * MiB);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EndlessServer,
    ::testing::Values(TEndlessCase{"BodyToTheClose", "HTTP/1.0 200 OK\r\n\r\n", "x"},
                      TEndlessCase{"Chunks", ChunkedHead, "4000\r\n" + std::string(0x4000, 'y') + "\r\n"},
                      TEndlessCase{"HeaderLines", "HTTP/1.0 200 OK\r\n", "X-Again: " + std::string(200, 'a') + "\r\n"},
                      TEndlessCase{"OneLongLine", "HTTP/1.0 200 OK\r\nX-Long: ", "z"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- the window --------------------------------------------------------------------------

class FaultTest : public TConverterFixture {
 protected:
  std::unique_ptr<THTTPThread>& Worker() { return TQuorvixFormProbe::ConversionThread(*Form); }

  void CreateReadyForm() {
    CreateLoadedForm();
    ASSERT_EQ(Form->CurrencyFromComboBox->Count(), 3);
    Choose(Form->CurrencyFromComboBox, "US Dollar");
    Choose(Form->CurrencyToComboBox, "Euro");
    Form->CurrencyValueEdit->setText("1");
    Form->CurrencyResultEdit->setText("previous");
  }

  // The list page as the server answers it.
  void ServeListPage(TScript Script) {
    Server.SetHandler([this, Script](const std::string& Head) {
      if (Head.find("?a=") != std::string::npos) return ConversionAnswer(Head);
      return Script;
    });
  }

};

struct TAnswerFault {
  const char* Name;
  std::string Bytes;
  bool Shown;  // the answer's result reaches the window
};
void PrintTo(const TAnswerFault& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<TAnswerFault> AnswerFaults(const std::string& Body) {
  const std::string Chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string Half = Body.substr(0, Body.size() / 2);
  const std::string Rest = Body.substr(Half.size());
  const std::string Size = Hex(Half.size());
  return {
      {"ClosedMidBody", "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(Body.size() + 100) + "\r\n\r\n" + Body,
       false},
      {"ClosedMidChunk", Chunked + Size + "\r\n" + Half + "\r\nffff\r\n" + Rest, false},
      {"ChunkSizeGarbage", Chunked + Size + "\r\n" + Half + "\r\nzz\r\n" + Rest + "\r\n0\r\n\r\n", false},
      {"ChunkSizeHuge", Chunked + "fffffffffffffffffffff\r\n" + Body + "\r\n0\r\n\r\n", false},
      {"TenThousandHeaderLines", TLoopbackServer::HTTPAnswer(200, Body, HeaderLines(10000)), true},
      {"WholeInChunks", Chunked + Size + "\r\n" + Half + "\r\n" + Hex(Rest.size()) + "\r\n" + Rest + "\r\n0\r\n\r\n",
       true},
  };
}

class ConversionFaultTest : public FaultTest, public ::testing::WithParamInterface<TAnswerFault> {};

TEST_P(ConversionFaultTest, FaultyAnswersLeaveTheResultAndSoundOnesShowIt) {
  const std::string Bytes = GetParam().Bytes;
  ConversionAnswer = [Bytes](const std::string&) { return Steps({{Bytes, 0}}); };
  CreateReadyForm();
  PressEnter();
  ASSERT_TRUE(WaitUntilHandled(20000));
  EXPECT_EQ(Form->CurrencyResultEdit->text(), GetParam().Shown ? "0.9 EUR" : "previous");
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, ConversionFaultTest, ::testing::ValuesIn(AnswerFaults(AnswerPage("1 USD = 0.9 EUR"))),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class ListFaultTest : public FaultTest, public ::testing::WithParamInterface<TAnswerFault> {};

TEST_P(ListFaultTest, FaultyPagesLeaveTheListsLoadingAndSoundOnesFillThem) {
  ServeListPage(Steps({{GetParam().Bytes, 0}}));
  CreateLoadedForm();
  if (GetParam().Shown) {
    EXPECT_EQ(Form->CurrencyFromComboBox->Count(), 3);
    EXPECT_TRUE(Form->ConvertButton->isEnabled());
  } else {
    ExpectListsNotLoaded();
  }
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Pages, ListFaultTest,
                         ::testing::ValuesIn(AnswerFaults(ListPage({{"USD", "US Dollar"}, {"EUR", "Euro"}, {"JPY", "Yen"}},
                                                                   {{"USD", "US Dollar"}, {"EUR", "Euro"}}))),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FaultTest, AnEndlessConversionAnswerFailsWhileTheWindowStaysResponsive) {
  TEndlessServer Endless("HTTP/1.0 200 OK\r\n\r\n", std::string(64 * 1024, 'x'),
                         TLoopbackServer::HTTPAnswer(200, Page));
  CreateForm(Endless.URL("/finance/converter"));
  LoadListsNow();
  ASSERT_EQ(Form->CurrencyFromComboBox->Count(), 3);
  Choose(Form->CurrencyFromComboBox, "US Dollar");
  Choose(Form->CurrencyToComboBox, "Euro");
  Form->CurrencyValueEdit->setText("1");
  Form->CurrencyResultEdit->setText("previous");
  PressEnter();
  // Events are handled while the worker reads.
  int Ticks = 0;
  QTimer Ticker;
  QObject::connect(&Ticker, &QTimer::timeout, [&] { ++Ticks; });
  Ticker.start(1);
  ASSERT_TRUE(WaitUntilHandled(30000));
  Ticker.stop();
  EXPECT_GT(Ticks, 0);
  EXPECT_FALSE(Worker()->Succeeded);
  EXPECT_LE(Worker()->HTTPClient->Document.Bytes.size(), MaxFailedBody);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Endless.ClientHungUp(); }, 10000));
  EXPECT_LT(Endless.Sent(), 40 * MiB);
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "previous");
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_TRUE(Form->ConvertButton->isEnabled());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(FaultTest, AnEndlessListPageFailsTheLoad) {
  TEndlessServer Endless("HTTP/1.0 200 OK\r\n\r\n<html><body>", "<select name=\"from\"><option>x</option></select>");
  CreateForm(Endless.URL("/finance/converter"));
  LoadListsNow();
  ExpectListsNotLoaded();
  EXPECT_EQ(TQuorvixFormProbe::CurrencyPage(*Form), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Endless.ClientHungUp(); }, 10000));
  EXPECT_LT(Endless.Sent(), 40 * MiB);
  EXPECT_TRUE(Errors.empty());
}

// Shortens the overall limit of the clients that the window makes itself.
class TShortRequestTimeout {
 public:
  explicit TShortRequestTimeout(int Ms) : FSaved(THTTPSend::DefaultRequestTimeout.exchange(Ms)) {}
  ~TShortRequestTimeout() { THTTPSend::DefaultRequestTimeout.store(FSaved); }
  TShortRequestTimeout(const TShortRequestTimeout&) = delete;
  TShortRequestTimeout& operator=(const TShortRequestTimeout&) = delete;

 private:
  int FSaved;
};

// A list page that trickles in, or a connection that never completes, ends the load at its
// deadline as a silent server does. Without the deadline the page would fill the lists.
TEST_F(FaultTest, ADawdlingListServerEndsTheLoadAtTheDeadline) {
  TFullBacklogListener Listener;
  ServeListPage(TLoopbackServer::Trickle(TLoopbackServer::HTTPAnswer(200, Page), 40, 20));
  const std::pair<const char*, std::string> Cases[] = {
      {"trickling page", Server.URL("/finance/converter")},
      {"connect never completes", Listener.URL("/finance/converter")},
  };
  for (const auto& [Name, URL] : Cases) {
    if (URL == Listener.URL("/finance/converter") && !Listener.Full()) continue;
    const TShortRequestTimeout Short(500);
    CreateForm(URL);
    LoadListsNow();
    ExpectListsNotLoaded();
    EXPECT_EQ(TQuorvixFormProbe::CurrencyPage(*Form), nullptr) << Name;
    EXPECT_TRUE(Errors.empty()) << Name;
    DestroyForm();
  }
}

// After its deadline a conversion counts as failed, and Convert works again.
TEST_F(FaultTest, ATricklingConversionAnswerFailsAtTheDeadline) {
  const std::string Late = TLoopbackServer::HTTPAnswer(200, AnswerPage("1 USD = late"));
  ConversionAnswer = [Late](const std::string&) { return TLoopbackServer::Trickle(Late, 30, 20); };
  CreateReadyForm();
  {
    const TShortRequestTimeout Short(500);  // taken by the worker's client as Convert makes it
    PressEnter();
  }
  ASSERT_TRUE(WaitUntilHandled(30000));
  EXPECT_FALSE(Worker()->Succeeded);
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "previous");
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_TRUE(Form->ConvertButton->isEnabled());

  ConversionAnswer = [](const std::string&) {
    return Steps({{TLoopbackServer::HTTPAnswer(200, AnswerPage("1 USD = 0.9 EUR")), 0}});
  };
  PressEnter();
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "0.9 EUR");
  EXPECT_TRUE(Errors.empty());
}

// Closing while an answer still trickles in ends its request: the server sees the client
// go long before its answer is out (without that the close would wait for all of it),
// and the settings are written first as always.
TEST_F(FaultTest, ClosingDuringATricklingConversionEndsIt) {
  const std::string Late = TLoopbackServer::HTTPAnswer(200, AnswerPage("1 USD = late") + std::string(300, ' '));
  ConversionAnswer = [Late](const std::string&) { return TLoopbackServer::Trickle(Late, 30, 50); };
  CreateReadyForm();
  const std::size_t Before = Server.RequestCount();
  PressEnter();
  ASSERT_TRUE(Server.WaitForRequests(Before + 1, 5000));
  DestroyForm();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Server.CutShortCount() >= 1; }, 10000));
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(ReadSettingsFile().contains("result=\"previous\"")) << ReadSettingsFile().constData();
}

// A close while the worker waits for a stalled server ends the request; the answer
// that comes in the meantime is not shown.
TEST_F(FaultTest, ClosingDuringAStalledConversionEndsIt) {
  const std::string Answer = TLoopbackServer::HTTPAnswer(200, AnswerPage("1 USD = late"));
  const std::string Chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string Page = AnswerPage("1 USD = late");
  const std::string Size = Hex(Page.size());
  const std::vector<TLoopbackServer::TStep> Cases[] = {
      {{Answer.substr(0, 20), 0}, {Answer.substr(20), 700}},                          // in the head
      {{Answer.substr(0, Answer.size() - 10), 0}, {Answer.substr(Answer.size() - 10), 700}},  // in the body
      {{Chunked + Size + "\r\n" + Page + "\r\n", 0}, {"0\r\n\r\n", 700}},              // between chunks
      {{Answer.substr(0, 20), 0}},                                                      // then a close
  };
  for (const auto& Case : Cases) {
    ConversionAnswer = [Case](const std::string&) { return Steps(Case); };
    CreateReadyForm();
    const std::size_t Before = Server.RequestCount();
    PressEnter();
    ASSERT_TRUE(Server.WaitForRequests(Before + 1, 5000));
    // While the worker waits, the window handles its events.
    bool Ticked = false;
    QTimer::singleShot(10, Form, [&] { Ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return Ticked; }, 5000));
    DestroyForm();
    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(ReadSettingsFile().contains("result=\"previous\"")) << ReadSettingsFile().constData();
    QFile::remove(SettingsFile());
  }
}

TEST_F(FaultTest, ClosingRightAfterConvert) {
  // One handler for all rounds: an abandoned request may still reach it in the next one.
  const auto Delay = std::make_shared<std::atomic<int>>(0);
  ConversionAnswer = [Delay](const std::string&) {
    return Steps({{TLoopbackServer::HTTPAnswer(200, AnswerPage("1 USD = 0.9 EUR")), Delay->load()}});
  };
  for (const int DelayMs : {0, 300}) {
    Delay->store(DelayMs);
    CreateReadyForm();
    PressEnter();
    ASSERT_NE(Worker(), nullptr);
    DestroyForm();  // before the worker has even connected, perhaps
    EXPECT_TRUE(Errors.empty()) << DelayMs;
    EXPECT_TRUE(ReadSettingsFile().contains("result=\"previous\"")) << DelayMs;
  }
}

TEST_F(FaultTest, ClosingAfterTheRequestEndedButBeforeItsEndWasHandled) {
  CreateReadyForm();
  PressEnter();
  for (int I = 0; I < 500 && !Worker()->Terminated(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Worker()->Terminated());
  DestroyForm();
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(ReadSettingsFile().contains("result=\"previous\""));
}

TEST_F(FaultTest, ClosingDuringTheListLoadStillSavesTheLists) {
  std::vector<std::pair<std::string, std::string>> Many;
  for (int I = 0; I < 300; ++I) Many.emplace_back("C" + std::to_string(I), "Currency " + std::to_string(1000 + I));
  Page = ListPage(Many, Many);
  CreateForm(Server.URL("/finance/converter"));
  Form->show();
  int Closes = 0;
  // Closes arrive while the items are added, each time the load lets events through.
  QTimer Closer;
  QObject::connect(&Closer, &QTimer::timeout, Form, [&] {
    ++Closes;
    Form->close();
  });
  Closer.start(0);
  LoadListsNow();
  Closer.stop();
  EXPECT_GT(Closes, 1);
  EXPECT_EQ(Form->CurrencyFromComboBox->Count(), 300);
  EXPECT_EQ(Form->CurrencyToComboBox->Count(), 300);
  Choose(Form->CurrencyToComboBox, "Currency 1007");
  DestroyForm();
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(ReadSettingsFile().contains("to=\"7\"")) << ReadSettingsFile().constData();
}

// --- the settings file -------------------------------------------------------------------

TEST_F(FaultTest, SettingsFileThatIsAFolderIsReportedAndLeftAlone) {
  ASSERT_TRUE(QDir().mkpath(SettingsFile()));
  CreateForm(Server.URL("/finance/converter"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(Errors[0].Text.startsWith("Unable to open file \"" + SettingsFile() + "\"")) << Errors[0].Text.toStdString();
  // The window goes on without the loading state and never loads the lists.
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_FALSE(Form->LoaderTimer->Enabled());
  Activate();
  DestroyForm();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(QFileInfo(SettingsFile()).isDir());
  EXPECT_TRUE(QDir(SettingsFile()).isEmpty());
  EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(FaultTest, SettingsFolderThatCannotBeMadeIsReportedAtEachWrite) {
  // A file where the settings folder belongs: nothing can be created below it.
  QFile Blocker(ConfigHome.path() + "/quorvix");
  ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
  Blocker.write("not a folder");
  Blocker.close();
  CreateReadyForm();
  EXPECT_TRUE(Errors.empty());
  Activate();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(Errors[0].Text.startsWith("Unable to create file \"" + SettingsFile() + "\"")) << Errors[0].Text.toStdString();
  // The window goes on: a conversion still works.
  PressEnter();
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "2.3 Euro");
  DestroyForm();
  EXPECT_EQ(Errors.size(), 2u);  // and so is the write at the close
  QFile Again(ConfigHome.path() + "/quorvix");
  ASSERT_TRUE(Again.open(QIODevice::ReadOnly));
  EXPECT_EQ(Again.readAll(), "not a folder");
}

// The settings folder on a small file system of its own (64 KiB, in memory) where the
// machine lets us mount one. Without it, a full disk is every write failing on purpose.
class TScratchDisk {
 public:
  explicit TScratchDisk(const QString& Folder) : FFolder(QFile::encodeName(Folder)) {
    QDir().mkpath(Folder);
    FMounted = ::mount("tmpfs", FFolder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
  }
  ~TScratchDisk() {
    Free();
    if (FMounted) ::umount2(FFolder.constData(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  // Fills the disk up to the last byte.
  void Fill() {
    if (!FMounted) {
      TXMLConfig::TestFailWriteAfter(0);
      return;
    }
    const int Fd = ::open((FFolder + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(Fd, 0);
    const std::string Block(4096, 'f');
    while (::write(Fd, Block.data(), Block.size()) > 0) {
    }
    for (char Byte = 'f'; ::write(Fd, &Byte, 1) == 1;) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(Fd);
  }
  void Free() {
    TXMLConfig::TestFailWriteAfter(-1);
    ::unlink((FFolder + "/filler").constData());
  }
  // Read-only for everyone, root included.
  bool MakeReadOnly() {
    return FMounted && ::mount(nullptr, FFolder.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                               nullptr) == 0;
  }
  bool MakeWritable() {
    return FMounted && ::mount(nullptr, FFolder.constData(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                               "size=64k,mode=0755") == 0;
  }

 private:
  QByteArray FFolder;
  bool FMounted = false;
};

TEST_F(FaultTest, SettingsFolderWithoutWriteAccessKeepsThePreviousFile) {
  const QString Folder = ConfigHome.path() + "/quorvix";
  // Root writes into any folder whatever its mode bits: a read-only file system stops it.
  const bool Root = ::geteuid() == 0;
  std::unique_ptr<TScratchDisk> Disk;
  if (Root) {
    Disk = std::make_unique<TScratchDisk>(Folder);
    if (!Disk->Mounted()) GTEST_SKIP() << "root, and no file system of our own to make read-only";
  }
  CreateReadyForm();
  Activate();
  const QByteArray Before = ReadSettingsFile();
  ASSERT_FALSE(Before.isEmpty());
  const QByteArray Path = QFile::encodeName(Folder);
  // A writable file in a read-only folder is written in place, so the file is read-only too.
  const QByteArray File = QFile::encodeName(SettingsFile());
  ASSERT_TRUE(Root ? Disk->MakeReadOnly()
                   : ::chmod(Path.constData(), 0555) == 0 && ::chmod(File.constData(), 0444) == 0);
  Form->CurrencyValueEdit->setText("42");
  Activate();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(Errors[0].Text.startsWith("Unable to create file \"" + SettingsFile() + "\"")) << Errors[0].Text.toStdString();
  EXPECT_EQ(ReadSettingsFile(), Before);
  ASSERT_TRUE(Root ? Disk->MakeWritable()
                   : ::chmod(Path.constData(), 0755) == 0 && ::chmod(File.constData(), 0644) == 0);
  Activate();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(ReadSettingsFile().contains("value=\"42\""));
  DestroyForm();
}

TEST_F(FaultTest, FullDiskKeepsThePreviousFileAndTheNextWriteSucceeds) {
  TScratchDisk Disk(ConfigHome.path() + "/quorvix");
  std::cout << (Disk.Mounted() ? "[ NOTE     ] on a 64 KiB tmpfs\n" : "[ NOTE     ] mounting refused: failing writes on purpose\n");
  CreateReadyForm();
  Activate();
  const QByteArray Before = ReadSettingsFile();
  ASSERT_TRUE(Before.contains("result=\"previous\""));
  Disk.Fill();
  Form->CurrencyValueEdit->setText("12345");
  Form->CurrencyResultEdit->setText(QString(2000, 'r'));  // more than any space left
  Activate();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(Errors[0].Text.startsWith("Unable to create file \"" + SettingsFile() + "\"")) << Errors[0].Text.toStdString();
  EXPECT_EQ(ReadSettingsFile(), Before);
  QStringList Left = QDir(ConfigHome.path() + "/quorvix").entryList(QDir::Files | QDir::Hidden);
  Left.removeAll("filler");
  EXPECT_EQ(Left, QStringList{"quorvix.cfg"}) << "no half-written file left behind";
  // Once there is room again, the next activation writes everything.
  Disk.Free();
  Activate();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(ReadSettingsFile().contains("value=\"12345\""));
  DestroyForm();
  EXPECT_EQ(Errors.size(), 1u);
}

}  // namespace
