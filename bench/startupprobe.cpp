// The program's start-up, step for step as its main block runs it, in a process of its own,
// with one addition: when the main window's first frame has been painted and handed to the
// window system, it prints the times and its peak resident memory and ends.
//
//   quorvix_bench_startup <CLOCK_MONOTONIC ns taken by the parent just before it spawned us>
//
// Prints one line: "main=<ns> app=<ns> init=<ns> form=<ns> frame=<ns> rss=<KiB> via=<event>",
// each time counted from that clock reading: main() entered, the application objects made,
// the resources and the icon loaded, the window created, the first frame painted.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#include "mainunit.h"

namespace {

long long NowNs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now.tv_sec * 1000000000LL + Now.tv_nsec;
}

long long SpawnNs = 0;
long long MainNs = 0, AppNs = 0, InitNs = 0, FormNs = 0;

[[noreturn]] void Report(long long FrameNs, const char* Via) {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  std::printf("main=%lld app=%lld init=%lld form=%lld frame=%lld rss=%ld via=%s\n", MainNs - SpawnNs,
              AppNs - SpawnNs, InitNs - SpawnNs, FormNs - SpawnNs, FrameNs - SpawnNs, Usage.ru_maxrss, Via);
  std::fflush(stdout);
  std::_Exit(0);
}

bool IsPartOfWindow(QObject* Receiver) {
  if (!QuorvixForm || !Receiver->isWidgetType()) return false;
  auto* Widget = static_cast<QWidget*>(Receiver);
  return Widget == QuorvixForm || QuorvixForm->isAncestorOf(Widget);
}

// Watches the deliveries: a frame is painted inside one expose or update request to the
// window (or its native window); the frame is done when that event has been handled.
class TFrameProbeApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* Receiver, QEvent* Event) override {
    const QEvent::Type Type = Event->type();
    const bool Result = QApplication::notify(Receiver, Event);
    if (Type == QEvent::Paint && IsPartOfWindow(Receiver)) FPainted = true;
    if (FPainted && QuorvixForm && (Type == QEvent::Expose || Type == QEvent::UpdateRequest) &&
        (Receiver == QuorvixForm || Receiver == QuorvixForm->windowHandle()))
      Report(NowNs(), Type == QEvent::Expose ? "expose" : "update-request");
    return Result;
  }

 private:
  bool FPainted = false;
};

}  // namespace

int main(int argc, char** argv) {
  MainNs = NowNs();
  SpawnNs = argc > 1 ? std::atoll(argv[1]) : MainNs;
  // 1.
  TFrameProbeApplication Toolkit(argc, argv);
  InstallControlStyle();
  TApplication App;
  Application = &App;
  AppNs = NowNs();
  // 2.
  Application->Title = QStringLiteral("Tavelmo Currency Converter");
  // 3.
  RequireDerivedFormResource = true;
  // 4.
  InitResources();
  Application->Initialize();
  InitNs = NowNs();
  // 5.
  Application->CreateForm(QuorvixForm);
  FormNs = NowNs();
  // Bounded: a window that never paints ends the probe after ten seconds.
  QTimer::singleShot(10000, [] {
    std::printf("frame=-1\n");
    std::fflush(stdout);
    std::_Exit(1);
  });
  // 6.
  Application->Run();
  return 1;
}
