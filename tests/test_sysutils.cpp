/*
 * Tests the platform helpers: the configuration path built from XDG_CONFIG_HOME and HOME, the
 * application name taken through a replaceable hook, directory creation under a umask, and
 * conversion between QString and bytes in a named or locale-given character set. The fixture
 * records both environment variables and the hook in SetUp and puts them back in TearDown, so each
 * test may change them freely. The locale test saves and restores the C locale by hand, and
 * TLatin1Locale holds the Latin-1 locale only for its own lifetime.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <clocale>
#include <optional>
#include <string>

#include "platform/sysutils.h"
#include "support/latin1locale.h"

namespace {

// Saves and restores the two variables and the name hook the test changes.
class SysUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether each variable was set is kept apart from its value, so TearDown can unset a variable
    // that was unset instead of leaving it set to an empty string.
    for (const char* Name : {"XDG_CONFIG_HOME", "HOME"})
      FSaved.push_back({Name, qEnvironmentVariableIsSet(Name)
                                  ? std::optional<QByteArray>(qgetenv(Name))
                                  : std::nullopt});
    FSavedHook = OnGetApplicationName;
    // A fixed name makes every expected path below predictable, whatever the test binary is
    // called.
    OnGetApplicationName = [] { return QStringLiteral("quorvix"); };
  }
  void TearDown() override {
    for (const auto& [Name, Value] : FSaved) Value ? qputenv(Name, *Value) : qunsetenv(Name);
    OnGetApplicationName = FSavedHook;
  }
  static void SetEnv(const char* Name, const char* Value) {
    Value ? qputenv(Name, Value) : qunsetenv(Name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> FSaved;
  TGetAppNameEvent FSavedHook = nullptr;
};

TEST_F(SysUtilsTest, ConfigFileFollowsTheEnvironment) {
  struct TCase {
    const char* Xdg;   // nullptr: unset
    const char* Home;  // nullptr: unset
    const char* File;
  };
  // The rows show the rules: a trailing slash on either variable is not doubled, an empty
  // XDG_CONFIG_HOME counts as unset, and an empty or unset HOME leaves the relative path
  // ".config/quorvix/quorvix.cfg".
  const TCase Cases[] = {
      {"/x/cfg/", "/home/u", "/x/cfg/quorvix/quorvix.cfg"},
      {"/x/cfg", "/home/u", "/x/cfg/quorvix/quorvix.cfg"},
      {"", "/home/u", "/home/u/.config/quorvix/quorvix.cfg"},
      {nullptr, "/home/u/", "/home/u/.config/quorvix/quorvix.cfg"},
      {nullptr, "/home/u", "/home/u/.config/quorvix/quorvix.cfg"},
      {nullptr, "", ".config/quorvix/quorvix.cfg"},
      {nullptr, nullptr, ".config/quorvix/quorvix.cfg"},
      // Bytes that are not UTF-8 (a Latin-1 "café") are kept as they are.
      {nullptr, "/home/caf\xE9", "/home/caf\xE9/.config/quorvix/quorvix.cfg"},
      {"/x/\xFF\xFE", "/home/u", "/x/\xFF\xFE/quorvix/quorvix.cfg"},
  };
  for (const TCase& C : Cases) {
    SetEnv("XDG_CONFIG_HOME", C.Xdg);
    SetEnv("HOME", C.Home);
    EXPECT_EQ(GetAppConfigFile(), QByteArray(C.File))
        << "XDG_CONFIG_HOME=" << (C.Xdg ? C.Xdg : "(unset)")
        << " HOME=" << (C.Home ? C.Home : "(unset)");
    // The folder always ends with a slash and the file always sits directly inside it, for every
    // environment above.
    EXPECT_EQ(GetAppConfigDir() + "quorvix.cfg", GetAppConfigFile());
  }
}

TEST_F(SysUtilsTest, ApplicationNameComesFromTheHook) {
  EXPECT_EQ(ApplicationName(), "quorvix");
  OnGetApplicationName = nullptr;
  EXPECT_EQ(ApplicationName(), "");
}

TEST_F(SysUtilsTest, ForceDirectoriesCreatesEveryMissingLevel) {
  QTemporaryDir Temp;
  ASSERT_TRUE(Temp.isValid());
  // With umask 027 a folder asked for with mode 0777 ends up 0750, so the mode check below shows
  // that each level is created with the umask applied. The doubled and trailing slashes in the
  // path must be accepted.
  const mode_t OldMask = ::umask(027);
  const QByteArray Deep = QFile::encodeName(Temp.path() + "/a/b//c/");
  const bool Created = ForceDirectories(Deep);
  ::umask(OldMask);
  ASSERT_TRUE(Created);
  for (const char* Level : {"/a", "/a/b", "/a/b/c"}) {
    struct stat Info;
    ASSERT_EQ(::stat(QFile::encodeName(Temp.path() + Level).constData(), &Info), 0) << Level;
    EXPECT_TRUE(S_ISDIR(Info.st_mode));
    EXPECT_EQ(Info.st_mode & 0777, 0750u) << Level;
  }
  // A second call on folders that all exist already must still report success.
  EXPECT_TRUE(ForceDirectories(Deep)) << "existing folders are fine";

  QFile Blocker(Temp.path() + "/file");
  ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
  Blocker.close();
  // A plain file where a folder is needed fails, both as the target itself and as a parent; the
  // empty path fails too.
  EXPECT_FALSE(ForceDirectories(QFile::encodeName(Temp.path() + "/file")));
  EXPECT_FALSE(ForceDirectories(QFile::encodeName(Temp.path() + "/file/below")));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(SystemTextTest, ConvertsToAndFromANamedCharacterSet) {
  struct TCase {
    const char* Codeset;
    QString Text;
    QByteArray Bytes;
    QString Back;  // what the bytes read as
  };
  const QString Euro = QString::fromUtf8("\xE2\x82\xAC");
  // A character that the target set lacks becomes "?", so reading the bytes back gives "?" and not
  // the original. The euro sign survives in ISO-8859-15 as the single byte A4.
  const TCase Cases[] = {
      {"ISO-8859-1", QString::fromUtf8("\xC3\x89UR &x=1"), "\xC9UR &x=1", QString::fromUtf8("\xC3\x89UR &x=1")},
      {"ISO-8859-1", Euro + "5", "?5", "?5"},  // no euro sign in Latin-1
      {"ISO-8859-15", Euro + "5", "\xA4" "5", Euro + "5"},
      {"UTF-8", Euro, "\xE2\x82\xAC", Euro},
      {"ASCII", QString::fromUtf8("a\xC3\xA9z"), "a?z", "a?z"},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(QByteArray::fromStdString(ToCodeset(C.Text, C.Codeset)), C.Bytes) << C.Codeset;
    EXPECT_EQ(FromCodeset(C.Bytes, C.Codeset), C.Back) << C.Codeset;
  }
  // Bytes that are invalid in the named set decode to U+FFFD, written here as its UTF-8 bytes EF
  // BF BD.
  EXPECT_EQ(FromCodeset("a\xFF" "b", "UTF-8"), QString::fromUtf8("a\xEF\xBF\xBD" "b"));
  EXPECT_EQ(FromCodeset("a\x80" "b", "ASCII"), QString::fromUtf8("a\xEF\xBF\xBD" "b"));
}

// The system's 8-bit form follows the locale the program runs in.
TEST(SystemTextTest, FollowsTheLocalesCharacterSet) {
  // The name is copied into a std::string because the pointer that setlocale returns may be
  // overwritten by the next setlocale call.
  const std::string Saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  EXPECT_EQ(SystemCodeset(), "UTF-8") << "the C locale names no character set of its own";
  EXPECT_EQ(ToSystemText(QString::fromUtf8("\xC3\x89")), "\xC3\x89");

  // The earlier locale is restored before TLatin1Locale installs its own, so that object starts
  // from the process's normal state.
  std::setlocale(LC_ALL, Saved.c_str());

  const TLatin1Locale Latin1;
  if (!Latin1.Active()) GTEST_SKIP() << "no de_DE.ISO-8859-1 locale could be built (scripts/deps installs locales)";
  EXPECT_EQ(SystemCodeset(), "ISO-8859-1");
  EXPECT_EQ(ToSystemText(QString::fromUtf8("?a=1&from=\xC3\x89UR")), "?a=1&from=\xC9UR");
  EXPECT_EQ(FromSystemText("\xC9UR"), QString::fromUtf8("\xC3\x89UR"));
}

}  // namespace
