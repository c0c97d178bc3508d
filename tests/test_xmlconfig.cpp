/*
 * Checks a settings store that keeps one XML document in memory. SetRootName names the expected
 * root, SetFilename then reads the file, GetValue and SetValue work on "element/attribute" keys,
 * and Flush or the destructor writes the document back. The tests compare the written bytes with
 * golden files and check each exception and its message for unreadable, malformed, oversized or
 * too costly input. They also check that a refused read or a failed write leaves the user's file
 * and the folder as they were. Two static test hooks, reset in TearDown, steer the write, and
 * TAsOrdinaryUser gives up root's rights for the write-protection cases.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <climits>
#include <cstdio>
#include <functional>

#include "platform/xmlconfig.h"

namespace {

// A file that cannot be opened reads as '<unreadable>', so a comparison with expected bytes fails
// instead of matching an empty file.
QByteArray ReadAll(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<unreadable>");
}

// The ASSERTs leave only this helper; a short write shows as a failure of the calling test.
void WriteAll(const QString& Path, const QByteArray& Data) {
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate)) << Path.toStdString();
  ASSERT_EQ(F.write(Data), Data.size());
}

// Golden files come from the test data folder that QUORVIX_TEST_DATA names at build time.
QByteArray Golden(const char* Name) {
  return ReadAll(QStringLiteral(QUORVIX_TEST_DATA "/settings/") + Name);
}

// Masks to the permission bits together with setuid, setgid and sticky; a failed stat gives 0,
// which matches no expected mode.
mode_t Mode(const QString& Path) {
  struct stat Info;
  return ::stat(QFile::encodeName(Path).constData(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

// Runs its scope with the permissions of an ordinary user: root writes into read-only files
// and folders, so the write protection cases mean nothing to it. The folder is handed to
// that user first; the folders above it must let that user pass (see ScratchTemplate).
class TAsOrdinaryUser {
 public:
  // Does nothing unless the code runs as root. The folder and its files go to user and group 65534
  // first, since only that user could change them afterwards. The group is switched before the
  // user, because once the effective user is no longer root, setegid would be refused.
  explicit TAsOrdinaryUser(const QString& Folder) : FFolder(QFile::encodeName(Folder)) {
    if (::geteuid() != 0) return;
    // The && chain stops at the first failing call and leaves FSwitched false, so the destructor
    // has nothing to undo.
    FSwitched = ChownTree(QFile::encodeName(Folder)) && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  // Undoes the switch in reverse order: the user first, as only root may set the group back.
  ~TAsOrdinaryUser() {
    if (!FSwitched) return;
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
  }
  // True only when the code no longer runs as root and can search the folder, so a run that could
  // not switch reports itself instead of testing nothing.
  bool Ready() const {
    return ::geteuid() != 0 && ::faccessat(AT_FDCWD, FFolder.constData(), X_OK, AT_EACCESS) == 0;
  }

 private:
  // Changes the folder and the files directly in it, hidden ones included; subfolders are left
  // alone. lchown changes a symbolic link itself, not the file it names.
  static bool ChownTree(const QByteArray& Folder) {
    if (::chown(Folder.constData(), 65534, 65534) != 0) return false;
    for (const QString& Name : QDir(QFile::decodeName(Folder)).entryList(QDir::Files | QDir::Hidden))
      if (::lchown((Folder + '/' + QFile::encodeName(Name)).constData(), 65534, 65534) != 0) return false;
    return true;
  }
  QByteArray FFolder;
  bool FSwitched = false;
};

// Where the test folders go: the temporary folder, unless the ordinary user that root
// switches to cannot pass it (a private TMPDIR), then the C library's default one.
QString ScratchTemplate() {
  QString Base = QDir::tempPath();
  if (::geteuid() == 0) {
    const auto Passes = [](const QString& Folder) {
      // If the group switched but the user did not, the group is set back before giving up.
      if (::setegid(65534) != 0 || ::seteuid(65534) != 0) {
        (void)::setegid(0);
        return false;
      }
      // AT_EACCESS checks with the effective ids, that is, as the switched user.
      const bool Passed = ::faccessat(AT_FDCWD, QFile::encodeName(Folder).constData(), X_OK, AT_EACCESS) == 0;
      EXPECT_EQ(::seteuid(0), 0);
      EXPECT_EQ(::setegid(0), 0);
      return Passed;
    };
    // P_tmpdir is taken only when the ordinary user can pass it and cannot pass the temporary
    // folder.
    if (!Passes(Base) && Passes(QString::fromLatin1(P_tmpdir))) Base = QString::fromLatin1(P_tmpdir);
  }
  // QTemporaryDir replaces the six X's with a unique suffix.
  return Base + "/quorvix-test-XXXXXX";
}

// Gives 0 when stat fails.
ino_t Inode(const QString& Path) {
  struct stat Info;
  return ::stat(QFile::encodeName(Path).constData(), &Info) == 0 ? Info.st_ino : 0;
}

// Each test gets its own scratch folder through FDir, created with the fixture and removed with
// it.
class XMLConfigTest : public ::testing::Test {
 public:  // the file cases' table reaches the folder through the fixture
  // A folder that could not be made stops the test before any path is used.
  void SetUp() override { ASSERT_TRUE(FDir.isValid()) << FDir.errorString().toStdString(); }
  void TearDown() override {
    // The test hooks are static, so they are put back for the next test: -1 turns the injected
    // write failure off, and unnamed temporary files go back on.
    TXMLConfig::TestFailWriteAfter(-1);
    TXMLConfig::TestUnnamedTemporaryFiles(true);
    ::chmod(QFile::encodeName(FDir.path()).constData(), 0700);
  }

  QString Path(const QString& Name = QStringLiteral("quorvix.cfg")) const {
    return FDir.path() + "/" + Name;
  }
  // Lists files only, hidden ones included, so leftover temporary files show and folders do not.
  QStringList Entries() const { return QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden); }

  // A store as the window sets it up: root "config", then the file name.
  static std::unique_ptr<TXMLConfig> Open(const QString& File) {
    auto Config = std::make_unique<TXMLConfig>();
    Config->SetRootName("config");
    Config->SetFilename(File);
    return Config;
  }

  static void SaveExample(TXMLConfig& Config) {
    Config.SetValue("window/left", 486);
    Config.SetValue("window/top", 227);
    Config.SetValue("window/style", 5);
    Config.SetValue("currency/value", QStringLiteral("1"));
    Config.SetValue("currency/from", 12);
    Config.SetValue("currency/to", 40);
    Config.SetValue("currency/result", QStringLiteral("0.73"));
  }

  QTemporaryDir FDir{ScratchTemplate()};
};

TEST_F(XMLConfigTest, WritesTheExampleFileByteForByte) {
  auto Config = Open(Path());
  // A store that is named but never filled is already modified, so the first Flush writes the
  // empty document.
  EXPECT_TRUE(Config->Modified());
  Config->Flush();
  EXPECT_EQ(ReadAll(Path()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n</config>\n");

  SaveExample(*Config);
  EXPECT_TRUE(Config->Modified());
  Config->Flush();
  EXPECT_FALSE(Config->Modified());
  EXPECT_EQ(ReadAll(Path()), Golden("example.cfg"));
  EXPECT_EQ(Entries(), QStringList{"quorvix.cfg"}) << "no temporary file left behind";

  auto Again = Open(Path());
  // INT_MAX and 0 as defaults show that the values were read, not defaulted.
  EXPECT_EQ(Again->GetValue("window/left", INT_MAX), 486);
  EXPECT_EQ(Again->GetValue("window/top", 0), 227);
  EXPECT_EQ(Again->GetValue("currency/result", QString()), "0.73");
}

TEST_F(XMLConfigTest, FirstFlushWritesThenOnlyChangesDo) {
  // Same values, other layout: only a write brings it into the store's own format.
  WriteAll(Path(),
           "<config><window left='486' top='227' style='5'/>"
           "<currency to='40' from='12' value='1' result='0.73'/></config>");
  auto Config = Open(Path());
  EXPECT_TRUE(Config->Modified()) << "naming the root marks the store changed";
  SaveExample(*Config);
  Config->Flush();
  EXPECT_EQ(ReadAll(Path()), Golden("example.cfg"));

  // The marker shows whether a write happened: SaveExample sets the values already held, so the
  // store stays unmodified and Flush leaves the file alone.
  WriteAll(Path(), "marker");
  SaveExample(*Config);
  EXPECT_FALSE(Config->Modified());
  Config->Flush();
  EXPECT_EQ(ReadAll(Path()), "marker");

  Config->SetValue("window/top", 228);
  EXPECT_TRUE(Config->Modified());
  Config->Flush();
  // Matching the whole element also pins the attribute order written after the change.
  EXPECT_TRUE(ReadAll(Path()).contains("<window top=\"228\" left=\"486\" style=\"5\"/>"));
}

TEST_F(XMLConfigTest, EscapedTextsReadBackUnchanged) {
  const QString Tricky =
      QString::fromUtf8("a&b<c>d\"e'f\tg\nh\ri \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ");
  {
    auto Config = Open(Path());
    Config->SetValue("currency/value", Tricky);
    Config->SetValue("currency/result", QString());
    Config->Flush();
  }
  // &, <, > and the double quote are written as entities, and the single quote stays as it is
  // inside double quotes. Tab, newline and carriage return become character references, so a
  // reader's attribute normalisation cannot turn them into spaces. Other characters are written as
  // plain UTF-8 bytes.
  EXPECT_TRUE(
      ReadAll(Path()).contains("value=\"a&amp;b&lt;c&gt;d&quot;e'f&#x9;g&#xA;h&#xD;i "
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \""));
  auto Config = Open(Path());
  EXPECT_EQ(Config->GetValue("currency/value", QString()), Tricky);
  EXPECT_EQ(Config->GetValue("currency/result", QStringLiteral("default")), "")
      << "a present empty attribute is not the default";
  EXPECT_EQ(Config->GetValue("currency/missing", QStringLiteral("default")), "default");
}

TEST_F(XMLConfigTest, CharactersAFileCannotHoldAreLeftOut) {
  // A control character or U+FFFF pasted into a value once made the next start refuse
  // the whole file.
  const QString Smile = QString::fromUtf8("\xF0\x9F\x98\x80");
  // Trace: the two control characters, U+FFFF, U+FFFE, the lone high surrogate D800, the lone low
  // surrogate DC00 (its neighbour is '4', not a high surrogate) and NUL are dropped. Tab, newline,
  // carriage return and the well-formed surrogate pair of Smile stay, which gives Kept.
  const QString Pasted = QStringLiteral("1\x01 2\x1B") + QChar(0xFFFF) + "3" + QChar(0xFFFE) + QChar(0xD800) + "4" +
                         QChar(0xDC00) + "\t\n\r" + Smile + QChar(0) + "5";
  const QString Kept = QStringLiteral("1 234\t\n\r") + Smile + "5";
  {
    auto Config = Open(Path());
    Config->SetValue("currency/value", Pasted);
    // Filtered at SetValue already, before any write.
    EXPECT_EQ(Config->GetValue("currency/value", QString()), Kept);
    Config->Flush();
    Config->SetValue("currency/value", Pasted);
    EXPECT_FALSE(Config->Modified()) << "the same text again changes nothing";
  }
  std::unique_ptr<TXMLConfig> Again;
  // The written file must open without error.
  ASSERT_NO_THROW(Again = Open(Path()));
  EXPECT_EQ(Again->GetValue("currency/value", QString()), Kept);
}

TEST_F(XMLConfigTest, AByteOrderMarkAtTheStartOfAValueReadsBack) {
  // Once lost on reading: the value came back without it.
  const QString Value = QString(2, QChar(0xFEFF)) + QStringLiteral("1") + QChar(0xFEFF);
  {
    auto Config = Open(Path());
    Config->SetValue("currency/result", Value);
    Config->SetValue("currency/value", QString(QChar(0xFEFF)));
  }
  // There is no Flush above: the destructor wrote the file.
  auto Again = Open(Path());
  EXPECT_EQ(Again->GetValue("currency/result", QString()), Value);
  EXPECT_EQ(Again->GetValue("currency/value", QString()), QString(QChar(0xFEFF)));
}

TEST_F(XMLConfigTest, KeepsWhatNoKeyNames) {
  WriteAll(Path(), Golden("kept-in.cfg"));
  auto Config = Open(Path());
  // The first of two elements of one name is the one read and written.
  EXPECT_EQ(Config->GetValue("window/left", 0), 10);
  Config->SetValue("window/left", -1);
  Config->SetValue("currency/from", 3);
  EXPECT_EQ(Config->GetValue("note/id", 0), 0) << "nested elements are not found from the root";
  Config->Flush();
  EXPECT_EQ(ReadAll(Path()), Golden("kept-out.cfg"));
}

TEST_F(XMLConfigTest, ReadsNeverCreateElements) {
  auto Config = Open(Path());
  // For an absent element or attribute the default comes back and nothing is added, as the empty
  // document written below shows.
  EXPECT_EQ(Config->GetValue("window/left", 7), 7);
  EXPECT_EQ(Config->GetValue("other/x", QStringLiteral("d")), "d");
  Config->Flush();
  EXPECT_EQ(ReadAll(Path()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n</config>\n");
}

TEST_F(XMLConfigTest, IntegerReads) {
  struct TCase {
    const char* Text;
    int Expected;
  };
  // An integer reads only when the whole text is an optional sign and decimal digits whose value
  // fits in an int; otherwise the default, 99, comes back. 2147483647 is INT_MAX and reads, one
  // more is refused. Leading zeros are allowed, but spaces, fractions and hexadecimal are not.
  const TCase Cases[] = {
      {"12", 12},
      {"-3", -3},
      {"abc", 99},
      {"", 99},
      {"2147483648", 99},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", 99},
      {"+7", 7},
      {"007", 7},
      {" 12", 99},
      {"12 ", 99},
      {"1.5", 99},
      {"-", 99},
      {"0x10", 99},
      {"99999999999999999999", 99},
  };
  // With no root name and no file, values are set and read in memory only.
  TXMLConfig Config;
  for (const TCase& C : Cases) {
    Config.SetValue("window/left", QString::fromLatin1(C.Text));
    EXPECT_EQ(Config.GetValue("window/left", 99), C.Expected) << '"' << C.Text << '"';
  }
  Config.SetValue("window/left", -5);
  // An integer value reads back as decimal text.
  EXPECT_EQ(Config.GetValue("window/left", QString()), "-5");
  EXPECT_EQ(Config.GetValue("window/absent", 99), 99);
}

TEST_F(XMLConfigTest, WrongRootIsRejected) {
  // The root name is compared with its case.
  for (const char* Root : {"CONFIG", "Config"}) {
    WriteAll(Path(), QByteArray("<") + Root + "><window left=\"5\"/></" + Root + ">");
    TXMLConfig Config;
    Config.SetRootName("config");
    try {
      // The file is read before the root is checked, so the value read stays in the store.
      Config.SetFilename(Path());
      ADD_FAILURE() << Root << " accepted";
    } catch (const EXMLConfigError& E) {
      EXPECT_STREQ(E.what(), "XML file has wrong root element name");
    }
    EXPECT_EQ(Config.GetValue("window/left", 0), 5) << "the document read stays in the store";
    // and the user's file is never written over.
    Config.SetValue("window/left", 6);
    Config.Flush();
    EXPECT_EQ(ReadAll(Path()), QByteArray("<") + Root + "><window left=\"5\"/></" + Root + ">");
  }
}

TEST_F(XMLConfigTest, MalformedFileNamesLineAndPosition) {
  struct TCase {
    const char* Content;
    int Line;
  };
  // Lines count from 1 where the parser stops: at the closing tag that does not match, at the
  // unquoted value, and at the second root element.
  const TCase Cases[] = {
      {"", 1},
      {"<config>\n  <window left=\"1\">\n</config>\n", 3},
      {"<config>\n<window left=1/>\n</config>\n", 2},
      {"<config/>\n\n<extra/>\n", 3},
      {"\xEF\xBB\xBF<config><window left=\"\xFF\"/></config>", 1},
  };
  const QByteArray Previous = "<previous/>";
  for (const TCase& C : Cases) {
    WriteAll(Path(), C.Content);
    TXMLConfig Config;
    Config.SetRootName("config");
    try {
      Config.SetFilename(Path());
      ADD_FAILURE() << "accepted: " << C.Content;
    } catch (const EXMLReadError& E) {
      const QString Text = QString::fromUtf8(E.what());
      // The message has the path in single quotes, then the line and position in parentheses, then
      // a text that neither starts nor ends with white space.
      const QRegularExpression Shape("^In '" + QRegularExpression::escape(Path()) +
                                         "' \\(line (\\d+) pos (\\d+)\\): \\S.*\\S$",
                                     QRegularExpression::DotMatchesEverythingOption);
      const auto Match = Shape.match(Text);
      ASSERT_TRUE(Match.hasMatch()) << Text.toStdString();
      EXPECT_EQ(Match.captured(1).toInt(), C.Line) << Text.toStdString();
      EXPECT_GT(Match.captured(2).toInt(), 0);
    }
    // A store without a document leaves the unusable file alone.
    Config.SetValue("window/left", 1);
    Config.Flush();
    EXPECT_EQ(ReadAll(Path()), QByteArray(C.Content));
    // With no document, SetValue has no effect and the default 42 comes back.
    EXPECT_EQ(Config.GetValue("window/left", 42), 42);
  }
}

TEST_F(XMLConfigTest, EntitiesAreNotExpandedWithoutBound) {
  // Ten levels of ten: a thousand million characters if expanded.
  QByteArray Laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  for (char Level = 'b'; Level <= 'j'; ++Level) {
    Laughs += QByteArray("<!ENTITY ") + Level + " \"";
    // Each level names the level below ten times, so the 10 characters of 'a' grow to 10^9 at 'j'.
    for (int I = 0; I < 10; ++I) Laughs += QByteArray("&") + char(Level - 1) + ";";
    Laughs += "\">\n";
  }
  Laughs += "]>\n<config><window left=\"&j;\"/></config>\n";
  WriteAll(Path(), Laughs);
  EXPECT_THROW(Open(Path()), EXMLReadError);

  // One entity named again and again: read while the values stay within ten million bytes,
  // refused past it (a file of 1 MiB once held the start for minutes).
  const QByteArray Entity = "<!DOCTYPE config [<!ENTITY a \"" + QByteArray(1000, 'x') + "\">]>\n";
  // Two uses make 2,002 characters, well within the bound.
  WriteAll(Path(), Entity + "<config><currency result=\"1&a;2&a;\"/></config>\n");
  EXPECT_EQ(Open(Path())->GetValue("currency/result", QString()),
            "1" + QString(1000, 'x') + "2" + QString(1000, 'x'));
  // 10,001 uses of 1,000 characters make 10,001,000 bytes across the two values, just past ten
  // million; neither value alone passes it, so the bound counts both values together.
  WriteAll(Path(), Entity + "<config><currency to=\"" + QByteArray("&a;").repeated(5000) + "\" result=\"" +
                       QByteArray("&a;").repeated(5001) + "\"/></config>\n");
  try {
    Open(Path());
    ADD_FAILURE() << "ten million bytes of values were read";
  } catch (const EXMLReadError& E) {
    EXPECT_EQ(QString::fromUtf8(E.what()), "In '" + Path() + "' (line 1 pos 1): Attribute values too long");
  }

  // An external entity is not fetched.
  WriteAll(Path("secret"), "secret");
  // The entity names the 'secret' file in this folder; had it been fetched, Flush would write its
  // text back.
  WriteAll(Path(), "<?xml version=\"1.0\"?>\n<!DOCTYPE config [<!ENTITY x SYSTEM \"" +
                       QFile::encodeName(Path("secret")) +
                       "\">]>\n<config><window top=\"1\">&x;</window></config>\n");
  auto Config = Open(Path());
  Config->Flush();
  EXPECT_FALSE(ReadAll(Path()).contains("secret"));
}

TEST_F(XMLConfigTest, UnreadableFileGivesOpenError) {
  // A folder where the file should be cannot be opened, even by root.
  ASSERT_TRUE(QDir(FDir.path()).mkdir("folder.cfg"));
  std::vector<QString> Names = {Path("folder.cfg")};
  if (::geteuid() != 0) {  // root reads anything
    WriteAll(Path(), Golden("example.cfg"));
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0), 0);
    Names.push_back(Path());
  }
  for (const QString& Name : Names) {
    TXMLConfig Config;
    Config.SetRootName("config");
    try {
      Config.SetFilename(Name);
      ADD_FAILURE() << "opened " << Name.toStdString();
    } catch (const EFOpenError& E) {
      // The message quotes the path in double quotes.
      EXPECT_EQ(QString::fromUtf8(E.what()), "Unable to open file \"" + Name + "\"");
    }
  }
}

TEST_F(XMLConfigTest, FailedWriteKeepsTheMarkAndRetries) {
  // The folder 'later' does not exist yet.
  const QString Missing = FDir.path() + "/later/quorvix.cfg";
  auto Config = Open(Missing);
  Config->SetValue("window/left", 1);
  // Two failed attempts: a failure keeps the store modified, so the next Flush tries again.
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    try {
      Config->Flush();
      ADD_FAILURE() << "wrote into a missing folder";
    } catch (const EFCreateError& E) {
      EXPECT_EQ(QString::fromUtf8(E.what()), "Unable to create file \"" + Missing + "\"");
    }
    EXPECT_TRUE(Config->Modified());
  }
  ASSERT_TRUE(QDir(FDir.path()).mkdir("later"));
  Config->Flush();
  EXPECT_FALSE(Config->Modified());
  EXPECT_TRUE(ReadAll(Missing).contains("<window left=\"1\"/>"));

  // A folder that took the file's place after reading.
  auto Replaced = Open(Path("folder.cfg"));
  ASSERT_TRUE(QDir(FDir.path()).mkdir("folder.cfg"));
  EXPECT_THROW(Replaced->Flush(), EFCreateError);
  EXPECT_TRUE(Replaced->Modified());
  // Entries lists files only, so the folder is not counted, and an empty list means no temporary
  // file is left.
  EXPECT_EQ(Entries(), QStringList{}) << "temporary file removed";
}

TEST_F(XMLConfigTest, WriteFailingPartWayLeavesThePreviousFile) {
  WriteAll(Path(), Golden("example.cfg"));
  auto Config = Open(Path());
  Config->SetValue("currency/result", QStringLiteral("0.74"));
  // The injected failure strikes at each of these points; the file must keep its previous bytes
  // and no temporary file may remain.
  for (long long After : {0LL, 10LL, 100LL}) {
    TXMLConfig::TestFailWriteAfter(After);
    EXPECT_THROW(Config->Flush(), EFCreateError) << After;
    EXPECT_TRUE(Config->Modified());
    EXPECT_EQ(ReadAll(Path()), Golden("example.cfg"));
    EXPECT_EQ(Entries(), QStringList{"quorvix.cfg"}) << "temporary file removed";
  }
  TXMLConfig::TestFailWriteAfter(-1);
  Config->Flush();
  EXPECT_TRUE(ReadAll(Path()).contains("result=\"0.74\""));
}

TEST_F(XMLConfigTest, PermissionBits) {
  WriteAll(Path(), Golden("example.cfg"));
  ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
  Open(Path())->Flush();
  EXPECT_EQ(Mode(Path()), 0640u) << "an existing file keeps its bits";

  // 0666 less 026 is 0640: the group loses write, and others lose read and write.
  const mode_t OldMask = ::umask(026);
  {
    auto Fresh = Open(Path("new.cfg"));
    Fresh->Flush();
  }
  ::umask(OldMask);
  EXPECT_EQ(Mode(Path("new.cfg")), 0640u) << "a new file gets 0666 less the umask";
}

TEST_F(XMLConfigTest, WritesThroughASymbolicLink) {
  WriteAll(Path("real.cfg"), Golden("example.cfg"));
  // The link is relative, so it resolves against the folder it lives in.
  ASSERT_EQ(::symlink("real.cfg", QFile::encodeName(Path()).constData()), 0);
  auto Config = Open(Path());
  Config->SetValue("window/left", 1);
  Config->Flush();
  // Writing through the link leaves the link in place as a link, and the new text lands in
  // real.cfg.
  EXPECT_TRUE(QFileInfo(Path()).isSymLink());
  EXPECT_TRUE(ReadAll(Path("real.cfg")).contains("left=\"1\""));
}

TEST_F(XMLConfigTest, DestructorFlushesAndSwallowsFailure) {
  {
    auto Config = Open(Path());
    Config->SetValue("window/left", 3);
  }
  // Leaving the scope destroys the store, which writes the pending value.
  EXPECT_TRUE(ReadAll(Path()).contains("<window left=\"3\"/>"));
  // The destructor's failed write into a missing folder must not escape as an exception.
  EXPECT_NO_THROW({
    auto Config = Open(FDir.path() + "/missing/quorvix.cfg");
    Config->SetValue("window/left", 3);
  });
}

TEST_F(XMLConfigTest, FilesThatAreHardToWrite) {
  // Read while still the user who owns the checkout.
  const QByteArray Example = Golden("example.cfg");
  // 39,990 sevens plus 9 characters, 39,999 in all, among them characters that must be escaped or
  // take several UTF-8 bytes.
  const QString Value40k = QString(39990, QLatin1Char('7')) + QStringLiteral("<&\"\t\n>\u00e9\u20ac!");
  struct TCase {
    const char* What;
    std::function<void(XMLConfigTest&)> Prepare;  // the file holds the example before
    bool Written;
    std::function<void(XMLConfigTest&, ino_t)> Check;  // given the file's inode before
  };
  // Written tells whether Flush must succeed; Check then looks at the folder, given the inode read
  // before the write.
  const TCase Cases[] = {
      {"a read-only file in a writable folder",
       [](XMLConfigTest& T) { ::chmod(QFile::encodeName(T.Path()).constData(), 0444); }, false,
       [&Example](XMLConfigTest& T, ino_t) {
         EXPECT_EQ(ReadAll(T.Path()), Example) << "left byte for byte";
         EXPECT_EQ(Mode(T.Path()), 0444u);
         EXPECT_EQ(T.Entries(), QStringList{"quorvix.cfg"});
       }},
      {"a writable file in a folder that takes no new files",
       [](XMLConfigTest& T) { ::chmod(QFile::encodeName(T.FDir.path()).constData(), 0555); }, true,
       [](XMLConfigTest& T, ino_t Before) {
         // The same inode means the file was rewritten in place rather than replaced, as the
         // folder takes no new file.
         EXPECT_EQ(Inode(T.Path()), Before) << "written in place";
         EXPECT_EQ(T.Entries(), QStringList{"quorvix.cfg"});
       }},
      {"temporary files of a killed write and of a writer still at work",
       [](XMLConfigTest& T) {
         WriteAll(T.Path("quorvix.cfg.tmp-killed"), "half a file");
         WriteAll(T.Path("quorvix.cfg.tmp-busy"), "being written");
         WriteAll(T.Path("other.cfg.tmp-x"), "not ours");
       },
       true,
       [](XMLConfigTest& T, ino_t) {
         // The temporary file of the killed write is gone, while the locked one and the one named
         // after another file stay.
         EXPECT_EQ(T.Entries(), (QStringList{"other.cfg.tmp-x", "quorvix.cfg", "quorvix.cfg.tmp-busy"}));
       }},
      {"a value of 40,000 characters", [](XMLConfigTest&) {}, true,
       [&Value40k](XMLConfigTest& T, ino_t) {
         EXPECT_EQ(Open(T.Path())->GetValue("currency/value", QString()), Value40k);
       }},
  };
  // Every case runs with unnamed temporary files and again with named ones.
  for (const bool Unnamed : {true, false}) {
    TXMLConfig::TestUnnamedTemporaryFiles(Unnamed);
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.What) + (Unnamed ? ", unnamed temporary files" : ", named temporary files"));
      // Empties the folder between cases; this needs the folder back at 0700, as it is at the end
      // of each round.
      for (const QString& Name : Entries()) QFile::remove(Path(Name));
      WriteAll(Path(), Example);
      Case.Prepare(*this);
      // Read as root, before ownership changes, for the in-place check.
      const ino_t Before = Inode(Path());
      {
        TAsOrdinaryUser User(FDir.path());
        // Without reaching the folder, the protection cases would prove nothing, so the test
        // stops.
        ASSERT_TRUE(User.Ready()) << "the ordinary user cannot reach " << FDir.path().toStdString();
        // A writer at work holds its temporary file locked.
        const int Busy = ::open(QFile::encodeName(Path("quorvix.cfg.tmp-busy")).constData(), O_RDONLY);
        if (Busy >= 0) {
          ASSERT_EQ(::flock(Busy, LOCK_EX), 0);
        }
        auto Config = Open(Path());
        Config->SetValue("currency/value", Value40k);
        try {
          Config->Flush();
          EXPECT_TRUE(Case.Written) << "written";
          EXPECT_FALSE(Config->Modified());
          EXPECT_EQ(Open(Path())->GetValue("currency/value", QString()), Value40k);
        } catch (const EFCreateError& E) {
          EXPECT_FALSE(Case.Written) << E.what();
          EXPECT_EQ(QString::fromUtf8(E.what()), "Unable to create file \"" + Path() + "\"");
          EXPECT_TRUE(Config->Modified());
        }
        // Closing releases the lock before Check looks at the folder.
        if (Busy >= 0) ::close(Busy);
        Case.Check(*this, Before);
      }
      ::chmod(QFile::encodeName(FDir.path()).constData(), 0700);
    }
  }
}

TEST_F(XMLConfigTest, AFileAbove1MiBIsRefusedAndLeftAlone) {
  const QByteArray Head = "<config>";
  const QByteArray Tail = "</config>";
  const QByteArray Largest =
      Head + QByteArray(TXMLConfig::MaxFileSize - Head.size() - Tail.size(), ' ') + Tail;
  WriteAll(Path(), Largest);
  EXPECT_NO_THROW(Open(Path())) << "1 MiB is still read";

  // One byte more than the largest; 200,000 empty elements, 800,017 bytes as read; and 400,000 '>'
  // characters that become '&gt;' at four bytes each, 1,600,000 bytes written.
  const QByteArray Refused[] = {
      Largest + '\n',
      // Within the bound as read, above it as written: with indentation, or escaped.
      "<config>" + QByteArray("<a/>").repeated(200000) + "</config>",
      "<config><other a=\"" + QByteArray(400000, '>') + "\"/><window left=\"1\"/></config>",
  };
  for (const QByteArray& Before : Refused) {
    WriteAll(Path(), Before);
    TXMLConfig Config;
    Config.SetRootName("config");
    try {
      Config.SetFilename(Path());
      ADD_FAILURE() << "read: " << Before.left(60).constData();
    } catch (const EXMLReadError& E) {
      EXPECT_EQ(QString::fromUtf8(E.what()),
                "In '" + Path() + "' (line 1 pos 1): File is larger than 1048576 bytes");
    }
    // A refused file gives no document: reads give defaults and Flush writes nothing.
    EXPECT_EQ(Config.GetValue("window/left", 0), 0);
    Config.SetValue("window/left", 2);
    Config.Flush();
    EXPECT_EQ(ReadAll(Path()), Before);
    EXPECT_EQ(Entries(), QStringList{"quorvix.cfg"});
  }
}

TEST_F(XMLConfigTest, AFileTheNextReadWouldRefuseIsNeverWritten) {
  const QByteArray Before = "<config><window left=\"1\"/></config>";
  WriteAll(Path(), Before);
  auto Config = Open(Path());
  // MaxFileSize '>' characters take four bytes each once escaped, four times the bound.
  Config->SetValue("notes/text", QString(TXMLConfig::MaxFileSize, QLatin1Char('>')));
  try {
    Config->Flush();
    ADD_FAILURE() << "the file was written";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(QString::fromUtf8(E.what()),
              "Unable to create file \"" + Path() + "\": it would be larger than 1048576 bytes");
  }
  EXPECT_EQ(ReadAll(Path()), Before);
  EXPECT_TRUE(Config->Modified()) << "tried again at the next flush";
  EXPECT_EQ(Entries(), QStringList{"quorvix.cfg"});
}

TEST_F(XMLConfigTest, AttributesTooCostlyToParseAreRefused) {
  // The parser compares every attribute of a tag with every earlier one: one element of
  // 100,000 attributes took half a minute.
  auto Attributes = [](int Count, const char* Value = "\"\"") {
    QByteArray Text;
    for (int I = 0; I < Count; ++I) Text += " a" + QByteArray::number(I) + "=" + Value;
    return Text;
  };
  // Each declaration gives element e one more attribute with a default.
  auto Declarations = [](int Count) {
    QByteArray Text;
    for (int I = 0; I < Count; ++I) Text += "<!ATTLIST e a" + QByteArray::number(I) + " CDATA 'v'>\n";
    return Text;
  };
  auto Entity = [](const QByteArray& Text) {
    return "<!DOCTYPE config [<!ENTITY x \"" + Text + "\">]>\n<config>&x;</config>";
  };
  // Parameter entities nested ten deep, each naming the one below ten times.
  QByteArray Nested = "<!DOCTYPE config [<!ENTITY % p0 \"<!-- -->\">\n";
  for (int Level = 1; Level <= 10; ++Level) {
    Nested += "<!ENTITY % p" + QByteArray::number(Level) + " \"";
    for (int I = 0; I < 10; ++I) Nested += "&#37;p" + QByteArray::number(Level - 1) + ";";
    Nested += "\">\n";
  }
  // %p10; is the only use, so the refusal comes from parameter entity references themselves.
  Nested += "%p10;]>\n<config/>";
  const char* const Costly = "Too many attributes";
  struct TCase {
    QByteArray Content;
    const char* Refusal;  // null: read
  };
  // Pairs of attributes within a tag: 2,896 attributes make 2,896 × 2,895 / 2 = 4,191,960 and are
  // read, while 2,897 make 4,194,856 and are refused. Two elements of 2,000 make 1,999,000 each
  // and are read, and quoting '>' changes nothing. Attributes inside a comment or CDATA are not
  // parsed. With 100 declared defaults every tag makes 4,950 pairs: 800 tags give 3,960,000 and
  // are read, 900 give 4,455,000 and are refused.
  const TCase Cases[] = {
      {"<config><e" + Attributes(2896) + "/></config>", nullptr},
      {"<config>\n<window/>\n  <e" + Attributes(2897) + "/></config>", Costly},
      {"<config><e" + Attributes(2000) + "/><e" + Attributes(2000) + "/></config>", nullptr},
      {"<config><e" + Attributes(2897, "'>'") + "/></config>", Costly},
      {"<config><!--<e" + Attributes(5000) + "/>--><![CDATA[<e" + Attributes(5000) + ">]]></config>", nullptr},
      {"<!DOCTYPE config [\n" + Declarations(2897) + "]>\n<config><e/></config>", Costly},
      // Each default is compared again at every start tag of its element.
      {"<!DOCTYPE config [\n" + Declarations(100) + "]>\n<config>" + QByteArray("<e/>").repeated(800) + "</config>",
       nullptr},
      {"<!DOCTYPE config [\n" + Declarations(100) + "]>\n<config>" + QByteArray("<e/>").repeated(900) + "</config>",
       Costly},
      // An entity's text is parsed as markup where it is used.
      {Entity("<e" + Attributes(2896, "''") + "/>"), nullptr},
      {Entity("<e" + Attributes(2897, "''") + "/>"), Costly},
      {Entity("&#60;e" + Attributes(2896, "''") + "/>"), Costly},
      {Entity(QByteArray(100000, 'x')), nullptr},
      {"<!DOCTYPE config [<!ENTITY % p \"<!ATTLIST e a CDATA 'v'>\"> %p;]>\n<config/>",
       "Parameter entity references are not supported"},
      {Nested, "Parameter entity references are not supported"},
  };
  for (const TCase& Case : Cases) {
    WriteAll(Path(), Case.Content);
    if (!Case.Refusal) {
      std::unique_ptr<TXMLConfig> Config;
      // A null Refusal means the file must read.
      EXPECT_NO_THROW(Config = Open(Path())) << Case.Content.left(60).constData();
      continue;
    }
    try {
      Open(Path());
      ADD_FAILURE() << "read: " << Case.Content.left(60).constData();
    } catch (const EXMLReadError& E) {
      // Only the start and the end are pinned, as the line and position vary by case.
      EXPECT_TRUE(QString::fromUtf8(E.what()).startsWith("In '" + Path() + "' (line "));
      EXPECT_TRUE(QString::fromUtf8(E.what()).endsWith(QStringLiteral("): ") + Case.Refusal)) << E.what();
    }
  }
  WriteAll(Path(), Cases[1].Content);
  try {
    Open(Path());
  } catch (const EXMLReadError& E) {
    EXPECT_EQ(QString::fromUtf8(E.what()), "In '" + Path() + "' (line 3 pos 3): Too many attributes");
  }
}

TEST_F(XMLConfigTest, FileNamesAreBytes) {
  // A folder named in Latin-1 ("café"), as a home folder may be.
  const QByteArray Folder = QFile::encodeName(FDir.path()) + "/caf\xE9";
  ASSERT_EQ(::mkdir(Folder.constData(), 0700), 0);
  const QByteArray File = Folder + "/quorvix.cfg";
  {
    TXMLConfig Config;
    Config.SetRootName("config");
    // SetFilename takes the bytes as they are, with no conversion through text.
    Config.SetFilename(File);
    Config.SetValue("window/left", 5);
    Config.Flush();
  }
  struct stat Info;
  ASSERT_EQ(::stat(File.constData(), &Info), 0) << "written under the folder's own bytes";
  TXMLConfig Again;
  Again.SetRootName("config");
  Again.SetFilename(File);
  EXPECT_EQ(Again.GetValue("window/left", 0), 5);
  // Filename gives back the same bytes.
  EXPECT_EQ(Again.Filename(), File);

  // With no rights on the folder, the ordinary user can neither write the file nor create a new
  // one there.
  ASSERT_EQ(::chmod(Folder.constData(), 0), 0);
  {
    // Root would write anyway, so the write runs as the ordinary user.
    TAsOrdinaryUser User(FDir.path());
    try {
      Again.SetValue("window/left", 6);
      Again.Flush();
      ADD_FAILURE() << "wrote into a folder without permissions";
    } catch (const EFCreateError& E) {
      EXPECT_EQ(QString::fromUtf8(E.what()), "Unable to create file \"" + QFile::decodeName(File) + "\"")
          << "shown as text, in the locale's character set";
    }
  }
  // Qt removes no name that is not UTF-8.
  ::chmod(Folder.constData(), 0700);
  ::unlink(File.constData());
  ::rmdir(Folder.constData());
}

}  // namespace
