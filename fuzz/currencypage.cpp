// The currency page reader: page bytes to the two lists' items and their codes, as the
// window fills its lists from the first two select elements, and the request each chosen
// pair of codes would send.
//
// The lists are read by the same functions the window uses.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzcheck.h"
#include "conversionpage.h"
#include "platform/htmldocument.h"
#include "platform/htmlencoding.h"
#include "platform/httpsend.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

namespace {

bool IsBlank(const QString& Text) {
  for (const QChar C : Text)
    if (C != u' ' && C != u'\t' && C != u'\r' && C != u'\n') return false;
  return true;
}

bool CollapsesBlanks(const QString& Name) {
  static const char* const Names[] = {"div",  "span",  "a",       "b",    "i",    "u",    "s",
                                      "em",   "strong", "font",   "small", "big", "sub",  "sup",
                                      "abbr", "acronym", "cite",  "code", "dfn",  "kbd",  "q",
                                      "samp", "tt",    "var",     "label", "strike", "bdo"};
  for (const char* N : Names)
    if (Name == QLatin1StringView(N)) return true;
  return false;
}

// The reader's promises about every node of the tree.
void CheckTree(const THTMLDocument& Doc) {
  std::vector<const TDOMNode*> Stack{Doc.DocumentElement()};
  std::size_t Elements = 0;
  while (!Stack.empty()) {
    const TDOMNode* Node = Stack.back();
    Stack.pop_back();
    for (const TDOMNode* Child : Node->ChildNodes()) {
      FUZZ_CHECK(Child->ParentNode() == Node);
      Stack.push_back(Child);
    }
    const bool IsElement = Node->NodeType() == TDOMNode::TNodeType::Element;
    FUZZ_CHECK(IsElement == (Node->Attributes() != nullptr));
    if (!IsElement) continue;
    ++Elements;
    for (const QChar C : Node->NodeName()) FUZZ_CHECK(!(C >= u'A' && C <= u'Z'));
    const TDOMNamedNodeMap& Map = *Node->Attributes();
    FUZZ_CHECK(Map.Item(Map.Length()) == nullptr && Map.Item(-1) == nullptr);
    for (int I = 0; I < Map.Length(); ++I) {
      const QString& Name = Map.Item(I)->Name;
      FUZZ_CHECK(!Name.isEmpty());
      for (const QChar C : Name) FUZZ_CHECK(!(C >= u'A' && C <= u'Z'));
      if (I == 0) continue;
      const QString& Before = Map.Item(I - 1)->Name;
      FUZZ_CHECK(Before.size() < Name.size() || (Before.size() == Name.size() && Before <= Name));
    }
    const bool InSelect = Node->NodeName() == u"select";
    const bool Collapse = CollapsesBlanks(Node->NodeName());
    for (const TDOMNode* Child : Node->ChildNodes()) {
      if (Child->NodeType() != TDOMNode::TNodeType::Text) continue;
      const QString Text = Child->TextContent();
      if (InSelect) FUZZ_CHECK(!IsBlank(Text));
      if (Collapse) {
        FUZZ_CHECK(!Text.contains(u'\t') && !Text.contains(u'\r') && !Text.contains(u'\n'));
        FUZZ_CHECK(!Text.contains(QStringLiteral("  ")));
      }
    }
  }
  // Every element is found by its name, in document order, and nothing else is.
  std::size_t Found = 0;
  for (const char* Name : {"select", "option", "div"}) {
    const TDOMElementList List = Doc.GetElementsByTagName(QString::fromLatin1(Name));
    for (const TDOMNode* Element : List) {
      FUZZ_CHECK(Element->NodeType() == TDOMNode::TNodeType::Element);
      FUZZ_CHECK(Element->NodeName() == QLatin1StringView(Name));
    }
    Found += List.size();
  }
  FUZZ_CHECK(Found <= Elements);
}

// The request head of a conversion with these codes: whatever the page holds, the head
// has its own lines only.
void CheckRequest(const QString& From, const QString& To) {
  // As the window: the codes are joined as they stand.
  const QString URL = QStringLiteral("http://127.0.0.1:8080/finance/converter?a=1&from=") + From +
                      QStringLiteral("&to=") + To;
  const std::string Head = BuildRequestHead("GET", URL.toLocal8Bit().toStdString());
  const std::size_t FirstEnd = Head.find("\r\n");
  FUZZ_CHECK(FirstEnd != std::string::npos);
  for (std::size_t I = 0; I < FirstEnd; ++I) {
    const auto Byte = static_cast<unsigned char>(Head[I]);
    FUZZ_CHECK(Byte >= 0x20 && Byte != 0x7F);
  }
  FUZZ_CHECK(Head.compare(FirstEnd, std::string::npos,
                          "\r\nHost: 127.0.0.1:8080\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                          "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n") == 0);
}

// The comparisons libxml2 makes at least for the attributes of the start tags it reads:
// each distinct name against the distinct ones before it, tags of up to 16 left out.
std::size_t LibXmlAttributeChecks(std::string_view Text) {
  static std::size_t Checks;
  Checks = 0;
  htmlParserCtxtPtr Ctxt = htmlNewParserCtxt();
  FUZZ_CHECK(Ctxt && Ctxt->sax);
  xmlSAXHandler Sax{};
  Sax.initialized = XML_SAX2_MAGIC;
  Sax.serror = [](void*, xmlErrorPtr) {};
  Sax.startElement = [](void*, const xmlChar*, const xmlChar** Atts) {
    std::size_t Count = 0;
    while (Atts && Atts[2 * Count]) ++Count;
    if (Count > 16) Checks += Count * (Count - 1) / 2;
  };
  *Ctxt->sax = Sax;
  const int Options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_IGNORE_ENC;
  xmlDocPtr Doc = htmlCtxtReadMemory(Ctxt, Text.data(), static_cast<int>(Text.size()), nullptr, "UTF-8", Options);
  if (Doc) xmlFreeDoc(Doc);
  htmlFreeParserCtxt(Ctxt);
  return Checks;
}

// The reader's count of the parser's attribute checks misses none that libxml2 makes.
void CheckAttributeChecks(std::string_view Bytes) {
  std::string Storage;
  const std::string_view Text = DecodeHTMLPage(Bytes, {}, Storage);
  if (Text.find('\0') != std::string_view::npos) return;
  FUZZ_CHECK(ParserAttributeChecks(Text) >= LibXmlAttributeChecks(Text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::unique_ptr<THTMLDocument> Page;
  const bool Read = ReadHTMLFile(Page, std::string_view(reinterpret_cast<const char*>(Data), Size));
  CheckTree(*Page);
  // A page that cannot be read leaves nothing behind.
  if (!Read) FUZZ_CHECK(Page->DocumentElement()->ChildNodes().empty());
  CheckAttributeChecks(std::string_view(reinterpret_cast<const char*>(Data), Size));

  // As the window: the first select fills the source list, the second the target list.
  const TDOMElementList Selects = Page->GetElementsByTagName(QStringLiteral("select"));
  if (Selects.size() < 2) return 0;
  const auto From = CurrencyListItems(Selects[0], "from");
  const auto To = CurrencyListItems(Selects[1], "to");
  const auto FirstCode = [](const std::optional<std::vector<TCurrencyListItem>>& Items) -> std::optional<QString> {
    if (Items)
      for (const TCurrencyListItem& Item : *Items)
        if (auto Code = CurrencyCode(Item.Node)) return Code;
    return std::nullopt;
  };
  const auto FromCode = FirstCode(From);
  const auto ToCode = FirstCode(To);
  if (FromCode && ToCode) CheckRequest(*FromCode, *ToCode);
  return 0;
}
