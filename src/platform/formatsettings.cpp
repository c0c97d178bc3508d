#include "platform/formatsettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace {

TFormatSettings MakeDefaultFormatSettings() {
  TFormatSettings F;
  F.CurrencyFormat = 1;
  F.NegCurrFormat = 5;
  F.ThousandSeparator = ',';
  F.DecimalSeparator = '.';
  F.CurrencyDecimals = 2;
  F.DateSeparator = '-';
  F.TimeSeparator = ':';
  F.ListSeparator = ',';
  F.CurrencyString = QStringLiteral("$");
  F.ShortDateFormat = QStringLiteral("d/m/y");
  F.LongDateFormat = QStringLiteral("dd\" \"mmmm\" \"yyyy");
  F.TimeAMString = QStringLiteral("AM");
  F.TimePMString = QStringLiteral("PM");
  F.ShortTimeFormat = QStringLiteral("hh:nn");
  F.LongTimeFormat = QStringLiteral("hh:nn:ss");
  F.ShortMonthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
  F.LongMonthNames = {QStringLiteral("January"),   QStringLiteral("February"),
                      QStringLiteral("March"),     QStringLiteral("April"),
                      QStringLiteral("May"),       QStringLiteral("June"),
                      QStringLiteral("July"),      QStringLiteral("August"),
                      QStringLiteral("September"), QStringLiteral("October"),
                      QStringLiteral("November"),  QStringLiteral("December")};
  F.ShortDayNames = {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                     QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                     QStringLiteral("Sat")};
  F.LongDayNames = {QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                    QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                    QStringLiteral("Thursday"), QStringLiteral("Friday"),
                    QStringLiteral("Saturday")};
  F.TwoDigitYearCenturyWindow = 50;
  return F;
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Drops trailing zeros of a fraction, and the separator with them when nothing is left.
void TrimFraction(std::string& Digits, std::size_t SeparatorPos) {
  if (SeparatorPos == std::string::npos) return;
  std::size_t End = Digits.size();
  while (End > SeparatorPos + 1 && Digits[End - 1] == '0') --End;
  if (End == SeparatorPos + 1) End = SeparatorPos;
  Digits.resize(End);
}

}  // namespace

const TFormatSettings DefaultFormatSettings = MakeDefaultFormatSettings();

bool TryStrToFloat(std::string_view Text, double& Value, const TFormatSettings& Format) {
  if (Text.size() > 255) return false;
  if (Text.find(Format.ThousandSeparator) != std::string_view::npos) return false;

  // The text is checked here and copied in the one form from_chars reads the same in
  // every locale: "-", digits, ".", digits, "e", sign, digits.
  std::string Plain;
  Plain.reserve(Text.size() + 2);
  std::size_t I = 0;
  const std::size_t N = Text.size();
  while (I < N && (Text[I] == ' ' || Text[I] == '\t')) ++I;
  if (I < N && (Text[I] == '+' || Text[I] == '-')) {
    if (Text[I] == '-') Plain += '-';
    ++I;
  }
  std::size_t MantissaDigits = 0;
  Plain += '0';  // so that ".5" is copied as "0.5"
  while (I < N && IsDigit(Text[I])) {
    Plain += Text[I++];
    ++MantissaDigits;
  }
  if (I < N && Format.DecimalSeparator != 0 && Text[I] == Format.DecimalSeparator) {
    Plain += '.';
    ++I;
    while (I < N && IsDigit(Text[I])) {
      Plain += Text[I++];
      ++MantissaDigits;
    }
  }
  if (MantissaDigits == 0) return false;
  if (I < N && (Text[I] == 'E' || Text[I] == 'e')) {
    Plain += 'e';
    ++I;
    if (I < N && (Text[I] == '+' || Text[I] == '-')) Plain += Text[I++];
    std::size_t ExponentDigits = 0;
    while (I < N && IsDigit(Text[I])) {
      Plain += Text[I++];
      ++ExponentDigits;
    }
    if (ExponentDigits == 0) return false;
  }
  if (I != N) return false;

  // from_chars reports a value beyond the range of a double, and also a nonzero value
  // so small that it rounds to zero, as out of range; both are not read. A value that
  // still rounds to a subnormal double is read as that double.
  double Result = 0;
  const char* First = Plain.data();
  const char* Last = First + Plain.size();
  auto [Ptr, Ec] = std::from_chars(First, Last, Result, std::chars_format::general);
  if (Ec != std::errc() || Ptr != Last) return false;
  Value = Result;
  return true;
}

double StrToFloatDef(std::string_view Text, double Default, const TFormatSettings& Format) {
  double Value = Default;
  return TryStrToFloat(Text, Value, Format) ? Value : Default;
}

std::string FloatToStr(double Value, const TFormatSettings& Format) {
  if (std::isnan(Value)) return "Nan";
  if (std::isinf(Value)) return Value < 0 ? "-Inf" : "Inf";
  if (Value == 0) return "0";
  if (Value < 0) return "-" + FloatToStr(-Value, Format);

  // The 15 significant digits, rounded exactly: "d.dddddddddddddde[+-]x".
  char Buf[64];
  auto Sci = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::scientific, 14);
  const std::string_view SciText(Buf, Sci.ptr - Buf);
  const std::size_t EPos = SciText.find('e');
  const std::string Digits = std::string(SciText.substr(0, 1)) + std::string(SciText.substr(2, EPos - 2));
  const int Exponent = std::atoi(std::string(SciText.substr(EPos + 1)).c_str());

  // The limits are judged on the rounded value, so that a number whose rounding carries
  // over a limit is written as the rounded value reads: 999999999999999.9 as "1E15",
  // 0.0000099999999999999999 as "0.00001".
  std::string Out;
  if (Exponent < -5 || Exponent >= 15) {
    Out += Digits[0];
    Out += Format.DecimalSeparator;
    Out += Digits.substr(1);
    TrimFraction(Out, 1);
    Out += 'E';
    Out += std::to_string(Exponent);
    return Out;
  }

  if (Value < 1) {
    // 15 digits in all, the leading 0 among them: 14 after the separator.
    auto Fixed = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::fixed, 14);
    Out.assign(Buf, Fixed.ptr);
    const std::size_t Dot = Out.find('.');
    Out[Dot] = Format.DecimalSeparator;
    TrimFraction(Out, Dot);
    return Out;
  }

  const std::size_t IntegerDigits = static_cast<std::size_t>(Exponent) + 1;
  Out = Digits.substr(0, IntegerDigits);
  if (IntegerDigits < Digits.size()) {
    Out += Format.DecimalSeparator;
    Out += Digits.substr(IntegerDigits);
    TrimFraction(Out, IntegerDigits);
  }
  return Out;
}
