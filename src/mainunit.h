#pragma once
// The main window of the converter and the worker thread that fetches one conversion.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversionpage.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/formatsettings.h"
#include "platform/htmldocument.h"
#include "platform/httpsend.h"
#include "platform/thread.h"
#include "platform/xmlconfig.h"

// The conversion page. The list load requests it as it is; a conversion appends its query.
inline constexpr char ConversionPageURL[] = "http://finance.tavelmo.test/finance/converter";

// The longest amount the amount box holds, typed, pasted or restored alike (a longer text is
// cut there). An amount is a number: a double's largest value written out in full is 309
// digits, 411 with thousand separators, and no digit past the 17th changes it. A bound keeps
// the box from laying out, at every blink of its cursor, whatever was pasted into it.
inline constexpr int MaxAmountLength = 1000;
// The longest result the result box holds and the settings keep: the reader's bound for a
// text of a page, so that no answer gives a longer one.
inline constexpr int MaxResultLength = int(MaxPageText);

// The page address for this run: QUORVIX_CONVERTER_URL when set and not empty, else
// ConversionPageURL.
std::string ConversionPageAddress();

// Registers the pictures built into the program (the icon and the logo).
void InitResources();

// Names the settings folder and file, whatever the executable is called.
QString ApplicationNameProvider();

// The folder of the running executable (symbolic links resolved) with its final "/";
// empty when it cannot be told. The file system's bytes, whatever their encoding.
QByteArray ExecutableFolder();

// The path of a style file: the executable's folder, "styles/" and the name, with
// ".orcastyle" added when the name has no extension; bytes, like ExecutableFolder.
QByteArray StyleFileName(const QString& Name);

// One HTTP request on a thread of its own; its end is handled on the user-interface thread.
class THTTPThread : public TThread {
 public:
  using TSocketStatusEvent =
      std::function<void(THTTPThread* Sender, THookSocketReason Reason, const std::string& Value)>;
  using TSocketMonitorEvent = std::function<void(THTTPThread* Sender, bool Writing,
                                                 const void* Buffer, std::int32_t Len)>;

  // Created suspended.
  THTTPThread();
  ~THTTPThread() override;

  std::unique_ptr<THTTPSend> HTTPClient;
  std::string Method;
  std::string URL;
  bool Succeeded = false;
  // Optional; re-delivered on the user-interface thread while the request waits.
  TSocketStatusEvent OnSocketStatus;
  TSocketMonitorEvent OnSocketMonitor;

 protected:
  void Execute() override;

 private:
  void RelaySocketStatus(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value);
  void RelaySocketMonitor(TBlockSocket* Sender, bool Writing, const void* Buffer, std::int32_t Len);
  void DoSocketStatus();
  void DoSocketMonitor();

  THookSocketReason StatusReason = THookSocketReason::HR_ResolvingBegin;
  std::string StatusValue;
  bool MonitorWriting = false;
  const void* MonitorBuffer = nullptr;
  std::int32_t MonitorLength = 0;
};

class TQuorvixForm : public TForm {
  Q_OBJECT
 public:
  TQuorvixForm();
  ~TQuorvixForm() override;

  // Components of the layout; the window owns them.
  TD2AniIndicator* AniIndicator1 = nullptr;
  TD2Button* ConvertButton = nullptr;
  TD2Image* Image1 = nullptr;
  TD2Label* Label6 = nullptr;
  TD2Rectangle* Rectangle1 = nullptr;
  TD2Rectangle* Rectangle2 = nullptr;
  TD2ShadowEffect* ShadowEffect1 = nullptr;
  TD2CompoundPopupBox* StylePopupBox = nullptr;
  TD2ComboBox* CurrencyToComboBox = nullptr;
  TD2ComboBox* CurrencyFromComboBox = nullptr;
  TD2Resources* AirStyle = nullptr;
  TD2Resources* BlendStyle = nullptr;
  TD2Resources* DefaultStyle = nullptr;
  TD2Label* Label1 = nullptr;
  TD2Label* Label2 = nullptr;
  TD2Label* Label3 = nullptr;
  TD2Label* Label4 = nullptr;
  TD2Label* Label5 = nullptr;
  TD2Resources* ModernStyle = nullptr;
  TD2Resources* ExtremeStyle = nullptr;
  TD2TextBox* CurrencyValueEdit = nullptr;
  TTimer* LoaderTimer = nullptr;
  TD2TextBox* CurrencyResultEdit = nullptr;
  TD2Text* Text1 = nullptr;
  TD2ToolBar* ToolBar1 = nullptr;
  TD2Resources* VistaStyle = nullptr;
  TD2Scene* ControlsScene = nullptr;
  TD2Background* Root1 = nullptr;
  std::unique_ptr<TXMLConfig> AppConfig;

  // Event handlers bound by the layout.
  void ConvertButtonClick(QObject* Sender);
  void CurrencyValueEditKeyDown(QObject* Sender, std::uint16_t& Key, char16_t& KeyChar, TShiftState Shift);
  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void Label5Click(QObject* Sender);
  void Label6Click(QObject* Sender);
  void LoaderTimerTimer(QObject* Sender);
  void StylePopupBoxChange(QObject* Sender);

  // The addresses behind the two link labels.
  static const QString MakerURL;
  static const QString ToolkitURL;

 protected:
  void DoCreate() override;
  void DoActivate() override;

 private:
  friend struct TQuorvixFormProbe;  // tests

  // Builds the component tree exactly as the layout gives it.
  void CreateComponents();

  void WindowActivated();
  void StartBusyIndicator();
  void StopBusyIndicator();
  void ShowLoadingState();
  void ShowPlaceholder(TD2ComboBox* List);
  void LoadCurrencyLists();
  void FillCurrencyList(TD2ComboBox* List, const std::optional<std::vector<TCurrencyListItem>>& Entries,
                        const QString& PositionKey);
  void Convert();
  void ConversionFinished(TThread* Sender);
  void ShowConversionResult(TMemoryStream& Body, const std::string& ContentType = {});
  void LoadSettings();
  void SaveSettings();
  void FlushSettings();
  void ApplyStyle(int Index);

  std::unique_ptr<THTMLDocument> CurrencyPage;
  TFormatSettings NumberFormat;
  std::unique_ptr<THTTPThread> ConversionThread;
  bool ListsLoaded = false;
};

extern TQuorvixForm* QuorvixForm;
