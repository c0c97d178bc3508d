// quorvix_standin: a stand-in for the conversion page that the converter reads.
//
// No public service serves that page any more, so this small server answers in its place,
// on 127.0.0.1 only, from a fixed table of sample rates (not market figures):
//
//   GET /finance/converter                  the page with the two currency lists
//   GET /finance/converter?a=2.5&from=USD&to=EUR
//                                           the same page with the result in its sixth div:
//                                           "2.5 US Dollar = 2.3012 Euro"
//
// A bad amount or an unknown code gives the page without a result div, as a real page
// shows an error instead. Other paths answer 404. Every answer is HTTP/1.0 with
// Connection: close.
//
// Usage: quorvix_standin [--port N] [--quit-after SECONDS] [--log FILE]
//   --port N          port on 127.0.0.1; 0 or absent picks a free one
//   --quit-after S    exit by itself after S seconds (for tests)
//   --log FILE        append each request line to FILE, flushed per request
// The first line on stdout is the page address, e.g. http://127.0.0.1:40123/finance/converter
// SIGINT and SIGTERM stop the server with exit code 0.
#include "standinpage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t MaxHeadSize = 16 * 1024;
constexpr auto ReadTimeLimit = std::chrono::seconds(5);
constexpr auto WriteTimeLimit = std::chrono::seconds(5);
constexpr auto LingerTimeLimit = std::chrono::seconds(1);

int SignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(SignalPipe[1], &byte, 1);
  errno = saved;
}

struct TOptions {
  int Port = 0;
  std::optional<double> QuitAfter;
  std::string LogFile;
};

void PrintUsage(std::FILE* to) {
  std::fputs("usage: quorvix_standin [--port N] [--quit-after SECONDS] [--log FILE]\n", to);
}

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    char* end = nullptr;
    errno = 0;
    if (arg == "--port") {
      const long port = std::strtol(value, &end, 10);
      if (errno || end == value || *end || port < 0 || port > 65535) return std::nullopt;
      options.Port = int(port);
    } else if (arg == "--quit-after") {
      const double seconds = std::strtod(value, &end);
      if (errno || end == value || *end || !(seconds > 0) || seconds > 1e7) return std::nullopt;
      options.QuitAfter = seconds;
    } else if (arg == "--log") {
      if (!*value) return std::nullopt;
      options.LogFile = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Milliseconds until the earlier of the two deadlines, for poll; -1 when there is none.
int PollTimeout(std::optional<TClock::time_point> first, std::optional<TClock::time_point> second) {
  std::optional<TClock::time_point> deadline = first;
  if (second && (!deadline || *second < *deadline)) deadline = second;
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TClock::now());
  return left.count() <= 0 ? 0 : int(left.count());
}

class TStandinServer {
 public:
  TStandinServer(int listener, std::FILE* log, std::optional<TClock::time_point> quitAt)
      : Listener(listener), Log(log), QuitAt(quitAt) {}

  void Run() {
    while (!Stopping()) {
      pollfd fds[2] = {{Listener, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
      const int ready = poll(fds, 2, PollTimeout(QuitAt, std::nullopt));
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::perror("quorvix_standin: poll");
        return;
      }
      if (ready == 0 || (fds[1].revents & POLLIN)) continue;  // Stopping() decides
      if (fds[0].revents & POLLIN) {
        const int client = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client);
        close(client);
      }
    }
  }

 private:
  bool Stopping() const {
    if (QuitAt && TClock::now() >= *QuitAt) return true;
    pollfd signal = {SignalPipe[0], POLLIN, 0};
    return poll(&signal, 1, 0) > 0 && (signal.revents & POLLIN);
  }

  // Waits for the socket; false on time-out, a stop request or an error.
  bool WaitFor(int fd, short events, TClock::time_point deadline) {
    for (;;) {
      pollfd fds[2] = {{fd, events, 0}, {SignalPipe[0], POLLIN, 0}};
      const int ready = poll(fds, 2, PollTimeout(deadline, QuitAt));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
      return fds[0].revents != 0;
    }
  }

  void Serve(int client) {
    std::string head;
    const auto readDeadline = TClock::now() + ReadTimeLimit;
    bool complete = false, closed = false;
    while (!complete && !closed && head.size() < MaxHeadSize) {
      if (!WaitFor(client, POLLIN, readDeadline)) return;
      char buffer[4096];
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return;
      }
      if (got == 0) closed = true;
      head.append(buffer, std::size_t(got));
      complete = head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
    }
    const auto lineEnd = head.find('\n');
    if (lineEnd == std::string::npos) {
      if (head.size() >= MaxHeadSize) Send(client, Answer(400, "Bad Request", "", ""), false);
      return;
    }
    std::string line = head.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogRequest(line);

    if (!complete && !closed) {  // head too large
      Send(client, Answer(400, "Bad Request", "", ""), false);
      return;
    }
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos ||
        !line.substr(second + 1).starts_with("HTTP/")) {
      Send(client, Answer(400, "Bad Request", "", ""), false);
      return;
    }
    const std::string method = line.substr(0, first);
    const std::string target = line.substr(first + 1, second - first - 1);
    const Standin::TPageAnswer page = Standin::AnswerRequest(method, target);
    Send(client, Answer(page.Status, page.Reason, page.Allow, page.Body), method != "HEAD");
  }

  struct TAnswer {
    std::string Head;
    std::string Body;
  };

  static TAnswer Answer(int status, std::string_view reason, std::string_view allow,
                        std::string body) {
    if (body.empty()) body = "<!DOCTYPE html>\n<html><body><h1>" + std::string(reason) + "</h1></body></html>\n";
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!allow.empty()) head += "Allow: " + std::string(allow) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Connection: close\r\n\r\n";
    return {std::move(head), std::move(body)};
  }

  void Send(int client, const TAnswer& answer, bool withBody) {
    std::string data = answer.Head;
    if (withBody) data += answer.Body;
    const auto deadline = TClock::now() + WriteTimeLimit;
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t put = send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (put >= 0) {
        sent += std::size_t(put);
        continue;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(client, POLLOUT, deadline)) return;
    }
    // Close gracefully: what the client may still send is read away first, so that closing
    // with unread data does not reset the connection before the answer has arrived.
    shutdown(client, SHUT_WR);
    const auto lingerDeadline = TClock::now() + LingerTimeLimit;
    for (std::size_t drained = 0; drained < 64 * 1024;) {
      if (!WaitFor(client, POLLIN, lingerDeadline)) return;
      char buffer[4096];
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
      if (got > 0) drained += std::size_t(got);
    }
  }

  void LogRequest(std::string line) {
    if (!Log) return;
    // One line per request, whatever the client sent.
    for (char& c : line)
      if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    std::fputs(line.c_str(), Log);
    std::fputc('\n', Log);
    std::fflush(Log);
  }

  int Listener;
  std::FILE* Log;
  std::optional<TClock::time_point> QuitAt;
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    PrintUsage(stderr);
    return 2;
  }

  if (pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("quorvix_standin: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::FILE* log = nullptr;
  if (!options->LogFile.empty()) {
    log = std::fopen(options->LogFile.c_str(), "ae");
    if (!log) {
      std::fprintf(stderr, "quorvix_standin: cannot open %s: %s\n", options->LogFile.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("quorvix_standin: socket");
    return 1;
  }
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(options->Port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    std::fprintf(stderr, "quorvix_standin: cannot listen on 127.0.0.1:%d: %s\n", options->Port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  std::printf("http://127.0.0.1:%u%s\n", unsigned(ntohs(address.sin_port)),
              std::string(Standin::PagePath).c_str());
  std::fflush(stdout);

  std::optional<TClock::time_point> quitAt;
  if (options->QuitAfter)
    quitAt = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                 std::chrono::duration<double>(*options->QuitAfter));

  TStandinServer(listener, log, quitAt).Run();

  close(listener);
  if (log) std::fclose(log);
  return 0;
}
