// A driver around simulated units for what they cannot do by themselves:
// several units with their own serial numbers and bus paths, a hook when
// the device list is read, and control answers changed or dropped on the
// way to the host (a unit that reports another firmware version).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "usb/composite_driver.h"
#include "usb/usb_driver.h"

namespace mpu::test {

class WrappedDriver final : public usb::UsbDriver {
 public:
  // Edits a control answer read from pipe 0x81 in place; false drops it.
  using AnswerFilter = std::function<bool(std::span<std::uint8_t> packet)>;

  explicit WrappedDriver(std::vector<std::shared_ptr<usb::UsbDriver>> inner) : inner_(std::move(inner)) {}

  // Called with each list before it is returned (relabel, remove, or act).
  std::function<void(std::vector<usb::DeviceListEntry>&)> OnList;
  // Called with every packet the host writes to pipe 0x01.
  std::function<void(std::span<const std::uint8_t>)> OnCommand;
  AnswerFilter OnAnswer;
  // Edits a packet read from the data pipe 0x82 in place.
  std::function<void(std::span<std::uint8_t> packet)> OnData;

  bool Loaded() const override { return true; }
  std::optional<usb::LibraryVersion> GetVersion() override { return inner_.front()->GetVersion(); }
  int ExpectedMajorVersion() const override { return inner_.front()->ExpectedMajorVersion(); }
  std::optional<std::vector<usb::DeviceListEntry>> ListDevices() override {
    std::vector<usb::DeviceListEntry> list;
    for (const auto& d : inner_)
      if (auto l = d->ListDevices()) list.insert(list.end(), l->begin(), l->end());
    if (OnList) OnList(list);
    return list;
  }
  std::unique_ptr<usb::UsbDevice> Open(const usb::DeviceListEntry& entry) override {
    for (const auto& d : inner_)
      if (usb::IsOwnedBy(entry, d.get())) {
        opened_ = d;
        auto device = d->Open(entry);
        return device ? std::make_unique<Device>(std::move(device), *this) : nullptr;
      }
    return nullptr;
  }
  std::string LastOpenProblem() const override { return opened_ ? opened_->LastOpenProblem() : std::string(); }
  std::uint32_t LastOpenError() const override { return opened_ ? opened_->LastOpenError() : 0; }

 private:
  class Device final : public usb::UsbDevice {
   public:
    Device(std::unique_ptr<usb::UsbDevice> inner, WrappedDriver& driver) : inner_(std::move(inner)), driver_(driver) {}
    std::optional<std::uint8_t> QueryDeviceSpeed() override { return inner_->QueryDeviceSpeed(); }
    bool SetCurrentAlternateSetting(std::uint8_t alt) override { return inner_->SetCurrentAlternateSetting(alt); }
    std::optional<usb::PipeInfo> QueryPipe(std::uint8_t alt, std::uint8_t i) override { return inner_->QueryPipe(alt, i); }
    bool SetPipeTransferTimeout(std::uint8_t pipe, std::uint32_t ms) override { return inner_->SetPipeTransferTimeout(pipe, ms); }
    usb::TransferResult WritePipe(std::uint8_t pipe, std::span<const std::uint8_t> data) override {
      if (pipe == 0x01 && driver_.OnCommand) driver_.OnCommand(data);
      return inner_->WritePipe(pipe, data);
    }
    usb::TransferResult ReadPipe(std::uint8_t pipe, std::span<std::uint8_t> buffer) override {
      for (;;) {
        const usb::TransferResult r = inner_->ReadPipe(pipe, buffer);
        if (pipe == 0x82 && r.Ok && driver_.OnData) driver_.OnData(buffer.first(r.Transferred));
        if (pipe != 0x81 || !r.Ok || !driver_.OnAnswer || driver_.OnAnswer(buffer.first(r.Transferred))) return r;
      }
    }
    bool AbortPipe(std::uint8_t pipe) override { return inner_->AbortPipe(pipe); }
    bool FlushPipe(std::uint8_t pipe) override { return inner_->FlushPipe(pipe); }

   private:
    std::unique_ptr<usb::UsbDevice> inner_;
    WrappedDriver& driver_;
  };

  std::vector<std::shared_ptr<usb::UsbDriver>> inner_;
  std::shared_ptr<usb::UsbDriver> opened_;
};

}  // namespace mpu::test
