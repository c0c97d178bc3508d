#include "platform/application.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/sysutils.h"

namespace {

TApplication::TErrorChoice ShowErrorDialog(const QString& Caption, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok | QMessageBox::Cancel);
  return Box.exec() == QMessageBox::Cancel ? TApplication::TErrorChoice::Cancel
                                           : TApplication::TErrorChoice::Ok;
}

QString TitleAsApplicationName() { return Application ? Application->Title : QString(); }

// Waited for before the first text is laid out; waits itself at exit if nobody did.
std::future<void> FontConfiguration;

constexpr int IconSizes[] = {256, 128, 96, 72, 64, 48, 32, 24, 16};

std::vector<QImage> DecodeIconImages() {
  std::vector<QImage> Images;
  for (int Size : IconSizes) {
    QImage Image;
    if (QImageReader(QStringLiteral(":/icons/quorvix-%1.png").arg(Size)).read(&Image) &&
        Image.size() == QSize(Size, Size))
      Images.push_back(Image);
  }
  return Images;
}

// An icon whose images are decoded elsewhere: its sizes are known at once, its pictures
// are made from the images when one is first needed (on this thread, as pixmaps must be).
class TDecodingIconEngine : public QIconEngine {
 public:
  explicit TDecodingIconEngine(std::shared_future<std::vector<QImage>> Images) : FImages(std::move(Images)) {}

  QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
    return Icon().pixmap(Size, Mode, State);
  }
  QPixmap scaledPixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State, qreal Scale) override {
    return Icon().pixmap(Size, Scale, Mode, State);
  }
  void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override {
    Icon().paint(Painter, Rect, Qt::AlignCenter, Mode, State);
  }
  QSize actualSize(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
    return Icon().actualSize(Size, Mode, State);
  }
  QList<QSize> availableSizes(QIcon::Mode Mode, QIcon::State State) override {
    if (Mode != QIcon::Normal || State != QIcon::Off) return Icon().availableSizes(Mode, State);
    QList<QSize> Sizes;
    for (int Size : IconSizes) Sizes.append(QSize(Size, Size));
    return Sizes;
  }
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("TDecodingIconEngine"); }
  QIconEngine* clone() const override { return new TDecodingIconEngine(*this); }

 private:
  QIcon& Icon() {
    if (!FIcon) {
      FIcon.emplace();
      for (const QImage& Image : FImages.get()) FIcon->addPixmap(QPixmap::fromImage(Image));
    }
    return *FIcon;
  }
  std::shared_future<std::vector<QImage>> FImages;
  std::optional<QIcon> FIcon;
};

}  // namespace

void PreloadFontConfiguration() {
  if (!FontConfiguration.valid()) FontConfiguration = std::async(std::launch::async, [] { FcInit(); });
}

TApplication* Application = nullptr;
bool RequireDerivedFormResource = false;

TApplication::TApplication()
    : ErrorDialog(ShowErrorDialog),
      Halt([] {
        std::fflush(nullptr);
        std::_Exit(0);
      }),
      URLOpener([](const QString& URL) { return QDesktopServices::openUrl(QUrl(URL)); }) {
  OnGetApplicationName = TitleAsApplicationName;
}

void TApplication::Initialize() {
  QApplication::setWindowIcon(
      QIcon(new TDecodingIconEngine(std::async(std::launch::async, DecodeIconImages).share())));
  // Qt would read the configuration a second time if it came to it first.
  if (FontConfiguration.valid()) FontConfiguration.get();
}

void TApplication::AfterConstruction(TForm* Form) {
  if (RequireDerivedFormResource && !Form->HasComponents())
    throw std::runtime_error("Form resource " + std::string(Form->metaObject()->className()) +
                             " not found.");
  if (!FMainForm) FMainForm = Form;
  Guarded([Form] { Form->DoCreate(); });
}

void TApplication::Run() {
  if (FMainForm) FMainForm->show();
  QApplication::exec();
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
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
  if (ErrorDialog(Title, Text) == TErrorChoice::Cancel) Halt();
}

bool OpenURL(const QString& URL) { return Application && Application->URLOpener(URL); }

TForm::TForm() : QWidget(nullptr) {}

void TForm::showEvent(QShowEvent* Event) {
  if (!FShown) {
    FShown = true;
    if (Position == TPosition::poDesktopCenter) {
      if (const QScreen* Screen = screen()) {
        const QRect Area = Screen->availableGeometry();
        const QSize Outer = frameGeometry().size().expandedTo(size());
        move(Area.x() + (Area.width() - Outer.width()) / 2,
             Area.y() + (Area.height() - Outer.height()) / 2);
      }
    }
  }
  QWidget::showEvent(Event);
}

void TForm::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::ActivationChange) Guarded([this] { DoActivate(); });
  QWidget::changeEvent(Event);
}

TTimer::TTimer(QObject* Owner) : QObject(Owner) {
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
    if (OnTimer) Guarded([this] { OnTimer(this); });
  });
}

void TTimer::SetEnabled(bool Value) {
  if (Value) {
    FTimer.start(Interval);
  } else {
    FTimer.stop();
  }
}
