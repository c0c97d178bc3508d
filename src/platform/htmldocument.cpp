#include "platform/htmldocument.h"

#include "platform/htmlencoding.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {

void InitLibXml() {
  // xmlInitParser is not safe to race on its first call.
  static std::once_flag Once;
  std::call_once(Once, [] { xmlInitParser(); });
}

void IgnoreStructuredError(void*, xmlErrorPtr) {}
void IgnoreGenericError(void*, const char*, ...) {}

// Some libxml2 errors (failed charset conversions, for one) are raised without a parser
// context and would go to the thread's generic handler, which prints to stderr. Silence
// this thread's handlers for the parse and put the caller's back afterwards.
class TErrorSilencer {
 public:
  TErrorSilencer()
      : FStructured(xmlStructuredError),
        FStructuredContext(xmlStructuredErrorContext),
        FGeneric(xmlGenericError),
        FGenericContext(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~TErrorSilencer() {
    xmlSetGenericErrorFunc(FGenericContext, FGeneric);
    xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
  }
  TErrorSilencer(const TErrorSilencer&) = delete;
  TErrorSilencer& operator=(const TErrorSilencer&) = delete;

 private:
  xmlStructuredErrorFunc FStructured;
  void* FStructuredContext;
  xmlGenericErrorFunc FGeneric;
  void* FGenericContext;
};

// What the parse on this thread has spent so far, reached from the parser's callbacks.
struct TReadBudget {
  htmlParserCtxtPtr Ctxt = nullptr;
  std::size_t Nodes = 0;
  std::size_t RecoverySteps = 0;
  bool LastWasText = false;  // adjacent texts make one node
  bool Exceeded = false;
};

thread_local TReadBudget* CurrentBudget = nullptr;

TReadBudget& BudgetOf(void*) { return *CurrentBudget; }

void StopOverBudget(void* Ctx) {
  BudgetOf(Ctx).Exceeded = true;
  xmlStopParser(static_cast<htmlParserCtxtPtr>(Ctx));
}

// False, with the parser stopped, once the page has more nodes than a page may have.
bool CountNodes(void* Ctx, bool Text, std::size_t Count = 1) {
  TReadBudget& Budget = BudgetOf(Ctx);
  const bool Merged = Text && Budget.LastWasText;
  Budget.LastWasText = Text;
  if (Merged) return true;
  Budget.Nodes += Count;
  if (Budget.Nodes <= THTMLDocument::MaxNodes) return true;
  StopOverBudget(Ctx);
  return false;
}

// libxml2 gives a bare boolean attribute (<option selected>) its own name as value; the
// page holds no value there, so it reads as empty. The parser frees the values after the
// call, so the borrowed empty text is taken out again before returning.
void StartElement(void* Ctx, const xmlChar* Name, const xmlChar** Atts) {
  std::size_t Count = 0;
  if (Atts)
    while (Atts[2 * Count]) ++Count;
  if (!CountNodes(Ctx, false, 1 + Count)) return;
  static const xmlChar Empty[] = "";
  for (std::size_t I = 0; I < 2 * Count; I += 2)
    if (!Atts[I + 1]) Atts[I + 1] = Empty;
  xmlSAX2StartElement(Ctx, Name, Atts);
  if (Atts)
    for (std::size_t I = 0; Atts[I]; I += 2)
      if (Atts[I + 1] == Empty) Atts[I + 1] = nullptr;
}

void EndElement(void* Ctx, const xmlChar* Name) {
  BudgetOf(Ctx).LastWasText = false;
  xmlSAX2EndElement(Ctx, Name);
}

void Characters(void* Ctx, const xmlChar* Text, int Length) {
  if (CountNodes(Ctx, true)) xmlSAX2Characters(Ctx, Text, Length);
}

void CDataBlock(void* Ctx, const xmlChar* Text, int Length) {
  if (CountNodes(Ctx, true)) xmlSAX2CDataBlock(Ctx, Text, Length);
}

void Comment(void* Ctx, const xmlChar* Text) {
  if (CountNodes(Ctx, false)) xmlSAX2Comment(Ctx, Text);
}

void ProcessingInstruction(void* Ctx, const xmlChar* Target, const xmlChar* Data) {
  if (CountNodes(Ctx, false)) xmlSAX2ProcessingInstruction(Ctx, Target, Data);
}

// The parser reports each misplaced tag it recovers from after looking through its stack
// of open elements for it; a page of stray end tags under deep nesting makes that
// quadratic, so the steps are counted against a bound, each report itself costing as
// much as a few dozen steps. Nothing is printed.
void CountRecovery(void*, xmlErrorPtr Error) {
  if (!Error || !Error->ctxt) return;
  if (!CurrentBudget || Error->ctxt != CurrentBudget->Ctxt) return;
  htmlParserCtxtPtr Ctxt = CurrentBudget->Ctxt;
  // The tree builder stops at its depth limit with this error and drops the rest of the
  // page: a page cut short is no page read.
  if (Error->code == XML_ERR_INTERNAL_ERROR) {
    StopOverBudget(Ctxt);
    return;
  }
  if (Ctxt->disableSAX) return;
  TReadBudget& Budget = *CurrentBudget;
  Budget.RecoverySteps += static_cast<std::size_t>(std::max(Ctxt->nameNr, 0)) + 32;
  if (Budget.RecoverySteps > THTMLDocument::MaxRecoverySteps) StopOverBudget(Ctxt);
}

bool IsAsciiLetter(unsigned char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsTagNameStart(unsigned char C) { return IsAsciiLetter(C) || C == '_' || C == ':' || C == '.'; }
bool IsTagNameChar(unsigned char C) { return IsTagNameStart(C) || (C >= '0' && C <= '9') || C == '-'; }
bool IsBlankByte(unsigned char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }
unsigned char LowerByte(unsigned char C) { return C >= 'A' && C <= 'Z' ? static_cast<unsigned char>(C + 32) : C; }

// The start tag whose name begins at P, read the way libxml2's start tag parser reads it
// (names of at most 100 characters, values quoted or up to a blank or ">", anything else
// skipped up to a blank): its name, lower-cased, and the names of its attributes as they
// stand. P is left at the tag's ">" or "/>", or at End.
void ReadStartTag(const unsigned char*& P, const unsigned char* End, std::string& Name,
                  std::vector<std::string_view>& Attributes) {
  const auto SkipBlanks = [&] {
    while (P < End && IsBlankByte(*P)) ++P;
  };
  const auto TakeName = [&] {
    const unsigned char* const Start = P;
    while (P < End && IsTagNameChar(*P) && P - Start < 100) ++P;
    return std::string_view(reinterpret_cast<const char*>(Start), static_cast<std::size_t>(P - Start));
  };
  Name.clear();
  for (const char C : TakeName()) Name += static_cast<char>(LowerByte(static_cast<unsigned char>(C)));
  Attributes.clear();
  while (true) {
    SkipBlanks();
    if (P == End || *P == '>' || (*P == '/' && P + 1 < End && P[1] == '>')) break;
    if (IsTagNameStart(*P)) {
      Attributes.push_back(TakeName());
      SkipBlanks();
      if (P < End && *P == '=') {
        ++P;
        SkipBlanks();
        if (P < End && (*P == '"' || *P == '\'')) {
          const unsigned char* Close = static_cast<const unsigned char*>(
              std::memchr(P + 1, *P, static_cast<std::size_t>(End - P - 1)));
          P = Close ? Close + 1 : End;
        } else {
          while (P < End && !IsBlankByte(*P) && *P != '>') ++P;
        }
      }
    } else {
      while (P < End && !IsBlankByte(*P) && *P != '>' && !(*P == '/' && P + 1 < End && P[1] == '>')) ++P;
    }
  }
}

// The comparisons the parser makes for the attributes of one start tag: each one against
// the distinct names before it (a repeated name is dropped), so a name first seen at
// position I is compared with every later one. Up to 16 attributes count as none.
std::size_t AttributePairs(const std::vector<std::string_view>& Attributes) {
  const std::size_t Count = Attributes.size();
  if (Count <= 16) return 0;
  const auto Less = [](std::string_view A, std::string_view B) {
    const std::size_t Common = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < Common; ++I) {
      const unsigned char X = LowerByte(static_cast<unsigned char>(A[I]));
      const unsigned char Y = LowerByte(static_cast<unsigned char>(B[I]));
      if (X != Y) return X < Y;
    }
    return A.size() < B.size();
  };
  std::vector<std::pair<std::string_view, std::size_t>> Sorted;
  Sorted.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) Sorted.emplace_back(Attributes[I], I);
  std::sort(Sorted.begin(), Sorted.end(), [&](const auto& A, const auto& B) {
    if (Less(A.first, B.first)) return true;
    return !Less(B.first, A.first) && A.second < B.second;
  });
  std::size_t Pairs = 0;
  for (std::size_t I = 0; I < Count; ++I)
    if (I == 0 || Less(Sorted[I - 1].first, Sorted[I].first)) Pairs += Count - 1 - Sorted[I].second;
  return Pairs;
}

// Whether the text at P begins with Word (lower-case letters), ASCII case ignored.
bool StartsWithNoCase(const unsigned char* P, const unsigned char* End, std::string_view Word) {
  if (static_cast<std::size_t>(End - P) < Word.size()) return false;
  for (std::size_t I = 0; I < Word.size(); ++I)
    if (LowerByte(P[I]) != static_cast<unsigned char>(Word[I])) return false;
  return true;
}

// Past the first Needle at or after P, or End.
const unsigned char* After(const unsigned char* P, const unsigned char* End, std::string_view Needle) {
  const std::string_view Rest(reinterpret_cast<const char*>(P), static_cast<std::size_t>(End - P));
  const std::size_t At = Rest.find(Needle);
  return At == std::string_view::npos ? End : P + At + Needle.size();
}

// The next "<" at or after P, or End.
const unsigned char* NextOpen(const unsigned char* P, const unsigned char* End) {
  const void* Open = P < End ? std::memchr(P, '<', static_cast<std::size_t>(End - P)) : nullptr;
  return Open ? static_cast<const unsigned char*>(Open) : End;
}

void SkipBlankBytes(const unsigned char*& P, const unsigned char* End) {
  while (P < End && IsBlankByte(*P)) ++P;
}

// The character of the (valid UTF-8) text at P, and its length in bytes.
char32_t CodePointAt(const unsigned char* P, const unsigned char* End, int& Length) {
  Length = *P < 0x80 ? 1 : *P < 0xE0 ? 2 : *P < 0xF0 ? 3 : 4;
  if (End - P < Length) {
    Length = 1;
    return *P;
  }
  if (Length == 1) return *P;
  char32_t C = *P & (0x7F >> Length);
  for (int I = 1; I < Length; ++I) C = (C << 6) | (P[I] & 0x3F);
  return C;
}

// The end of the name that begins at P, read as the parser reads the target of a
// processing instruction or the name of a doctype: letters of any script count; P itself
// when no name begins there.
const unsigned char* AfterXmlName(const unsigned char* P, const unsigned char* End) {
  for (const unsigned char* Start = P; P < End;) {
    int Length = 1;
    const char32_t C = CodePointAt(P, End, Length);
    const bool Letter = xmlIsBaseCharQ(C) || xmlIsIdeographicQ(C) || C == '_' || C == ':';
    const bool Other = xmlIsDigitQ(C) || xmlIsCombiningQ(C) || xmlIsExtenderQ(C) || C == '.' || C == '-';
    if (!Letter && (P == Start || !Other)) break;
    P += Length;
  }
  return P;
}

// Past a doctype whose "<!DOCTYPE" ends at P. The parser reads its name and the quoted
// identifiers after SYSTEM or PUBLIC whole (a ">" in them ends nothing), then skips up
// to the next ">".
const unsigned char* AfterDoctype(const unsigned char* P, const unsigned char* End) {
  const auto Literal = [&] {
    if (P == End || (*P != '"' && *P != '\'')) return;
    const void* Close = std::memchr(P + 1, *P, static_cast<std::size_t>(End - P - 1));
    P = Close ? static_cast<const unsigned char*>(Close) + 1 : End;
  };
  SkipBlankBytes(P, End);
  P = AfterXmlName(P, End);
  SkipBlankBytes(P, End);
  if (StartsWithNoCase(P, End, "system")) {
    P += 6;
    SkipBlankBytes(P, End);
    Literal();
  } else if (StartsWithNoCase(P, End, "public")) {
    P += 6;
    SkipBlankBytes(P, End);
    Literal();
    SkipBlankBytes(P, End);
    Literal();
  }
  return After(P, End, ">");
}

// Past the end of a comment whose "<!--" ends at P: "-->" or "--!>"; End when it has none,
// since the parser then takes the rest of the page for the comment.
const unsigned char* AfterComment(const unsigned char* P, const unsigned char* End) {
  for (const unsigned char* Dashes = P; (Dashes = After(Dashes, End, "--")) != End; Dashes -= 1) {
    if (*Dashes == '>') return Dashes + 1;
    if (*Dashes == '!' && Dashes + 1 < End && Dashes[1] == '>') return Dashes + 2;
  }
  return End;
}

// The name of a tag that begins at P, lower-cased, as the parser reads names (at most 100
// characters, Dot allowing "."); P is left after it.
std::string TagName(const unsigned char*& P, const unsigned char* End, bool Dot) {
  std::string Name;
  while (P < End && Name.size() < 100 && IsTagNameChar(*P) && (Dot || *P != '.')) Name += static_cast<char>(LowerByte(*P++));
  return Name;
}

// One way of reading the page: the "<" to read next in markup, or, in the text of a
// script or style element (Raw, its name), where the parser next looks at that text.
struct TReading {
  const unsigned char* P;
  std::string Raw;
  bool operator==(const TReading&) const = default;
};

}  // namespace

// The page is read the way the parser's tokenizer reads it, so that only real start tags
// count: comments, end tags, processing instructions, doctypes and the text of scripts
// and styles hold none. The one place where the parser's reading hangs on its tree is an
// end tag at the start of a script's text or right after its end tag of another name: it
// closes the script when it names an open element. Where that may be, both readings go
// on until they meet again, and the tags of each count. Each reading costs a pass over the
// page at most, so a page in doubt more than 16 times counts as past the bound.
std::size_t ParserAttributeChecks(std::string_view Bytes) {
  const auto* const Begin = reinterpret_cast<const unsigned char*>(Bytes.data());
  const auto* const End = Begin + Bytes.size();
  std::size_t Pairs = 0;
  std::string Name;
  std::vector<std::string_view> Attributes;
  // The names of the elements that may be open: every start tag's in any reading, and
  // those the parser adds by itself. Two names may share a bit, which only keeps more
  // readings.
  std::vector<bool> Seen(1 << 16);
  const auto Mark = [&](std::string_view Tag) { Seen[std::hash<std::string_view>{}(Tag) & 0xFFFF] = true; };
  for (const char* Tag : {"html", "head", "body", "p"}) Mark(Tag);
  std::vector<TReading> Readings;
  const auto Add = [&](TReading Next) {
    if (Next.P < End && std::find(Readings.begin(), Readings.end(), Next) == Readings.end())
      Readings.push_back(std::move(Next));
  };
  Add({NextOpen(Begin, End), {}});
  std::size_t Doubts = 0;
  while (!Readings.empty()) {
    // The reading furthest behind goes first, so that readings that meet are merged.
    const auto Behind = std::min_element(Readings.begin(), Readings.end(),
                                         [](const TReading& A, const TReading& B) { return A.P < B.P; });
    TReading Now = std::move(*Behind);
    Readings.erase(Behind);
    const unsigned char* P = Now.P;
    if (!Now.Raw.empty()) {
      if (End - P >= 2 && P[0] == '<' && P[1] == '/') {
        P += 2;
        if (P == End || !IsTagNameStart(*P)) {
          Add({P, Now.Raw});
          continue;
        }
        const std::string Closed = TagName(P, End, true);
        P = After(P, End, ">");
        const bool MayClose = Closed == Now.Raw || Seen[std::hash<std::string_view>{}(Closed) & 0xFFFF];
        if (Closed != Now.Raw) Add({P, Now.Raw});
        if (MayClose) Add({NextOpen(P, End), {}});
        if (MayClose && Closed != Now.Raw && ++Doubts > 16) return std::numeric_limits<std::size_t>::max();
        continue;
      }
      // A start tag of some names closes the element before its text goes on.
      if (End - P >= 2 && P[0] == '<' && (IsAsciiLetter(P[1]) || P[1] == '_' || P[1] == ':')) {
        const unsigned char* Q = P + 1;
        const std::string Next = TagName(Q, End, false);
        if (Now.Raw == "script" ? Next == "noscript" : Next == "body" || Next == "frameset") {
          Add({P, {}});
          continue;
        }
      }
      // The text goes up to the next "</" followed by the element's name, even as the
      // start of a longer one.
      for (P = After(P, End, "</"); P != End && !StartsWithNoCase(P, End, Now.Raw); P = After(P, End, "</")) {
      }
      if (P != End) Add({P - 2, Now.Raw});
      continue;
    }
    ++P;
    if (P == End) continue;
    if (IsAsciiLetter(*P)) {
      ReadStartTag(P, End, Name, Attributes);
      Mark(Name);
      Pairs += AttributePairs(Attributes);
      if (Pairs > THTMLDocument::MaxAttributePairs) return Pairs;
      if (P < End && *P == '>' && (Name == "script" || Name == "style")) {
        Add({P + 1, Name});
        continue;
      }
    } else if (*P == '/') {
      // An end tag reaches up to the next ">"; "</" before anything else is text.
      ++P;
      if (P < End && IsTagNameStart(*P)) P = After(P, End, ">");
    } else if (*P == '!' && StartsWithNoCase(P + 1, End, "doctype")) {
      P = AfterDoctype(P + 8, End);
    } else if (*P == '!' && StartsWithNoCase(P + 1, End, "--")) {
      P = AfterComment(P + 3, End);
    } else if (*P == '?') {
      // A processing instruction reaches up to the next ">"; "<?" before anything but its
      // target's name is text.
      const unsigned char* const Target = P + 1;
      P = AfterXmlName(Target, End);
      if (P != Target) P = After(P, End, ">");
    }
    Add({NextOpen(P, End), {}});
  }
  return Pairs;
}

namespace {

// A NUL reads as U+FFFD, as in a browser, rather than ending the page. Into is left
// empty when the text holds no NUL; false when that would make the text more than 16 MiB
// longer: a page of little but NULs is no page to read.
bool ReplaceNul(std::string_view Text, std::string& Into) {
  const auto Count = static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\0'));
  if (Count == 0) return true;
  if (2 * Count > (std::size_t{16} << 20)) return false;
  Into.reserve(Text.size() + 2 * Count);
  for (std::size_t From = 0; From < Text.size();) {
    const std::size_t Nul = std::min(Text.find('\0', From), Text.size());
    Into.append(Text.substr(From, Nul - From));
    if (Nul < Text.size()) Into.append("\xEF\xBF\xBD");
    From = Nul + 1;
  }
  return true;
}

struct TParserCtxtFree {
  void operator()(htmlParserCtxtPtr Ctxt) const { htmlFreeParserCtxt(Ctxt); }
};
struct TDocFree {
  void operator()(xmlDocPtr Doc) const { xmlFreeDoc(Doc); }
};

bool IsBlankChar(QChar C) {
  return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n';
}

bool IsBlank(const QString& Text) {
  return std::all_of(Text.cbegin(), Text.cend(), IsBlankChar);
}

QString CollapseBlanks(const QString& Text) {
  QString Result;
  Result.reserve(Text.size());
  bool InRun = false;
  for (QChar C : Text) {
    if (IsBlankChar(C)) {
      if (!InRun) Result.append(u' ');
      InRun = true;
    } else {
      Result.append(C);
      InRun = false;
    }
  }
  return Result;
}

// Elements whose text reads with each whitespace run as one space.
bool CollapsesBlanks(const QString& Element) {
  static const char* const Names[] = {
      "div",  "span", "a",   "b",       "i",    "u",    "s",     "em",     "strong", "font",
      "small", "big", "sub", "sup",     "abbr", "acronym", "cite", "code", "dfn",    "kbd",
      "q",    "samp", "tt",  "var",     "label", "strike", "bdo"};
  for (const char* Name : Names)
    if (Element == QLatin1StringView(Name)) return true;
  return false;
}

QString AsciiLower(QString Name) {
  for (QChar& C : Name)
    if (C >= u'A' && C <= u'Z') C = QChar(C.unicode() + (u'a' - u'A'));
  return Name;
}

// QString::fromUtf8 skips a byte order mark at the start; inside a page it is a character
// (U+FEFF) like any other and stays.
QString FromXml(const xmlChar* Text) {
  if (!Text) return QString();
  QStringDecoder Decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return Decoder(reinterpret_cast<const char*>(Text));
}

QString AttrValue(xmlAttrPtr Attr) {
  // The HTML parser stores a value as text children (none for a bare attribute).
  QString Value;
  for (xmlNodePtr Part = Attr->children; Part; Part = Part->next)
    if (Part->type == XML_TEXT_NODE || Part->type == XML_CDATA_SECTION_NODE)
      Value += FromXml(Part->content);
  return Value;
}

}  // namespace

QString TDOMNode::TextContent() const { return *TextContent(std::numeric_limits<qsizetype>::max()); }

std::optional<QString> TDOMNode::TextContent(qsizetype MaxLength) const {
  if (FType != TNodeType::Element && FType != TNodeType::Other) {
    if (FText.size() > MaxLength) return std::nullopt;
    return FText;
  }
  QString Result;
  // Depth-first over an explicit stack: pages can nest far deeper than the call stack allows.
  struct TFrame {
    const TDOMNode* Node;
    std::size_t Next;
  };
  std::vector<TFrame> Stack{{this, 0}};
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    if (Top.Next == Top.Node->FChildren.size()) {
      Stack.pop_back();
      continue;
    }
    const TDOMNode* Child = Top.Node->FChildren[Top.Next++];
    if (Child->FType == TNodeType::Text) {
      if (Child->FText.size() > MaxLength - Result.size()) return std::nullopt;
      Result += Child->FText;
    } else if (Child->FType != TNodeType::Comment && !Child->FChildren.empty()) {
      Stack.push_back({Child, 0});
    }
  }
  return Result;
}

THTMLDocument::THTMLDocument() { FRoot = NewNode(); FRoot->FName = QStringLiteral("#document"); }

// glibc keeps freed memory for reuse; after a big page it goes back to the system, so
// that the program returns to its idle size.
THTMLDocument::~THTMLDocument() {
  if (Release()) malloc_trim(0);
}

TDOMNode* THTMLDocument::NewNode() { return &FNodes.emplace_back(); }

// Drops every node but the document node; true when they were many enough that their
// memory is worth handing back.
bool THTMLDocument::Release() {
  const bool Big = FNodes.size() > 50000;
  FRoot->FChildren.clear();
  FRoot->FChildren.shrink_to_fit();
  FNodes.resize(1);
  return Big;
}

namespace {

// One shared copy of each tag and attribute name, so that a name costs nothing per node.
class TNameTable {
 public:
  const QString& Lower(const xmlChar* Name) { return Find(FLower, Name, true); }
  const QString& Plain(const xmlChar* Name) { return Find(FPlain, Name, false); }

 private:
  using TMap = std::unordered_map<std::string, QString>;
  static const QString& Find(TMap& Map, const xmlChar* Name, bool Lower) {
    auto [Where, New] = Map.try_emplace(Name ? reinterpret_cast<const char*>(Name) : "");
    if (New) Where->second = Lower ? AsciiLower(FromXml(Name)) : FromXml(Name);
    return Where->second;
  }
  TMap FLower, FPlain;
};

}  // namespace

bool THTMLDocument::Read(std::string_view Bytes, std::string_view ContentType) {
  bool Trim = Release();
  bool Read = true;
  if (!Bytes.empty()) {
    try {
      Read = BuildFrom(Bytes, ContentType);
    } catch (const std::bad_alloc&) {
      Read = false;
    } catch (const std::length_error&) {
      Read = false;
    }
  }
  if (!Read) Trim = Release() || Trim;
  // The parser's tree of a big page is gone by now; its memory goes back as well.
  if (Trim || Bytes.size() > (std::size_t{1} << 20)) malloc_trim(0);
  return Read;
}

bool THTMLDocument::BuildFrom(std::string_view Bytes, std::string_view ContentType) {
  // One text in UTF-8 for everything that follows, whatever encoding the page is in.
  std::string Decoded, Replaced;
  std::string_view Text = DecodeHTMLPage(Bytes, ContentType, Decoded);
  if (!ReplaceNul(Text, Replaced)) return false;
  if (!Replaced.empty()) {
    std::string().swap(Decoded);
    Text = Replaced;
  }
  if (Text.size() > static_cast<std::size_t>(INT_MAX / 8)) return false;
  if (ParserAttributeChecks(Text) > MaxAttributePairs) return false;

  InitLibXml();
  TErrorSilencer Silencer;
  std::unique_ptr<htmlParserCtxt, TParserCtxtFree> Ctxt(htmlNewParserCtxt());
  if (!Ctxt || !Ctxt->sax) throw std::bad_alloc();
  // The context's own handler: errors raised with the context go here, never to stderr.
  Ctxt->sax->serror = CountRecovery;
  Ctxt->sax->initialized = XML_SAX2_MAGIC;  // libxml2 reads serror only with this mark
  Ctxt->sax->startElement = StartElement;
  Ctxt->sax->endElement = EndElement;
  Ctxt->sax->characters = Characters;
  Ctxt->sax->cdataBlock = CDataBlock;
  Ctxt->sax->comment = Comment;
  Ctxt->sax->processingInstruction = ProcessingInstruction;
  TReadBudget Budget;
  Budget.Ctxt = Ctxt.get();
  CurrentBudget = &Budget;
  struct TBudgetReset {
    ~TBudgetReset() { CurrentBudget = nullptr; }
  } BudgetReset;

  // The text is decoded already: a meta charset changes nothing now.
  const int Options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlDoc, TDocFree> Doc(htmlCtxtReadMemory(
      Ctxt.get(), Text.data(), static_cast<int>(Text.size()), nullptr, "UTF-8", Options));
  // Out of memory, or a text longer than libxml2 takes (it reports that the same way).
  if (Budget.Exceeded || Ctxt->errNo == XML_ERR_NO_MEMORY) return false;
  if (!Doc) return true;
  std::string().swap(Decoded);
  std::string().swap(Replaced);

  TNameTable Names;
  // Walk the libxml2 tree by its links (no recursion) and build ours alongside: Parent is
  // our node for the libxml2 node whose children are being visited.
  TDOMNode* Parent = FRoot;
  xmlNodePtr Node = Doc->children;
  while (Node) {
    TDOMNode* Made = nullptr;
    switch (Node->type) {
      case XML_ELEMENT_NODE: {
        Made = NewNode();
        Made->FType = TDOMNode::TNodeType::Element;
        Made->FName = Names.Lower(Node->name);
        std::vector<TDOMAttr>& Items = Made->FAttributes.FItems;
        for (xmlAttrPtr Attr = Node->properties; Attr; Attr = Attr->next) {
          if (!Attr->name || xmlValidateNameValue(Attr->name) != 1) continue;
          Items.push_back({Names.Lower(Attr->name), AttrValue(Attr)});
        }
        std::stable_sort(Items.begin(), Items.end(), [](const TDOMAttr& A, const TDOMAttr& B) {
          if (A.Name.size() != B.Name.size()) return A.Name.size() < B.Name.size();
          return A.Name < B.Name;
        });
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        QString Text = FromXml(Node->content);
        const bool InSelect = Parent->FType == TDOMNode::TNodeType::Element && Parent->FName == u"select";
        if (InSelect && IsBlank(Text)) break;
        Made = NewNode();
        Made->FType = TDOMNode::TNodeType::Text;
        Made->FName = QStringLiteral("#text");
        const bool Collapse = Parent->FType == TDOMNode::TNodeType::Element && CollapsesBlanks(Parent->FName);
        Made->FText = Collapse ? CollapseBlanks(Text) : std::move(Text);
        break;
      }
      case XML_COMMENT_NODE:
        Made = NewNode();
        Made->FType = TDOMNode::TNodeType::Comment;
        Made->FName = QStringLiteral("#comment");
        Made->FText = FromXml(Node->content);
        break;
      default:
        Made = NewNode();
        Made->FName = Names.Plain(Node->name);
        break;
    }
    if (Made) {
      Made->FParent = Parent;
      Parent->FChildren.push_back(Made);
    }

    // Only elements bring their children along; a doctype's declarations are not content.
    if (Made && Node->type == XML_ELEMENT_NODE && Node->children) {
      Parent = Made;
      Node = Node->children;
      continue;
    }
    // A node left for good has been copied with all below it: its libxml2 half goes now,
    // so that the two trees of a big page are never both whole.
    while (Node) {
      const xmlNodePtr Next = Node->next, Up = Node->parent;
      xmlUnlinkNode(Node);
      xmlFreeNode(Node);
      if (Next) {
        Node = Next;
        break;
      }
      Node = Up == reinterpret_cast<xmlNodePtr>(Doc.get()) ? nullptr : Up;
      if (Node) Parent = Parent->FParent;
    }
  }
  return true;
}

TDOMElementList THTMLDocument::GetElementsByTagName(const QString& Name) const {
  TDOMElementList Result;
  // Pre-order over an explicit stack of sibling ranges, so nested elements keep the order
  // of their start tags.
  struct TFrame {
    const TDOMNode* Node;
    std::size_t Next;
  };
  std::vector<TFrame> Stack{{FRoot, 0}};
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    if (Top.Next == Top.Node->FChildren.size()) {
      Stack.pop_back();
      continue;
    }
    TDOMNode* Child = Top.Node->FChildren[Top.Next++];
    if (Child->FType != TDOMNode::TNodeType::Element) continue;
    if (Child->FName == Name) Result.push_back(Child);
    if (!Child->FChildren.empty()) Stack.push_back({Child, 0});
  }
  return Result;
}

bool ReadHTMLFile(std::unique_ptr<THTMLDocument>& Doc, std::string_view Bytes, std::string_view ContentType) {
  Doc = std::make_unique<THTMLDocument>();
  return Doc->Read(Bytes, ContentType);
}
