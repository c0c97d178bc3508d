// The program's main block: the start-up sequence.

#include <QApplication>

#include "mainunit.h"

int ProgramMain(int argc, char** argv) {
  // 1. The toolkit and the application object; the font configuration is read meanwhile.
  PreloadFontConfiguration();
  QApplication Toolkit(argc, argv);
  InstallControlStyle();
  TApplication App;
  Application = &App;
  // 2.
  Application->Title = QStringLiteral("Tavelmo Currency Converter");
  // 3. The window must come with its component tree.
  RequireDerivedFormResource = true;
  // 4.
  InitResources();
  Application->Initialize();
  // 5. Builds the layout and runs FormCreate.
  Application->CreateForm(QuorvixForm);
  // 6. Until the main window is closed.
  Application->Run();
  // 7. Destroying the window saves the settings and releases the worker and the page.
  delete QuorvixForm;
  QuorvixForm = nullptr;
  return 0;
}

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
