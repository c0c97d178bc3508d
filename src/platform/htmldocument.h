#pragma once
// An HTML page read into a document tree that owns its nodes.

#include <QString>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class TDOMNode;
using TDOMElementList = std::vector<TDOMNode*>;

// One attribute: its name (ASCII letters lower-cased) and its value.
struct TDOMAttr {
  QString Name;
  QString Value;
};

// An element's attributes, in the document's attribute order: by the length of the
// name, shorter first, then by UTF-16 code units. Only names that are valid XML names.
class TDOMNamedNodeMap {
 public:
  int Length() const { return static_cast<int>(FItems.size()); }
  // Null past the end.
  const TDOMAttr* Item(int Index) const {
    return Index >= 0 && Index < Length() ? &FItems[static_cast<std::size_t>(Index)] : nullptr;
  }

 private:
  std::vector<TDOMAttr> FItems;
  friend class THTMLDocument;
};

class TDOMNode {
 public:
  enum class TNodeType { Element, Text, Comment, Other };

  TNodeType NodeType() const { return FType; }
  // Elements: the tag name, ASCII letters lower-cased. Text: "#text".
  const QString& NodeName() const { return FName; }
  // Only elements have an attribute map; it is empty for an element without attributes.
  const TDOMNamedNodeMap* Attributes() const { return FType == TNodeType::Element ? &FAttributes : nullptr; }
  // Whitespace-only text directly inside a select element is left out.
  const std::vector<TDOMNode*>& ChildNodes() const { return FChildren; }
  TDOMNode* ParentNode() const { return FParent; }
  // All text below the node in document order, comments left out; a text node's own text.
  // Inside div and inline elements each run of spaces, tabs and line breaks reads as one space.
  QString TextContent() const;
  // The same, or none when it would be longer than MaxLength: a text too long to use is
  // never built.
  std::optional<QString> TextContent(qsizetype MaxLength) const;

 private:
  TNodeType FType = TNodeType::Other;
  QString FName;
  QString FText;  // text nodes
  TDOMNamedNodeMap FAttributes;
  std::vector<TDOMNode*> FChildren;
  TDOMNode* FParent = nullptr;
  friend class THTMLDocument;
};

class THTMLDocument {
 public:
  THTMLDocument();
  ~THTMLDocument();
  THTMLDocument(const THTMLDocument&) = delete;
  THTMLDocument& operator=(const THTMLDocument&) = delete;

  // Reads the bytes of an HTML page into this (empty) document, decoded as a browser
  // decodes them (ContentType: the HTTP Content-Type of the page, if any). Malformed
  // markup is recovered as a browser would; a NUL reads as U+FFFD; nothing is fetched and
  // nothing is printed. False for a page that cannot be read in bounded time and memory
  // (see the limits below), for one nested deeper than the parser goes (256 levels), or
  // when memory runs out: the document is then left empty.
  bool Read(std::string_view Bytes, std::string_view ContentType = {});

  // Bounds on what one page may cost. Ordinary pages stay far below them.
  // Nodes of the page: elements, their attributes, texts, comments. A node costs about
  // 250 bytes at the peak of a read, and a list item made of one several times that:
  // a list of 200,000 items is as much as the window fills within two seconds.
  static constexpr std::size_t MaxNodes = 400000;
  // Attribute comparisons the parser makes: it checks each attribute of a start tag
  // against the distinct earlier ones. Start tags with up to 16 attributes are not counted.
  static constexpr std::size_t MaxAttributePairs = std::size_t{1} << 27;
  // Steps the parser spends looking through its open elements for misplaced tags.
  static constexpr std::size_t MaxRecoverySteps = std::size_t{1} << 26;

  // The elements with the given (lower-case) tag name, in document order.
  TDOMElementList GetElementsByTagName(const QString& Name) const;

  // The document node; its children are the top-level nodes.
  const TDOMNode* DocumentElement() const { return FRoot; }

 private:
  TDOMNode* NewNode();
  bool BuildFrom(std::string_view Bytes, std::string_view ContentType);
  bool Release();
  // Owns every node; a deque allocates them in blocks and never moves them as it grows
  // at its end or shrinks there.
  std::deque<TDOMNode> FNodes;
  TDOMNode* FRoot = nullptr;
};

// The attribute comparisons the parser makes reading Text, a page's text in UTF-8 without
// NULs as Read hands it over, counted so that none is missed; once past
// THTMLDocument::MaxAttributePairs the count may stop. Read refuses a page on it.
std::size_t ParserAttributeChecks(std::string_view Text);

// Reads Bytes into a new document stored in Doc before parsing, so that Doc holds the
// partly built document when reading fails. False for an unreadable page (Doc then holds
// an empty document).
bool ReadHTMLFile(std::unique_ptr<THTMLDocument>& Doc, std::string_view Bytes, std::string_view ContentType = {});
