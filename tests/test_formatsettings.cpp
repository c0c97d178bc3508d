/*
 * Tests the number reading and writing of TryStrToFloat, StrToFloatDef and FloatToStr. Reads use
 * DefaultFormatSettings, or a copy of it with other separators. Each read checks either the exact
 * double or a refusal that leaves the output variable untouched. Writes are compared exactly as
 * text, mostly through WritingFormat. A randomized test writes values, reads them back and
 * compares the result with a reference rounding done by C++ streams in the classic locale. It then
 * checks the shape of the written text.
 */
#include "platform/formatsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

namespace {

// The window's writing format: the default with "," and "." set explicitly.
TFormatSettings WritingFormat() {
  // Starts from the default rather than from a value-initialized TFormatSettings, whose separators
  // are zero (see the end of the next test).
  TFormatSettings F = DefaultFormatSettings;
  F.ThousandSeparator = ',';
  F.DecimalSeparator = '.';
  return F;
}

TEST(FormatSettings, DefaultFormatIsFixed) {
  const TFormatSettings& F = DefaultFormatSettings;
  EXPECT_EQ(F.CurrencyFormat, 1);
  EXPECT_EQ(F.NegCurrFormat, 5);
  EXPECT_EQ(F.ThousandSeparator, ',');
  EXPECT_EQ(F.DecimalSeparator, '.');
  EXPECT_EQ(F.CurrencyDecimals, 2);
  EXPECT_EQ(F.DateSeparator, '-');
  EXPECT_EQ(F.TimeSeparator, ':');
  EXPECT_EQ(F.ListSeparator, ',');
  EXPECT_EQ(F.CurrencyString, "$");
  EXPECT_EQ(F.ShortDateFormat, "d/m/y");
  EXPECT_EQ(F.LongDateFormat, "dd\" \"mmmm\" \"yyyy");
  EXPECT_EQ(F.TimeAMString, "AM");
  EXPECT_EQ(F.TimePMString, "PM");
  EXPECT_EQ(F.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(F.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(F.ShortMonthNames[0], "Jan");
  EXPECT_EQ(F.ShortMonthNames[11], "Dec");
  EXPECT_EQ(F.LongMonthNames[8], "September");
  EXPECT_EQ(F.ShortDayNames[0], "Sun");
  EXPECT_EQ(F.LongDayNames[6], "Saturday");
  EXPECT_EQ(F.TwoDigitYearCenturyWindow, 50);
  for (const QString& Name : F.LongMonthNames) EXPECT_FALSE(Name.isEmpty());
  for (const QString& Name : F.LongDayNames) EXPECT_FALSE(Name.isEmpty());

  // A value-initialized TFormatSettings has a zero separator and an empty currency string, so only
  // DefaultFormatSettings gives usable settings.
  const TFormatSettings Empty{};
  EXPECT_EQ(Empty.DecimalSeparator, 0);
  EXPECT_TRUE(Empty.CurrencyString.isEmpty());
}

// The pairs show that the sign, leading blanks and a trailing separator are dropped, and where the
// exponent form begins. For example, 0.000012 stays fixed while 0.000001 becomes 1E-6, and 10^14
// stays fixed while 10^15 becomes 1E15.
TEST(FormatSettings, AmountTableReadsAndWritesAsInTheQuery) {
  struct TCase {
    const char* Text;
    const char* Written;
  };
  const TCase Cases[] = {
      {"1", "1"},
      {"2.50", "2.5"},
      {"+7", "7"},
      {"  12", "12"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1e3", "1000"},
      {"0.000012", "0.000012"},
      {"0.000001", "1E-6"},
      {"1234567.891", "1234567.891"},
      {"0.123456789012345678", "0.12345678901235"},
      {"123456789.123456789", "123456789.123457"},
      {"100000000000000", "100000000000000"},
      {"1000000000000000", "1E15"},
      {"1.5e20", "1.5E20"},
      {"123456789012345678", "1.23456789012346E17"},
  };
  const TFormatSettings Writing = WritingFormat();
  for (const TCase& C : Cases) {
    // Starts at -1 so that a read which reports success without storing a value shows up as a
    // mismatch.
    double Value = -1;
    ASSERT_TRUE(TryStrToFloat(C.Text, Value, DefaultFormatSettings)) << C.Text;
    EXPECT_EQ(FloatToStr(Value, Writing), C.Written) << C.Text;
  }
}

// Refused texts include trailing blanks, the comma (not the decimal separator here), overflowing
// exponents, hexadecimal, Inf/NaN spellings, non-ASCII digits, 256 digits and an embedded NUL.
TEST(FormatSettings, TextsThatAreNotNumbers) {
  const std::string Cases[] = {
      "",
      "abc",
      "1,5",
      "1,000",
      "12 ",
      "1e400",
      "-1e400",
      "1e99999999999999999999",
      "--5",
      "+-5",
      "+ 5",
      "1.2.3",
      "e5",
      ".",
      "-.",
      "1e",
      "1e+",
      "1e5.0",
      "0x10",
      "1 5",
      "\n5",
      "5\t",
      "   ",
      "\xd9\xa1\xd9\xa2",  // Arabic-Indic digits one and two
      "Inf",
      "nan",
      std::string(256, '1'),
      std::string("5\0", 2),
  };
  for (const std::string& Text : Cases) {
    // 42 is a sentinel: a refused read must leave Value as it was, and StrToFloatDef must return
    // its default instead.
    double Value = 42;
    EXPECT_FALSE(TryStrToFloat(Text, Value, DefaultFormatSettings)) << Text;
    EXPECT_EQ(Value, 42) << "value changed by " << Text;
    EXPECT_EQ(StrToFloatDef(Text, -1, DefaultFormatSettings), -1) << Text;
  }
}

// Leading tabs and spaces are skipped, and 255 digits are still read while the 256-digit text
// above is refused.
TEST(FormatSettings, ReadsBordersOfTheForm) {
  struct TCase {
    std::string Text;
    double Value;
  };
  const TCase Cases[] = {
      {"0", 0},
      {"\t3.25", 3.25},
      {" \t \t-0.5e-1", -0.05},
      {"+.5E+2", 50},
      {"007", 7},
      {"1E-0", 1},
      {"0e99999", 0},
      {std::string(255, '1'), 1.1111111111111111e254},
      // Many digits: the value is the correctly rounded double, not a sum of steps.
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.0000000000000000000000000001", 9007199254740994.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      // Subnormal results are read; a nonzero text that rounds to zero is not (below).
      {"1e-310", 1e-310},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
  };
  for (const TCase& C : Cases) {
    double Value = 42;
    ASSERT_TRUE(TryStrToFloat(C.Text, Value, DefaultFormatSettings)) << C.Text;
    EXPECT_EQ(Value, C.Value) << C.Text;
  }
  // A nonzero text that underflows to zero or overflows is refused rather than read as 0 or
  // infinity, and neither call touches Value.
  double Value = 42;
  EXPECT_FALSE(TryStrToFloat("1e-400", Value, DefaultFormatSettings));
  EXPECT_FALSE(TryStrToFloat("1.8e308", Value, DefaultFormatSettings));
  EXPECT_EQ(Value, 42);
}

// With ',' as the decimal separator, "1.5" is refused and not read as a thousands-grouped number,
// and the writer uses ',' in both fixed and exponent forms.
TEST(FormatSettings, SeparatorsComeFromTheFormat) {
  TFormatSettings Comma = DefaultFormatSettings;
  Comma.DecimalSeparator = ',';
  Comma.ThousandSeparator = '.';
  double Value = 0;
  ASSERT_TRUE(TryStrToFloat("1,5", Value, Comma));
  EXPECT_EQ(Value, 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", Value, Comma));
  EXPECT_EQ(FloatToStr(1.5, Comma), "1,5");
  EXPECT_EQ(FloatToStr(1.5e20, Comma), "1,5E20");
  EXPECT_EQ(FloatToStr(0.25, Comma), "0,25");

  // The thousands separator refused is the format's, a blank too.
  TFormatSettings BlankThousands = DefaultFormatSettings;
  // A blank thousands separator makes a leading space a refusal, while a leading tab is still
  // skipped as white space.
  BlankThousands.ThousandSeparator = ' ';
  EXPECT_FALSE(TryStrToFloat(" 5", Value, BlankThousands));
  ASSERT_TRUE(TryStrToFloat("\t5", Value, BlankThousands));
  EXPECT_EQ(Value, 5);
}

TEST(FormatSettings, WritingRoundsAtTheLimits) {
  struct TCase {
    double Value;
    const char* Written;
  };
  // For example, 999999999999999.9 rounded to 15 digits is 1000000000000000, which lands in
  // exponent form as 1E15, while .4 rounds down and stays fixed.
  const TCase Cases[] = {
      // Rounding to 15 digits carries into a 16th digit before the separator.
      {999999999999999.9, "1E15"},
      {999999999999999.4, "999999999999999"},
      {999999999999999.0, "999999999999999"},
      {99999.99999999999, "100000"},
      {9.999999999999998, "10"},
      {0.9999999999999999, "1"},
      {0.999999999999994, "0.99999999999999"},
      // The lower limit is judged on the rounded value.
      {0.0000099999999999999999, "0.00001"},
      {0.00001, "0.00001"},
      {0.0000099999999999999, "9.9999999999999E-6"},
      {0.000009999999999999949, "9.99999999999995E-6"},
      // Below 1 the 15 digits include the leading 0: 14 after the separator.
      {0.0000123456789012345678, "0.0000123456789"},
      {0.000010000000000004, "0.00001"},
      {0.00001000000000501, "0.00001000000001"},
      {9.999999999999999e20, "1E21"},
      {1.25e-7, "1.25E-7"},
      {1e100, "1E100"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {2.675, "2.675"},
      {1.0 / 3.0, "0.33333333333333"},
      {2.0 / 3.0, "0.66666666666667"},
      {10.0 / 3.0, "3.33333333333333"},
      {0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {-1e-6, "-1E-6"},
      {-123456789012345678.0, "-1.23456789012346E17"},
      {std::numeric_limits<double>::infinity(), "Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "Nan"},
  };
  const TFormatSettings Writing = WritingFormat();
  for (const TCase& C : Cases) {
    // The failure message prints 17 digits so that the exact double that failed can be identified.
    EXPECT_EQ(FloatToStr(C.Value, Writing), C.Written) << std::setprecision(17) << C.Value;
  }
}

// The rounding the writer promises, computed by the C library in the classic locale:
// 15 significant digits, or 14 after the separator for a fixed number below 1.
double RoundedAsWritten(double Value) {
  // Scientific form with 14 places after the point gives 15 significant digits, and its exponent
  // is that of the rounded value.
  std::ostringstream Sci;
  Sci.imbue(std::locale::classic());
  Sci << std::scientific << std::setprecision(14) << Value;
  const std::string SciText = Sci.str();
  // The exponent is the text after 'e', such as "-05", which stoi reads with its sign.
  const int Exponent = std::stoi(SciText.substr(SciText.find('e') + 1));
  std::string Rounded = SciText;
  // Only exponents -5 to -1 pass this test. These are rewritten with 14 fixed places, for example
  // 0.0000123456789012345678 becomes 0.00001234567890, which matches the writer's
  // "0.0000123456789".
  if (Exponent >= -5 && Exponent < 15 && Value < 1) {
    std::ostringstream Fixed;
    Fixed.imbue(std::locale::classic());
    Fixed << std::fixed << std::setprecision(14) << Value;
    Rounded = Fixed.str();
  }
  // The rounded text is read back in the classic locale, so the result does not depend on the
  // process locale.
  std::istringstream In(Rounded);
  In.imbue(std::locale::classic());
  double Result = 0;
  In >> Result;
  return Result;
}

TEST(FormatSettings, WrittenNumbersReadBackAsTheRoundedValue) {
  // A fixed seed makes each run draw the same values.
  std::mt19937_64 Random(20240611);
  std::uniform_real_distribution<double> Mantissa(1.0, 10.0);
  // Decades from -12 to 22 put values on both sides of the 0.00001 and 1E15 limits of fixed form.
  std::uniform_int_distribution<int> Decade(-12, 22);
  const TFormatSettings Writing = WritingFormat();
  for (int I = 0; I < 6000; ++I) {
    double Value;
    // One iteration in four reinterprets random bits with the sign bit cleared, covering every
    // positive exponent including subnormals. Infinities, NaNs and zero are skipped.
    if (I % 4 == 3) {
      // Any finite positive double, from the whole range.
      std::uint64_t Bits = Random() & 0x7fffffffffffffffULL;
      // memcpy is the defined way to reinterpret the integer bits as a double.
      std::memcpy(&Value, &Bits, sizeof Value);
      if (!std::isfinite(Value) || Value == 0) continue;
    } else {
      Value = Mantissa(Random) * std::pow(10.0, Decade(Random));
    }
    const std::string Text = FloatToStr(Value, Writing);
    double Back = -1;
    ASSERT_TRUE(TryStrToFloat(Text, Back, DefaultFormatSettings)) << Text;
    // Equality with RoundedAsWritten shows that the writer rounds to exactly 15 significant
    // digits, or 14 places below 1.
    EXPECT_EQ(Back, RoundedAsWritten(Value)) << std::setprecision(17) << Value << " -> " << Text;

    // The shape: exponent form outside [0.00001, 1E15), never more than 15 digits
    // before the exponent, and no trailing zero of a fraction.
    const std::size_t E = Text.find('E');
    // Without an 'E', E is npos and substr takes the whole text.
    const std::string Front = Text.substr(0, E);
    int Digits = 0;
    // Counts every digit before the exponent, including a leading 0, so "0.99999999999999" counts
    // as 15.
    for (char C : Front) Digits += (C >= '0' && C <= '9');
    EXPECT_LE(Digits, 15) << Text;
    if (Front.find('.') != std::string::npos) {
      EXPECT_NE(Front.back(), '0') << Text;
    }
    EXPECT_NE(Front.back(), '.') << Text;
    // Exponent form must appear exactly when the read-back (rounded) value lies outside [0.00001,
    // 1E15).
    EXPECT_EQ(E != std::string::npos, Back < 0.00001 || Back >= 1e15) << Text;
  }
}

}  // namespace
