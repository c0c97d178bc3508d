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
    return static_cast<unsigned>((State >> 33) % Bound);
  }
};

const char* const Syllables[] = {"ar", "ba", "co", "del", "en", "fa", "gu", "ho", "is",  "ja",
                                 "ka", "lo", "mu", "na", "or", "pe", "qua", "ri", "sa", "to",
                                 "ul", "va", "we", "xi", "yo", "ze", "\xC3\xA9", "\xC3\xB6"};
const char* const Units[] = {"Dollar", "Franc", "Peso", "Dinar", "Rupee", "Krone", "Pound",
                             "Lira",   "Real",  "Rand", "Shilling", "Mark", "Dram", "Lev"};

}  // namespace

std::vector<std::pair<std::string, std::string>> BenchCurrencies(std::size_t Count) {
  TSequence Random{20260101};
  std::set<std::string> Codes;
  std::vector<std::pair<std::string, std::string>> Result;
  while (Result.size() < Count) {
    std::string Code;
    for (int I = 0; I < 3; ++I) Code += static_cast<char>('A' + Random.Next(26));
    if (!Codes.insert(Code).second) continue;
    std::string Name;
    const unsigned Parts = 2 + Random.Next(3);
    for (unsigned I = 0; I < Parts; ++I) Name += Syllables[Random.Next(std::size(Syllables))];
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
  for (std::size_t I = 0; Html.size() + Tail.size() < MinBytes; ++I) Html += Furniture(I);
  return Html + Tail;
}

std::string BenchResultText(const std::string& RequestHead) {
  const std::size_t At = RequestHead.find("?a=");
  const double Amount = At == std::string::npos ? 1 : std::strtod(RequestHead.c_str() + At + 3, nullptr);
  char Text[96];
  std::snprintf(Text, sizeof Text, "%g ABC = %.4f DEF", Amount, Amount * 0.9137);
  return Text;
}
