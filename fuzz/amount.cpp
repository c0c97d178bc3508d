// The amount reader and writer.
//
// The input read as amount text must be read exactly when it has the amount's form, to
// the value the C library reads from it. The input's first eight bytes as a double, and
// every amount read, must be written with 15 digits in the writer's form, and
// that text must read back to the very double it stands for and write again the same.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "fuzzcheck.h"
#include "platform/formatsettings.h"

namespace {

const std::regex AmountForm(R"([ \t]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
const std::regex WrittenForm(R"(-?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?(E-?[1-9][0-9]*)?)");

void CheckWriter(double Value) {
  if (!std::isfinite(Value)) return;
  const std::string Written = FloatToStr(Value, DefaultFormatSettings);
  FUZZ_CHECK(std::regex_match(Written, WrittenForm));
  std::size_t Digits = 0;
  for (const char C : Written.substr(0, Written.find('E')))
    if (C >= '0' && C <= '9') ++Digits;
  FUZZ_CHECK(Digits <= 15 + 1);  // a leading "0" before the separator comes on top

  // The double the written digits stand for, rounded exactly: 15 significant digits, but
  // 14 after the separator for a number below 1 in fixed notation.
  const bool Exponent = Written.find('E') != std::string::npos;
  char Rounded[400];
  std::snprintf(Rounded, sizeof Rounded, !Exponent && std::fabs(Value) < 1 ? "%.14f" : "%.14e", Value);
  const double Expected = std::strtod(Rounded, nullptr);

  double Back = -1;
  if (std::isinf(Expected)) {
    // Just below the largest double, 15 digits round past it: the text stands for no
    // double, and reads as none.
    FUZZ_CHECK(!TryStrToFloat(Written, Back, DefaultFormatSettings));
    return;
  }
  FUZZ_CHECK(TryStrToFloat(Written, Back, DefaultFormatSettings));
  FUZZ_CHECK(Back == Expected);
  FUZZ_CHECK(FloatToStr(Back, DefaultFormatSettings) == Written);

  const double Size = std::fabs(Expected);
  if (Expected != 0) FUZZ_CHECK(Exponent == (Size < 1e-5 || Size >= 1e15));
}

void CheckReader(std::string_view Text) {
  double Value = 12345.0;
  const bool Read = TryStrToFloat(Text, Value, DefaultFormatSettings);
  const std::string Copy(Text);
  const bool Formed = Text.size() <= 255 && std::regex_match(Copy, AmountForm);
  if (!Formed) {
    FUZZ_CHECK(!Read);
    FUZZ_CHECK(Value == 12345.0);
    return;
  }
  const double C = std::strtod(Copy.c_str(), nullptr);
  // A value past the range of a double, or a nonzero one that rounds to zero, is not read.
  bool NonzeroDigit = false;
  for (const char Ch : Copy.substr(0, Copy.find_first_of("eE")))
    if (Ch >= '1' && Ch <= '9') NonzeroDigit = true;
  const bool OutOfRange = std::isinf(C) || (C == 0 && NonzeroDigit);
  FUZZ_CHECK(Read == !OutOfRange);
  if (Read) {
    FUZZ_CHECK(Value == C);
    FUZZ_CHECK(std::signbit(Value) == std::signbit(C));
    CheckWriter(Value);
  } else {
    FUZZ_CHECK(Value == 12345.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  CheckReader(std::string_view(reinterpret_cast<const char*>(Data), Size));
  if (Size >= sizeof(double)) {
    double Value;
    std::memcpy(&Value, Data, sizeof Value);
    CheckWriter(Value);
  }
  return 0;
}
