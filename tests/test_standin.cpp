// The stand-in conversion page, run as the separate program it is and read over a raw
// socket of the test's own, so that a fault in the converter's HTTP client or HTML reader
// cannot hide one here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so the server runs with the test's own environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The server as a child process; whatever happens in a test, it is killed at the end.
class TStandinProcess {
 public:
  // SIGKILL and then waitpid reap the child even after a failed assertion. A Pid of -1 marks a
  // child that never started or was already reaped by WaitExit.
  ~TStandinProcess() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (Output >= 0) close(Output);
  }

  // Starts the server and reads its first line; false when it does not come within 10 s.
  bool Start(std::vector<std::string> args) {
    // The child's standard output goes to the write end of the pipe. Both original descriptors are
    // closed in the child, so the parent's read end sees end of file if the child exits.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    // argv[0] is the program path. The pointers point into args, which lives until the spawn
    // returns.
    args.insert(args.begin(), QUORVIX_STANDIN);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno. A nonzero value means no
    // child exists.
    const int spawned = posix_spawn(&Pid, QUORVIX_STANDIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or a read would not report end of file
    // when the child dies before printing.
    close(pipeFds[1]);
    Output = pipeFds[0];
    if (spawned != 0) {
      Pid = -1;
      return false;
    }
    // One deadline covers the whole line. Reading one byte at a time leaves anything after the
    // newline unread in the pipe.
    const auto deadline = TClock::now() + 10s;
    while (FirstLine.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
      pollfd fd = {Output, POLLIN, 0};
      // Any timeout, poll error, end of file or short read makes Start fail; FirstLine keeps what
      // arrived for the failure message.
      if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0) return false;
      char c;
      if (read(Output, &c, 1) != 1) return false;
      FirstLine += c;
    }
    FirstLine.pop_back();
    const std::string prefix = "http://127.0.0.1:";
    if (!FirstLine.starts_with(prefix)) return false;
    Port = std::atoi(FirstLine.c_str() + prefix.size());
    return Port > 0;
  }

  // The exit status, or nothing when the process has not ended within the time.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = TClock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return status;
      }
      if (TClock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  pid_t Pid = -1;
  int Output = -1;
  std::string FirstLine;
  int Port = 0;
};

// One answer split at its blank line: Status from the status line, Head with its final CRLF kept,
// and Body.
struct TFetched {
  int Status = 0;
  std::string Head;
  std::string Body;

  // The name is compared ignoring case and must be followed directly by ':'. Exactly one character
  // after the colon is skipped. A missing header gives an empty string, the same as an empty
  // value.
  std::string Header(const std::string& name) const {
    std::istringstream lines(Head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > name.size() && line[name.size()] == ':' &&
          std::equal(name.begin(), name.end(), line.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return line.substr(name.size() + 2);
    }
    return {};
  }
};

// One HTTP/1.0 request, read to the server's close; every wait is bounded.
std::optional<TFetched> Fetch(int port, const std::string& target, const std::string& method = "GET") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  // Each send and recv gives up after 5 s. A recv timeout returns an error and ends the fetch with
  // no result.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // If connect fails, ok is false, so no request is sent and the loop never runs; the socket is
  // still closed below.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nAccept: */*\r\n\r\n";
  // MSG_NOSIGNAL stops a server that has already closed from killing the test with SIGPIPE. A
  // short send counts as failure.
  ok = ok && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  const auto deadline = TClock::now() + 10s;
  // The answer is read until the server closes, which is how HTTP/1.0 without keep-alive marks its
  // end. Reading is capped at 10 s and about 1 MiB.
  while (ok && TClock::now() < deadline && answer.size() < 1024 * 1024) {
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) break;
    if (got < 0) ok = false;
    else answer.append(buffer, std::size_t(got));
  }
  close(fd);
  // With no blank line there is no complete head, so even a connection that closed cleanly gives
  // no result.
  const auto split = answer.find("\r\n\r\n");
  if (!ok || split == std::string::npos) return std::nullopt;
  TFetched fetched;
  fetched.Head = answer.substr(0, split + 2);
  fetched.Body = answer.substr(split + 4);
  const auto blank = fetched.Head.find(' ');
  // The status is the number after the first space: "HTTP/1.0 405 Method Not Allowed" gives 405.
  fetched.Status = blank == std::string::npos ? 0 : std::atoi(fetched.Head.c_str() + blank + 1);
  return fetched;
}

std::string Lower(std::string text) {
  // Casting to unsigned char keeps bytes above 127 valid input for std::tolower.
  for (char& c : text) c = char(std::tolower((unsigned char)c));
  return text;
}

// Drops everything from each '<' to the next '>'. Entities are not decoded, and a '>' outside a
// tag is dropped as well.
std::string StripTags(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (const char c : html) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (!inTag) text += c;
  }
  return text;
}

// The text of each div, in the order of the start tags, up to the next div tag: enough for
// a page whose result div holds no further div.
std::vector<std::string> DivTexts(const std::string& html) {
  // Div tags are found ignoring case. The character after "<div" must be a space or '>', so longer
  // tag names that start with "div" are not counted.
  const std::string lower = Lower(html);
  std::vector<std::size_t> starts;
  for (auto at = lower.find("<div"); at != std::string::npos; at = lower.find("<div", at + 4))
    if (at + 4 < lower.size() && (lower[at + 4] == ' ' || lower[at + 4] == '>')) starts.push_back(at);
  std::vector<std::string> texts;
  for (const std::size_t start : starts) {
    const std::size_t open = lower.find('>', start) + 1;
    const std::size_t close = std::min(lower.find("<div", open), lower.find("</div", open));
    texts.push_back(StripTags(html.substr(open, close - open)));
  }
  return texts;
}

// One select as written on the page: its start tag, the option values, the option texts, and how
// many options carry " selected".
struct TSelect {
  std::string StartTag;
  std::vector<std::string> Values;
  std::vector<std::string> Texts;
  int Selected = 0;
};

// Only lowercase "<select" and "<option" are found. A value is read only when it is the option's
// first attribute in double quotes, while a text is recorded for every option. Unequal counts
// therefore show an option whose value is not first.
std::vector<TSelect> Selects(const std::string& html) {
  std::vector<TSelect> selects;
  for (auto at = html.find("<select"); at != std::string::npos; at = html.find("<select", at + 1)) {
    TSelect select;
    const auto tagEnd = html.find('>', at);
    const auto end = html.find("</select>", at);
    select.StartTag = html.substr(at, tagEnd + 1 - at);
    const std::string inner = html.substr(tagEnd + 1, end - tagEnd - 1);
    for (auto option = inner.find("<option"); option != std::string::npos;
         option = inner.find("<option", option + 1)) {
      const auto optionTagEnd = inner.find('>', option);
      const std::string tag = inner.substr(option, optionTagEnd + 1 - option);
      const std::string valuePrefix = "<option value=\"";
      if (tag.starts_with(valuePrefix))
        select.Values.push_back(tag.substr(valuePrefix.size(), tag.find('"', valuePrefix.size()) - valuePrefix.size()));
      if (tag.find(" selected") != std::string::npos) ++select.Selected;
      const auto textEnd = inner.find("</option>", optionTagEnd);
      select.Texts.push_back(inner.substr(optionTagEnd + 1, textEnd - optionTagEnd - 1));
    }
    selects.push_back(select);
  }
  return selects;
}

class StandinTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder for the request log. The server is given a time limit
  // so it ends even if nothing else stops it.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvix-standin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    Folder = pattern;
    LogFile = Folder + "/requests.log";
    // On failure, the message shows whatever the server printed instead of the expected URL line.
    ASSERT_TRUE(Server.Start({"--quit-after", "30", "--log", LogFile})) << Server.FirstLine;
  }
  // Errors are ignored so cleanup never fails a test. The Server member is destroyed after this,
  // which kills the process.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }

  std::string ReadLog() const {
    std::ifstream file(LogFile);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::string Folder;
  std::string LogFile;
  TStandinProcess Server;
};

TEST_F(StandinTest, ListPageHasTheTwoSelectsWithCodesAndNames) {
  // The first line the server prints is the full URL of the list page, with the port it chose.
  EXPECT_EQ(Server.FirstLine, "http://127.0.0.1:" + std::to_string(Server.Port) + "/finance/converter");
  const auto page = Fetch(Server.Port, "/finance/converter");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Head.starts_with("HTTP/1.0 200 OK\r\n")) << page->Head;
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->Header("Connection"), "close");
  // The length must match the bytes received up to the close, so the body is neither cut short nor
  // padded.
  EXPECT_EQ(page->Header("Content-Length"), std::to_string(page->Body.size()));

  const auto selects = Selects(page->Body);
  ASSERT_EQ(selects.size(), 2u);
  // The lists accept a select only when its first attribute, shortest name first, is the
  // name; so no other attribute may stand on the tag.
  EXPECT_EQ(selects[0].StartTag, "<select name=\"from\">");
  EXPECT_EQ(selects[1].StartTag, "<select name=\"to\">");
  for (const auto& select : selects) {
    // Each list needs at least 28 options, exactly one of them selected, and a value on each.
    ASSERT_GE(select.Values.size(), 28u);
    EXPECT_EQ(select.Values.size(), select.Texts.size()) << "every option needs its value first";
    EXPECT_EQ(select.Selected, 1);
    for (const auto& code : select.Values) {
      EXPECT_EQ(code.size(), 3u) << code;
      EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << code;
    }
    for (const auto& text : select.Texts) EXPECT_FALSE(text.empty());
    // The converter sorts the lists itself; an alphabetical page would not show it.
    EXPECT_FALSE(std::is_sorted(select.Texts.begin(), select.Texts.end()));
  }
  // Both lists hold the same codes in the same order, with USD and EUR each present once.
  EXPECT_EQ(selects[0].Values, selects[1].Values);
  EXPECT_EQ(std::count(selects[0].Values.begin(), selects[0].Values.end(), "USD"), 1);
  EXPECT_EQ(std::count(selects[0].Values.begin(), selects[0].Values.end(), "EUR"), 1);
  EXPECT_NE(page->Body.find("Sample reference rates of "), std::string::npos);
  // No result on the list page: fewer than six divs.
  EXPECT_LT(DivTexts(page->Body).size(), 6u);
}

// The result lives only in the sixth div, at index 5. Percent-encoded characters are decoded, the
// order of the parameters does not matter, and exponent notation is kept in both the amount and
// the result.
TEST_F(StandinTest, ConversionAnswerHoldsTheResultInTheSixthDivOnly) {
  struct TCase {
    const char* Query;
    const char* Result;  // text of the sixth div; null: no result at all
  };
  // The queries from "?a=1&from=XXX&to=EUR" on give no result div. They have an unknown or missing
  // currency, an empty amount, or an amount that is zero, negative, out of range, infinite,
  // hexadecimal, has two dots, or decodes to markup.
  const TCase cases[] = {
      {"?a=2.5&from=USD&to=EUR", "2.5 US Dollar = 2.3012 Euro"},
      {"?a=1000&from=EUR&to=JPY", "1000 Euro = 161420.0000 Japanese Yen"},
      {"?a=100&from=GBP&to=CHF", "100 British Pound = 110.9789 Swiss Franc"},
      {"?a=1E-6&from=USD&to=EUR", "1E-6 US Dollar = 9.2047E-7 Euro"},
      {"?a=1.5E20&from=GBP&to=USD", "1.5E20 British Pound = 1.9013E20 US Dollar"},
      {"?a=0.5&from=USD&to=EUR", "0.5 US Dollar = 0.4602 Euro"},
      {"?a=2%2E5&from=%55SD&to=EUR", "2.5 US Dollar = 2.3012 Euro"},
      {"?to=EUR&from=USD&a=2.5", "2.5 US Dollar = 2.3012 Euro"},
      {"?a=1&from=XXX&to=EUR", nullptr},
      {"?a=1&from=USD&to=", nullptr},
      {"?a=1&from=USD", nullptr},
      {"?a=abc&from=USD&to=EUR", nullptr},
      {"?a=&from=USD&to=EUR", nullptr},
      {"?a=0&from=USD&to=EUR", nullptr},
      {"?a=-1&from=USD&to=EUR", nullptr},
      {"?a=1e400&from=USD&to=EUR", nullptr},
      {"?a=inf&from=USD&to=EUR", nullptr},
      {"?a=0x10&from=USD&to=EUR", nullptr},
      {"?a=1.2.3&from=USD&to=EUR", nullptr},
      {"?a=%3Cb%3E&from=USD&to=EUR", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    const auto page = Fetch(Server.Port, std::string("/finance/converter") + c.Query);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Status, 200);
    EXPECT_EQ(page->Header("Content-Length"), std::to_string(page->Body.size()));
    const auto divs = DivTexts(page->Body);
    if (c.Result) {
      ASSERT_GE(divs.size(), 6u);
      EXPECT_EQ(divs[5], c.Result);
    } else {
      EXPECT_LT(divs.size(), 6u);
      // The last query decodes to "<b>". No such tag may appear in the body, whatever the amount
      // was.
      EXPECT_EQ(page->Body.find("<b>"), std::string::npos) << "the amount is echoed unescaped";
    }
    // An answer keeps the form, so that the lists could be read from it too.
    EXPECT_EQ(Selects(page->Body).size(), 2u);
  }
}

// Another path gives 404 with no form, and POST gives 405. HEAD gives 200 with an empty body,
// which Fetch can still split because the head ends in a blank line.
TEST_F(StandinTest, OtherPathsAndMethodsAreRefused) {
  const auto missing = Fetch(Server.Port, "/finance/other?a=1&from=USD&to=EUR");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Status, 404);
  EXPECT_TRUE(Selects(missing->Body).empty());
  const auto posted = Fetch(Server.Port, "/finance/converter", "POST");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->Status, 405);
  const auto head = Fetch(Server.Port, "/finance/converter", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200);
  EXPECT_TRUE(head->Body.empty());
}

TEST_F(StandinTest, LogsEachRequestLineAndStopsOnSigterm) {
  ASSERT_TRUE(Fetch(Server.Port, "/finance/converter"));
  ASSERT_TRUE(Fetch(Server.Port, "/finance/converter?a=2.5&from=USD&to=EUR"));
  // The log holds one line per request, in arrival order: the request line without its CRLF and
  // nothing else.
  EXPECT_EQ(ReadLog(),
            "GET /finance/converter HTTP/1.0\n"
            "GET /finance/converter?a=2.5&from=USD&to=EUR HTTP/1.0\n");

  // SIGTERM must end the server with exit status 0 within 10 s.
  ASSERT_EQ(kill(Server.Pid, SIGTERM), 0);
  const auto status = Server.WaitExit(10s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Started outside the fixture, with no log. SIGINT must end the first server cleanly, and a limit
// of 0.5 must end the second on its own.
TEST(Standin, StopsOnSigintAndByItselfAfterTheGivenTime) {
  TStandinProcess interrupted;
  ASSERT_TRUE(interrupted.Start({"--quit-after", "30"}));
  ASSERT_EQ(kill(interrupted.Pid, SIGINT), 0);
  auto status = interrupted.WaitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  TStandinProcess timed;
  ASSERT_TRUE(timed.Start({"--quit-after", "0.5"}));
  status = timed.WaitExit(10s);
  ASSERT_TRUE(status) << "did not stop by itself";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
