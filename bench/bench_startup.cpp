// (a) Start-up: the start-up program to its first painted frame, beside a bare Qt window's
// and the converter's window built from plain Qt widgets, and the real binary's peak
// resident memory. Each runs offscreen in a process of its own, with a configuration home
// that is new for each run and the conversion page served from loopback.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "benchcommon.h"

extern char** environ;

namespace {

long long NowNs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now.tv_sec * 1000000000LL + Now.tv_nsec;
}

QTemporaryDir& RuntimeDir() {
  static QTemporaryDir Dir;
  return Dir;
}

// The X display the start-up programs show on; empty: offscreen.
std::string XDisplay;

// This process's environment with the run's own settings in place of those variables.
std::vector<std::string> RunEnvironment(const QString& ConfigHome) {
  std::map<std::string, std::string> Own = {
      {"QT_QPA_PLATFORM", "offscreen"},
      {"XDG_CONFIG_HOME", ConfigHome.toStdString()},
      {"XDG_RUNTIME_DIR", RuntimeDir().path().toStdString()},
      {"QUORVIX_CONVERTER_URL", ListPageURL()},
  };
  if (!XDisplay.empty()) {
    Own["QT_QPA_PLATFORM"] = "xcb";
    Own["DISPLAY"] = XDisplay;
  }
  std::vector<std::string> Result;
  for (char** Entry = environ; *Entry; ++Entry) {
    const std::string Line = *Entry;
    if (!Own.count(Line.substr(0, Line.find('=')))) Result.push_back(Line);
  }
  for (const auto& [Name, Value] : Own) Result.push_back(Name + "=" + Value);
  return Result;
}

std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> Result;
  for (std::string& S : Strings) Result.push_back(S.data());
  Result.push_back(nullptr);
  return Result;
}

// Starts Path with its output going to OutFd (or nowhere when -1) and its errors nowhere.
pid_t Spawn(const char* Path, std::vector<std::string> Args, std::vector<std::string> Env, int OutFd,
            long long& SpawnNs, bool StampArgument) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (OutFd >= 0)
    posix_spawn_file_actions_adddup2(&Actions, OutFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Args.insert(Args.begin(), Path);
  SpawnNs = NowNs();
  if (StampArgument) Args.push_back(std::to_string(SpawnNs));
  std::vector<char*> Argv = Pointers(Args);
  std::vector<char*> Envp = Pointers(Env);
  pid_t Pid = -1;
  const int Rc = posix_spawn(&Pid, Path, &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  return Rc == 0 ? Pid : -1;
}

struct TProbeResult {
  bool Ok = false;
  double MainMs = 0, AppMs = 0, InitMs = 0, FormMs = 0, FrameMs = 0, PeakMiB = 0, CpuMs = 0;
  std::string Via;
};

// What a child writes to Fd up to its first line end, or all it wrote by the deadline.
std::string ReadLine(int Fd, int TimeoutMs) {
  std::string Line;
  const long long Deadline = NowNs() + TimeoutMs * 1'000'000LL;
  while (Line.find('\n') == std::string::npos && NowNs() < Deadline) {
    pollfd Poll{Fd, POLLIN, 0};
    if (poll(&Poll, 1, 100) <= 0) continue;
    char Block[512];
    const ssize_t Got = read(Fd, Block, sizeof Block);
    if (Got <= 0) break;
    Line.append(Block, static_cast<std::size_t>(Got));
  }
  return Line;
}

// One run of a start-up program: the converter's or one of the two windows'.
TProbeResult RunStartupProbe(const char* Program) {
  TProbeResult Result;
  QTemporaryDir ConfigHome;
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) return Result;
  long long SpawnNs = 0;
  const pid_t Pid = Spawn(Program, {}, RunEnvironment(ConfigHome.path()), Pipe[1], SpawnNs, true);
  close(Pipe[1]);
  const std::string Line = Pid > 0 ? ReadLine(Pipe[0], 15000) : std::string();
  close(Pipe[0]);
  if (Pid > 0) {
    kill(Pid, SIGKILL);  // already gone when it reported
    waitpid(Pid, nullptr, 0);
  }
  long long Main, App, Init, Form, Frame, Cpu;
  long Rss;
  char Via[32] = {};
  if (std::sscanf(Line.c_str(), "main=%lld app=%lld init=%lld form=%lld frame=%lld rss=%ld cpu=%lld via=%31s", &Main,
                  &App, &Init, &Form, &Frame, &Rss, &Cpu, Via) == 8 && Frame > 0) {
    Result = {true, Main / 1e6, App / 1e6, Init / 1e6, Form / 1e6, Frame / 1e6, Rss / 1024.0, Cpu / 1e6, Via};
  }
  return Result;
}

// Each run spawns the bare window, then the converter's window from plain widgets and the
// converter, one right after the other, so that all three see the same machine; the ratios
// are taken run by run. The program right after the bare window starts a millisecond or two
// faster, whichever it is, so the other two take turns there. A first run on each window
// system fills the caches and is not counted.
bool WarmRun() {
  return RunStartupProbe(QUORVIX_BARE_WINDOW).Ok && RunStartupProbe(QUORVIX_STYLED_WINDOW).Ok &&
         RunStartupProbe(QUORVIX_STARTUP_PROBE).Ok;
}

void RunStartupTriples(benchmark::State& State, bool Warm) {
  if (!Warm) {
    State.SkipWithError("a start-up program did not report a frame");
    return;
  }
  static bool StyledFirst = true;
  TProbeResult Bare, Styled, Run;
  for (auto _ : State) {
    Bare = RunStartupProbe(QUORVIX_BARE_WINDOW);
    if (StyledFirst) Styled = RunStartupProbe(QUORVIX_STYLED_WINDOW);
    Run = RunStartupProbe(QUORVIX_STARTUP_PROBE);
    if (!StyledFirst) Styled = RunStartupProbe(QUORVIX_STYLED_WINDOW);
    StyledFirst = !StyledFirst;
    if (!Bare.Ok || !Styled.Ok || !Run.Ok) {
      State.SkipWithError("a start-up program did not report a frame");
      return;
    }
    State.SetIterationTime(Run.FrameMs / 1000);
  }
  State.counters["main_ms"] = Run.MainMs;
  State.counters["app_ms"] = Run.AppMs - Run.MainMs;
  State.counters["init_ms"] = Run.InitMs - Run.AppMs;
  State.counters["form_ms"] = Run.FormMs - Run.InitMs;
  State.counters["show_ms"] = Run.FrameMs - Run.FormMs;
  State.counters["peak_mib"] = Run.PeakMiB;
  State.counters["bare_ms"] = Bare.FrameMs;
  State.counters["bare_main_ms"] = Bare.MainMs;
  State.counters["bare_peak_mib"] = Bare.PeakMiB;
  State.counters["ratio"] = Run.FrameMs / Bare.FrameMs;
  State.counters["cpu_ms"] = Run.CpuMs;
  State.counters["bare_cpu_ms"] = Bare.CpuMs;
  State.counters["cpu_ratio"] = Run.CpuMs / Bare.CpuMs;
  State.counters["styled_ms"] = Styled.FrameMs;
  State.counters["styled_peak_mib"] = Styled.PeakMiB;
  State.counters["styled_ratio"] = Run.FrameMs / Styled.FrameMs;
  State.counters["styled_cpu_ms"] = Styled.CpuMs;
  State.counters["styled_cpu_ratio"] = Run.CpuMs / Styled.CpuMs;
  State.SetLabel("frame painted on " + Run.Via);
}

void BM_StartupToFirstFrame(benchmark::State& State) {
  static const bool Warm = WarmRun();
  RunStartupTriples(State, Warm);
}

// A virtual X server without a window manager, for as long as it lives.
class TVirtualDisplay {
 public:
  TVirtualDisplay() {
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 3);  // where it writes its display number
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> Args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
    std::vector<char*> Argv = Pointers(Args);
    if (posix_spawnp(&FPid, "Xvfb", &Actions, nullptr, Argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    const std::string Number = FPid > 0 ? ReadLine(Pipe[0], 10000) : std::string();
    close(Pipe[0]);
    if (const std::size_t End = Number.find('\n'); End != std::string::npos) FName.append(":").append(Number, 0, End);
  }
  ~TVirtualDisplay() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  // Empty when the server could not be started.
  const std::string& Name() const { return FName; }

 private:
  pid_t FPid = -1;
  std::string FName;
};

// The same runs on a virtual X server, where a frame reaches a real window system.
void BM_StartupToFirstFrameOnX(benchmark::State& State) {
  static const TVirtualDisplay Display;  // one server for every repetition, ended at exit
  if (Display.Name().empty()) {
    State.SkipWithError("Xvfb could not be started");
    return;
  }
  XDisplay = Display.Name();
  static const bool Warm = WarmRun();
  RunStartupTriples(State, Warm);
  XDisplay.clear();
}

// One run of the real binary: until its list load has asked for the page, then another
// ListSettleMs for the load and the repaint, then it is ended and its peak read.
constexpr int ListSettleMs = 400;

struct TBinaryResult {
  bool Ok = false;
  double ToRequestMs = 0, PeakMiB = 0;
};

TBinaryResult RunRealBinary() {
  TBinaryResult Result;
  QTemporaryDir ConfigHome;
  const std::size_t Before = BenchServer().Served();
  long long SpawnNs = 0;
  const pid_t Pid = Spawn(QUORVIX_BINARY, {}, RunEnvironment(ConfigHome.path()), -1, SpawnNs, false);
  if (Pid <= 0) return Result;
  const bool Asked = BenchServer().WaitServed(Before + 1, 10000);
  const long long AskedNs = NowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(ListSettleMs));
  int Status = 0;
  rusage Usage{};
  const bool Alive = waitpid(Pid, &Status, WNOHANG) == 0;
  kill(Pid, SIGTERM);
  wait4(Pid, &Status, 0, &Usage);
  Result.Ok = Asked && Alive;
  Result.ToRequestMs = (AskedNs - SpawnNs) / 1e6;
  Result.PeakMiB = Usage.ru_maxrss / 1024.0;
  return Result;
}

void BM_RealBinaryPeakMemory(benchmark::State& State) {
  static const bool Warm = RunRealBinary().Ok;
  if (!Warm) {
    State.SkipWithError("the program did not load its lists");
    return;
  }
  TBinaryResult Run;
  for (auto _ : State) {
    Run = RunRealBinary();
    if (!Run.Ok) {
      State.SkipWithError("the program did not load its lists");
      return;
    }
    State.SetIterationTime(Run.ToRequestMs / 1000);
  }
  State.counters["peak_mib"] = Run.PeakMiB;
  // The request leaves at the loader's first tick, 500 ms after the window was created.
  State.counters["to_request_ms"] = Run.ToRequestMs;
}

}  // namespace

BENCHMARK(BM_StartupToFirstFrame)->Iterations(1)->Repetitions(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToFirstFrameOnX)->Iterations(1)->Repetitions(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealBinaryPeakMemory)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
