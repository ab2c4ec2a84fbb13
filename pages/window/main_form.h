// TMainForm: the main window, the shell around the pages. It is the core's
// front end: it shows the device component's connection and session events,
// carries the connection bar and the pager with the eleven test pages, and
// is the one place that enables controls (UpdateControlStates), refreshes
// the active page (RefreshActivePage) and hands each report to the pages
// that show it. Pages see it only as their TPageHost.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/tool_core.h"
#include "pages/kit/page_host.h"
#include "platform/recent_folders.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QDockWidget;
class QFileDialog;
class QLabel;
class QPushButton;
class QSettings;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace mpu {
class TSRLED;
}

namespace mpu::sim {
class SimulatedMpu;
struct UnitProfile;
}

namespace mpu::monitor {
class TFramesWidget;
}

namespace mpu::pages {

class TMainPage;
class TIPCHost;
class TNoticeBox;
class TSimulatedUnitDock;
class TSnapshotDialog;
class TWindowHost;

class TMainForm : public QMainWindow, public TDialogHooks, public core::TDeviceFrontEnd {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Aldrane MPU USB Communication Test Tool - ";
  // The size the window opens at: it fits a 1366 x 768 screen with the
  // window's frame and a desktop panel.
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 680;
  // The smallest the window gets: half of a 1920-pixel screen; pages that
  // need more room scroll.
  static constexpr int kMinimumWidth = 940;
  static constexpr int kMinimumHeight = 500;
  // Why Exit is disabled (its tooltip and the status bar say it).
  static constexpr const char* kExitHint = "Disconnect from the MPU to exit";
  // Asked when the window is closed while a connection is open or a
  // reconnect is pending (No by default).
  static constexpr const char* kCloseQuestion = "Disconnect and quit?";
  // The window's look: the desktop's light or dark palette, or one of them.
  enum class TPaletteChoice { Desktop, Light, Dark };
  Q_ENUM(TPaletteChoice)
  // The pages in tab order (TMainForm::pgSystem ...).
  using enum PageIndex;

  // Builds the window and its pages on the core. Nothing is shown of the
  // device component until the core starts with this window as its front
  // end (core::TToolCore::Start). Closing the window ends the core's run:
  // its destructor shuts the core down.
  explicit TMainForm(core::TToolCore& core, QWidget* parent = nullptr);
  ~TMainForm() override;

  TAldraneMPU& MPU() const { return FCore.MPU(); }
  ipc::TAldraneIPCServer& MPUServer() const { return FCore.Server(); }
  // The window's handlers of the server's events and its messages to
  // on-air clients.
  TIPCHost& IPCHost() const { return *FIPCHost; }
  // What the pages see of the window.
  TPageHost& Host() const;
  // FControlMsg: the last command frame the pages handed to the unit.
  const TMPUCommandMsg& ControlMsg() const;
  // The "Protect on-air actions" mode of the pages (off at start; the View
  // menu's toggle, remembered).
  void SetProtectOnAirActions(bool on);
  // The program runs with a simulated unit: the "Simulated unit" dock shows
  // its profile and injects its faults. Without it there is no dock.
  void ShowSimulatedUnit(std::shared_ptr<sim::SimulatedMpu> unit, const sim::UnitProfile& profile);
  TSimulatedUnitDock* SimulatedUnitDock() const { return FSimulatedUnitDock; }
  // The connection LED's captions besides "OPENING" and "OPEN": a reconnect
  // is armed, the unit was lost and nothing retries, or closed.
  static constexpr const char* kLedReconnecting = "RECONNECTING";
  static constexpr const char* kLedLost = "LOST";
  static constexpr const char* kLedClosed = "CLOSED";

  bool ProtectOnAirActions() const;

  // Remembered layout and choices (window_settings.cpp): read at once from
  // `settings` and written back there when the window closes; null (the
  // default, and the tests' fixtures) remembers nothing. Kept: the window's
  // geometry and docks, the page and sub-pages on screen, Auto-Logon,
  // Auto-Reconnect and its interval, the palette, the protection mode and
  // the folders last used; nothing about a unit.
  void UseSettings(QSettings* settings);
  void SaveSettings();
  platform::TRecentFolders& Folders() { return FFolders; }

  // The file choice behind GetOpenFileName and GetSaveFileName: the
  // toolkit's dialog, starting in the folder last used for the filter's
  // kind of file (else the suggested folder, else the home folder), sized
  // so that no column is cut; the chosen file's folder is remembered.
  QString ChooseFile(bool save, const QString& title, const QString& start, const QString& filter);
  // Runs a prepared file dialog; true when a file was chosen (replaced by
  // tests, which see the dialog as the user would).
  std::function<bool(QFileDialog&)> ExecFileDialog;

  // The docks: the frame monitor and the trace log, beside each other at
  // the bottom (hidden at first; both can float).
  QDockWidget* FramesDock() const { return FFramesDock; }
  monitor::TFramesWidget* FramesWidget() const { return FFrames; }
  QDockWidget* TraceLogDock() const { return FTraceLogDock; }
  // The trace log's widget, shown in its dock (the program's is
  // app/TLoggerForm).
  void SetTraceLog(QWidget* log);
  void ShowTraceLog();

  TPaletteChoice PaletteChoice() const { return FPaletteChoice; }
  void SetPaletteChoice(TPaletteChoice choice);

  // The status bar (window_status.cpp): the unit, the connection, the
  // session and its key's age, mass update, the last error and the packets
  // per second in and out. Updated on every event it shows and each second.
  void UpdateStatusBar();

  // One line "%s | %s" (time of day, text) to the trace log.
  void LogMessage(const QString& text);
  void UpdateControlStates();
  void RefreshActivePage();
  void CloseApplication();
  void DisconnectMPU();
  bool CheckFirmwareVersions();

  QTabWidget* PageControl() const { return FPageControl; }
  TMainPage* Page(int index) const { return FPages[static_cast<std::size_t>(index)]; }
  int ActivePageIndex() const;
  QTimer* TaskTimer() const { return FTaskTimer; }
  // The page (or a page's dialog) of type T.
  template <class T>
  T* PageOf() const {
    return findChild<T*>();
  }

  // core::TDeviceFrontEnd: the window's handlers of every device event.
  void InstallDeviceHandlers(TAldraneMPU& mpu) override;

  // Connection bar (object names as the controls are known).
  QPushButton* btnExit = nullptr;
  QPushButton* btnConnect = nullptr;
  QPushButton* btnDisconnect = nullptr;
  QPushButton* btnShowLog = nullptr;
  QCheckBox* chkAutoReconnect = nullptr;
  QSpinBox* editReconnectInterval = nullptr;
  TSRLED* ledConnectionStatus = nullptr;

  // Menus and shortcuts (window_actions.cpp).
  QAction* actConnect = nullptr;        // Ctrl+K
  QAction* actDisconnect = nullptr;     // Ctrl+Shift+K
  QAction* actLogon = nullptr;          // Ctrl+L
  QAction* actLogoff = nullptr;         // Ctrl+Shift+L
  QAction* actExecute = nullptr;        // Ctrl+Return, Command Assembly's Execute
  QAction* actExit = nullptr;           // Ctrl+Q, as closing the window
  QAction* actShowTraceLog = nullptr;   // Ctrl+T, shows or hides the dock
  QAction* actShowFrames = nullptr;     // Ctrl+M, shows or hides the dock
  QAction* actRefreshPage = nullptr;    // F5
  QAction* actNextPage = nullptr;       // Ctrl+PgDown
  QAction* actPreviousPage = nullptr;   // Ctrl+PgUp
  std::array<QAction*, 9> actPages{};   // Alt+1 ... Alt+9
  QAction* actProtectOnAir = nullptr;
  std::array<QAction*, 3> actPalette{};  // by TPaletteChoice

  // Status bar fields.
  QLabel* lblStatusUnit = nullptr;
  QLabel* lblStatusConnection = nullptr;
  QLabel* lblStatusSession = nullptr;
  QLabel* lblStatusMassUpdate = nullptr;
  QLabel* lblStatusFrames = nullptr;
  QLabel* lblStatusError = nullptr;

 signals:
  void LogLine(const QString& line);
  void ShowTraceLogRequested();
  void PaletteChoiceChanged(mpu::pages::TMainForm::TPaletteChoice choice);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TWindowHost;

  void BuildConnectionBar(QWidget* bar);
  void BuildPages();
  // The Snapshot menu and its dialog.
  void BuildMenu();
  void BuildDocks();
  void BuildActions();
  void BuildStatusBar();
  // Enables the menu actions as their buttons are.
  void UpdateActions();
  void StepPage(int step);
  void ExecuteCommand();
  // Notes an error box's text for the status bar.
  void NoteError(const QString& text);
  void RestoreSettings();
  // The pages' signals to each other and to the IPC host.
  void WirePages();
  void ConnectClicked();
  void AutoReconnectClicked(bool checked);

  void MPUConnect(bool& CanContinue);
  void MPUConnectionStatusChange(TMPUConnectionStatus status);
  void MPUReconnectPendingChange(bool pending);
  // The LED while the connection is closed: what is true of a reconnect.
  void ShowClosedLed();
  void MPUSessionStatusChange(TMPUSessionStatus status);
  void SetConnectionLed(const QString& caption, const QColor& color);
  void UpdateExitHint();

  // Reports to the pages that show them (report_routing.cpp), inside the
  // update guard; the metering block to the page on screen.
  void RouteReport(const TMPUResponseMsg& report);
  // Every control frame, as it arrived, to the page that shows raw answers.
  void RouteResponse(const TMPUResponseMsg& frame);
  void RouteMeters(std::span<const std::int8_t, 256> block);

  core::TToolCore& FCore;
  std::unique_ptr<TWindowHost> FHost;
  TIPCHost* FIPCHost = nullptr;  // a child
  TSnapshotDialog* FSnapshotDialog = nullptr;  // a child
  QTabWidget* FPageControl = nullptr;
  std::array<TMainPage*, kPageCount> FPages{};
  QTimer* FTaskTimer = nullptr;
  QLabel* lblExitHint = nullptr;
  TNoticeBox* FNotice = nullptr;
  TSimulatedUnitDock* FSimulatedUnitDock = nullptr;
  bool FCaptionVersionAdded = false;

  QDockWidget* FFramesDock = nullptr;
  QDockWidget* FTraceLogDock = nullptr;
  monitor::TFramesWidget* FFrames = nullptr;
  // The docks' height was set: on their first showing, or by a remembered
  // layout.
  bool FDocksSized = false;
  QSettings* FSettings = nullptr;
  platform::TRecentFolders FFolders;
  TPaletteChoice FPaletteChoice = TPaletteChoice::Desktop;

  // Status bar state: the session key's clock, the last error, and the
  // tap's counters at the last rate sample.
  QTimer* FStatusTimer = nullptr;
  QElapsedTimer FSessionKeyClock;
  QString FLastError;
  QElapsedTimer FRateClock;
  std::uint64_t FRateIn = 0;
  std::uint64_t FRateOut = 0;
  double FInPerSecond = -1;
  double FOutPerSecond = -1;
};

}  // namespace mpu::pages
