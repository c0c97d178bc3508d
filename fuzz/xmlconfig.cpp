// The settings store over any file: load, set, flush and load again.
//
// Input: the file's bytes, then optionally a NUL and values separated by NULs, set in turn
// to the keys below (even places read as UTF-8, odd places as UTF-16). A file the store
// accepts must come back from its own flush with every key reading as before, and a second
// flush must write the same bytes; a file it refuses must be left exactly as it was.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzcheck.h"
#include "platform/xmlconfig.h"

namespace {

const char* const Keys[] = {"window/left",   "window/top",      "window/style",   "currency/value",
                            "currency/from", "currency/to",     "currency/result", "notes/inner/text"};

std::string GFolder;

void RemoveFolderContents() {
  if (DIR* Dir = opendir(GFolder.c_str())) {
    while (const dirent* Entry = readdir(Dir)) {
      const std::string Name = Entry->d_name;
      if (Name != "." && Name != "..") unlink((GFolder + "/" + Name).c_str());
    }
    closedir(Dir);
  }
}

void RemoveFolder() {
  RemoveFolderContents();
  rmdir(GFolder.c_str());
}

void WriteFile(const std::string& Path, std::string_view Bytes) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(Fd >= 0);
  FUZZ_CHECK(write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size()));
  close(Fd);
}

std::string ReadFile(const std::string& Path) {
  std::string Bytes;
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(Fd >= 0);
  char Block[4096];
  for (ssize_t Got; (Got = read(Fd, Block, sizeof Block)) > 0;) Bytes.append(Block, static_cast<std::size_t>(Got));
  close(Fd);
  return Bytes;
}

std::unique_ptr<TXMLConfig> Open(const std::string& Path) {
  auto Config = std::make_unique<TXMLConfig>();
  Config->SetRootName(QStringLiteral("config"));
  Config->SetFilename(QByteArray::fromStdString(Path));
  return Config;
}

void Check(std::string_view File, const std::vector<std::string_view>& Values) {
  const std::string Path = GFolder + "/quorvix.cfg";
  WriteFile(Path, File);
  std::unique_ptr<TXMLConfig> Config;
  try {
    Config = Open(Path);
  } catch (const EXMLConfigError&) {
  } catch (const EXMLReadError&) {
  } catch (const EFOpenError&) {
  }
  if (!Config) {
    // Refused: no write may touch the user's file.
    TXMLConfig Refused;
    Refused.SetRootName(QStringLiteral("config"));
    try {
      Refused.SetFilename(QByteArray::fromStdString(Path));
    } catch (const std::exception&) {
    }
    Refused.SetValue(QStringLiteral("window/left"), 1);
    Refused.Flush();
    FUZZ_CHECK(ReadFile(Path) == File);
    return;
  }

  for (std::size_t I = 0; I < Values.size(); ++I) {
    const std::string_view V = Values[I];
    const QString Value = I % 2 == 0 ? QString::fromUtf8(V.data(), static_cast<qsizetype>(V.size()))
                                     : QString::fromUtf16(reinterpret_cast<const char16_t*>(V.data()),
                                                          static_cast<qsizetype>(V.size() / 2));
    const QString Key = QString::fromLatin1(Keys[I % std::size(Keys)]);
    Config->SetValue(Key, Value);
    FUZZ_CHECK(Config->GetValue(Key, QString()) == StorableText(Value));
  }
  try {
    Config->Flush();
  } catch (const EFCreateError&) {
    // A file too large to be read again is not written.
    FUZZ_CHECK(ReadFile(Path) == File);
    return;
  }
  FUZZ_CHECK(!Config->Modified());
  const std::string Written = ReadFile(Path);

  // What was read or set reads back unchanged.
  const std::string Copy = GFolder + "/copy.cfg";
  WriteFile(Copy, Written);
  std::unique_ptr<TXMLConfig> Again;
  try {
    Again = Open(Copy);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "own file refused: %s\n", E.what());
    FUZZ_CHECK(false);
  }
  for (const char* K : Keys) {
    const QString Key = QString::fromLatin1(K);
    const QString Missing = QStringLiteral("\x01missing");
    const QString Before = Config->GetValue(Key, Missing);
    const QString After = Again->GetValue(Key, Missing);
    if (After != Before)
      std::fprintf(stderr, "%s: \"%s\" read back as \"%s\"\n", K, Before.toUtf8().constData(),
                   After.toUtf8().constData());
    FUZZ_CHECK(After == Before);
    FUZZ_CHECK(Again->GetValue(Key, INT_MIN + 1) == Config->GetValue(Key, INT_MIN + 1));
  }
  Again->Flush();
  FUZZ_CHECK(ReadFile(Copy) == Written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of our own, in memory where the machine has one.
  const char* Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  std::string Template = std::string(Base) + "/quorvix-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(Template.data()) != nullptr);
  GFolder = Template;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  const std::size_t Nul = Input.find('\0');
  const std::string_view File = Input.substr(0, Nul);
  std::vector<std::string_view> Values;
  if (Nul != std::string_view::npos) {
    std::string_view Rest = Input.substr(Nul + 1);
    for (;;) {
      const std::size_t Next = Rest.find('\0');
      Values.push_back(Rest.substr(0, Next));
      if (Next == std::string_view::npos) break;
      Rest.remove_prefix(Next + 1);
    }
  }
  Check(File, Values);
  RemoveFolderContents();
  return 0;
}
