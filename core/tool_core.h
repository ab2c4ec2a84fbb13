// The tool's core: the device component and the IPC server in front of it,
// without any window. main() builds it and hands it to the window; the
// tests' fixtures build it the same way.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "device/aldrane_mpu.h"
#include "ipc/aldrane_ipc_server.h"
#include "usb/usb_driver.h"

namespace mpu::core {

// Whoever shows the device component's events: it installs its handlers
// when the core starts.
class TDeviceFrontEnd {
 public:
  virtual void InstallDeviceHandlers(TAldraneMPU& mpu) = 0;

 protected:
  ~TDeviceFrontEnd() = default;
};

class TToolCore {
 public:
  // The device component with its settings, not yet switched on; the IPC
  // server on it, not yet started. The server's names are given by the
  // creator: the program passes the default ones, tests names of their own.
  TToolCore(std::shared_ptr<usb::UsbDriver> driver, ipc::TIPCServerNames names);
  ~TToolCore();
  TToolCore(const TToolCore&) = delete;
  TToolCore& operator=(const TToolCore&) = delete;

  TAldraneMPU& MPU() const { return *FMPU; }
  ipc::TAldraneIPCServer& Server() const { return *FServer; }

  // Local users of this group may use the IPC server too (and read its
  // meters), besides the program's own user and root. Set before Start;
  // false for a group that does not exist.
  bool SetIPCAllowedGroup(const QString& group);

  // Where the core's own lines and the server's go (the trace log).
  std::function<void(const QString&)> OnLogMessage;

  // The front end's handlers go on the device events first and the
  // component is switched on (this opens nothing). Then the IPC server
  // starts and chains itself in front of six of those events, so each of
  // them reaches the server first and the front end after it. A pipe or
  // shared memory name another program holds leaves the core without a
  // server: the reason is logged and printed on stderr.
  void Start(TDeviceFrontEnd& frontEnd);
  // Stops the server (waiting at most serverWaitMs for its clients) and
  // switches the component off.
  void Stop(int serverWaitMs);
  // Frees the server, then the component whose events it holds. The core
  // is of no further use; a second call does nothing.
  void Shutdown();

 private:
  void Log(const QString& text) const;

  // Declared in teardown order reversed: the server goes before the
  // component it is chained into.
  std::unique_ptr<TAldraneMPU> FMPU;
  std::unique_ptr<ipc::TAldraneIPCServer> FServer;
  ipc::TIPCServerNames FNames;
};

}  // namespace mpu::core
