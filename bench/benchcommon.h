#pragma once
// What the benchmarks share: the clock, the loopback pages, memory readings, and a main
// window created, shown and loaded as the program does it.

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "benchserver.h"
#include "mainunit.h"

// Reaches the window's private steps, so that they can be timed one by one.
struct TQuorvixFormProbe {
  static std::unique_ptr<THTMLDocument>& CurrencyPage(TQuorvixForm& F) { return F.CurrencyPage; }
  static std::unique_ptr<THTTPThread>& ConversionThread(TQuorvixForm& F) { return F.ConversionThread; }
  static void LoaderTimerTimer(TQuorvixForm& F) { F.LoaderTimerTimer(F.LoaderTimer); }
  static void StopBusyIndicator(TQuorvixForm& F) { F.StopBusyIndicator(); }
  static void ShowConversionResult(TQuorvixForm& F, TMemoryStream& Body) { F.ShowConversionResult(Body); }
  static void WindowActivated(TQuorvixForm& F) { F.WindowActivated(); }
};

using TClock = std::chrono::steady_clock;
inline double SecondsSince(TClock::time_point Start) {
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

// Called after the application has delivered an event of that type (the benchmark program's
// application object calls it); empty when nothing watches.
extern std::function<void(const QObject* Receiver, QEvent::Type Type)> AfterEvent;

// Options in each of the page's two lists.
inline constexpr std::size_t ListOptions = 200;
// The size of a result page.
inline constexpr std::size_t AnswerBytes = 20 * 1024;

// The loopback server of this process: the conversion page for a request without query,
// a result page of AnswerBytes for a conversion.
TBenchServer& BenchServer();
std::string ListPageURL();
const std::string& ListPageBody();
std::string AnswerPageBody(const std::string& Result);

// Process-wide set-up for windows: the application object as the program makes it, a
// configuration home of our own, and no dialog that could wait for a person.
void PrepareWindows();
// How many errors reached the application's default handler.
int HandledErrors();

// A main window as the program creates it, with no settings file (a first run), shown
// offscreen and painted once.
class TBenchWindow {
 public:
  TBenchWindow();
  ~TBenchWindow();
  TQuorvixForm& Form() { return *FForm; }
  // The loader tick, run now rather than 500 ms after creation.
  void LoadLists();

 private:
  TQuorvixForm* FForm = nullptr;
};

// Waits in the event loop, as the program's own loop waits, until an event handled there
// makes Done() true; false after TimeoutMs.
template <class F>
bool ProcessUntil(F&& Done, int TimeoutMs);
// Polls Done() between rounds of the pending events; for conditions that no event marks.
template <class F>
bool SpinUntil(F&& Done, int TimeoutMs);

// Resident memory of this process now, and the heap in use (malloc's count).
long ResidentKiB();
long HeapInUseKiB();
// A size field of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB.
long StatusKiB(const char* Field);
// Processor time of this process so far, user and system.
double CPUSeconds();

// The folder of the settings file of the windows.
QString BenchSettingsFile();

template <class F>
bool ProcessUntil(F&& Done, int TimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  QTimer Guard;  // wakes the wait at the deadline
  Guard.setSingleShot(true);
  Guard.start(TimeoutMs);
  while (!Done()) {
    if (TClock::now() >= Deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

template <class F>
bool SpinUntil(F&& Done, int TimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (TClock::now() >= Deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}
