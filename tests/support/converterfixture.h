#pragma once
// A main window against a loopback conversion page: the list page for a request without
// query, and a scripted answer for each conversion.

#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "support/formfixture.h"
#include "support/loopbackserver.h"

// A list page with the two select elements, options given as (code, name).
std::string ListPage(const std::vector<std::pair<std::string, std::string>>& From,
                     const std::vector<std::pair<std::string, std::string>>& To);
// An answer page whose sixth div holds Result.
std::string AnswerPage(const std::string& Result);

class TConverterFixture : public TFormFixture {
 protected:
  void SetUp() override;

  // The window, its lists loaded from the page (the loader tick run at once).
  void CreateLoadedForm();
  // The texts of a list's items in their order.
  static std::vector<QString> Texts(const TD2ComboBox* List);
  // Chooses the item with that text.
  static void Choose(TD2ComboBox* List, const QString& Text);
  // Converts as Enter in the amount box does.
  void PressEnter(Qt::KeyboardModifiers Modifiers = Qt::NoModifier);
  // Waits until the current conversion has been handled.
  bool WaitUntilHandled(int TimeoutMs = 5000);
  // The request heads that carried a conversion query.
  std::vector<std::string> ConversionRequests() const;
  // Sends the window the change of its activation that the desktop sends.
  void Activate();
  // The state a load that filled nothing leaves: both placeholders, Convert disabled,
  // the loading state over.
  void ExpectListsNotLoaded();

  std::string Page = ListPage({{"USD", "US Dollar"}, {"EUR", "Euro"}, {"JPY", "Japanese Yen"}},
                              {{"USD", "US Dollar"}, {"EUR", "Euro"}, {"JPY", "Japanese Yen"}});
  // The answer to a conversion request, given its request head.
  std::function<TLoopbackServer::TScript(const std::string& Head)> ConversionAnswer;
  // Declared after what its handler reads, so that it stops first: a request that the
  // window abandoned may still be handled while the test ends.
  TLoopbackServer Server;
};
