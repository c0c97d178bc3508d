#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "platform/sysutils.h"

namespace {

// Saves and restores the two variables and the name hook the test changes.
class SysUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* Name : {"XDG_CONFIG_HOME", "HOME"})
      FSaved.push_back({Name, qEnvironmentVariableIsSet(Name)
                                  ? std::optional<QByteArray>(qgetenv(Name))
                                  : std::nullopt});
    FSavedHook = OnGetApplicationName;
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
  const TCase Cases[] = {
      {"/x/cfg/", "/home/u", "/x/cfg/quorvix/quorvix.cfg"},
      {"/x/cfg", "/home/u", "/x/cfg/quorvix/quorvix.cfg"},
      {"", "/home/u", "/home/u/.config/quorvix/quorvix.cfg"},
      {nullptr, "/home/u/", "/home/u/.config/quorvix/quorvix.cfg"},
      {nullptr, "/home/u", "/home/u/.config/quorvix/quorvix.cfg"},
      {nullptr, "", ".config/quorvix/quorvix.cfg"},
      {nullptr, nullptr, ".config/quorvix/quorvix.cfg"},
  };
  for (const TCase& C : Cases) {
    SetEnv("XDG_CONFIG_HOME", C.Xdg);
    SetEnv("HOME", C.Home);
    EXPECT_EQ(GetAppConfigFile(), QByteArray(C.File))
        << "XDG_CONFIG_HOME=" << (C.Xdg ? C.Xdg : "(unset)")
        << " HOME=" << (C.Home ? C.Home : "(unset)");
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
  EXPECT_TRUE(ForceDirectories(Deep)) << "existing folders are fine";

  QFile Blocker(Temp.path() + "/file");
  ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
  Blocker.close();
  EXPECT_FALSE(ForceDirectories(QFile::encodeName(Temp.path() + "/file")));
  EXPECT_FALSE(ForceDirectories(QFile::encodeName(Temp.path() + "/file/below")));
  EXPECT_FALSE(ForceDirectories(""));
}

}  // namespace
