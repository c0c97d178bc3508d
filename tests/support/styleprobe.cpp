// Creates the main window as the program does and tells, for each style container,
// its file and whether it was read; then how many errors were reported.

#include <QApplication>
#include <cstdio>

#include "mainunit.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QUORVIX_CONVERTER_URL", "http://127.0.0.1:9/finance/converter");
  QApplication Toolkit(argc, argv);
  TApplication App;
  Application = &App;
  int Errors = 0;
  App.ErrorDialog = [&Errors](const QString&, const QString&) {
    ++Errors;
    return TApplication::TErrorChoice::Ok;
  };
  App.CreateForm(QuorvixForm);
  for (TD2Resources* Style : {QuorvixForm->AirStyle, QuorvixForm->BlendStyle, QuorvixForm->DefaultStyle,
                              QuorvixForm->ExtremeStyle, QuorvixForm->ModernStyle, QuorvixForm->VistaStyle})
    std::printf("%s %s\n", Style->FileName().constData(), Style->Resource().isEmpty() ? "empty" : "loaded");
  std::printf("errors %d\n", Errors);
  // Keep the user's settings out of it: the window is not destroyed, so nothing is saved.
  std::fflush(stdout);
  std::_Exit(0);
}
