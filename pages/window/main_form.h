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
#include <memory>
#include <span>

#include "core/tool_core.h"
#include "pages/window/page_host.h"

class QCheckBox;
class QLabel;
class QPushButton;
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
  // The size the window opens at.
  static constexpr int kDefaultWidth = 1260;
  static constexpr int kDefaultHeight = 720;
  // Why Exit is disabled (its tooltip and the status bar say it).
  static constexpr const char* kExitHint = "Disconnect from the MPU to exit";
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
  // The "Protect on-air actions" mode of the pages (off at start).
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

 signals:
  void LogLine(const QString& line);
  void ShowTraceLogRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildConnectionBar(QWidget* bar);
  void BuildPages();
  // The Snapshot menu and its dialog.
  void BuildMenu();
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
};

}  // namespace mpu::pages
