// The main window as it comes up: its layout, its loading state, the amount filter,
// what the pointer can reach while the overlay is shown, the links and the error dialog.

#include <QApplication>
#include <QAbstractItemView>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>

#include "platform/sysutils.h"
#include "support/formfixture.h"

namespace {

// Every test starts from a form that is built but not shown, created with ClosedLoopbackURL() as
// its address. Tests that send real pointer events call ShowForm first, then address points in
// form coordinates through CentreOf and ClickAt.
class WindowTest : public TFormFixture {
 protected:
  void SetUp() override {
    TFormFixture::SetUp();
    // A fatal failure in the base SetUp leaves the fixture half made, so the form is not created
    // on top of it.
    if (HasFatalFailure()) return;
    CreateForm(ClosedLoopbackURL());
  }
  // The ASSERT leaves only this helper when the window is never exposed; the calling test goes on,
  // and its later pointer checks fail as well.
  void ShowForm() {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
  }
  // Maps a child's centre into form coordinates whatever its nesting, which is the space ClickAt
  // works in.
  QPoint CentreOf(QWidget* Widget) const { return Widget->mapTo(Form, Widget->rect().center()); }
  // The click goes to the top-level window, not to a widget, so Qt finds the receiver by hit
  // testing; that is how the overlay test sees which widget really gets a press.
  void ClickAt(QPoint Position) { QTest::mouseClick(Form->windowHandle(), Qt::LeftButton, {}, Position); }
};

// Equal minimum and maximum sizes fix the size; the flags are tested one bit each, so other flags
// the platform adds do not matter.
TEST_F(WindowTest, FixedSizeWindowWithMinimiseButtonOnly) {
  EXPECT_EQ(Form->windowTitle(), "Tavelmo Currency Converter");
  EXPECT_EQ(Form->minimumSize(), QSize(326, 331));
  EXPECT_EQ(Form->maximumSize(), QSize(326, 331));
  const Qt::WindowFlags Flags = Form->windowFlags();
  EXPECT_TRUE(Flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(Flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(WindowTest, EveryComponentSitsWhereTheLayoutPutsIt) {
  struct TPlace {
    QWidget* Widget;
    QRect InWindow;
  };
  // Each rectangle is x, y, width and height in form coordinates. The style chooser's two parts
  // share its top edge: the label spans 142 to 212, a 5-pixel gap follows, and the popup runs from
  // 217 for 102 pixels to 319, the chooser's own right edge at 142 + 177.
  const TPlace Places[] = {
      {Form->ControlsScene, {0, 0, 326, 331}},        {Form->Root1, {0, 0, 326, 331}},
      {Form->ToolBar1, {0, 0, 326, 47}},              {Form->StylePopupBox, {142, 14, 177, 21}},
      {Form->StylePopupBox->TextLabel(), {142, 14, 70, 21}},
      {Form->StylePopupBox->PopupBox(), {217, 14, 102, 21}},
      {Form->Image1, {12, 4, 83, 40}},                {Form->AniIndicator1, {103, 6, 30, 35}},
      {Form->ConvertButton, {123, 234, 80, 22}},      {Form->CurrencyValueEdit, {68, 62, 220, 39}},
      {Form->CurrencyFromComboBox, {68, 113, 220, 22}}, {Form->CurrencyToComboBox, {68, 147, 220, 22}},
      {Form->CurrencyResultEdit, {68, 180, 220, 39}}, {Form->Label1, {10, 74, 52, 15}},
      {Form->Label2, {10, 116, 52, 15}},              {Form->Label3, {10, 150, 52, 15}},
      {Form->Label4, {10, 192, 52, 15}},              {Form->Label5, {53, 271, 220, 18}},
      {Form->Label6, {53, 296, 220, 18}},             {Form->Rectangle1, {0, 47, 326, 284}},
      {Form->Rectangle2, {23, 145, 280, 50}},         {Form->Text1, {27, 149, 272, 42}},
  };
  for (const TPlace& Place : Places) {
    // The widget's origin mapped into the form, plus its size, so the offsets of all its parents
    // are summed in.
    const QRect Actual(Place.Widget->mapTo(Form, QPoint(0, 0)), Place.Widget->size());
    // The object name tells which entry of the table failed.
    EXPECT_EQ(Actual, Place.InWindow) << Place.Widget->objectName().toStdString();
  }
  EXPECT_EQ(Form->Label1->text(), "Value : ");
  EXPECT_EQ(Form->Label4->text(), "Result : ");
  // pixelSize is -1 for a font sized in points, so this also checks that the size was set in
  // pixels.
  EXPECT_EQ(Form->CurrencyValueEdit->font().pixelSize(), 24);
  EXPECT_EQ(Form->Text1->Font.pixelSize(), 20);
  EXPECT_TRUE(Form->Text1->Font.bold());
  EXPECT_EQ(Form->Text1->Font.family(), "Ubuntu");
  EXPECT_TRUE(Form->CurrencyResultEdit->isReadOnly());
  // The overlay and the banner lie over everything else below the tool bar.
  const QObjectList& Children = Form->Root1->children();
  // children() lists siblings bottom first, so the last child paints on top: the banner above the
  // overlay, the overlay above the rest.
  EXPECT_EQ(Children.indexOf(Form->Rectangle2), Children.size() - 1);
  EXPECT_EQ(Children.indexOf(Form->Rectangle1), Children.size() - 2);
}

// Each text's advance in its own font must not exceed its box width; Text1 keeps its font in a
// Font field, so its metrics are built from that field.
TEST_F(WindowTest, TextsFitTheirBoxesWithTheFallbackFont) {
  for (TD2Label* Label : {Form->Label1, Form->Label2, Form->Label3, Form->Label4, Form->Label5, Form->Label6,
                          Form->StylePopupBox->TextLabel()})
    EXPECT_LE(Label->fontMetrics().horizontalAdvance(Label->text()), Label->width()) << Label->text().toStdString();
  EXPECT_LE(QFontMetrics(Form->Text1->Font).horizontalAdvance(Form->Text1->Text()), Form->Text1->width());
}

TEST_F(WindowTest, ComesUpInItsLoadingState) {
  for (TD2ComboBox* List : {Form->CurrencyFromComboBox, Form->CurrencyToComboBox}) {
    ASSERT_EQ(List->Count(), 1);
    EXPECT_EQ(List->ListItem(0)->Text(), "Loading...");
    // The placeholder carries no data, which tells it apart from a loaded currency.
    EXPECT_EQ(List->ListItem(0)->Data, nullptr);
    EXPECT_EQ(List->ItemIndex(), 0);
    EXPECT_EQ(List->currentText(), "Loading...");
    EXPECT_FALSE(List->isEnabled());
    EXPECT_FALSE(List->ListBox()->Sorted());
    EXPECT_FALSE(List->ListBox()->Animated);
  }
  EXPECT_FALSE(Form->ConvertButton->isEnabled());
  EXPECT_EQ(Form->focusWidget(), Form->CurrencyValueEdit);
  EXPECT_FALSE(Form->AniIndicator1->isHidden());
  EXPECT_TRUE(Form->AniIndicator1->Enabled());
  EXPECT_FALSE(Form->Rectangle1->isHidden());
  EXPECT_FALSE(Form->Rectangle2->isHidden());
  EXPECT_TRUE(Form->LoaderTimer->Enabled());
  EXPECT_EQ(Form->LoaderTimer->Interval, 500);
  EXPECT_EQ(Form->StylePopupBox->PopupBox()->text(), "Vista");
  EXPECT_EQ(ApplicationName(), "quorvix");
  EXPECT_EQ(TQuorvixFormProbe::NumberFormat(*Form).DecimalSeparator, '.');
  EXPECT_EQ(TQuorvixFormProbe::NumberFormat(*Form).ThousandSeparator, ',');
  EXPECT_EQ(TQuorvixFormProbe::CurrencyPage(*Form), nullptr);
  EXPECT_FALSE(TQuorvixFormProbe::ListsLoaded(*Form));
  EXPECT_TRUE(Errors.empty());

  // Enter converts nothing while the lists hold their placeholders.
  Form->CurrencyValueEdit->setText("5");
  // Return is pressed with a number in the box, so only the loading state can keep the conversion
  // from starting.
  QTest::keyClick(Form->CurrencyValueEdit, Qt::Key_Return);
  EXPECT_EQ(TQuorvixFormProbe::ConversionThread(*Form), nullptr);
}

TEST_F(WindowTest, BusyIndicatorHasTwoStatesAndNoCounter) {
  // Two starts and one stop leave the indicator hidden and disabled, where a counting indicator
  // would still show after one stop. The second stop, on an indicator already stopped, must leave
  // it hidden.
  TQuorvixFormProbe::StartBusyIndicator(*Form);
  TQuorvixFormProbe::StartBusyIndicator(*Form);
  TQuorvixFormProbe::StopBusyIndicator(*Form);
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_FALSE(Form->AniIndicator1->Enabled());
  TQuorvixFormProbe::StopBusyIndicator(*Form);
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
}

TEST_F(WindowTest, AmountBoxDropsTypedCharactersOutsideTheFilter) {
  struct TCase {
    const char* Typed;
    const char* Shown;
  };
  // The filter goes by each typed character: digits and the signs '-', '+', ',' and '.' pass and
  // other characters are dropped, so '1a2b3' shows '123' and '1 000' loses its space.
  const TCase Cases[] = {
      {"123", "123"},          {"1.5", "1.5"},         {"-+,.", "-+,."},
      {"1a2b3", "123"},        {"1 000", "1000"},      {"#5$", "5"},
      {"..--++,,", "..--++,,"}, {"e", ""},
  };
  for (const TCase& Case : Cases) {
    // Cleared first, since keyClicks appends at the cursor.
    Form->CurrencyValueEdit->clear();
    QTest::keyClicks(Form->CurrencyValueEdit, QString::fromUtf8(Case.Typed));
    EXPECT_EQ(Form->CurrencyValueEdit->text(), QString::fromUtf8(Case.Shown)) << Case.Typed;
  }
  // A character no key of its own types, as an input method would send it.
  Form->CurrencyValueEdit->clear();
  // Key_unknown carries only text, so this checks that the filter reads the event's text rather
  // than its key code.
  QKeyEvent Euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("€"));
  QApplication::sendEvent(Form->CurrencyValueEdit, &Euro);
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "");
  // Alt, Meta and AltGr combinations type text too, so they are filtered; so is a character
  // beyond the basic plane.
  for (Qt::KeyboardModifiers Held : {Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers(Qt::MetaModifier),
                                     Qt::ControlModifier | Qt::AltModifier, Qt::ShiftModifier | Qt::AltModifier}) {
    QKeyEvent Letter(QEvent::KeyPress, Qt::Key_A, Held, QStringLiteral("a"));
    QApplication::sendEvent(Form->CurrencyValueEdit, &Letter);
  }
  QKeyEvent Emoji(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x98\x80"));
  QApplication::sendEvent(Form->CurrencyValueEdit, &Emoji);
  // One check covers the four modifier combinations and the emoji, since any of them getting
  // through would leave text.
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "");
  // Keys that type nothing still act: Backspace, and shortcuts held with Ctrl.
  Form->CurrencyValueEdit->setText("12");
  // end(false) puts the cursor after the last character without selecting, so Backspace removes
  // the 2.
  Form->CurrencyValueEdit->end(false);
  QTest::keyClick(Form->CurrencyValueEdit, Qt::Key_Backspace);
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "1");
  QTest::keyClick(Form->CurrencyValueEdit, Qt::Key_A, Qt::ControlModifier);
  // Ctrl+A types no text but still reaches the box and selects everything.
  EXPECT_EQ(Form->CurrencyValueEdit->selectedText(), "1");
  // Text set by the program or pasted keeps every character.
  Form->CurrencyValueEdit->setText("abc 1,5");
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "abc 1,5");
  QApplication::clipboard()->setText("x y");
  Form->CurrencyValueEdit->clear();
  Form->CurrencyValueEdit->paste();
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "x y");
}

// Runs without the form, on a bare text box whose OnKeyDown hook gets the key code and the
// character by reference before the box acts on them.
TEST(TextBoxTest, KeyDownHookRunsBeforeTheBoxHandlesTheKey) {
  TD2TextBox Box(nullptr);
  std::vector<std::string> Order;
  Box.OnKeyDown = [&](QObject* Sender, std::uint16_t& Key, char16_t&, TShiftState Shift) {
    EXPECT_EQ(Sender, &Box);
    if (Key == 16) return;  // the Shift key itself
    // Both Return and Enter reach the hook as code 13, as the expected list shows; the Shift state
    // comes in the last argument.
    Order.push_back("hook " + std::to_string(Key) + (Shift & Qt::ShiftModifier ? " shift" : ""));
  };
  // returnPressed fires for both keys, so each 'box' entry following its 'hook' entry pins the
  // order.
  QObject::connect(&Box, &QLineEdit::returnPressed, [&] { Order.push_back("box"); });
  QTest::keyClick(&Box, Qt::Key_Return);
  QTest::keyClick(&Box, Qt::Key_Enter, Qt::ShiftModifier);
  const std::vector<std::string> Expected = {"hook 13", "box", "hook 13 shift", "box"};
  EXPECT_EQ(Order, Expected);
  // A hook that clears the key swallows it.
  Box.OnKeyDown = [](QObject*, std::uint16_t& Key, char16_t& KeyChar, TShiftState) { Key = 0, KeyChar = 0; };
  QTest::keyClicks(&Box, "12");
  // Neither digit reaches the box once the hook zeroes them.
  EXPECT_EQ(Box.text(), "");
}

TEST_F(WindowTest, OverlayTakesEveryClickBelowTheToolBar) {
  ShowForm();
  // Both links lie under the overlay, so neither click may open a page.
  ClickAt(CentreOf(Form->Label5));
  ClickAt(CentreOf(Form->Label6));
  EXPECT_TRUE(OpenedURLs.empty());
  // Focus is cleared first, so any focus after the click can only come from the click itself.
  Form->CurrencyValueEdit->clearFocus();
  ClickAt(CentreOf(Form->CurrencyValueEdit));
  EXPECT_FALSE(Form->CurrencyValueEdit->hasFocus());

  // The style chooser on the tool bar still opens.
  ClickAt(CentreOf(Form->StylePopupBox->PopupBox()));
  // Polled for up to 2000 ms, as the menu can appear after the click returns.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Form->StylePopupBox->PopupBox()->Menu()->isVisible(); }, 2000));
  // Closed so that the open menu does not take the clicks that follow.
  Form->StylePopupBox->PopupBox()->Menu()->close();

  // Once the overlay is gone, the links take the pointer.
  Form->Rectangle2->hide();
  Form->Rectangle1->hide();
  ClickAt(CentreOf(Form->Label5));
  // Label1 is a plain label, so the one opened page comes from Label5.
  ClickAt(CentreOf(Form->Label1));
  EXPECT_EQ(OpenedURLs.size(), 1u);
}

TEST_F(WindowTest, ListsOpenBelowTheirBoxAsWideAsItWithEightRows) {
  // Twenty rows are more than the eight the list shows, so the view must be capped and scroll.
  for (int I = 0; I < 20; ++I) {
    auto* Item = new TD2ListBoxItem(Form->CurrencyToComboBox);
    Item->SetParent(Form->CurrencyToComboBox);
    Item->SetText(QString("Currency %1").arg(I));
  }
  // The loading state disables the list, and a disabled combo box would not open.
  Form->CurrencyToComboBox->setEnabled(true);
  // The geometry is checked under each of these style indices, each set before the form is shown.
  for (int Style : {5, 0, 2, 3}) {
    Form->StylePopupBox->PopupBox()->SetItemIndex(Style);
    ShowForm();
    Form->CurrencyToComboBox->showPopup();
    QAbstractItemView* View = Form->CurrencyToComboBox->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return View->isVisible(); }, 2000));
    const QRect Box(Form->CurrencyToComboBox->mapToGlobal(QPoint(0, 0)), Form->CurrencyToComboBox->size());
    const QRect Popup = View->window()->geometry();
    // QRect::bottom is top + height - 1, so the popup must start on the first row below the box: a
    // box 22 high whose top is at 147 in the form ends at 168, and the popup starts at 169, both
    // offset to screen coordinates.
    EXPECT_EQ(Popup.top(), Box.bottom() + 1) << Style;
    EXPECT_EQ(Popup.left(), Box.left()) << Style;
    EXPECT_EQ(Popup.width(), Box.width()) << Style;
    EXPECT_EQ(View->visualRect(View->model()->index(0, 0)).height(), 18) << Style;
    // Eight rows of 18 pixels give 144; two pixels either way allow for the view's frame.
    EXPECT_LE(View->viewport()->height(), 8 * 18 + 2) << Style;
    EXPECT_GE(View->viewport()->height(), 8 * 18 - 2) << Style;
    Form->CurrencyToComboBox->hidePopup();
  }
}

TEST_F(WindowTest, RenamedItemShowsItsNewTextInItsRow) {
  TD2ComboBox* List = Form->CurrencyToComboBox;
  // Clear drops the placeholder, so the three items are rows 0 to 2 in the order they were added.
  List->Clear();
  std::vector<TD2ListBoxItem*> Items;
  for (const char* Text : {"b", "c", "a"}) {
    Items.push_back(new TD2ListBoxItem(List));
    Items.back()->SetParent(List);
    Items.back()->SetText(QString::fromLatin1(Text));
  }
  // The first and the middle item, not only the one just added.
  Items[0]->SetText(QStringLiteral("x"));
  Items[1]->SetText(QStringLiteral("y"));
  EXPECT_EQ(List->itemText(0), "x");
  EXPECT_EQ(List->itemText(1), "y");
  EXPECT_EQ(List->itemText(2), "a");
  // With sorting on, renaming 'a' to 'z' must still end with x, y, z, which is also the sorted
  // order.
  List->ListBox()->SetSorted(true);
  Items[2]->SetText(QStringLiteral("z"));
  EXPECT_EQ(List->itemText(0), "x");
  EXPECT_EQ(List->itemText(1), "y");
  EXPECT_EQ(List->itemText(2), "z");
}

TEST_F(WindowTest, LogoShowsItsHint) {
  ShowForm();
  // Both sides are converted to one premultiplied format, so only pixel values are compared, not
  // how each image stores them.
  const QImage Logo = Form->Image1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(Logo.size(), QSize(83, 40));
  EXPECT_TRUE(Logo == QImage(QStringLiteral(":/logo.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  QTest::mouseMove(Form->windowHandle(), CentreOf(Form->Image1));
  // Tool tips show after a hover delay, hence the wait of up to 5000 ms.
  EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible() && QToolTip::text() == "Tavelmo Finance"; }, 5000));
}

TEST_F(WindowTest, LinksOpenTheirPageEveryTimeAndFailSilently) {
  for (int Round = 0; Round < 2; ++Round) {
    Form->Label5Click(Form->Label5);
    Form->Label6Click(Form->Label6);
  }
  // Two rounds of two clicks: each click opens its page, in the second round as well as the first.
  ASSERT_EQ(OpenedURLs.size(), 4u);
  EXPECT_EQ(OpenedURLs[0], TQuorvixForm::MakerURL);
  EXPECT_EQ(OpenedURLs[1], TQuorvixForm::ToolkitURL);
  EXPECT_EQ(OpenedURLs[2], TQuorvixForm::MakerURL);
  for (const QString& Address : {TQuorvixForm::MakerURL, TQuorvixForm::ToolkitURL}) {
    const QUrl URL(Address);
    // Each address has the root path and exactly one query item, named ref.
    EXPECT_EQ(URL.path(), "/");
    const QUrlQuery Query(URL);
    EXPECT_EQ(Query.queryItems().size(), 1);
    EXPECT_TRUE(Query.hasQueryItem("ref"));
  }
  EXPECT_EQ(Form->Label5->cursor().shape(), Qt::PointingHandCursor);
  // With the opener failing, no error may reach the dialog.
  OpenerSucceeds = false;
  Form->Label5Click(Form->Label5);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, TabOrderFollowsTheLayout) {
  const std::vector<QWidget*> Expected = {Form->CurrencyValueEdit, Form->CurrencyFromComboBox,
                                          Form->CurrencyToComboBox, Form->CurrencyResultEdit,
                                          Form->ConvertButton, Form->StylePopupBox->PopupBox()};
  std::vector<QWidget*> Chain;
  // Walks the whole focus chain from the amount box and keeps the widgets that accept Tab focus;
  // the cap of 20 ends the loop should the chain never come back to the start.
  QWidget* Widget = Form->CurrencyValueEdit;
  do {
    if (Widget->focusPolicy() & Qt::TabFocus) Chain.push_back(Widget);
    Widget = Widget->nextInFocusChain();
  } while (Widget != Form->CurrencyValueEdit && Chain.size() < 20);
  EXPECT_EQ(Chain, Expected);
}

TEST_F(WindowTest, EscapingExceptionReachesTheDialog) {
  // Guarded catches the exception and hands its message to the error dialog, with the window title
  // as caption and the two choices appended.
  Guarded([] { throw std::runtime_error("Something broke"); });
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Caption, "Tavelmo Currency Converter");
  EXPECT_EQ(Errors[0].Text,
            "Something broke\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

// What the window system is given for each of the nine sizes at a screen's pixel ratio: the
// pictures Qt's own icon makes of the nine files, and at 1x the files themselves.
TEST_F(WindowTest, ApplicationIconHasItsNineSizes) {
  // Initialize sets the application's window icon, which is read back on the next line.
  App->Initialize();
  const QIcon Icon = QApplication::windowIcon();
  QIcon Plain;
  const QList<QSize> Expected = {{256, 256}, {128, 128}, {96, 96}, {72, 72}, {64, 64},
                                 {48, 48},   {32, 32},   {24, 24}, {16, 16}};
  // Plain is built from the same nine files, to show what Qt's own icon makes of them.
  for (const QSize& Size : Expected) Plain.addFile(QStringLiteral(":/icons/quorvix-%1.png").arg(Size.width()));
  // availableSizes keeps the order in which the files were added, largest first.
  EXPECT_EQ(Icon.availableSizes(), Expected);
  // Compared as a pixmap holds them: premultiplied.
  const auto Pixels = [](const QPixmap& Picture) {
    return Picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  for (const qreal Ratio : {1.0, 1.5, 2.0}) {
    // 40 by 40 matches no file, so the icon must choose a file and scale it the same way Plain
    // does.
    for (const QSize& Size : Expected + QList<QSize>{{40, 40}}) {
      const QPixmap Picture = Icon.pixmap(Size, Ratio);
      const QPixmap Wanted = Plain.pixmap(Size, Ratio);
      EXPECT_EQ(Picture.size(), Wanted.size()) << Ratio << " " << Size.width();
      EXPECT_EQ(Picture.devicePixelRatio(), Wanted.devicePixelRatio()) << Ratio << " " << Size.width();
      EXPECT_TRUE(Pixels(Picture) == Pixels(Wanted)) << Ratio << " " << Size.width();
    }
  }
  for (const QSize& Size : Expected) {
    const QImage Stored = QImage(QStringLiteral(":/icons/quorvix-%1.png").arg(Size.width()))
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(Stored.isNull()) << Size.width();
    // At ratio 1, each of the nine sizes is the stored file itself, pixel for pixel.
    EXPECT_TRUE(Pixels(Icon.pixmap(Size, 1.0)) == Stored) << Size.width();
  }
  // A high-density screen gets the next larger file for each size, up to the largest.
  EXPECT_EQ(Icon.pixmap(QSize(128, 128), 2.0).size(), QSize(256, 256));
  EXPECT_EQ(Icon.pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
  // Unset again so that later tests start without an application icon.
  QApplication::setWindowIcon(QIcon());
}

// On a high-density screen the logo is drawn from its 2x picture: as it is at twice the
// density, scaled down between. Each ratio in a child whose toolkit starts at that ratio;
// its exit code tells what was wrong: 3 the ratio, 4 the size, 5 the pixels.
TEST(LogoDeathTest, HighDensityScreenGetsTheSharpPicture) {
  // The threadsafe style runs the test binary afresh for the child instead of forking a process
  // that already runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct TRow {
    const char* Ratio;
    QSize Pixels;
  };
  // Kept so that the run's own value can be restored after the loop.
  const QByteArray RunConfigHome = qgetenv("XDG_CONFIG_HOME");
  // The logo is 83 by 40 pixels, so 1.5 gives 124.5 by 60, rounded to 125 by 60, and 2 gives 166
  // by 80.
  for (const TRow& Row : {TRow{"1.5", {125, 60}}, TRow{"2", {166, 80}}}) {
    // The child runs this too and never cleans up: inside the run's home, its folder goes
    // with that home.
    QTemporaryDir ConfigHome(QDir::home().filePath(QStringLiteral("logo-XXXXXX")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome.path()));
    // Read when the toolkit starts, so it must be set before the child starts.
    qputenv("QT_SCALE_FACTOR", Row.Ratio);
    EXPECT_EXIT(
        {
          TApplication App;
          Application = &App;
          RequireDerivedFormResource = true;
          App.CreateForm(QuorvixForm);
          const QPixmap Logo = QuorvixForm->Image1->pixmap();
          const QImage Sharp = QImage(QStringLiteral(":/logo@2x.png"));
          const auto Pixels = [](const QImage& Image) {
            return Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
          };
          if (!qFuzzyCompare(QuorvixForm->devicePixelRatioF(), QByteArray(Row.Ratio).toDouble())) std::_Exit(3);
          if (Logo.size() != Row.Pixels || Logo.deviceIndependentSize().toSize() != QSize(83, 40)) std::_Exit(4);
          if (Row.Pixels == Sharp.size() && Pixels(Logo.toImage()) != Pixels(Sharp)) std::_Exit(5);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "at a ratio of " << Row.Ratio;
    // Cleared after each row, so the next row and the later tests start without it.
    qunsetenv("QT_SCALE_FACTOR");
  }
  qputenv("XDG_CONFIG_HOME", RunConfigHome);
}

// Cancel must end the process from inside Guarded with code 0; the _Exit(3) after that call turns
// a return from Guarded into a failed test.
TEST(ErrorDialogDeathTest, CancelEndsTheProgramWithExitCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TApplication App;
        Application = &App;
        App.ErrorDialog = [](const QString&, const QString&) { return TApplication::TErrorChoice::Cancel; };
        Guarded([] { throw std::runtime_error("fatal"); });
        std::_Exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
