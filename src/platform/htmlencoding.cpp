/*
 * Decodes the bytes of an HTML page into UTF-8 text, choosing the encoding the way a browser does:
 * a byte order mark first, then the charset of the HTTP Content-Type, then a pre-scan of the first
 * 1024 bytes for a meta element, and finally a guess between UTF-8 and ISO-8859-1. Every label
 * resolves through the Encodings table to a kind. DecodeHTMLPage then hands the bytes to one
 * decoder by that kind: UTF-8 repair, UTF-16, single-byte or iconv. Each decoder appends to the
 * caller's Storage. Bytes that cannot be read become U+FFFD, and input that is already valid UTF-8
 * is returned as a view of itself without a copy.
 */
#include "platform/htmlencoding.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Latin1 is no browser's: it is what the parser reads a page in that names nothing.
enum class TKind { Utf8, Utf16LE, Utf16BE, Windows1252, UserDefined, Replacement, Iconv, Latin1 };

// The encodings browsers read, with the names a page or a server may give them.
struct TEncoding {
  // Selects the decoder in DecodeHTMLPage's switch; IconvName is set only on TKind::Iconv rows.
  TKind Kind;
  const char* IconvName;  // for TKind::Iconv
  // EncodingForLabel splits this on single spaces and compares it to an already lower-cased name,
  // so a label here must hold no blank and no capital letter.
  const char* Labels;     // blank-separated, lower case
};

// Searched from the top, and the first matching label wins; EncodingOf also takes the first row of
// a kind, which makes row 0 the UTF-8 entry.
const TEncoding Encodings[] = {
    {TKind::Utf8, nullptr, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {TKind::Iconv, "IBM866", "866 cp866 csibm866 ibm866"},
    {TKind::Iconv, "ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {TKind::Iconv, "ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {TKind::Iconv, "ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {TKind::Iconv, "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {TKind::Iconv, "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {TKind::Iconv, "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {TKind::Iconv, "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical"},
    {TKind::Iconv, "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {TKind::Iconv, "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {TKind::Iconv, "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {TKind::Iconv, "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {TKind::Iconv, "ISO-8859-16", "iso-8859-16"},
    {TKind::Iconv, "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {TKind::Iconv, "KOI8-U", "koi8-ru koi8-u"},
    {TKind::Iconv, "MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {TKind::Iconv, "WINDOWS-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {TKind::Iconv, "CP1250", "cp1250 windows-1250 x-cp1250"},
    {TKind::Iconv, "CP1251", "cp1251 windows-1251 x-cp1251"},
    {TKind::Windows1252, nullptr,
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
     "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {TKind::Iconv, "CP1253", "cp1253 windows-1253 x-cp1253"},
    {TKind::Iconv, "CP1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {TKind::Iconv, "CP1255", "cp1255 windows-1255 x-cp1255"},
    {TKind::Iconv, "CP1256", "cp1256 windows-1256 x-cp1256"},
    {TKind::Iconv, "CP1257", "cp1257 windows-1257 x-cp1257"},
    {TKind::Iconv, "CP1258", "cp1258 windows-1258 x-cp1258"},
    {TKind::Iconv, "MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    // Browsers read GBK with the GB18030 decoder.
    {TKind::Iconv, "GB18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk gb18030"},
    {TKind::Iconv, "BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {TKind::Iconv, "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {TKind::Iconv, "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {TKind::Iconv, "WINDOWS-31J", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {TKind::Iconv, "CP949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    // Encodings that let text pass unseen; browsers read a page in them as one U+FFFD.
    {TKind::Replacement, nullptr, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {TKind::Utf16BE, nullptr, "unicodefffe utf-16be"},
    {TKind::Utf16LE, nullptr, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {TKind::UserDefined, nullptr, "x-user-defined"},
};

// Has no labels, so no name from a page or server can select it; only DecodeHTMLPage's fallback
// reaches it, through EncodingOf.
const TEncoding Latin1{TKind::Latin1, nullptr, ""};

// Returns the first table row of that kind; Latin1 lives outside the table and is checked first.
const TEncoding& EncodingOf(TKind Kind) {
  if (Kind == TKind::Latin1) return Latin1;
  for (const TEncoding& Encoding : Encodings)
    if (Encoding.Kind == Kind) return Encoding;
  return Encodings[0];
}

// HTML's ASCII whitespace: space, tab, LF, FF and CR; a vertical tab is not blank here.
bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r'; }
// Folds ASCII letters only, so bytes of multibyte sequences pass through unchanged.
char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Only Text is folded, so Prefix must already be lower case: "CharSet=" matches the prefix
// "charset=".
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t I = 0; I < Prefix.size(); ++I)
    if (Lower(Text[I]) != Prefix[I]) return false;
  return true;
}

// The encoding a label names, or null.
const TEncoding* EncodingForLabel(std::string_view Label) {
  while (!Label.empty() && IsBlank(Label.front())) Label.remove_prefix(1);
  while (!Label.empty() && IsBlank(Label.back())) Label.remove_suffix(1);
  // No label in the table is longer than 32 bytes, so a longer one cannot match; the check also
  // bounds the copy into Name.
  if (Label.empty() || Label.size() > 32) return nullptr;
  std::string Name;
  for (char C : Label) Name += Lower(C);
  for (const TEncoding& Encoding : Encodings) {
    // End is the next space or the end of the list; the step of End + 1 skips that space, and the
    // min keeps the step within the string at the last label. For example, "866 cp866" yields
    // "866" first, then "cp866".
    for (std::string_view Labels = Encoding.Labels; !Labels.empty();) {
      const std::size_t End = std::min(Labels.find(' '), Labels.size());
      if (Labels.substr(0, End) == Name) return &Encoding;
      Labels.remove_prefix(std::min(End + 1, Labels.size()));
    }
  }
  return nullptr;
}

// The charset parameter of a Content-Type value, unquoted; empty when it has none.
std::string CharsetOfContentType(std::string_view Type) {
  // For "text/html; Charset=\"utf-8\"", the text after the first semicolon loses its leading
  // blank, matches "charset=" without regard to case, and the quoted branch returns utf-8.
  for (std::size_t Semicolon = Type.find(';'); Semicolon != std::string_view::npos;
       Semicolon = Type.find(';', Semicolon + 1)) {
    std::string_view Parameter = Type.substr(Semicolon + 1);
    while (!Parameter.empty() && IsBlank(Parameter.front())) Parameter.remove_prefix(1);
    if (!StartsWithNoCase(Parameter, "charset=")) continue;
    Parameter.remove_prefix(8);
    if (!Parameter.empty() && Parameter.front() == '"') {
      std::string Value;
      // A backslash keeps the next byte as it is; a value with no closing quote takes the rest of
      // the string.
      for (std::size_t I = 1; I < Parameter.size() && Parameter[I] != '"'; ++I) {
        if (Parameter[I] == '\\' && I + 1 < Parameter.size()) ++I;
        Value += Parameter[I];
      }
      return Value;
    }
    // A bare value ends at the next ';' or at the end; trailing blanks are kept here and trimmed
    // later by EncodingForLabel.
    return std::string(Parameter.substr(0, std::min(Parameter.find(';'), Parameter.size())));
  }
  return {};
}

// The encoding named in the content attribute of a meta element: "charset", blanks, "=",
// blanks, then a quoted or a bare name.
const TEncoding* EncodingOfMetaContent(std::string_view Content) {
  // Each "charset" found is tried in turn; when it is not followed by blanks and then '=', the
  // search resumes after it. For "text/html; charset = koi8-r" the word is found at 11, Position
  // moves past the blanks to '=', and the bare name "koi8-r" is read up to the end.
  std::size_t Position = 0;
  for (;;) {
    std::size_t Found = std::string_view::npos;
    // I + 7 <= size keeps the seven-byte comparison inside Content.
    for (std::size_t I = Position; I + 7 <= Content.size(); ++I)
      if (StartsWithNoCase(Content.substr(I), "charset")) {
        Found = I;
        break;
      }
    if (Found == std::string_view::npos) return nullptr;
    Position = Found + 7;
    while (Position < Content.size() && IsBlank(Content[Position])) ++Position;
    if (Position < Content.size() && Content[Position] == '=') break;
  }
  ++Position;
  while (Position < Content.size() && IsBlank(Content[Position])) ++Position;
  if (Position == Content.size()) return nullptr;
  const char Quote = Content[Position];
  if (Quote == '"' || Quote == '\'') {
    const std::size_t Close = Content.find(Quote, Position + 1);
    // A quote that is never closed names nothing.
    if (Close == std::string_view::npos) return nullptr;
    return EncodingForLabel(Content.substr(Position + 1, Close - Position - 1));
  }
  std::size_t End = Position;
  while (End < Content.size() && !IsBlank(Content[End]) && Content[End] != ';') ++End;
  return EncodingForLabel(Content.substr(Position, End - Position));
}

// Reads the attributes of a tag the way a browser's pre-scan does: names and values with
// their ASCII letters lower-cased.
class TPrescan {
 public:
  // Head is a view of at most the first 1024 bytes, so a tag cut off at that limit ends the scan
  // without a result.
  explicit TPrescan(std::string_view Head) : FText(Head) {}

  // Scans left to right. A comment is skipped whole and a meta tag is inspected. Any other tag is
  // consumed attribute by attribute, so a '>' inside a quoted value does not end it. "<!", "</"
  // and "<?" forms skip to the next '>'. The first meta that names a usable encoding decides, and
  // later ones are never read.
  const TEncoding* Run() {
    while (FAt < FText.size()) {
      const std::string_view Rest = FText.substr(FAt);
      if (Rest.starts_with("<!--")) {
        const std::size_t End = FText.find("-->", FAt + 2);
        if (End == std::string_view::npos) return nullptr;
        FAt = End + 3;
      } else if (StartsWithNoCase(Rest, "<meta") && Rest.size() > 5 && (IsBlank(Rest[5]) || Rest[5] == '/')) {
        FAt += 5;
        if (const TEncoding* Found = Meta()) return Found;
      } else if (Rest[0] == '<' && Rest.size() > 1 &&
                 (IsLetter(Rest[1]) || (Rest[1] == '/' && Rest.size() > 2 && IsLetter(Rest[2])))) {
        while (FAt < FText.size() && !IsBlank(FText[FAt]) && FText[FAt] != '>') ++FAt;
        // The names and values read here are discarded; reading them only moves FAt past the tag.
        std::string Name, Value;
        while (Attribute(Name, Value)) {
        }
        // Steps over the '>' (or the last byte) that ended the attributes.
        ++FAt;
      } else if (Rest.starts_with("<!") || Rest.starts_with("</") || Rest.starts_with("<?")) {
        const std::size_t End = FText.find('>', FAt);
        if (End == std::string_view::npos) return nullptr;
        FAt = End + 1;
      } else {
        ++FAt;
      }
    }
    return nullptr;
  }

 private:
  static bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

  const TEncoding* Meta() {
    bool GotPragma = false, NeedPragma = false, Decided = false;
    const TEncoding* Charset = nullptr;
    std::string Seen = " ", Name, Value;
    while (Attribute(Name, Value)) {
      if (Seen.find(" " + Name + " ") != std::string::npos) continue;
      Seen += Name + " ";
      if (Name == "http-equiv") {
        GotPragma = GotPragma || Value == "content-type";
      } else if (Name == "content" && !Decided) {
        Charset = EncodingOfMetaContent(Value);
        if (Charset) NeedPragma = Decided = true;
      } else if (Name == "charset") {
        Charset = EncodingForLabel(Value);
        NeedPragma = false;
        Decided = true;
      }
    }
    if (!Decided || (NeedPragma && !GotPragma) || !Charset) return nullptr;
    // A page that names UTF-16 in ASCII bytes is not UTF-16.
    if (Charset->Kind == TKind::Utf16LE || Charset->Kind == TKind::Utf16BE) return &EncodingOf(TKind::Utf8);
    // A meta that names x-user-defined reads as windows-1252.
    if (Charset->Kind == TKind::UserDefined) return &EncodingOf(TKind::Windows1252);
    return Charset;
  }

  // False at the end of the tag (or of the bytes).
  bool Attribute(std::string& Name, std::string& Value) {
    Name.clear();
    Value.clear();
    while (FAt < FText.size() && (IsBlank(FText[FAt]) || FText[FAt] == '/')) ++FAt;
    if (FAt >= FText.size() || FText[FAt] == '>') return false;
    for (;; ++FAt) {
      if (FAt >= FText.size()) return false;
      const char C = FText[FAt];
      if (C == '=' && !Name.empty()) break;
      if (IsBlank(C)) {
        while (FAt < FText.size() && IsBlank(FText[FAt])) ++FAt;
        // After the blanks, anything other than '=' means the attribute has no value; FAt stays on
        // that byte for the next call.
        if (FAt >= FText.size() || FText[FAt] != '=') return true;
        break;
      }
      // A '/' or '>' is not consumed: on the next call the '/' is skipped as a separator, and the
      // '>' ends the tag.
      if (C == '/' || C == '>') return true;
      Name += Lower(C);
    }
    ++FAt;  // the "="
    while (FAt < FText.size() && IsBlank(FText[FAt])) ++FAt;
    if (FAt >= FText.size()) return false;
    const char Quote = FText[FAt];
    if (Quote == '"' || Quote == '\'') {
      for (++FAt; FAt < FText.size(); ++FAt) {
        if (FText[FAt] == Quote) {
          ++FAt;
          return true;
        }
        Value += Lower(FText[FAt]);
      }
      return false;
    }
    // In "a=>" the value is empty and the '>' is left to end the tag.
    if (Quote == '>') return true;
    for (; FAt < FText.size(); ++FAt) {
      if (IsBlank(FText[FAt]) || FText[FAt] == '>') return true;
      Value += Lower(FText[FAt]);
    }
    return false;
  }

  // A view of the caller's bytes, which must outlive the pre-scan; FAt is the one cursor that Run,
  // Meta and Attribute all advance.
  std::string_view FText;
  std::size_t FAt = 0;
};

// Expects Code to be at most U+10FFFF and not a surrogate, which its callers ensure. For example,
// U+20AC appends E2 82 AC.
void AppendUtf8(std::string& Into, char32_t Code) {
  if (Code < 0x80) {
    Into += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Into += static_cast<char>(0xC0 | (Code >> 6));
    Into += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Into += static_cast<char>(0xE0 | (Code >> 12));
    Into += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Into += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Into += static_cast<char>(0xF0 | (Code >> 18));
    Into += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Into += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Into += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of Bytes (strict: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0 when it is none; Taken then
// holds how many bytes make the longest start of one, at least 1.
std::size_t Utf8Sequence(std::string_view Bytes, std::size_t& Taken) {
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  const unsigned char C = P[0];
  Taken = 1;
  if (C < 0x80) return 1;
  std::size_t Count;
  unsigned char Low = 0x80, High = 0xBF;
  if (C >= 0xC2 && C <= 0xDF) {
    Count = 1;
  } else if (C >= 0xE0 && C <= 0xEF) {
    Count = 2;
    if (C == 0xE0) Low = 0xA0;
    if (C == 0xED) High = 0x9F;
  } else if (C >= 0xF0 && C <= 0xF4) {
    Count = 3;
    if (C == 0xF0) Low = 0x90;
    if (C == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t I = 1; I <= Count; ++I) {
    if (I >= Bytes.size() || P[I] < Low || P[I] > High) return 0;
    Low = 0x80;
    High = 0xBF;
    Taken = I + 1;
  }
  return Count + 1;
}

// ASCII takes the fast path. The result is the offset of the first invalid or truncated sequence,
// so it equals the size only for fully valid input.
std::size_t ValidUtf8Prefix(std::string_view Bytes) {
  std::size_t At = 0, Taken;
  while (At < Bytes.size()) {
    if (static_cast<unsigned char>(Bytes[At]) < 0x80) {
      ++At;
      continue;
    }
    const std::size_t Length = Utf8Sequence(Bytes.substr(At), Taken);
    if (Length == 0) break;
    At += Length;
  }
  return At;
}

// Each invalid run of Taken bytes becomes one U+FFFD; for E2 82 41 that gives U+FFFD followed by
// 'A'.
void DecodeUtf8(std::string_view Bytes, std::string& Into) {
  Into.reserve(Bytes.size() + Bytes.size() / 2);
  for (std::size_t At = 0, Taken; At < Bytes.size();) {
    const std::size_t Length = Utf8Sequence(Bytes.substr(At), Taken);
    if (Length > 0) {
      Into.append(Bytes.substr(At, Length));
      At += Length;
    } else {
      Into.append(ReplacementCharacter);
      At += Taken;
    }
  }
}

// A high surrogate followed by a low one becomes a single code point: D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate becomes U+FFFD, and the next unit is then read
// on its own.
void DecodeUtf16(std::string_view Bytes, bool LittleEndian, std::string& Into) {
  Into.reserve(Bytes.size() / 2 * 3);
  const auto Unit = [&](std::size_t At) {
    const auto First = static_cast<unsigned char>(Bytes[At]), Second = static_cast<unsigned char>(Bytes[At + 1]);
    return static_cast<char32_t>(LittleEndian ? First | Second << 8 : First << 8 | Second);
  };
  std::size_t At = 0;
  for (; At + 1 < Bytes.size(); At += 2) {
    char32_t Code = Unit(At);
    // At + 3 < size ensures the second unit is complete before it is read.
    if (Code >= 0xD800 && Code <= 0xDBFF && At + 3 < Bytes.size() && Unit(At + 2) >= 0xDC00 &&
        Unit(At + 2) <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Unit(At + 2) - 0xDC00);
      At += 2;
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      Code = 0xFFFD;
    }
    AppendUtf8(Into, Code);
  }
  // An odd byte left at the end becomes one U+FFFD.
  if (At < Bytes.size()) Into.append(ReplacementCharacter);
}

// Appends to Into. ASCII is copied as is. For x-user-defined, bytes 0x80–0xFF map to
// U+F780–U+F7FF. Otherwise a byte maps to the code point of the same value, except windows-1252's
// 0x80–0x9F, which come from the table. For example, 0xE9 read as Latin1 appends C3 A9.
void DecodeSingleBytes(std::string_view Bytes, TKind Kind, std::string& Into) {
  // 0x80 to 0x9F of windows-1252; the rest of its bytes are those of ISO-8859-1.
  static const char16_t High1252[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  Into.reserve(Into.size() + 2 * Bytes.size());
  for (const char Byte : Bytes) {
    const auto C = static_cast<unsigned char>(Byte);
    if (C < 0x80)
      Into += Byte;
    else if (Kind == TKind::UserDefined)
      AppendUtf8(Into, 0xF780 + C - 0x80);
    else if (Kind == TKind::Windows1252 && C < 0xA0)
      AppendUtf8(Into, High1252[C - 0x80]);
    else
      AppendUtf8(Into, C);
  }
}

// When iconv cannot open the encoding, the page is decoded as windows-1252 instead. Otherwise the
// output goes through 16 KiB blocks: E2BIG only means the block is full, EILSEQ adds one U+FFFD
// and skips one input byte, and any other error stops with what was converted so far.
void DecodeWithIconv(std::string_view Bytes, const char* Name, std::string& Into) {
  const iconv_t Converter = iconv_open("UTF-8", Name);
  if (Converter == reinterpret_cast<iconv_t>(-1)) {
    DecodeSingleBytes(Bytes, TKind::Windows1252, Into);
    return;
  }
  Into.reserve(Bytes.size() + Bytes.size() / 2);
  char* In = const_cast<char*>(Bytes.data());
  std::size_t InLeft = Bytes.size();
  char Block[16384];
  while (InLeft > 0) {
    char* Out = Block;
    std::size_t OutLeft = sizeof Block;
    const std::size_t Result = iconv(Converter, &In, &InLeft, &Out, &OutLeft);
    const int Error = Result == static_cast<std::size_t>(-1) ? errno : 0;
    Into.append(Block, static_cast<std::size_t>(Out - Block));
    if (Error == EILSEQ) {
      Into.append(ReplacementCharacter);
      ++In;
      --InLeft;
    } else if (Error == EINVAL) {  // cut inside a character
      Into.append(ReplacementCharacter);
      break;
    } else if (Error != 0 && Error != E2BIG) {
      break;
    }
  }
  // What a stateful encoding still holds.
  char* Out = Block;
  std::size_t OutLeft = sizeof Block;
  // A null input asks iconv for the bytes that return a stateful encoding to its initial state.
  iconv(Converter, nullptr, nullptr, &Out, &OutLeft);
  Into.append(Block, static_cast<std::size_t>(Out - Block));
  iconv_close(Converter);
}

}  // namespace

// A byte order mark is removed and beats any declared charset; the pre-scan looks at the first
// 1024 bytes after that mark.
std::string_view DecodeHTMLPage(std::string_view Bytes, std::string_view ContentType, std::string& Storage) {
  Storage.clear();
  const TEncoding* Encoding = nullptr;
  if (Bytes.starts_with("\xEF\xBB\xBF")) {
    Bytes.remove_prefix(3);
    Encoding = &EncodingOf(TKind::Utf8);
  } else if (Bytes.starts_with("\xFF\xFE") || Bytes.starts_with("\xFE\xFF")) {
    Encoding = &EncodingOf(Bytes[0] == '\xFF' ? TKind::Utf16LE : TKind::Utf16BE);
    Bytes.remove_prefix(2);
  }
  // No charset in ContentType, or one the table does not know, gives null, and the pre-scan runs
  // instead.
  if (!Encoding) Encoding = EncodingForLabel(CharsetOfContentType(ContentType));
  if (!Encoding) Encoding = TPrescan(Bytes.substr(0, 1024)).Run();

  // A page that names nothing is UTF-8 when it is valid UTF-8; otherwise the parser reads
  // it as ISO-8859-1, and so it still does.
  const bool Utf8 = (!Encoding || Encoding->Kind == TKind::Utf8) && ValidUtf8Prefix(Bytes) == Bytes.size();
  if (!Encoding && !Utf8) Encoding = &EncodingOf(TKind::Latin1);
  if (!Encoding || Encoding->Kind == TKind::Utf8) {
    // Valid UTF-8 is returned as a view of Bytes (without any BOM), and Storage stays empty; UTF-8
    // that is declared but invalid is repaired into Storage.
    if (Utf8) return Bytes;
    DecodeUtf8(Bytes, Storage);
    return Storage;
  }
  switch (Encoding->Kind) {
    case TKind::Utf16LE:
    case TKind::Utf16BE:
      DecodeUtf16(Bytes, Encoding->Kind == TKind::Utf16LE, Storage);
      break;
    case TKind::Windows1252:
    case TKind::UserDefined:
    case TKind::Latin1:
      DecodeSingleBytes(Bytes, Encoding->Kind, Storage);
      break;
    case TKind::Replacement:
      // A non-empty page becomes a single U+FFFD; an empty page stays empty.
      if (!Bytes.empty()) Storage.assign(ReplacementCharacter);
      break;
    // Only TKind::Iconv reaches this case, because UTF-8 and every other kind are handled above.
    default:
      DecodeWithIconv(Bytes, Encoding->IconvName, Storage);
      break;
  }
  return Storage;
}
