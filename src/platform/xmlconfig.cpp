#include "platform/xmlconfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/sysutils.h"

namespace {

// Our own document tree. Only elements and attributes are kept: text, comments and
// processing instructions have no place in the file format and are dropped on reading.
struct TElement {
  QString Name;
  QList<QPair<QString, QString>> Attributes;  // in the order read or first set
  std::vector<std::unique_ptr<TElement>> Children;

  TElement* Child(const QString& ChildName) const {
    for (const auto& C : Children)
      if (C->Name == ChildName) return C.get();
    return nullptr;
  }
  const QString* Attribute(const QString& AttrName) const {
    for (const auto& A : Attributes)
      if (A.first == AttrName) return &A.second;
    return nullptr;
  }
};

// "a/b/attr": the elements "a" then "b" below the root, and the attribute "attr".
struct TKey {
  QStringList Path;
  QString Attribute;
};

TKey SplitKey(const QString& Key) {
  const qsizetype Slash = Key.lastIndexOf(QLatin1Char('/'));
  if (Slash < 0) return {{}, Key};
  return {Key.left(Slash).split(QLatin1Char('/'), Qt::SkipEmptyParts), Key.mid(Slash + 1)};
}

// Whole 32-bit numbers only: an optional sign and decimal digits, nothing around them.
bool ParseInteger(const QString& Text, int& Value) {
  qsizetype I = 0;
  bool Negative = false;
  if (I < Text.size() && (Text[I] == QLatin1Char('-') || Text[I] == QLatin1Char('+'))) {
    Negative = Text[I] == QLatin1Char('-');
    ++I;
  }
  if (I == Text.size()) return false;
  long long Magnitude = 0;
  for (; I < Text.size(); ++I) {
    const char16_t C = Text[I].unicode();
    if (C < u'0' || C > u'9') return false;
    Magnitude = Magnitude * 10 + (C - u'0');
    if (Magnitude > 2147483648LL) return false;
  }
  const long long Result = Negative ? -Magnitude : Magnitude;
  if (Result > INT_MAX) return false;
  Value = int(Result);
  return true;
}

// --- reading -------------------------------------------------------------------------

// The first fatal error of the parse running on this thread. The parser goes on after
// some fatal errors (a tag mismatch), and the later ones explain less.
struct TFirstError {
  bool Set = false;
  int Line = 0;
  int Column = 0;
  QString Reason;
};
thread_local TFirstError* GFirstError = nullptr;

void KeepFirstFatalError(void*, xmlErrorPtr Error) {
  if (!GFirstError || GFirstError->Set || !Error || Error->level != XML_ERR_FATAL) return;
  GFirstError->Set = true;
  GFirstError->Line = Error->line;
  GFirstError->Column = Error->int2;
  GFirstError->Reason = QString::fromUtf8(Error->message ? Error->message : "unknown error");
}
void IgnoreGenericError(void*, const char*, ...) {}

// Keeps libxml2 off stderr for the length of one parse, whatever handler was installed.
class TQuietLibxml {
 public:
  TQuietLibxml() : FOldFunc(xmlGenericError), FOldContext(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~TQuietLibxml() { xmlSetGenericErrorFunc(FOldContext, FOldFunc); }

 private:
  xmlGenericErrorFunc FOldFunc;
  void* FOldContext;
};

// QString::fromUtf8 skips a byte order mark at the start; in a value it is a character
// (U+FEFF) like any other and must read back.
QString Utf8(const xmlChar* Text) {
  if (!Text) return QString();
  QStringDecoder Decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return Decoder(reinterpret_cast<const char*>(Text));
}

QString QualifiedName(const xmlChar* Name, const xmlNs* Ns) {
  if (Ns && Ns->prefix) return Utf8(Ns->prefix) + QLatin1Char(':') + Utf8(Name);
  return Utf8(Name);
}

// The values of a file together, their entity references replaced: past libxml2's own
// bound for one value, the file is refused. A file of 1 MiB whose values name an entity of
// 1,000 characters again and again would otherwise grow to a thousand times its size.
constexpr qsizetype MaxValueBytes = 10000000;

// Appends an attribute's value with its entity references replaced, as xmlNodeListGetString
// reads it, but in linear time: that one copies the whole value so far for each piece.
// False once the values of the file so far pass MaxValueBytes.
bool AppendValue(xmlDocPtr Doc, const xmlNode* Node, QByteArray& Value, qsizetype& Total) {
  for (; Node; Node = Node->next) {
    const xmlChar* Text = nullptr;
    if (Node->type == XML_TEXT_NODE || Node->type == XML_CDATA_SECTION_NODE) {
      Text = Node->content;
    } else if (Node->type == XML_ENTITY_REF_NODE) {
      // The parser has refused entities that refer to themselves.
      if (const xmlEntity* Entity = xmlGetDocEntity(Doc, Node->name)) {
        if (!AppendValue(Doc, Entity->children, Value, Total)) return false;
      } else {
        Text = Node->content;
      }
    }
    if (!Text) continue;
    const qsizetype Length = qsizetype(std::strlen(reinterpret_cast<const char*>(Text)));
    Total += Length;
    if (Total > MaxValueBytes) return false;
    Value.append(reinterpret_cast<const char*>(Text), Length);
  }
  return true;
}

// Null for an element whose values pass the bound. Depth is bounded by the parser's own
// nesting limit.
std::unique_ptr<TElement> ConvertElement(xmlDocPtr Doc, xmlNodePtr Node, qsizetype& Total) {
  auto Element = std::make_unique<TElement>();
  Element->Name = QualifiedName(Node->name, Node->ns);
  for (const xmlNs* Ns = Node->nsDef; Ns; Ns = Ns->next)
    Element->Attributes.append(
        {Ns->prefix ? QStringLiteral("xmlns:") + Utf8(Ns->prefix) : QStringLiteral("xmlns"),
         Utf8(Ns->href)});
  for (xmlAttrPtr Attr = Node->properties; Attr; Attr = Attr->next) {
    QByteArray Value;
    if (!AppendValue(Doc, Attr->children, Value, Total)) return nullptr;
    Element->Attributes.append(
        {QualifiedName(Attr->name, Attr->ns), Utf8(reinterpret_cast<const xmlChar*>(Value.constData()))});
  }
  for (xmlNodePtr Child = Node->children; Child; Child = Child->next) {
    if (Child->type != XML_ELEMENT_NODE) continue;
    std::unique_ptr<TElement> Converted = ConvertElement(Doc, Child, Total);
    if (!Converted) return nullptr;
    Element->Children.push_back(std::move(Converted));
  }
  return Element;
}

class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

struct TParsed {
  std::unique_ptr<TElement> Root;
  QString Version;
};

EXMLReadError ReadError(const QString& Name, int Line, int Column, const QString& Reason) {
  // One arg() call, so that a "%1" in the file name or reason is not substituted again.
  return EXMLReadError(QStringLiteral("In '%1' (line %2 pos %3): %4")
                           .arg(Name, QString::number(Line), QString::number(Column), Reason)
                           .toStdString());
}

// libxml2 2.9 compares each attribute of a start tag with the earlier ones and its tree
// builder walks the element's attribute list for each one it adds; each attribute default
// that a document type declares is compared with the earlier ones, and again with the
// attributes of every start tag. An entity's text is parsed as markup where it is first used.
// Counted over the bytes before parsing, generously (a quoted text in a comment-free tag
// counts as an attribute; every default applies to every element; in an entity's text every
// '=' is an attribute, every '<' a tag and every '&' may be either): past this bound a file is
// refused. One element may still hold about 2,900 attributes; a file of the program's own has
// four to an element and no declarations.
constexpr long long MaxAttributePairs = 1 << 22;

struct TRefusal {
  int Line = 0;
  int Column = 0;
  QString Reason;
};

// Where and why a file is refused before it is parsed: attributes that pass the bound, or a
// parameter entity reference (the parser reads an entity's declarations again at each
// reference, and references nested through character references multiply without limit).
// Nullopt when the file may be parsed.
std::optional<TRefusal> CostlyMarkup(const QByteArray& Bytes) {
  const qsizetype N = Bytes.size();
  const char* B = Bytes.constData();
  auto Skip = [&](qsizetype From, const char* Until) {
    const qsizetype At = Bytes.indexOf(Until, From);
    return At < 0 ? N : At + qsizetype(std::strlen(Until)) - 1;
  };
  auto Refusal = [&](qsizetype At, const char* Reason) {
    const qsizetype LineStart = Bytes.lastIndexOf('\n', At) + 1;
    return TRefusal{int(std::count(B, B + LineStart, '\n')) + 1, int(At - LineStart) + 1,
                    QString::fromLatin1(Reason)};
  };
  // A '%' and a name: "<!ENTITY % name" has a blank after it.
  auto ParameterReference = [&](qsizetype At) {
    return B[At] == '%' && At + 1 < N && !std::strchr(" \t\r\n", B[At + 1]);
  };
  long long Pairs = 0, Declared = 0;
  // Over the texts of entities: the sum of their attributes, of their squares, and their tags.
  long long EntityAttributes = 0, EntitySquares = 0, EntityTags = 0;
  bool Prolog = true;  // before the root's start tag
  for (qsizetype I = 0; I < N; ++I) {
    if (B[I] != '<') {
      if (Prolog && ParameterReference(I)) return Refusal(I, "Parameter entity references are not supported");
      continue;
    }
    const qsizetype Start = I;
    const QByteArrayView Here(B + I, N - I);
    if (Here.startsWith("<!--")) {
      I = Skip(I + 4, "-->");
      continue;
    }
    if (Here.startsWith("<![CDATA[")) {
      I = Skip(I + 9, "]]>");
      continue;
    }
    if (I + 1 < N && B[I + 1] == '?') {
      I = Skip(I + 2, "?>");
      continue;
    }
    const bool Declaration = I + 1 < N && B[I + 1] == '!';
    const bool Defaults = Here.startsWith("<!ATTLIST");
    const bool Entity = Here.startsWith("<!ENTITY");
    if (!Declaration) Prolog = false;
    // Up to the end of the tag; a declaration's inner declarations are read on their own.
    long long Values = 0;
    for (++I; I < N && B[I] != '>' && B[I] != '<'; ++I) {
      if (Declaration && ParameterReference(I))
        return Refusal(I, "Parameter entity references are not supported");
      if (B[I] != '"' && B[I] != '\'') continue;
      const qsizetype Close = Bytes.indexOf(B[I], I + 1);
      const qsizetype End = Close < 0 ? N : Close;
      if (Entity) {
        const char* Text = B + I + 1;
        const long long References = std::count(Text, B + End, '&');
        const long long Attributes = std::count(Text, B + End, '=') + References;
        EntityAttributes += Attributes;
        EntitySquares += Attributes * Attributes;
        EntityTags += std::count(Text, B + End, '<') + References;
      }
      I = End;
      ++Values;
    }
    if (I < N && B[I] == '<') --I;
    if (Defaults) Declared += Values;
    // A tag of k attributes with d defaults costs at most (k + d)^2 / 2 comparisons.
    if (!Declaration) Pairs += (Values + Declared) * (Values + Declared - 1) / 2;
    const long long InEntities =
        (EntitySquares + 2 * Declared * EntityAttributes + EntityTags * Declared * Declared) / 2;
    if (Pairs + Declared * (Declared - 1) / 2 + InEntities > MaxAttributePairs)
      return Refusal(Start, "Too many attributes");
  }
  return std::nullopt;
}

// Parses the file's bytes strictly: no network, no DTD loading, no entity substitution.
// Path names the file for the parser; Name is how the file is shown in the error text.
TParsed ParseFile(const QByteArray& Bytes, const QByteArray& Path, const QString& Name) {
  static const bool Initialized = (xmlInitParser(), true);
  (void)Initialized;
  TQuietLibxml Quiet;
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> Ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
  if (!Ctxt) throw std::bad_alloc();
  Ctxt->sax->serror = KeepFirstFatalError;
  TFirstError First;
  GFirstError = &First;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> Doc(
      xmlCtxtReadMemory(Ctxt.get(), Bytes.constData(), int(Bytes.size()), Path.constData(), nullptr,
                        XML_PARSE_NONET),
      xmlFreeDoc);
  GFirstError = nullptr;
  if (!Doc || !Ctxt->wellFormed) {
    if (!First.Set) {
      First.Reason = QStringLiteral("unknown error");
      if (const xmlError* Last = xmlCtxtGetLastError(Ctxt.get()); Last && Last->message) {
        First.Reason = QString::fromUtf8(Last->message);
        First.Line = Last->line;
        First.Column = Last->int2;
      }
    }
    while (First.Reason.endsWith(QLatin1Char('\n')) || First.Reason.endsWith(QLatin1Char('\r')))
      First.Reason.chop(1);
    throw ReadError(Name, First.Line, First.Column, First.Reason);
  }
  TParsed Result;
  Result.Version = Doc->version ? Utf8(Doc->version) : QStringLiteral("1.0");
  if (xmlNodePtr Root = xmlDocGetRootElement(Doc.get())) {
    qsizetype Total = 0;
    Result.Root = ConvertElement(Doc.get(), Root, Total);
    if (!Result.Root) throw ReadError(Name, 1, 1, QStringLiteral("Attribute values too long"));
  }
  return Result;
}

// --- writing -------------------------------------------------------------------------

void AppendEscaped(QByteArray& Out, const QString& Value) {
  for (const char C : Value.toUtf8()) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\t': Out += "&#x9;"; break;
      case '\n': Out += "&#xA;"; break;
      case '\r': Out += "&#xD;"; break;
      default: Out += C;
    }
  }
}

void AppendAttributes(QByteArray& Out, const TElement& Element) {
  std::vector<const QPair<QString, QString>*> Sorted;
  for (const auto& A : Element.Attributes) Sorted.push_back(&A);
  std::stable_sort(Sorted.begin(), Sorted.end(), [](auto* L, auto* R) {
    if (L->first.size() != R->first.size()) return L->first.size() < R->first.size();
    return L->first < R->first;  // UTF-16 code units
  });
  for (const auto* A : Sorted) {
    Out += ' ';
    Out += A->first.toUtf8();
    Out += "=\"";
    AppendEscaped(Out, A->second);
    Out += '"';
  }
}

void AppendElement(QByteArray& Out, const TElement& Element, int Level) {
  const QByteArray Indent(2 * Level, ' ');
  Out += Indent + '<' + Element.Name.toUtf8();
  AppendAttributes(Out, Element);
  // The root always gets a start and an end tag, even when empty.
  if (Element.Children.empty() && Level > 0) {
    Out += "/>\n";
    return;
  }
  Out += ">\n";
  for (const auto& Child : Element.Children) AppendElement(Out, *Child, Level + 1);
  Out += Indent + "</" + Element.Name.toUtf8() + ">\n";
}

long long GFailWriteAfter = -1;

bool WriteAll(int Fd, const QByteArray& Data) {
  qsizetype Done = 0;
  while (Done < Data.size()) {
    size_t Want = size_t(Data.size() - Done);
    if (GFailWriteAfter >= 0) {
      if (Done >= GFailWriteAfter) {
        errno = ENOSPC;
        return false;
      }
      Want = std::min<size_t>(Want, size_t(GFailWriteAfter - Done));
    }
    const ssize_t N = ::write(Fd, Data.constData() + Done, Want);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += N;
  }
  return true;
}

bool GUnnamedTemporaryFiles = true;

// A temporary file is named after its target, so that one left by a killed writer is
// known by its name.
QByteArray TemporaryName(const QByteArray& Target) {
  return Target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

QByteArray FolderOf(const QByteArray& Path) {
  const qsizetype Slash = Path.lastIndexOf('/');
  return Slash < 0 ? QByteArray(".") : Slash == 0 ? QByteArray("/") : Path.left(Slash);
}

// A named temporary file beside the target, created and locked. A writer holds the lock
// until its file has taken the target's place, so a flush of another instance removes
// only files whose writer has gone.
int CreateLockedTemporary(const QByteArray& Target, QByteArray& Name) {
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    Name = TemporaryName(Target);
    // 0666 less the umask, as for any new file.
    const int Fd = ::open(Name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat Info;
    if (::flock(Fd, LOCK_EX) != 0) {
      const int Error = errno;
      ::unlink(Name.constData());
      ::close(Fd);
      errno = Error;
      return -1;
    }
    // Taken away as stale in the moment before it was locked: try another name.
    if (::fstat(Fd, &Info) == 0 && Info.st_nlink > 0) return Fd;
    ::close(Fd);
  }
  errno = EEXIST;
  return -1;
}

// Removes the temporary files of the target that no writer holds any more: those of a
// flush that was killed before its file took the target's place.
void RemoveStaleTemporaries(const QByteArray& Target) {
  const QByteArray Folder = FolderOf(Target);
  const QByteArray Prefix = Target.mid(Target.lastIndexOf('/') + 1) + ".tmp-";
  DIR* Dir = ::opendir(Folder.constData());
  if (!Dir) return;
  while (const dirent* Entry = ::readdir(Dir)) {
    if (std::strncmp(Entry->d_name, Prefix.constData(), size_t(Prefix.size())) != 0) continue;
    const QByteArray Path = Folder + '/' + Entry->d_name;
    TFd Fd(::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat Held, Named;
    if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Held) != 0 || !S_ISREG(Held.st_mode) ||
        ::flock(Fd.Get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (::lstat(Path.constData(), &Named) == 0 && Named.st_dev == Held.st_dev && Named.st_ino == Held.st_ino)
      ::unlink(Path.constData());
  }
  ::closedir(Dir);
}

// Fills an open file with the data and makes it durable; keeps the mode of the file it
// replaces.
bool FillFile(int Fd, const QByteArray& Data, const struct stat* Previous) {
  return (!Previous || ::fchmod(Fd, Previous->st_mode & 07777) == 0) && WriteAll(Fd, Data) &&
         ::fsync(Fd) == 0;
}

enum class TReplace { Done, Failed, FolderNotWritable };

// An unnamed temporary file (O_TMPFILE), filled, then linked in under a temporary name
// and renamed over the target: a writer killed before the link leaves nothing behind.
// Sets Unsupported when the file system (or a missing /proc) does not allow this way, so
// that the named way is taken instead.
TReplace ReplaceThroughUnnamed(const QByteArray& Target, const QByteArray& Data,
                               const struct stat* Previous, bool& Unsupported) {
  Unsupported = false;
  TFd Fd(::open(FolderOf(Target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (Fd.Get() < 0) {
    if (errno == EACCES || errno == EPERM) return TReplace::FolderNotWritable;
    Unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return TReplace::Failed;
  }
  if (::flock(Fd.Get(), LOCK_EX) != 0 || !FillFile(Fd.Get(), Data, Previous)) return TReplace::Failed;
  const QByteArray Self = "/proc/self/fd/" + QByteArray::number(Fd.Get());
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    const QByteArray Name = TemporaryName(Target);
    if (::linkat(AT_FDCWD, Self.constData(), AT_FDCWD, Name.constData(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      // No /proc to link through: the named way still works.
      Unsupported = true;
      return TReplace::Failed;
    }
    if (::rename(Name.constData(), Target.constData()) == 0) return TReplace::Done;
    ::unlink(Name.constData());
    return TReplace::Failed;
  }
  return TReplace::Failed;
}

// A named temporary file, filled and renamed over the target.
TReplace ReplaceThroughNamed(const QByteArray& Target, const QByteArray& Data, const struct stat* Previous) {
  QByteArray Name;
  const int Fd = CreateLockedTemporary(Target, Name);
  if (Fd < 0) return errno == EACCES || errno == EPERM ? TReplace::FolderNotWritable : TReplace::Failed;
  bool Ok = FillFile(Fd, Data, Previous) && ::rename(Name.constData(), Target.constData()) == 0;
  if (!Ok) ::unlink(Name.constData());
  if (::close(Fd) != 0) Ok = false;
  return Ok ? TReplace::Done : TReplace::Failed;
}

// Writes the file whole. A complete new file replaces the previous one in one rename, so
// the previous file stays whole until then. A folder that takes no new files but holds
// a writable file gets that file written in place (emptied, then written), as the only
// way left. A file that may not be written is left as it is, whatever its folder allows.
bool ReplaceFile(QByteArray Target, const QByteArray& Data) {
  struct stat Info;
  // Replace what a symbolic link points at, not the link.
  if (::lstat(Target.constData(), &Info) == 0 && S_ISLNK(Info.st_mode)) {
    if (char* Real = ::realpath(Target.constData(), nullptr)) {
      Target = Real;
      std::free(Real);
    }
  }
  const struct stat* Previous = nullptr;
  if (::stat(Target.constData(), &Info) == 0) {
    if (!S_ISREG(Info.st_mode)) return false;
    // The user's write protection holds; a rename would pass it by.
    if (::faccessat(AT_FDCWD, Target.constData(), W_OK, AT_EACCESS) != 0) return false;
    Previous = &Info;
  }
  TReplace Result = TReplace::Failed;
  bool Unsupported = !GUnnamedTemporaryFiles;
  if (GUnnamedTemporaryFiles) Result = ReplaceThroughUnnamed(Target, Data, Previous, Unsupported);
  if (Unsupported) Result = ReplaceThroughNamed(Target, Data, Previous);
  if (Result == TReplace::FolderNotWritable && Previous) {
    TFd Fd(::open(Target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    return Fd.Get() >= 0 && WriteAll(Fd.Get(), Data) && ::fsync(Fd.Get()) == 0;
  }
  if (Result != TReplace::Done) return false;
  // The new file is in place; syncing the folder only makes the rename durable sooner.
  const int FolderFd = ::open(FolderOf(Target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd >= 0) {
    ::fsync(FolderFd);
    ::close(FolderFd);
  }
  RemoveStaleTemporaries(Target);
  return true;
}

}  // namespace

struct TXMLConfig::TImpl {
  QByteArray Filename;
  bool Foreign = false;  // the file's root has another name
  QString RootName;
  QString Version = QStringLiteral("1.0");
  std::unique_ptr<TElement> Root;  // null: the store holds no document
  bool Modified = false;

  // The file name as the user reads it in an error text.
  QString ShownName() const { return FromSystemText(Filename); }

  void NewDocument() {
    Version = QStringLiteral("1.0");
    Root = std::make_unique<TElement>();
    Root->Name = RootName;
  }

  TElement* Find(const QStringList& Path) const {
    TElement* Element = Root.get();
    for (const QString& Name : Path) {
      if (!Element) break;
      Element = Element->Child(Name);
    }
    return Element;
  }

  const QString* Lookup(const QString& Key) const {
    const TKey K = SplitKey(Key);
    const TElement* Element = Find(K.Path);
    return Element ? Element->Attribute(K.Attribute) : nullptr;
  }

  // The whole file, at most MaxFileSize bytes; nullopt when it is larger.
  static std::optional<QByteArray> ReadBounded(int Fd) {
    QByteArray Bytes;
    char Block[65536];
    for (;;) {
      const ssize_t Got = ::read(Fd, Block, sizeof Block);
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) throw std::system_error(errno, std::generic_category());
      if (Got == 0) return Bytes;
      if (Bytes.size() + Got > TXMLConfig::MaxFileSize) return std::nullopt;
      Bytes.append(Block, Got);
    }
  }

  void Read() {
    // Non-blocking, so that a FIFO in place of the file cannot hang the open.
    TFd Fd(::open(Filename.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (Fd.Get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      NewDocument();
      return;
    }
    struct stat Info;
    if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
      throw EFOpenError(QStringLiteral("Unable to open file \"%1\"").arg(ShownName()).toStdString());
    std::optional<QByteArray> Bytes;
    if (Info.st_size <= TXMLConfig::MaxFileSize) {
      try {
        Bytes = ReadBounded(Fd.Get());
      } catch (const std::system_error&) {
        throw EFOpenError(QStringLiteral("Unable to open file \"%1\"").arg(ShownName()).toStdString());
      }
    }
    // The document in memory costs many times the file; a settings file is a few lines.
    if (!Bytes) throw TooLarge();
    if (const auto Refused = CostlyMarkup(*Bytes))
      throw ReadError(ShownName(), Refused->Line, Refused->Column, Refused->Reason);
    TParsed Parsed = ParseFile(*Bytes, Filename, ShownName());
    Version = Parsed.Version;
    Root = std::move(Parsed.Root);
    if (!Root) {
      NewDocument();
      return;
    }
    if (Root->Name != RootName) {
      // Kept for reading, but never written back over the user's file.
      Foreign = true;
      throw EXMLConfigError("XML file has wrong root element name");
    }
    // Escaping and indentation can make the written form larger than the file read: such a
    // file is refused now, once, rather than at every flush.
    if (Serialize().size() > TXMLConfig::MaxFileSize) {
      Root.reset();
      throw TooLarge();
    }
  }

  EXMLReadError TooLarge() const {
    return ReadError(ShownName(), 1, 1, QStringLiteral("File is larger than %1 bytes").arg(TXMLConfig::MaxFileSize));
  }

  QByteArray Serialize() const {
    QByteArray Out = "<?xml version=\"" + Version.toUtf8() + "\" encoding=\"utf-8\"?>\n";
    AppendElement(Out, *Root, 0);
    return Out;
  }
};

TXMLConfig::TXMLConfig() : FImpl(std::make_unique<TImpl>()) { FImpl->NewDocument(); }

TXMLConfig::~TXMLConfig() {
  if (!FImpl->Modified || FImpl->Filename.isEmpty()) return;
  try {
    Flush();
  } catch (...) {
    // Nothing can be reported from here; the previous file is still whole.
  }
}

void TXMLConfig::SetRootName(const QString& Name) {
  FImpl->RootName = Name;
  if (FImpl->Root) FImpl->Root->Name = Name;
  FImpl->Modified = true;
}

const QString& TXMLConfig::RootName() const { return FImpl->RootName; }

void TXMLConfig::SetFilename(const QString& Name) { SetFilename(QFile::encodeName(Name)); }

void TXMLConfig::SetFilename(const QByteArray& Name) {
  if (Name == FImpl->Filename) return;
  if (FImpl->Modified && !FImpl->Filename.isEmpty()) Flush();
  FImpl->Root.reset();
  FImpl->Foreign = false;
  FImpl->Filename = Name;
  if (Name.isEmpty())
    FImpl->NewDocument();
  else
    FImpl->Read();
}

const QByteArray& TXMLConfig::Filename() const { return FImpl->Filename; }

int TXMLConfig::GetValue(const QString& Key, int Default) const {
  const QString* Text = FImpl->Lookup(Key);
  int Value = 0;
  return Text && ParseInteger(*Text, Value) ? Value : Default;
}

QString TXMLConfig::GetValue(const QString& Key, const QString& Default) const {
  const QString* Text = FImpl->Lookup(Key);
  return Text ? *Text : Default;
}

void TXMLConfig::SetValue(const QString& Key, const QString& Text) {
  const QString Value = StorableText(Text);
  const TKey K = SplitKey(Key);
  if (!FImpl->Root || K.Attribute.isEmpty()) return;
  TElement* Element = FImpl->Root.get();
  for (const QString& Name : K.Path) {
    TElement* Child = Element->Child(Name);
    if (!Child) {
      Element->Children.push_back(std::make_unique<TElement>());
      Child = Element->Children.back().get();
      Child->Name = Name;
    }
    Element = Child;
  }
  for (auto& A : Element->Attributes) {
    if (A.first != K.Attribute) continue;
    if (A.second == Value) return;
    A.second = Value;
    FImpl->Modified = true;
    return;
  }
  Element->Attributes.append({K.Attribute, Value});
  FImpl->Modified = true;
}

void TXMLConfig::SetValue(const QString& Key, int Value) { SetValue(Key, QString::number(Value)); }

void TXMLConfig::Flush() {
  if (!FImpl->Modified || FImpl->Filename.isEmpty() || !FImpl->Root || FImpl->Foreign) return;
  const QByteArray Data = FImpl->Serialize();
  // A file the next start would refuse is not written: the previous one stays.
  if (Data.size() > MaxFileSize)
    throw EFCreateError(QStringLiteral("Unable to create file \"%1\": it would be larger than %2 bytes")
                            .arg(FImpl->ShownName(), QString::number(MaxFileSize))
                            .toStdString());
  if (!ReplaceFile(FImpl->Filename, Data))
    throw EFCreateError(
        QStringLiteral("Unable to create file \"%1\"").arg(FImpl->ShownName()).toStdString());
  FImpl->Modified = false;
}

bool TXMLConfig::Modified() const { return FImpl->Modified; }

void TXMLConfig::TestFailWriteAfter(long long Bytes) { GFailWriteAfter = Bytes; }

void TXMLConfig::TestUnnamedTemporaryFiles(bool On) { GUnnamedTemporaryFiles = On; }

QString StorableText(const QString& Value) {
  QString Result;
  bool Dropped = false;
  for (qsizetype I = 0; I < Value.size(); ++I) {
    const char16_t C = Value[I].unicode();
    if (QChar::isHighSurrogate(C) && I + 1 < Value.size() && QChar::isLowSurrogate(Value[I + 1].unicode())) {
      Result += Value[I];
      Result += Value[++I];
      continue;
    }
    if (QChar::isSurrogate(C) || C == 0xFFFE || C == 0xFFFF ||
        (C < 0x20 && C != u'\t' && C != u'\n' && C != u'\r')) {
      Dropped = true;
      continue;
    }
    Result += Value[I];
  }
  return Dropped ? Result : Value;
}
