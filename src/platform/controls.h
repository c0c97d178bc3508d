#pragma once
// The scene and its controls: ordinary Qt widgets restyled as a whole by the style sheet
// of the scene's style container. What Qt does not do by itself lives here: indexes kept
// past the end of a list, the character filter, the key-down hook that runs before the
// box handles the key, the overlay that swallows presses, the line busy indicator.

#include <QComboBox>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class TD2Scene;

using TD2NotifyEvent = std::function<void(QObject* Sender)>;
using TShiftState = Qt::KeyboardModifiers;
// Key is a virtual key code (13 for Enter); KeyChar the key's character or 0. A hook that
// sets both to 0 swallows the key.
using TD2KeyEvent =
    std::function<void(QObject* Sender, std::uint16_t& Key, char16_t& KeyChar, TShiftState Shift)>;

// A style container: the style sheet read from one style file, and the scenes that use it.
class TD2Resources : public QObject {
  Q_OBJECT
 public:
  explicit TD2Resources(QObject* Owner);
  ~TD2Resources() override;

  // Acts only on a new name: reads the file when it exists and restyles every scene
  // that uses this container. A missing file, or one larger than MaxFileSize, is ignored
  // and the container keeps what it had; a file that exists but cannot be read raises an
  // error. The name is the file system's bytes, so that a folder named in another encoding
  // than UTF-8 is found.
  void SetFileName(const QByteArray& Name);
  // A name as Qt names files (UTF-8).
  void SetFileName(const QString& Name);
  const QByteArray& FileName() const { return FFileName; }
  // The style files are a few kilobytes; a style sheet costs its scene time and memory many
  // times its size each time it is applied.
  static constexpr qint64 MaxFileSize = 1024 * 1024;
  // The text of the style file; empty when none was read.
  const QString& Resource() const { return FResource; }
  int Tag = 0;

 private:
  friend class TD2Scene;
  QByteArray FFileName;
  QString FResource;
  std::vector<QPointer<TD2Scene>> FScenes;
};

// The widget that fills the window and carries the current style.
class TD2Scene : public QWidget {
  Q_OBJECT
 public:
  explicit TD2Scene(QWidget* Parent);
  ~TD2Scene() override;
  // Switches to another container at once; the same container changes nothing.
  void SetStyle(TD2Resources* Style);
  TD2Resources* Style() const { return FStyle; }
  // Invalidates and paints the whole scene before returning, when it is on screen.
  void Repaint();
  // How often a style was applied (each restyle of the whole scene).
  int RestyleCount() const { return FRestyleCount; }

 private:
  friend class TD2Resources;
  void ApplyStyle();
  TD2Resources* FStyle = nullptr;
  int FRestyleCount = 0;
};

// The scene's root object: the window's background.
class TD2Background : public QWidget {
  Q_OBJECT
 public:
  explicit TD2Background(QWidget* Parent);
};

class TD2ToolBar : public QWidget {
  Q_OBJECT
 public:
  explicit TD2ToolBar(QWidget* Parent);
};

class TD2Label : public QLabel {
  Q_OBJECT
 public:
  explicit TD2Label(QWidget* Parent);
  // Off: the label takes no clicks; they fall through to what lies beneath.
  void SetHitTest(bool Value);
  bool HitTest() const { return FHitTest; }
  TD2NotifyEvent OnClick;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  bool FHitTest = false;
  bool FPressed = false;
};

// The choice part of the style chooser: a button whose menu lists the items.
class TD2PopupBox : public QPushButton {
  Q_OBJECT
 public:
  explicit TD2PopupBox(QWidget* Parent);
  QStringList Items;
  // Acts only on a new index: stores it (a negative one as -1, one past the end as it
  // is), shows the item's text (empty when there is none) and fires OnChange.
  void SetItemIndex(int Value);
  int ItemIndex() const { return FItemIndex; }
  TD2NotifyEvent OnChange;
  // Opens the list of items below the box, the current one marked.
  void Popup();
  QMenu* Menu() const { return FMenu; }

 protected:
  // Drawn as a button with a menu, so that styles can give it an arrow.
  void initStyleOption(QStyleOptionButton* Option) const override;

 private:
  int FItemIndex = -1;
  QMenu* FMenu = nullptr;
};

// The style chooser: a caption part and a choice part side by side.
class TD2CompoundPopupBox : public QWidget {
  Q_OBJECT
 public:
  explicit TD2CompoundPopupBox(QWidget* Parent);
  TD2Label* TextLabel() const { return FTextLabel; }
  TD2PopupBox* PopupBox() const { return FPopupBox; }
  int Value() const { return FPopupBox->ItemIndex(); }
  TD2NotifyEvent OnChange;

 private:
  TD2Label* FTextLabel;
  TD2PopupBox* FPopupBox;
};

// A picture drawn at its own size. It takes no clicks but shows its hint.
class TD2Image : public QLabel {
  Q_OBJECT
 public:
  explicit TD2Image(QWidget* Parent);
};

// A line-style busy indicator. Showing it and running its animation are separate
// switches; its colour is the style's text colour.
class TD2AniIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit TD2AniIndicator(QWidget* Parent);
  // The animation switch, independent of visibility.
  void SetEnabled(bool Value);
  bool Enabled() const { return FAnimation.isActive(); }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QTimer FAnimation;
  int FStep = 0;
};

class TD2Button : public QPushButton {
  Q_OBJECT
 public:
  explicit TD2Button(QWidget* Parent);
  TD2NotifyEvent OnClick;
};

class TD2TextBox : public QLineEdit {
  Q_OBJECT
 public:
  explicit TD2TextBox(QWidget* Parent);
  // While not empty, a typed character outside it is dropped (Ctrl shortcuts excepted).
  // Pasted and programmatically set text is not filtered.
  QString FilterChar;
  // Runs when a key goes down, before the box handles it.
  TD2KeyEvent OnKeyDown;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

class TD2ComboBox;

// An item of a drop-down list: its text and a reference to data it does not own.
class TD2ListBoxItem {
 public:
  // The owner frees the item when it is freed, unless the item has been freed before.
  explicit TD2ListBoxItem(TD2ComboBox* Owner);
  // Appends the item to the list of that combo box.
  void SetParent(TD2ComboBox* Parent);
  void SetText(const QString& Text);
  const QString& Text() const { return FText; }
  const void* Data = nullptr;

 private:
  TD2ComboBox* FList = nullptr;
  QString FText;
};

// The list inside a drop-down list.
class TD2ListBox {
 public:
  // Switching it on sorts the items by text, ignoring case, in the collation of the
  // user's locale, and keeps them sorted.
  void SetSorted(bool Value);
  bool Sorted() const { return FSorted; }
  // On: the mouse wheel glides to its new position. Qt's lists jump at once, so this is
  // kept only as a setting.
  bool Animated = true;

 private:
  friend class TD2ComboBox;
  explicit TD2ListBox(TD2ComboBox* Owner) : FOwner(Owner) {}
  TD2ComboBox* FOwner;
  bool FSorted = false;
};

// A drop-down list whose position is kept even outside its items (the box then shows
// nothing). Its pop-up opens below it, as wide as the box, with at most 8 rows.
class TD2ComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TD2ComboBox(QWidget* Parent);
  ~TD2ComboBox() override;

  // Frees every list item; the position stays as it was.
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // The item at a position, or null when there is none.
  TD2ListBoxItem* ListItem(int Index) const;
  void SetItemIndex(int Value);
  int ItemIndex() const { return FItemIndex; }
  TD2ListBox* ListBox() { return &FListBox; }
  void showPopup() override;

 protected:
  // A chosen text too long for the box ends in an ellipsis.
  void paintEvent(QPaintEvent* Event) override;

 private:
  friend class TD2ListBoxItem;
  friend class TD2ListBox;
  void Append(TD2ListBoxItem* Item);
  void Own(TD2ListBoxItem* Item);
  void ItemTextChanged(TD2ListBoxItem* Item);
  void Sort();
  void RebuildModel();
  void ShowItemIndex();

  TD2ListBox FListBox{this};
  std::vector<std::unique_ptr<TD2ListBoxItem>> FOwned;
  std::vector<TD2ListBoxItem*> FItems;
  int FItemIndex = -1;
  bool FSyncing = false;
};

// A rectangle with a fill, an outline and an opacity for the whole object. With hit test
// on it takes the pointer's presses, so that nothing beneath it can be clicked.
class TD2Rectangle : public QWidget {
  Q_OBJECT
 public:
  explicit TD2Rectangle(QWidget* Parent);
  QColor Fill{0xFF, 0xFF, 0xFF};
  QColor Stroke{0, 0, 0};
  qreal StrokeThickness = 1;
  qreal Opacity = 1;
  bool HitTest = true;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
};

// A text drawn with its own font and colour, untouched by the style.
class TD2Text : public QWidget {
  Q_OBJECT
 public:
  explicit TD2Text(QWidget* Parent);
  void SetText(const QString& Text);
  const QString& Text() const { return FText; }
  QFont Font;
  QColor Color{0, 0, 0};

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;

 private:
  QString FText;
};

// A drop shadow under its parent: distance along a direction, softness and opacity.
class TD2ShadowEffect : public QGraphicsDropShadowEffect {
  Q_OBJECT
 public:
  // Becomes the parent's effect; the parent owns it.
  explicit TD2ShadowEffect(QWidget* Parent);
  void Setup(qreal Distance, qreal DirectionDegrees, qreal Softness, qreal Opacity, QColor Color);
};

// The style that every control starts from: lists pop up below their box.
void InstallControlStyle();
