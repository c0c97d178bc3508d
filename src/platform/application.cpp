/*
 * Implements the application object, the window base and the timer on top of Qt. Handlers entered
 * through Guarded send escaping exceptions to HandleException, which shows the error dialog and,
 * on Cancel, calls Halt. While the dialog is up, HandleException keeps a count and records when it
 * closed. TForm::changeEvent reads both, so that activation changes caused by the dialog do not
 * re-run DoActivate. AfterConstruction makes the first form created the main form and runs its
 * create event guarded.
 */
#include "platform/application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/sysutils.h"

namespace {

// Any answer other than Cancel counts as Ok.
TApplication::TErrorChoice ShowErrorDialog(const QString& Caption, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok | QMessageBox::Cancel);
  return Box.exec() == QMessageBox::Cancel ? TApplication::TErrorChoice::Cancel
                                           : TApplication::TErrorChoice::Ok;
}

QString TitleAsApplicationName() { return Application ? Application->Title : QString(); }

constexpr int IconSizes[] = {256, 128, 96, 72, 64, 48, 32, 24, 16};

}  // namespace

TApplication* Application = nullptr;
bool RequireDerivedFormResource = false;

TApplication::TApplication()
    : ErrorDialog(ShowErrorDialog),
      Halt([] {
        // All C streams are flushed because _Exit skips destructors and atexit handlers, so no
        // window's destroy event, and no settings save, runs on Cancel.
        std::fflush(nullptr);
        std::_Exit(0);
      }),
      URLOpener([](const QString& URL) { return QDesktopServices::openUrl(QUrl(URL)); }) {
  OnGetApplicationName = TitleAsApplicationName;
}

void TApplication::Initialize() {
  QIcon Icon;
  // Each size names its own resource, e.g. 48 gives ":/icons/quorvix-48.png".
  for (int Size : IconSizes) Icon.addFile(QStringLiteral(":/icons/quorvix-%1.png").arg(Size), QSize(Size, Size));
  QApplication::setWindowIcon(Icon);
}

void TApplication::AfterConstruction(TForm* Form) {
  if (RequireDerivedFormResource && !Form->HasComponents())
    throw std::runtime_error("Form resource " + std::string(Form->metaObject()->className()) +
                             " not found.");
  // A later form never replaces the main form.
  if (!FMainForm) FMainForm = Form;
  Guarded([Form] { Form->DoCreate(); });
}

void TApplication::Run() {
  if (FMainForm) FMainForm->show();
  QApplication::exec();
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Objects whose deleteLater was called are released during this call as well.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString TApplication::ExceptionMessage(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return QString::fromUtf8(E.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void TApplication::HandleException(std::exception_ptr Error) {
  const QString Text = ExceptionMessage(Error) + QStringLiteral("\n\n") +
                       QStringLiteral("Press OK to ignore and risk data corruption.\n") +
                       QStringLiteral("Press Cancel to kill the program.");
  // The count is raised only while the dialog is open, so ShowingError is true for exactly that
  // span, nested dialogs included.
  ++FErrorDialogs;
  const TErrorChoice Choice = ErrorDialog(Title, Text);
  --FErrorDialogs;
  // Flag and clock together let the next activation change be recognised as the hand-back if it
  // comes within HandBackMs.
  FErrorDialogClosed = true;
  FErrorDialogClosedAt.start();
  if (Choice == TErrorChoice::Cancel) Halt();
}

bool OpenURL(const QString& URL) { return Application && Application->URLOpener(URL); }

TForm::TForm() : QWidget(nullptr) {}

void TForm::showEvent(QShowEvent* Event) {
  if (!FShown) {
    FShown = true;
    if (Position == TPosition::poDesktopCenter) {
      if (const QScreen* Screen = screen()) {
        const QRect Area = Screen->availableGeometry();
        // expandedTo covers a frame the window manager has not reported yet. E.g. area x 0, width
        // 1920, outer width 400 gives x = (1920 - 400) / 2 = 760.
        const QSize Outer = frameGeometry().size().expandedTo(size());
        move(Area.x() + (Area.width() - Outer.width()) / 2,
             Area.y() + (Area.height() - Outer.height()) / 2);
      }
    }
  }
  QWidget::showEvent(Event);
}

void TForm::changeEvent(QEvent* Event) {
  // The error dialog takes the activation when it opens and hands it back when it closes.
  // Were those changes handled, a handler that fails each time (a settings file that
  // cannot be written) would raise the dialog again without end.
  // The activation that a closed window loses is not handled either: the destroy event
  // that follows saves all the same, and would report the same failure a second time.
  if (Event->type() == QEvent::ActivationChange && !FClosed && !(Application && Application->ShowingError())) {
    // Taking the flag clears it, even when this change turns out not to be the hand-back.
    const bool HandedBack = Application && Application->TakeErrorDialogClosed() && isActiveWindow();
    if (!HandedBack) Guarded([this] { DoActivate(); });
  }
  QWidget::changeEvent(Event);
}

void TForm::closeEvent(QCloseEvent* Event) {
  QWidget::closeEvent(Event);
  // A close that a handler ignored leaves the window handling activation changes.
  FClosed = Event->isAccepted();
}

TTimer::TTimer(QObject* Owner) : QObject(Owner) {
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
    if (OnTimer) Guarded([this] { OnTimer(this); });
  });
}

void TTimer::SetEnabled(bool Value) {
  if (Value) {
    // Starting an active timer restarts it with the current Interval.
    FTimer.start(Interval);
  } else {
    FTimer.stop();
  }
}
