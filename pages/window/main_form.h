// TMainForm: the main window, the shell around the pages. It is the core's
// front end: it shows the device component's connection and session events,
// carries the connection bar and the pager with the eleven test pages, and
// is the one place that enables controls (UpdateControlStates), refreshes
// the active page (RefreshActivePage) and hands each report to the pages
// that show it. Pages see it only as their TPageHost.
#pragma once

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/tool_core.h"
#include "pages/kit/page_host.h"
#include "pages/window/connection_bar.h"
#include "platform/recent_folders.h"

class QFileDialog;
class QSettings;
class QTabWidget;
class QTimer;

namespace mpu::sim {
class SimulatedMpu;
struct UnitProfile;
}

namespace mpu::pages {

class TMainPage;
class TIPCHost;
class TNoticeBox;
class TSimulatedUnitDock;
class TWindowDocks;
class TWindowHost;
class TWindowMenus;
class TWindowStatusBar;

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
  static constexpr const char* kExitHint = TConnectionBar::kExitHint;
  // Asked when the window is closed while a connection is open or a
  // reconnect is pending (No by default).
  static constexpr const char* kCloseQuestion = "Disconnect and quit?";
  // The connection LED's captions besides "OPENING" and "OPEN": a reconnect
  // is armed, the unit was lost and nothing retries, or closed.
  static constexpr const char* kLedReconnecting = TConnectionBar::kLedReconnecting;
  static constexpr const char* kLedLost = TConnectionBar::kLedLost;
  static constexpr const char* kLedClosed = TConnectionBar::kLedClosed;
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
  bool ProtectOnAirActions() const;
  // The program runs with a simulated unit: the "Simulated unit" dock shows
  // its profile and injects its faults. Without it there is no dock.
  void ShowSimulatedUnit(std::shared_ptr<sim::SimulatedMpu> unit, const sim::UnitProfile& profile);
  TSimulatedUnitDock* SimulatedUnitDock() const { return FSimulatedUnitDock; }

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

  // The frame monitor and trace log docks, and the menus with the palette
  // choice.
  TWindowDocks& Docks() const { return *FDocks; }
  TWindowMenus& Menus() const { return *FMenus; }
  // The trace log's widget, shown in its dock (the program's is
  // app/TLoggerForm).
  void SetTraceLog(QWidget* log);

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
  // The page (or a page's dialog) of type T.
  template <class T>
  T* PageOf() const {
    return findChild<T*>();
  }

  // core::TDeviceFrontEnd: the window's handlers of every device event.
  void InstallDeviceHandlers(TAldraneMPU& mpu) override;

 signals:
  void LogLine(const QString& line);
  void PaletteChoiceChanged(mpu::pages::TMainForm::TPaletteChoice choice);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TWindowHost;

  void BuildPages();
  // The pages' signals to each other, to the IPC host and to the bar.
  void WirePages();
  void MPUConnectionStatusChange(TMPUConnectionStatus status);
  void MPUReconnectPendingChange(bool pending);
  void MPUSessionStatusChange(TMPUSessionStatus status);

  core::TToolCore& FCore;
  std::unique_ptr<TWindowHost> FHost;
  TConnectionBar* FBar = nullptr;               // a child
  TIPCHost* FIPCHost = nullptr;                 // a child
  TWindowDocks* FDocks = nullptr;               // a child
  TWindowMenus* FMenus = nullptr;               // a child
  TWindowStatusBar* FStatusBar = nullptr;       // a child
  QTabWidget* FPageControl = nullptr;
  std::array<TMainPage*, kPageCount> FPages{};
  QTimer* FTaskTimer = nullptr;
  TNoticeBox* FNotice = nullptr;
  TSimulatedUnitDock* FSimulatedUnitDock = nullptr;
  bool FCaptionVersionAdded = false;
  QSettings* FSettings = nullptr;
  platform::TRecentFolders FFolders;
};

}  // namespace mpu::pages
