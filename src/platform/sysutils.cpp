#include "platform/sysutils.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <QFile>
#include <QtGlobal>

TGetAppNameEvent OnGetApplicationName = nullptr;

QString ApplicationName() { return OnGetApplicationName ? OnGetApplicationName() : QString(); }

namespace {

QString WithFinalSlash(QString Path) {
  if (!Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
  return Path;
}

// Environment values are file system bytes, not necessarily UTF-8.
QString EnvironmentPath(const char* Name) { return QFile::decodeName(qgetenv(Name)); }

bool IsDirectory(const QByteArray& Path) {
  struct stat Info;
  return ::stat(Path.constData(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

}  // namespace

QString ConfigurationHome() {
  const QString Xdg = EnvironmentPath("XDG_CONFIG_HOME");
  if (!Xdg.isEmpty()) return WithFinalSlash(Xdg);
  const QString Home = EnvironmentPath("HOME");
  if (!Home.isEmpty()) return WithFinalSlash(Home) + QStringLiteral(".config/");
  return QStringLiteral(".config/");
}

QString GetAppConfigDir() { return ConfigurationHome() + ApplicationName() + QLatin1Char('/'); }

QString GetAppConfigFile() {
  return GetAppConfigDir() + ApplicationName() + QStringLiteral(".cfg");
}

bool ForceDirectories(const QString& Dir) {
  const QByteArray Path = QFile::encodeName(Dir);
  if (Path.isEmpty()) return false;
  // Walk the levels top down; mkdir is given 0777 and the kernel applies the umask.
  auto MakeLevel = [](const QByteArray& Level) {
    return ::mkdir(Level.constData(), 0777) == 0 || IsDirectory(Level);
  };
  for (qsizetype Slash = Path.indexOf('/', 1); Slash >= 0; Slash = Path.indexOf('/', Slash + 1)) {
    const QByteArray Level = Path.left(Slash);
    if (Level.endsWith('/')) continue;  // doubled slashes
    if (!MakeLevel(Level)) return false;
  }
  return MakeLevel(Path);
}
