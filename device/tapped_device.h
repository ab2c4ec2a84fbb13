// The unit's open device with the capture tap in its path: every packet
// written or read through it is offered to the tap (which ignores it while
// switched off). The device component opens every device through it, so
// the control pipes, the data pipes and the handshake written before the
// pipe threads start are all seen.
#pragma once

#include <algorithm>
#include <memory>

#include "device/frame_tap.h"
#include "usb/usb_driver.h"

namespace mpu {

class TTappedUsbDevice : public usb::UsbDevice {
 public:
  TTappedUsbDevice(std::unique_ptr<usb::UsbDevice> device, std::shared_ptr<TFrameTap> tap, std::uint16_t bus,
                   std::uint8_t address)
      : FDevice(std::move(device)), FTap(std::move(tap)), FBus(bus), FAddress(address) {}

  std::optional<std::uint8_t> QueryDeviceSpeed() override { return FDevice->QueryDeviceSpeed(); }
  bool SetCurrentAlternateSetting(std::uint8_t alt) override { return FDevice->SetCurrentAlternateSetting(alt); }
  std::optional<usb::PipeInfo> QueryPipe(std::uint8_t alt, std::uint8_t index) override {
    return FDevice->QueryPipe(alt, index);
  }
  bool SetPipeTransferTimeout(std::uint8_t pipeId, std::uint32_t ms) override {
    return FDevice->SetPipeTransferTimeout(pipeId, ms);
  }

  // An OUT packet is recorded when it is handed to the pipe, before the
  // unit can answer it, so that an answer never comes before its request.
  usb::TransferResult WritePipe(std::uint8_t pipeId, std::span<const std::uint8_t> data) override {
    if (FTap->Enabled()) FTap->Record(pipeId, 'S', data, 0, FBus, FAddress);
    const usb::TransferResult r = FDevice->WritePipe(pipeId, data);
    if (!r.Ok && FTap->Enabled()) FTap->Record(pipeId, 'C', {}, -static_cast<std::int32_t>(r.ErrorCode), FBus, FAddress);
    return r;
  }
  usb::TransferResult ReadPipe(std::uint8_t pipeId, std::span<std::uint8_t> buffer) override {
    const usb::TransferResult r = FDevice->ReadPipe(pipeId, buffer);
    if (r.Ok && FTap->Enabled()) FTap->Record(pipeId, 'C', buffer.first(std::min(r.Transferred, buffer.size())), 0, FBus, FAddress);
    return r;
  }
  bool AbortPipe(std::uint8_t pipeId) override { return FDevice->AbortPipe(pipeId); }
  bool FlushPipe(std::uint8_t pipeId) override { return FDevice->FlushPipe(pipeId); }
  std::string LastProblem() const override { return FDevice->LastProblem(); }

 private:
  std::unique_ptr<usb::UsbDevice> FDevice;
  std::shared_ptr<TFrameTap> FTap;
  std::uint16_t FBus;
  std::uint8_t FAddress;
};

}  // namespace mpu
