// What a page or dialog sees of the window that holds it: the device
// component, the trace log, the update guard, the command sink, the active
// page and the boxes and file choices. Pages never see the window itself.
#pragma once

#include <QString>

#include <functional>

#include "device/aldrane_mpu.h"
#include "protocol/frames.h"

namespace mpu::pages {

// The pages of the main pager, in tab order.
enum PageIndex : int {
  pgSystem = 0,
  pgInputSources,
  pgOutputSources,
  pgTalkback,
  pgGPIO,
  pgMiscControls,
  pgMetering,
  pgChannelStrips,
  pgFirmware,
  pgDeviceInfo,
  pgCommandAssembly,
  kPageCount
};

// Why controls that need the unit are disabled (disabled_reason.h).
inline constexpr const char* kNotConnectedReason = "not connected to the MPU (click Connect)";
inline constexpr const char* kWaitingForConnectionReason = "the MPU has not accepted the connection yet";
inline constexpr const char* kConnectionLostReason = "the connection to the MPU was lost; waiting to reconnect";

// Message boxes and file choices. They are replaceable so that tests can
// see and answer them instead of blocking on a modal dialog.
struct TDialogHooks {
  // Error box with OK. Arguments: title, text.
  std::function<void(const QString&, const QString&)> ShowErrorBox;
  // Information box with OK. Arguments: title, text.
  std::function<void(const QString&, const QString&)> ShowInfoBox;
  // Warning box with Yes and No (No by default); true for Yes. Arguments: title, text.
  std::function<bool(const QString&, const QString&)> AskYesNo;
  // A notice that does not wait: it returns at once, and there is only ever
  // one; while it is open, a new notice takes its place. `closed` runs once
  // when the user closes it. Arguments: title, text, closed.
  std::function<void(const QString&, const QString&, std::function<void()>)> ShowNotice;
  // File choices; an empty result means cancelled. Arguments: title, the
  // folder or file name to start from, the filter ("Image files (*.bin);;Any file (*)").
  // The save choice asks before it overwrites.
  std::function<QString(const QString&, const QString&, const QString&)> GetOpenFileName;
  std::function<QString(const QString&, const QString&, const QString&)> GetSaveFileName;
};

class TPageHost {
 public:
  virtual ~TPageHost() = default;

  virtual TAldraneMPU& MPU() const = 0;
  // One line "%s | %s" (time of day, text) to the trace log.
  virtual void LogMessage(const QString& text) = 0;

  // The update guard: raised while the window fills controls from unit data
  // (TUpdateGuard); the handlers of user changes send nothing while it is.
  virtual bool Updating() const = 0;
  // Guard down and the connection open: a user change may be sent.
  bool CanSend() const { return !Updating() && MPU().ConnectionStatus() == csOpened; }
  // The command sink: hands a frame to the device component's transmit
  // queue. It checks nothing; the callers' Set operations check first.
  virtual bool SendCommand(const TMPUCommandMsg& frame) = 0;

  // Sends the requests of the page on screen (nothing while not connected).
  virtual void RefreshActivePage() = 0;
  virtual int ActivePageIndex() const = 0;
  // Brings the window forward with page `index` on screen.
  virtual void ShowPage(int index) = 0;

  virtual TDialogHooks& Hooks() = 0;
  // Every control frame the unit sends while the connection is open, before
  // it is shown (for dialogs that collect answers, such as the snapshot
  // dialog); null stops it. One watcher at a time.
  virtual void SetResponseWatcher(std::function<void(const TMPUResponseMsg&)> watcher) = 0;
  // "Protect on-air actions": while on, actions that change what goes on
  // air (power rails, DTX, Clear All Strips, board-tag writes, restore
  // default, console list writes) ask first (ConfirmOnAirAction).
  virtual bool ProtectOnAirActions() const = 0;

 protected:
  friend class TUpdateGuard;
  virtual void BeginUpdateControls() = 0;
  virtual void EndUpdateControls() = 0;
};

// Raises the host's update guard for its lifetime.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TPageHost& host) : FHost(host) { FHost.BeginUpdateControls(); }
  ~TUpdateGuard() { FHost.EndUpdateControls(); }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  TPageHost& FHost;
};

// True when the action may go ahead: protection is off, or the user said
// Yes to "<question>" (No by default).
bool ConfirmOnAirAction(TPageHost& host, const QString& question);

// The message box of the device component's LastError (no box for codes
// that have no text).
void ShowLastError(TPageHost& host);

}  // namespace mpu::pages
