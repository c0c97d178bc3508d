// One conversion: the checks of Convert, the request it sends on a worker, and the
// reading of the answer into the result box.

#include <thread>

#include "support/pagebytes.h"
#include "support/converterfixture.h"
#include "support/latin1locale.h"

namespace {

using TScript = TLoopbackServer::TScript;

// Builds a one-step script: the whole answer is sent after DelayMs. HoldMs and Reset keep their
// defaults of 0 and false, so the server then closes the connection in order.
TScript Send(std::string Bytes, int DelayMs = 0) {
  TScript Script;
  Script.Steps.push_back({std::move(Bytes), DelayMs});
  return Script;
}

// Every test here starts from a form with loaded lists and the pair US Dollar to Euro. Only the
// amount and the server's answer vary between tests.
class ConversionTest : public TConverterFixture {
 protected:
  void SetUp() override {
    TConverterFixture::SetUp();
    // A fatal failure in the base setup means the fixture is not ready. Returning here keeps the
    // form from being built on it, and GoogleTest then skips the test body.
    if (HasFatalFailure()) return;
    CreateLoadedForm();
    Choose(Form->CurrencyFromComboBox, "US Dollar");
    Choose(Form->CurrencyToComboBox, "Euro");
  }
  // Returns a reference to the form's worker pointer through the probe. Tests use it to see
  // whether Convert made a worker, kept the old one or released it.
  std::unique_ptr<THTTPThread>& Worker() { return TQuorvixFormProbe::ConversionThread(*Form); }
};

// The typed "2.50" goes out as "a=2.5", so the amount is read as a number and written again rather
// than copied. The indicator shows while the request runs and hides once its end is handled.
TEST_F(ConversionTest, SendsTheQueryAndShowsTheResult) {
  Form->CurrencyResultEdit->setText("old");
  Form->CurrencyValueEdit->setText("2.50");
  PressEnter();
  EXPECT_FALSE(Form->AniIndicator1->isHidden());
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "2.3 Euro");
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  ASSERT_EQ(ConversionRequests().size(), 1u);
  // Compares only the request line: the recorded head up to its first CR LF.
  EXPECT_EQ(ConversionRequests()[0].substr(0, ConversionRequests()[0].find("\r\n")),
            "GET /finance/converter?a=2.5&from=USD&to=EUR HTTP/1.0");
  // The finished worker stays until the next Convert.
  ASSERT_NE(Worker(), nullptr);
  EXPECT_TRUE(Worker()->Finished());
}

// Each round waits until the request is handled before pressing again, because Enter on a busy
// worker is dropped. Three recorded requests show that every modifier, and the disabled button,
// still lead to a conversion.
TEST_F(ConversionTest, EnterConvertsWithModifiersAndWhileTheButtonIsDisabled) {
  Form->CurrencyValueEdit->setText("1");
  Form->ConvertButton->setEnabled(false);
  for (Qt::KeyboardModifiers Modifiers : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
    PressEnter(Modifiers);
    ASSERT_TRUE(WaitUntilHandled());
  }
  EXPECT_EQ(ConversionRequests().size(), 3u);
  EXPECT_EQ(Form->CurrencyValueEdit->text(), "1");
}

// Zero, negatives, words, comma separators, a trailing space, an overflowing 1e400 and a lone sign
// or point are all refused before any worker exists. The 200 ms wait gives a stray request time to
// reach the server before the check that none arrived.
TEST_F(ConversionTest, AmountsThatAreNotAPositiveNumberDoNothing) {
  for (const char* Amount : {"0", "-5", "abc", "1,5", "1,000", "", "12 ", "1e400", "+", "."}) {
    Form->CurrencyValueEdit->setText(QString::fromLatin1(Amount));
    PressEnter();
    EXPECT_EQ(Worker(), nullptr) << Amount;
    EXPECT_TRUE(Form->AniIndicator1->isHidden()) << Amount;
  }
  QTest::qWait(200);
  EXPECT_TRUE(ConversionRequests().empty());
}

TEST_F(ConversionTest, AmountIsWrittenWithFifteenDigits) {
  struct TCase {
    const char* Typed;
    const char* Sent;
  };
  // Amounts go out with at most fifteen significant digits. For example, 123456789.123456789
  // rounds to 123456789.123457 (nine digits plus six). 1000000000000000 has sixteen digits and is
  // written 1E15, and 0.000001 is written 1E-6. Leading spaces are accepted.
  const TCase Cases[] = {{"  12", "12"},        {".5", "0.5"},       {"1e3", "1000"},
                         {"0.000001", "1E-6"},  {"1000000000000000", "1E15"},
                         {"123456789.123456789", "123456789.123457"}};
  for (const TCase& Case : Cases) {
    Form->CurrencyValueEdit->setText(QString::fromLatin1(Case.Typed));
    Form->ConvertButtonClick(Form->ConvertButton);
    ASSERT_TRUE(WaitUntilHandled());
  }
  const std::vector<std::string> Requests = ConversionRequests();
  ASSERT_EQ(Requests.size(), std::size(Cases));
  // The server records requests in order of arrival, so Requests[I] belongs to Cases[I]. The
  // trailing space in the searched text pins the end of the query just before " HTTP/1.0".
  for (std::size_t I = 0; I < Requests.size(); ++I)
    EXPECT_NE(Requests[I].find(std::string("?a=") + Cases[I].Sent + "&from=USD&to=EUR "), std::string::npos)
        << Requests[I];
}

TEST_F(ConversionTest, OneRequestAtATime) {
  // The 400 ms delay keeps the first worker busy through the second Enter and the click. Both are
  // dropped, and Worker() still points to First.
  ConversionAnswer = [](const std::string&) {
    return Send(TLoopbackServer::HTTPAnswer(200, AnswerPage("1 USD = 0.9 EUR")), 400);
  };
  Form->CurrencyValueEdit->setText("1");
  PressEnter();
  THTTPThread* First = Worker().get();
  PressEnter();  // busy: dropped, not queued
  Form->ConvertButtonClick(Form->ConvertButton);
  EXPECT_EQ(Worker().get(), First);
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(ConversionRequests().size(), 1u);
  // Once handled, the next Convert releases the finished worker and sends anew.
  PressEnter();
  EXPECT_NE(Worker().get(), nullptr);
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(ConversionRequests().size(), 2u);
  // An amount that does not pass still releases the finished worker.
  Form->CurrencyValueEdit->setText("0");
  PressEnter();
  EXPECT_EQ(Worker(), nullptr);
}

TEST_F(ConversionTest, ConvertBetweenTheEndOfTheRequestAndItsHandlingDoesNothing) {
  Form->CurrencyValueEdit->setText("1");
  PressEnter();
  // Without running the event loop, the request ends but its end is not handled yet.
  for (int I = 0; I < 500 && !Worker()->Terminated(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Worker()->Terminated());
  EXPECT_FALSE(Worker()->Finished());
  THTTPThread* First = Worker().get();
  // Convert in this window keeps the same worker and sends nothing. The pending end is still
  // handled later and shows its result.
  TQuorvixFormProbe::Convert(*Form);
  EXPECT_EQ(Worker().get(), First);
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(Form->CurrencyResultEdit->text(), "2.3 Euro");
  EXPECT_EQ(ConversionRequests().size(), 1u);
}

// Index 7 lies past the list and -1 means no choice. Neither makes a worker or shows the
// indicator.
TEST_F(ConversionTest, ChosenItemsMustReferToAnElementWithAttributes) {
  Form->CurrencyValueEdit->setText("1");
  // A position outside the list.
  Form->CurrencyFromComboBox->SetItemIndex(7);
  PressEnter();
  EXPECT_EQ(Worker(), nullptr);
  Form->CurrencyFromComboBox->SetItemIndex(-1);
  PressEnter();
  EXPECT_EQ(Worker(), nullptr);
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
}

class ItemNodeTest : public TConverterFixture {
 protected:
  // The request line of one conversion of 3 between the only items of two lists whose
  // options have these values.
  std::string RequestLineFor(const QByteArray& From, const QByteArray& To) {
    Page = "<html><body><select name=\"from\"><option value=\"" + From.toStdString() +
           "\">From</option></select><select name=\"to\"><option value=\"" + To.toStdString() +
           "\">To</option></select></body></html>";
    CreateLoadedForm();
    Form->CurrencyValueEdit->setText("3");
    PressEnter();
    if (!WaitUntilHandled() || ConversionRequests().size() != 1) return "no single request";
    const std::string Request = ConversionRequests()[0];
    return Request.substr(0, Request.find("\r\n"));
  }
};

// Both the text "Gold" between options and the option "Silver" without a value appear as items,
// but Enter on either makes no worker. Choosing US Dollar afterwards shows that the form still
// converts.
TEST_F(ItemNodeTest, TextNodesAndElementsWithoutAttributesHaveNoCode) {
  Page = "<html><body><select name=\"from\"><option value=\"USD\">US Dollar</option>Gold"
         "<option>Silver</option></select><select name=\"to\"><option value=\"EUR\">Euro</option></select>"
         "</body></html>";
  CreateLoadedForm();
  Form->CurrencyValueEdit->setText("1");
  for (const char* Text : {"Gold", "Silver"}) {
    Choose(Form->CurrencyFromComboBox, Text);
    PressEnter();
    EXPECT_EQ(TQuorvixFormProbe::ConversionThread(*Form), nullptr) << Text;
    EXPECT_TRUE(Form->AniIndicator1->isHidden());
  }
  Choose(Form->CurrencyFromComboBox, "US Dollar");
  PressEnter();
  EXPECT_NE(TQuorvixFormProbe::ConversionThread(*Form), nullptr);
  ASSERT_TRUE(WaitUntilHandled());
}

TEST_F(ItemNodeTest, CodesAreSentAsThePageGivesThem) {
  // The entity is decoded to "&", while the space and the two non-ASCII bytes go into the query
  // unescaped.
  EXPECT_EQ(RequestLineFor("U S&amp;D", "\xC3\x89UR"), "GET /finance/converter?a=3&from=U S&D&to=\xC3\x89UR HTTP/1.0");
}

TEST_F(ItemNodeTest, TheURLGoesOutInTheLocalesCharacterSet) {
  const TLatin1Locale Latin1;
  if (!Latin1.Active()) GTEST_SKIP() << "no de_DE.ISO-8859-1 locale could be built (scripts/deps installs locales)";
  // Under the Latin-1 locale, the same two-byte code goes out as one byte.
  EXPECT_EQ(RequestLineFor("USD", "\xC3\x89UR"), "GET /finance/converter?a=3&from=USD&to=\xC9UR HTTP/1.0");
}

TEST_F(ItemNodeTest, PlaceholdersConvertNothing) {
  // The lists are never loaded here, so only placeholders can be chosen and Enter makes no worker.
  CreateForm(Server.URL("/finance/converter"));
  Form->CurrencyValueEdit->setText("1");
  PressEnter();
  EXPECT_EQ(TQuorvixFormProbe::ConversionThread(*Form), nullptr);
}

struct TAnswerCase {
  const char* Name;
  std::string Answer;
  const char* Shown;  // null: the box keeps "previous"
};
// Prints only the name, so failure messages do not dump long answer bytes.
void PrintTo(const TAnswerCase& Case, std::ostream* Out) { *Out << Case.Name; }


std::string Ok(const std::string& Body) { return TLoopbackServer::HTTPAnswer(200, Body); }
// Count sibling divs; the sixth holds Sixth. Divs(5) has no sixth div, so a page built from it has
// no result.
std::string Divs(int Count, const std::string& Sixth = "") {
  std::string Body = "<html><body>";
  for (int I = 1; I <= Count; ++I) Body += I == 6 ? "<div>" + Sixth + "</div>" : "<div>d</div>";
  return Body + "</body></html>";
}



// An unclosed p tag with Count bare attributes. At 20000 attributes the page counts as too costly
// to read.
std::string ManyAttributes(int Count) {
  std::string Tag = "<p";
  for (int I = 0; I < Count; ++I) Tag += " a" + std::to_string(I);
  return Tag + ">";
}

// The longest result a page may give: its sixth div holds 1,000 characters.
const std::string LongestResult(996, '9');

// Combines ConversionTest's loaded form with a TAnswerCase parameter.
class AnswerTest : public ConversionTest, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(AnswerTest, ReadsTheTextAfterTheFirstEqualsSignOfTheSixthDiv) {
  const std::string Answer = GetParam().Answer;
  // The answer is sent in one step, then the connection is closed. A null Shown means the box must
  // still read "previous".
  ConversionAnswer = [Answer](const std::string&) { return Send(Answer); };
  Form->CurrencyResultEdit->setText("previous");
  Form->CurrencyValueEdit->setText("1");
  PressEnter();
  // A long answer takes its time under the sanitizers.
  ASSERT_TRUE(WaitUntilHandled(60000));
  EXPECT_EQ(Form->CurrencyResultEdit->text(), QString::fromUtf8(GetParam().Shown ? GetParam().Shown : "previous"));
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
}

// Divs are counted in document order whatever their nesting. In WorkedExample the outer div is the
// first, its two children are the second and third, and two siblings are the fourth and fifth. The
// last div is therefore the sixth, and its text "\n10 AAA = 8.25 BBB\n" gives "8.25 BBB". The text
// after the first equals sign is trimmed of spaces and newlines, but a non-breaking space is kept.
// A 404, 302 or 204 status, or a cut-short body, keeps the previous result.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        TAnswerCase{"CutShortAfterA200", "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + Divs(6, "1 = 2"), nullptr},
        TAnswerCase{"NotFound", TLoopbackServer::HTTPAnswer(404, Divs(6, "1 = 2")), nullptr},
        TAnswerCase{"Redirect", TLoopbackServer::HTTPAnswer(302, Divs(6, "1 = 2")), nullptr},
        TAnswerCase{"NoContent", TLoopbackServer::HTTPAnswer(204, Divs(6, "1 = 2")), nullptr},
        TAnswerCase{"FiveDivs", Ok(Divs(5)), nullptr},
        TAnswerCase{"SixDivs", Ok(Divs(6, "1 AAA = 0.5 BBB")), "0.5 BBB"},
        TAnswerCase{"NestedInTheFifth",
                    Ok("<div>1</div><div>2</div><div>3</div><div>4</div><div>5<div>1 A = 7 B</div></div>"), "7 B"},
        TAnswerCase{"CapitalTags", Ok("<DIV></DIV><Div></Div><DIV></DIV><div></div><DIV></DIV><Div>x = 3 C</Div>"),
                    "3 C"},
        TAnswerCase{"SeveralEquals", Ok(Divs(6, "x = y = z")), "y = z"},
        TAnswerCase{"NoEquals", Ok(Divs(6, "rate")), "rate"},
        TAnswerCase{"EqualsLast", Ok(Divs(6, "total =")), ""},
        TAnswerCase{"EqualsOnlyInAComment", Ok(Divs(6, "a<!-- = -->b")), "ab"},
        TAnswerCase{"NoBreakSpaceStays", Ok(Divs(6, "1 = \xC2\xA0" "5\n")), "\xC2\xA0" "5"},
        TAnswerCase{"WorkedExample",
                    Ok("<div><div></div><div></div></div><div></div><div></div>"
                       "<div>\n10 AAA = <span>8.25 BBB</span>\n</div>"),
                    "8.25 BBB"},
        TAnswerCase{"EmptyBody", Ok(""), nullptr},
        TAnswerCase{"NulReadsAsReplacement", Ok(Divs(6, std::string("1 = 5") + '\0' + " B")), "5\uFFFD B"},
        // Pages too costly to read keep the previous result, like a failed request.
        TAnswerCase{"UnreadableManyAttributes", Ok(Divs(6, "1 = 2") + ManyAttributes(20000)), nullptr},
        TAnswerCase{"UnreadableLongText", Ok(Divs(6, "1 = " + std::string(10000001, '9'))), nullptr},
        TAnswerCase{"Utf16LittleEndian", Ok(Utf16(Divs(6, "1 AAA = 0.5 BBB"), true)), "0.5 BBB"},
        TAnswerCase{"Utf16BigEndian", Ok(Utf16(Divs(6, "1 AAA = 0.5 BBB"), false)), "0.5 BBB"},
        TAnswerCase{"CharsetOfTheHead",
                    TLoopbackServer::HTTPAnswer(200, Divs(6, "1 = 5 \x80"), "Content-Type: text/html; charset=cp1252\r\n"),
                    "5 \u20AC"},
        TAnswerCase{"MetaCharsetUtf16ReadsAsUtf8", Ok("<meta charset=\"utf-16\">" + Divs(6, "1 = 5 \xE2\x82\xAC")),
                    "5 \u20AC"},
        // The parser would drop what lies deeper than 256 levels.
        TAnswerCase{"UnreadableNestedTooDeeply", Ok(Divs(6, "1 = " + Repeat("<b>", 300) + "2")), nullptr},
        TAnswerCase{"LongestResult", Ok(Divs(6, "1 = " + std::string(996, '9'))), LongestResult.c_str()},
        TAnswerCase{"UnreadableLongResult", Ok(Divs(6, "1 = " + std::string(997, '9'))), nullptr}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ConversionTest, ByteOrderMarkAfterTheEqualsSignStays) {
  // The bytes after the equals sign form a byte order mark, yet the result keeps it as U+FEFF
  // instead of dropping it.
  ConversionAnswer = [](const std::string&) { return Send(Ok(Divs(6, "1 = \xEF\xBB\xBF" "5"))); };
  Form->CurrencyValueEdit->setText("1");
  PressEnter();
  ASSERT_TRUE(WaitUntilHandled());
  EXPECT_EQ(Form->CurrencyResultEdit->text(), QString(QChar(0xFEFF)) + "5");
}

TEST_F(ConversionTest, ClosingDuringARequestShowsNothing) {
  // The 500 ms delay keeps the answer from arriving before the form is destroyed. The request must
  // still be recorded exactly once, with no error reported.
  ConversionAnswer = [](const std::string&) {
    return Send(TLoopbackServer::HTTPAnswer(200, AnswerPage("1 = late")), 500);
  };
  Form->CurrencyResultEdit->setText("previous");
  Form->CurrencyValueEdit->setText("1");
  const std::size_t Before = Server.RequestCount();
  PressEnter();
  // The close ends the request where it is; here it has reached the server.
  ASSERT_TRUE(Server.WaitForRequests(Before + 1, 5000));
  DestroyForm();
  EXPECT_EQ(ConversionRequests().size(), 1u);
  EXPECT_TRUE(Errors.empty());
}

}  // namespace
