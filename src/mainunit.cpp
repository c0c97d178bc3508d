#include "mainunit.h"

#include <QByteArray>
#include <QFile>
#include <climits>
#include <optional>
#include <unistd.h>

#include "conversionpage.h"
#include "platform/sysutils.h"

TQuorvixForm* QuorvixForm = nullptr;

std::string ConversionPageAddress() {
  const QByteArray Override = qgetenv("QUORVIX_CONVERTER_URL");
  return Override.isEmpty() ? std::string(ConversionPageURL) : Override.toStdString();
}

void InitResources() {
  static const bool Registered = [] {
    Q_INIT_RESOURCE(resources);
    return true;
  }();
  (void)Registered;
}

QString ApplicationNameProvider() { return QStringLiteral("quorvix"); }

QByteArray ExecutableFolder() {
  char Path[PATH_MAX];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path);
  if (Length <= 0 || static_cast<std::size_t>(Length) >= sizeof Path || Path[0] != '/') return {};
  const QByteArray Executable(Path, static_cast<qsizetype>(Length));
  const qsizetype Last = std::max(Executable.lastIndexOf('/'), Executable.lastIndexOf('\\'));
  return Last < 0 ? QByteArray() : Executable.left(Last + 1);
}

QByteArray StyleFileName(const QString& Name) {
  // A name has an extension when a "." comes before any "/" or "\" looking back from its end.
  bool HasExtension = false;
  for (qsizetype I = Name.size() - 1; I >= 0; --I) {
    const QChar C = Name[I];
    if (C == u'.') HasExtension = true;
    if (C == u'.' || C == u'/' || C == u'\\') break;
  }
  return ExecutableFolder() + "styles/" + QFile::encodeName(Name) + (HasExtension ? "" : ".orcastyle");
}

// ---------------------------------------------------------------------------
// THTTPThread

THTTPThread::THTTPThread() : TThread(true, 4194304), HTTPClient(std::make_unique<THTTPSend>()) {
  HTTPClient->Sock()->OnMonitor = [this](TBlockSocket* Sender, bool Writing, const void* Buffer,
                                         std::int32_t Len) {
    RelaySocketMonitor(Sender, Writing, Buffer, Len);
  };
  HTTPClient->Sock()->OnStatus = [this](TBlockSocket* Sender, THookSocketReason Reason,
                                        const std::string& Value) {
    RelaySocketStatus(Sender, Reason, Value);
  };
}

THTTPThread::~THTTPThread() {
  TerminateAndWait();
  HTTPClient->Sock()->OnMonitor = nullptr;
  HTTPClient->Sock()->OnStatus = nullptr;
  HTTPClient.reset();
}

void THTTPThread::Execute() {
  Succeeded = HTTPClient->HTTPMethod(Method, URL);
  Terminate();
}

void THTTPThread::RelaySocketStatus(TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
  if (!OnSocketStatus) return;
  StatusReason = Reason;
  StatusValue = Value;
  Synchronize([this] { DoSocketStatus(); });
}

void THTTPThread::RelaySocketMonitor(TBlockSocket*, bool Writing, const void* Buffer, std::int32_t Len) {
  if (!OnSocketMonitor) return;
  MonitorWriting = Writing;
  MonitorBuffer = Buffer;
  MonitorLength = Len;
  Synchronize([this] { DoSocketMonitor(); });
}

void THTTPThread::DoSocketStatus() {
  if (OnSocketStatus) OnSocketStatus(this, StatusReason, StatusValue);
}

void THTTPThread::DoSocketMonitor() {
  if (OnSocketMonitor) OnSocketMonitor(this, MonitorWriting, MonitorBuffer, MonitorLength);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

TQuorvixForm::TQuorvixForm() { CreateComponents(); }

// The window's destroy event: runs before the components are released.
TQuorvixForm::~TQuorvixForm() {
  Guarded([this] { FormDestroy(this); });
}

void TQuorvixForm::DoCreate() { FormCreate(this); }

void TQuorvixForm::FormCreate(QObject*) {
  // The settings folder and file are named after this.
  OnGetApplicationName = ApplicationNameProvider;
  NumberFormat = DefaultFormatSettings;
  NumberFormat.ThousandSeparator = ',';
  NumberFormat.DecimalSeparator = '.';
  CurrencyValueEdit->FilterChar = QStringLiteral("0123456789.,-+");
  // Before the settings restore the texts, so that a restored one is bounded too.
  CurrencyValueEdit->setMaxLength(MaxAmountLength);
  CurrencyResultEdit->setMaxLength(MaxResultLength);
  CurrencyFromComboBox->ListBox()->Animated = false;
  CurrencyToComboBox->ListBox()->Animated = false;
  // Each container reads its file now, if there is one.
  AirStyle->SetFileName(StyleFileName(QStringLiteral("air")));
  BlendStyle->SetFileName(StyleFileName(QStringLiteral("blend")));
  DefaultStyle->SetFileName(StyleFileName(QStringLiteral("default")));
  ExtremeStyle->SetFileName(StyleFileName(QStringLiteral("extreme")));
  ModernStyle->SetFileName(StyleFileName(QStringLiteral("modern")));
  VistaStyle->SetFileName(StyleFileName(QStringLiteral("vista")));
  Text1->Font.setFamily(QStringLiteral("Ubuntu"));
  Text1->update();
  LoadSettings();
  ShowLoadingState();
  // The first tick loads the currency lists.
  LoaderTimer->SetEnabled(true);
}

void TQuorvixForm::FormDestroy(QObject*) {
  // The worker and the page are released even when the settings cannot be written.
  std::exception_ptr SaveError;
  try {
    SaveSettings();
    FlushSettings();
  } catch (...) {
    SaveError = std::current_exception();
  }
  if (ConversionThread) {
    ConversionThread->SetOnTerminate(nullptr);
    std::unique_ptr<THTTPThread> Worker = std::move(ConversionThread);
    // Nothing of the answer would be shown: end a request still running at once rather
    // than keep the process alive for as long as its server keeps sending.
    Worker->HTTPClient->Abort();
    Worker.reset();  // waits only for the worker to notice the abort
  }
  CurrencyPage.reset();
  if (SaveError) std::rethrow_exception(SaveError);
}

// ---------------------------------------------------------------------------
// Web links

void TQuorvixForm::Label5Click(QObject*) { OpenURL(MakerURL); }

void TQuorvixForm::Label6Click(QObject*) { OpenURL(ToolkitURL); }

// ---------------------------------------------------------------------------
// Busy indicator and loading state

void TQuorvixForm::StartBusyIndicator() {
  AniIndicator1->setVisible(true);
  AniIndicator1->SetEnabled(true);
}

void TQuorvixForm::StopBusyIndicator() {
  AniIndicator1->SetEnabled(false);
  AniIndicator1->setVisible(false);
}

void TQuorvixForm::ShowLoadingState() {
  StartBusyIndicator();
  ConvertButton->setEnabled(false);
  ShowPlaceholder(CurrencyFromComboBox);
  ShowPlaceholder(CurrencyToComboBox);
  ControlsScene->Repaint();
}

void TQuorvixForm::ShowPlaceholder(TD2ComboBox* List) {
  List->ListBox()->SetSorted(false);
  List->setEnabled(false);
  List->Clear();
  auto* Item = new TD2ListBoxItem(List);
  Item->SetParent(List);
  Item->SetText(QStringLiteral("Loading..."));
  List->SetItemIndex(0);
}

// ---------------------------------------------------------------------------
// Currency lists

void TQuorvixForm::LoaderTimerTimer(QObject*) {
  LoaderTimer->SetEnabled(false);
  Rectangle1->setVisible(true);
  Rectangle2->setVisible(true);
  LoadCurrencyLists();
  Rectangle2->setVisible(false);
  Rectangle1->setVisible(false);
  ListsLoaded = true;
}

void TQuorvixForm::LoadCurrencyLists() {
  const auto Client = std::make_unique<THTTPSend>();
  const bool Fetched = Client->HTTPMethod("GET", ConversionPageAddress()) && Client->ResultCode == 200;
  // A page too costly to read, or with a list text too long to show, ends the load as one
  // that could not be fetched.
  bool Readable = Fetched && ReadHTMLFile(CurrencyPage, Client->Document.Remaining(), Client->ContentType);
  std::optional<std::vector<TCurrencyListItem>> FromEntries, ToEntries;
  if (Readable) {
    const TDOMElementList Selects = CurrencyPage->GetElementsByTagName(QStringLiteral("select"));
    if (Selects.size() >= 2) {
      bool TooLong = false;
      FromEntries = CurrencyListItems(Selects[0], "from", &TooLong);
      ToEntries = CurrencyListItems(Selects[1], "to", &TooLong);
      Readable = !TooLong;
    }
  }
  if (Readable) {
    FillCurrencyList(CurrencyFromComboBox, FromEntries, QStringLiteral("currency/from"));
    FillCurrencyList(CurrencyToComboBox, ToEntries, QStringLiteral("currency/to"));
    ConvertButton->setEnabled(true);
  } else {
    CurrencyPage.reset();
  }
  StopBusyIndicator();
}

// Fills a list with the entries of a select element whose first attribute confirmed its
// role; none leave the list as it was.
void TQuorvixForm::FillCurrencyList(TD2ComboBox* List, const std::optional<std::vector<TCurrencyListItem>>& Entries,
                                    const QString& PositionKey) {
  if (!Entries) return;
  List->Clear();
  for (const TCurrencyListItem& Entry : *Entries) {
    auto* Item = new TD2ListBoxItem(List);
    Item->SetParent(List);
    Item->SetText(Entry.Text);
    Item->Data = Entry.Node;
    // Keeps the window responsive while a long list is built.
    Application->ProcessMessages();
  }
  if (List->Count() > 0) {
    List->ListBox()->SetSorted(true);
    List->SetItemIndex(AppConfig->GetValue(PositionKey, 0));
    List->setEnabled(true);
  }
}

// ---------------------------------------------------------------------------
// Conversion

namespace {

// The currency code of a list's chosen item.
std::optional<QString> ChosenCurrencyCode(const TD2ComboBox* List) {
  const TD2ListBoxItem* Item = List->ListItem(List->ItemIndex());
  if (!Item || !Item->Data) return std::nullopt;
  return CurrencyCode(static_cast<const TDOMNode*>(Item->Data));
}

}  // namespace

void TQuorvixForm::ConvertButtonClick(QObject*) { Convert(); }

void TQuorvixForm::CurrencyValueEditKeyDown(QObject* Sender, std::uint16_t& Key, char16_t&, TShiftState) {
  // Enter converts whatever modifiers are held and even while Convert is disabled; the box
  // then handles the key as usual.
  if (Key == 13) ConvertButtonClick(Sender);
}

void TQuorvixForm::Convert() {
  // One request at a time; a finished worker is released first.
  if (ConversionThread) {
    if (!ConversionThread->Finished()) return;
    std::unique_ptr<THTTPThread> Finished = std::move(ConversionThread);
    Finished.reset();
  }
  // The amount as the system's 8-bit text; a text that is no number reads as -1.
  const double Amount = StrToFloatDef(ToSystemText(CurrencyValueEdit->text()), -1, DefaultFormatSettings);
  if (!(Amount > 0)) return;
  const std::string WrittenAmount = FloatToStr(Amount, NumberFormat);
  const std::optional<QString> SourceCode = ChosenCurrencyCode(CurrencyFromComboBox);
  if (!SourceCode) return;
  const std::optional<QString> TargetCode = ChosenCurrencyCode(CurrencyToComboBox);
  if (!TargetCode) return;
  StartBusyIndicator();
  ConversionThread = std::make_unique<THTTPThread>();
  ConversionThread->SetOnTerminate([this](TThread* Sender) { ConversionFinished(Sender); });
  ConversionThread->Method = "GET";
  // Joined as they are: the codes go out exactly as the page gives them, in the
  // character set of the user's locale.
  const QString URL =
      FromSystemText(QByteArray::fromStdString(ConversionPageAddress() + "?a=" + WrittenAmount + "&from=")) +
      *SourceCode + QStringLiteral("&to=") + *TargetCode;
  ConversionThread->URL = ToSystemText(URL);
  ConversionThread->Start();
}

void TQuorvixForm::ConversionFinished(TThread*) {
  // The indicator stops even when reading the answer fails, so that it never runs on
  // after the conversion has ended.
  try {
    if (ConversionThread->Succeeded && ConversionThread->HTTPClient->ResultCode == 200)
      ShowConversionResult(ConversionThread->HTTPClient->Document, ConversionThread->HTTPClient->ContentType);
  } catch (...) {
    StopBusyIndicator();
    throw;
  }
  StopBusyIndicator();
}

void TQuorvixForm::ShowConversionResult(TMemoryStream& Body, const std::string& ContentType) {
  // Fewer than six divs, a page too costly to read or a result too long to show leave the
  // box as it was; an empty amount empties it.
  if (const std::optional<QString> Amount = ConversionResultText(Body.Remaining(), ContentType))
    CurrencyResultEdit->setText(*Amount);
}

// ---------------------------------------------------------------------------
// Settings

void TQuorvixForm::LoadSettings() {
  // A folder that cannot be made shows itself at the first flush.
  ForceDirectories(GetAppConfigDir());
  AppConfig->SetFilename(GetAppConfigFile());
  // No saved position: centred on the desktop.
  const int Left = AppConfig->GetValue(QStringLiteral("window/left"), INT_MAX);
  if (Left == INT_MAX) {
    Position = TPosition::poDesktopCenter;
  } else {
    SetLeft(Left);
    SetTop(AppConfig->GetValue(QStringLiteral("window/top"), 0));
  }
  // A style other than the layout's switches the scene through the chooser.
  StylePopupBox->PopupBox()->SetItemIndex(AppConfig->GetValue(QStringLiteral("window/style"), 5));
  // Shown as stored: the amount filter acts on typed keys only.
  CurrencyValueEdit->setText(AppConfig->GetValue(QStringLiteral("currency/value"), QStringLiteral("1")));
  CurrencyResultEdit->setText(AppConfig->GetValue(QStringLiteral("currency/result"), QString()));
}

namespace {

// A list is filled once the load has put currencies into it and enabled it.
bool IsFilled(const TD2ComboBox* List) {
  return List->isEnabledTo(List->parentWidget()) && List->Count() > 0;
}

}  // namespace

void TQuorvixForm::SaveSettings() {
  AppConfig->SetValue(QStringLiteral("window/left"), Left());
  AppConfig->SetValue(QStringLiteral("window/top"), Top());
  AppConfig->SetValue(QStringLiteral("window/style"), StylePopupBox->PopupBox()->ItemIndex());
  AppConfig->SetValue(QStringLiteral("currency/value"), CurrencyValueEdit->text());
  // A list that was never filled keeps its stored position for the next run.
  if (IsFilled(CurrencyFromComboBox))
    AppConfig->SetValue(QStringLiteral("currency/from"), CurrencyFromComboBox->ItemIndex());
  if (IsFilled(CurrencyToComboBox))
    AppConfig->SetValue(QStringLiteral("currency/to"), CurrencyToComboBox->ItemIndex());
  AppConfig->SetValue(QStringLiteral("currency/result"), CurrencyResultEdit->text());
}

void TQuorvixForm::FlushSettings() { AppConfig->Flush(); }

void TQuorvixForm::DoActivate() { WindowActivated(); }

// Gaining and losing the activation alike; nothing is saved before the first load attempt.
void TQuorvixForm::WindowActivated() {
  if (!ListsLoaded) return;
  SaveSettings();
  FlushSettings();
}

// ---------------------------------------------------------------------------
// Styles

void TQuorvixForm::ApplyStyle(int Index) {
  TD2Resources* const Styles[] = {AirStyle, BlendStyle, DefaultStyle, ExtremeStyle, ModernStyle, VistaStyle};
  if (Index >= 0 && Index <= 5) ControlsScene->SetStyle(Styles[Index]);
}

void TQuorvixForm::StylePopupBoxChange(QObject*) { ApplyStyle(StylePopupBox->PopupBox()->ItemIndex()); }
