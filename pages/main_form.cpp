/*
 * Builds the main window of the MPU test tool and ties it to the device component. The constructor
 * fills the dialog hooks, builds the connection bar and one tab per page, then creates the
 * TAldraneMPU, installs its handlers, activates it and creates the IPC server after them. Device
 * events return through those handlers: connection and session changes update the LED, the pages
 * and the control states, firmware transfer starts come back as a posted event, and data messages
 * go to the pages. UpdateControlStates runs under the update guard and decides which of Exit,
 * Connect and Disconnect are enabled, and closing is refused while Exit is disabled.
 */
#include "pages/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/sr_led.h"
#include "device/device_texts.h"
#include "pages/channel_strips_page.h"
#include "pages/command_assembly_page.h"
#include "pages/dialogs/consoles_dialog.h"
#include "pages/device_info_page.h"
#include "pages/gpio_page.h"
#include "pages/dialogs/edit_board_tag_dialog.h"
#include "pages/dialogs/get_version_info_dialog.h"
#include "pages/dialogs/routing_triggers_dialog.h"
#include "pages/dialogs/transfer_progress_dialog.h"
#include "pages/firmware_page.h"
#include "pages/health_panel.h"
#include "pages/input_sources_page.h"
#include "pages/key_injection.h"
#include "pages/main_page.h"
#include "pages/metering_page.h"
#include "pages/misc_controls_page.h"
#include "pages/output_sources_page.h"
#include "pages/system_page.h"
#include "pages/talkback_page.h"
#include "protocol/id_tables.h"

#ifndef MPU_TOOL_VERSION
#define MPU_TOOL_VERSION "0.0.0"
#endif

namespace mpu::pages {

namespace {

// The posted WM_FIRMWARE_TRANSFER message.
class FirmwareTransferEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    // The event type is registered once, on first use, with a hint derived from the message
    // number. registerEventType returns the hint when it is free and another free number
    // otherwise, so events are always compared against the stored value.
    static const int type = QEvent::registerEventType(QEvent::User + static_cast<int>(WM_FIRMWARE_TRANSFER % 1000));
    return static_cast<QEvent::Type>(type);
  }
  explicit FirmwareTransferEvent(int kind) : QEvent(EventType()), Kind(kind) {}
  const int Kind;
};

// The captions are in PageIndex order, and the array size ties them to kPageCount.
const char* const kPageCaptions[TMainForm::kPageCount] = {
    "System",         "Input Sources", "Output Sources", "Talkback",    "GPIO",           "Misc Controls",
    "Metering",       "Channel Strips", "Firmware",      "Device Info", "Command Assembly",
};

// Records a page as the display of its kind and hands it back.
template <class Display, class Page>
Page* AddDisplay(Display*& slot, Page* page) {
  // The slot is taken by reference, so one expression both records the page as a display and
  // returns it as a page.
  slot = page;
  return page;
}

// Object names by page index, used by the default branch of BuildPages for a plain TMainPage.
const char* const kPageObjectNames[TMainForm::kPageCount] = {
    "tabSystem",   "tabInputSources",  "tabOutputSources", "AdvOfficePage2", "AdvOfficePage3", "tabMCSTallies",
    "tabMetering", "tabChannelStrips", "tabFirmware",      "tabInfo",        "tabRawCommands",
};

}  // namespace

TMainForm::TMainForm(std::shared_ptr<usb::UsbDriver> driver, const ipc::TIPCServerNames& ipcNames, QWidget* parent)
    : QMainWindow(parent) {
  setObjectName("MainForm");
  setWindowTitle(kCaption);
  // Each hook opens a modal Qt dialog parented to the window. AskYesNo defaults to No and is true
  // only for Yes.
  ShowErrorBox = [this](const QString& title, const QString& text) {
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
  };
  ShowInfoBox = [this](const QString& title, const QString& text) {
    QMessageBox::information(this, title, text, QMessageBox::Ok);
  };
  AskYesNo = [this](const QString& title, const QString& text) {
    return QMessageBox::warning(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  GetOpenFileName = [this](const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getOpenFileName(this, title, start, filter);
  };
  GetSaveFileName = [this](const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getSaveFileName(this, title, start, filter);
  };
  InjectKey = [](int virtualKey, bool down) { InjectVirtualKey(virtualKey, down); };
  // The window starts with no displays; BuildPages fills a copy and sets it once every page
  // exists.
  SetDisplays({});

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* bar = new QWidget(central);
  bar->setObjectName("pnlConnectionBar");
  BuildConnectionBar(bar);
  layout->addWidget(bar);
  FPageControl = new QTabWidget(central);
  FPageControl->setObjectName("PageControl");
  // Every tab stays in view: the window is never narrower than the tab bar.
  FPageControl->setUsesScrollButtons(false);
  FPageControl->tabBar()->setElideMode(Qt::ElideNone);
  layout->addWidget(FPageControl, 1);
  setCentralWidget(central);
  // The pages need FPageControl as their parent, so they are built after it.
  BuildPages();
  lblExitHint = new QLabel(this);
  lblExitHint->setObjectName("lblExitHint");
  statusBar()->addWidget(lblExitHint, 1);

  FTaskTimer = new QTimer(this);
  FTaskTimer->setObjectName("TaskTimer");
  FTaskTimer->setInterval(1000);

  // Main window creation: every pager at its first page, then the device
  // component with its settings and handlers, switched on (not opened).
  FPageControl->setCurrentIndex(0);
  // The component's settings are read from controls built above, so the connection bar and the
  // System page must exist before this point.
  FMPU = std::make_unique<TAldraneMPU>(std::move(driver));
  FMPU->SetControlMsgTxQueueLength(1024);
  FMPU->SetAutoReconnect(chkAutoReconnect->isChecked());
  FMPU->SetAutoReconnectInterval(static_cast<std::uint32_t>(editReconnectInterval->value()));
  FMPU->SetKeepSessionAlive(FSystemPage->chkKeepSessionAlive->isChecked());
  FMPU->SetKeepSessionAliveInterval(10);
  InstallDeviceHandlers();
  FMPU->SetActive(true);
  // After the handlers: the server chains itself in front of them.
  CreateIPCServer(ipcNames);

  // Switching tabs sends the new page's requests; RefreshActivePage does nothing while the
  // connection is not open.
  connect(FPageControl, &QTabWidget::currentChanged, this, [this] { RefreshActivePage(); });
  // The one-second timer drives the System page's tick. It is started only when the connection
  // opens and stopped when it closes.
  connect(FTaskTimer, &QTimer::timeout, FSystemPage, &TSystemPage::TaskTimerTick);
  // A page area of at least 1240 x 600 pixels, on a 1280 x 800 screen.
  resize(kDefaultWidth, kDefaultHeight);

  // The dialogs, in their creation order.
  FRoutingTriggersDialog = new TRoutingTriggersDialog(this);
  // The consoles dialog gets the window as its page host.
  FConsolesDialog = new TConsolesDialog(*this, this);
  FTransferProgressDialog = new TdlgTransferProgress(this);
  FEditBoardTagDialog = new TEditBoardTagDialog(this);
  FGetVersionInfoDialog = new TGetVersionInfoDialog(this);
}

TMainForm::~TMainForm() {
  // The server goes first (it gives the device events back), then the
  // component, both before the widgets their handlers touch.
  FMPUServer.reset();
  if (FMPU) {
    // With the status handlers cleared first, a status change reported while the component is
    // destroyed calls nothing.
    FMPU->OnConnectionStatusChange = nullptr;
    FMPU->OnSessionStatusChange = nullptr;
    FMPU.reset();
  }
}

void TMainForm::BuildConnectionBar(QWidget* bar) {
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  // Every bar button gets a minimum width of 96 so the row stays even.
  auto button = [bar](const char* name, const char* caption, const char* hint) {
    auto* b = new QPushButton(caption, bar);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setMinimumWidth(96);
    return b;
  };
  btnExit = button("btnExit", "Exit", "Close application");
  btnConnect = button("btnConnect", "Connect", "Connect to MPU");
  btnDisconnect = button("btnDisconnect", "Disconnect", "Disconnect from MPU");
  // Disconnect starts disabled; UpdateControlStates takes over on the first show.
  btnDisconnect->setEnabled(false);
  btnShowLog = button("btnShowLog", "Show Trace Log", "");
  chkAutoReconnect = new QCheckBox("Auto-Reconnect", bar);
  chkAutoReconnect->setObjectName("chkAutoReconnect");
  chkAutoReconnect->setChecked(true);
  auto* intervalLabel = new QLabel("Interval (sec)", bar);
  editReconnectInterval = new QSpinBox(bar);
  editReconnectInterval->setObjectName("editReconnectInterval");
  // The interval runs from 2 to 30 with 7 as the default. The component receives it in the
  // constructor and again on each change.
  editReconnectInterval->setRange(2, 30);
  editReconnectInterval->setValue(7);
  // Arrows only, no typing.
  if (auto* edit = editReconnectInterval->findChild<QLineEdit*>()) edit->setReadOnly(true);
  intervalLabel->setBuddy(editReconnectInterval);
  ledConnectionStatus = new TSRLED(bar);
  ledConnectionStatus->setObjectName("ledConnectionStatus");
  ledConnectionStatus->setMinimumSize(170, 28);
  QFont ledFont = ledConnectionStatus->font();
  ledFont.setBold(true);
  ledFont.setPointSizeF(ledFont.pointSizeF() * 1.15);
  ledConnectionStatus->setFont(ledFont);
  // The LED starts in the same look that MPUConnectionStatusChange gives a requested close.
  SetConnectionLed("CLOSED", QColor(0, 128, 255));

  row->addWidget(btnExit);
  row->addSpacing(12);
  row->addWidget(btnConnect);
  row->addWidget(btnDisconnect);
  row->addSpacing(12);
  row->addWidget(btnShowLog);
  row->addSpacing(12);
  row->addWidget(chkAutoReconnect);
  row->addWidget(intervalLabel);
  row->addWidget(editReconnectInterval);
  row->addStretch(1);
  row->addWidget(ledConnectionStatus);

  connect(btnExit, &QPushButton::clicked, this, [this] { CloseApplication(); });
  connect(btnConnect, &QPushButton::clicked, this, [this] { ConnectClicked(); });
  connect(btnDisconnect, &QPushButton::clicked, this, [this] { DisconnectMPU(); });
  connect(btnShowLog, &QPushButton::clicked, this, [this] { emit ShowTraceLogRequested(); });
  // clicked, unlike toggled, is not raised by setChecked, so only a user click reaches
  // AutoReconnectClicked.
  connect(chkAutoReconnect, &QCheckBox::clicked, this, [this](bool checked) { AutoReconnectClicked(checked); });
  // This is connected after setValue(7), so building the bar never calls FMPU before it exists.
  connect(editReconnectInterval, &QSpinBox::valueChanged, this,
          [this](int value) { FMPU->SetAutoReconnectInterval(static_cast<std::uint32_t>(value)); });
}

void TMainForm::BuildPages() {
  // The method works on a copy of FDisplays and hands it back in one SetDisplays call after the
  // loop.
  TPageDisplays displays = FDisplays;
  for (int i = 0; i < kPageCount; ++i) {
    TMainPage* page = nullptr;
    // Pages the window calls directly also keep a typed pointer; every page goes into FPages.
    switch (i) {
      case pgSystem: page = FSystemPage = AddDisplay(displays.System, new TSystemPage(*this, FPageControl)); break;
      case pgTalkback: page = AddDisplay(displays.Talkback, new TTalkbackPage(*this, FPageControl)); break;
      case pgMiscControls: page = AddDisplay(displays.MiscControls, new TMiscControlsPage(*this, FPageControl)); break;
      case pgChannelStrips:
        page = AddDisplay(displays.ChannelStrips, new TChannelStripsPage(*this, FPageControl));
        break;
      case pgInputSources:
        page = FInputSourcesPage = AddDisplay(displays.InputSources, new TInputSourcesPage(*this, FPageControl));
        break;
      case pgOutputSources:
        page = FOutputSourcesPage = AddDisplay(displays.OutputSources, new TOutputSourcesPage(*this, FPageControl));
        break;
      case pgMetering: page = FMeteringPage = new TMeteringPage(*this, FPageControl); break;
      case pgDeviceInfo: page = FDeviceInfoPage = new TDeviceInfoPage(*this, FPageControl); break;
      case pgCommandAssembly: page = FCommandAssemblyPage = new TCommandAssemblyPage(*this, FPageControl); break;
      case pgGPIO: page = FGpioPage = AddDisplay(displays.Gpio, new TGpioPage(*this, FPageControl)); break;
      case pgFirmware: page = FFirmwarePage = new TFirmwarePage(*this, FPageControl); break;
      default: page = new TMainPage(*this, kPageObjectNames[i], FPageControl); break;
    }
    // FPages and the tab order both follow PageIndex, so a tab index serves as a page index.
    FPages[static_cast<std::size_t>(i)] = page;
    FPageControl->addTab(page, kPageCaptions[i]);
  }
  SetDisplays(displays);
}

void TMainForm::InstallDeviceHandlers() {
  // The handlers capture the window pointer, which is why the destructor takes the component down
  // first.
  FMPU->OnBeforeOpen = [this](TAldraneMPU&) { MPUBeforeOpen(); };
  FMPU->OnConnect = [this](TAldraneMPU&, bool& canContinue) { MPUConnect(canContinue); };
  FMPU->OnConnectionStatusChange = [this](TAldraneMPU&, TMPUConnectionStatus s) { MPUConnectionStatusChange(s); };
  FMPU->OnSessionStatusChange = [this](TAldraneMPU&, TMPUSessionStatus s) { MPUSessionStatusChange(s); };
  // The three transfer starts go through PostFirmwareTransfer; progress, end and error calls go
  // straight to the Firmware page.
  FMPU->OnFirmwareUploadBegin = [this](TAldraneMPU&) { PostFirmwareTransfer(FirmwareTransferKind::Upload); };
  FMPU->OnFirmwareDownloadBegin = [this](TAldraneMPU&) { PostFirmwareTransfer(FirmwareTransferKind::Download); };
  FMPU->OnFirmwareProgramBegin = [this](TAldraneMPU&) { PostFirmwareTransfer(FirmwareTransferKind::Programming); };
  FMPU->OnFirmwareUploadProgress = [this](TAldraneMPU&, std::uint32_t b) { FFirmwarePage->MPUFirmwareUploadProgress(b); };
  FMPU->OnFirmwareUploadEnd = [this](TAldraneMPU&) { FFirmwarePage->MPUFirmwareUploadEnd(); };
  FMPU->OnFirmwareDownloadProgress = [this](TAldraneMPU&, std::uint32_t b) {
    FFirmwarePage->MPUFirmwareDownloadProgress(b);
  };
  FMPU->OnFirmwareDownloadEnd = [this](TAldraneMPU&) { FFirmwarePage->MPUFirmwareDownloadEnd(); };
  FMPU->OnFirmwareTransferError = [this](TAldraneMPU&, int e) { FFirmwarePage->MPUFirmwareTransferError(e); };
  FMPU->OnFirmwareProgramErase = [this](TAldraneMPU&) { FFirmwarePage->MPUFirmwareProgramErase(); };
  FMPU->OnFirmwareProgramProgress = [this](TAldraneMPU&, std::uint32_t b) {
    FFirmwarePage->MPUFirmwareProgramProgress(b);
  };
  FMPU->OnFirmwareProgramEnd = [this](TAldraneMPU&) { FFirmwarePage->MPUFirmwareProgramEnd(); };
  FMPU->OnFirmwareProgramError = [this](TAldraneMPU&, int e) { FFirmwarePage->MPUFirmwareProgramError(e); };
  FMPU->OnReceiveFirmwaresInfo = [this](TAldraneMPU&) { CheckFirmwareVersions(); };
  FMPU->OnReceiveBoardTagInfo = [this](TAldraneMPU&, const TMPUBoardTagMessage& tag) {
    FFirmwarePage->MPUReceiveBoardTagInfo(tag);
  };
  FMPU->OnReceiveSourceMessage = [this](TAldraneMPU&, const TMPUResponseMsg& m) { MPUReceiveSourceMessage(m); };
  FMPU->OnReceiveMixerMessage = [this](TAldraneMPU&, const TMPUResponseMsg& m) { MPUReceiveMixerMessage(m); };
  FMPU->OnMeteringData = [this](TAldraneMPU&, std::span<const std::int8_t, 256> block, int size) {
    MPUMeteringData(block, size);
  };
  FMPU->OnHealthInfo = [this](TAldraneMPU&, const TMPUHealthInfo& info) { MPUHealthInfo(info); };
  FMPU->OnMassUpdateChange = [this](TAldraneMPU&, bool active) { FSystemPage->MPUMassUpdateChange(active); };
  FMPU->OnConfigInfo = [this](TAldraneMPU&, std::uint16_t version) { FSystemPage->MPUConfigInfo(version); };
  FMPU->OnConsoleListChange = [this](TAldraneMPU&) { FSystemPage->MPUConsoleListChange(); };
  FMPU->OnReceiveReadAudioBoardMessage = [this](TAldraneMPU&, const TMPUABDirectMessage& msg) {
    FCommandAssemblyPage->MPUReceiveABMessage(msg);
  };
  FMPU->OnLogMessage = [this](TAldraneMPU&, const QString& text) { LogMessage(text); };
  // A failure inside a handler, as the component reports it, is written to the trace log.
  FMPU->OnHandlerException = [this](TAldraneMPU&, const char* what) {
    LogMessage(QStringLiteral("Error in an event handler: %1").arg(QString::fromUtf8(what)));
  };
}

// ---------------------------------------------------------------------------

void TMainForm::LogMessage(const QString& text) {
  // A line reads as the time of day in HH:mm:ss, " | ", then the text. It leaves through the
  // LogLine signal, so the window stores no log itself.
  emit LogLine(QStringLiteral("%1 | %2").arg(QTime::currentTime().toString("HH:mm:ss"), text));
}

void TMainForm::SetConnectionLed(const QString& caption, const QColor& color) {
  ledConnectionStatus->SetCaption(caption);
  ledConnectionStatus->SetLedColor(color);
  // The LED stays lit in every state; only its caption and colour change.
  ledConnectionStatus->SetChecked(true);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The flag makes this block run on the first show only. By then every page exists, so control
  // states are applied, and MPU_TOOL_VERSION ("0.0.0" when undefined at build) is appended to the
  // caption.
  if (FCaptionVersionAdded) return;
  FCaptionVersionAdded = true;
  UpdateControlStates();
  setWindowTitle(QString(kCaption) + MPU_TOOL_VERSION);
  btnConnect->setFocus();  // the first thing to do is to connect
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The window closes only while Exit is enabled: never while connected or
  // while a reconnect is pending.
  if (!btnExit->isEnabled()) {
    // Ignoring the event keeps the window open; UpdateExitHint shows why.
    event->ignore();
    return;
  }
  event->accept();
  // CloseApplication quits the event loop, so the window is not simply hidden.
  CloseApplication();
}

bool TMainForm::event(QEvent* event) {
  if (event->type() == FirmwareTransferEvent::EventType()) {
    WMFirmwareTransfer(static_cast<FirmwareTransferEvent*>(event)->Kind);
    return true;
  }
  return QMainWindow::event(event);
}

void TMainForm::PostFirmwareTransfer(FirmwareTransferKind kind) {
  // The Firmware page is told at once, inside the component's event; the window's FirmwareTransfer
  // signal follows from the posted event.
  FFirmwarePage->TransferBegun(static_cast<int>(kind));
  // The modal progress dialog must not run inside the component's event.
  QCoreApplication::postEvent(this, new FirmwareTransferEvent(static_cast<int>(kind)));
}

void TMainForm::WMFirmwareTransfer(int kind) { emit FirmwareTransfer(kind); }

// ---------------------------------------------------------------------------
// Connection bar

void TMainForm::ConnectClicked() {
  // Connect returns false on failure. A not-present unit after a lost connection is shown as
  // closed instead of raising an error box.
  if (FMPU->Connect()) return;
  if (FMPU->LastError() == MPU_ERR_NOT_PRESENT && FMPU->ConnectionLost()) MPUConnectionStatusChange(csClosed);
  else ShowLastError();
}

void TMainForm::DisconnectMPU() {
  // A false result from Disconnect still puts the window into the closed state.
  if (!FMPU->Disconnect()) MPUConnectionStatusChange(csClosed);
}

void TMainForm::AutoReconnectClicked(bool checked) {
  FMPU->SetAutoReconnect(checked);
  // Turning auto-reconnect off while a reconnect is pending gives it up: the component disconnects
  // and the window shows CLOSED.
  if (!checked && FMPU->ConnectionLost()) {
    FMPU->Disconnect();
    MPUConnectionStatusChange(csClosed);
  }
}

void TMainForm::CloseApplication() {
  // The shutdown order is: stop the tick so it sends nothing, cancel a running transfer dialog,
  // stop the IPC server (argument 2000), switch the component off, then quit the event loop.
  FTaskTimer->stop();
  FTransferProgressDialog->CancelIfRunning();
  FMPUServer->Stop(2000);
  FMPU->SetActive(false);
  QCoreApplication::quit();
}

QString TMainForm::LastErrorText(std::uint32_t code, int expectedDriverMajor) {
  return DeviceErrorText(code, expectedDriverMajor);
}

void TMainForm::ShowLastError() {
  // The 1 is passed as the expected driver major version.
  const QString text = LastErrorText(FMPU->LastError(), 1);
  if (text.isEmpty()) return;
  QString message = text;
  // The component's last open problem, when there is one, follows the error text after a blank
  // line.
  if (!FMPU->LastOpenProblem().isEmpty()) message += "\n\n" + FMPU->LastOpenProblem();
  ShowErrorBox("Error", message);
}

// ---------------------------------------------------------------------------
// Device component events

void TMainForm::MPUBeforeOpen() { LogMessage("Attempting to open MPU device..."); }

void TMainForm::MPUConnect(bool& CanContinue) {
  LogMessage("MPU device accepted connection");
  // CanContinue takes the result of the firmware check. The same check also runs on
  // OnReceiveFirmwaresInfo, so its error box can appear on either path.
  CanContinue = CheckFirmwareVersions();
}

bool TMainForm::CheckFirmwareVersions() {
  FFirmwarePage->ShowFirmwareVersions();
  if (HostFirmwareAccepted(*FMPU)) return true;
  ShowErrorBox("Error", HostFirmwareRequirementText());
  return false;
}

void TMainForm::MPUConnectionStatusChange(TMPUConnectionStatus status) {
  switch (status) {
    case csClosed:
      // ConnectionLost tells an unexpected loss (RECONNECTING) from a requested close (CLOSED).
      if (FMPU->ConnectionLost()) {
        SetConnectionLed("RECONNECTING", QColor(255, 0, 0));
        LogMessage("Connection to MPU device lost");
        FTaskTimer->stop();
        FDeviceInfoPage->SetLines({">>>>>> DEVICE CONNECTION IS LOST <<<<<<<"});
      } else {
        SetConnectionLed("CLOSED", QColor(0, 128, 255));
        LogMessage("Connection to MPU closed");
        FTaskTimer->stop();
        FDeviceInfoPage->SetLines({">>>>>> DEVICE CONNECTION CLOSED <<<<<<<"});
      }
      // In both cases a running transfer dialog is cancelled, IPC clients are told, and control
      // states are recomputed.
      FTransferProgressDialog->CancelIfRunning();
      NotifyIPCClientsOfConnection();
      UpdateControlStates();
      break;
    case csOpening:
      // While opening, the buttons are set here directly and UpdateControlStates is not called.
      SetConnectionLed("OPENING", QColor(255, 255, 0));
      btnConnect->setEnabled(false);
      // Disconnect stays available, so that a unit that never answers the
      // handshake can be given up without closing the program.
      btnDisconnect->setEnabled(true);
      LogMessage("MPU Device found, waiting for connection...");
      break;
    case csOpened:
      SetConnectionLed("OPEN", QColor(0, 255, 0));
      btnConnect->setEnabled(false);
      btnDisconnect->setEnabled(true);
      LogMessage("Connection to MPU established");
      FDeviceInfoPage->SetLines(FMPU->DeviceInfoStrings());
      NotifyIPCClientsOfConnection();
      UpdateControlStates();
      // On open, health status is always requested, a session begins if Auto Logon is checked, and
      // the tick starts. The visible page is refreshed, and all strip parameters are requested
      // unless Channel Strips is on screen, because its refresh already requests them.
      FMPU->RequestHealthStatus();
      if (FSystemPage->chkAutoLogon->isChecked()) FMPU->BeginSession(0);
      FTaskTimer->start();
      RefreshActivePage();
      if (FPageControl->currentIndex() != pgChannelStrips) FMPU->RequestStripParams(kAllStrips);
      break;
  }
}

void TMainForm::MPUSessionStatusChange(TMPUSessionStatus status) {
  // Every page sees the session change before the log line is written.
  for (TMainPage* page : FPages) page->SessionStatusChanged(FMPU->ConnectionStatus(), status);
  switch (status) {
    case ssInitializing: LogMessage("Requesting MPU to start a session..."); break;
    case ssLoggedOn: LogMessage("MPU granted session request. Session started"); break;
    case ssLoggedOff: LogMessage("Session ended"); break;
  }
}

// ---------------------------------------------------------------------------

void TMainForm::UpdateControlStates() {
  BeginUpdateControls();
  // The local struct lowers the guard on every way out of the method, so a guard raised here is
  // always lowered.
  struct End {
    TMainForm* self;
    ~End() { self->EndUpdateControls(); }
  } end{this};
  const TMPUConnectionStatus connection = FMPU->ConnectionStatus();
  const TMPUSessionStatus session = FMPU->SessionStatus();
  if (connection == csOpened) {
    btnExit->setEnabled(false);
    btnConnect->setEnabled(false);
    btnDisconnect->setEnabled(true);
  } else {
    // When the connection is lost with auto-reconnect on, Disconnect is enabled (to give up) and
    // Connect and Exit are disabled. When closed with no reconnect pending, Disconnect is off and
    // Connect and Exit are on. While opening, Disconnect stays on.
    const bool reconnectPending = FMPU->ConnectionLost() && FMPU->AutoReconnect();
    btnDisconnect->setEnabled(connection != csClosed || reconnectPending);
    btnConnect->setEnabled(!btnDisconnect->isEnabled());
    btnExit->setEnabled(btnConnect->isEnabled());
    // The encoder counters start again at 0.
    for (std::uint8_t e = 0; e < kMCSEncoderCount; ++e) {
      // Each counter is zeroed both in FEncoderCounts and on the Misc Controls display.
      FEncoderCounts[e] = 0;
      FDisplays.MiscControls->ShowEncoderCount(e, 0);
    }
  }
  for (TMainPage* page : FPages) page->UpdateControlStates(connection, session);
  // The exit hint comes last because it reads the Exit state set above.
  UpdateExitHint();
}

void TMainForm::UpdateExitHint() {
  // Exit is disabled while the unit is connected or a reconnect is
  // pending: say why.
  const bool canExit = btnExit->isEnabled();
  // While Exit is disabled, its tooltip and the status bar both carry kExitHint; otherwise the
  // status bar label is cleared.
  btnExit->setToolTip(canExit ? "Close application" : QString("Close application. %1.").arg(kExitHint));
  lblExitHint->setText(canExit ? QString() : QString(kExitHint));
}

void TMainForm::RefreshActivePage() {
  if (FMPU->ConnectionStatus() != csOpened) return;
  switch (FPageControl->currentIndex()) {
    case pgSystem:
      FMPU->RequestHealthStatus();
      FMPU->RequestConsoleList();
      FMPU->RequestMixerProperties();
      break;
    case pgTalkback:
      FMPU->RequestTalkbackConfig();
      // Talkback needs the talkback configuration, the TB volume of three monitors, the OTB status
      // of mix buses 3 to 11 and of the talkback output source, and the OTB status of three
      // monitors.
      for (std::uint16_t monitor : {MPU_MONITOR_CRLS, MPU_MONITOR_CUELS, MPU_MONITOR_STLS})
        FMPU->RequestMonitorTBVolumeConfig(monitor);
      for (std::uint16_t bus = 3; bus <= 11; ++bus) FMPU->RequestMixBusOTBStatus(bus);
      FMPU->RequestOutSourceOTBStatus(kOutTalkback);
      for (std::uint16_t monitor : {MPU_MONITOR_HPA, MPU_MONITOR_HPB, MPU_MONITOR_STLS})
        FMPU->RequestMonitorOTBStatus(monitor);
      break;
    case pgChannelStrips:
      FMPU->RequestStripParams(kAllStrips);
      break;
    case pgFirmware:
      FMPU->RequestFirmwareVersions();
      break;
    default:
      // Pages whose requests depend on their own selection.
      if (TMainPage* page = Page(FPageControl->currentIndex())) page->RefreshPage();
      break;
  }
}

}  // namespace mpu::pages
