/*
 * Serves one HTML converter page from a fixed table of per-euro rates. AnswerRequest checks the
 * method and path, and ParseQuery splits and percent-decodes the query. ConversionPage then checks
 * the amount with ParseAmount and the codes with FindCurrency, converts through the euro and
 * formats the result with FormatAmount. Page builds the body of every conversion answer, echoing
 * the entered amount through EscapeHTML and preselecting the chosen codes, while ErrorPage serves
 * 404 and 405. Nothing is modified after start-up: each call reads the constant table and builds
 * fresh strings.
 */
#include "standinpage.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace Standin {

const char* const RatesDate = "2026-12-01";

namespace {

// Sample figures in the shape of a central bank's daily reference rates (base: the euro).
// They are fixed so that tests and screenshots stay the same; they are not market rates.
// The order is deliberately not alphabetical by name: the converter sorts the lists itself.
constexpr std::array<TCurrency, 31> Currencies{{
    {"USD", "US Dollar", 1.0864},
    {"EUR", "Euro", 1.0},
    {"JPY", "Japanese Yen", 161.42},
    {"GBP", "British Pound", 0.8571},
    {"CHF", "Swiss Franc", 0.9512},
    {"CAD", "Canadian Dollar", 1.4735},
    {"AUD", "Australian Dollar", 1.6418},
    {"NZD", "New Zealand Dollar", 1.7903},
    {"SEK", "Swedish Krona", 11.482},
    {"NOK", "Norwegian Krone", 11.695},
    {"DKK", "Danish Krone", 7.4587},
    {"PLN", "Polish Z\xC5\x82oty", 4.3125},
    {"CZK", "Czech Koruna", 25.137},
    {"HUF", "Hungarian Forint", 395.40},
    {"RON", "Romanian Leu", 4.9753},
    {"BGN", "Bulgarian Lev", 1.9558},
    {"TRY", "Turkish Lira", 35.214},
    {"ISK", "Icelandic Kr\xC3\xB3na", 150.30},
    {"INR", "Indian Rupee", 90.512},
    {"CNY", "Chinese Yuan", 7.8346},
    {"HKD", "Hong Kong Dollar", 8.4821},
    {"SGD", "Singapore Dollar", 1.4592},
    {"KRW", "South Korean Won", 1486.25},
    {"THB", "Thai Baht", 38.917},
    {"MYR", "Malaysian Ringgit", 5.1063},
    {"IDR", "Indonesian Rupiah", 17252.40},
    {"PHP", "Philippine Peso", 62.873},
    {"ZAR", "South African Rand", 20.184},
    {"BRL", "Brazilian Real", 5.8921},
    {"MXN", "Mexican Peso", 19.864},
    {"ILS", "Israeli New Shekel", 4.0127},
}};

// These codes are used when the query has no valid code for a list, and on the empty-query page;
// both appear in the table.
constexpr std::string_view DefaultFrom = "USD";
constexpr std::string_view DefaultTo = "EUR";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the digit's value from 0 to 15, or -1 so that callers can reject a character that is not
// a hex digit.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only ASCII letters change, independent of locale, so codes compare the same everywhere.
char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string ExponentForm(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4E", value);
  // "1.9013E+20" -> "1.9013E20", "9.2047E-07" -> "9.2047E-7"
  std::string text(buffer);
  // "%.4E" gives five significant digits. The exponent is then stripped of '+' and of leading
  // zeros but keeps at least one digit, and a negative value keeps its '-' in the mantissa.
  const auto e = text.find('E');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "E" + sign + exponent;
}

std::string FixedForm(double value, int decimals) {
  // FormatAmount passes only magnitudes below 1e15 with at most nine decimals, so the text stays
  // well inside the buffer.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Options follow table order, and only the code equal to chosen gets "selected". Codes and names
// come from the constant table and are appended unescaped.
void AppendOptions(std::string& page, std::string_view chosen) {
  for (const auto& currency : Currencies) {
    page += "<option value=\"";
    page += currency.Code;
    page += '"';
    if (chosen == currency.Code) page += " selected";
    page += '>';
    page += currency.Name;
    page += "</option>\n";
  }
}

// Only a code found in the table is used, returned in the table's uppercase spelling, so "usd"
// preselects USD. A missing or unknown code gives the fallback. This affects only the form,
// because conversion looks the query up again.
std::string_view ChosenCode(const std::optional<std::string>& code, std::string_view fallback) {
  if (code) {
    if (const TCurrency* currency = FindCurrency(*code)) return currency->Code;
  }
  return fallback;
}

// One layout for the list page and every answer. The divs before the result are counted
// by readers of this page: header, nav, main, and the two form rows inside main; the
// result, when there is one, is therefore the sixth div. Nothing after it is a div, so a
// page without a result has five.
std::string Page(std::string_view amountText, std::string_view from, std::string_view to,
                 std::string_view resultHTML) {
  std::string page;
  page.reserve(8192);
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Currency Converter - Sample Rates</title>\n"
      "<style>\n"
      "body { font-family: sans-serif; margin: 0; background: #f4f6f8; color: #222; }\n"
      ".header { background: #1f4e79; color: #fff; padding: 12px 24px; }\n"
      ".header h1 { margin: 0; font-size: 22px; }\n"
      ".nav { background: #dde6ee; padding: 6px 24px; font-size: 14px; }\n"
      ".main { max-width: 640px; margin: 24px auto; background: #fff; padding: 16px 24px; }\n"
      ".row { margin: 10px 0; }\n"
      "label { margin-right: 12px; }\n"
      "#result { font-size: 20px; font-weight: bold; margin: 16px 0; }\n"
      ".error { color: #a00000; }\n"
      ".note, .footer { font-size: 12px; color: #666; text-align: center; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<div class=\"header\"><h1>Currency Converter</h1></div>\n"
      "<div class=\"nav\"><a href=\"";
  page += PagePath;
  page += "\">Converter</a> | Sample reference rates of ";
  page += RatesDate;
  page +=
      "</div>\n"
      "<div class=\"main\">\n"
      "<form action=\"";
  page += PagePath;
  page +=
      "\" method=\"get\">\n"
      "<div class=\"row\"><label>Amount <input type=\"text\" name=\"a\" value=\"";
  // The amount is user text placed in an attribute value, so it is escaped. resultHTML is inserted
  // as is, so its builder must escape anything taken from the query.
  page += EscapeHTML(amountText);
  page +=
      "\" size=\"14\"></label></div>\n"
      "<div class=\"row\"><label>From <select name=\"from\">\n";
  AppendOptions(page, from);
  page += "</select></label>\n<label>To <select name=\"to\">\n";
  AppendOptions(page, to);
  page +=
      "</select></label></div>\n"
      "<p><input type=\"submit\" value=\"Convert\"></p>\n"
      "</form>\n";
  page += resultHTML;
  page += "<p class=\"note\">Sample reference rates of ";
  page += RatesDate;
  page +=
      ", base Euro. These are fixed sample figures for testing, not market rates.</p>\n"
      "</div>\n"
      "<p class=\"footer\">Stand-in conversion page for the Tavelmo Currency Converter</p>\n"
      "</body>\n"
      "</html>\n";
  return page;
}

// The title goes into the markup unescaped; every caller passes a fixed literal.
std::string ErrorPage(std::string_view title) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += title;
  page += "</title>\n</head>\n<body>\n<h1>";
  page += title;
  page += "</h1>\n<p><a href=\"";
  page += PagePath;
  page += "\">Currency Converter</a></p>\n</body>\n</html>\n";
  return page;
}

std::string ConversionPage(const TPageQuery& query) {
  // A missing amount becomes "", which ParseAmount rejects, so a query with only codes gets the
  // amount error.
  const std::string amountText = query.Amount.value_or("");
  const std::string_view from = ChosenCode(query.From, DefaultFrom);
  const std::string_view to = ChosenCode(query.To, DefaultTo);

  const std::optional<double> amount = ParseAmount(amountText);
  // Zero is rejected here because ParseAmount accepts it. The amount check runs before the
  // currency check, so a bad amount together with a bad code shows only the amount message.
  if (!amount || *amount <= 0)
    return Page(amountText, from, to, "<p class=\"error\">Please enter a valid amount.</p>\n");

  // Unlike ChosenCode, no default applies here: a missing or unknown code is an error even though
  // the lists show the fallback.
  const TCurrency* source = query.From ? FindCurrency(*query.From) : nullptr;
  const TCurrency* target = query.To ? FindCurrency(*query.To) : nullptr;
  if (!source || !target)
    return Page(amountText, from, to,
                "<p class=\"error\">Please choose a currency from the lists.</p>\n");

  // The rate is crossed through the euro, so 100 USD to EUR is 100 / 1.0864 * 1.0 ≈ 92.047. A huge
  // amount can overflow: 1e308 USD to JPY is 1e308 / 1.0864 * 161.42, which is infinite and caught
  // below.
  const double converted = *amount / source->PerEuro * target->PerEuro;
  if (!std::isfinite(converted))
    return Page(amountText, from, to, "<p class=\"error\">Please enter a valid amount.</p>\n");

  std::string result = "<div id=\"result\">";
  result += EscapeHTML(amountText);
  result += ' ';
  result += source->Name;
  result += " = ";
  result += FormatAmount(converted);
  result += ' ';
  result += target->Name;
  result += "</div>\n<p class=\"rate\">1 ";
  result += source->Code;
  result += " = ";
  // The rate for one unit of USD to EUR is 1.0 / 1.0864 ≈ 0.92047, which FormatAmount shows as
  // "0.9205".
  result += FormatAmount(target->PerEuro / source->PerEuro);
  result += ' ';
  result += target->Code;
  result += "</p>\n";
  return Page(amountText, from, to, result);
}

}  // namespace

// Lengths are compared first, then each character with the input uppercased, so "usd" and "Usd"
// find USD while "US" and "USDX" do not. The returned pointer points into the static table.
const TCurrency* FindCurrency(std::string_view code) {
  for (const auto& currency : Currencies) {
    const std::string_view known = currency.Code;
    if (known.size() != code.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < known.size() && same; ++i) same = known[i] == UpperASCII(code[i]);
    if (same) return &currency;
  }
  return nullptr;
}

std::optional<double> ParseAmount(std::string_view text) {
  // from_chars alone would also take "inf", "nan" and a leading "-".
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  // from_chars converts the text that passed the scan. An error, a partial parse or a non-finite
  // value is rejected.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string FormatAmount(double value) {
  // Zero returns early because log10 of zero, used below, would be minus infinity.
  if (value == 0) return "0";
  const double magnitude = std::fabs(value);
  // Very large or very small magnitudes use exponent form, so 2e15 becomes "2.0000E15".
  if (magnitude >= 1e15 || magnitude < 1e-6) return ExponentForm(value);
  // Values of 1 and above get four decimals, so 92.04713 becomes "92.0471".
  if (magnitude >= 1) return FixedForm(value, 4);
  // Below 1: four significant digits, as converters show small amounts.
  const int decimals = 3 - int(std::floor(std::log10(magnitude)));
  return FixedForm(value, decimals);
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it. Otherwise the '%' is copied and scanning goes on with
    // the next character, so "%4" and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string EscapeHTML(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // The five characters special in text and in quoted attribute values are replaced, so the result
  // is usable in both places.
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

TPageQuery ParseQuery(std::string_view query) {
  TPageQuery result;
  // The query is split on '&', then each pair on its first '='. A pair without '=' gives an empty
  // value, and empty pairs from "&&" or a trailing '&' give an empty key that matches nothing.
  // Decoding happens after splitting, so an encoded "%26" or "%3D" inside a value does not split
  // it.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string key = PercentDecode(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    // The first occurrence of a key counts.
    if (key == "a" && !result.Amount) result.Amount = value;
    else if (key == "from" && !result.From) result.From = value;
    else if (key == "to" && !result.To) result.To = value;
  }
  return result;
}

TPageAnswer AnswerRequest(std::string_view method, std::string_view target) {
  TPageAnswer answer;
  // Any other method gets 405 with an Allow value. The method check comes before the path check,
  // so a POST to an unknown path gets 405, not 404.
  if (method != "GET" && method != "HEAD") {
    answer.Status = 405;
    answer.Reason = "Method Not Allowed";
    answer.Allow = "GET, HEAD";
    answer.Body = ErrorPage("Method Not Allowed");
    return answer;
  }
  // Absolute form, as sent to a proxy: drop scheme and authority.
  if (target.starts_with("http://")) {
    const auto slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // The path is compared exactly, with no decoding and no trailing slash allowed, so
  // "/finance/converter/" gets 404.
  if (path != PagePath) {
    answer.Status = 404;
    answer.Reason = "Not Found";
    answer.Body = ErrorPage("Not Found");
    return answer;
  }
  const TPageQuery parsed = ParseQuery(query);
  // A query that sets none of a, from or to (no '?', an empty query, or only other keys) gives the
  // blank form with amount "1" and the default codes. Any recognized key leads to a conversion
  // attempt. HEAD receives the same answer as GET.
  answer.Body = parsed.Empty() ? Page("1", DefaultFrom, DefaultTo, "") : ConversionPage(parsed);
  return answer;
}

}  // namespace Standin
