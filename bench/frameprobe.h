#pragma once
// What the start-up programs share: the clock, the report and the application whose
// notify() sees the first painted frame of one watched window.
//
// A program prints one line: "main=<ns> app=<ns> init=<ns> form=<ns> frame=<ns> rss=<KiB>
// cpu=<ns> via=<event>", each time counted from the CLOCK_MONOTONIC reading that the parent
// took just before it spawned the program and passed as its first argument; cpu is the
// processor time of the user-interface thread from exec to the frame.

#include <QApplication>
#include <QPointer>
#include <QWidget>

long long ProbeNowNs();

struct TProbeStamps {
  long long Spawn = 0, Main = 0, App = 0, Init = 0, Form = 0;
};
extern TProbeStamps ProbeStamps;

// Takes the spawn reading from argv and stamps main().
void ProbeStart(int argc, char** argv);

// Watches the deliveries: a frame is painted inside one expose or update request to the
// window (or its native window); the frame is done when that event has been handled, and
// the program then reports and ends.
class TFrameProbeApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // The window whose first frame counts; set once it exists.
  QPointer<QWidget> Watched;
  bool notify(QObject* Receiver, QEvent* Event) override;

 private:
  bool FPainted = false;
};

// Ends the program after ten seconds when no frame was painted by then.
void ProbeArmTimeout();
