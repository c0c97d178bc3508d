#pragma once
// Number formats: reading and writing floating-point numbers with explicit separators,
// independent of the user's locale.

#include <QString>
#include <array>
#include <string>
#include <string_view>

// The runtime's record of number and date format settings. A value-initialised
// record has every setting zero or empty.
struct TFormatSettings {
  unsigned char CurrencyFormat = 0;
  unsigned char NegCurrFormat = 0;
  char ThousandSeparator = 0;
  char DecimalSeparator = 0;
  unsigned char CurrencyDecimals = 0;
  char DateSeparator = 0;
  char TimeSeparator = 0;
  char ListSeparator = 0;
  QString CurrencyString;
  QString ShortDateFormat;
  QString LongDateFormat;
  QString TimeAMString;
  QString TimePMString;
  QString ShortTimeFormat;
  QString LongTimeFormat;
  std::array<QString, 12> ShortMonthNames;
  std::array<QString, 12> LongMonthNames;
  std::array<QString, 7> ShortDayNames;
  std::array<QString, 7> LongDayNames;
  unsigned short TwoDigitYearCenturyWindow = 0;
};

// The runtime's default format: decimal separator ".", thousands separator ",".
// The program never changes it.
extern const TFormatSettings DefaultFormatSettings;

// Reads Text as a floating-point number. The text must be at most 255 characters,
// must not contain the format's thousands separator, and must read, from its first
// character to its last: blanks and tabs, an optional sign, digits with an optional
// decimal separator and at least one digit, an optional exponent ("E" or "e", an
// optional sign, at least one digit). The value is the correctly rounded double.
// A value beyond the range of a double is not read. Returns false and leaves Value
// alone when the text is not such a number.
bool TryStrToFloat(std::string_view Text, double& Value, const TFormatSettings& Format);

// TryStrToFloat, or Default when the text is not a number.
double StrToFloatDef(std::string_view Text, double Default, const TFormatSettings& Format);

// Writes a finite number in general format with 15 significant digits and the format's
// decimal separator: fixed notation with the trailing zeros of the fraction (and a bare
// separator) removed; exponent form ("1E-6", "1.5E20") below 0.00001 and from 16 digits
// before the separator on. The rounding is the exact decimal rounding of the double.
std::string FloatToStr(double Value, const TFormatSettings& Format);
