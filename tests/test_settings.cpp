// The remembered state: what the window reads at start, when it writes, and shut-down.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFile>

#include "support/converterfixture.h"

namespace {

// The declaration the store writes at the head of the file, byte for byte; the whole-file
// comparisons depend on it.
const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The whole file for the defaults, with the window at left 40 and top 50.
const std::string DefaultsAt40And50 = Declaration.toStdString() +
                                      "<config>\n"
                                      "  <window top=\"50\" left=\"40\" style=\"5\"/>\n"
                                      "  <currency to=\"0\" from=\"0\" value=\"1\" result=\"\"/>\n"
                                      "</config>\n";

// Fixture that writes a settings file whose <config> root wraps the given element text.
class SettingsTest : public TConverterFixture {
 protected:
  // Inside is put between the root tags unchanged, so it must bring its own indentation and line
  // breaks if they matter.
  void WriteSettings(const QByteArray& Inside) {
    WriteSettingsFile(Declaration + "<config>\n" + Inside + "</config>\n");
  }
};

// The first flush writes the elements and attributes in a fixed order: top, left, style, then to,
// from, value, result. It does so even though every value is a default.
TEST_F(SettingsTest, WithoutAFileTheDefaultsApplyAndTheFirstFlushWritesBothElements) {
  CreateLoadedForm();
  EXPECT_EQ(Form->Position, TForm::TPosition::poDesktopCenter);
  EXPECT_EQ(Form->StylePopupBox->Value(), 5);
  EXPECT_EQ(Form->ControlsScene->Style(), Form->VistaStyle);
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "1");
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "");
  // Loading alone writes nothing; the file first appears at the activation change below.
  EXPECT_FALSE(QFile::exists(SettingsFile()));
  Form->move(40, 50);
  Activate();
  EXPECT_EQ(ReadSettingsFile().toStdString(), DefaultsAt40And50);
}

// An activation change before the first load attempt has ended writes nothing. The first one after
// it does.
TEST_F(SettingsTest, NothingIsWrittenBeforeTheFirstLoadAttemptHasEnded) {
  CreateForm(Server.URL("/finance/converter"));
  Activate();
  EXPECT_FALSE(QFile::exists(SettingsFile()));
  LoadListsNow();
  Activate();
  EXPECT_TRUE(QFile::exists(SettingsFile()));
  // Later activations write only when a value changed.
  QFile::remove(SettingsFile());
  Activate();
  EXPECT_FALSE(QFile::exists(SettingsFile()));
  Form->CurrencyValueEdit->setText("7");
  Activate();
  EXPECT_TRUE(ReadSettingsFile().contains("value=\"7\""));
}

// The stored values equal the window's, but they use single quotes, another attribute order and no
// line breaks. The first flush still rewrites the whole file in the store's own form.
TEST_F(SettingsTest, FirstFlushOfARunWritesEvenWhenNothingChanged) {
  // The values the window will save, in a form the store would not write.
  WriteSettings("<window style='5' left='40' top='50'/><currency result='' value='1' from='0' to='0'/>");
  CreateLoadedForm();
  Form->move(40, 50);
  Activate();
  EXPECT_EQ(ReadSettingsFile().toStdString(), DefaultsAt40And50);
}

// A negative position is neither clamped nor dropped: the list shows no text, stays enabled, and
// -3 is written back at destruction.
TEST_F(SettingsTest, NegativeStoredListPositionIsKeptAsItIs) {
  WriteSettings("  <currency from=\"-3\"/>\n");
  CreateLoadedForm();
  EXPECT_EQ(Form->CurrencyFromComboBox->ItemIndex(), -3);
  EXPECT_EQ(Form->CurrencyFromComboBox->currentText(), "");
  EXPECT_TRUE(Form->CurrencyFromComboBox->isEnabled());
  DestroyForm();
  EXPECT_TRUE(ReadSettingsFile().contains("from=\"-3\""));
}

// A left or top that is missing reads as 0. A left at the int maximum, or one that is not a
// number, makes the window centre itself, at the same point as with an unusable file. Values far
// off the screen are used as they stand.
TEST_F(SettingsTest, StoredPositionIsApplied) {
  struct TCase {
    QByteArray Window;
    bool Centred;
    QPoint Position;
  };
  const TCase Cases[] = {
      {"  <window left=\"120\" top=\"80\"/>\n", false, {120, 80}},
      {"  <window left=\"120\"/>\n", false, {120, 0}},
      {"  <window left=\"2147483647\" top=\"80\"/>\n", true, {486, 227}},
      {"  <window left=\"abc\" top=\"80\"/>\n", true, {486, 227}},
      {"  <window left=\"-30000\" top=\"90000\"/>\n", false, {-30000, 90000}},
  };
  for (const TCase& Case : Cases) {
    WriteSettings(Case.Window);
    // Aiming at a closed port means no list is served, so only the reading of the stored position
    // is in play.
    CreateForm(ClosedLoopbackURL());
    EXPECT_EQ(Form->Position == TForm::TPosition::poDesktopCenter, Case.Centred) << Case.Window.constData();
    EXPECT_EQ(Form->pos(), Case.Position) << Case.Window.constData();
    DestroyForm();
  }
}

// One round trip of every stored value. The result text holds <, &, >, a double quote and a tab,
// which must survive the XML escaping unchanged. Style item 3 comes back as ExtremeStyle.
TEST_F(SettingsTest, EverythingComesBackAtTheNextStart) {
  CreateLoadedForm();
  Form->move(200, 150);
  Form->StylePopupBox->PopupBox()->SetItemIndex(3);
  Choose(Form->CurrencyFromComboBox, "Japanese Yen");
  Choose(Form->CurrencyToComboBox, "US Dollar");
  Form->CurrencyValueEdit->setText("12.5");
  Form->CurrencyResultEdit->setText("1 <&> \"2\"\t3");
  DestroyForm();

  CreateLoadedForm();
  EXPECT_EQ(Form->pos(), QPoint(200, 150));
  EXPECT_EQ(Form->StylePopupBox->Value(), 3);
  EXPECT_EQ(Form->ControlsScene->Style(), Form->ExtremeStyle);
  EXPECT_EQ(Form->CurrencyFromComboBox->currentText(), "Japanese Yen");
  EXPECT_EQ(Form->CurrencyToComboBox->currentText(), "US Dollar");
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "12.5");
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "1 <&> \"2\"\t3");
}

// When the load failed, the lists keep the positions read at start, 4 and 3, in the saved file.
// The amount comes from the edit box and the result is written empty.
TEST_F(SettingsTest, ListsThatWereNeverFilledKeepTheirStoredPositions) {
  WriteSettings("  <currency to=\"4\" from=\"3\" value=\"9\"/>\n");
  CreateForm(ClosedLoopbackURL());
  LoadListsNow();
  Form->CurrencyValueEdit->setText("10");
  DestroyForm();
  const QByteArray Saved = ReadSettingsFile();
  EXPECT_TRUE(Saved.contains("<currency to=\"4\" from=\"3\" value=\"10\" result=\"\"/>")) << Saved.constData();
  EXPECT_TRUE(Saved.contains("<window ")) << Saved.constData();
}

// A root in the wrong case or as an empty element, an element left unclosed, or an empty file each
// give exactly one error dialog. Nothing is then applied: the amount stays empty rather than "1",
// and no request is made. The file is never written back.
TEST_F(SettingsTest, UnusableFileIsReportedAndTheWindowComesUpWithoutLoading) {
  struct TCase {
    QByteArray Bytes;
    QString Message;
  };
  const TCase Cases[] = {
      {Declaration + "<CONFIG>\n</CONFIG>\n", "XML file has wrong root element name"},
      {Declaration + "<Config/>\n", "XML file has wrong root element name"},
      {Declaration + "<config>\n  <window left=\"1\">\n</config>\n", "In '" + SettingsFile() + "' (line 4 pos"},
      {"", "In '" + SettingsFile() + "' (line 1 pos"},
  };
  for (const TCase& Case : Cases) {
    // Errors collects across the loop, so it is cleared to count each file's dialogs on their own.
    Errors.clear();
    WriteSettingsFile(Case.Bytes);
    CreateForm(Server.URL("/finance/converter"));
    ASSERT_EQ(Errors.size(), 1u) << Case.Bytes.constData();
    EXPECT_EQ(Errors[0].Caption, "Tavelmo Currency Converter");
    EXPECT_TRUE(Errors[0].Text.startsWith(Case.Message)) << Errors[0].Text.toStdString();
    // No setting applied, no loading state, no list load.
    EXPECT_EQ(Form->pos(), QPoint(486, 227));
    EXPECT_EQ(Form->CurrencyValueEdit->text(), "");
    EXPECT_TRUE(Form->AniIndicator1->isHidden());
    EXPECT_TRUE(Form->ConvertButton->isEnabled());
    EXPECT_EQ(Form->CurrencyFromComboBox->Count(), 0);
    EXPECT_FALSE(Form->LoaderTimer->Enabled());
    EXPECT_FALSE(Form->Rectangle1->isHidden());
    DestroyForm();
    // The user's file is left as it was.
    EXPECT_EQ(ReadSettingsFile().toStdString(), Case.Bytes.toStdString());
    EXPECT_EQ(Server.RequestCount(), 0u);
  }
}

// A conversion is started and left unfinished when the form is destroyed. The failing flush at
// destruction must still raise its dialog, and the failed write must leave no file behind.
TEST_F(SettingsTest, FailedFlushAtShutDownIsReportedAfterTheWorkerAndPageAreReleased) {
  CreateLoadedForm();
  Choose(Form->CurrencyFromComboBox, "US Dollar");
  Choose(Form->CurrencyToComboBox, "Euro");
  // Scripted answer for the conversion that Enter starts below.
  ConversionAnswer = [](const std::string&) {
    TLoopbackServer::TScript Script;
    Script.Steps.push_back({TLoopbackServer::HTTPAnswer(200, AnswerPage("1 = 2")), 300});
    return Script;
  };
  PressEnter();
  // The write failure is switched on only around DestroyForm, so only the destroy-time flush is
  // affected.
  TXMLConfig::TestFailWriteAfter(0);
  DestroyForm();
  TXMLConfig::TestFailWriteAfter(-1);
  ASSERT_FALSE(Errors.empty());
  EXPECT_TRUE(Errors[0].Text.startsWith("Unable to create file \"" + SettingsFile() + "\"")) << Errors[0].Text.toStdString();
  EXPECT_FALSE(QFile::exists(SettingsFile()));
}

// A failed write leaves the earlier file byte for byte. The unsaved change stays pending, so the
// next activation writes it.
TEST_F(SettingsTest, FailedFlushKeepsThePreviousFileAndTriesAgain) {
  CreateLoadedForm();
  Activate();
  const QByteArray Before = ReadSettingsFile();
  Form->CurrencyValueEdit->setText("42");
  TXMLConfig::TestFailWriteAfter(10);
  Activate();
  TXMLConfig::TestFailWriteAfter(-1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(ReadSettingsFile().toStdString(), Before.toStdString());
  Activate();
  EXPECT_TRUE(ReadSettingsFile().contains("value=\"42\""));
}

}  // namespace

namespace {

// Each dialog itself causes one activation change. That change must not start a second flush, or
// each failure would open dialogs without end.
TEST_F(SettingsTest, TheErrorDialogsOwnActivationChangesFlushNothing) {
  CreateLoadedForm();
  TXMLConfig::TestFailWriteAfter(0);
  // The dialog takes the activation when it opens and hands it back when it closes.
  const auto Record = App->ErrorDialog;
  // Record is the fixture's dialog hook, kept so the wrapped hook still records every error after
  // its own activation.
  App->ErrorDialog = [&](const QString& Caption, const QString& Text) {
    Activate();
    return Record(Caption, Text);
  };
  Activate();
  EXPECT_EQ(Errors.size(), 1u) << "one change of activation, one dialog";
  // A closed window saves in its destroy event; the activation it loses flushes nothing.
  Form->close();
  Activate();
  EXPECT_EQ(Errors.size(), 1u);
  DestroyForm();
  TXMLConfig::TestFailWriteAfter(-1);
  ASSERT_EQ(Errors.size(), 2u) << "the destroy event reports the failure once more";
  EXPECT_TRUE(Errors[1].Text.startsWith("Unable to create file \"" + SettingsFile() + "\"")) << Errors[1].Text.toStdString();
}

}  // namespace

namespace {

// The stored amount is one digit over MaxAmountLength, and the result one character over its own
// bound. Both are cut to their bounds on reading, with no error.
TEST_F(SettingsTest, TheAmountIsBoundedTypedPastedAndRestoredAlike) {
  // A million characters in the box once kept an idle window busy at every cursor blink.
  const QString Digits = QString(MaxAmountLength, QLatin1Char('1'));
  WriteSettings("  <currency value=\"" + Digits.toUtf8() + "2\" result=\"" +
                QByteArray(MaxResultLength + 1, 'y') + "\"/>\n");
  CreateLoadedForm();
  EXPECT_TRUE(Errors.empty());
  struct TCase {
    const char* How;
    std::function<void()> Enter;
    QString Shown;
  };
  // The cases run in order on the same box, each starting from the text the one before left. The
  // last, pasted, text is the one saved.
  const TCase Cases[] = {
      {"restored", [] {}, Digits},
      {"typed into a full box", [&] { QTest::keyClicks(Form->CurrencyValueEdit, "345"); }, Digits},
      {"typed up to the bound",
       [&] {
         // Leaving room for one character shows that typing fills the box to the bound and drops
         // the rest: of "345", only "3" is kept.
         Form->CurrencyValueEdit->setText(Digits.left(MaxAmountLength - 1));
         Form->CurrencyValueEdit->end(false);
         QTest::keyClicks(Form->CurrencyValueEdit, "345");
       },
       Digits.left(MaxAmountLength - 1) + "3"},
      {"pasted",
       [&] {
         // MaxAmountLength nines pasted after "7" are cut so that the box holds exactly
         // MaxAmountLength characters.
         QApplication::clipboard()->setText(QString(MaxAmountLength, QLatin1Char('9')));
         Form->CurrencyValueEdit->setText("7");
         Form->CurrencyValueEdit->end(false);
         Form->CurrencyValueEdit->paste();
       },
       "7" + QString(MaxAmountLength - 1, QLatin1Char('9'))},
  };
  for (const TCase& Case : Cases) {
    Case.Enter();
    EXPECT_EQ(Form->CurrencyValueEdit->text(), Case.Shown) << Case.How;
  }
  EXPECT_EQ(Form->CurrencyResultEdit->text(), QString(MaxResultLength, QLatin1Char('y')));
  DestroyForm();
  const QByteArray Saved = ReadSettingsFile();
  EXPECT_TRUE(Saved.contains("value=\"7" + QByteArray(MaxAmountLength - 1, '9') + "\""));
  EXPECT_TRUE(Saved.contains("result=\"" + QByteArray(MaxResultLength, 'y') + "\""));
}

// Each quote character is written as the six bytes of "&quot;", which makes this the largest file
// the window writes. It must still load without an error.
TEST_F(SettingsTest, TheLongestTextsTheWindowHoldsComeBackWhole) {
  // Every character of them written as "&quot;": the largest file the window writes.
  const QString Amount = QString(MaxAmountLength, QLatin1Char('"'));
  const QString Result = QString(MaxResultLength, QLatin1Char('"'));
  CreateLoadedForm();
  Form->CurrencyValueEdit->setText(Amount);
  Form->CurrencyResultEdit->setText(Result);
  DestroyForm();
  // For example, with bounds A and R the file holds at least 6 × (A + R) bytes of escaped text,
  // plus the markup around it.
  EXPECT_GT(ReadSettingsFile().size(), 6 * (MaxAmountLength + MaxResultLength));
  CreateLoadedForm();
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Form->CurrencyValueEdit->text(), Amount);
  EXPECT_EQ(Form->CurrencyResultEdit->text(), Result);
}

TEST_F(SettingsTest, AConfigurationHomeNamedInLatin1IsUsedAsItIs) {
  // "café" in Latin-1: bytes that are not UTF-8.
  const QByteArray Home = QFile::encodeName(ConfigHome.path()) + "/caf\xE9";
  const QByteArray Folder = Home + "/quorvix";
  ASSERT_EQ(::mkdir(Home.constData(), 0700), 0);
  ASSERT_EQ(::mkdir(Folder.constData(), 0700), 0);
  const QByteArray File = Folder + "/quorvix.cfg";
  {
    // The file is written through a descriptor so that its non-UTF-8 path reaches the kernel
    // unchanged.
    const int Fd = ::open(File.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(Fd, 0);
    const QByteArray Bytes = Declaration + "<config>\n  <currency value=\"77\"/>\n</config>\n";
    ASSERT_EQ(::write(Fd, Bytes.constData(), size_t(Bytes.size())), Bytes.size());
    ::close(Fd);
  }
  // The variable must be set before the form is created, which is when the settings are read.
  qputenv("XDG_CONFIG_HOME", Home);
  CreateLoadedForm();
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "77") << "the user's file is read";
  Form->CurrencyValueEdit->setText("78");
  DestroyForm();
  QFile Saved;
  const int Fd = ::open(File.constData(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  // QFile reads through the opened descriptor, avoiding a path it could not represent.
  ASSERT_TRUE(Saved.open(Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
  EXPECT_TRUE(Saved.readAll().contains("value=\"78\"")) << "and written back";
  // Qt lists no name that is not UTF-8, so count with the C library.
  int Entries = 0;
  // Entries whose names begin with '.' are skipped. Only the Latin-1 folder may remain, which
  // shows no copy was made under a re-encoded name.
  if (DIR* Dir = ::opendir(QFile::encodeName(ConfigHome.path()).constData())) {
    while (const dirent* Entry = ::readdir(Dir)) Entries += Entry->d_name[0] != '.';
    ::closedir(Dir);
  }
  EXPECT_EQ(Entries, 1) << "no second folder tree beside it";
  // Nor does it remove one.
  ::unlink(File.constData());
  ::rmdir(Folder.constData());
  ::rmdir(Home.constData());
}

}  // namespace
