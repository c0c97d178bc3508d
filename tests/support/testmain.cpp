// Runs the GoogleTest suites inside a Qt application object, offscreen, with a home, a
// configuration home and a runtime folder of its own, so that no test touches the user's
// settings and nothing is left behind in the temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdio>
#include <optional>

#ifdef QUORVIX_TEST_GUI
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

namespace {

// Why no scratch folder can be made, or empty when one was.
QString MakeHome(std::optional<QTemporaryDir>& Home) {
  // Qt would make its temporary folders in the root folder when the temporary folder is missing.
  const QString Set = qEnvironmentVariable("TMPDIR");
  const QString Temp = Set.isEmpty() ? QStringLiteral("/tmp") : Set;
  if (!QFileInfo(Temp).isDir())
    return (Set.isEmpty() ? QString("the temporary folder \"") : QString("TMPDIR \"")) + Temp + "\" " +
           (QFileInfo::exists(Temp) ? "is not a folder" : "does not exist");
  Home.emplace();
  if (!Home->isValid())
    return "cannot make a folder in \"" + QDir::tempPath() + "\": " + Home->errorString();
  if (!QDir(Home->path()).mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
    return "cannot make a runtime folder in \"" + Home->path() + "\"";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A death test's child runs this main again and ends without cleaning up: it uses the
  // home of the run that started it.
  std::optional<QTemporaryDir> OwnHome;
  QString Home = qEnvironmentVariable("QUORVIX_TEST_HOME");
  if (Home.isEmpty() || !QFileInfo(Home).isDir()) {
    const QString Why = MakeHome(OwnHome);
    if (!Why.isEmpty()) {
      std::fprintf(stderr, "The tests need a scratch folder: %s.\n", qPrintable(Why));
      return 1;
    }
    Home = OwnHome->path();
    qputenv("QUORVIX_TEST_HOME", QFile::encodeName(Home));
  }
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home + "/config"));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Home + "/runtime"));
  qputenv("HOME", QFile::encodeName(Home));
  TTestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
