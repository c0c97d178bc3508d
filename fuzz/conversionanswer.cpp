// The conversion answer reader: page bytes to the text the result box shows.
//
// ResultText repeats the few lines of the window's answer handling (the sixth div, the
// text after its first "=", trimmed); the document is the program's own reader. It differs
// from the window in one point: QString::fromUtf8 skips a U+FEFF at the start of the text,
// which the window loses that way ("1 = \uFEFF5" shows "5"); here it is kept.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzzcheck.h"
#include "platform/htmldocument.h"

namespace {

// As the window; no value when the answer leaves the result box as it was.
std::optional<QString> ResultText(std::string_view Body) {
  std::unique_ptr<THTMLDocument> Answer;
  ReadHTMLFile(Answer, Body);
  const TDOMElementList Divs = Answer->GetElementsByTagName(QStringLiteral("div"));
  if (Divs.size() < 6) return std::nullopt;
  const QByteArray Text = Divs[5]->TextContent().toUtf8();
  std::string_view Amount(Text.constData(), static_cast<std::size_t>(Text.size()));
  if (const std::size_t Equals = Amount.find('='); Equals != std::string_view::npos)
    Amount.remove_prefix(Equals + 1);
  while (!Amount.empty() && static_cast<unsigned char>(Amount.back()) <= 32) Amount.remove_suffix(1);
  while (!Amount.empty() && static_cast<unsigned char>(Amount.front()) <= 32) Amount.remove_prefix(1);
  QStringDecoder Decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return Decoder(QByteArrayView(Amount.data(), static_cast<qsizetype>(Amount.size())));
}

// The same rule in characters rather than bytes.
QString Expected(const QString& Text) {
  const qsizetype Equals = Text.indexOf(u'=');
  QString Rest = Equals < 0 ? Text : Text.mid(Equals + 1);
  while (!Rest.isEmpty() && Rest.back().unicode() <= 32) Rest.chop(1);
  while (!Rest.isEmpty() && Rest.front().unicode() <= 32) Rest.remove(0, 1);
  return Rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Body(reinterpret_cast<const char*>(Data), Size);
  const std::optional<QString> Shown = ResultText(Body);
  if (!Shown) return 0;
  FUZZ_CHECK(Shown->isEmpty() || (Shown->front().unicode() > 32 && Shown->back().unicode() > 32));
  THTMLDocument Again;
  Again.Read(Body);
  const TDOMElementList Divs = Again.GetElementsByTagName(QStringLiteral("div"));
  FUZZ_CHECK(Divs.size() >= 6);
  FUZZ_CHECK(*Shown == Expected(Divs[5]->TextContent()));
  return 0;
}
