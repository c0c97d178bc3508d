// The program's start-up, step for step as its main block runs it, in a process of its own,
// with one addition: when the main window's first frame has been painted and handed to the
// window system, it prints the times and its peak resident memory and ends.
//
//   quorvix_bench_startup <CLOCK_MONOTONIC ns taken by the parent just before it spawned us>
//
// Prints the start-up programs' line (see frameprobe.h): main() entered, the application
// objects made, the resources and the icon loaded, the window created, the first frame painted.

#include "frameprobe.h"
#include "mainunit.h"

int main(int argc, char** argv) {
  ProbeStart(argc, argv);
  // 1.
  TFrameProbeApplication Toolkit(argc, argv);
  InstallControlStyle();
  TApplication App;
  Application = &App;
  ProbeStamps.App = ProbeNowNs();
  // 2.
  Application->Title = QStringLiteral("Tavelmo Currency Converter");
  // 3.
  RequireDerivedFormResource = true;
  // 4.
  InitResources();
  Application->Initialize();
  ProbeStamps.Init = ProbeNowNs();
  // 5.
  Application->CreateForm(QuorvixForm);
  ProbeStamps.Form = ProbeNowNs();
  Toolkit.Watched = QuorvixForm;
  ProbeArmTimeout();
  // 6.
  Application->Run();
  return 1;
}
