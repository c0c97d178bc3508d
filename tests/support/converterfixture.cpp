/*
 * Serves a three-currency list page and scripted conversion answers to the window, and drives the
 * window as a user would. SetUp installs one server handler that sends each request head
 * containing "?a=" to ConversionAnswer and every other request to Page. A test can therefore
 * change either member before the window asks for it. The remaining helpers find list items by
 * text, press Enter in the amount box, wait for the conversion worker, and filter the recorded
 * requests.
 */
#include "support/converterfixture.h"

#include <QApplication>
#include <QEvent>

namespace {

// Each (code, name) pair becomes one option on its own line, and both strings are inserted exactly
// as given.
std::string Options(const std::vector<std::pair<std::string, std::string>>& Items) {
  std::string Html;
  for (const auto& [Code, Name] : Items) Html += "\n    <option value=\"" + Code + "\">" + Name + "</option>";
  return Html;
}

// One step with no delay, so the whole answer is sent in a single burst.
TLoopbackServer::TScript Bytes(std::string Answer) {
  TLoopbackServer::TScript Script;
  Script.Steps.push_back({std::move(Answer), 0});
  return Script;
}

}  // namespace

std::string ListPage(const std::vector<std::pair<std::string, std::string>>& From,
                     const std::vector<std::pair<std::string, std::string>>& To) {
  // For example, From {{"USD","US Dollar"}} and an empty To give a "from" select with one option
  // and an empty "to" select.
  return "<html><head><title>Converter</title></head><body><form>\n"
         "  <select name=\"from\">" + Options(From) + "\n  </select>\n"
         "  <select name=\"to\">" + Options(To) + "\n  </select>\n"
         "</form></body></html>\n";
}

std::string AnswerPage(const std::string& Result) {
  // Counting divs in document order: top, its two children, the two empty ones, then result is the
  // sixth.
  return "<html><body><div id=\"top\"><div>Converter</div><div>Menu</div></div>\n"
         "<div></div><div></div>\n<div id=\"result\">" + Result + "</div></body></html>\n";
}

void TConverterFixture::SetUp() {
  TFormFixture::SetUp();
  // Without the base setup there is no application to serve, so no handler is installed.
  if (HasFatalFailure()) return;
  ConversionAnswer = [](const std::string&) {
    return Bytes(TLoopbackServer::HTTPAnswer(200, AnswerPage("2.5 US Dollar = 2.3 Euro")));
  };
  // The handler runs on a server thread and reads Page and ConversionAnswer through this at
  // request time.
  Server.SetHandler([this](const std::string& Head) {
    if (Head.find("?a=") != std::string::npos) return ConversionAnswer(Head);
    return Bytes(TLoopbackServer::HTTPAnswer(200, Page));
  });
}

void TConverterFixture::CreateLoadedForm() {
  CreateForm(Server.URL("/finance/converter"));
  LoadListsNow();
}

std::vector<QString> TConverterFixture::Texts(const TD2ComboBox* List) {
  std::vector<QString> Result;
  for (int I = 0; I < List->Count(); ++I) Result.push_back(List->ListItem(I)->Text());
  return Result;
}

void TConverterFixture::Choose(TD2ComboBox* List, const QString& Text) {
  for (int I = 0; I < List->Count(); ++I)
    if (List->ListItem(I)->Text() == Text) return List->SetItemIndex(I);
  ADD_FAILURE() << "no item " << Text.toStdString();
}

void TConverterFixture::PressEnter(Qt::KeyboardModifiers Modifiers) {
  QTest::keyClick(Form->CurrencyValueEdit, Qt::Key_Return, Modifiers);
}

bool TConverterFixture::WaitUntilHandled(int TimeoutMs) {
  return QTest::qWaitFor(
      [this] {
        const auto& Worker = TQuorvixFormProbe::ConversionThread(*Form);
        // No worker at all also counts as handled, so the wait returns at once when no conversion
        // was started; false means the timeout ran out.
        return !Worker || Worker->Finished();
      },
      TimeoutMs);
}

std::vector<std::string> TConverterFixture::ConversionRequests() const {
  std::vector<std::string> Result;
  for (const std::string& Head : Server.Requests())
    if (Head.find("?a=") != std::string::npos) Result.push_back(Head);
  return Result;
}

void TConverterFixture::Activate() {
  QEvent Change(QEvent::ActivationChange);
  // sendEvent dispatches synchronously, so the window has reacted before Activate returns.
  QApplication::sendEvent(Form, &Change);
}

void TConverterFixture::ExpectListsNotLoaded() {
  const std::vector<QString> Loading = {"Loading..."};
  EXPECT_EQ(Texts(Form->CurrencyFromComboBox), Loading);
  EXPECT_EQ(Texts(Form->CurrencyToComboBox), Loading);
  EXPECT_FALSE(Form->CurrencyFromComboBox->isEnabled());
  EXPECT_FALSE(Form->ConvertButton->isEnabled());
  EXPECT_TRUE(Form->AniIndicator1->isHidden());
  EXPECT_TRUE(Form->Rectangle1->isHidden());
  EXPECT_TRUE(TQuorvixFormProbe::ListsLoaded(*Form));
}
