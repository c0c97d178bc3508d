#pragma once
// A main window created as the program creates it, inside a test: its own application
// object, a fresh configuration home, the error dialog and the URL opener recorded.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "mainunit.h"

// Reaches the window's private state.
struct TQuorvixFormProbe {
  static std::unique_ptr<THTMLDocument>& CurrencyPage(TQuorvixForm& F) { return F.CurrencyPage; }
  static TFormatSettings& NumberFormat(TQuorvixForm& F) { return F.NumberFormat; }
  static std::unique_ptr<THTTPThread>& ConversionThread(TQuorvixForm& F) { return F.ConversionThread; }
  static bool ListsLoaded(TQuorvixForm& F) { return F.ListsLoaded; }
  static void StartBusyIndicator(TQuorvixForm& F) { F.StartBusyIndicator(); }
  static void StopBusyIndicator(TQuorvixForm& F) { F.StopBusyIndicator(); }
  static void Convert(TQuorvixForm& F) { F.Convert(); }
  static void WindowActivated(TQuorvixForm& F) { F.WindowActivated(); }
  static void ApplyStyle(TQuorvixForm& F, int Index) { F.ApplyStyle(Index); }
};

struct TRecordedError {
  QString Caption;
  QString Text;
};

class TFormFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the window (layout, then FormCreate) with the page address given.
  void CreateForm(const std::string& PageURL);
  // Destroys the window as the program's end does (FormDestroy runs).
  void DestroyForm();
  // Runs the first tick of the loader timer now, as the event loop would.
  void LoadListsNow();
  // The settings file of this test's configuration home.
  QString SettingsFile() const;
  void WriteSettingsFile(const QByteArray& Bytes) const;
  QByteArray ReadSettingsFile() const;

  QTemporaryDir ConfigHome;
  std::unique_ptr<TApplication> App;
  TQuorvixForm* Form = nullptr;
  std::vector<TRecordedError> Errors;
  std::vector<QString> OpenedURLs;
  bool OpenerSucceeds = true;
};

// An address on 127.0.0.1 where nothing listens.
std::string ClosedLoopbackURL(const std::string& Path = "/finance/converter");
