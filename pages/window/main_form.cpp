/*
 * The main window builds its tab pages and the dialogs they share, wires the pages to each other,
 * to the IPC host and to the connection bar, and handles every event of the device component.
 * TWindowHost is what the pages see of the window: it passes their boxes and file choices on to
 * the form's replaceable hooks, keeps a copy of the last command frame, and keeps a nesting
 * counter during which page handlers send nothing. Device events reach InstallDeviceHandlers'
 * lambdas, which turn connection and session changes into UpdateControlStates and
 * RefreshActivePage and route reports and meters to the pages. The constructor's order matters:
 * the pages exist before the IPC host that takes references to them, and WirePages runs after the
 * IPC host it connects to. Closing goes through closeEvent and CloseApplication, which saves
 * settings, stops the timer, cancels a firmware transfer, stops the core and quits.
 */
#include "pages/window/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/file_dialog.h"
#include "device/device_texts.h"
#include "pages/channel_strips/channel_strips_page.h"
#include "pages/command_assembly/command_assembly_page.h"
#include "pages/device_info/device_info_page.h"
#include "pages/system/consoles_dialog.h"
#include "pages/firmware/edit_board_tag_dialog.h"
#include "pages/firmware/get_version_info_dialog.h"
#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/firmware/transfer_progress_dialog.h"
#include "pages/firmware/firmware_page.h"
#include "pages/gpio/gpio_page.h"
#include "pages/system/health_panel.h"
#include "pages/input_sources/input_sources_page.h"
#include "pages/kit/main_page.h"
#include "pages/window/ipc_host.h"
#include "pages/window/mnemonics.h"
#include "pages/window/notice_box.h"
#include "pages/window/report_routing.h"
#include "pages/window/simulated_unit_dock.h"
#include "pages/window/window_docks.h"
#include "pages/window/window_menus.h"
#include "pages/window/window_status.h"
#include "pages/metering/metering_page.h"
#include "pages/misc_controls/misc_controls_page.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/snapshot/snapshot_dialog.h"
#include "pages/system/system_page.h"
#include "pages/talkback/talkback_page.h"
#include "protocol/id_tables.h"

#ifndef MPU_TOOL_VERSION
// showEvent appends this to kCaption, which ends in " - ", so an unversioned build shows "... Test
// Tool - 0.0.0".
#define MPU_TOOL_VERSION "0.0.0"
#endif

namespace mpu::pages {

namespace {

// Indexed by page index: the order must match PageIndex and BuildPages' switch, because tab i gets
// caption i.
const char* const kPageCaptions[kPageCount] = {
    "System",         "Input Sources", "Output Sources", "Talkback",    "GPIO",           "Misc Controls",
    "Metering",       "Channel Strips", "Firmware",      "Device Info", "Command Assembly",
};

// The page of the pager at `index`, as the class that was built for it.
template <class P>
P& At(const std::array<TMainPage*, kPageCount>& pages, int index) {
  // The cast is unchecked, so the caller must name the class that BuildPages created at that
  // index.
  return *static_cast<P*>(pages[static_cast<std::size_t>(index)]);
}

}  // namespace

// The window as its pages see it.
class TWindowHost final : public TPageHost {
 public:
  explicit TWindowHost(TMainForm& form) : FForm(form) {
    // The pages' boxes and file choices go to the window's hooks as they
    // are when called (tests replace them); error boxes are also noted for
    // the status bar.
    FHooks.ShowErrorBox = [this](const QString& title, const QString& text) {
      FForm.FStatusBar->NoteError(text);
      FForm.ShowErrorBox(title, text);
    };
    FHooks.ShowInfoBox = [this](const QString& title, const QString& text) { FForm.ShowInfoBox(title, text); };
    FHooks.AskYesNo = [this](const QString& title, const QString& text) { return FForm.AskYesNo(title, text); };
    FHooks.ShowNotice = [this](const QString& title, const QString& text, std::function<void()> closed) {
      FForm.ShowNotice(title, text, std::move(closed));
    };
    FHooks.GetOpenFileName = [this](const QString& title, const QString& start, const QString& filter) {
      return FForm.GetOpenFileName(title, start, filter);
    };
    FHooks.GetSaveFileName = [this](const QString& title, const QString& start, const QString& filter) {
      return FForm.GetSaveFileName(title, start, filter);
    };
  }

  TAldraneMPU& MPU() const override { return FForm.MPU(); }
  void LogMessage(const QString& text) override { FForm.LogMessage(text); }
  // Begin and End calls may nest; Updating stays true until every Begin has had its End.
  bool Updating() const override { return FUpdateControlsCount != 0; }
  bool SendCommand(const TMPUCommandMsg& frame) override {
    // The copy is kept even when the send fails, so ControlMsg always shows the last frame a page
    // tried to send.
    FControlMsg = frame;
    return FForm.MPU().SendControlMessage(FControlMsg);
  }
  void RefreshActivePage() override { FForm.RefreshActivePage(); }
  int ActivePageIndex() const override { return FForm.ActivePageIndex(); }
  // Minimized windows are restored first. Switching the tab fires currentChanged, which WirePages
  // connects to RefreshActivePage and the GPIO repeating rule.
  void ShowPage(int index) override {
    if (FForm.isMinimized()) FForm.showNormal();
    FForm.raise();
    FForm.activateWindow();
    FForm.PageControl()->setCurrentIndex(index);
  }
  TDialogHooks& Hooks() override { return FHooks; }
  void SetResponseWatcher(std::function<void(const TMPUResponseMsg&)> watcher) override {
    // One watcher at a time: a new one replaces the old, and an empty function removes it.
    FResponseWatcher = std::move(watcher);
  }
  // Every control frame, to the watcher if there is one.
  void Watch(const TMPUResponseMsg& frame) const {
    // Called from OnReceiveResponse before the frame is routed to the pages, so the watcher sees
    // each response first.
    if (FResponseWatcher) FResponseWatcher(frame);
  }
  bool ProtectOnAirActions() const override { return FProtectOnAir; }
  void SetProtectOnAirActions(bool on) { FProtectOnAir = on; }
  const TMPUCommandMsg& ControlMsg() const { return FControlMsg; }

 protected:
  void BeginUpdateControls() override { ++FUpdateControlsCount; }
  void EndUpdateControls() override {
    // Clamped at zero, so an unmatched End cannot wrap the unsigned counter.
    if (FUpdateControlsCount > 0) --FUpdateControlsCount;
  }

 private:
  TMainForm& FForm;
  TDialogHooks FHooks;
  // FUpdateControlsCount: while above zero, page handlers of user changes send nothing.
  std::uint32_t FUpdateControlsCount = 0;
  // The frame of the last command, copied into the transmit queue when sent.
  TMPUCommandMsg FControlMsg;
  bool FProtectOnAir = false;
  std::function<void(const TMPUResponseMsg&)> FResponseWatcher;
};

TMainForm::TMainForm(core::TToolCore& core, QWidget* parent)
    : QMainWindow(parent), FCore(core), FHost(std::make_unique<TWindowHost>(*this)) {
  setObjectName("MainForm");
  setWindowTitle(kCaption);
  ShowErrorBox = [this](const QString& title, const QString& text) {
    // The default hooks are modal message boxes parented to the window. Tests assign other
    // functions to these members.
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
  };
  ShowInfoBox = [this](const QString& title, const QString& text) {
    QMessageBox::information(this, title, text, QMessageBox::Ok);
  };
  AskYesNo = [this](const QString& title, const QString& text) {
    // No is the default button, and any answer but Yes gives false.
    return QMessageBox::warning(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  ShowNotice = [this](const QString& title, const QString& text, std::function<void()> closed) {
    // One notice box is made on first use and reused for every later notice.
    if (!FNotice) FNotice = new TNoticeBox(this);
    FNotice->Post(title, text, std::move(closed));
  };
  GetOpenFileName = [this](const QString& title, const QString& start, const QString& filter) {
    return ChooseFile(false, title, start, filter);
  };
  GetSaveFileName = [this](const QString& title, const QString& start, const QString& filter) {
    return ChooseFile(true, title, start, filter);
  };
  // Only an accepted dialog counts as a chosen file; a cancelled one gives false.
  ExecFileDialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(6, 6, 6, 6);
  FBar = new TConnectionBar(*FHost, central);
  layout->addWidget(FBar);
  FPageControl = new QTabWidget(central);
  FPageControl->setObjectName("PageControl");
  // The tab bar scrolls when the window is narrower than all its tabs.
  FPageControl->setUsesScrollButtons(true);
  FPageControl->tabBar()->setElideMode(Qt::ElideNone);
  layout->addWidget(FPageControl, 1);
  setCentralWidget(central);
  // The pages are built here because TIPCHost and WirePages below need references to them.
  BuildPages();

  FTaskTimer = new QTimer(this);
  FTaskTimer->setObjectName("TaskTimer");
  // The timer is started when a connection opens and stopped when it closes; WirePages sends its
  // ticks to the System page.
  FTaskTimer->setInterval(1000);
  FIPCHost = new TIPCHost(*this, FCore.Server(),
                          TIPCHostPages{At<TSystemPage>(FPages, pgSystem), At<TInputSourcesPage>(FPages, pgInputSources),
                                        At<TOutputSourcesPage>(FPages, pgOutputSources), At<TGpioPage>(FPages, pgGPIO),
                                        At<TMiscControlsPage>(FPages, pgMiscControls),
                                        At<TChannelStripsPage>(FPages, pgChannelStrips)});
  // Set before WirePages connects currentChanged, so starting on the first tab triggers no
  // refresh.
  FPageControl->setCurrentIndex(0);
  WirePages();
  FDocks = new TWindowDocks(*this, *FHost);
  connect(FBar, &TConnectionBar::ShowLogClicked, FDocks, &TWindowDocks::ShowTraceLog);
  // Menus are made after the bar and docks because they take both by reference.
  FMenus = new TWindowMenus({*this, *FPageControl, *FBar, *FDocks, At<TSystemPage>(FPages, pgSystem),
                             At<TCommandAssemblyPage>(FPages, pgCommandAssembly)});
  connect(FMenus, &TWindowMenus::PaletteChoiceChanged, this, &TMainForm::PaletteChoiceChanged);
  // Built last, and passed the bar's exit hint so that it can show why Exit is disabled.
  FStatusBar = new TWindowStatusBar(*this, MPU(), FBar->ExitHint());
  // Alt+letter on the pages' buttons; the letters of the connection bar
  // and the menu bar are taken already.
  for (TMainPage* page : FPages) AssignMnemonics(page, MnemonicsIn(this, FPageControl));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kDefaultWidth, kDefaultHeight);
}

TMainForm::~TMainForm() {
  // The window is the core's front end for the whole run: the server goes
  // first (it gives the device events back), then the component, both
  // before the widgets their handlers touch.
  FCore.Shutdown();
}

TPageHost& TMainForm::Host() const { return *FHost; }

const TMPUCommandMsg& TMainForm::ControlMsg() const { return FHost->ControlMsg(); }

void TMainForm::SetProtectOnAirActions(bool on) {
  FHost->SetProtectOnAirActions(on);
  // The menu's toggle is updated only once the menus exist.
  if (FMenus) FMenus->ShowProtectOnAir(on);
}

bool TMainForm::ProtectOnAirActions() const { return FHost->ProtectOnAirActions(); }

void TMainForm::ShowSimulatedUnit(std::shared_ptr<sim::SimulatedMpu> unit, const sim::UnitProfile& profile) {
  // One dock per window: a second call, or a call with no unit, does nothing.
  if (FSimulatedUnitDock || !unit) return;
  FSimulatedUnitDock = new TSimulatedUnitDock(*FHost, std::move(unit), profile, this);
  FSimulatedUnitDock->Place(*this);
  // Shown and hidden from the View menu, as the other docks are.
  QAction* toggle = FSimulatedUnitDock->toggleViewAction();
  toggle->setObjectName("actShowSimulatedUnit");
  toggle->setText("&Simulated Unit");
  toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
  FMenus->AddViewAction(toggle);
}

void TMainForm::SetTraceLog(QWidget* log) { FDocks->SetTraceLog(log); }

// Each dialog is made once, parented to the window, and passed to the page that uses it. The tab
// index of every page equals its page index.
void TMainForm::BuildPages() {
  TPageHost& host = *FHost;
  // The dialogs first, in their creation order, each then given to its page.
  auto* triggers = new TRoutingTriggersDialog(this);
  auto* consoles = new TConsolesDialog(host, this);
  auto* progress = new TdlgTransferProgress(this);
  auto* boardTag = new TEditBoardTagDialog(this);
  auto* version = new TGetVersionInfoDialog(this);
  for (int i = 0; i < kPageCount; ++i) {
    TMainPage* page = nullptr;
    switch (i) {
      case pgSystem: page = new TSystemPage(host, *consoles, FPageControl); break;
      case pgInputSources: page = new TInputSourcesPage(host, *triggers, FPageControl); break;
      case pgOutputSources: page = new TOutputSourcesPage(host, FPageControl); break;
      case pgTalkback: page = new TTalkbackPage(host, FPageControl); break;
      case pgGPIO: page = new TGpioPage(host, FPageControl); break;
      case pgMiscControls: page = new TMiscControlsPage(host, FPageControl); break;
      case pgMetering: page = new TMeteringPage(host, FPageControl); break;
      case pgChannelStrips: page = new TChannelStripsPage(host, FPageControl); break;
      case pgFirmware: page = new TFirmwarePage(host, *progress, *boardTag, *version, FPageControl); break;
      case pgDeviceInfo: page = new TDeviceInfoPage(host, FPageControl); break;
      // Any index without a case of its own, the last one among them, gets the Command Assembly
      // page.
      default: page = new TCommandAssemblyPage(host, FPageControl); break;
    }
    FPages[static_cast<std::size_t>(i)] = page;
    // A page fills its tab and scrolls when the window is smaller than it.
    auto* scroller = new QScrollArea(FPageControl);
    scroller->setObjectName(page->objectName() + "Scroller");
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    // setWidget hands the page to the scroll area. Resizable means the page grows to fill the tab
    // and scroll bars appear only below its minimum size.
    scroller->setWidget(page);
    // With both backgrounds left unfilled, the tab's own background shows through the page.
    scroller->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    FPageControl->addTab(scroller, kPageCaptions[i]);
  }
}

void TMainForm::WirePages() {
  auto& system = At<TSystemPage>(FPages, pgSystem);
  auto& outputs = At<TOutputSourcesPage>(FPages, pgOutputSources);
  auto& gpio = At<TGpioPage>(FPages, pgGPIO);
  auto& misc = At<TMiscControlsPage>(FPages, pgMiscControls);
  auto& strips = At<TChannelStripsPage>(FPages, pgChannelStrips);

  // The pages are captured by reference; they are children of the window, so they live as long as
  // this connection.
  connect(FPageControl, &QTabWidget::currentChanged, this, [this, &gpio] {
    RefreshActivePage();
    gpio.ApplyRepeatingRule();
  });
  connect(FTaskTimer, &QTimer::timeout, &system, &TSystemPage::TaskTimerTick);
  // The video tally options travel in the System page's mixer settings.
  connect(&system, &TSystemPage::MixerSettingsStateChanged, &outputs, &TOutputSourcesPage::ShowMixerSettingsState);
  connect(&system, &TSystemPage::VideoTallyOptionsShown, &outputs, &TOutputSourcesPage::ShowVideoTallyOptions);
  connect(&outputs, &TOutputSourcesPage::VideoTallyOptionsChanged, &system, &TSystemPage::VideoTallyOptionsChanged);
  // The Firmware page is told of the System page's console count.
  connect(&system, &TSystemPage::ConsoleCountChanged, &At<TFirmwarePage>(FPages, pgFirmware),
          &TFirmwarePage::ShowConsoleCount);
  // The on-air clients hear of the CTA on-air input, the delay unit and
  // strips entering edit mode.
  connect(&gpio, &TGpioPage::OnAirStatusChanged, FIPCHost, &TIPCHost::OnAirStatusChanged);
  connect(&misc, &TMiscControlsPage::DelayButtonClicked, FIPCHost, &TIPCHost::DelayButtonClicked);
  connect(&misc, &TMiscControlsPage::DelayControlsClicked, FIPCHost, &TIPCHost::DelayControlsClicked);
  // The IPC host's answer becomes the strip page's result, so clients can decide whether a strip
  // enters edit mode.
  strips.OfferEditModeToClients = [this](std::uint16_t strip, bool enter) {
    return FIPCHost->TellStripEditMode(strip, enter);
  };
  // The connection bar's buttons.
  connect(FBar, &TConnectionBar::ExitClicked, this, [this] { CloseApplication(); });
  connect(FBar, &TConnectionBar::DisconnectClicked, this, [this] { DisconnectMPU(); });
  connect(FBar, &TConnectionBar::ConnectionClosed, this, [this] { MPUConnectionStatusChange(csClosed); });
  connect(FBar, &TConnectionBar::StateChanged, this, [this] { UpdateControlStates(); });
}

// The window's bar and System page settings are copied onto the component now; later changes reach
// it elsewhere.
void TMainForm::InstallDeviceHandlers(TAldraneMPU& mpu) {
  auto& system = At<TSystemPage>(FPages, pgSystem);
  auto& firmware = At<TFirmwarePage>(FPages, pgFirmware);
  // The settings the window's controls hold.
  mpu.SetAutoReconnect(FBar->AutoReconnect());
  mpu.SetAutoReconnectInterval(static_cast<std::uint32_t>(FBar->ReconnectInterval()));
  mpu.SetKeepSessionAlive(system.KeepSessionAlive());

  mpu.OnBeforeOpen = [this](TAldraneMPU&) { LogMessage("Attempting to open MPU device..."); };
  mpu.OnConnect = [this](TAldraneMPU&, bool& canContinue) {
    LogMessage("MPU device accepted connection");
    // canContinue gets the result of the firmware check, so an unaccepted firmware shows the error
    // box and reports false.
    canContinue = CheckFirmwareVersions();
  };
  mpu.OnConnectionStatusChange = [this](TAldraneMPU&, TMPUConnectionStatus s) { MPUConnectionStatusChange(s); };
  mpu.OnReconnectPendingChange = [this](TAldraneMPU&, bool pending) { MPUReconnectPendingChange(pending); };
  mpu.OnSessionStatusChange = [this](TAldraneMPU&, TMPUSessionStatus s) { MPUSessionStatusChange(s); };
  mpu.OnFirmwareUploadBegin = [&firmware](TAldraneMPU&) {
    firmware.FirmwareTransferBegun(FirmwareTransferKind::Upload);
  };
  mpu.OnFirmwareDownloadBegin = [&firmware](TAldraneMPU&) {
    firmware.FirmwareTransferBegun(FirmwareTransferKind::Download);
  };
  mpu.OnFirmwareProgramBegin = [&firmware](TAldraneMPU&) {
    firmware.FirmwareTransferBegun(FirmwareTransferKind::Programming);
  };
  mpu.OnFirmwareUploadProgress = [&firmware](TAldraneMPU&, std::uint32_t b) { firmware.MPUFirmwareUploadProgress(b); };
  mpu.OnFirmwareUploadEnd = [&firmware](TAldraneMPU&) { firmware.MPUFirmwareUploadEnd(); };
  mpu.OnFirmwareDownloadProgress = [&firmware](TAldraneMPU&, std::uint32_t b) {
    firmware.MPUFirmwareDownloadProgress(b);
  };
  mpu.OnFirmwareDownloadEnd = [&firmware](TAldraneMPU&) { firmware.MPUFirmwareDownloadEnd(); };
  mpu.OnFirmwareTransferError = [&firmware](TAldraneMPU&, int e) { firmware.MPUFirmwareTransferError(e); };
  mpu.OnFirmwareProgramErase = [&firmware](TAldraneMPU&) { firmware.MPUFirmwareProgramErase(); };
  mpu.OnFirmwareProgramProgress = [&firmware](TAldraneMPU&, std::uint32_t b) {
    firmware.MPUFirmwareProgramProgress(b);
  };
  mpu.OnFirmwareProgramEnd = [&firmware](TAldraneMPU&) { firmware.MPUFirmwareProgramEnd(); };
  mpu.OnFirmwareProgramError = [&firmware](TAldraneMPU&, int e) { firmware.MPUFirmwareProgramError(e); };
  // The check's result is not used here; an unaccepted firmware only shows the error box again.
  mpu.OnReceiveFirmwaresInfo = [this](TAldraneMPU&) { CheckFirmwareVersions(); };
  mpu.OnFirmwareProgramInterrupted = [&firmware](TAldraneMPU&, std::uint8_t id, std::uint8_t device) {
    firmware.MPUFirmwareProgramInterrupted(id, device);
  };
  mpu.OnReceiveBoardTagInfo = [&firmware](TAldraneMPU&, const TMPUBoardTagMessage& tag) {
    firmware.MPUReceiveBoardTagInfo(tag);
  };
  mpu.OnReceiveSourceMessage = [this](TAldraneMPU&, const TMPUResponseMsg& m) { RouteReport(FPages, *FHost, m); };
  mpu.OnReceiveMixerMessage = [this](TAldraneMPU&, const TMPUResponseMsg& m) { RouteReport(FPages, *FHost, m); };
  mpu.OnReceiveResponse = [this](TAldraneMPU&, const TMPUResponseMsg& m) {
    FHost->Watch(m);
    // The watcher sees each response before RouteResponse hands it to the pages.
    RouteResponse(FPages, *FHost, m);
  };
  mpu.OnMeteringData = [this](TAldraneMPU&, std::span<const std::int8_t, 256> block, int) {
    // The block goes to the pages with the current tab's index; the handler does not use its last
    // argument.
    RouteMeters(FPages, ActivePageIndex(), block);
  };
  mpu.OnHealthInfo = [&system](TAldraneMPU&, const TMPUHealthInfo& info) { system.ShowHealthInfo(info); };
  mpu.OnMassUpdateChange = [this, &system](TAldraneMPU&, bool active) {
    system.MPUMassUpdateChange(active);
    // The status bar is updated after the System page so that it shows the new mass-update state.
    FStatusBar->Update();
  };
  mpu.OnConfigInfo = [&system](TAldraneMPU&, std::uint16_t version) { system.MPUConfigInfo(version); };
  mpu.OnConsoleListChange = [&system](TAldraneMPU&) { system.MPUConsoleListChange(); };
  mpu.OnReceiveReadAudioBoardMessage = [this](TAldraneMPU&, const TMPUABDirectMessage& msg) {
    At<TCommandAssemblyPage>(FPages, pgCommandAssembly).MPUReceiveABMessage(msg);
  };
  mpu.OnLogMessage = [this](TAldraneMPU&, const QString& text) { LogMessage(text); };
  mpu.OnHandlerException = [this](TAldraneMPU&, const char* what) {
    // Errors thrown inside handlers are logged as text, e.g. "Error in an event handler: "
    // followed by the exception's message.
    LogMessage(QStringLiteral("Error in an event handler: %1").arg(QString::fromUtf8(what)));
  };
}

// ---------------------------------------------------------------------------

void TMainForm::LogMessage(const QString& text) {
  // For example, "14:03:09 | Session ended". The line is emitted as LogLine, which the trace log
  // receives.
  emit LogLine(QStringLiteral("%1 | %2").arg(QTime::currentTime().toString("HH:mm:ss"), text));
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first show only: enabling the controls, the versioned caption and the focus happen once.
  if (FCaptionVersionAdded) return;
  FCaptionVersionAdded = true;
  UpdateControlStates();
  setWindowTitle(QString(kCaption) + MPU_TOOL_VERSION);
  FBar->FocusConnect();  // the first thing to do is to connect
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // While connected or while a reconnect is pending (Exit disabled) the
  // window closes only when the user agrees to disconnect first.
  if (!FBar->CanExit()) {
    if (!FHost->Hooks().AskYesNo("Confirm", kCloseQuestion)) {
      event->ignore();
      return;
    }
    // Disconnecting may not reach the closed state at once, so CanExit is checked again, and the
    // close is refused while Exit stays disabled.
    DisconnectMPU();
    if (!FBar->CanExit()) {
      event->ignore();
      return;
    }
  }
  event->accept();
  // CloseApplication quits the event loop after saving settings and stopping the core.
  CloseApplication();
}

// ---------------------------------------------------------------------------
// Connection bar

void TMainForm::DisconnectMPU() {
  // When Disconnect returns false, the window runs its closed path itself, so the bar and pages
  // still show the unit closed.
  if (!MPU().Disconnect()) MPUConnectionStatusChange(csClosed);
}

void TMainForm::CloseApplication() {
  // Settings are saved before anything stops. The transfer is cancelled and the timer stopped
  // before the core is asked to stop.
  SaveSettings();
  FTaskTimer->stop();
  At<TFirmwarePage>(FPages, pgFirmware).CancelTransfer();
  FCore.Stop(2000);
  QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Device component events

bool TMainForm::CheckFirmwareVersions() {
  // The versions are shown whether or not they are accepted.
  At<TFirmwarePage>(FPages, pgFirmware).ShowFirmwareVersions();
  if (HostFirmwareAccepted(MPU())) return true;
  FHost->Hooks().ShowErrorBox("Error", HostFirmwareRequirementText());
  return false;
}

void TMainForm::MPUConnectionStatusChange(TMPUConnectionStatus status) {
  TAldraneMPU& mpu = MPU();
  auto& info = At<TDeviceInfoPage>(FPages, pgDeviceInfo);
  switch (status) {
    case csClosed:
      FBar->ShowClosed();
      // A lost connection and a closed one differ only in the log line and the Device Info text;
      // both stop the timer.
      if (mpu.ConnectionLost()) {
        LogMessage("Connection to MPU device lost");
        FTaskTimer->stop();
        info.SetLines({">>>>>> DEVICE CONNECTION IS LOST <<<<<<<"});
      } else {
        LogMessage("Connection to MPU closed");
        FTaskTimer->stop();
        info.SetLines({">>>>>> DEVICE CONNECTION CLOSED <<<<<<<"});
      }
      // Any close, lost or not, cancels a firmware transfer and tells the IPC host.
      At<TFirmwarePage>(FPages, pgFirmware).CancelTransfer();
      FIPCHost->ConnectionChanged();
      UpdateControlStates();
      break;
    case csOpening:
      FBar->ShowOpening();
      LogMessage("MPU Device found, waiting for connection...");
      FMenus->Update();
      FStatusBar->Update();
      break;
    case csOpened:
      FBar->ShowOpened(mpu.OpenedUnit());
      LogMessage("Connection to MPU established");
      // Which unit, named as the command line's --serial and --device know it.
      if (!mpu.OpenedUnit().isEmpty()) LogMessage(QStringLiteral("MPU unit %1").arg(mpu.OpenedUnit()));
      info.SetLines(mpu.DeviceInfoStrings());
      FIPCHost->ConnectionChanged();
      UpdateControlStates();
      // Once the connection opens: health is requested, then a session when Auto-Logon is set,
      // then the timer starts and the active page is refreshed.
      mpu.RequestHealthStatus();
      if (At<TSystemPage>(FPages, pgSystem).AutoLogon()) mpu.BeginSession(0);
      FTaskTimer->start();
      RefreshActivePage();
      // Every strip's parameters are requested unless Channel Strips is the current tab, whose
      // RefreshPage was just called.
      if (FPageControl->currentIndex() != pgChannelStrips) mpu.RequestStripParams(kAllStrips);
      break;
  }
}

void TMainForm::MPUReconnectPendingChange(bool pending) {
  TAldraneMPU& mpu = MPU();
  // Ignored unless the connection is closed.
  if (mpu.ConnectionStatus() != csClosed) return;
  // The pending reconnect ended while the connection is lost and Auto-Reconnect is on: the retries
  // have stopped, and the log says why.
  if (!pending && mpu.ConnectionLost() && mpu.AutoReconnect()) {
    QString reason = DeviceErrorText(mpu.LastError(), 1);
    // With no text for the code, it is shown as 8 hex digits, e.g. 0x1f gives "error 0x0000001f".
    // The open problem, when there is one, is appended.
    if (reason.isEmpty()) reason = QStringLiteral("error 0x%1").arg(mpu.LastError(), 8, 16, QChar('0'));
    if (!mpu.LastOpenProblem().isEmpty()) reason += " " + mpu.LastOpenProblem();
    LogMessage(QStringLiteral("The MPU could not be opened again (%1): no further attempt is made").arg(reason));
  }
  FBar->ShowClosed();
  UpdateControlStates();
}

void TMainForm::MPUSessionStatusChange(TMPUSessionStatus status) {
  FStatusBar->SessionStatusChanged(status);
  // Each page gets both the connection status and the new session status.
  for (TMainPage* page : FPages) page->SessionStatusChanged(MPU().ConnectionStatus(), status);
  FMenus->Update();
  FStatusBar->Update();
  // Any status other than these three is not logged.
  switch (status) {
    case ssInitializing: LogMessage("Requesting MPU to start a session..."); break;
    case ssLoggedOn: LogMessage("MPU granted session request. Session started"); break;
    case ssLoggedOff: LogMessage("Session ended"); break;
  }
}

// ---------------------------------------------------------------------------

void TMainForm::UpdateControlStates() {
  // The guard on the host spans the whole pass, so the pages' handlers treat the controls set
  // below as updates, not user changes.
  TUpdateGuard guard(*FHost);
  TAldraneMPU& mpu = MPU();
  const TMPUConnectionStatus connection = mpu.ConnectionStatus();
  const TMPUSessionStatus session = mpu.SessionStatus();
  FBar->ShowConnectionState();
  for (TMainPage* page : FPages) page->UpdateControlStates(connection, session);
  FMenus->Update();
  FStatusBar->Update();
}

int TMainForm::ActivePageIndex() const { return FPageControl->currentIndex(); }

void TMainForm::RefreshActivePage() {
  // Nothing is refreshed unless the connection is open. A null page at the current index is
  // skipped.
  if (MPU().ConnectionStatus() != csOpened) return;
  if (TMainPage* page = Page(FPageControl->currentIndex())) page->RefreshPage();
}

}  // namespace mpu::pages
