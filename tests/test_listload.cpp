// Loading the two currency lists from the conversion page at the first loader tick.

#include "support/pagebytes.h"
#include "support/converterfixture.h"

namespace {

using TTexts = std::vector<QString>;
// The only item a list holds before it is filled. The tests treat a list whose items equal this,
// or that holds no items at all, as unfilled and expect it to be disabled.
const TTexts Loading = {"Loading..."};

// One page body together with the exact item texts both lists should hold after the load; Loading
// in a field means that list was left unfilled.
struct TPageCase {
  const char* Name;
  std::string Body;
  TTexts From;  // the items afterwards, in order
  TTexts To;
};
// googletest prints this name in test names and failure output instead of Body, which may run to
// megabytes or hold NUL bytes.
void PrintTo(const TPageCase& Case, std::ostream* Out) { *Out << Case.Name; }


// Attributes are pasted right after "<select", so a non-empty value must begin with a space. An
// empty string gives a bare "<select>" with no attributes, which the NoAttributes case relies on.
std::string Select(const std::string& Attributes, const std::string& Inside) {
  return "<select" + Attributes + ">" + Inside + "</select>";
}
// The page lists USD before EUR, but every expectation built from it is "Euro" then "US Dollar",
// so each case also checks that the lists are sorted by item text rather than kept in page order.
const std::string UsdEur = "<option value=\"USD\">US Dollar</option><option value=\"EUR\">Euro</option>";
std::string Html(const std::string& Body) { return "<html><body><form>" + Body + "</form></body></html>"; }



// Each parameter supplies the page the fixture serves and the lists expected after one load.
class PageTest : public TConverterFixture, public ::testing::WithParamInterface<TPageCase> {};

TEST_P(PageTest, FillsTheListsItsSelectElementsQualifyFor) {
  // The body must be in place before CreateLoadedForm, because the single list request happens
  // inside that call.
  Page = GetParam().Body;
  CreateLoadedForm();
  EXPECT_EQ(Texts(Form->CurrencyFromComboBox), GetParam().From);
  EXPECT_EQ(Texts(Form->CurrencyToComboBox), GetParam().To);
  // A list is enabled exactly when it was filled.
  EXPECT_EQ(Form->CurrencyFromComboBox->isEnabled(), GetParam().From != Loading && !GetParam().From.empty());
  // The EmptySelect case expects {} for From: a select that was found but had no options still
  // leaves its list disabled.
  EXPECT_EQ(Form->CurrencyToComboBox->isEnabled(), GetParam().To != Loading && !GetParam().To.empty());
  // Any 200 answer enables Convert and ends the loading state.
  EXPECT_TRUE(Form->ConvertButton->isEnabled());
  EXPECT_TRUE(Form->Rectangle1->isHidden());
  EXPECT_TRUE(Form->Rectangle2->isHidden());
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_FALSE(Form->LoaderTimer->Enabled());
  // The load counts as done and the parsed page is kept even when no list qualified. The failure
  // tests expect no page at all.
  EXPECT_TRUE(TQuorvixFormProbe::ListsLoaded(*Form));
  EXPECT_NE(TQuorvixFormProbe::CurrencyPage(*Form), nullptr);
  EXPECT_TRUE(Errors.empty());
}

const TTexts Both = {"Euro", "US Dollar"};

// The cases fix the matching rule. The first select fills From only if its first attribute, with
// names sorted shortest first, is name="from"; the second fills To only if it is name="to". Values
// match in any case, and a third select is ignored. With one select, neither list fills. Text
// between options becomes an item. A NUL becomes U+FFFD. UTF-16 in either byte order and a meta
// charset are honoured. Sorting ignores case, so "australian dollar" comes before "Brazilian
// Real".
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTest,
    ::testing::Values(
        TPageCase{"Plain", Html(Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur)), Both, Both},
        TPageCase{"CapitalTags",
                  Html("<SELECT NAME=\"from\"><OPTION VALUE=\"USD\">US Dollar</OPTION><OPTION VALUE=\"EUR\">Euro"
                       "</OPTION></SELECT><SELECT NAME=\"to\"><OPTION VALUE=\"USD\">US Dollar</OPTION></SELECT>"),
                  Both, {"US Dollar"}},
        TPageCase{"IdSortsBeforeName",
                  Html(Select(" name=\"from\" id=\"source\"", UsdEur) + Select(" name=\"to\"", UsdEur)), Loading, Both},
        TPageCase{"ValueCaseIgnored", Html(Select(" name=\"From\"", UsdEur) + Select(" name=\"TO\"", UsdEur)), Both, Both},
        TPageCase{"RolesSwapped", Html(Select(" name=\"to\"", UsdEur) + Select(" name=\"from\"", UsdEur)), Loading, Loading},
        TPageCase{"OneSelect", Html(Select(" name=\"from\"", UsdEur)), Loading, Loading},
        TPageCase{"NoAttributes", Html(Select("", UsdEur) + Select(" name=\"to\"", UsdEur)), Loading, Both},
        TPageCase{"ThirdIgnored",
                  Html(Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur) +
                       Select(" name=\"from\"", "<option value=\"X\">Extra</option>")),
                  Both, Both},
        TPageCase{"WhitespaceBetweenOptions",
                  Html(Select(" name=\"from\"", "\n  <option value=\"USD\">US Dollar</option>\n  "
                                                "<option value=\"EUR\">Euro</option>\n") +
                       Select(" name=\"to\"", UsdEur)),
                  Both, Both},
        TPageCase{"StrayText",
                  Html(Select(" name=\"from\"", UsdEur + "Gold") + Select(" name=\"to\"", UsdEur)),
                  {"Euro", "Gold", "US Dollar"}, Both},
        TPageCase{"NulBeforeTheSelects",
                  Html(std::string(1, '\0') + Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur)),
                  Both, Both},
        TPageCase{"NulInAName",
                  Html(Select(" name=\"from\"", "<option value=\"X\">Gold" + std::string(1, '\0') + "</option>") +
                       Select(" name=\"to\"", UsdEur)),
                  {"Gold\uFFFD"}, Both},
        TPageCase{"EmptySelect", Html(Select(" name=\"from\"", "") + Select(" name=\"to\"", UsdEur)), {}, Both},
        TPageCase{"Utf16LittleEndian", Utf16(Html(Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur)), true),
                  Both, Both},
        TPageCase{"Utf16BigEndian", Utf16(Html(Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur)), false),
                  Both, Both},
        TPageCase{"MetaCharset",
                  "<meta charset=\"windows-1252\">" + Html(Select(" name=\"from\"", "<option value=\"EUR\">\x80</option>") +
                                                          Select(" name=\"to\"", UsdEur)),
                  {"\u20AC"}, Both},
        TPageCase{"ScriptComparingWithLessThan",
                  "<html><head><script>" + Repeat("for(i=0;i<n;i++)if(a[i]<b[i])c=d;", 2000) + "</script></head>" +
                      Html(Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur)),
                  Both, Both},
        TPageCase{"LongestItemText",
                  Html(Select(" name=\"from\"", "<option value=\"X\">" + std::string(1000, 'x') + "</option>") +
                       Select(" name=\"to\"", UsdEur)),
                  {QString(1000, u'x')}, Both},
        TPageCase{"SortedWhateverThePageOrder",
                  Html(Select(" name=\"from\"",
                              "<option value=\"ZAR\">Rand</option><option value=\"AUD\">australian dollar</option>"
                              "<option value=\"EUR\">Euro</option><option value=\"BRL\">Brazilian Real</option>") +
                       Select(" name=\"to\"", UsdEur)),
                  {"australian dollar", "Brazilian Real", "Euro", "Rand"}, Both}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Case-insensitive sorting puts "Dollar" first. The two spellings of the same name are both kept,
// with no merging of duplicates.
TEST_F(TConverterFixture, NamesDifferingOnlyInCaseAreBothListed) {
  Page = Html(Select(" name=\"from\"", "<option value=\"A\">euro</option><option value=\"B\">EURO</option>"
                                       "<option value=\"C\">Dollar</option>") +
              Select(" name=\"to\"", UsdEur));
  CreateLoadedForm();
  const TTexts From = Texts(Form->CurrencyFromComboBox);
  ASSERT_EQ(From.size(), 3u);
  EXPECT_EQ(From[0], "Dollar");
  // The relative order of "euro" and "EURO" is left open, because they compare equal when case is
  // ignored.
  EXPECT_EQ(From[1].toUpper(), "EURO");
  EXPECT_EQ(From[2].toUpper(), "EURO");
  EXPECT_NE(From[1], From[2]);
}

// The stored positions are applied after sorting. The sorted From list is Euro, Japanese Yen, US
// Dollar, so from="1" picks Japanese Yen and not the page's second option, Euro.
TEST_F(TConverterFixture, StoredPositionsCountInTheSortedLists) {
  // The attributes are written "to" before "from", so the test also shows they are read by name
  // and not by position.
  WriteSettingsFile("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <currency to=\"5\" from=\"1\"/>\n</config>\n");
  Page = ListPage({{"USD", "US Dollar"}, {"EUR", "Euro"}, {"JPY", "Japanese Yen"}},
                  {{"USD", "US Dollar"}, {"EUR", "Euro"}, {"JPY", "Japanese Yen"}});
  CreateLoadedForm();
  EXPECT_EQ(Form->CurrencyFromComboBox->ItemIndex(), 1);
  EXPECT_EQ(Form->CurrencyFromComboBox->currentText(), "Japanese Yen");
  // A position past the end chooses nothing, and the list is enabled all the same.
  EXPECT_EQ(Form->CurrencyToComboBox->ItemIndex(), 5);
  EXPECT_EQ(Form->CurrencyToComboBox->currentText(), "");
  EXPECT_TRUE(Form->CurrencyToComboBox->isEnabled());
}

// With no settings file, each list starts on its first item after sorting, which for the fixture's
// default page is "Euro".
TEST_F(TConverterFixture, WithoutStoredPositionsTheFirstSortedItemIsChosen) {
  CreateLoadedForm();
  EXPECT_EQ(Form->CurrencyFromComboBox->currentText(), "Euro");
  EXPECT_EQ(Form->CurrencyToComboBox->currentText(), "Euro");
}

// The exact bytes of the one list request: HTTP/1.0 with a Host carrying the server's port,
// keep-alive headers and the Synapse User-Agent, ending in a blank line.
TEST_F(TConverterFixture, ListRequestGoesOutAsTheClientSendsIt) {
  CreateLoadedForm();
  ASSERT_EQ(Server.RequestCount(), 1u);
  EXPECT_EQ(Server.Requests()[0], "GET /finance/converter HTTP/1.0\r\nHost: 127.0.0.1:" +
                                      std::to_string(Server.Port()) +
                                      "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                                      "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n");
}

// A failed list load: Code is the HTTP status the server answers with, or 0 to aim at a loopback
// port where nothing listens.
struct TFailureCase {
  const char* Name;
  int Code;  // 0: nothing listens
};
void PrintTo(const TFailureCase& Case, std::ostream* Out) { *Out << Case.Name; }


class FailedLoadTest : public TConverterFixture, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(FailedLoadTest, LeavesTheLoadingStateAndNeverAsksAgain) {
  std::string URL = ClosedLoopbackURL();
  if (GetParam().Code) {
    // A Location header goes with every status, so the 301 and 302 cases show that a redirect is
    // not followed; the request count below stays at one.
    Server.Answer(TLoopbackServer::HTTPAnswer(GetParam().Code, Page, "Location: /elsewhere\r\n"));
    URL = Server.URL("/finance/converter");
  }
  CreateForm(URL);
  // The load is run directly rather than waiting for the loader timer to tick.
  LoadListsNow();
  ExpectListsNotLoaded();
  EXPECT_EQ(TQuorvixFormProbe::CurrencyPage(*Form), nullptr);
  EXPECT_FALSE(Form->LoaderTimer->Enabled());
  // The timer stays off and Enter converts nothing, so nothing asks the page again.
  Form->CurrencyValueEdit->setText("5");
  // Enter with an amount and a 700 ms wait give any leftover timer or conversion the chance to
  // send a request. Only the original list request may be counted: one when a server answered,
  // none for the closed port.
  PressEnter();
  QTest::qWait(700);
  EXPECT_EQ(Server.RequestCount(), GetParam().Code ? 1u : 0u);
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedLoadTest,
                         ::testing::Values(TFailureCase{"MovedPermanently", 301}, TFailureCase{"Found", 302},
                                           TFailureCase{"ServerError", 500}, TFailureCase{"NotFound", 404},
                                           TFailureCase{"ClosedPort", 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class UnreadablePageTest : public TConverterFixture, public ::testing::WithParamInterface<TPageCase> {};

// A page too costly to read ends the load as one that could not be fetched, without a message.
TEST_P(UnreadablePageTest, EndsTheLoadAsAFailedRequest) {
  Page = GetParam().Body;
  CreateLoadedForm();
  ExpectListsNotLoaded();
  EXPECT_EQ(TQuorvixFormProbe::CurrencyPage(*Form), nullptr);
  // The second overlay is hidden as on a normal failure, while no error dialog is raised.
  EXPECT_TRUE(Form->Rectangle2->isHidden());
  EXPECT_EQ(Server.RequestCount(), 1u);
  EXPECT_TRUE(Errors.empty());
}

// Both selects qualify, so any case built on this string that leaves the lists unfilled does so
// because of the surrounding page.
const std::string Lists = Select(" name=\"from\"", UsdEur) + Select(" name=\"to\"", UsdEur);

// Limits on the page: 20000 attributes on one div, MaxNodes extra paragraphs, a text of 10000001
// characters, and 300 nested levels before or after the lists. One item of 1001 characters leaves
// both lists unfilled, while 1000 characters are accepted in the PageTest cases.
INSTANTIATE_TEST_SUITE_P(
    Pages, UnreadablePageTest,
    ::testing::Values(
        TPageCase{"ManyAttributes", Html("<div" + [] {
                    // Produces " n0 n1 … n19999", 20000 distinct attribute names on a single div.
                    std::string Names;
                    for (int I = 0; I < 20000; ++I) Names += " n" + std::to_string(I);
                    return Names;
                  }() + "></div>" + Lists), Loading, Loading},
        TPageCase{"ManyNodes", Html(Lists + Repeat("<p>", THTMLDocument::MaxNodes)), Loading, Loading},
        TPageCase{"LongText", Html(Lists + "<div>" + std::string(10000001, 'x') + "</div>"), Loading, Loading},
        // The parser would drop what lies deeper than 256 levels.
        TPageCase{"NestedTooDeeply", Html(Repeat("<div>", 300) + Lists), Loading, Loading},
        TPageCase{"NestedTooDeeplyAfterTheLists", Html(Lists + Repeat("<b>", 300)), Loading, Loading},
        // An item text too long to show: neither list is filled.
        TPageCase{"LongItemText",
                  Html(Select(" name=\"from\"", UsdEur) +
                       Select(" name=\"to\"", "<option value=\"X\">" + std::string(1001, 'x') + "</option>")),
                  Loading, Loading}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The charset of the HTTP head decides over the page's own.
TEST_F(TConverterFixture, CharsetOfTheAnswerHeadDecodesThePage) {
  Server.Answer(TLoopbackServer::HTTPAnswer(
      200, "<meta charset=\"utf-8\">" + Html(Select(" name=\"from\"", "<option value=\"EUR\">\x80</option>") +
                                                Select(" name=\"to\"", UsdEur)),
      "Content-Type: text/html; charset=windows-1252\r\n"));
  CreateForm(Server.URL("/finance/converter"));
  LoadListsNow();
  EXPECT_EQ(Texts(Form->CurrencyFromComboBox), TTexts{"\u20AC"});
  EXPECT_TRUE(Form->ConvertButton->isEnabled());
}

// This path goes through the real timer. After the first load, a further 700 ms must bring no
// second request; the fixture's default page gives three items.
TEST_F(TConverterFixture, TimerTickLoadsTheListsOnceFromTheEventLoop) {
  CreateForm(Server.URL("/finance/converter"));
  Form->show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return TQuorvixFormProbe::ListsLoaded(*Form); }, 5000));
  QTest::qWait(700);
  EXPECT_EQ(Server.RequestCount(), 1u);
  EXPECT_EQ(Texts(Form->CurrencyFromComboBox).size(), 3u);
}

TEST_F(TConverterFixture, ClosingTheWindowWhileItemsAreAddedDoesNoHarm) {
  std::vector<std::pair<std::string, std::string>> Many;
  // 200 items per list give the load many points at which it processes pending events.
  for (int I = 0; I < 200; ++I) Many.emplace_back("C" + std::to_string(I), "Currency " + std::to_string(I));
  Page = ListPage(Many, Many);
  CreateForm(Server.URL("/finance/converter"));
  Form->show();
  // The load processes pending events after each item; a close arriving then only hides the window.
  QTimer::singleShot(0, Form, [this] { Form->close(); });
  LoadListsNow();
  EXPECT_FALSE(Form->isVisible());
  // The close did not cut the load short: the To list, filled after From, still got all 200 items.
  EXPECT_EQ(Form->CurrencyToComboBox->Count(), 200);
  // Destroying the form after the interrupted window must raise no error dialog.
  DestroyForm();
  EXPECT_TRUE(Errors.empty());
}

}  // namespace
