// The conversion answer reader: page bytes to the text the result box shows, checked
// against the same rule worked out in characters rather than bytes.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzzcheck.h"
#include "conversionpage.h"
#include "platform/htmldocument.h"

namespace {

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
  const std::optional<QString> Shown = ConversionResultText(Body);
  if (!Shown) return 0;
  FUZZ_CHECK(Shown->isEmpty() || (Shown->front().unicode() > 32 && Shown->back().unicode() > 32));
  THTMLDocument Again;
  Again.Read(Body);
  const TDOMElementList Divs = Again.GetElementsByTagName(QStringLiteral("div"));
  FUZZ_CHECK(Divs.size() >= 6);
  FUZZ_CHECK(*Shown == Expected(Divs[5]->TextContent()));
  return 0;
}
