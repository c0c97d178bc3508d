#pragma once
// The conversion page as the program reads it: the currency lists of the page without
// query, and the converted amount of an answer. No widgets here, so that the readers can
// be fuzzed and tested alone.

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/htmldocument.h"

// One entry of a currency list: its text and the page node it refers to.
struct TCurrencyListItem {
  QString Text;
  const TDOMNode* Node;
};

// The longest text a page may give a list entry or the result box; a page with a longer
// one is unreadable. Currency names and converted amounts are a few dozen characters.
inline constexpr qsizetype MaxPageText = 1000;

// The entries a select element gives its list, one per child node in document order;
// none unless the element's first attribute, its ASCII letters lower-cased, is Expected.
// None as well when an entry's text is longer than MaxPageText; TooLong is then set.
std::optional<std::vector<TCurrencyListItem>> CurrencyListItems(const TDOMNode* Select, const char* Expected,
                                                                bool* TooLong = nullptr);

// The currency code of an entry's node: the value of its first attribute; none for a node
// that is no element or has no attribute.
std::optional<QString> CurrencyCode(const TDOMNode* Node);

// What the result box shows for an answer body (ContentType: its HTTP Content-Type): the
// text of its sixth div after the first "=", trimmed of bytes 0 to 32 at both ends; none
// when the page has fewer than six divs or cannot be read, or when the text of the sixth
// div is longer than MaxPageText.
std::optional<QString> ConversionResultText(std::string_view Body, std::string_view ContentType = {});
