// The program's main block: the start-up sequence.

#include <QApplication>

#include "mainunit.h"

int ProgramMain(int argc, char** argv) {
  // The toolkit and the application object.
  QApplication Toolkit(argc, argv);
  InstallControlStyle();
  TApplication App;
  Application = &App;
  Application->Title = QStringLiteral("Tavelmo Currency Converter");
  // The window must come with its component tree.
  RequireDerivedFormResource = true;
  InitResources();
  Application->Initialize();
  // Builds the layout and runs FormCreate.
  Application->CreateForm(QuorvixForm);
  // Until the main window is closed.
  Application->Run();
  // Destroying the window saves the settings and releases the worker and the page.
  delete QuorvixForm;
  QuorvixForm = nullptr;
  return 0;
}

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
