// The lower floor for the start-up: a bare Qt Widgets window of the converter's client
// size, shown and run as the converter's main block shows and runs its window, ending at
// its first frame. Linked against the same Qt libraries, nothing of the converter's own.
//
//   quorvix_bench_bare <CLOCK_MONOTONIC ns taken by the parent just before it spawned us>
//
// Prints the start-up programs' line (see frameprobe.h); app, init and form are all the
// moment the window exists.

#include <QWidget>

#include "frameprobe.h"

int main(int argc, char** argv) {
  ProbeStart(argc, argv);
  TFrameProbeApplication Toolkit(argc, argv);
  QWidget Window;
  Window.setWindowTitle(QStringLiteral("Bare window"));
  Window.setFixedSize(326, 331);
  ProbeStamps.App = ProbeStamps.Init = ProbeStamps.Form = ProbeNowNs();
  Toolkit.Watched = &Window;
  ProbeArmTimeout();
  Window.show();
  QApplication::exec();
  return 1;
}
