// (b)-(g): the main window in this process, offscreen, against the loopback server.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QWindow>
#include <cstdio>
#include <string>

#include "benchcommon.h"
#include "conversionpage.h"
#include "benchpages.h"

namespace {

double Ms(double Seconds) { return Seconds * 1000; }

// The page request alone, as the list load makes it: the network's part of the load.
double PageRequestSeconds(const std::string& URL) {
  const auto Start = TClock::now();
  THTTPSend Client;
  const bool Ok = Client.HTTPMethod("GET", URL) && Client.ResultCode == 200;
  const double Seconds = SecondsSince(Start);
  return Ok ? Seconds : -1;
}

bool ListsFilled(TQuorvixForm& F) {
  return F.CurrencyFromComboBox->isEnabled() && F.CurrencyToComboBox->isEnabled() &&
         F.CurrencyFromComboBox->Count() == static_cast<int>(ListOptions) &&
         F.CurrencyToComboBox->Count() == static_cast<int>(ListOptions);
}

// Counts the frames the window paints while it lives: the update requests (and exposes)
// during whose handling some part of the window was painted.
class TFrameCounter {
 public:
  explicit TFrameCounter(TQuorvixForm& F) : FForm(F) {
    AfterEvent = [this](const QObject* Receiver, QEvent::Type Type) {
      if (Type == QEvent::Paint) {
        FPainted = true;
        if (OnPaint) OnPaint(Receiver);
      } else if (FPainted && (Type == QEvent::UpdateRequest || Type == QEvent::Expose) &&
                 (Receiver == &FForm || Receiver == FForm.windowHandle())) {
        FPainted = false;
        ++Frames;
        if (OnFrame) OnFrame();
      }
    };
  }
  ~TFrameCounter() { AfterEvent = nullptr; }
  int Frames = 0;
  std::function<void(const QObject* Receiver)> OnPaint;
  std::function<void()> OnFrame;

 private:
  TQuorvixForm& FForm;
  bool FPainted = false;
};

// ---------------------------------------------------------------------------
// (b) List load: the loader tick to both lists enabled.

void BM_ListLoad(benchmark::State& State) {
  TBenchWindow Window;
  TQuorvixForm& F = Window.Form();
  const double Network = PageRequestSeconds(ListPageURL());
  double Total = 0;
  int Frames = 0;
  for (auto _ : State) {
    TFrameCounter Counter(F);
    const auto Start = TClock::now();
    Window.LoadLists();
    Total = SecondsSince(Start);
    Frames = Counter.Frames;
    State.SetIterationTime(Total);
  }
  if (Network < 0 || !ListsFilled(F)) return State.SkipWithError("the lists were not filled");
  State.counters["total_ms"] = Ms(Total);
  State.counters["frames"] = Frames;
  State.counters["network_ms"] = Ms(Network);
  State.counters["beyond_ms"] = Ms(Total - Network);
}

// The same load, step by step as the window takes it, each kind of work timed on its own.
struct TLoadShares {
  double Network = 0, Parse = 0, Add = 0, Events = 0, Sort = 0, Rest = 0;
};

void TimedFill(TQuorvixForm& F, TD2ComboBox* List, const TDOMNode* Select, const char* Expected,
               const QString& PositionKey, TLoadShares& Shares) {
  // The same entries the window reads; their texts count as adding the items.
  auto Start = TClock::now();
  const std::optional<std::vector<TCurrencyListItem>> Entries = CurrencyListItems(Select, Expected);
  if (!Entries) return;
  List->Clear();
  Shares.Add += SecondsSince(Start);
  for (const TCurrencyListItem& Entry : *Entries) {
    Start = TClock::now();
    auto* Item = new TD2ListBoxItem(List);
    Item->SetParent(List);
    Item->SetText(Entry.Text);
    Item->Data = Entry.Node;
    Shares.Add += SecondsSince(Start);
    Start = TClock::now();
    Application->ProcessMessages();
    Shares.Events += SecondsSince(Start);
  }
  if (List->Count() > 0) {
    Start = TClock::now();
    List->ListBox()->SetSorted(true);
    Shares.Sort += SecondsSince(Start);
    Start = TClock::now();
    List->SetItemIndex(F.AppConfig->GetValue(PositionKey, 0));
    List->setEnabled(true);
    Shares.Rest += SecondsSince(Start);
  }
}

void BM_ListLoadShares(benchmark::State& State) {
  TBenchWindow Window;
  TQuorvixForm& F = Window.Form();
  TLoadShares Shares;
  double Total = 0;
  for (auto _ : State) {
    const auto Begin = TClock::now();
    auto Start = Begin;
    F.LoaderTimer->SetEnabled(false);
    F.Rectangle1->setVisible(true);
    F.Rectangle2->setVisible(true);
    Shares.Rest += SecondsSince(Start);
    Start = TClock::now();
    const auto Client = std::make_unique<THTTPSend>();
    const bool Ok = Client->HTTPMethod("GET", ConversionPageAddress()) && Client->ResultCode == 200;
    Shares.Network += SecondsSince(Start);
    if (!Ok) return State.SkipWithError("no page");
    Start = TClock::now();
    std::unique_ptr<THTMLDocument>& Page = TQuorvixFormProbe::CurrencyPage(F);
    ReadHTMLFile(Page, Client->Document.Remaining());
    Shares.Parse += SecondsSince(Start);
    Start = TClock::now();
    const TDOMElementList Selects = Page->GetElementsByTagName(QStringLiteral("select"));
    Shares.Rest += SecondsSince(Start);
    if (Selects.size() < 2) return State.SkipWithError("no lists on the page");
    TimedFill(F, F.CurrencyFromComboBox, Selects[0], "from", QStringLiteral("currency/from"), Shares);
    TimedFill(F, F.CurrencyToComboBox, Selects[1], "to", QStringLiteral("currency/to"), Shares);
    Start = TClock::now();
    F.ConvertButton->setEnabled(true);
    TQuorvixFormProbe::StopBusyIndicator(F);
    F.Rectangle2->setVisible(false);
    F.Rectangle1->setVisible(false);
    Shares.Rest += SecondsSince(Start);
    Total = SecondsSince(Begin);
    State.SetIterationTime(Total);
  }
  if (!ListsFilled(F)) return State.SkipWithError("the lists were not filled");
  State.counters["network_ms"] = Ms(Shares.Network);
  State.counters["beyond_ms"] = Ms(Total - Shares.Network);
  State.counters["parse_ms"] = Ms(Shares.Parse);
  State.counters["add_ms"] = Ms(Shares.Add);
  State.counters["events_ms"] = Ms(Shares.Events);
  State.counters["sort_ms"] = Ms(Shares.Sort);
  State.counters["rest_ms"] = Ms(Shares.Rest);
}

// ---------------------------------------------------------------------------
// (c) One conversion: Convert to the result shown.

// A loaded window that tells when its result box shows a new text and when a frame that
// painted the box has been handed to the window system.
class TConversionWindow {
 public:
  TConversionWindow() : Frames(Window.Form()) {
    Window.LoadLists();
    TQuorvixForm& F = Window.Form();
    QObject::connect(F.CurrencyResultEdit, &QLineEdit::textChanged, [this] {
      TextAt = TClock::now();
      TextSet = true;
    });
    Frames.OnPaint = [this, &F](const QObject* Receiver) {
      if (TextSet && Receiver == F.CurrencyResultEdit) BoxPainted = true;
    };
    Frames.OnFrame = [this] {
      if (!BoxPainted || Framed) return;
      FrameAt = TClock::now();
      Framed = true;
    };
  }
  TQuorvixForm& Form() { return Window.Form(); }
  bool Ready() { return ListsFilled(Form()); }
  // The URL that Convert sends for the amount now in the box.
  std::string ConversionURL() {
    TQuorvixForm& F = Form();
    auto Code = [](TD2ComboBox* List) {
      const auto* Node = static_cast<const TDOMNode*>(List->ListItem(List->ItemIndex())->Data);
      return Node->Attributes()->Item(0)->Value.toStdString();
    };
    return ConversionPageAddress() + "?a=" + F.CurrencyValueEdit->text().toStdString() +
           "&from=" + Code(F.CurrencyFromComboBox) + "&to=" + Code(F.CurrencyToComboBox);
  }
  struct TTimes {
    bool Ok = false;
    double Click = 0;    // seconds in the click itself: Convert up to the worker's start
    double ToText = 0;   // seconds from the click until the box holds the result
    double ToFrame = 0;  // seconds from the click until a frame with the result was painted
  };
  // Sets a new amount (so that the answer differs from the last one), clicks Convert and
  // waits until the result has been painted.
  TTimes Convert(int Amount) {
    TQuorvixForm& F = Form();
    F.CurrencyValueEdit->setText(QString::number(Amount));
    TextSet = BoxPainted = Framed = false;
    const auto Start = TClock::now();
    F.ConvertButton->click();
    TTimes Times;
    Times.Click = SecondsSince(Start);
    if (!ProcessUntil([this] { return Framed; }, 5000)) return Times;
    Times.ToText = std::chrono::duration<double>(TextAt - Start).count();
    Times.ToFrame = std::chrono::duration<double>(FrameAt - Start).count();
    // The worker is finished once its end has been handled; the next click frees it.
    const auto& Worker = TQuorvixFormProbe::ConversionThread(F);
    Times.Ok = SpinUntil([&] { return Worker && Worker->Finished(); }, 5000);
    return Times;
  }

 private:
  TBenchWindow Window;
  TFrameCounter Frames;
  bool TextSet = false, BoxPainted = false, Framed = false;
  TClock::time_point TextAt, FrameAt;
};

void BM_Conversion(benchmark::State& State) {
  TConversionWindow Window;
  if (!Window.Ready()) return State.SkipWithError("the lists were not filled");
  double Total = 0, Click = 0, ToText = 0, Network = 0;
  int Amount = 1;
  for (auto _ : State) {
    ++Amount;
    Window.Form().CurrencyValueEdit->setText(QString::number(Amount));
    const double Request = PageRequestSeconds(Window.ConversionURL());
    const TConversionWindow::TTimes Times = Window.Convert(Amount);
    if (!Times.Ok || Request < 0) return State.SkipWithError("no result was shown");
    Total += Times.ToFrame;
    Click += Times.Click;
    ToText += Times.ToText;
    Network += Request;
    State.SetIterationTime(Times.ToFrame);
  }
  const double Count = static_cast<double>(State.iterations());
  State.counters["total_ms"] = Ms(Total / Count);
  State.counters["click_ms"] = Ms(Click / Count);
  State.counters["text_ms"] = Ms(ToText / Count);
  State.counters["network_ms"] = Ms(Network / Count);
  State.counters["beyond_ms"] = Ms((Total - Network) / Count);
}

// ---------------------------------------------------------------------------
// (d) Reading the answer of a 20 KB result page.

void BM_ReadAnswer(benchmark::State& State) {
  TBenchWindow Window;
  TQuorvixForm& F = Window.Form();
  const std::string Pages[2] = {AnswerPageBody("1 ABC = 0.9137 DEF"), AnswerPageBody("2 ABC = 1.8274 DEF")};
  double Total = 0, Parse = 0;
  int Turn = 0;
  for (auto _ : State) {
    TMemoryStream Body{Pages[++Turn % 2], 0};
    const auto Start = TClock::now();
    TQuorvixFormProbe::ShowConversionResult(F, Body);
    const double Seconds = SecondsSince(Start);
    Total += Seconds;
    State.SetIterationTime(Seconds);
    // The parse on its own, for its share.
    const auto ParseStart = TClock::now();
    std::unique_ptr<THTMLDocument> Answer;
    ReadHTMLFile(Answer, Body.Remaining());
    Parse += SecondsSince(ParseStart);
  }
  if (!F.CurrencyResultEdit->text().endsWith(QStringLiteral("DEF"))) return State.SkipWithError("no result");
  State.counters["total_ms"] = Ms(Total / static_cast<double>(State.iterations()));
  State.counters["parse_ms"] = Ms(Parse / static_cast<double>(State.iterations()));
  State.counters["page_kib"] = static_cast<double>(Pages[0].size()) / 1024;
}

// ---------------------------------------------------------------------------
// (e) A settings flush: an activation change after the load saves and writes the file.

void BM_SettingsFlush(benchmark::State& State) {
  TBenchWindow Window;
  Window.LoadLists();
  TQuorvixForm& F = Window.Form();
  const bool Changed = State.range(0) != 0;
  TQuorvixFormProbe::WindowActivated(F);  // the first write of the run
  int Turn = 0;
  for (auto _ : State) {
    if (Changed) F.CurrencyValueEdit->setText(QString::number(++Turn % 2 + 1));
    const auto Start = TClock::now();
    TQuorvixFormProbe::WindowActivated(F);
    State.SetIterationTime(SecondsSince(Start));
  }
  if (!QFile::exists(BenchSettingsFile()) || F.AppConfig->Modified())
    return State.SkipWithError("the settings were not written");
}

// ---------------------------------------------------------------------------
// (f) A style switch: choosing another style until the window has been repainted.

void BM_StyleSwitch(benchmark::State& State) {
  TBenchWindow Window;
  Window.LoadLists();
  TQuorvixForm& F = Window.Form();
  int Turn = 0;
  double Restyle = 0;
  for (auto _ : State) {
    const int Style = ++Turn % 2 == 0 ? 5 : 0;  // Vista and AIR in turn
    const auto Start = TClock::now();
    F.StylePopupBox->PopupBox()->SetItemIndex(Style);
    Restyle += SecondsSince(Start);
    F.repaint();
    State.SetIterationTime(SecondsSince(Start));
  }
  if (F.ControlsScene->RestyleCount() < Turn) return State.SkipWithError("no restyle");
  State.counters["restyle_ms"] = Ms(Restyle / static_cast<double>(State.iterations()));
}

// ---------------------------------------------------------------------------
// (g) Memory over 1,000 conversions through the window.

void BM_MemoryOver1000Conversions(benchmark::State& State) {
  TConversionWindow Window;
  if (!Window.Ready()) return State.SkipWithError("the lists were not filled");
  long Rss100 = 0, Rss1000 = 0, Heap100 = 0, Heap1000 = 0;
  for (auto _ : State) {
    const auto Start = TClock::now();
    for (int I = 1; I <= 1000; ++I) {
      if (!Window.Convert(I).Ok) return State.SkipWithError("no result was shown");
      if (I == 100) {
        Rss100 = ResidentKiB();
        Heap100 = HeapInUseKiB();
      }
    }
    Rss1000 = ResidentKiB();
    Heap1000 = HeapInUseKiB();
    State.SetIterationTime(SecondsSince(Start));
  }
  State.counters["rss_100_mib"] = Rss100 / 1024.0;
  State.counters["rss_1000_mib"] = Rss1000 / 1024.0;
  State.counters["rss_growth_kib"] = static_cast<double>(Rss1000 - Rss100);
  State.counters["heap_100_kib"] = static_cast<double>(Heap100);
  State.counters["heap_growth_kib"] = static_cast<double>(Heap1000 - Heap100);
}

}  // namespace

// ---------------------------------------------------------------------------
// (h) Servers that never let a request finish: the list load against a page that trickles
// in and against a connection that never completes, and a close while a conversion
// answer trickles in.

// The page address for what the window asks from now on; the old one comes back after.
class TPageAddress {
 public:
  explicit TPageAddress(const std::string& URL) : FSaved(qgetenv("QUORVIX_CONVERTER_URL")) {
    qputenv("QUORVIX_CONVERTER_URL", QByteArray::fromStdString(URL));
  }
  ~TPageAddress() { qputenv("QUORVIX_CONVERTER_URL", FSaved); }

 private:
  QByteArray FSaved;
};

// The overall limit of the window's own clients while the list load is timed: the same
// code as the 90 s of the program, shortened so that a run takes a second.
constexpr int StalledLoadLimitMs = 1000;

void BM_ListLoadStalled(benchmark::State& State) {
  const bool NeverConnects = State.range(0) != 0;
  TDawdlingServer Server(NeverConnects ? TDawdlingServer::TKind::NeverConnects : TDawdlingServer::TKind::Trickle,
                         "HTTP/1.0 200 OK\r\n\r\n<html><body><select name=\"from\">");
  if (NeverConnects && !Server.Full()) return State.SkipWithError("this kernel completed every connection");
  PrepareWindows();  // sets the address of the usual page, once
  const TPageAddress Address(Server.URL("/finance/converter"));
  const int Saved = THTTPSend::DefaultRequestTimeout.exchange(StalledLoadLimitMs);
  double Total = 0;
  bool GaveUp = true;
  for (auto _ : State) {
    TBenchWindow Window;
    const auto Start = TClock::now();
    Window.LoadLists();
    const double Seconds = SecondsSince(Start);
    TQuorvixForm& F = Window.Form();
    GaveUp = GaveUp && !F.ConvertButton->isEnabled() && F.AniIndicator1->isHidden() && F.Rectangle1->isHidden();
    Total += Seconds;
    State.SetIterationTime(Seconds);
  }
  THTTPSend::DefaultRequestTimeout.store(Saved);
  if (!GaveUp) return State.SkipWithError("the load did not end as a failed one");
  State.counters["over_ms"] = Ms(Total / static_cast<double>(State.iterations())) - StalledLoadLimitMs;
}

void BM_CloseWhileAnswerTrickles(benchmark::State& State) {
  TDawdlingServer Server(TDawdlingServer::TKind::Trickle, "HTTP/1.0 200 OK\r\n\r\n<html><body>");
  for (auto _ : State) {
    auto Window = std::make_unique<TBenchWindow>();
    Window->LoadLists();
    if (!ListsFilled(Window->Form())) return State.SkipWithError("the lists were not filled");
    {
      const TPageAddress Address(Server.URL("/finance/converter"));
      Window->Form().ConvertButton->click();
    }
    // The answer has begun to come in.
    if (!SpinUntil([&] { return Server.Sent() > 20; }, 5000)) return State.SkipWithError("no answer began");
    const auto Start = TClock::now();
    Window.reset();  // FormDestroy: the settings written, the request ended, the worker freed
    State.SetIterationTime(SecondsSince(Start));
    if (!SpinUntil([&] { return Server.ClientGone(); }, 5000)) return State.SkipWithError("the request went on");
  }
}

BENCHMARK(BM_ListLoad)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLoadShares)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversion)->Iterations(20)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAnswer)->Iterations(50)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFlush)->Arg(1)->Arg(0)->Iterations(20)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleSwitch)->Iterations(10)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryOver1000Conversions)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLoadStalled)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseWhileAnswerTrickles)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);
