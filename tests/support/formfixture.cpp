/*
 * Creates each test's window inside a fresh environment. SetUp points XDG_CONFIG_HOME at a
 * temporary folder and builds a new application object whose error dialog, halt and URL opener
 * only record what they receive. CreateForm hands the page address to the window through
 * QUORVIX_CONVERTER_URL, and TearDown destroys the window and clears that variable again. SetUp
 * must run before CreateForm.
 */
#include "support/formfixture.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sysutils.h"

void TFormFixture::SetUp() {
  // The function-local static runs the style installation once per process, even though SetUp runs
  // for every test.
  static const bool StyleInstalled = (InstallControlStyle(), true);
  (void)StyleInstalled;
  ASSERT_TRUE(ConfigHome.isValid()) << ConfigHome.errorString().toStdString();
  // Set before the application object is created, so the settings file lands in this test's own
  // folder, the one SettingsFile names.
  qputenv("XDG_CONFIG_HOME", ConfigHome.path().toUtf8());
  App = std::make_unique<TApplication>();
  Application = App.get();
  App->Title = QStringLiteral("Tavelmo Currency Converter");
  App->ErrorDialog = [this](const QString& Caption, const QString& Text) {
    Errors.push_back({Caption, Text});
    // Every error is recorded and answered with Ok, so no dialog blocks the test.
    return TApplication::TErrorChoice::Ok;
  };
  App->Halt = [] { ADD_FAILURE() << "the program was ended"; };
  App->URLOpener = [this](const QString& URL) {
    OpenedURLs.push_back(URL);
    // A test clears OpenerSucceeds to make opening a link fail.
    return OpenerSucceeds;
  };
  RequireDerivedFormResource = true;
}

void TFormFixture::TearDown() {
  DestroyForm();
  Application = nullptr;
  OnGetApplicationName = nullptr;
  qunsetenv("QUORVIX_CONVERTER_URL");
}

void TFormFixture::CreateForm(const std::string& PageURL) {
  qputenv("QUORVIX_CONVERTER_URL", QByteArray::fromStdString(PageURL));
  App->CreateForm(Form);
  QuorvixForm = Form;
}

void TFormFixture::DestroyForm() {
  // Deleting a null pointer does nothing, so TearDown is fine after a test that never created the
  // window or already destroyed it.
  delete Form;
  Form = nullptr;
  QuorvixForm = nullptr;
}

void TFormFixture::LoadListsNow() { Form->LoaderTimerTimer(Form->LoaderTimer); }

QString TFormFixture::SettingsFile() const { return ConfigHome.path() + "/quorvix/quorvix.cfg"; }

void TFormFixture::WriteSettingsFile(const QByteArray& Bytes) const {
  QDir().mkpath(ConfigHome.path() + "/quorvix");
  QFile File(SettingsFile());
  ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
  File.write(Bytes);
}

QByteArray TFormFixture::ReadSettingsFile() const {
  QFile File(SettingsFile());
  return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

std::string ClosedLoopbackURL(const std::string& Path) {
  const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
  ::close(Socket);
  // The kernel chose the port on bind; once the socket is closed, nothing listens on it.
  return "http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port)) + Path;
}
