#pragma once
// Runtime services: the application-name hook and the per-user configuration folder.

#include <QString>

// Answers the application name; the settings folder and file are named after it.
using TGetAppNameEvent = QString (*)();

// Installed by the application object (it answers the application title) until the
// program installs its own.
extern TGetAppNameEvent OnGetApplicationName;

// The application name: what OnGetApplicationName answers, empty when none is set.
QString ApplicationName();

// The configuration home: $XDG_CONFIG_HOME (set and not empty) with a final "/",
// else $HOME with a final "/" and ".config/", else ".config/" (relative to the working folder).
QString ConfigurationHome();

// The configuration home, the application name and "/".
QString GetAppConfigDir();

// GetAppConfigDir(), the application name and ".cfg".
QString GetAppConfigFile();

// Creates the folder and every missing folder above it (mode 0777 less the umask).
// Returns false when it could not; existing folders are fine.
bool ForceDirectories(const QString& Dir);
