/*
 * Builds the pages the benchmarks serve and parse: a fixed list of currencies, the converter page
 * with two lists of them, a result page padded to a minimum size, the result text for a request,
 * and unusually large or malformed pages chosen by name. A fixed-seed TSequence drives
 * BenchCurrencies, so every call returns the same list. HostilePage maps each name in
 * HostilePageKinds to a generator, and most of those generators fill the page up to HostileCap
 * through Repeated or AttributesEverywhere.
 */
#include "benchpages.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// A fixed linear congruential sequence: the same pages on every run and every machine.
struct TSequence {
  unsigned long long State;
  unsigned Next(unsigned Bound) {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    // Each call advances State and reduces its upper bits modulo Bound, which must not be zero, so
    // the result lies in [0, Bound).
    return static_cast<unsigned>((State >> 33) % Bound);
  }
};

// The last two entries are two-byte sequences, which the capitalizing step in BenchCurrencies
// leaves as they are when they start a name.
const char* const Syllables[] = {"ar", "ba", "co", "del", "en", "fa", "gu", "ho", "is",  "ja",
                                 "ka", "lo", "mu", "na", "or", "pe", "qua", "ri", "sa", "to",
                                 "ul", "va", "we", "xi", "yo", "ze", "\xC3\xA9", "\xC3\xB6"};
const char* const Units[] = {"Dollar", "Franc", "Peso", "Dinar", "Rupee", "Krone", "Pound",
                             "Lira",   "Real",  "Rand", "Shilling", "Mark", "Dram", "Lev"};

}  // namespace

std::vector<std::pair<std::string, std::string>> BenchCurrencies(std::size_t Count) {
  TSequence Random{20260101};
  // Codes holds every code drawn so far; a repeat is discarded and drawn again, so Count must not
  // exceed 26^3 = 17576 or the loop never ends.
  std::set<std::string> Codes;
  std::vector<std::pair<std::string, std::string>> Result;
  while (Result.size() < Count) {
    std::string Code;
    // All draws happen in a fixed order, so reordering them changes every generated page.
    for (int I = 0; I < 3; ++I) Code += static_cast<char>('A' + Random.Next(26));
    if (!Codes.insert(Code).second) continue;
    std::string Name;
    // Two to four syllables, because Next(3) yields 0, 1 or 2.
    const unsigned Parts = 2 + Random.Next(3);
    for (unsigned I = 0; I < Parts; ++I) Name += Syllables[Random.Next(std::size(Syllables))];
    // Two of the three possible draws capitalize, and only a first byte from 'a' to 'z' changes,
    // so "coka" becomes "Coka".
    const bool Capital = Random.Next(3) != 0;
    if (Capital && Name[0] >= 'a' && Name[0] <= 'z') Name[0] = static_cast<char>(Name[0] - 'a' + 'A');
    Name += ' ';
    Name += Units[Random.Next(std::size(Units))];
    Result.emplace_back(std::move(Code), std::move(Name));
  }
  return Result;
}

namespace {

std::string Select(const char* Name, const std::vector<std::pair<std::string, std::string>>& Currencies) {
  // Name serves as both the name and the id; the first option is preselected, and codes and labels
  // enter the markup unescaped.
  std::string Html = std::string("      <select name=\"") + Name + "\" class=\"currency\" id=\"" + Name + "\">\n";
  bool First = true;
  for (const auto& [Code, Label] : Currencies) {
    Html += "        <option value=\"" + Code + "\"" + (First ? " selected" : "") + ">" + Label + "</option>\n";
    First = false;
  }
  return Html + "      </select>\n";
}

const char PageHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Currency Converter - Finance</title>\n"
    "<style>body{font-family:sans-serif;margin:0}#nav a{padding:4px}.box{border:1px solid #ccc}</style>\n"
    "<script>var page={name:'converter',version:3};function track(){return 0;}</script>\n"
    "</head>\n<body>\n";

// Index goes into both the text and the link, so each row differs.
std::string Furniture(std::size_t Index) {
  return "<div class=\"row\"><p>Markets " + std::to_string(Index) +
         ": indices, bonds and commodities <a href=\"/finance/markets/" + std::to_string(Index) +
         "\">more</a></p><span class=\"note\">Quotes are delayed by at least 15 minutes.</span></div>\n";
}

}  // namespace

std::string BenchListPage(const std::vector<std::pair<std::string, std::string>>& Currencies) {
  std::string Html = PageHead;
  Html += "<div id=\"top\"><div id=\"logo\">Finance</div><div id=\"nav\"><a href=\"/\">Home</a>"
          "<a href=\"/finance\">Finance</a><a href=\"/finance/converter\">Converter</a></div></div>\n";
  // The amount "a" is the form's first field, so a submitted query starts with "?a=", which
  // BenchServer answers with a result page.
  Html += "<div id=\"main\">\n  <form action=\"/finance/converter\" method=\"get\">\n"
          "    <input type=\"text\" name=\"a\" value=\"1\">\n";
  Html += Select("from", Currencies);
  Html += "    <span>to</span>\n";
  Html += Select("to", Currencies);
  Html += "    <input type=\"submit\" value=\"Convert\">\n  </form>\n</div>\n";
  for (std::size_t I = 0; I < 8; ++I) Html += Furniture(I);
  Html += "<div id=\"footer\">&copy; Finance</div>\n</body>\n</html>\n";
  return Html;
}

std::string BenchAnswerPage(const std::string& Result, std::size_t MinBytes) {
  std::string Html = PageHead;
  // The sixth div in document order holds the result.
  Html += "<div id=\"wrap\"><div id=\"top\"><div id=\"logo\">Finance</div><div id=\"nav\">"
          "<a href=\"/\">Home</a> <a href=\"/finance\">Finance</a></div></div>\n"
          "<div id=\"main\"><div id=\"currency_converter_result\">" +
          Result + "</div>\n";
  const std::string Tail = "</div>\n<div id=\"footer\">&copy; Finance</div></div>\n</body>\n</html>\n";
  // Rows are added while head plus tail stays below MinBytes, so the page reaches at least
  // MinBytes and overshoots by less than one row; a head that is already that large gets no rows.
  for (std::size_t I = 0; Html.size() + Tail.size() < MinBytes; ++I) Html += Furniture(I);
  return Html + Tail;
}

std::string BenchResultText(const std::string& RequestHead) {
  const std::size_t At = RequestHead.find("?a=");
  // Without "?a=" the amount is 1; strtod stops at the first character that cannot belong to a
  // number, so "?a=10&from=X" gives 10 and the text "10 ABC = 9.1370 DEF", while unreadable text
  // gives 0.
  const double Amount = At == std::string::npos ? 1 : std::strtod(RequestHead.c_str() + At + 3, nullptr);
  char Text[96];
  std::snprintf(Text, sizeof Text, "%g ABC = %.4f DEF", Amount, Amount * 0.9137);
  return Text;
}

namespace {

// 16 * 1024 * 1024 = 16777216 bytes, the bound that the filling generators stay at or under.
constexpr std::size_t HostileCap = 16 * 1024 * 1024;

// Distinct attribute names, as short as they can be: a, b, ..., z, aa, ab, ...
std::string ShortName(std::size_t Index) {
  std::string Name;
  do {
    Name.insert(Name.begin(), static_cast<char>('a' + Index % 26));
    Index = Index / 26;
  } while (Index-- > 0);
  return Name;
}

std::string ManyAttributes(std::size_t Count) {
  std::string Page = "<html><body><div";
  for (std::size_t I = 0; I < Count; ++I) Page += " " + ShortName(I);
  return Page + ">x</div></body></html>";
}

// Every element with PerElement distinct attributes, up to the cap.
std::string AttributesEverywhere(std::size_t PerElement) {
  std::string Tag = "<i";
  for (std::size_t I = 0; I < PerElement; ++I) Tag += " " + ShortName(I);
  Tag += ">";
  std::string Page = "<html><body>";
  while (Page.size() + Tag.size() + 20 < HostileCap) Page += Tag;
  return Page + "</body></html>";
}

// A source list of Count options, with a value each while that fits in the cap, and a
// target list of one.
std::string ManyOptions(std::size_t Count, bool Values = true) {
  // Above 300000 options the values are dropped, leaving bare options.
  Values = Values && Count <= 300000;
  std::string Options;
  for (std::size_t I = 0; I < Count; ++I)
    Options += (Values ? "<option value=" + ShortName(I) + ">" : std::string("<option>")) + ShortName(I) + "\n";
  return "<html><body><select name=from>" + Options + "</select><select name=to><option value=b>B</select>" +
         "</body></html>";
}

std::string Repeated(const std::string& Head, const std::string& Unit, const std::string& Tail) {
  std::string Page = Head;
  while (Page.size() + Unit.size() + Tail.size() <= HostileCap) Page += Unit;
  return Page + Tail;
}

std::string Times(const std::string& Unit, std::size_t Count) {
  std::string Text;
  Text.reserve(Unit.size() * Count);
  for (std::size_t I = 0; I < Count; ++I) Text += Unit;
  return Text;
}

// Five empty divs, so the div that follows is the sixth in document order, where the answer page
// puts its result.
const char* const FiveDivs = "<html><body><div></div><div></div><div></div><div></div><div></div>";

// A UTF-8 text of one- and two-byte characters in UTF-16 after its byte order mark.
std::string Utf16(const std::string& Text, bool LittleEndian) {
  std::string Bytes = LittleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (std::size_t I = 0; I < Text.size(); ++I) {
    unsigned Code = static_cast<unsigned char>(Text[I]);
    // A byte of 0xC0 or above is taken as the lead of a two-byte sequence and joined with the next
    // byte, so the text must hold no longer sequences; "A" becomes 41 00 little-endian and 00 41
    // big-endian.
    if (Code >= 0xC0) Code = (Code & 0x1F) << 6 | (static_cast<unsigned char>(Text[++I]) & 0x3F);
    const char Low = static_cast<char>(Code & 0xFF), High = static_cast<char>(Code >> 8);
    Bytes += LittleEndian ? Low : High;
    Bytes += LittleEndian ? High : Low;
  }
  return Bytes;
}

// Attribute names written in EBCDIC (code page 37): lower-case letters only.
std::string Ebcdic(const std::string& Text) {
  static const unsigned char Letters[26] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
                                            0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
                                            0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
  std::string Bytes;
  for (char C : Text)
    Bytes += C >= 'a' && C <= 'z' ? static_cast<char>(Letters[C - 'a']) : C == ' ' ? '\x40' : C == '<' ? '\x4C' : C == '>' ? '\x6E' : C;
  return Bytes;
}

}  // namespace

std::string HostilePageKinds() {
  // The names are separated by single spaces after a leading space, and each name has a branch in
  // HostilePage.
  return " attrs25k attrs100k attrs1m attrs-each-8 attrs-each-64 options100k options300k options1m"
         " flat-p div6-spans text-run nul nul-latin1 deep-end-tags end-tags entities script-run"
         " options260k options-bare199k options-bare399k long-options div6-text11m amp-entities"
         " cp037-attrs50k cp037-attrs1m utf16le utf16be utf16le-answer"
         " script-lt deep-divs deep-bold";
}

std::string HostilePage(const std::string& Kind) {
  if (Kind == "attrs25k") return ManyAttributes(25000);
  if (Kind == "attrs100k") return ManyAttributes(100000);
  if (Kind == "attrs1m") return ManyAttributes(1000000);
  if (Kind == "attrs-each-8") return AttributesEverywhere(8);
  if (Kind == "attrs-each-64") return AttributesEverywhere(64);
  if (Kind == "options100k") return ManyOptions(100000);
  // options300k still carries values, since ManyOptions keeps them up to exactly 300000, while
  // options1m gets bare options.
  if (Kind == "options300k") return ManyOptions(300000);
  if (Kind == "options1m") return ManyOptions(1000000);
  if (Kind == "flat-p") return Repeated("<html><body>", "<p>", "</body></html>");
  // Each span sits inside the sixth div after the "1 A = " prefix, so the result div fills with
  // markup up to the cap.
  if (Kind == "div6-spans")
    return Repeated("<html><body><div></div><div></div><div></div><div></div><div></div><div>1 A = ",
                    "<span>2</span>", "</div></body></html>");
  if (Kind == "text-run") return Repeated("<html><body><div>", "xxxxxxxxxxxxxxxx", "</div></body></html>");
  if (Kind == "nul") {
    static const char Nul[] =
        "<html><body>\0<select name=\"from\"><option value=\"a\">A</select>"
        "<select name=\"to\"><option value=\"b\">B</select></body></html>";
    // sizeof Nul - 1 keeps the embedded NUL and drops only the terminator; building from the
    // pointer alone would stop at the NUL.
    return std::string(Nul, sizeof Nul - 1);
  }
  // A Latin-1 meta declaration and one non-ASCII byte, followed by runs of sixteen NUL bytes up to
  // the cap.
  if (Kind == "nul-latin1")
    return Repeated("<html><head><meta charset=\"iso-8859-1\"></head><body>\xE9", std::string(16, '\0'),
                    "</body></html>");
  if (Kind == "end-tags") return Repeated("<html><body>", "</b>", "</body></html>");
  if (Kind == "script-run") return Repeated("<html><head><script>", "var x = 1 < 2;\n", "</script></head></html>");
  if (Kind == "deep-end-tags")
    return Repeated("<html><body>" + [] {
      std::string Open;
      for (int I = 0; I < 250; ++I) Open += "<div>";
      return Open;
    }(), "</b>", "</body></html>");
  if (Kind == "options260k") return ManyOptions(260000);
  // As many items as the node bound lets a page have, an option and its text each: now,
  // and before the bound was halved.
  if (Kind == "options-bare199k") return ManyOptions(199000, false);
  if (Kind == "options-bare399k") return ManyOptions(399000, false);
  if (Kind == "long-options") {
    std::string Options;
    // Seven options, each with 1 << 20 = 1048576 characters of text, about 7 MiB in all.
    for (int I = 0; I < 7; ++I) Options += "<option value=" + ShortName(I) + ">" + std::string(1 << 20, 'x') + "\n";
    return "<html><body><select name=from>" + Options + "</select><select name=to><option value=b>B</select>" +
           "</body></html>";
  }
  // Eleven million characters after "=", in runs each below the parser's own text bound.
  if (Kind == "div6-text11m")
    return std::string(FiveDivs) + "<div>1 A = " + Times(std::string(1100000, '7') + "<!---->", 10) +
           "</div></body></html>";
  // Each "&amp;#x41;" is an escaped ampersand followed by text shaped like a character reference;
  // ten bytes a million times give 10000000 bytes.
  if (Kind == "amp-entities")
    return std::string(FiveDivs) + "<div>1 A = " + Times("&amp;#x41;", 1000000) + "</div></body></html>";
  if (Kind == "cp037-attrs50k" || Kind == "cp037-attrs1m") {
    // Only the div tag is converted, so the meta declaration and the surrounding markup stay
    // ASCII.
    const std::size_t Count = Kind == "cp037-attrs50k" ? 50000 : 1000000;
    std::string Tag = "<div";
    for (std::size_t I = 0; I < Count; ++I) {
      Tag += ' ';
      Tag += ShortName(I);
    }
    return "<html><head><meta charset=\"cp037\"></head><body>" + Ebcdic(Tag + ">") + "</body></html>";
  }
  if (Kind == "utf16le" || Kind == "utf16be")
    return Utf16(BenchListPage(BenchCurrencies(160)), Kind == "utf16le");
  // A result page of at least 20000 bytes before conversion, so about twice that after it.
  if (Kind == "utf16le-answer") return Utf16(BenchAnswerPage("1 ABC = 0.9137 DEF", 20000), true);
  // A minified script that compares with "<" and never writes ">".
  if (Kind == "script-lt") {
    const std::string Page = BenchListPage(BenchCurrencies(160));
    // The script goes just before "</head>", after the page's own head script, as 1500 copies of a
    // 33-byte loop, 49500 bytes in all.
    const std::size_t Head = Page.find("</head>");
    return Page.substr(0, Head) + "<script>" + Times("for(i=0;i<n;i++)if(a[i]<b[i])c=d;", 1500) + "</script>" +
           Page.substr(Head);
  }
  if (Kind == "deep-divs") {
    const std::string Page = BenchListPage(BenchCurrencies(160));
    // The + 6 steps past "<body>", so the 300 unclosed divs wrap the whole body.
    const std::size_t Body = Page.find("<body>") + 6;
    return Page.substr(0, Body) + Times("<div>", 300) + Page.substr(Body);
  }
  if (Kind == "deep-bold")
    return std::string(FiveDivs) + "<div>1 A = " + Times("<b>", 300) + "2 B</div></body></html>";
  if (Kind == "entities") return Repeated("<html><body><div>", "&amp;&#x41;&lt;", "</div></body></html>");
  // An unknown kind gives an empty page.
  return {};
}
