#pragma once
// A small HTTP/1.0 client over POSIX sockets: one request, its status code and its body.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// An in-memory stream: the bytes and a read position.
struct TMemoryStream {
  std::string Bytes;
  std::size_t Position = 0;

  std::string_view Remaining() const {
    return Position < Bytes.size() ? std::string_view(Bytes).substr(Position) : std::string_view();
  }
  void Clear() {
    Bytes.clear();
    Position = 0;
  }
};

// What the socket reports to its status hook, in this order.
enum class THookSocketReason : std::uint8_t {
  HR_ResolvingBegin,
  HR_ResolvingEnd,
  HR_SocketCreate,
  HR_SocketClose,
  HR_Bind,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_Listen,
  HR_Accept,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
  HR_Error,
};

class TBlockSocket;
using THookSocketStatus =
    std::function<void(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value)>;
// Writing is true for data sent, false for data received; Buffer is valid during the call.
using THookMonitor =
    std::function<void(TBlockSocket* Sender, bool Writing, const void* Buffer, std::int32_t Len)>;

// The client's socket, as far as its hooks go.
class TBlockSocket {
 public:
  THookSocketStatus OnStatus;
  THookMonitor OnMonitor;
};

// Where the answer reader takes its bytes from: the socket, or a test's bytes.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Reads at most Size bytes, waiting at most TimeoutMs for the first of them.
  // Returns the number read (> 0), 0 when the peer closed the connection, or -1 on a
  // time-out or an error.
  virtual long Read(char* Buffer, std::size_t Size, int TimeoutMs) = 0;
};

// The answer of one request, as the answer reader found it.
struct THTTPAnswer {
  bool Succeeded = false;  // the head and the body were read without error
  int ResultCode = 500;    // 500 while no status line was read
  std::string ContentType;  // the value of the last Content-Type header line, if any
  std::string Body;
};

// The largest body that is accepted; a longer answer counts as a failed request.
inline constexpr std::size_t MaxAnswerSize = 16 * 1024 * 1024;

// Reads an HTTP answer from Source: the status line (after any empty lines, and again
// after a 100), the header lines, and the body by Content-Length, chunk by chunk, or up
// to the close of the connection. Each wait for data lasts at most TimeoutMs.
THTTPAnswer ReadHTTPAnswer(TByteSource& Source, int TimeoutMs);

// The request head for Method and URL, as it goes on the wire; control bytes in the
// target are percent-encoded so that they cannot split the head.
std::string BuildRequestHead(std::string_view Method, std::string_view URL);

class THTTPSend {
 public:
  // What RequestTimeout starts at in every new client; tests shorten it for clients that
  // the program creates itself.
  static inline std::atomic<int> DefaultRequestTimeout{90000};

  THTTPSend();
  ~THTTPSend();
  THTTPSend(const THTTPSend&) = delete;
  THTTPSend& operator=(const THTTPSend&) = delete;

  // Looks the host up, connects, sends the head, reads the answer and closes, all within
  // RequestTimeout. True when an answer was read, whatever its status code.
  bool HTTPMethod(const std::string& Method, const std::string& URL);

  // Ends a request in progress at its next or current wait, as a failed request, and
  // makes every later request of this client fail at once. Safe from any thread while
  // the client lives.
  void Abort();

  int ResultCode = 0;
  // The answer's Content-Type (which may name the body's charset); empty without one.
  std::string ContentType;
  // The answer's body only, positioned at its start after a request.
  TMemoryStream Document;
  // Each wait for answer data lasts at most this long.
  int Timeout = 90000;
  // The whole request, from the look-up to the last byte of the answer, lasts at most
  // this long: a server that trickles its answer or never completes the connection
  // cannot hold the caller longer.
  int RequestTimeout = DefaultRequestTimeout.load();

  TBlockSocket* Sock() { return &FSock; }

 private:
  TBlockSocket FSock;
  // Wakes the waits of a request when Abort is called; -1 when it could not be made,
  // and then only FAborted tells.
  int FAbortFd = -1;
  std::atomic<bool> FAborted{false};
};
