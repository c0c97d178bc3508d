// The converter's window built from plain Qt widgets: the same geometry, texts, fonts, logo,
// icon, drop shadow and Vista style sheet, none of the program's logic. What Qt itself costs
// for that window is the floor the converter's start-up is held against.
//
//   quorvix_bench_styled <CLOCK_MONOTONIC ns taken by the parent just before it spawned us>
//
// Prints the start-up programs' line (see frameprobe.h); app is the application object made,
// init the icon set, form the window built.

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include "frameprobe.h"

namespace {

// Every widget goes through here: owned by Parent, named for the style sheet's #name selectors and
// placed at a fixed geometry.
template <class T>
T* Make(QWidget* Parent, const char* Name, int X, int Y, int Width, int Height) {
  auto* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  Widget->setGeometry(X, Y, Width, Height);
  return Widget;
}

// Pixel size rather than points, so the text size does not follow the screen's dots per inch.
QFont PixelFont(const QString& Family, int Size) {
  QFont Font(Family);
  Font.setPixelSize(Size);
  return Font;
}

// Right-aligned, so each caption ends against the control it names.
QLabel* Caption(QWidget* Parent, const char* Name, int X, int Y, int Width, int Height, const char* Text) {
  auto* Label = Make<QLabel>(Parent, Name, X, Y, Width, Height);
  Label->setText(QString::fromUtf8(Text));
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return Label;
}

// Every link has x 53 and a 220-wide box, centred in the 326-pixel window: 53 + 220 + 53 = 326.
QLabel* Link(QWidget* Parent, const char* Name, int Y, const char* Text) {
  auto* Label = Make<QLabel>(Parent, Name, 53, Y, 220, 18);
  Label->setText(QString::fromUtf8(Text));
  Label->setAlignment(Qt::AlignCenter);
  Label->setCursor(Qt::PointingHandCursor);
  return Label;
}

// The converter's Vista sheet, its own control classes read as the Qt classes they are made of.
QString VistaSheet() {
  // Read from beside the executable; with no file the sheet is empty and the window keeps Qt's
  // default look.
  QFile File(QCoreApplication::applicationDirPath() + QStringLiteral("/styles/vista.orcastyle"));
  if (!File.open(QIODevice::ReadOnly)) return {};
  QString Sheet = QString::fromUtf8(File.readAll());
  const std::pair<const char*, const char*> Classes[] = {
      {"TD2(Background|ToolBar|AniIndicator)#", "QWidget#"}, {"TD2Label\\b", "QLabel"},
      {"TD2(PopupBox|Button)\\b", "QPushButton"},             {"TD2TextBox\\b", "QLineEdit"},
      {"TD2ComboBox\\b", "QComboBox"}};
  // Each pattern is a regular expression, so TD2PopupBox becomes QPushButton, and the \b stops a
  // longer class name from matching.
  for (const auto& [Class, Qt] : Classes) Sheet.replace(QRegularExpression(QString::fromLatin1(Class)), Qt);
  // The converter's banner text is drawn by itself, untouched by the sheet's label colour.
  return Sheet + QStringLiteral("QLabel#Text1 { color: #ffffff; }\n");
}

}  // namespace

int main(int argc, char** argv) {
  ProbeStart(argc, argv);
  TFrameProbeApplication Toolkit(argc, argv);
  ProbeStamps.App = ProbeNowNs();
  QIcon Icon;
  // All nine sizes are added before the init stamp, so the icon work counts in init.
  for (int Size : {256, 128, 96, 72, 64, 48, 32, 24, 16})
    Icon.addFile(QStringLiteral(":/icons/quorvix-%1.png").arg(Size), QSize(Size, Size));
  QApplication::setWindowIcon(Icon);
  ProbeStamps.Init = ProbeNowNs();

  QWidget Window;
  Window.setWindowTitle(QStringLiteral("Tavelmo Currency Converter"));
  // CustomizeWindowHint with only these hints leaves out the maximize button, and setFixedSize
  // below prevents resizing as well.
  Window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  Window.setFixedSize(326, 331);
  Window.move(486, 227);
  Window.setFont(PixelFont(QStringLiteral("Menlo"), 13));

  // Scene and Root both fill the window; the sheet set on Scene reaches every control beneath it.
  auto* Scene = Make<QWidget>(&Window, "ControlsScene", 0, 0, 326, 331);
  Scene->setFont(PixelFont(QStringLiteral("Ubuntu"), 12));
  auto* Root = Make<QWidget>(Scene, "Root1", 0, 0, 326, 331);
  // WA_StyledBackground makes a plain QWidget draw the background that the sheet gives its #name
  // rule.
  Root->setAttribute(Qt::WA_StyledBackground);
  Root->setAutoFillBackground(true);

  auto* ToolBar = Make<QWidget>(Root, "ToolBar1", 0, 0, 326, 47);
  ToolBar->setAttribute(Qt::WA_StyledBackground);
  auto* Chooser = Make<QWidget>(ToolBar, "StylePopupBox", 142, 14, 177, 21);
  Caption(Chooser, "TextLabel", 0, 0, 70, 21, "Style : ");
  auto* Choice = Make<QPushButton>(Chooser, "PopupBox", 75, 0, 102, 21);
  Choice->setText(QStringLiteral("Vista"));
  // A menu gives the push button the drop-down arrow of a popup box.
  Choice->setMenu(new QMenu(Choice));
  auto* Logo = Make<QLabel>(ToolBar, "Image1", 12, 4, 83, 40);
  Logo->setPixmap(QPixmap(QStringLiteral(":/logo.png")));
  Logo->setToolTip(QStringLiteral("Tavelmo Finance"));

  Make<QPushButton>(Root, "ConvertButton", 123, 234, 80, 22)->setText(QStringLiteral("Convert"));
  auto* Value = Make<QLineEdit>(Root, "CurrencyValueEdit", 68, 62, 220, 39);
  Value->setFont(PixelFont(QStringLiteral("Ubuntu"), 24));
  Value->setText(QStringLiteral("1"));
  // Both lists start disabled with a single Loading... item.
  for (auto [Name, Y] : {std::pair{"CurrencyFromComboBox", 113}, std::pair{"CurrencyToComboBox", 147}}) {
    auto* List = Make<QComboBox>(Root, Name, 68, Y, 220, 22);
    List->addItem(QStringLiteral("Loading..."));
    List->setEnabled(false);
  }
  auto* Result = Make<QLineEdit>(Root, "CurrencyResultEdit", 68, 180, 220, 39);
  Result->setFont(PixelFont(QStringLiteral("Ubuntu"), 24));
  Result->setReadOnly(true);
  Caption(Root, "Label1", 10, 74, 52, 15, "Value : ");
  Caption(Root, "Label2", 10, 116, 52, 15, "From : ");
  Caption(Root, "Label3", 10, 150, 52, 15, "To : ");
  Caption(Root, "Label4", 10, 192, 52, 15, "Result : ");
  Link(Root, "Label5", 271, "©   2 0 2 6   t a v e l m o . t e s t");
  Link(Root, "Label6", 296, "B u i l t   w i t h   Q t");

  // The dimming overlay and the wait banner with its shadow.
  auto* Overlay = Make<QWidget>(Root, "Rectangle1", 0, 47, 326, 284);
  // A dark fill at alpha 0x80, about half transparent, over everything below the 47-pixel tool
  // bar.
  Overlay->setAutoFillBackground(true);
  QPalette Dim;
  Dim.setColor(QPalette::Window, QColor(0x33, 0x33, 0x33, 0x80));
  Overlay->setPalette(Dim);
  // Created after the overlay as a sibling, so it is stacked above it.
  auto* Banner = Make<QFrame>(Root, "Rectangle2", 23, 145, 280, 50);
  Banner->setFrameStyle(QFrame::Box | QFrame::Plain);
  Banner->setLineWidth(4);
  QPalette BannerColours;
  BannerColours.setColor(QPalette::Window, QColor(0x33, 0x33, 0x33));
  BannerColours.setColor(QPalette::WindowText, Qt::white);
  Banner->setPalette(BannerColours);
  Banner->setAutoFillBackground(true);
  auto* Wait = Make<QLabel>(Banner, "Text1", 4, 4, 272, 42);
  QFont WaitFont = PixelFont(QStringLiteral("Ubuntu"), 20);
  WaitFont.setBold(true);
  WaitFont.setStyleStrategy(QFont::NoSubpixelAntialias);
  Wait->setFont(WaitFont);
  Wait->setAlignment(Qt::AlignCenter);
  Wait->setText(QStringLiteral("Please wait..."));
  auto* Shadow = new QGraphicsDropShadowEffect(Banner);
  // A three-pixel offset at 45 degrees: 3 × 0.7071 ≈ 2.12 on each axis.
  Shadow->setOffset(3 * 0.7071, 3 * 0.7071);
  Shadow->setBlurRadius(6);
  Shadow->setColor(QColor(0, 0, 0, 230));
  Banner->setGraphicsEffect(Shadow);

  // Applied once every child exists; the restyled sheet covers the tool bar, lists, edits and
  // labels alike.
  Scene->setStyleSheet(VistaSheet());
  Value->setFocus();
  // The form stamp closes the build, so show, polish and the first paint all count toward frame.
  ProbeStamps.Form = ProbeNowNs();

  // Set before show, so the probe can see the window's first expose.
  Toolkit.Watched = &Window;
  ProbeArmTimeout();
  Window.show();
  QApplication::exec();
  // Reached only if the event loop ends without the probe's report, since that report ends the
  // process by itself.
  return 1;
}
