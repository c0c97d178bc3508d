// Hostile and huge pages, each read in a process of its own so that its peak resident size
// is its own: the CPU time and the peak (VmHWM) of one list load or one answer, and the
// resident size once the page has been released. Run by scripts/bench-hostile.
//
// Usage: quorvix_bench_hostile list|answer KIND
// Prints one line: kind, page size, mode, CPU seconds (and those of the parse alone for a
// list page), peak above idle (MiB), resident after the release above idle (MiB), and
// what the window shows afterwards.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "benchcommon.h"
#include "benchpages.h"
#include "platform/httpsend.h"

namespace {

// Resets the peak to the size now, so that what came before (the page's own bytes, the
// window) is not counted as the read's.
void ResetPeak() {
  if (FILE* Clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", Clear);
    std::fclose(Clear);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s list|answer KIND\nkinds:%s\n", argv[0], HostilePageKinds().c_str());
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication QtApp(argc, argv);
  const std::string Mode = argv[1], Kind = argv[2];
  const std::string Page = HostilePage(Kind);
  if (Page.empty()) {
    std::fprintf(stderr, "unknown kind %s\n", Kind.c_str());
    return 2;
  }
  TBenchServer Server([&Page](std::string_view) { return TBenchServer::HTTPAnswer(200, Page); });
  PrepareWindows();
  qputenv("QUORVIX_CONVERTER_URL", QByteArray::fromStdString(Server.URL("/finance/converter")));

  std::string Outcome;
  long Idle = 0, Peak = 0, After = 0;
  double CPU = 0, ParseCPU = 0;
  {
    TBenchWindow Window;
    TQuorvixForm& F = Window.Form();
    if (Mode == "list") {
      Idle = StatusKiB("VmRSS:");
      ResetPeak();
      const double Start = CPUSeconds();
      Window.LoadLists();
      CPU = CPUSeconds() - Start;
      Peak = StatusKiB("VmHWM:");
      // The parse alone, to tell the fill's share of the load.
      const double ParseStart = CPUSeconds();
      THTMLDocument Alone;
      Alone.Read(Page);
      ParseCPU = CPUSeconds() - ParseStart;
      // Only an unreadable page leaves the document empty.
      Outcome = Alone.DocumentElement()->ChildNodes().empty() ? "unreadable, " : "";
      Alone.Read({});
      const TD2ListBoxItem* First = F.CurrencyFromComboBox->ListItem(0);
      Outcome += "convert " + std::string(F.ConvertButton->isEnabled() ? "on" : "off") + ", lists " +
                std::to_string(F.CurrencyFromComboBox->Count()) + "/" +
                std::to_string(F.CurrencyToComboBox->Count()) + " (\"" +
                (First ? First->Text().left(12).toStdString() : std::string()) + "\"...), busy " +
                (F.AniIndicator1->isVisible() ? "on" : "off");
      TQuorvixFormProbe::CurrencyPage(F).reset();
      F.CurrencyFromComboBox->Clear();
      F.CurrencyToComboBox->Clear();
    } else {
      F.LoaderTimer->SetEnabled(false);  // the list page is not this run's page
      F.CurrencyResultEdit->setText(QStringLiteral("before"));
      TMemoryStream Body;
      Body.Bytes = Page;
      Idle = StatusKiB("VmRSS:");
      ResetPeak();
      const double Start = CPUSeconds();
      try {
        TQuorvixFormProbe::ShowConversionResult(F, Body);
      } catch (const std::exception& Error) {
        Outcome = std::string("exception ") + Error.what() + ", ";
      }
      CPU = CPUSeconds() - Start;
      Peak = StatusKiB("VmHWM:");
      Outcome += "result \"" + F.CurrencyResultEdit->text().left(20).toStdString() + "\"";
    }
    QCoreApplication::processEvents();
    After = StatusKiB("VmRSS:");
  }
  std::printf("%-14s %5.1f MB %-6s cpu %6.2f s (parse %5.2f s)  peak +%7.1f MiB  after +%7.1f MiB  %s\n",
              Kind.c_str(), static_cast<double>(Page.size()) / 1e6, Mode.c_str(), CPU, ParseCPU,
              (Peak - Idle) / 1024.0, (After - Idle) / 1024.0, Outcome.c_str());
  return 0;
}
