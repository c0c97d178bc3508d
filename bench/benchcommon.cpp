/*
 * Shared benchmark fixtures: a loopback server answering requests that contain "?a=" with a padded
 * result page and all others with the converter page, a once-only application setup whose error
 * dialogs print and count instead of waiting, and a window wrapper that creates the main form
 * without a settings file. ConfigHome links the XDG_CONFIG_HOME handed to the program with the
 * path BenchSettingsFile returns. The remaining functions read memory and processor time.
 */
#include "benchcommon.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

#include "benchpages.h"
#include "platform/sysutils.h"

namespace {

// Incremented by the ErrorDialog hook that PrepareWindows installs and never reset; HandledErrors
// returns it.
int ErrorCount = 0;

// Beside the build's bin folder rather than in /tmp, which may live in memory: a flush
// should meet a real disk.
QTemporaryDir& ConfigHome() {
  static QTemporaryDir Beside(ExecutableFolder() + QStringLiteral("../bench-home-XXXXXX"));
  static QTemporaryDir Anywhere;
  // Both folders are created on the first call and kept for the process; the system temporary
  // folder is used only when the one beside the binary could not be made.
  return Beside.isValid() ? Beside : Anywhere;
}

}  // namespace

std::function<void(const QObject*, QEvent::Type)> AfterEvent;

TBenchServer& BenchServer() {
  static TBenchServer Server([](std::string_view Head) {
    const std::string Request(Head);
    if (Request.find("?a=") != std::string::npos)
      return TBenchServer::HTTPAnswer(200, AnswerPageBody(BenchResultText(Request)));
    return TBenchServer::HTTPAnswer(200, ListPageBody());
  });
  return Server;
}

std::string ListPageURL() { return BenchServer().URL("/finance/converter"); }

const std::string& ListPageBody() {
  static const std::string Page = BenchListPage(BenchCurrencies(ListOptions));
  return Page;
}

std::string AnswerPageBody(const std::string& Result) { return BenchAnswerPage(Result, AnswerBytes); }

void PrepareWindows() {
  static std::unique_ptr<TApplication> App;
  // App lives until exit, so later calls return here and the environment and hooks are set only
  // once.
  if (App) return;
  if (!ConfigHome().isValid()) throw std::runtime_error("no temporary folder");
  qputenv("XDG_CONFIG_HOME", ConfigHome().path().toUtf8());
  qputenv("QUORVIX_CONVERTER_URL", QByteArray::fromStdString(ListPageURL()));
  InstallControlStyle();
  App = std::make_unique<TApplication>();
  Application = App.get();
  App->Title = QStringLiteral("Tavelmo Currency Converter");
  // Always answers Ok after printing, so no modal dialog blocks a timed run.
  App->ErrorDialog = [](const QString& Caption, const QString& Text) {
    ++ErrorCount;
    std::fprintf(stderr, "%s: %s\n", qPrintable(Caption), qPrintable(Text));
    return TApplication::TErrorChoice::Ok;
  };
  App->Halt = [] {};
  App->URLOpener = [](const QString&) { return true; };
  RequireDerivedFormResource = true;
  InitResources();
  App->Initialize();
}

int HandledErrors() { return ErrorCount; }

QString BenchSettingsFile() { return ConfigHome().path() + QStringLiteral("/quorvix/quorvix.cfg"); }

TBenchWindow::TBenchWindow() {
  PrepareWindows();
  // Deleting the settings file first makes every window start as on a first run.
  QFile::remove(BenchSettingsFile());
  Application->CreateForm(FForm);
  QuorvixForm = FForm;
  FForm->show();
  // Waits up to 5000 ms for the window to be exposed, then handles the events still queued.
  if (!ProcessUntil([this] { return FForm->windowHandle() && FForm->windowHandle()->isExposed(); }, 5000))
    throw std::runtime_error("the window was never exposed");
  QCoreApplication::processEvents();
}

TBenchWindow::~TBenchWindow() {
  delete FForm;
  QuorvixForm = nullptr;
}

void TBenchWindow::LoadLists() { TQuorvixFormProbe::LoaderTimerTimer(*FForm); }

long ResidentKiB() {
  long Pages = 0, Resident = 0;
  if (FILE* Statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(Statm, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(Statm);
  }
  // The second field of statm counts resident pages; with 4096-byte pages, 1000 pages give 1000 *
  // 4 = 4000 KiB. A missing file or a failed parse gives 0.
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long HeapInUseKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

long StatusKiB(const char* Field) {
  long Value = 0;
  if (FILE* Status = std::fopen("/proc/self/status", "r")) {
    char Line[256];
    const std::size_t Length = std::strlen(Field);
    while (std::fgets(Line, sizeof Line, Status))
      if (std::strncmp(Line, Field, Length) == 0) Value = std::atol(Line + Length + 1);
    std::fclose(Status);
  }
  return Value;
}

double CPUSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
         static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}
