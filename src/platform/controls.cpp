#include "platform/controls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/application.h"

namespace {

// Lists open below their box rather than over the chosen item.
class TControlStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    if (Hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }
};

// No more of a text than this can show in a box or a list row of the layout (220 pixels
// wide); laying out the rest of a longer one would only cost time at every paint.
constexpr qsizetype ShownTextLength = 1000;

// Rows of a drop-down list are the box's height less 4.
class TRowDelegate : public QStyledItemDelegate {
 public:
  TRowDelegate(QComboBox* Box) : QStyledItemDelegate(Box), FBox(Box) {}
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
    Size.setHeight(std::max(1, FBox->height() - 4));
    return Size;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    Option->text.truncate(ShownTextLength);
  }

 private:
  QComboBox* FBox;
};

std::uint16_t VirtualKey(const QKeyEvent* Event) {
  const int K = Event->key();
  if (K >= Qt::Key_A && K <= Qt::Key_Z) return static_cast<std::uint16_t>(K);
  if (K >= Qt::Key_0 && K <= Qt::Key_9) return static_cast<std::uint16_t>(K);
  switch (K) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    case Qt::Key_Period: return 190;
    default: return 0;
  }
}

void RunNotify(const TD2NotifyEvent& Event, QObject* Sender) {
  if (Event) Guarded([&] { Event(Sender); });
}

}  // namespace

void InstallControlStyle() { QApplication::setStyle(new TControlStyle); }

// --- style containers and the scene ---

TD2Resources::TD2Resources(QObject* Owner) : QObject(Owner) {}

TD2Resources::~TD2Resources() {
  for (const auto& Scene : FScenes)
    if (Scene && Scene->FStyle == this) Scene->FStyle = nullptr;
}

void TD2Resources::SetFileName(const QString& Name) { SetFileName(QFile::encodeName(Name)); }

void TD2Resources::SetFileName(const QByteArray& Name) {
  if (Name == FFileName) return;
  FFileName = Name;
  // Only a file counts; a missing one (or a folder in its place, or a file far larger than
  // any style) leaves the container as it is.
  struct stat Info;
  if (::stat(Name.constData(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size > MaxFileSize) return;
  const int Fd = ::open(Name.constData(), O_RDONLY | O_CLOEXEC);
  QFile File;
  if (Fd < 0 || !File.open(Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (Fd >= 0) ::close(Fd);
    throw std::runtime_error("Unable to open file \"" + QFile::decodeName(Name).toStdString() + "\"");
  }
  // One that has grown since is too large all the same.
  const QByteArray Text = File.read(MaxFileSize + 1);
  if (Text.size() > MaxFileSize) return;
  FResource = QString::fromUtf8(Text);
  for (const auto& Scene : FScenes)
    if (Scene) Scene->ApplyStyle();
}

TD2Scene::TD2Scene(QWidget* Parent) : QWidget(Parent) {
  // Every object of the scene whose font is not set has this one.
  QFont Font(QStringLiteral("Ubuntu"));
  Font.setPixelSize(12);
  setFont(Font);
}

// Leaves the container without restyling: nothing of a scene being destroyed is shown again,
// and a restyle would lay out every text of its lists once more.
TD2Scene::~TD2Scene() {
  if (FStyle)
    std::erase_if(FStyle->FScenes, [this](const QPointer<TD2Scene>& S) { return S == this; });
}

void TD2Scene::SetStyle(TD2Resources* Style) {
  if (Style == FStyle) return;
  if (FStyle)
    std::erase_if(FStyle->FScenes, [this](const QPointer<TD2Scene>& S) { return S == this; });
  FStyle = Style;
  if (FStyle) FStyle->FScenes.emplace_back(this);
  ApplyStyle();
}

void TD2Scene::ApplyStyle() {
  ++FRestyleCount;
  setStyleSheet(FStyle ? FStyle->Resource() : QString());
}

void TD2Scene::Repaint() {
  if (isVisible()) repaint();
}

TD2Background::TD2Background(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_StyledBackground);
  setAutoFillBackground(true);
}

TD2ToolBar::TD2ToolBar(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_StyledBackground);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
}

// --- labels, the style chooser, the picture, the indicator ---

TD2Label::TD2Label(QWidget* Parent) : QLabel(Parent) { SetHitTest(false); }

void TD2Label::SetHitTest(bool Value) {
  FHitTest = Value;
  setAttribute(Qt::WA_TransparentForMouseEvents, !Value);
}

void TD2Label::mousePressEvent(QMouseEvent* Event) {
  FPressed = Event->button() == Qt::LeftButton;
  Event->accept();
}

void TD2Label::mouseReleaseEvent(QMouseEvent* Event) {
  const bool Click = FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
  FPressed = false;
  Event->accept();
  if (Click) RunNotify(OnClick, this);
}

TD2PopupBox::TD2PopupBox(QWidget* Parent) : QPushButton(Parent), FMenu(new QMenu(this)) {
  setFocusPolicy(Qt::StrongFocus);
  QObject::connect(this, &QPushButton::clicked, this, [this] { Popup(); });
}

void TD2PopupBox::SetItemIndex(int Value) {
  if (Value < 0) Value = -1;
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  setText(Value >= 0 && Value < Items.size() ? Items[Value] : QString());
  RunNotify(OnChange, this);
}

void TD2PopupBox::initStyleOption(QStyleOptionButton* Option) const {
  QPushButton::initStyleOption(Option);
  Option->features |= QStyleOptionButton::HasMenu;
}

void TD2PopupBox::Popup() {
  FMenu->clear();
  for (int I = 0; I < Items.size(); ++I) {
    QAction* Action = FMenu->addAction(Items[I]);
    Action->setCheckable(true);
    Action->setChecked(I == FItemIndex);
    QObject::connect(Action, &QAction::triggered, this, [this, I] { SetItemIndex(I); });
  }
  FMenu->setMinimumWidth(width());
  // popup(), not exec(): a nested loop would stall whatever the user-interface thread is doing.
  FMenu->popup(mapToGlobal(QPoint(0, height())));
}

TD2CompoundPopupBox::TD2CompoundPopupBox(QWidget* Parent)
    : QWidget(Parent), FTextLabel(new TD2Label(this)), FPopupBox(new TD2PopupBox(this)) {
  FTextLabel->setObjectName(QStringLiteral("TextLabel"));
  FPopupBox->setObjectName(QStringLiteral("PopupBox"));
  FPopupBox->OnChange = [this](QObject*) { RunNotify(OnChange, this); };
  setFocusProxy(FPopupBox);
}

TD2Image::TD2Image(QWidget* Parent) : QLabel(Parent) {}

TD2AniIndicator::TD2AniIndicator(QWidget* Parent) : QWidget(Parent) {
  FAnimation.setInterval(80);
  QObject::connect(&FAnimation, &QTimer::timeout, this, [this] {
    FStep = (FStep + 1) % 12;
    update();
  });
}

void TD2AniIndicator::SetEnabled(bool Value) {
  if (Value == Enabled()) return;
  if (Value) {
    FAnimation.start();
  } else {
    FAnimation.stop();
  }
  update();
}

void TD2AniIndicator::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  const QColor Color = palette().color(QPalette::WindowText);
  const qreal Radius = std::min(width(), height()) / 2.0 - 2;
  Painter.translate(width() / 2.0, height() / 2.0);
  for (int I = 0; I < 12; ++I) {
    // The lead line is solid and the ones behind it fade out.
    const int Age = (FStep - I + 12) % 12;
    QColor Line = Color;
    Line.setAlphaF(static_cast<float>(1.0 - 0.85 * Age / 12.0));
    Painter.setPen(QPen(Line, 2.5, Qt::SolidLine, Qt::RoundCap));
    const qreal Angle = I * std::numbers::pi / 6;
    Painter.drawLine(QPointF(std::sin(Angle) * Radius * 0.45, -std::cos(Angle) * Radius * 0.45),
                     QPointF(std::sin(Angle) * Radius, -std::cos(Angle) * Radius));
  }
}

// --- button and text box ---

TD2Button::TD2Button(QWidget* Parent) : QPushButton(Parent) {
  QObject::connect(this, &QPushButton::clicked, this, [this] { RunNotify(OnClick, this); });
}

TD2TextBox::TD2TextBox(QWidget* Parent) : QLineEdit(Parent) {
  // Composed text would bypass the character filter.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // A read-only box shows the start of a text too long for it, not its end.
  QObject::connect(this, &QLineEdit::textChanged, this, [this] {
    if (isReadOnly()) setCursorPosition(0);
  });
}

void TD2TextBox::keyPressEvent(QKeyEvent* Event) {
  const std::uint16_t PressedKey = VirtualKey(Event);
  const QString Typed = Event->text();
  const char16_t PressedChar = Typed.isEmpty() ? 0 : Typed.front().unicode();
  std::uint16_t Key = PressedKey;
  char16_t KeyChar = PressedChar;
  if (OnKeyDown) Guarded([&] { OnKeyDown(this, Key, KeyChar, Event->modifiers()); });
  const bool Changed = Key != PressedKey || KeyChar != PressedChar;
  if (Changed && Key == 0 && KeyChar == 0) {
    Event->accept();
    return;
  }
  // Only Ctrl shortcuts type nothing; Alt, Meta and AltGr combinations still insert text.
  const Qt::KeyboardModifiers Held = Event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  const bool Shortcut = Held == Qt::ControlModifier;
  if (!FilterChar.isEmpty() && !Shortcut) {
    for (QChar C : Typed) {
      if ((C.isPrint() || C.isSurrogate()) && !FilterChar.contains(C)) {
        Event->accept();
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(Event);
}

// --- drop-down lists ---

TD2ListBoxItem::TD2ListBoxItem(TD2ComboBox* Owner) { Owner->Own(this); }

void TD2ListBoxItem::SetParent(TD2ComboBox* Parent) {
  if (FList) return;
  FList = Parent;
  Parent->Append(this);
}

void TD2ListBoxItem::SetText(const QString& Text) {
  FText = Text;
  if (FList) FList->ItemTextChanged(this);
}

void TD2ListBox::SetSorted(bool Value) {
  if (Value == FSorted) return;
  FSorted = Value;
  if (FSorted) FOwner->Sort();
}

TD2ComboBox::TD2ComboBox(QWidget* Parent) : QComboBox(Parent) {
  setMaxVisibleItems(8);
  setItemDelegate(new TRowDelegate(this));
  // The box has the layout's size and every row the same height, so no text needs to be
  // measured for them: otherwise each restyle lays out every item text of the list.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  if (auto* List = qobject_cast<QListView*>(view())) List->setUniformItemSizes(true);
  QObject::connect(this, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (!FSyncing) FItemIndex = Index;
  });
}

TD2ComboBox::~TD2ComboBox() = default;

void TD2ComboBox::Own(TD2ListBoxItem* Item) { FOwned.emplace_back(Item); }

void TD2ComboBox::Append(TD2ListBoxItem* Item) {
  FItems.push_back(Item);
  if (FListBox.Sorted()) {
    Sort();
    return;
  }
  FSyncing = true;
  addItem(Item->Text());
  FSyncing = false;
  ShowItemIndex();
}

void TD2ComboBox::ItemTextChanged(TD2ListBoxItem* Item) {
  if (FListBox.Sorted()) {
    Sort();
    return;
  }
  // Searched from the end: while a list is filled, the item named is the one just added.
  const auto Found = std::find(FItems.rbegin(), FItems.rend(), Item);
  if (Found == FItems.rend()) return;
  setItemText(static_cast<int>(FItems.rend() - Found - 1), Item->Text());
}

void TD2ComboBox::Clear() {
  FItems.clear();
  FOwned.clear();
  RebuildModel();
}

TD2ListBoxItem* TD2ComboBox::ListItem(int Index) const {
  return Index >= 0 && Index < Count() ? FItems[static_cast<std::size_t>(Index)] : nullptr;
}

void TD2ComboBox::Sort() {
  QCollator Collator;  // the user's locale
  // Sort keys order as the collator compares, and a long list compares them far faster.
  std::vector<std::pair<QCollatorSortKey, TD2ListBoxItem*>> Keys;
  Keys.reserve(FItems.size());
  for (TD2ListBoxItem* Item : FItems) Keys.emplace_back(Collator.sortKey(Item->Text().toUpper()), Item);
  std::sort(Keys.begin(), Keys.end(), [](const auto& A, const auto& B) { return A.first.compare(B.first) < 0; });
  for (std::size_t I = 0; I < Keys.size(); ++I) FItems[I] = Keys[I].second;
  RebuildModel();
}

void TD2ComboBox::RebuildModel() {
  FSyncing = true;
  QComboBox::clear();
  QStringList Texts;
  Texts.reserve(Count());
  for (const TD2ListBoxItem* Item : FItems) Texts << Item->Text();
  addItems(Texts);
  FSyncing = false;
  ShowItemIndex();
}

void TD2ComboBox::SetItemIndex(int Value) {
  FItemIndex = Value;
  ShowItemIndex();
}

void TD2ComboBox::ShowItemIndex() {
  FSyncing = true;
  setCurrentIndex(FItemIndex >= 0 && FItemIndex < Count() ? FItemIndex : -1);
  FSyncing = false;
}

void TD2ComboBox::paintEvent(QPaintEvent*) {
  QStylePainter Painter(this);
  QStyleOptionComboBox Option;
  initStyleOption(&Option);
  Painter.drawComplexControl(QStyle::CC_ComboBox, Option);
  const QRect Field = style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
  Option.currentText =
      fontMetrics().elidedText(Option.currentText.left(ShownTextLength), Qt::ElideRight, Field.width());
  Painter.drawControl(QStyle::CE_ComboBoxLabel, Option);
}

void TD2ComboBox::showPopup() {
  QComboBox::showPopup();
  // As wide as the box, opening right below it.
  if (QWidget* Popup = view()->window(); Popup && Popup != window()) {
    Popup->resize(width(), Popup->height());
    Popup->move(mapToGlobal(QPoint(0, height())));
  }
}

// --- rectangles, text, shadow ---

TD2Rectangle::TD2Rectangle(QWidget* Parent) : QWidget(Parent) {}

void TD2Rectangle::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setOpacity(Opacity);
  const qreal Half = StrokeThickness / 2;
  const QRectF Box = QRectF(rect()).adjusted(Half, Half, -Half, -Half);
  Painter.fillRect(rect(), Fill);
  if (StrokeThickness > 0) {
    QPen Pen(Stroke, StrokeThickness);
    Pen.setJoinStyle(Qt::MiterJoin);
    Painter.setPen(Pen);
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRect(Box);
  }
}

void TD2Rectangle::mousePressEvent(QMouseEvent* Event) {
  if (HitTest) {
    Event->accept();
  } else {
    QWidget::mousePressEvent(Event);
  }
}

void TD2Rectangle::mouseReleaseEvent(QMouseEvent* Event) {
  if (HitTest) {
    Event->accept();
  } else {
    QWidget::mouseReleaseEvent(Event);
  }
}

void TD2Rectangle::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (HitTest) {
    Event->accept();
  } else {
    QWidget::mouseDoubleClickEvent(Event);
  }
}

TD2Text::TD2Text(QWidget* Parent) : QWidget(Parent) {}

void TD2Text::SetText(const QString& Text) {
  FText = Text;
  update();
}

void TD2Text::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setFont(Font);
  Painter.setPen(Color);
  Painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, FText);
}

void TD2Text::mousePressEvent(QMouseEvent* Event) { Event->accept(); }

TD2ShadowEffect::TD2ShadowEffect(QWidget* Parent) : QGraphicsDropShadowEffect(Parent) {
  Parent->setGraphicsEffect(this);
}

void TD2ShadowEffect::Setup(qreal Distance, qreal DirectionDegrees, qreal Softness, qreal Opacity,
                            QColor Color) {
  const qreal Angle = DirectionDegrees * std::numbers::pi / 180;
  setOffset(Distance * std::cos(Angle), Distance * std::sin(Angle));
  // A softness of 0.6 reads as a blur of about 6 pixels.
  setBlurRadius(Softness * 10);
  Color.setAlphaF(static_cast<float>(Opacity));
  setColor(Color);
}
