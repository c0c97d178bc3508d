// Long texts and big files in the window, each case in a process of its own: what a
// style switch, the close and an idle second cost when the lists or the text boxes hold
// long texts, how long a settings file or a style file of a given size takes to read.
//
// Usage: quorvix_bench_texts CASE [ARGS]
//   idle AMOUNT_CHARS           processor share of an idle window whose amount box (focused,
//                               cursor blinking) holds that many characters, restored from
//                               the settings
//   lists ITEMS CHARS           both lists filled with ITEMS items of CHARS characters:
//                               one list opened, two style switches, then the close
//   result CHARS                the result box holds that many characters: two style
//                               switches, then the close
//   settings SHAPE BYTES        a settings file of about BYTES bytes (SHAPE: attribute, one
//                               attribute value that long; elements, empty elements;
//                               attributes, one element with BYTES attributes; entities, one
//                               value of references to an entity of 1,000 characters): the
//                               window shown, then one rewrite on an activation change
//   style BYTES                 a style file of BYTES bytes read by a style container
// Prints one line with the wall and processor times.

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "benchcommon.h"

namespace {

// Wall and processor time of one step.
struct TTimed {
  double Wall = 0, CPU = 0;
};
template <class F>
TTimed Time(F&& Step) {
  const auto Start = TClock::now();
  const double CPUStart = CPUSeconds();
  Step();
  return {SecondsSince(Start), CPUSeconds() - CPUStart};
}

void Settle() {
  for (int I = 0; I < 3; ++I) QCoreApplication::processEvents();
}

// A window as the program creates and shows it, over whatever settings file is there.
TQuorvixForm* ShowWindow() {
  TQuorvixForm* Form = nullptr;
  Application->CreateForm(Form);
  QuorvixForm = Form;
  Form->LoaderTimer->SetEnabled(false);  // no list load: the lists are this run's own
  Form->show();
  if (!ProcessUntil([Form] { return Form->windowHandle() && Form->windowHandle()->isExposed(); }, 20000))
    throw std::runtime_error("the window was never exposed");
  Settle();
  return Form;
}

void WriteFile(const QString& Name, const QByteArray& Bytes) {
  QDir().mkpath(QFileInfo(Name).path());
  QFile File(Name);
  if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size())
    throw std::runtime_error("cannot write " + Name.toStdString());
}

void WriteSettings(const QByteArray& Inside) {
  WriteFile(BenchSettingsFile(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n" + Inside + "</config>\n");
}

void Fill(TD2ComboBox* List, long Items, int Chars) {
  List->Clear();
  List->ListBox()->SetSorted(false);
  for (long I = 0; I < Items; ++I) {
    auto* Item = new TD2ListBoxItem(List);
    Item->SetParent(List);
    QString Text = QString::number(I).rightJustified(8, QLatin1Char('0')) + QLatin1Char(' ');
    Text += QString(std::max(0, Chars - int(Text.size())), QLatin1Char('x'));
    Item->SetText(Text);
  }
  List->ListBox()->SetSorted(true);
  List->SetItemIndex(0);
  List->setEnabled(true);
}

// Two switches, away from Vista and back, each painted; then the close.
void SwitchAndClose(TQuorvixForm* Form, const char* What) {
  const TTimed First = Time([&] {
    Form->StylePopupBox->PopupBox()->SetItemIndex(0);
    Form->repaint();
    Settle();
  });
  const TTimed Second = Time([&] {
    Form->StylePopupBox->PopupBox()->SetItemIndex(5);
    Form->repaint();
    Settle();
  });
  const TTimed Close = Time([&] {
    Form->close();
    delete Form;
    QuorvixForm = nullptr;
    Settle();
  });
  std::printf("%-32s switch %6.3f s (cpu %6.3f), back %6.3f s (cpu %6.3f), close %6.3f s (cpu %6.3f)\n", What,
              First.Wall, First.CPU, Second.Wall, Second.CPU, Close.Wall, Close.CPU);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s idle|lists|result|settings|style ARGS\n", argv[0]);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication QtApp(argc, argv);
  PrepareWindows();
  QFile::remove(BenchSettingsFile());
  const std::string Case = argv[1];
  auto Arg = [&](int I) { return I < argc ? std::atol(argv[I]) : 0L; };
  char What[128];

  if (Case == "idle") {
    WriteSettings("  <currency value=\"" + QByteArray(Arg(2), '1') + "\"/>\n");
    TQuorvixForm* Form = ShowWindow();
    Form->activateWindow();
    Form->CurrencyValueEdit->setFocus();
    Settle();
    const TTimed Idle = Time([] {
      QTimer Stop;
      Stop.setSingleShot(true);
      bool Done = false;
      QObject::connect(&Stop, &QTimer::timeout, [&] { Done = true; });
      Stop.start(5000);
      ProcessUntil([&] { return Done; }, 6000);
    });
    std::printf("idle, amount of %ld chars (box holds %lld): %5.1f %% of a core over %.1f s\n", Arg(2),
                static_cast<long long>(Form->CurrencyValueEdit->text().size()), 100 * Idle.CPU / Idle.Wall,
                Idle.Wall);
    delete Form;
  } else if (Case == "lists") {
    TQuorvixForm* Form = ShowWindow();
    const TTimed Filled = Time([&] {
      Fill(Form->CurrencyFromComboBox, Arg(2), int(Arg(3)));
      Fill(Form->CurrencyToComboBox, Arg(2), int(Arg(3)));
      Form->repaint();
      Settle();
    });
    std::printf("lists of %ld items of %ld chars: filled in %.3f s (cpu %.3f)\n", Arg(2), Arg(3), Filled.Wall,
                Filled.CPU);
    const TTimed Popup = Time([&] {
      Form->CurrencyFromComboBox->showPopup();
      Form->CurrencyFromComboBox->view()->window()->repaint();
      Settle();
      Form->CurrencyFromComboBox->hidePopup();
      Settle();
    });
    std::printf("  the list opened and painted, then closed: %.3f s (cpu %.3f)\n", Popup.Wall, Popup.CPU);
    std::snprintf(What, sizeof What, "lists %ld x %ld chars", Arg(2), Arg(3));
    SwitchAndClose(Form, What);
  } else if (Case == "result") {
    TQuorvixForm* Form = ShowWindow();
    Form->CurrencyResultEdit->setText(QString(int(Arg(2)), QLatin1Char('7')));
    Form->repaint();
    Settle();
    std::snprintf(What, sizeof What, "result of %ld chars (box %lld)", Arg(2),
                  static_cast<long long>(Form->CurrencyResultEdit->text().size()));
    SwitchAndClose(Form, What);
  } else if (Case == "settings") {
    const std::string Shape = argc > 2 ? argv[2] : "";
    const long Bytes = Arg(3);
    if (Shape == "attribute") {
      WriteSettings("  <currency value=\"1\" result=\"" + QByteArray(Bytes, '7') + "\"/>\n");
    } else if (Shape == "elements") {
      WriteSettings(QByteArray("<a/>").repeated(Bytes / 4));
    } else if (Shape == "attributes") {
      QByteArray Inside = "  <e";
      for (long I = 0; I < Bytes; ++I) Inside += " a" + QByteArray::number(I, 36) + "=\"\"";
      WriteSettings(Inside + "/>\n");
    } else if (Shape == "entities") {
      WriteFile(BenchSettingsFile(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE config [<!ENTITY a \"" +
                                         QByteArray(1000, '7') + "\">]>\n<config>\n  <currency result=\"" +
                                         QByteArray("&a;").repeated(Bytes / 3) + "\"/>\n</config>\n");
    } else {
      std::fprintf(stderr, "shape: attribute, elements, attributes or entities\n");
      return 2;
    }
    const long Size = QFile(BenchSettingsFile()).size();
    TQuorvixForm* Form = nullptr;
    const TTimed Shown = Time([&] { Form = ShowWindow(); });
    TQuorvixFormProbe::LoaderTimerTimer(*Form);  // the load ends (no server), so activations save
    Form->move(Form->pos() + QPoint(1, 1));
    std::string Refused;
    const TTimed Rewrite = Time([&] {
      try {
        TQuorvixFormProbe::WindowActivated(*Form);
      } catch (const std::exception& Error) {
        Refused = std::string(" (") + Error.what() + ")";
      }
    });
    std::printf("settings file, %s, %ld bytes: shown after %6.3f s (cpu %6.3f), rewrite %6.3f s (cpu %6.3f), "
                "%d errors, peak %ld MiB, file now %lld bytes%s\n",
                Shape.c_str(), Size, Shown.Wall, Shown.CPU, Rewrite.Wall, Rewrite.CPU, HandledErrors(),
                StatusKiB("VmHWM:") / 1024, static_cast<long long>(QFile(BenchSettingsFile()).size()), Refused.c_str());
    delete Form;
  } else if (Case == "style") {
    TQuorvixForm* Form = ShowWindow();
    QTemporaryFile Style;
    if (!Style.open()) return 1;
    // Rules of the shipped kind, repeated up to the size.
    const QByteArray Rule = "QPushButton { color: #102030; background: #f0f0f0; border: 1px solid #808080; }\n";
    QByteArray Sheet;
    while (Sheet.size() + Rule.size() <= Arg(2)) Sheet += Rule;
    Style.write(Sheet);
    Style.flush();
    const long PeakBefore = StatusKiB("VmHWM:");
    const TTimed Read = Time([&] {
      Form->VistaStyle->SetFileName(Style.fileName());
      Form->repaint();
      Settle();
    });
    std::printf("style file of %lld bytes: read and applied in %6.3f s (cpu %6.3f), peak +%ld MiB, held %lld chars\n",
                static_cast<long long>(Sheet.size()), Read.Wall, Read.CPU, (StatusKiB("VmHWM:") - PeakBefore) / 1024,
                static_cast<long long>(Form->VistaStyle->Resource().size()));
    delete Form;
  } else {
    std::fprintf(stderr, "unknown case %s\n", Case.c_str());
    return 2;
  }
  return 0;
}
