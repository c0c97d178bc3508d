#pragma once
// Switches the process to a Latin-1 locale (de_DE.ISO-8859-1) for the length of a scope,
// built from the C library's locale sources into a folder of its own; the locale before
// comes back at the end. Active() is false when it could not be built.

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <clocale>
#include <cstdlib>
#include <string>

class TLatin1Locale {
 public:
  TLatin1Locale() : FSaved(std::setlocale(LC_ALL, nullptr)) {
    const std::string Build = "localedef -i de_DE -f ISO-8859-1 '" + FFolder.path().toStdString() +
                              "/de_DE.ISO-8859-1' >/dev/null 2>&1";
    if (!FFolder.isValid() || std::system(Build.c_str()) != 0) return;
    qputenv("LOCPATH", QFile::encodeName(FFolder.path()));
    FActive = std::setlocale(LC_ALL, "de_DE.ISO-8859-1") != nullptr;
  }
  ~TLatin1Locale() {
    std::setlocale(LC_ALL, FSaved.c_str());
    qunsetenv("LOCPATH");
  }
  TLatin1Locale(const TLatin1Locale&) = delete;
  TLatin1Locale& operator=(const TLatin1Locale&) = delete;
  bool Active() const { return FActive; }

 private:
  std::string FSaved;
  QTemporaryDir FFolder;
  bool FActive = false;
};
