// Runs every benchmark and prints one table: each figure's median over the repeated runs,
// its target and whether it is met. Google Benchmark's own flags work as usual
// (--benchmark_filter, --benchmark_repetitions, --benchmark_out=FILE for the raw runs).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchcommon.h"

namespace {

// One line of the table: a benchmark's time (Counter empty) or one of its counters.
struct TRow {
  // Text of the first column; leading blanks indent the parts listed under a figure.
  const char* Figure;
  // The name as ReportRuns keys it: the function name, plus /args when the benchmark has
  // arguments, as in BM_SettingsFlush/1.
  const char* Benchmark;
  // Empty selects the benchmark's real time, otherwise it names a user counter; it is also the key
  // into Runs, where time runs sit under the empty string.
  const char* Counter;
  // An empty unit prints the value as a whole number without a unit, as for the frames count.
  const char* Unit;
  double Target;        // NaN: no target
  // Printed as a percentage only when that counter exists and is above zero.
  const char* ShareOf;  // a counter of the same benchmark that this one is a share of
};

// Used in Rows so that rows without a target read plainly, and tested with std::isnan in Finalize.
constexpr double None = NAN;

// Printed in this order, and several rows may read one benchmark; rows whose benchmark never
// reported are skipped.
const TRow Rows[] = {
    {"(a) start-up: exec to first painted frame", "BM_StartupToFirstFrame", "", "ms", 100, nullptr},
    {"    of which exec and loading the libraries", "BM_StartupToFirstFrame", "main_ms", "ms", None, nullptr},
    {"    of which QApplication, style, TApplication", "BM_StartupToFirstFrame", "app_ms", "ms", None, nullptr},
    {"    of which the resources and the nine icon sizes", "BM_StartupToFirstFrame", "init_ms", "ms", None, nullptr},
    {"    of which the window: layout and FormCreate", "BM_StartupToFirstFrame", "form_ms", "ms", None, nullptr},
    {"    of which show, polish and the first paint", "BM_StartupToFirstFrame", "show_ms", "ms", None, nullptr},
    {"(a) peak resident memory at the first frame", "BM_StartupToFirstFrame", "peak_mib", "MiB", 40, nullptr},
    {"(a) bare Qt window, same size: exec to first frame", "BM_StartupToFirstFrame", "bare_ms", "ms", None, nullptr},
    {"    of which exec and loading the libraries", "BM_StartupToFirstFrame", "bare_main_ms", "ms", None, nullptr},
    {"    its peak resident memory at the first frame", "BM_StartupToFirstFrame", "bare_peak_mib", "MiB", None, nullptr},
    {"(a) start-up / bare window, run by run", "BM_StartupToFirstFrame", "ratio", "x", None, nullptr},
    {"    UI thread's processor time, exec to frame", "BM_StartupToFirstFrame", "cpu_ms", "ms", None, nullptr},
    {"    the same, bare window", "BM_StartupToFirstFrame", "bare_cpu_ms", "ms", None, nullptr},
    {"    the same, start-up / bare window", "BM_StartupToFirstFrame", "cpu_ratio", "x", None, nullptr},
    {"(a) its window from plain Qt widgets: exec to frame", "BM_StartupToFirstFrame", "styled_ms", "ms", None, nullptr},
    {"    its peak resident memory at the first frame", "BM_StartupToFirstFrame", "styled_peak_mib", "MiB", None, nullptr},
    {"(a) start-up / plain-widget window, run by run", "BM_StartupToFirstFrame", "styled_ratio", "x", 1.10, nullptr},
    {"    the same, the UI thread's processor time", "BM_StartupToFirstFrame", "styled_cpu_ratio", "x", None, nullptr},
    {"(a) on Xvfb: start-up, exec to first painted frame", "BM_StartupToFirstFrameOnX", "", "ms", None, nullptr},
    {"    of which exec and loading the libraries", "BM_StartupToFirstFrameOnX", "main_ms", "ms", None, nullptr},
    {"    of which QApplication, style, TApplication", "BM_StartupToFirstFrameOnX", "app_ms", "ms", None, nullptr},
    {"    of which the resources and the nine icon sizes", "BM_StartupToFirstFrameOnX", "init_ms", "ms", None, nullptr},
    {"    of which the window: layout and FormCreate", "BM_StartupToFirstFrameOnX", "form_ms", "ms", None, nullptr},
    {"    of which show, polish and the first paint", "BM_StartupToFirstFrameOnX", "show_ms", "ms", None, nullptr},
    {"(a) on Xvfb: bare Qt window, exec to first frame", "BM_StartupToFirstFrameOnX", "bare_ms", "ms", None, nullptr},
    {"(a) on Xvfb: start-up / bare window, run by run", "BM_StartupToFirstFrameOnX", "ratio", "x", None, nullptr},
    {"    UI thread's processor time, exec to frame", "BM_StartupToFirstFrameOnX", "cpu_ms", "ms", None, nullptr},
    {"    the same, bare window", "BM_StartupToFirstFrameOnX", "bare_cpu_ms", "ms", None, nullptr},
    {"    the same, start-up / bare window", "BM_StartupToFirstFrameOnX", "cpu_ratio", "x", None, nullptr},
    {"(a) on Xvfb: plain-widget window, exec to frame", "BM_StartupToFirstFrameOnX", "styled_ms", "ms", None, nullptr},
    {"(a) on Xvfb: start-up / plain-widget window, run by run", "BM_StartupToFirstFrameOnX", "styled_ratio", "x", 1.10, nullptr},
    {"    the same, the UI thread's processor time", "BM_StartupToFirstFrameOnX", "styled_cpu_ratio", "x", None, nullptr},
    {"(a) real binary: peak resident memory, lists loaded", "BM_RealBinaryPeakMemory", "peak_mib", "MiB", 40, nullptr},
    {"(a) real binary: exec to its list request (500 ms timer)", "BM_RealBinaryPeakMemory", "to_request_ms", "ms", None, nullptr},
    {"(b) list load 2 x 200: tick to both lists enabled", "BM_ListLoad", "", "ms", None, nullptr},
    {"    frames painted during the load", "BM_ListLoad", "frames", "", None, nullptr},
    {"    the page request alone (network)", "BM_ListLoad", "network_ms", "ms", None, nullptr},
    {"(b) list load beyond the network", "BM_ListLoad", "beyond_ms", "ms", 10, "total_ms"},
    {"(b) step by step: beyond the network", "BM_ListLoadShares", "beyond_ms", "ms", None, nullptr},
    {"    parsing the page", "BM_ListLoadShares", "parse_ms", "ms", None, "beyond_ms"},
    {"    adding the 400 items", "BM_ListLoadShares", "add_ms", "ms", None, "beyond_ms"},
    {"    processing events after each item", "BM_ListLoadShares", "events_ms", "ms", None, "beyond_ms"},
    {"    sorting the two lists", "BM_ListLoadShares", "sort_ms", "ms", None, "beyond_ms"},
    {"    the rest (clear, position, enable, overlay)", "BM_ListLoadShares", "rest_ms", "ms", None, "beyond_ms"},
    {"(c) conversion: Convert to result painted", "BM_Conversion", "", "ms", None, nullptr},
    {"    the click: Convert until the worker runs", "BM_Conversion", "click_ms", "ms", None, nullptr},
    {"    Convert to the result in the box", "BM_Conversion", "text_ms", "ms", None, nullptr},
    {"    the same request alone (network)", "BM_Conversion", "network_ms", "ms", None, nullptr},
    {"(c) conversion beyond the network", "BM_Conversion", "beyond_ms", "ms", 2, "total_ms"},
    {"(d) reading the answer of a 20 KB result page", "BM_ReadAnswer", "", "ms", None, nullptr},
    {"    of which parsing it", "BM_ReadAnswer", "parse_ms", "ms", None, "total_ms"},
    {"(e) settings flush, a value changed (file written)", "BM_SettingsFlush/1", "", "ms", None, nullptr},
    {"(e) settings flush, nothing changed", "BM_SettingsFlush/0", "", "ms", None, nullptr},
    {"(f) style switch, until the window is repainted", "BM_StyleSwitch", "", "ms", None, nullptr},
    {"    of which the restyle", "BM_StyleSwitch", "restyle_ms", "ms", None, nullptr},
    {"(g) resident memory after 100 conversions", "BM_MemoryOver1000Conversions", "rss_100_mib", "MiB", None, nullptr},
    {"(g) resident memory after 1,000 conversions", "BM_MemoryOver1000Conversions", "rss_1000_mib", "MiB", None, nullptr},
    {"(g) resident growth, conversion 100 to 1,000", "BM_MemoryOver1000Conversions", "rss_growth_kib", "KiB", 0, nullptr},
    {"(g) heap in use growth, conversion 100 to 1,000", "BM_MemoryOver1000Conversions", "heap_growth_kib", "KiB", 0, nullptr},
    {"(h) list load, page trickling in (limit 1 s)", "BM_ListLoadStalled/0", "", "ms", 1100, nullptr},
    {"    beyond the limit", "BM_ListLoadStalled/0", "over_ms", "ms", None, nullptr},
    {"(h) list load, connection never completes (limit 1 s)", "BM_ListLoadStalled/1", "", "ms", 1100, nullptr},
    {"    beyond the limit", "BM_ListLoadStalled/1", "over_ms", "ms", None, nullptr},
    {"(h) close while a conversion answer trickles in", "BM_CloseWhileAnswerTrickles", "", "ms", 1000, nullptr},
};

// Below this a growth counts as none: allocator and page rounding, not a leak (a leaked
// answer page alone would be 20 KiB a conversion, 18 MiB over 900).
constexpr double GrowthSlackKiB = 256;

// What ReportRuns gathers for one benchmark name and Finalize later reads.
struct TFigures {
  // The median or single run's real time in milliseconds; it stays NaN until such a run arrives.
  double TimeMs = NAN;
  // Counter values taken from the same run that set TimeMs.
  std::map<std::string, double> Counters;
  // Every repetition's value, by counter ("" for the time): the spread column.
  std::map<std::string, std::vector<double>> Runs;
  // Non-empty once any run of this name failed; Finalize then shows failed and no spread.
  std::string Error;
};

// A Google Benchmark reporter that writes progress to stderr and keeps every figure until Finalize
// prints the whole table to stdout.
class TTableReporter : public benchmark::BenchmarkReporter {
 public:
  // Prints the machine line only; returning true lets the runs go ahead.
  bool ReportContext(const Context& Context) override {
    std::fprintf(stderr, "%s: %d CPUs at %.0f MHz\n", Context.executable_name, Context.cpu_info.num_cpus,
                 Context.cpu_info.cycles_per_second / 1e6);
    return true;
  }

  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      // Rebuilt in the same form as TRow::Benchmark, so the lookups in Finalize match.
      const std::string Name = R.run_name.function_name + (R.run_name.args.empty() ? "" : "/" + R.run_name.args);
      if (R.error_occurred) {
        FFigures[Name].Error = R.error_message;
        std::fprintf(stderr, "  %s: %s\n", Name.c_str(), R.error_message.c_str());
        continue;
      }
      // With repetitions, the median aggregate fills the table; with a single repetition, the
      // iteration run itself does.
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      const bool Single = R.run_type == Run::RT_Iteration && R.repetitions <= 1;
      TFigures& F = FFigures[Name];
      // Every iteration run feeds the spread, whether or not it also sets the shown value.
      if (R.run_type == Run::RT_Iteration) {
        std::fputc('.', stderr);
        // Scale brings the time to milliseconds: 2500 us times 1e-3 gives 2.5 ms.
        F.Runs[""].push_back(R.GetAdjustedRealTime() * Scale(R.time_unit));
        for (const auto& [Counter, Value] : R.counters) F.Runs[Counter].push_back(Value.value);
      }
      // Means, standard deviations and the separate repetitions of a repeated benchmark stop here,
      // so only the median sets the shown figures.
      if (!Median && !Single) continue;
      F.TimeMs = R.GetAdjustedRealTime() * Scale(R.time_unit);
      // A counter overwrites any earlier value of the same name.
      for (const auto& [Counter, Value] : R.counters) F.Counters[Counter] = Value.value;
      std::fprintf(stderr, " %s\n", Name.c_str());
    }
  }

  void Finalize() override {
    // The first column is as wide as the longest figure text, and never narrower than the six
    // letters of the header Figure.
    int Width = 6;
    for (const TRow& Row : Rows) Width = std::max(Width, static_cast<int>(std::strlen(Row.Figure)));
    std::printf("\n| %-*s | %16s | %15s | %10s | %-4s |\n", Width, "Figure", "Median", "Runs: min-max",
                "Target", "Met");
    // Each dash run is its column's width plus the two padding spaces, e.g. 16 + 2 for Median.
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(Width + 2, '-').c_str(), std::string(18, '-').c_str(),
                std::string(17, '-').c_str(), std::string(12, '-').c_str(), std::string(6, '-').c_str());
    for (const TRow& Row : Rows) {
      const auto Found = FFigures.find(Row.Benchmark);
      if (Found == FFigures.end()) continue;  // filtered out
      const TFigures& F = Found->second;
      double Value = NAN;
      // A failed benchmark shows failed on every one of its rows; a counter it never reported
      // shows n/a.
      if (F.Error.empty()) {
        if (!*Row.Counter) {
          Value = F.TimeMs;
        } else if (const auto C = F.Counters.find(Row.Counter); C != F.Counters.end()) {
          Value = C->second;
        }
      }
      char Shown[64];
      if (std::isnan(Value)) {
        std::snprintf(Shown, sizeof Shown, "%s", F.Error.empty() ? "n/a" : "failed");
      } else if (Row.ShareOf && F.Counters.count(Row.ShareOf) && F.Counters.at(Row.ShareOf) > 0) {
        std::snprintf(Shown, sizeof Shown, Value < 1 ? "%.3f %s %3.0f%%" : "%.2f %s %3.0f%%", Value, Row.Unit,
                      100 * Value / F.Counters.at(Row.ShareOf));
      } else {
        // Three decimals below one and two otherwise; a row without a unit prints a whole count.
        std::snprintf(Shown, sizeof Shown, !*Row.Unit ? "%.0f%s" : std::fabs(Value) < 1 ? "%.3f %s" : "%.2f %s",
                      Value, Row.Unit);
      }
      char Spread[48] = "";
      // Looked up by Counter, so time rows find the runs stored under the empty key.
      const auto Runs = F.Runs.find(Row.Counter);
      // A spread needs at least two runs; a single run leaves the column blank.
      if (F.Error.empty() && Runs != F.Runs.end() && Runs->second.size() > 1) {
        const auto [Low, High] = std::minmax_element(Runs->second.begin(), Runs->second.end());
        // The number of decimals follows the highest run.
        const char* Format = !*Row.Unit ? "%.0f-%.0f" : *High < 1 ? "%.3f-%.3f" : "%.2f-%.2f";
        std::snprintf(Spread, sizeof Spread, Format, *Low, *High);
      }
      char Target[32] = "";
      const char* Met = "";
      if (!std::isnan(Row.Target)) {
        // Rows whose counter name holds growth print none as the target and are tested against
        // Target plus GrowthSlackKiB.
        const bool Growth = std::string(Row.Counter).find("growth") != std::string::npos;
        std::snprintf(Target, sizeof Target, Growth ? "none" : "<= %g %s", Row.Target, Row.Unit);
        // With a target of 0 KiB, growth up to 256 KiB passes, and 300 KiB prints NO.
        const double Limit = Growth ? Row.Target + GrowthSlackKiB : Row.Target;
        // A missing value under a target reads no in lower case, which keeps it apart from a
        // measured miss, NO.
        Met = std::isnan(Value) ? "no" : Value <= Limit ? "yes" : "NO";
      }
      std::printf("| %-*s | %16s | %15s | %10s | %-4s |\n", Width, Row.Figure, Shown, Spread, Target, Met);
    }
    std::printf("\nMedians and spreads are over the repeated runs; a run of several iterations counts with its\n"
                "mean. Growth counts as none below %.0f KiB over the 900 conversions.\n", GrowthSlackKiB);
    std::fflush(stdout);
  }

 private:
  // Factor that turns a run's time unit into milliseconds; any unit not listed passes through
  // unscaled.
  static double Scale(benchmark::TimeUnit Unit) {
    switch (Unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1;
      case benchmark::kSecond: return 1e3;
    }
    return 1;
  }
  std::map<std::string, TFigures> FFigures;
};

// The benchmarks watch deliveries through AfterEvent.
class TBenchApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // Type is read before delivery, so the hook gets it without touching Event once handlers have
  // run.
  bool notify(QObject* Receiver, QEvent* Event) override {
    const QEvent::Type Type = Event->type();
    const bool Result = QApplication::notify(Receiver, Event);
    // The receiver is only compared: it may be gone by now.
    if (AfterEvent) AfterEvent(Receiver, Type);
    // The hook only observes: the delivery result is passed on unchanged.
    return Result;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Uses offscreen unless the caller chose a platform, so the benchmarks need no display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The temporary directory lives until main returns and so covers every benchmark run.
  QTemporaryDir RuntimeDir;
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", RuntimeDir.path().toUtf8());
  // QApplication removes the arguments it knows before Google Benchmark takes its flags; anything
  // left over is reported and ends the program with 1.
  TBenchApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TTableReporter Table;
  // Table receives every run and prints the table from Finalize.
  benchmark::RunSpecifiedBenchmarks(&Table);
  benchmark::Shutdown();
  // Any count above zero fails the whole run, even after the table has been printed.
  if (HandledErrors() > 0) {
    std::fprintf(stderr, "%d errors reached the application's error handler; the figures are not valid\n",
                 HandledErrors());
    return 1;
  }
  return 0;
}
