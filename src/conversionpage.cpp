#include "conversionpage.h"

#include <QByteArray>
#include <QStringDecoder>
#include <memory>

std::optional<std::vector<TCurrencyListItem>> CurrencyListItems(const TDOMNode* Select, const char* Expected,
                                                                bool* TooLong) {
  // The position decides which list an element can feed; its first attribute confirms it.
  const TDOMAttr* First = Select->Attributes()->Item(0);
  if (!First || First->Value.toLocal8Bit().toLower() != Expected) return std::nullopt;
  std::vector<TCurrencyListItem> Items;
  const std::vector<TDOMNode*>& Children = Select->ChildNodes();
  Items.reserve(Children.size());
  for (const TDOMNode* Child : Children) {
    std::optional<QString> Text = Child->TextContent(MaxPageText);
    if (!Text) {
      if (TooLong) *TooLong = true;
      return std::nullopt;
    }
    Items.push_back({std::move(*Text), Child});
  }
  return Items;
}

std::optional<QString> CurrencyCode(const TDOMNode* Node) {
  const TDOMNamedNodeMap* Attributes = Node->Attributes();
  if (!Attributes || Attributes->Length() == 0) return std::nullopt;
  return Attributes->Item(0)->Value;
}

std::optional<QString> ConversionResultText(std::string_view Body, std::string_view ContentType) {
  std::unique_ptr<THTMLDocument> Answer;
  if (!ReadHTMLFile(Answer, Body, ContentType)) return std::nullopt;
  const TDOMElementList Divs = Answer->GetElementsByTagName(QStringLiteral("div"));
  if (Divs.size() < 6) return std::nullopt;
  // Cut and trimmed on the UTF-8 bytes: "=" and the bytes removed never occur inside a
  // multi-byte character.
  const std::optional<QString> Content = Divs[5]->TextContent(MaxPageText);
  if (!Content) return std::nullopt;
  const QByteArray Text = Content->toUtf8();
  std::string_view Amount(Text.constData(), static_cast<std::size_t>(Text.size()));
  if (const std::size_t Equals = Amount.find('='); Equals != std::string_view::npos)
    Amount.remove_prefix(Equals + 1);
  while (!Amount.empty() && static_cast<unsigned char>(Amount.back()) <= 32) Amount.remove_suffix(1);
  while (!Amount.empty() && static_cast<unsigned char>(Amount.front()) <= 32) Amount.remove_prefix(1);
  // QString::fromUtf8 would drop a leading U+FEFF; it is part of the amount.
  QStringDecoder Decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return Decoder(QByteArrayView(Amount.data(), static_cast<qsizetype>(Amount.size())));
}
