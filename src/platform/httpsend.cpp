#include "platform/httpsend.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t BlockSize = 64 * 1024;

char UpperChar(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

std::string Upper(std::string_view S) {
  std::string Result(S);
  for (char& C : Result) C = UpperChar(C);
  return Result;
}

bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (std::size_t I = 0; I < Prefix.size(); ++I)
    if (UpperChar(S[I]) != UpperChar(Prefix[I])) return false;
  return true;
}

struct TURLParts {
  std::string Host;         // as it goes into the Host line, brackets of IPv6 kept
  std::string ConnectHost;  // what the look-up gets
  std::string Port;
  std::string Target;
};

TURLParts ParseURL(std::string_view URL) {
  TURLParts Parts;
  std::string_view Rest = URL;
  if (StartsWithNoCase(Rest, "http://")) Rest.remove_prefix(7);
  const std::size_t End = Rest.find_first_of("/?");
  const std::string_view Authority = Rest.substr(0, End);
  if (End == std::string_view::npos)
    Parts.Target = "/";
  else if (Rest[End] == '?')
    Parts.Target = "/" + std::string(Rest.substr(End));
  else
    Parts.Target = std::string(Rest.substr(End));

  std::string_view Host = Authority;
  std::string_view Port;
  if (!Authority.empty() && Authority.front() == '[') {
    const std::size_t Close = Authority.find(']');
    if (Close != std::string_view::npos) {
      Host = Authority.substr(0, Close + 1);
      const std::string_view After = Authority.substr(Close + 1);
      if (!After.empty() && After.front() == ':') Port = After.substr(1);
      Parts.ConnectHost = std::string(Host.substr(1, Host.size() - 2));
    } else {
      Parts.ConnectHost = std::string(Host);
    }
  } else {
    const std::size_t Colon = Authority.find(':');
    if (Colon != std::string_view::npos) {
      Host = Authority.substr(0, Colon);
      Port = Authority.substr(Colon + 1);
    }
    Parts.ConnectHost = std::string(Host);
  }
  Parts.Host = std::string(Host);
  Parts.Port = Port.empty() ? "80" : std::string(Port);
  return Parts;
}

// A control byte in the target would end the request line early and let the rest of the
// URL become header lines of its own.
std::string EscapeControls(std::string_view Target) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Target.size());
  for (const char C : Target) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x20 || Byte == 0x7F) {
      Result += '%';
      Result += Hex[Byte >> 4];
      Result += Hex[Byte & 0xF];
    } else {
      Result += C;
    }
  }
  return Result;
}

// A whole number with an optional sign that fits an int; 0 otherwise.
int StatusCode(std::string_view Line) {
  std::size_t Pos = Line.find(' ');
  if (Pos == std::string_view::npos) return 0;
  while (Pos < Line.size() && Line[Pos] == ' ') ++Pos;
  std::string_view Word = Line.substr(Pos);
  Word = Word.substr(0, Word.find(' '));
  bool Negative = false;
  if (!Word.empty() && (Word.front() == '+' || Word.front() == '-')) {
    Negative = Word.front() == '-';
    Word.remove_prefix(1);
  }
  if (Word.empty()) return 0;
  long long Value = 0;
  for (const char C : Word) {
    if (C < '0' || C > '9') return 0;
    Value = Value * 10 + (C - '0');
    if (Value > std::numeric_limits<int>::max()) return 0;
  }
  return static_cast<int>(Negative ? -Value : Value);
}

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// The length of a Content-Length value; -1 when it is not a number, and anything above
// the cap reads as one more than the cap.
long long ContentLength(std::string_view Value) {
  Value = TrimBlanks(Value);
  if (Value.empty()) return -1;
  long long Length = 0;
  for (const char C : Value) {
    if (C < '0' || C > '9') return -1;
    if (Length <= static_cast<long long>(MaxAnswerSize)) Length = Length * 10 + (C - '0');
  }
  return std::min<long long>(Length, static_cast<long long>(MaxAnswerSize) + 1);
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

enum class TRead { Ok, Closed, Failed };

// Lines and blocks of one answer over a byte source. Everything that is not body (status
// and header lines, chunk sizes, trailers) shares one budget of MaxAnswerSize bytes, and
// the body has another, so that no answer can grow without end.
class TAnswerReader {
 public:
  TAnswerReader(TByteSource& Source, int TimeoutMs) : FSource(Source), FTimeout(TimeoutMs) {}

  // A line without its LF and a CR before it. On Closed, Line holds the bytes after the
  // last LF.
  TRead ReadLine(std::string& Line) {
    std::size_t Checked = 0;  // bytes after FPos known to hold no LF (FPos moves in Fill)
    for (;;) {
      const std::size_t LF = FBuffer.find('\n', FPos + Checked);
      if (LF != std::string::npos) {
        const std::size_t Used = LF + 1 - FPos;
        if (Used > FHeadBudget) return TRead::Failed;
        FHeadBudget -= Used;
        std::size_t Stop = LF;
        if (Stop > FPos && FBuffer[Stop - 1] == '\r') --Stop;
        Line.assign(FBuffer, FPos, Stop - FPos);
        FPos = LF + 1;
        return TRead::Ok;
      }
      Checked = FBuffer.size() - FPos;
      if (Checked > FHeadBudget) return TRead::Failed;
      const TRead Result = Fill();
      if (Result == TRead::Closed) {
        Line.assign(FBuffer, FPos, std::string::npos);
        FPos = FBuffer.size();
        return TRead::Closed;
      }
      if (Result == TRead::Failed) return TRead::Failed;
    }
  }

  // Exactly Size more bytes of body; a close before them is a failure.
  bool ReadExact(std::size_t Size, std::string& Body) {
    if (Size > MaxAnswerSize - std::min(Body.size(), MaxAnswerSize)) return false;
    if (Body.empty()) Body.reserve(std::min<std::size_t>(Size, 1024 * 1024));
    std::size_t Missing = Size - TakeBuffered(Size, Body);
    char Block[BlockSize];
    while (Missing > 0) {
      const long Got = FSource.Read(Block, std::min(Missing, sizeof Block), FTimeout);
      if (Got <= 0) return false;
      Body.append(Block, static_cast<std::size_t>(Got));
      Missing -= static_cast<std::size_t>(Got);
    }
    return true;
  }

  // The body up to the close of the connection, which is its normal end.
  bool ReadToClose(std::string& Body) {
    TakeBuffered(FBuffer.size() - FPos, Body);
    if (FClosed) return Body.size() <= MaxAnswerSize;
    char Block[BlockSize];
    for (;;) {
      if (Body.size() > MaxAnswerSize) return false;
      const long Got = FSource.Read(Block, sizeof Block, FTimeout);
      if (Got == 0) return true;
      if (Got < 0) return false;
      Body.append(Block, static_cast<std::size_t>(Got));
    }
  }

  bool ReadChunked(std::string& Body) {
    std::string Line;
    for (;;) {
      if (ReadLine(Line) != TRead::Ok) return false;
      std::size_t Pos = 0;
      while (Pos < Line.size() && (Line[Pos] == ' ' || Line[Pos] == '\t')) ++Pos;
      const std::size_t First = Pos;
      std::size_t Size = 0;
      for (; Pos < Line.size() && HexDigit(Line[Pos]) >= 0; ++Pos) {
        Size = Size * 16 + static_cast<std::size_t>(HexDigit(Line[Pos]));
        if (Size > MaxAnswerSize) return false;
      }
      if (Pos == First) return false;
      while (Pos < Line.size() && (Line[Pos] == ' ' || Line[Pos] == '\t')) ++Pos;
      if (Pos < Line.size() && Line[Pos] != ';') return false;
      if (Size == 0) {
        // Trailers up to an empty line; a close among them still leaves a whole body.
        for (;;) {
          const TRead Result = ReadLine(Line);
          if (Result == TRead::Failed) return false;
          if (Result == TRead::Closed || Line.empty()) return true;
        }
      }
      if (!ReadExact(Size, Body)) return false;
      if (ReadLine(Line) != TRead::Ok || !Line.empty()) return false;
    }
  }

 private:
  TRead Fill() {
    if (FClosed) return TRead::Closed;
    if (FPos > 0 && (FPos == FBuffer.size() || FPos >= BlockSize)) {
      FBuffer.erase(0, FPos);
      FPos = 0;
    }
    char Block[BlockSize];
    const long Got = FSource.Read(Block, sizeof Block, FTimeout);
    if (Got > 0) {
      FBuffer.append(Block, static_cast<std::size_t>(Got));
      return TRead::Ok;
    }
    if (Got == 0) {
      FClosed = true;
      return TRead::Closed;
    }
    return TRead::Failed;
  }

  std::size_t TakeBuffered(std::size_t Max, std::string& Body) {
    const std::size_t Count = std::min(Max, FBuffer.size() - FPos);
    Body.append(FBuffer, FPos, Count);
    FPos += Count;
    return Count;
  }

  TByteSource& FSource;
  const int FTimeout;
  std::string FBuffer;
  std::size_t FPos = 0;
  bool FClosed = false;
  std::size_t FHeadBudget = MaxAnswerSize;
};

std::string ErrorText(int Error) { return std::system_category().message(Error); }

using TClock = std::chrono::steady_clock;

enum class TWait { Ready, TimedOut, Aborted, Failed };

// Every wait of one request: bounded by its own limit and by the request's deadline, and
// cut short by the client's abort descriptor.
class TWaiter {
 public:
  TWaiter(int AbortFd, const std::atomic<bool>& Aborted, TClock::time_point Deadline)
      : FAbortFd(AbortFd), FAborted(Aborted), FDeadline(Deadline) {}

  // The deadline has come or the request was aborted: no further wait can begin.
  bool Over() const { return FAborted.load() || TClock::now() >= FDeadline; }

  // The end of a wait of TimeoutMs from now (no limit of its own when negative), never
  // later than the deadline.
  TClock::time_point Until(int TimeoutMs) const {
    return TimeoutMs < 0 ? FDeadline
                         : std::min(FDeadline, TClock::now() + std::chrono::milliseconds(TimeoutMs));
  }

  // Waits until Fd reports Events or Until has come; once it has, what is already there
  // is still taken, so that a wait of 0 ms looks without waiting.
  TWait Wait(int Fd, short Events, TClock::time_point Until) {
    for (;;) {
      if (FAborted.load()) return TWait::Aborted;
      const long long Left = std::clamp<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(Until - TClock::now()).count(), 0,
          std::numeric_limits<int>::max());
      pollfd Polls[2] = {{Fd, Events, 0}, {FAbortFd, POLLIN, 0}};
      const int Ready = poll(Polls, 2, static_cast<int>(Left));
      if (Ready < 0 && errno == EINTR) continue;
      if (Ready < 0) {
        FError = errno;
        return TWait::Failed;
      }
      if (Polls[1].revents != 0) return TWait::Aborted;
      if (Ready > 0) return TWait::Ready;
      if (Left == 0) return TWait::TimedOut;
    }
  }

  // The status text of a wait that did not end in Ready.
  std::string Reason(TWait Result) const {
    switch (Result) {
      case TWait::TimedOut: return "Connection timed out";
      case TWait::Aborted: return ErrorText(ECANCELED);
      default: return ErrorText(FError);
    }
  }

 private:
  int FAbortFd;
  const std::atomic<bool>& FAborted;
  TClock::time_point FDeadline;
  int FError = 0;
};

class TSocketSource : public TByteSource {
 public:
  TSocketSource(int Fd, TBlockSocket& Sock, TWaiter& Waiter) : FFd(Fd), FSock(Sock), FWaiter(Waiter) {}

  long Read(char* Buffer, std::size_t Size, int TimeoutMs) override {
    const TClock::time_point Until = FWaiter.Until(TimeoutMs);
    for (;;) {
      const TWait Result = FWaiter.Wait(FFd, POLLIN, Until);
      if (Result != TWait::Ready) {
        Status(THookSocketReason::HR_Error, FWaiter.Reason(Result));
        return -1;
      }
      const ssize_t Got = recv(FFd, Buffer, Size, 0);
      if (Got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (Got < 0) return Fail(errno);
      if (Got > 0) {
        Status(THookSocketReason::HR_ReadCount, std::to_string(Got));
        if (FSock.OnMonitor) FSock.OnMonitor(&FSock, false, Buffer, static_cast<std::int32_t>(Got));
      }
      return static_cast<long>(Got);
    }
  }

 private:
  long Fail(int Error) {
    Status(THookSocketReason::HR_Error, ErrorText(Error));
    return -1;
  }
  void Status(THookSocketReason Reason, const std::string& Value) {
    if (FSock.OnStatus) FSock.OnStatus(&FSock, Reason, Value);
  }

  int FFd;
  TBlockSocket& FSock;
  TWaiter& FWaiter;
};

// Closes silently when an exception from a hook passes; the normal path closes through
// the socket's status report.
struct TSocketHandle {
  int Fd = -1;
  ~TSocketHandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

std::string NumericAddress(const addrinfo& Address) {
  char Host[NI_MAXHOST] = "";
  char Port[NI_MAXSERV] = "";
  getnameinfo(Address.ai_addr, Address.ai_addrlen, Host, sizeof Host, Port, sizeof Port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return Address.ai_family == AF_INET6 ? "[" + std::string(Host) + "]:" + Port
                                       : std::string(Host) + ":" + Port;
}

using TAddresses = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// getaddrinfo for stream sockets on a numeric port, any address family.
int StreamAddresses(const std::string& Host, const std::string& Port, int Flags, addrinfo*& Found) {
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_NUMERICSERV | Flags;
  return getaddrinfo(Host.c_str(), Port.c_str(), &Hints, &Found);
}

// A name look-up that may be left behind: getaddrinfo has no time limit, so it runs on a
// thread of its own, which frees this state when it ends after its caller has gone.
struct TLookUp {
  std::string Host, Port;
  std::mutex Mutex;
  bool Done = false;
  int Result = EAI_SYSTEM;
  int Error = 0;
  addrinfo* Found = nullptr;
  int DoneFd = -1;  // readable once Done is set

  ~TLookUp() {
    if (Found) freeaddrinfo(Found);
    if (DoneFd >= 0) ::close(DoneFd);
  }
};

// Fills Addresses and returns 0, or returns getaddrinfo's error (EAI_SYSTEM with Error
// set, also for a wait that timed out or was aborted).
int LookUp(const std::string& Host, const std::string& Port, TWaiter& Waiter, TAddresses& Addresses,
           int& Error) {
  addrinfo* Found = nullptr;
  // A numeric address needs no resolver and cannot stall.
  int Result = StreamAddresses(Host, Port, AI_NUMERICHOST, Found);
  if (Result != EAI_NONAME) {
    Error = errno;
    Addresses.reset(Found);
    return Result;
  }

  auto State = std::make_shared<TLookUp>();
  State->Host = Host;
  State->Port = Port;
  State->DoneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (State->DoneFd < 0) {
    Error = errno;
    return EAI_SYSTEM;
  }
  try {
    std::thread([State] {
      addrinfo* Found = nullptr;
      const int Result = StreamAddresses(State->Host, State->Port, 0, Found);
      const int Error = errno;
      std::lock_guard<std::mutex> Lock(State->Mutex);
      State->Result = Result;
      State->Error = Error;
      State->Found = Found;
      State->Done = true;
      const std::uint64_t One = 1;
      (void)!write(State->DoneFd, &One, sizeof One);
    }).detach();
  } catch (const std::system_error& Failure) {
    Error = Failure.code().value();
    return EAI_SYSTEM;
  }
  const TWait Waited = Waiter.Wait(State->DoneFd, POLLIN, Waiter.Until(-1));
  std::lock_guard<std::mutex> Lock(State->Mutex);
  if (!State->Done) {
    Error = Waited == TWait::Aborted ? ECANCELED : Waited == TWait::TimedOut ? ETIMEDOUT : EIO;
    return EAI_SYSTEM;
  }
  Error = State->Error;
  Addresses.reset(State->Found);
  State->Found = nullptr;
  return State->Result;
}

// Connects the non-blocking socket Fd; 0 or the error.
int Connect(int Fd, const addrinfo& Address, TWaiter& Waiter) {
  if (connect(Fd, Address.ai_addr, Address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  switch (Waiter.Wait(Fd, POLLOUT, Waiter.Until(-1))) {
    case TWait::Ready: break;
    case TWait::TimedOut: return ETIMEDOUT;
    case TWait::Aborted: return ECANCELED;
    case TWait::Failed: return EIO;
  }
  int Error = 0;
  socklen_t Length = sizeof Error;
  if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) return errno;
  return Error;
}

}  // namespace

std::string BuildRequestHead(std::string_view Method, std::string_view URL) {
  const TURLParts Parts = ParseURL(URL);
  std::string Head = Upper(Method);
  Head += ' ';
  Head += EscapeControls(Parts.Target);
  Head += " HTTP/1.0\r\nHost: ";
  Head += Parts.Host;
  if (Parts.Port != "80") Head += ":" + Parts.Port;
  Head +=
      "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
      "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";
  return Head;
}

THTTPAnswer ReadHTTPAnswer(TByteSource& Source, int TimeoutMs) {
  THTTPAnswer Answer;
  TAnswerReader Reader(Source, TimeoutMs);
  std::string Line;
  for (;;) {
    TRead Result;
    do {
      Result = Reader.ReadLine(Line);
    } while (Result == TRead::Ok && Line.empty());
    if (Result == TRead::Failed || Line.empty()) return Answer;
    if (!StartsWithNoCase(Line, "HTTP/")) {
      Answer.ResultCode = 0;
      Answer.Body = Line + "\r\n";
      Answer.Succeeded = Result == TRead::Closed ? Answer.Body.size() <= MaxAnswerSize
                                                 : Reader.ReadToClose(Answer.Body);
      return Answer;
    }
    Answer.ResultCode = StatusCode(Line);
    if (Result == TRead::Closed) return Answer;
    if (Answer.ResultCode != 100) break;
  }

  long long Length = -1;
  bool Chunked = false;
  for (;;) {
    if (Reader.ReadLine(Line) != TRead::Ok) return Answer;
    if (Line.empty()) break;
    const std::string Name = Upper(Line);
    if (Name.starts_with("CONTENT-LENGTH:")) {
      const long long Value = ContentLength(std::string_view(Line).substr(15));
      if (Value >= 0) Length = Value;
    } else if (Name.starts_with("CONTENT-TYPE:")) {
      Answer.ContentType = TrimBlanks(std::string_view(Line).substr(13));
    } else if (Name.starts_with("TRANSFER-ENCODING:") &&
               Name.find("CHUNKED") != std::string::npos) {
      Chunked = true;
    }
  }
  if (Chunked)
    Answer.Succeeded = Reader.ReadChunked(Answer.Body);
  else if (Length >= 0)
    Answer.Succeeded = Reader.ReadExact(static_cast<std::size_t>(Length), Answer.Body);
  else
    Answer.Succeeded = Reader.ReadToClose(Answer.Body);
  return Answer;
}

THTTPSend::THTTPSend() : FAbortFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

THTTPSend::~THTTPSend() {
  if (FAbortFd >= 0) ::close(FAbortFd);
}

void THTTPSend::Abort() {
  FAborted.store(true);
  // The descriptor stays open while the client lives, so a waiting request sees it.
  const std::uint64_t One = 1;
  if (FAbortFd >= 0) (void)!write(FAbortFd, &One, sizeof One);
}

bool THTTPSend::HTTPMethod(const std::string& Method, const std::string& URL) {
  Document.Clear();
  ResultCode = 500;
  ContentType.clear();
  const auto Status = [this](THookSocketReason Reason, const std::string& Value) {
    if (FSock.OnStatus) FSock.OnStatus(&FSock, Reason, Value);
  };
  TWaiter Waiter(FAbortFd, FAborted, TClock::now() + std::chrono::milliseconds(RequestTimeout));

  const TURLParts Parts = ParseURL(URL);
  const std::string Head = BuildRequestHead(Method, URL);

  Status(THookSocketReason::HR_ResolvingBegin, Parts.ConnectHost + ":" + Parts.Port);
  TAddresses Addresses(nullptr, &freeaddrinfo);
  int LookUpError = 0;
  const int Found = LookUp(Parts.ConnectHost, Parts.Port, Waiter, Addresses, LookUpError);
  if (Found != 0) {
    Status(THookSocketReason::HR_Error,
           Found == EAI_SYSTEM ? ErrorText(LookUpError) : std::string(gai_strerror(Found)));
    return false;
  }
  Status(THookSocketReason::HR_ResolvingEnd, NumericAddress(*Addresses));

  TSocketHandle Socket;
  int LastError = ECONNREFUSED;
  for (const addrinfo* Address = Addresses.get(); Address; Address = Address->ai_next) {
    // The deadline is for the whole request, not for each address; an aborted request
    // opens no connection.
    if (Waiter.Over()) {
      LastError = FAborted.load() ? ECANCELED : ETIMEDOUT;
      break;
    }
    const int Fd = socket(Address->ai_family, Address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          Address->ai_protocol);
    if (Fd < 0) {
      LastError = errno;
      continue;
    }
    Socket.Fd = Fd;
    Status(THookSocketReason::HR_SocketCreate, Address->ai_family == AF_INET6 ? "IPv6" : "IPv4");
    LastError = Connect(Fd, *Address, Waiter);
    if (LastError == 0) {
      Status(THookSocketReason::HR_Connect, NumericAddress(*Address));
      break;
    }
    ::close(Fd);
    Socket.Fd = -1;
    Status(THookSocketReason::HR_SocketClose, "");
  }
  if (Socket.Fd < 0) {
    Status(THookSocketReason::HR_Error, ErrorText(LastError));
    return false;
  }

  const auto Close = [&] {
    ::close(Socket.Fd);
    Socket.Fd = -1;
    Status(THookSocketReason::HR_SocketClose, "");
  };

  std::size_t Sent = 0;
  while (Sent < Head.size()) {
    const TWait Waited = Waiter.Wait(Socket.Fd, POLLOUT, Waiter.Until(Timeout));
    const ssize_t Count =
        Waited == TWait::Ready ? send(Socket.Fd, Head.data() + Sent, Head.size() - Sent, MSG_NOSIGNAL) : -1;
    if (Count < 0 && Waited == TWait::Ready && (errno == EINTR || errno == EAGAIN)) continue;
    if (Count <= 0) {
      Status(THookSocketReason::HR_Error, Waited == TWait::Ready ? ErrorText(errno) : Waiter.Reason(Waited));
      Close();
      return false;
    }
    if (FSock.OnMonitor)
      FSock.OnMonitor(&FSock, true, Head.data() + Sent, static_cast<std::int32_t>(Count));
    Status(THookSocketReason::HR_WriteCount, std::to_string(Count));
    Sent += static_cast<std::size_t>(Count);
  }

  TSocketSource Source(Socket.Fd, FSock, Waiter);
  THTTPAnswer Answer = ReadHTTPAnswer(Source, Timeout);
  Close();
  ResultCode = Answer.ResultCode;
  ContentType = std::move(Answer.ContentType);
  Document.Bytes = std::move(Answer.Body);
  Document.Position = 0;
  return Answer.Succeeded;
}
