/*
 * Stamps monotonic times during start-up and then watches event delivery. Once a Paint has reached
 * the watched window or one of its descendants, the next handled Expose or UpdateRequest on the
 * window or its native window ends the process with one report line. Report uses std::_Exit, so
 * nothing runs after the measurement, and the ten-second timer of ProbeArmTimeout prints frame=-1
 * and exits with 1 when no frame came.
 */
#include "frameprobe.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

TProbeStamps ProbeStamps;

long long ProbeNowNs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now.tv_sec * 1000000000LL + Now.tv_nsec;
}

void ProbeStart(int argc, char** argv) {
  ProbeStamps.Main = ProbeNowNs();
  // Without an argument, times count from main itself, so main reads 0.
  ProbeStamps.Spawn = argc > 1 ? std::atoll(argv[1]) : ProbeStamps.Main;
}

namespace {

[[noreturn]] void Report(long long FrameNs, const char* Via) {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  const TProbeStamps& S = ProbeStamps;
  // The user-interface thread's own processor time since exec: what other work on the
  // machine stretches least, and what a second thread can take off the first frame's path.
  timespec Cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Cpu);
  std::printf("main=%lld app=%lld init=%lld form=%lld frame=%lld rss=%ld cpu=%lld via=%s\n", S.Main - S.Spawn,
              S.App - S.Spawn, S.Init - S.Spawn, S.Form - S.Spawn, FrameNs - S.Spawn, Usage.ru_maxrss,
              Cpu.tv_sec * 1000000000LL + Cpu.tv_nsec, Via);
  std::fflush(stdout);
  std::_Exit(0);
}

bool IsPartOf(const QWidget* Window, QObject* Receiver) {
  if (!Window || !Receiver->isWidgetType()) return false;
  auto* Widget = static_cast<QWidget*>(Receiver);
  return Widget == Window || Window->isAncestorOf(Widget);
}

}  // namespace

bool TFrameProbeApplication::notify(QObject* Receiver, QEvent* Event) {
  const QEvent::Type Type = Event->type();
  const bool Result = QApplication::notify(Receiver, Event);
  // Paint alone ends nothing; the frame counts only when the expose or update request that carried
  // it has been fully handled.
  if (Type == QEvent::Paint && IsPartOf(Watched, Receiver)) FPainted = true;
  if (FPainted && Watched && (Type == QEvent::Expose || Type == QEvent::UpdateRequest) &&
      (Receiver == Watched || Receiver == Watched->windowHandle()))
    Report(ProbeNowNs(), Type == QEvent::Expose ? "expose" : "update-request");
  return Result;
}

void ProbeArmTimeout() {
  QTimer::singleShot(10000, [] {
    std::printf("frame=-1\n");
    std::fflush(stdout);
    std::_Exit(1);
  });
}
