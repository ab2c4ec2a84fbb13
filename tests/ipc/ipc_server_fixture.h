// An IPC server on unique names in front of a device component that talks
// to the simulated unit; the host's handlers (installed before the server,
// as the main window's are) record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/aldrane_mpu.h"
#include "ipc/aldrane_ipc_client.h"
#include "ipc/aldrane_ipc_server.h"
#include "simulator/simulated_mpu.h"
#include "tests/ipc/ipc_test_support.h"
#include "usb/simulated_driver.h"

namespace mpu::ipc::test {

class IPCServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new pipe to the server.
  TAldraneIPCClient Connect();
  // The client's next frame, received while the event loop runs.
  std::optional<TAldraneIPCServerMsg> Next(TAldraneIPCClient& c, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<std::vector<std::uint8_t>> NextRaw(TAldraneIPCClient& c);
  // Sends a frame and returns the next one that comes back.
  std::optional<TAldraneIPCServerMsg> Ask(TAldraneIPCClient& c, const TAldraneIPCServerMsg& request);
  // Logs on, expecting success and the status frame; returns the status.
  std::uint32_t LogOn(TAldraneIPCClient& c, std::uint32_t type, std::uint32_t broadcast);
  // True when nothing but the answer to a probe request comes back: every
  // frame the server sent before the probe was read already.
  bool NothingPending(TAldraneIPCClient& c);
  // Connects the device to the simulated unit (csOpened).
  void OpenUnit();
  // Runs the event loop until the unit has handled everything and its
  // answers have been delivered.
  void SettleUnit();
  // Opcodes of the reports that reached the host's handlers.
  std::vector<int> HostReports() const { return hostReports; }

  std::shared_ptr<sim::SimulatedMpu> unit;
  std::shared_ptr<usb::SimulatedDriver> driver;
  std::unique_ptr<TAldraneMPU> mpu;
  std::unique_ptr<TAldraneIPCServer> server;
  TIPCServerNames names;
  std::vector<std::string> host;  // "connection N", "session N", "health"
  std::vector<int> hostReports;   // opcodes of source and mixer reports
  std::vector<TMPUResponseMsg> hostFrames;
  int hostMetering = 0;
  std::vector<QString> logs;
};

}  // namespace mpu::ipc::test
