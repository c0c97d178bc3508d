#pragma once
// The application object: title, the default exception handler and its dialog, the
// processing of pending events, the main window's creation, and opening web pages.
// Also the timer, since it lives on the same event loop.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <functional>
#include <utility>

class TForm;

class TApplication {
 public:
  enum class TErrorChoice { Ok, Cancel };

  TApplication();

  // The caption of the error dialog; also answered as the application name until the
  // program installs its own name.
  QString Title;

  // Sets the application icon (nine sizes) before any window exists.
  void Initialize();

  // Creates the main window: the window's constructor builds its components, then its
  // create handler runs. With RequireDerivedFormResource a window that built no
  // components cannot be created.
  template <class T>
  void CreateForm(T*& Reference) {
    auto* Form = new T();
    Reference = Form;
    AfterConstruction(Form);
  }

  // Shows the main window and runs the message loop until the main window is closed.
  void Run();

  // Processes all pending user-interface events, then the posted calls.
  void ProcessMessages();

  // Reports an exception that escaped an event handler: the dialog, captioned with Title,
  // holds its message, a blank line and the two choices. Cancel ends the process with
  // exit code 0.
  void HandleException(std::exception_ptr Error);

  // The message shown for an exception.
  static QString ExceptionMessage(std::exception_ptr Error);

  // Replaceable in tests: shows the error dialog and returns the user's choice.
  std::function<TErrorChoice(const QString& Caption, const QString& Text)> ErrorDialog;
  // Replaceable in tests: what Cancel does.
  std::function<void()> Halt;
  // Replaceable in tests: starts the desktop's browser; false when it could not.
  std::function<bool(const QString& URL)> URLOpener;

  TForm* MainForm() const { return FMainForm; }

  // While the error dialog is up, and for the activation it hands back to a window when
  // it closes, a window's activation changes are the dialog's own, not the user's.
  bool ShowingError() const { return FErrorDialogs > 0; }
  // True at a window's first activation change after an error dialog has closed, when that
  // change comes as the window manager hands the activation back. When the manager gave it
  // to another window instead, the user's own return to this one is a change like any other.
  bool TakeErrorDialogClosed() {
    return std::exchange(FErrorDialogClosed, false) && FErrorDialogClosedAt.elapsed() < HandBackMs;
  }

 private:
  void AfterConstruction(TForm* Form);
  TForm* FMainForm = nullptr;
  int FErrorDialogs = 0;
  bool FErrorDialogClosed = false;
  QElapsedTimer FErrorDialogClosedAt;
  // The hand-back follows the close at once (tens of milliseconds); a second leaves room for
  // a loaded machine and is shorter than a person takes to come back to the window.
  static constexpr qint64 HandBackMs = 1000;
};

extern TApplication* Application;
// On: a window class must come with its component tree.
extern bool RequireDerivedFormResource;

// Runs a handler; an exception that escapes it goes to the default exception handler.
// Every entry from Qt into the program's handlers goes through here.
template <class F>
void Guarded(F&& Handler) noexcept {
  try {
    Handler();
  } catch (...) {
    Application->HandleException(std::current_exception());
  }
}

// Hands a web address to the desktop's browser; returns whether one was started.
bool OpenURL(const QString& URL);

// The main window's base: a fixed-size top-level window with create and destroy events.
class TForm : public QWidget {
  Q_OBJECT
 public:
  enum class TPosition { poDesigned, poDesktopCenter };

  TForm();

  // The client area's corner: Qt does not always know the window manager's frame by the
  // time the window closes, so the frame corner would not round-trip.
  int Left() const { return geometry().x(); }
  int Top() const { return geometry().y(); }
  void SetLeft(int Value) { setGeometry(Value, geometry().y(), width(), height()); }
  void SetTop(int Value) { setGeometry(geometry().x(), Value, width(), height()); }
  // poDesktopCenter centres the window on the desktop when it is first shown.
  TPosition Position = TPosition::poDesigned;

  // Set by the derived class once it has built its components.
  bool HasComponents() const { return FHasComponents; }

 protected:
  void MarkComponentsBuilt() { FHasComponents = true; }
  // The create event: runs once the components are built. (The destroy event is the
  // derived class's destructor, which runs before the components are released.)
  virtual void DoCreate() {}
  // Called when the window becomes or stops being the active window.
  virtual void DoActivate() {}
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  bool FHasComponents = false;
  bool FClosed = false;
  bool FShown = false;
  friend class TApplication;
};

// A timer on the user-interface thread's event loop.
class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* Owner);
  int Interval = 1000;
  bool Enabled() const { return FTimer.isActive(); }
  // Switching it on starts the interval from that moment.
  void SetEnabled(bool Value);
  std::function<void(QObject* Sender)> OnTimer;

 private:
  QTimer FTimer;
};
