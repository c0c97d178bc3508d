/*
 * Builds the configuration paths as raw bytes and converts text between Qt strings and the
 * locale's 8-bit character set. The path helpers join the environment's bytes unchanged with the
 * application name, which enters as UTF-8. Text conversion always starts from or ends in UTF-8.
 * When the named set is UTF-8, or iconv cannot open it, the UTF-8 bytes are used unchanged.
 * Otherwise TIconv converts the text block by block and writes a replacement wherever a sequence
 * cannot be converted.
 */
#include "platform/sysutils.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>

TGetAppNameEvent OnGetApplicationName = nullptr;

QString ApplicationName() { return OnGetApplicationName ? OnGetApplicationName() : QString(); }

namespace {

QByteArray WithFinalSlash(QByteArray Path) {
  if (!Path.endsWith('/')) Path += '/';
  return Path;
}

bool IsDirectory(const QByteArray& Path) {
  struct stat Info;
  return ::stat(Path.constData(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// The name is part of a path, so it goes in as the file system's bytes.
QByteArray ApplicationNameBytes() { return ApplicationName().toUtf8(); }

bool IsUtf8(const char* Codeset) {
  return qstricmp(Codeset, "UTF-8") == 0 || qstricmp(Codeset, "UTF8") == 0;
}

class TIconv {
 public:
  TIconv(const char* To, const char* From) : FHandle(::iconv_open(To, From)) {}
  ~TIconv() {
    if (Valid()) ::iconv_close(FHandle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  // Converts all of In; at a sequence it cannot convert it appends Replacement and skips
  // Skip(In) bytes.
  template <class TSkip>
  std::string Convert(const QByteArray& In, const char* Replacement, TSkip Skip) {
    std::string Out;
    char* Source = const_cast<char*>(In.constData());
    size_t SourceLeft = size_t(In.size());
    char Block[4096];
    while (SourceLeft > 0) {
      char* Target = Block;
      size_t TargetLeft = sizeof Block;
      const size_t Result = ::iconv(FHandle, &Source, &SourceLeft, &Target, &TargetLeft);
      Out.append(Block, size_t(Target - Block));
      // E2BIG only means that Block is full; the loop then starts a fresh block where iconv
      // stopped. A result other than -1 means every input byte was converted, so SourceLeft is 0
      // and the loop ends.
      if (Result != size_t(-1) || errno == E2BIG) continue;
      // EILSEQ, or EINVAL for a sequence cut off at the end.
      Out += Replacement;
      // Skip returns at least 1 while SourceLeft is above 0, so each bad sequence moves the input
      // forward and the loop cannot spin. The min keeps the step inside the input.
      const size_t Step = std::min(SourceLeft, Skip(Source, SourceLeft));
      Source += Step;
      SourceLeft -= Step;
    }
    return Out;
  }

 private:
  iconv_t FHandle;
};

// The length of the UTF-8 sequence at Text (at least 1).
size_t Utf8SequenceLength(const char* Text, size_t Left) {
  const unsigned char Lead = static_cast<unsigned char>(Text[0]);
  // Counts from the lead byte only. For example, 0xE2 gives 3, while a stray continuation byte
  // such as 0x80 gives 1.
  size_t Length = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  return std::min(Length, Left);
}

}  // namespace

QByteArray ConfigurationHome() {
  const QByteArray Xdg = qgetenv("XDG_CONFIG_HOME");
  if (!Xdg.isEmpty()) return WithFinalSlash(Xdg);
  const QByteArray Home = qgetenv("HOME");
  if (!Home.isEmpty()) return WithFinalSlash(Home) + ".config/";
  return ".config/";
}

QByteArray GetAppConfigDir() { return ConfigurationHome() + ApplicationNameBytes() + '/'; }

QByteArray GetAppConfigFile() { return GetAppConfigDir() + ApplicationNameBytes() + ".cfg"; }

bool ForceDirectories(const QByteArray& Path) {
  if (Path.isEmpty()) return false;
  // Walk the levels top down; mkdir is given 0777 and the kernel applies the umask.
  auto MakeLevel = [](const QByteArray& Level) {
    // mkdir fails on a level that already exists. IsDirectory then accepts an existing folder but
    // rejects a plain file of that name.
    return ::mkdir(Level.constData(), 0777) == 0 || IsDirectory(Level);
  };
  // The search starts at index 1, so the root "/" of an absolute path is never made. For "/a/b"
  // the levels are "/a" and then "/a/b".
  for (qsizetype Slash = Path.indexOf('/', 1); Slash >= 0; Slash = Path.indexOf('/', Slash + 1)) {
    const QByteArray Level = Path.left(Slash);
    // In "/a//b" the slash at index 3 yields "/a/", which repeats the level just made.
    if (Level.endsWith('/')) continue;  // doubled slashes
    if (!MakeLevel(Level)) return false;
  }
  return MakeLevel(Path);
}

QByteArray SystemCodeset() {
  const char* Codeset = ::nl_langinfo(CODESET);
  if (!Codeset || !*Codeset || std::strcmp(Codeset, "ANSI_X3.4-1968") == 0 ||
      qstricmp(Codeset, "ASCII") == 0)
    return "UTF-8";
  return Codeset;
}

std::string ToSystemText(const QString& Text) { return ToCodeset(Text, SystemCodeset().constData()); }

QString FromSystemText(const QByteArray& Bytes) { return FromCodeset(Bytes, SystemCodeset().constData()); }

std::string ToCodeset(const QString& Text, const char* Codeset) {
  const QByteArray Utf8 = Text.toUtf8();
  if (IsUtf8(Codeset)) return Utf8.toStdString();
  TIconv Converter(Codeset, "UTF-8");
  if (!Converter.Valid()) return Utf8.toStdString();
  // Skipping the whole UTF-8 sequence writes one "?" for each character, not one per byte.
  return Converter.Convert(Utf8, "?", Utf8SequenceLength);
}

QString FromCodeset(const QByteArray& Bytes, const char* Codeset) {
  if (IsUtf8(Codeset)) return QString::fromUtf8(Bytes);
  TIconv Converter("UTF-8", Codeset);
  if (!Converter.Valid()) return QString::fromUtf8(Bytes);
  return QString::fromStdString(
      Converter.Convert(Bytes, "\xEF\xBF\xBD", [](const char*, size_t) { return size_t(1); }));
}
