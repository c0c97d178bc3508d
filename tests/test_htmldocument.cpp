/*
 * Tests THTMLDocument and ReadHTMLFile, which turn page bytes, optionally with an HTTP content
 * type, into a tree of TDOMNode elements. The tree is queried through GetElementsByTagName,
 * Attributes, ChildNodes and TextContent. The cases pin tag-name case folding, attribute order,
 * charset and byte order mark handling, NUL handling and text-content rules. They also pin the
 * bounds: pages too costly, too big or too deep make Read return false and leave an empty document
 * that can read again. A final test checks that malformed pages write nothing to stderr.
 */
#include "platform/htmldocument.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>

#include "support/pagebytes.h"

// Readable failure output.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

namespace {

// The tests dereference the result without a null check, relying on ReadHTMLFile creating a
// document even for empty bytes (see EmptyBodyGivesAnEmptyDocument).
std::unique_ptr<THTMLDocument> Parse(std::string_view Bytes) {
  std::unique_ptr<THTMLDocument> Doc;
  ReadHTMLFile(Doc, Bytes);
  return Doc;
}

std::string Page(const char* Name) {
  // The data directory macro and "/pages/" join by literal concatenation. A file that cannot be
  // opened fails the test, and readAll then yields empty bytes.
  QFile File(QStringLiteral(QUORVIX_TEST_DATA "/pages/") + QLatin1StringView(Name));
  EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Name;
  return File.readAll().toStdString();
}

QStringList AttrNames(const TDOMNode* Node) {
  QStringList Names;
  const TDOMNamedNodeMap* Map = Node->Attributes();
  // Names are collected in the map's index order, which is the order
  // AttributesByNameLengthThenCodeUnits pins.
  for (int I = 0; I < Map->Length(); ++I) Names << Map->Item(I)->Name;
  return Names;
}

QString Div(const THTMLDocument& Doc, std::size_t Index) {
  TDOMElementList Divs = Doc.GetElementsByTagName(QStringLiteral("div"));
  // An index past the end yields "<missing>", so a lacking div fails as a text mismatch instead of
  // an out-of-range access.
  return Index < Divs.size() ? Divs[Index]->TextContent() : QStringLiteral("<missing>");
}

// Lookup with a lowercase name matches tags written in any case.
TEST(THTMLDocument, TagNamesMatchWhateverTheirCase) {
  struct TCase {
    const char* Html;
    const char* Tag;
    std::size_t Count;
  } Cases[] = {
      {"<SELECT><OPTION>a</OPTION></SELECT><Select></Select>", "select", 2},
      {"<DIV>1</DIV><Div>2</Div><div>3</div><dIV>4</dIV>", "div", 4},
      {"<p>no divs here</p>", "div", 0},
      {"just some text", "div", 0},
  };
  for (const TCase& Case : Cases) {
    auto Doc = Parse(Case.Html);
    EXPECT_EQ(Doc->GetElementsByTagName(QLatin1StringView(Case.Tag)).size(), Case.Count) << Case.Html;
  }
}

// Names are lowercased and ordered by length, then by code units. For example, "id" (2) comes
// before "name" (4), and "style" before "title" at equal length 5. A name starting with a dot is
// dropped.
TEST(THTMLDocument, AttributesByNameLengthThenCodeUnits) {
  struct TCase {
    const char* Html;
    const char* Tag;
    QStringList Names;
  } Cases[] = {
      {R"(<select name="from" id="src"></select>)", "select", {"id", "name"}},
      {R"(<select class="c" name="n"></select>)", "select", {"name", "class"}},
      {R"(<select><option selected value="EUR">Euro</option></select>)", "option", {"value", "selected"}},
      {R"(<div title="t" style="s" lang="l" dir="d"></div>)", "div", {"dir", "lang", "style", "title"}},
      {R"(<div NAME="x" Href="y"></div>)", "div", {"href", "name"}},
      // libxml2 keeps a name that starts with a dot; it is not an XML name.
      {R"(<div .x="1" id="a"></div>)", "div", {"id"}},
      {R"(<div></div>)", "div", {}},
  };
  for (const TCase& Case : Cases) {
    auto Doc = Parse(Case.Html);
    TDOMElementList Elements = Doc->GetElementsByTagName(QLatin1StringView(Case.Tag));
    ASSERT_EQ(Elements.size(), 1u) << Case.Html;
    EXPECT_EQ(AttrNames(Elements[0]), Case.Names) << Case.Html;
  }
}

TEST(THTMLDocument, AttributeValuesAreDecodedAndKeepTheirCase) {
  // Item past the last attribute returns nullptr, and a value-less attribute such as selected has
  // a null QString value.
  auto Doc = Parse(R"(<SELECT NAME="From"><option value="A&amp;B&#x20AC;" selected>x</option></SELECT>)");
  const TDOMNode* Select = Doc->GetElementsByTagName(QStringLiteral("select")).at(0);
  EXPECT_EQ(Select->Attributes()->Item(0)->Value, QStringLiteral("From"));
  EXPECT_EQ(Select->Attributes()->Item(1), nullptr);
  const TDOMNode* Option = Doc->GetElementsByTagName(QStringLiteral("option")).at(0);
  EXPECT_EQ(Option->Attributes()->Item(0)->Value, QString::fromUtf8("A&B\u20AC"));
  EXPECT_EQ(Option->Attributes()->Item(1)->Name, QStringLiteral("selected"));
  EXPECT_EQ(Option->Attributes()->Item(1)->Value, QString());
}

TEST(THTMLDocument, AByteOrderMarkInsideThePageIsACharacter) {
  // Once dropped at the start of a value or text, so that a code went out without it.
  const QString Mark(QChar(0xFEFF));
  // U+FEFF inside the page, whether as raw bytes or &#xFEFF;, stays a character in values and
  // text. Only a mark at the very start is consumed, so both prefixes give the same tree.
  for (const char* Prefix : {"", "\xEF\xBB\xBF"}) {  // a mark before the page only tells the encoding
    auto Doc = Parse(std::string(Prefix) +
                     "<select name=\"\xEF\xBB\xBF" "from\"><option value=\"&#xFEFF;USD\">\xEF\xBB\xBF\xEF\xBB\xBFUS Dollar</option>"
                     "</select><div>\xEF\xBB\xBF</div>");
    const TDOMElementList Selects = Doc->GetElementsByTagName(QStringLiteral("select"));
    ASSERT_EQ(Selects.size(), 1u) << Prefix;
    EXPECT_EQ(Selects[0]->Attributes()->Item(0)->Value, Mark + "from");
    const TDOMNode* Option = Selects[0]->ChildNodes().at(0);
    EXPECT_EQ(Option->Attributes()->Item(0)->Value, Mark + "USD");
    EXPECT_EQ(Option->TextContent(), Mark + Mark + "US Dollar");
    EXPECT_EQ(Div(*Doc, 0), Mark);
    // Attribute values are not part of TextContent, so the count is the two marks in the option
    // text plus the one in the div.
    EXPECT_EQ(Doc->DocumentElement()->TextContent().count(Mark), 3) << Prefix;
  }
}

TEST(THTMLDocument, SelectChildrenSkipWhitespaceButKeepStrayText) {
  // Whitespace-only text between options is left out of a select's children, but text with other
  // characters and comments stay. That gives 2 children for the first select and 3 for the second.
  auto Doc = Parse("<select name=\"from\">\n  <option value=\"EUR\">Euro</option>\n\t<option value=\"USD\">"
                   "US  Dollar</option>\r\n</select>"
                   "<select name=\"to\"> Gold <!-- c --><option value=\"XAU\">Gold</option></select>");
  TDOMElementList Selects = Doc->GetElementsByTagName(QStringLiteral("select"));
  ASSERT_EQ(Selects.size(), 2u);

  const auto& First = Selects[0]->ChildNodes();
  ASSERT_EQ(First.size(), 2u);
  EXPECT_EQ(First[0]->NodeName(), QStringLiteral("option"));
  EXPECT_EQ(First[1]->TextContent(), QStringLiteral("US  Dollar"));  // option text is kept as it stands
  EXPECT_EQ(First[1]->ParentNode(), Selects[0]);

  const auto& Second = Selects[1]->ChildNodes();
  ASSERT_EQ(Second.size(), 3u);
  EXPECT_EQ(Second[0]->NodeType(), TDOMNode::TNodeType::Text);
  EXPECT_EQ(Second[0]->Attributes(), nullptr);
  EXPECT_EQ(Second[0]->TextContent(), QStringLiteral(" Gold "));
  EXPECT_EQ(Second[1]->NodeType(), TDOMNode::TNodeType::Comment);
  EXPECT_EQ(Second[2]->Attributes()->Item(0)->Value, QStringLiteral("XAU"));
}

TEST(THTMLDocument, DivsCountInStartTagOrderNestedIncluded) {
  // Results follow start-tag order, with nested divs included, and each div's text concatenates
  // its descendants, as in "123" for the outer one.
  auto Doc = Parse("<div>1<div>2</div><div>3</div></div><div>4</div><DIV>5<div>6</div></DIV><div>7</div>");
  TDOMElementList Divs = Doc->GetElementsByTagName(QStringLiteral("div"));
  QStringList Texts;
  for (const TDOMNode* Node : Divs) Texts << Node->TextContent();
  EXPECT_EQ(Texts, QStringList({"123", "2", "3", "4", "56", "6", "7"}));
}

TEST(THTMLDocument, ConversionAnswerReadsAsInTheExample) {
  auto Doc = Parse(Page("conversion-answer.html"));
  // The answer is in the sixth div (index 5), with its surrounding spaces kept.
  ASSERT_EQ(Doc->GetElementsByTagName(QStringLiteral("div")).size(), 6u);
  EXPECT_EQ(Div(*Doc, 5), QStringLiteral(" 10 AAA = 8.25 BBB "));
}

// Runs of white space collapse to one space and comments drop out, but text inside a table cell or
// pre is kept as it stands, and &nbsp; is never collapsed.
TEST(THTMLDocument, TextContentRules) {
  struct TCase {
    const char* Html;
    const char* Text;  // of the first div
  } Cases[] = {
      {"<div>1 AAA<!-- = --> 0.5</div>", "1 AAA 0.5"},
      {"<div>a\t\t b\r\n\r\nc</div>", "a b c"},
      {"<div>&nbsp;1&nbsp; &nbsp;2&nbsp;</div>", "\u00A01\u00A0 \u00A02\u00A0"},
      {"<div><b>x\n\ny</b><font>\t z</font></div>", "x y z"},
      {"<div><table><tr><td>a\n\n b</td></tr></table></div>", "a\n\n b"},
      {"<div><pre>  p\n  q</pre></div>", "  p\n  q"},
      {"<div>x &lt; y &amp; &#61; &#x3D;</div>", "x < y & = ="},
  };
  for (const TCase& Case : Cases) {
    auto Doc = Parse(Case.Html);
    EXPECT_EQ(Div(*Doc, 0), QString::fromUtf8(Case.Text)) << Case.Html;
  }
}


// The order of authority is: a byte order mark, then the HTTP charset, then a meta charset within
// the first 1024 bytes, then UTF-8 if the bytes are valid, else ISO-8859-1. A meta naming UTF-16
// means UTF-8, while EBCDIC, UTF-7 and unknown names are ignored. Undecodable bytes become U+FFFD.
TEST(THTMLDocument, DecodesAsABrowserDoes) {
  struct TCase {
    const char* Name;
    std::string Html;
    const char* ContentType;
    const char* Text;  // of the first div
  } Cases[] = {
      {"meta charset", Page("meta-charset.html"), "", "\u20AC caf\u00E9"},
      {"meta content type",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
       "</head><body><div>\x80</div></body></html>",
       "", "\u20AC"},
      {"UTF-8", "<div>caf\xC3\xA9 \xE2\x82\xAC</div>", "", "caf\u00E9 \u20AC"},
      // Neither UTF-8 nor declared: ISO-8859-1 rather than losing text.
      {"nothing declared", "<div>caf\xE9</div>", "", "caf\u00E9"},
      {"nothing declared, UTF-8 first", "<div>\xC3\xA9\x80\xE9</div>", "", "\u00C3\u00A9\u0080\u00E9"},
      // The byte order mark comes first, then the HTTP head, then the page.
      {"UTF-16LE", Utf16("<meta charset=\"windows-1252\"><div>caf&#xE9;</div>", true), "text/html; charset=koi8-r",
       "caf\u00E9"},
      {"UTF-16BE", Utf16("<div>a<b>c</b></div>", false), "", "ac"},
      {"UTF-8 mark", "\xEF\xBB\xBF<meta charset=\"windows-1252\"><div>caf\xC3\xA9</div>", "text/html; charset=latin1",
       "caf\u00E9"},
      {"HTTP head", "<meta charset=\"utf-8\"><div>caf\xC3\xA9</div>", "text/html; charset=ISO-8859-1",
       "caf\u00C3\u00A9"},
      {"HTTP head quoted", "<div>\x80</div>", "text/html;charset=\"windows-1252\"", "\u20AC"},
      {"HTTP head, UTF-16", std::string("<\0d\0i\0v\0>\0x\0", 12), "text/html; charset=utf-16", "x"},
      {"HTTP head names nothing known", "<meta charset=\"windows-1252\"><div>\x80</div>",
       "text/html; charset=utf-7", "\u20AC"},
      {"meta charset over UTF-8 bytes", "<html><head><meta charset=\"ISO-8859-1\"></head><body><div>caf\xC3\xA9</div>",
       "", "caf\u00C3\u00A9"},
      {"meta charset shift_jis", "<meta charset=\"shift_jis\"><div>\x93\xFA\x96\x7B</div>", "", "\u65E5\u672C"},
      {"meta charset koi8-r", "<meta charset=koi8-r><div>\xD2\xD5\xC2\xCC\xD8</div>", "",
       "\u0440\u0443\u0431\u043B\u044C"},
      {"meta charset UTF-16 means UTF-8", "<meta charset=\"utf-16\"><div>caf\xC3\xA9</div>", "", "caf\u00E9"},
      {"meta charset EBCDIC ignored", "<meta charset=\"cp037\"><div>caf\xE9</div>", "", "caf\u00E9"},
      {"meta charset UTF-7 ignored", "<meta charset=\"utf-7\"><div>+AGE-</div>", "", "+AGE-"},
      {"meta charset in a comment ignored", "<!-- <meta charset=\"koi8-r\"> --><div>\xD2</div>", "", "\u00D2"},
      // A browser looks for it in the first 1024 bytes only.
      {"meta charset too late", "<!--" + std::string(1024, ' ') + "--><meta charset=\"koi8-r\"><div>\xD2</div>", "",
       "\u00D2"},
      {"bytes the charset cannot read", "<meta charset=\"utf-8\"><div>a\xFF" "b\xE2\x82</div>", "",
       "a\uFFFD" "b\uFFFD"},
      {"UTF-16 cut short", Utf16("<div>ab", true) + "\xD8", "", "ab\uFFFD"},
  };
  for (const TCase& Case : Cases) {
    std::unique_ptr<THTMLDocument> Doc;
    ReadHTMLFile(Doc, Case.Html, Case.ContentType);
    EXPECT_EQ(Div(*Doc, 0), QString::fromUtf8(Case.Text)) << Case.Name;
  }
  // Encodings that hide text read as one U+FFFD.
  auto Doc = Parse("<meta charset=\"iso-2022-kr\"><div>x</div>");
  EXPECT_TRUE(Doc->GetElementsByTagName(QStringLiteral("div")).empty());
  EXPECT_EQ(Doc->DocumentElement()->TextContent(), QString::fromUtf8("\uFFFD"));
}

TEST(THTMLDocument, UTF16PagesReadLikeTheirUTF8Text) {
  auto Utf8 = Parse("<html><body><select name=\"from\"><option value=\"USD\">US Dollar</option></select>"
                    "<div title=\"&#xE9;\">&lt;caf&#xE9;&gt;</div></body></html>");
  // The same markup in UTF-16 of either byte order must give the same text and attributes as its
  // UTF-8 form.
  for (bool Little : {true, false}) {
    auto Wide = Parse(Utf16("<html><body><select name=\"from\"><option value=\"USD\">US Dollar</option></select>"
                            "<div title=\"&#xE9;\">&lt;caf&#xE9;&gt;</div></body></html>",
                            Little));
    EXPECT_EQ(Wide->DocumentElement()->TextContent(), Utf8->DocumentElement()->TextContent());
    const TDOMElementList Divs = Wide->GetElementsByTagName(QStringLiteral("div"));
    ASSERT_EQ(Divs.size(), 1u);
    EXPECT_EQ(Divs[0]->Attributes()->Item(0)->Value, QString::fromUtf8("\u00E9"));
    const TDOMElementList Options = Wide->GetElementsByTagName(QStringLiteral("option"));
    ASSERT_EQ(Options.size(), 1u);
    EXPECT_EQ(Options[0]->Attributes()->Item(0)->Value, "USD");
  }
}

// NUL becomes U+FFFD in text and attribute values and does not cut the page short. Other bytes
// still follow the page's charset, for example \xFF reads as U+00FF in "\xFF\0\0".
TEST(THTMLDocument, NulReadsAsReplacementCharacterAndDoesNotEndThePage) {
  using namespace std::string_literals;
  struct TCase {
    std::string Html;
    const char* Text;  // of the first div
  } Cases[] = {
      {"\0<div>after</div>"s, "after"},
      {"<div>a\0b</div><div>second</div>"s, "a\uFFFD" "b"},
      {"<div>caf\xC3\xA9\0</div>"s, "caf\u00E9\uFFFD"},
      // Not UTF-8: the page's own charset still decides the other characters.
      {"<meta charset=\"iso-8859-1\"><div>caf\xE9\0</div>"s, "caf\u00E9\uFFFD"},
      {"<div>\xFF\0\0</div>"s, "\u00FF\uFFFD\uFFFD"},
  };
  for (const TCase& Case : Cases) {
    auto Doc = Parse(Case.Html);
    EXPECT_EQ(Div(*Doc, 0), QString::fromUtf8(Case.Text)) << Case.Html;
  }
  auto Doc = Parse("<div title=\"a\0b\" id=x>y</div><div>z</div>"s);
  const TDOMElementList Divs = Doc->GetElementsByTagName(QStringLiteral("div"));
  ASSERT_EQ(Divs.size(), 2u);
  EXPECT_EQ(Divs[0]->Attributes()->Item(1)->Value, QString::fromUtf8("a\uFFFD" "b"));
}

// One start tag with Count attributes of distinct names.
std::string TagWithAttributes(std::size_t Count) {
  // Names are a0, a1, ..., all distinct and without values, so the count alone drives the parser's
  // cost.
  std::string Html = "<div";
  for (std::size_t I = 0; I < Count; ++I) Html += " a" + std::to_string(I);
  return Html + ">x</div>";
}


// Most cases put one over-large element where the parser reads it as markup, even after text that
// looks like a comment, script or quoted value. Other cases pass MaxNodes, the text length or the
// nesting bound. Each <p a b c> counts as four nodes (the element and its three attributes), so
// MaxNodes / 4 of them plus html and body exceed MaxNodes.
TEST(THTMLDocument, PagesTooCostlyToReadAreUnreadable) {
  struct TCase {
    const char* Name;
    std::string Html;
  } Cases[] = {
      {"one element with 20,000 attributes", TagWithAttributes(20000)},
      {"attributes that only look quoted", "<div x=\">\" " + TagWithAttributes(20000).substr(5)},
      {"a tag hidden in a comment", "<!-- <b x=\" -->" + TagWithAttributes(20000) + "\""},
      {"more nodes than a page may have", Repeat("<p>", THTMLDocument::MaxNodes)},
      {"nodes counted with their attributes", Repeat("<p a b c>", THTMLDocument::MaxNodes / 4)},
      {"a text of more than 10,000,000 characters", "<div>" + std::string(10000001, 'x') + "</div>"},
      {"stray end tags under deep nesting", Repeat("<div>", 250) + Repeat("</b>", 300000)},
      {"the same in UTF-16", Utf16(TagWithAttributes(20000), true)},
      {"a page of little but NULs", "<div>" + std::string(8400000, '\0')},
      {"after a script", "<script>a<b</script >" + TagWithAttributes(20000)},
      {"after a style", "<style>a<b</STYLE>" + TagWithAttributes(20000)},
      {"after a doctype", "<!DOCTYPE html>" + TagWithAttributes(20000)},
      // What the parser reads as text hides no tag.
      {"after a bogus comment", "<!x " + TagWithAttributes(20000)},
      {"after a bogus processing instruction", "<?1 " + TagWithAttributes(20000)},
      {"after a bogus end tag", "</ " + TagWithAttributes(20000)},
      {"after an end tag of a script's name in text", "</script>" + TagWithAttributes(20000)},
      // The parser reads these as markup, not as text or as part of what comes before.
      {"after a doctype with a \">\" in its identifier", "<!DOCTYPE x SYSTEM \"><b title='\">" + TagWithAttributes(20000) + "'>"},
      {"after a doctype with a \">\" in its public identifier",
       "<!DOCTYPE x PUBLIC \"a\" '><b title=\"'>" + TagWithAttributes(20000) + "\">"},
      {"after a processing instruction of a non-ASCII target", "<?\xC3\xA9 <b title='>" + TagWithAttributes(20000) + "'>"},
      {"after an end tag that closes a script at its start", "<div><script></div>" + TagWithAttributes(20000)},
      {"after an end tag that closes a style at its start", "<div><style></div>" + TagWithAttributes(20000)},
      {"after a script ended by a longer name", "<div><script>x</scriptx></div>" + TagWithAttributes(20000)},
      {"after a start tag that closes a script", "<script><noscript>" + TagWithAttributes(20000)},
      {"after a start tag that closes a style", "<style><body>" + TagWithAttributes(20000)},
      // Each doubt costs another pass over the rest of the page.
      {"a page whose scripts may end at their start 17 times", "<div>" + Repeat("<script></div>", 17)},
  };
  for (const TCase& Case : Cases) {
    THTMLDocument Doc;
    // A refused page leaves no partial tree: DocumentElement has no children and no div is found.
    EXPECT_FALSE(Doc.Read(Case.Html)) << Case.Name;
    EXPECT_TRUE(Doc.DocumentElement()->ChildNodes().empty()) << Case.Name;
    EXPECT_TRUE(Doc.GetElementsByTagName(QStringLiteral("div")).empty()) << Case.Name;
    // The same document reads an ordinary page afterwards.
    EXPECT_TRUE(Doc.Read("<div>ok</div>")) << Case.Name;
    EXPECT_EQ(Div(Doc, 0), "ok") << Case.Name;
  }
}

// Pages whose "<" opens no tag for the parser, or only tags it reads once, cost it little.
TEST(THTMLDocument, PagesFullOfLessThanSignsRead) {
  const std::string Lists = "<select name=from><option value=A>a</select><select name=to><option value=B>b</select>";
  // The script contains '<' many times but never '>', so it must be read as script text and not as
  // a long run of open tags.
  const std::string Script = Repeat("for(i=0;i<n;i++)if(a[i]<b[i])c=d;", 30000);
  struct TCase {
    const char* Name;
    std::string Html;
    std::size_t Selects;
    std::size_t Bold;  // b elements
  } Cases[] = {
      {"a script that never writes >", "<html><head><script>" + Script + "</script></head><body>" + Lists, 2, 0},
      {"a script's text with tags", "<script>x='<select a b c>'</script>" + Lists, 2, 0},
      {"a style with <", "<style>" + Repeat("a<b{c:d}", 100000) + "</style>" + Lists, 2, 0},
      {"a comment with <", "<!--" + Repeat("a<b ", 100000) + "-->" + Lists, 2, 0},
      // The parser makes a b element of each "<b" in text, up to the next ">".
      {"a text full of a<b", Lists + "<p>" + Repeat("a<b ", 200000), 2, 1},
      {"a text full of a<b>c</b>", Lists + "<p>" + Repeat("a<b>c</b>", 10000), 2, 10000},
      {"a script's end tag of another name", "<script></scriptx>" + TagWithAttributes(20000) + "</script>" + Lists,
       2, 0},
      {"a script's end tag of an element not open", "<script></div>" + TagWithAttributes(20000) + "</script>" + Lists,
       2, 0},
  };
  // These pages must read, and the select and b counts show which '<' became elements.
  for (const TCase& Case : Cases) {
    THTMLDocument Doc;
    ASSERT_TRUE(Doc.Read(Case.Html)) << Case.Name;
    EXPECT_EQ(Doc.GetElementsByTagName(QStringLiteral("select")).size(), Case.Selects) << Case.Name;
    EXPECT_EQ(Doc.GetElementsByTagName(QStringLiteral("b")).size(), Case.Bold) << Case.Name;
  }
  // Script text comes back exactly as written.
  auto Doc = Parse("<script>" + Script + "</script>");
  EXPECT_EQ(Doc->GetElementsByTagName(QStringLiteral("script"))[0]->TextContent(), QString::fromStdString(Script));
}

TEST(THTMLDocument, BigPagesWithinTheBoundsAreReadWhole) {
  // 10,000 attributes are within bounds while 20,000 fail, and attributes keep their written order
  // when the names have equal length.
  auto Doc = Parse(TagWithAttributes(10000));
  const TDOMElementList Divs = Doc->GetElementsByTagName(QStringLiteral("div"));
  ASSERT_EQ(Divs.size(), 1u);
  EXPECT_EQ(Divs[0]->Attributes()->Length(), 10000);
  EXPECT_EQ(Divs[0]->Attributes()->Item(0)->Name, "a0");
  EXPECT_EQ(Divs[0]->Attributes()->Item(9999)->Name, "a9999");

  // Elements with up to 16 attributes each cost the parser little, however many there are.
  std::string Sixteen = "<b";
  for (int I = 0; I < 16; ++I) Sixteen += " a" + std::to_string(I) + "=" + std::to_string(I);
  Doc = Parse(Repeat(Sixteen + ">x</b>", 20000));
  EXPECT_EQ(Doc->GetElementsByTagName(QStringLiteral("b")).size(), 20000u);

  // html and body are implied: two nodes more than the paragraphs.
  Doc = Parse(Repeat("<p>", THTMLDocument::MaxNodes - 2));
  EXPECT_EQ(Doc->GetElementsByTagName(QStringLiteral("p")).size(), THTMLDocument::MaxNodes - 2);

  // 9,999,000 characters stay under the 10,000,000-character text bound.
  Doc = Parse("<div>" + std::string(9999000, 'x') + "</div>");
  EXPECT_EQ(Div(*Doc, 0).size(), 9999000);
}

TEST(THTMLDocument, PagesDeeperThanTheParserGoesAreUnreadable) {
  // html and body are two levels of their own.
  for (const std::string& Html : {Repeat("<div>", 300) + "<select></select>", Repeat("<div>", 200000) + "x",
                                  Repeat("<div>", 5) + "<div>1 = " + Repeat("<b>", 300) + "2</div>"}) {
    THTMLDocument Doc;
    EXPECT_FALSE(Doc.Read(Html)) << Html.substr(0, 40);
    EXPECT_TRUE(Doc.DocumentElement()->ChildNodes().empty());
  }
  auto Doc = Parse(Repeat("<div>", 250) + "x");
  const TDOMElementList Divs = Doc->GetElementsByTagName(QStringLiteral("div"));
  ASSERT_EQ(Divs.size(), 250u);
  EXPECT_EQ(Divs.front()->TextContent(), "x");
}

// TextContent with a limit returns nullopt when the text is longer than the limit. "abcde" is 5
// characters, so a limit of 5 fits and 4 does not, and the comment adds nothing.
TEST(THTMLDocument, BoundedTextContent) {
  auto Doc = Parse("<div>ab<!-- comment --><b>cd</b>e</div>");
  const TDOMNode* Div = Doc->GetElementsByTagName(QStringLiteral("div"))[0];
  EXPECT_EQ(Div->TextContent(5), "abcde");
  EXPECT_EQ(Div->TextContent(4), std::nullopt);
  EXPECT_EQ(Div->ChildNodes()[0]->TextContent(2), "ab");
  EXPECT_EQ(Div->ChildNodes()[0]->TextContent(1), std::nullopt);
}

TEST(THTMLDocument, EmptyBodyGivesAnEmptyDocument) {
  std::unique_ptr<THTMLDocument> Doc;
  // Empty bytes still produce a document, one with an empty root.
  ReadHTMLFile(Doc, {});
  ASSERT_NE(Doc, nullptr);
  EXPECT_TRUE(Doc->DocumentElement()->ChildNodes().empty());
  EXPECT_TRUE(Doc->GetElementsByTagName(QStringLiteral("div")).empty());
}

// Pages with stray tokens, bad references, unknown or mismatched charsets, an external DTD and an
// over-large tag must all be handled without writing to stderr.
TEST(THTMLDocument, MalformedPagesPrintNothing) {
  const std::string Pages[] = {
      "<?xml version=\"1.0\"?><div <div>< 5 <3 </b></i><div .x=1 \"q\"=2 a=<",
      "<table><tr><td><select><div>&bogus; &#0; &#xFFFFFFFF;</select></table></td>",
      std::string("<div>\0\x01\xFF\xFE</div>", 10),
      "<meta charset=\"no-such-charset\"><div>x</div>",
      "<meta charset=\"shift_jis\"><div>\x81\x20\xFF\xFF\x81</div>",
      "<meta charset=\"UTF-16\"><div>abc</div>",
      "<!DOCTYPE html PUBLIC \"x\" SYSTEM \"http://127.0.0.1:1/x.dtd\"><html><html><body><body></div>",
  };
  QTemporaryFile Capture;
  ASSERT_TRUE(Capture.open());
  // Buffered stderr is flushed before the redirect so that earlier output does not land in the
  // capture file.
  std::fflush(stderr);
  const int Saved = dup(STDERR_FILENO);
  ASSERT_GE(Saved, 0);
  // stderr now points at the temporary file, so anything written by the parser or its library is
  // captured.
  ASSERT_GE(dup2(Capture.handle(), STDERR_FILENO), 0);
  for (const std::string& Html : Pages) EXPECT_NO_THROW(Parse(Html)) << Html;
  EXPECT_NO_THROW(Parse(TagWithAttributes(20000)));
  // A second flush before restoring moves anything still buffered into the file before it is read.
  std::fflush(stderr);
  dup2(Saved, STDERR_FILENO);
  close(Saved);
  Capture.seek(0);
  EXPECT_EQ(Capture.readAll().toStdString(), "");
}

}  // namespace
