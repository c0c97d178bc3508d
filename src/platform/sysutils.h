#pragma once
// Runtime services: the application-name hook, the per-user configuration folder and the
// system's 8-bit text form.
//
// Paths are bytes: the environment and the file system hold whatever bytes the user's
// folders are named with, UTF-8 or not, and Qt would decode them as UTF-8 whatever the
// locale. They become text only where they are shown.

#include <QByteArray>
#include <QString>
#include <string>

// Answers the application name; the settings folder and file are named after it.
using TGetAppNameEvent = QString (*)();

// Installed by the application object (it answers the application title) until the
// program installs its own.
extern TGetAppNameEvent OnGetApplicationName;

// The application name: what OnGetApplicationName answers, empty when none is set.
QString ApplicationName();

// The configuration home: $XDG_CONFIG_HOME (set and not empty) with a final "/",
// else $HOME with a final "/" and ".config/", else ".config/" (relative to the working folder).
QByteArray ConfigurationHome();

// The configuration home, the application name and "/".
QByteArray GetAppConfigDir();

// GetAppConfigDir(), the application name and ".cfg".
QByteArray GetAppConfigFile();

// Creates the folder and every missing folder above it (mode 0777 less the umask).
// Returns false when it could not; existing folders are fine.
bool ForceDirectories(const QByteArray& Dir);

// The character set of the user's locale as the C library tells it (LC_CTYPE, set from the
// environment when the application object is created), such as "UTF-8" or "ISO-8859-1".
// The plain C and POSIX locales name ASCII, which only means that no locale was chosen:
// they count as UTF-8, which holds every ASCII text unchanged.
QByteArray SystemCodeset();

// Text in the system's 8-bit form: in SystemCodeset(). A character that the set cannot
// hold is written as "?".
std::string ToSystemText(const QString& Text);
// Back from the system's 8-bit form; a byte sequence that is not valid in it reads as U+FFFD.
QString FromSystemText(const QByteArray& Bytes);

// The same with a named character set (an iconv name).
std::string ToCodeset(const QString& Text, const char* Codeset);
QString FromCodeset(const QByteArray& Bytes, const char* Codeset);
