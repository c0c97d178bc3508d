// quorvix_screenshot: grabs the main window in each of the six styles, offscreen.
//
// Usage: quorvix_screenshot [--out DIR] [--amount TEXT] [--check DIR]
//   --out DIR      where <style>.png go (default: the current folder)
//   --amount TEXT  the amount to convert before grabbing (default 100)
//   --check DIR    also grab, into DIR, the loading state, an open list with long names, the
//                  chooser's menu, the disabled controls and the pointer and button states,
//                  for a look by eye
//
// The window loads its lists from QUORVIX_CONVERTER_URL (point it at quorvix_standin);
// without a page the window is grabbed as the failed load leaves it. Settings go to a
// temporary folder, so the user's own are neither read nor changed.

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImageWriter>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "mainunit.h"

namespace {

const char* const StyleNames[] = {"air", "blend", "default", "extreme", "modern", "vista"};

// Runs the event loop until Done holds or the time is up.
bool WaitFor(const std::function<bool()>& Done, int Milliseconds) {
  QDeadlineTimer Deadline(Milliseconds);
  while (!Done()) {
    if (Deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void Settle() {
  for (int I = 0; I < 5; ++I) QApplication::processEvents();
}

bool Save(const QPixmap& Picture, const QString& Path) {
  QImageWriter Writer(Path, "png");
  Writer.setQuality(0);  // smallest file
  if (Writer.write(Picture.toImage().convertToFormat(QImage::Format_RGB32))) return true;
  std::fprintf(stderr, "quorvix_screenshot: cannot write %s: %s\n", qPrintable(Path),
               qPrintable(Writer.errorString()));
  return false;
}

void SetStyle(int Index) {
  QuorvixForm->StylePopupBox->PopupBox()->SetItemIndex(Index);
  Settle();
}

void Choose(TD2ComboBox* List, const QString& Text) {
  for (int I = 0; I < List->Count(); ++I)
    if (List->ListItem(I)->Text() == Text) List->SetItemIndex(I);
}

// Pictures of the states that the plain screenshot does not show.
bool GrabChecks(const QDir& Folder) {
  bool Ok = true;
  TQuorvixForm* Form = QuorvixForm;
  // Long names in both lists, to see how they are cut.
  auto* Long = new TD2ListBoxItem(Form->CurrencyFromComboBox);
  Long->SetText(QStringLiteral("United Arab Emirates Dirham"));
  Long->SetParent(Form->CurrencyFromComboBox);
  auto* Longer = new TD2ListBoxItem(Form->CurrencyToComboBox);
  Longer->SetText(QStringLiteral("Bolivian Mvdol (funds code, unit of account)"));
  Longer->SetParent(Form->CurrencyToComboBox);
  for (int I = 0; I < 6; ++I) {
    SetStyle(I);
    const QString Name = QString::fromLatin1(StyleNames[I]);
    Choose(Form->CurrencyFromComboBox, QStringLiteral("United Arab Emirates Dirham"));
    Choose(Form->CurrencyToComboBox, Longer->Text());
    Settle();

    // The target list open; its pop-up is a window of its own, so it is pasted in.
    Form->CurrencyToComboBox->showPopup();
    Settle();
    QPixmap Picture = Form->grab();
    if (QWidget* Popup = Form->CurrencyToComboBox->view()->window(); Popup != Form) {
      QPainter Painter(&Picture);
      Painter.drawPixmap(Form->mapFromGlobal(Popup->pos()), Popup->grab());
    }
    Form->CurrencyToComboBox->hidePopup();
    Ok &= Save(Picture, Folder.filePath(Name + QStringLiteral("-list.png")));

    // The chooser's menu.
    Form->StylePopupBox->PopupBox()->Popup();
    Settle();
    QMenu* Menu = Form->StylePopupBox->PopupBox()->Menu();
    Picture = Form->grab();
    {
      QPainter Painter(&Picture);
      Painter.drawPixmap(Form->mapFromGlobal(Menu->pos()), Menu->grab());
    }
    Menu->hide();
    Ok &= Save(Picture, Folder.filePath(Name + QStringLiteral("-menu.png")));

    // Disabled: the lists and the button as while loading, and the boxes too.
    Form->ConvertButton->setEnabled(false);
    Form->CurrencyFromComboBox->setEnabled(false);
    Form->CurrencyToComboBox->setEnabled(false);
    Form->CurrencyValueEdit->setEnabled(false);
    Form->CurrencyResultEdit->setEnabled(false);
    Settle();
    Ok &= Save(Form->grab(), Folder.filePath(Name + QStringLiteral("-disabled.png")));
    Form->ConvertButton->setEnabled(true);
    Form->CurrencyFromComboBox->setEnabled(true);
    Form->CurrencyToComboBox->setEnabled(true);
    Form->CurrencyValueEdit->setEnabled(true);
    Form->CurrencyResultEdit->setEnabled(true);

    // The pointer over the button, then over the first link, moved as a user would.
    TD2Button* Button = Form->ConvertButton;
    QWindow* Window = Form->windowHandle();
    // The first move only brings the pointer into the window.
    QTest::mouseMove(Window, QPoint(5, 320));
    Settle();
    QTest::mouseMove(Window, Button->mapTo(Form, Button->rect().center()));
    Settle();
    Ok &= Save(Form->grab(), Folder.filePath(Name + QStringLiteral("-hover.png")));
    QTest::mouseMove(Window, Form->Label5->mapTo(Form, Form->Label5->rect().center()));
    Settle();
    Ok &= Save(Form->grab(), Folder.filePath(Name + QStringLiteral("-hoverlink.png")));
    QTest::mouseMove(Window, QPoint(5, 320));
    Settle();
    Button->setDown(true);
    Settle();
    Ok &= Save(Form->grab(), Folder.filePath(Name + QStringLiteral("-pressed.png")));
    Button->setDown(false);
    Button->setFocus(Qt::TabFocusReason);
    Settle();
    Ok &= Save(Form->grab(), Folder.filePath(Name + QStringLiteral("-focus.png")));
    Form->CurrencyValueEdit->setFocus(Qt::TabFocusReason);
    Settle();
  }
  return Ok;
}

}  // namespace

int main(int argc, char** argv) {
  QString Out = QStringLiteral(".");
  QString Amount = QStringLiteral("100");
  QString CheckOut;
  for (int I = 1; I < argc; ++I) {
    const QString Arg = QString::fromLocal8Bit(argv[I]);
    if (Arg == QLatin1String("--out") && I + 1 < argc) {
      Out = QString::fromLocal8Bit(argv[++I]);
    } else if (Arg == QLatin1String("--amount") && I + 1 < argc) {
      Amount = QString::fromLocal8Bit(argv[++I]);
    } else if (Arg == QLatin1String("--check") && I + 1 < argc) {
      CheckOut = QString::fromLocal8Bit(argv[++I]);
    } else {
      std::fprintf(stderr, "usage: quorvix_screenshot [--out DIR] [--amount TEXT] [--check DIR]\n");
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir Home;
  if (!Home.isValid()) {
    std::fprintf(stderr, "quorvix_screenshot: no temporary folder\n");
    return 1;
  }
  qputenv("HOME", Home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", Home.filePath(QStringLiteral("config")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", Home.path().toLocal8Bit());
  // The offscreen platform says so each time a pop-up opens; it changes nothing here.
  qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Text.startsWith(QLatin1String("This plugin does not support"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Text)));
  });

  QApplication Toolkit(argc, argv);
  // A steady text cursor, so that every run gives the same pictures.
  QApplication::setCursorFlashTime(0);
  InstallControlStyle();
  TApplication App;
  Application = &App;
  Application->Title = QStringLiteral("Tavelmo Currency Converter");
  RequireDerivedFormResource = true;
  Application->Initialize();
  // Nothing may wait for a person: an error dialog would.
  Application->ErrorDialog = [](const QString&, const QString& Text) {
    std::fprintf(stderr, "quorvix_screenshot: error: %s\n", qPrintable(Text));
    return TApplication::TErrorChoice::Ok;
  };
  Application->URLOpener = [](const QString&) { return false; };
  Application->CreateForm(QuorvixForm);
  TQuorvixForm* Form = QuorvixForm;
  Form->show();
  Settle();

  QDir Folder(Out);
  if (!Folder.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "quorvix_screenshot: cannot make %s\n", qPrintable(Out));
    return 1;
  }
  bool Ok = true;
  const bool Check = !CheckOut.isEmpty();
  QDir CheckFolder(CheckOut);
  if (Check) {
    if (!CheckFolder.mkpath(QStringLiteral("."))) {
      std::fprintf(stderr, "quorvix_screenshot: cannot make %s\n", qPrintable(CheckOut));
      return 1;
    }
    // The loading state lasts until the timer's first tick, 500 ms on.
    for (int I = 0; I < 6; ++I) {
      SetStyle(I);
      Ok &= Save(Form->grab(), CheckFolder.filePath(QString::fromLatin1(StyleNames[I]) +
                                                    QStringLiteral("-loading.png")));
    }
  }

  // The lists are loaded once the overlay is gone.
  if (!WaitFor([Form] { return !Form->Rectangle1->isVisible(); }, 20000)) {
    std::fprintf(stderr, "quorvix_screenshot: the list load did not end\n");
    return 1;
  }
  Choose(Form->CurrencyFromComboBox, QStringLiteral("US Dollar"));
  Choose(Form->CurrencyToComboBox, QStringLiteral("Euro"));
  Form->CurrencyValueEdit->setText(Amount);
  if (Form->ConvertButton->isEnabled()) {
    const QString Before = Form->CurrencyResultEdit->text();
    Form->CurrencyResultEdit->clear();
    Form->ConvertButton->click();
    if (!WaitFor([Form] { return !Form->CurrencyResultEdit->text().isEmpty(); }, 10000)) {
      std::fprintf(stderr, "quorvix_screenshot: no conversion result\n");
      Form->CurrencyResultEdit->setText(Before);
    }
  } else {
    std::fprintf(stderr, "quorvix_screenshot: the lists did not load; grabbing as they are\n");
  }
  Form->CurrencyValueEdit->setFocus(Qt::OtherFocusReason);
  Form->CurrencyValueEdit->deselect();
  Form->CurrencyValueEdit->setCursorPosition(Form->CurrencyValueEdit->text().size());
  Settle();

  for (int I = 0; I < 6; ++I) {
    SetStyle(I);
    Ok &= Save(Form->grab(), Folder.filePath(QString::fromLatin1(StyleNames[I]) + QStringLiteral(".png")));
  }
  if (Check) Ok &= GrabChecks(CheckFolder);

  delete QuorvixForm;
  QuorvixForm = nullptr;
  return Ok ? 0 : 1;
}
