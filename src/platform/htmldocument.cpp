#include "platform/htmldocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <mutex>
#include <new>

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

// libxml2 gives a bare boolean attribute (<option selected>) its own name as value; the
// page holds no value there, so it reads as empty. The parser frees the values after the
// call, so the borrowed empty text is taken out again before returning.
void StartElement(void* Ctx, const xmlChar* Name, const xmlChar** Atts) {
  static const xmlChar Empty[] = "";
  if (Atts)
    for (std::size_t I = 0; Atts[I]; I += 2)
      if (!Atts[I + 1]) Atts[I + 1] = Empty;
  xmlSAX2StartElement(Ctx, Name, Atts);
  if (Atts)
    for (std::size_t I = 0; Atts[I]; I += 2)
      if (Atts[I + 1] == Empty) Atts[I + 1] = nullptr;
}

struct TParserCtxtFree {
  void operator()(htmlParserCtxtPtr Ctxt) const { htmlFreeParserCtxt(Ctxt); }
};
struct TDocFree {
  void operator()(xmlDocPtr Doc) const { xmlFreeDoc(Doc); }
};

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view Bytes) {
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  const auto* End = P + Bytes.size();
  while (P < End) {
    const unsigned char C = *P;
    if (C < 0x80) {
      ++P;
      continue;
    }
    int Count;
    unsigned char Low = 0x80, High = 0xBF;
    if (C >= 0xC2 && C <= 0xDF) {
      Count = 1;
    } else if (C >= 0xE0 && C <= 0xEF) {
      Count = 2;
      if (C == 0xE0) Low = 0xA0;
      if (C == 0xED) High = 0x9F;
    } else if (C >= 0xF0 && C <= 0xF4) {
      Count = 3;
      if (C == 0xF0) Low = 0x90;
      if (C == 0xF4) High = 0x8F;
    } else {
      return false;
    }
    if (End - P <= Count) return false;
    if (P[1] < Low || P[1] > High) return false;
    for (int I = 2; I <= Count; ++I)
      if (P[I] < 0x80 || P[I] > 0xBF) return false;
    P += Count + 1;
  }
  return true;
}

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

QString TDOMNode::TextContent() const {
  if (FType != TNodeType::Element && FType != TNodeType::Other) return FText;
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
    if (Child->FType == TNodeType::Text)
      Result += Child->FText;
    else if (Child->FType != TNodeType::Comment && !Child->FChildren.empty())
      Stack.push_back({Child, 0});
  }
  return Result;
}

THTMLDocument::THTMLDocument() { FRoot = NewNode(); FRoot->FName = QStringLiteral("#document"); }

THTMLDocument::~THTMLDocument() = default;

TDOMNode* THTMLDocument::NewNode() {
  FNodes.push_back(std::make_unique<TDOMNode>());
  return FNodes.back().get();
}

void THTMLDocument::Read(std::string_view Bytes) {
  FRoot->FChildren.clear();
  FNodes.resize(1);  // keeps the document node
  if (Bytes.empty()) return;
  if (Bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();

  InitLibXml();
  TErrorSilencer Silencer;
  std::unique_ptr<htmlParserCtxt, TParserCtxtFree> Ctxt(htmlNewParserCtxt());
  if (!Ctxt || !Ctxt->sax) throw std::bad_alloc();
  // The context's own handler: errors raised with the context go here, never to stderr.
  Ctxt->sax->serror = IgnoreStructuredError;
  Ctxt->sax->initialized = XML_SAX2_MAGIC;  // libxml2 reads serror only with this mark
  Ctxt->sax->startElement = StartElement;

  // Without a declared encoding libxml2 honours a meta charset; valid UTF-8 is read as such.
  const char* Encoding = IsValidUtf8(Bytes) ? "UTF-8" : nullptr;
  const int Options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, TDocFree> Doc(htmlCtxtReadMemory(
      Ctxt.get(), Bytes.data(), static_cast<int>(Bytes.size()), nullptr, Encoding, Options));
  if (Ctxt->errNo == XML_ERR_NO_MEMORY) throw std::bad_alloc();
  if (!Doc) return;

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
        Made->FName = AsciiLower(FromXml(Node->name));
        std::vector<TDOMAttr>& Items = Made->FAttributes.FItems;
        for (xmlAttrPtr Attr = Node->properties; Attr; Attr = Attr->next) {
          if (!Attr->name || xmlValidateNameValue(Attr->name) != 1) continue;
          Items.push_back({AsciiLower(FromXml(Attr->name)), AttrValue(Attr)});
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
        Made->FName = FromXml(Node->name);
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
    while (Node && !Node->next) {
      Node = Node->parent;
      if (!Node || Node == reinterpret_cast<xmlNodePtr>(Doc.get())) {
        Node = nullptr;
        break;
      }
      Parent = Parent->FParent;
    }
    if (Node) Node = Node->next;
  }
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

void ReadHTMLFile(std::unique_ptr<THTMLDocument>& Doc, std::string_view Bytes) {
  Doc = std::make_unique<THTMLDocument>();
  Doc->Read(Bytes);
}
