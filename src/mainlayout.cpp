// The main window's component tree: every position, size, text, font, colour and event
// binding of the layout, in the layout's order (a later sibling lies over an earlier one).

#include <QFont>

#include "mainunit.h"

namespace {

// Creates a T with Parent handed to its constructor, names it for lookup and places it at X, Y
// with the given size; every control of the layout below is built through it.
template <class T, class P>
T* Make(P* Parent, const char* Name, int X, int Y, int Width, int Height) {
  auto* Object = new T(Parent);
  Object->setObjectName(QString::fromLatin1(Name));
  Object->setGeometry(X, Y, Width, Height);
  return Object;
}

// Tag is each style's place in the style list: AIR 0, Blend 1, Default 2, Extreme 3, Modern 4,
// Vista 5, as set on the style objects further down.
TD2Resources* MakeStyle(QObject* Owner, const char* Name, int Tag) {
  auto* Style = new TD2Resources(Owner);
  Style->setObjectName(QString::fromLatin1(Name));
  Style->Tag = Tag;
  return Style;
}

// Starts from the widget's current font, so only the size changes and the family from the window
// font is kept; the two amount boxes get 24 pixels in place of the window's 13.
void SetPixelSize(QWidget* Widget, int Size) {
  QFont Font = Widget->font();
  Font.setPixelSize(Size);
  Widget->setFont(Font);
}

// Right-aligned on one line, so each caption ends just before its box: the labels span x 10 to 62
// and the boxes start at 68.
void MakeCaption(TD2Label* Label, const char* Text) {
  Label->setText(QString::fromUtf8(Text));
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label->setWordWrap(false);
}

// The logo for a screen's pixel ratio: at 1x the 1x file as it is, at 2x and above the 2x
// file (marked 2x by its name), in between the 2x file scaled down. Loading by name never
// picks the @2x file, and Qt's icon would stretch the 1x one at 1.5.
QPixmap LogoPicture(qreal Ratio) {
  // For example, at ratio 1.5 the 2x file is scaled to 83×40 × 1.5 = 124.5×60, rounded to 125×60,
  // then marked 1.5 so it draws in the image's 83×40 frame.
  if (Ratio <= 1) return QPixmap(QStringLiteral(":/logo.png"));
  QPixmap Sharp(QStringLiteral(":/logo@2x.png"));
  if (Ratio >= 2) return Sharp;
  QPixmap Picture = Sharp.scaled((QSizeF(83, 40) * Ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Picture.setDevicePixelRatio(Ratio);
  return Picture;
}

// Hit testing is switched on so that clicks reach the label; CreateComponents binds those clicks
// to Label5Click and Label6Click.
void MakeLink(TD2Label* Label, const char* Text) {
  Label->setText(QString::fromUtf8(Text));
  Label->setAlignment(Qt::AlignCenter);
  Label->setCursor(Qt::PointingHandCursor);
  Label->SetHitTest(true);
}

}  // namespace

const QString TQuorvixForm::MakerURL = QStringLiteral("http://www.tavelmo.test/?ref=quorvix");
const QString TQuorvixForm::ToolkitURL = QStringLiteral("https://www.qt.io/?ref=tavelmo.test");

// Builds the whole tree. Event handlers are bound only at the end, after every value is in place.
void TQuorvixForm::CreateComponents() {
  InitResources();
  setObjectName(QStringLiteral("QuorvixForm"));
  setWindowTitle(QStringLiteral("Tavelmo Currency Converter"));
  // A single border: the window can be moved and minimised, not resized or maximised.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // Same size as the scene and background below, so the background fills the window exactly.
  setFixedSize(326, 331);
  move(486, 227);
  QFont WindowFont(QStringLiteral("Menlo"));
  WindowFont.setPixelSize(13);
  setFont(WindowFont);

  ControlsScene = Make<TD2Scene>(this, "ControlsScene", 0, 0, 326, 331);
  Root1 = Make<TD2Background>(ControlsScene, "Root1", 0, 0, 326, 331);

  // The tool bar is 47 high; the overlay further down starts at y 47 with height 284, which is 331
  // − 47, so it covers everything below the bar.
  ToolBar1 = Make<TD2ToolBar>(Root1, "ToolBar1", 0, 0, 326, 47);
  StylePopupBox = Make<TD2CompoundPopupBox>(ToolBar1, "StylePopupBox", 142, 14, 177, 21);
  StylePopupBox->TextLabel()->setGeometry(0, 0, 70, 21);
  MakeCaption(StylePopupBox->TextLabel(), "Style : ");
  StylePopupBox->PopupBox()->setGeometry(75, 0, 102, 21);
  StylePopupBox->PopupBox()->Items = {QStringLiteral("AIR"),     QStringLiteral("Blend"),
                                      QStringLiteral("Default"), QStringLiteral("Extreme"),
                                      QStringLiteral("Modern"),  QStringLiteral("Vista")};
  // Item 5 is "Vista", matching the VistaStyle that the scene is given near the end.
  StylePopupBox->PopupBox()->SetItemIndex(5);
  Image1 = Make<TD2Image>(ToolBar1, "Image1", 12, 4, 83, 40);
  Image1->setPixmap(LogoPicture(devicePixelRatioF()));
  Image1->setToolTip(QStringLiteral("Tavelmo Finance"));
  AniIndicator1 = Make<TD2AniIndicator>(ToolBar1, "AniIndicator1", 103, 6, 30, 35);
  // Hidden when the window is built.
  AniIndicator1->setVisible(false);

  ConvertButton = Make<TD2Button>(Root1, "ConvertButton", 123, 234, 80, 22);
  ConvertButton->setText(QStringLiteral("Convert"));
  CurrencyValueEdit = Make<TD2TextBox>(Root1, "CurrencyValueEdit", 68, 62, 220, 39);
  SetPixelSize(CurrencyValueEdit, 24);
  CurrencyFromComboBox = Make<TD2ComboBox>(Root1, "CurrencyFromComboBox", 68, 113, 220, 22);
  CurrencyToComboBox = Make<TD2ComboBox>(Root1, "CurrencyToComboBox", 68, 147, 220, 22);
  CurrencyResultEdit = Make<TD2TextBox>(Root1, "CurrencyResultEdit", 68, 180, 220, 39);
  SetPixelSize(CurrencyResultEdit, 24);
  CurrencyResultEdit->setReadOnly(true);

  Label1 = Make<TD2Label>(Root1, "Label1", 10, 74, 52, 15);
  MakeCaption(Label1, "Value : ");
  Label2 = Make<TD2Label>(Root1, "Label2", 10, 116, 52, 15);
  MakeCaption(Label2, "From : ");
  Label3 = Make<TD2Label>(Root1, "Label3", 10, 150, 52, 15);
  MakeCaption(Label3, "To : ");
  Label4 = Make<TD2Label>(Root1, "Label4", 10, 192, 52, 15);
  MakeCaption(Label4, "Result : ");
  Label5 = Make<TD2Label>(Root1, "Label5", 53, 271, 220, 18);
  MakeLink(Label5, "©   2 0 2 6   t a v e l m o . t e s t");
  Label6 = Make<TD2Label>(Root1, "Label6", 53, 296, 220, 18);
  MakeLink(Label6, "B u i l t   w i t h   Q t");

  // The dimming overlay and the wait banner over everything below the tool bar.
  Rectangle1 = Make<TD2Rectangle>(Root1, "Rectangle1", 0, 47, 326, 284);
  // Created after the controls, so the overlay and the banner lie over them.
  Rectangle1->Fill = QColor(0x33, 0x33, 0x33);
  Rectangle1->Opacity = 0.5;
  // Centred across the width: (326 − 280) / 2 = 23.
  Rectangle2 = Make<TD2Rectangle>(Root1, "Rectangle2", 23, 145, 280, 50);
  Rectangle2->Fill = QColor(0x33, 0x33, 0x33);
  Rectangle2->Stroke = QColor(0xFF, 0xFF, 0xFF);
  Rectangle2->StrokeThickness = 4;
  // Inset by the 4-pixel stroke on each side: 280 − 8 = 272 wide, 50 − 8 = 42 high.
  Text1 = Make<TD2Text>(Rectangle2, "Text1", 4, 4, 272, 42);
  Text1->SetText(QStringLiteral("Please wait..."));
  Text1->Color = QColor(0xFF, 0xFF, 0xFF);
  Text1->Font = Text1->font();
  Text1->Font.setPixelSize(20);
  Text1->Font.setBold(true);
  Text1->Font.setStyleStrategy(QFont::NoSubpixelAntialias);
  ShadowEffect1 = new TD2ShadowEffect(Rectangle2);
  ShadowEffect1->setObjectName(QStringLiteral("ShadowEffect1"));
  ShadowEffect1->Setup(3, 45, 0.6, 0.9, QColor(0, 0, 0));

  VistaStyle = MakeStyle(this, "VistaStyle", 5);
  ExtremeStyle = MakeStyle(this, "ExtremeStyle", 3);
  LoaderTimer = new TTimer(this);
  LoaderTimer->setObjectName(QStringLiteral("LoaderTimer"));
  LoaderTimer->Interval = 500;
  AirStyle = MakeStyle(this, "AirStyle", 0);
  ModernStyle = MakeStyle(this, "ModernStyle", 4);
  BlendStyle = MakeStyle(this, "BlendStyle", 1);
  DefaultStyle = MakeStyle(this, "DefaultStyle", 2);
  // Only the root name is set here; no file name is given to the store at this point.
  AppConfig = std::make_unique<TXMLConfig>();
  AppConfig->SetRootName(QStringLiteral("config"));

  ControlsScene->SetStyle(VistaStyle);

  // Each call places its second control right after its first. The chain runs amount, source list,
  // target list, result, button, then the style list.
  setTabOrder(CurrencyValueEdit, CurrencyFromComboBox);
  setTabOrder(CurrencyFromComboBox, CurrencyToComboBox);
  setTabOrder(CurrencyToComboBox, CurrencyResultEdit);
  setTabOrder(CurrencyResultEdit, ConvertButton);
  setTabOrder(ConvertButton, StylePopupBox->PopupBox());
  // Typing goes to the amount box, the first in the tab order.
  CurrencyValueEdit->setFocus();

  // Event bindings, once every setting is in place.
  StylePopupBox->OnChange = [this](QObject* Sender) { StylePopupBoxChange(Sender); };
  // Each lambda captures this, so the handlers run on this form.
  ConvertButton->OnClick = [this](QObject* Sender) { ConvertButtonClick(Sender); };
  // Key and KeyChar come by reference, so the handler can change them in place.
  CurrencyValueEdit->OnKeyDown = [this](QObject* Sender, std::uint16_t& Key, char16_t& KeyChar,
                                        TShiftState Shift) {
    CurrencyValueEditKeyDown(Sender, Key, KeyChar, Shift);
  };
  Label5->OnClick = [this](QObject* Sender) { Label5Click(Sender); };
  Label6->OnClick = [this](QObject* Sender) { Label6Click(Sender); };
  LoaderTimer->OnTimer = [this](QObject* Sender) { LoaderTimerTimer(Sender); };

  MarkComponentsBuilt();
}
