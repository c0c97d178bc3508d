#include "platform/xmlconfig.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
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
#include <new>
#include <vector>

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

// Depth is bounded by the parser's own nesting limit.
std::unique_ptr<TElement> ConvertElement(xmlDocPtr Doc, xmlNodePtr Node) {
  auto Element = std::make_unique<TElement>();
  Element->Name = QualifiedName(Node->name, Node->ns);
  for (const xmlNs* Ns = Node->nsDef; Ns; Ns = Ns->next)
    Element->Attributes.append(
        {Ns->prefix ? QStringLiteral("xmlns:") + Utf8(Ns->prefix) : QStringLiteral("xmlns"),
         Utf8(Ns->href)});
  for (xmlAttrPtr Attr = Node->properties; Attr; Attr = Attr->next) {
    xmlChar* Value = xmlNodeListGetString(Doc, Attr->children, 1);
    Element->Attributes.append({QualifiedName(Attr->name, Attr->ns), Utf8(Value)});
    xmlFree(Value);
  }
  for (xmlNodePtr Child = Node->children; Child; Child = Child->next)
    if (Child->type == XML_ELEMENT_NODE) Element->Children.push_back(ConvertElement(Doc, Child));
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

// Parses an open file strictly: no network, no DTD loading, no entity substitution.
TParsed ParseFile(int Fd, const QString& Name) {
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
      xmlCtxtReadFd(Ctxt.get(), Fd, QFile::encodeName(Name).constData(), nullptr, XML_PARSE_NONET),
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
    // One arg() call, so that a "%1" in the file name or reason is not substituted again.
    throw EXMLReadError(
        QStringLiteral("In '%1' (line %2 pos %3): %4")
            .arg(Name, QString::number(First.Line), QString::number(First.Column), First.Reason)
            .toStdString());
  }
  TParsed Result;
  Result.Version = Doc->version ? Utf8(Doc->version) : QStringLiteral("1.0");
  if (xmlNodePtr Root = xmlDocGetRootElement(Doc.get()))
    Result.Root = ConvertElement(Doc.get(), Root);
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

// Writes a temporary file beside the target and renames it over the target, so the
// previous file stays whole until the new one is completely on disk.
bool ReplaceFile(QByteArray Target, const QByteArray& Data) {
  struct stat Info;
  // Replace what a symbolic link points at, not the link.
  if (::lstat(Target.constData(), &Info) == 0 && S_ISLNK(Info.st_mode)) {
    if (char* Real = ::realpath(Target.constData(), nullptr)) {
      Target = Real;
      std::free(Real);
    }
  }
  bool HadFile = false;
  if (::stat(Target.constData(), &Info) == 0) {
    if (!S_ISREG(Info.st_mode)) return false;
    HadFile = true;
  }
  const qsizetype Slash = Target.lastIndexOf('/');
  const QByteArray Folder = Slash < 0    ? QByteArray(".")
                            : Slash == 0 ? QByteArray("/")
                                         : Target.left(Slash);
  QByteArray Temp;
  int Fd = -1;
  for (int Attempt = 0; Attempt < 100 && Fd < 0; ++Attempt) {
    Temp = Target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // 0666 less the umask, as for any new file.
    Fd = ::open(Temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) return false;
  }
  if (Fd < 0) return false;
  bool Ok = (!HadFile || ::fchmod(Fd, Info.st_mode & 07777) == 0) && WriteAll(Fd, Data) &&
            ::fsync(Fd) == 0;
  if (::close(Fd) != 0) Ok = false;
  if (Ok) Ok = ::rename(Temp.constData(), Target.constData()) == 0;
  if (!Ok) {
    ::unlink(Temp.constData());
    return false;
  }
  // The new file is in place; syncing the folder only makes the rename durable sooner.
  const int FolderFd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd >= 0) {
    ::fsync(FolderFd);
    ::close(FolderFd);
  }
  return true;
}

}  // namespace

struct TXMLConfig::TImpl {
  QString Filename;
  bool Foreign = false;  // the file's root has another name
  QString RootName;
  QString Version = QStringLiteral("1.0");
  std::unique_ptr<TElement> Root;  // null: the store holds no document
  bool Modified = false;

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

  void Read() {
    const QByteArray Path = QFile::encodeName(Filename);
    // Non-blocking, so that a FIFO in place of the file cannot hang the open.
    TFd Fd(::open(Path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (Fd.Get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      NewDocument();
      return;
    }
    struct stat Info;
    if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
      throw EFOpenError(QStringLiteral("Unable to open file \"%1\"").arg(Filename).toStdString());
    TParsed Parsed = ParseFile(Fd.Get(), Filename);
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

void TXMLConfig::SetFilename(const QString& Name) {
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

const QString& TXMLConfig::Filename() const { return FImpl->Filename; }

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
  if (!ReplaceFile(QFile::encodeName(FImpl->Filename), FImpl->Serialize()))
    throw EFCreateError(
        QStringLiteral("Unable to create file \"%1\"").arg(FImpl->Filename).toStdString());
  FImpl->Modified = false;
}

bool TXMLConfig::Modified() const { return FImpl->Modified; }

void TXMLConfig::TestFailWriteAfter(long long Bytes) { GFailWriteAfter = Bytes; }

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
