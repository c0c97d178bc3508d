#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Standin {

struct TCurrency {
  const char* Code;
  const char* Name;
  double PerEuro;  // units of this currency for one euro
};

// The date printed with the sample rates.
extern const char* const RatesDate;

const TCurrency* FindCurrency(std::string_view code);

// A plain decimal number: digits with an optional fraction and exponent, no sign, finite.
std::optional<double> ParseAmount(std::string_view text);
std::string FormatAmount(double value);

// Invalid escapes are kept as they stand. "+" stays "+": the converter sends exponents
// unescaped ("1E+20" would otherwise lose its sign).
std::string PercentDecode(std::string_view text);
std::string EscapeHTML(std::string_view text);

struct TPageQuery {
  std::optional<std::string> Amount;
  std::optional<std::string> From;
  std::optional<std::string> To;
  bool Empty() const { return !Amount && !From && !To; }
};
TPageQuery ParseQuery(std::string_view query);

struct TPageAnswer {
  int Status = 200;
  std::string Reason = "OK";
  std::string Body;
  std::string Allow;  // set for 405
};

inline constexpr std::string_view PagePath = "/finance/converter";

// The whole page logic for one request: method and request target as received.
TPageAnswer AnswerRequest(std::string_view method, std::string_view target);

}  // namespace Standin
