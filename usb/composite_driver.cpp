/*
 * Combines a real and a simulated USB driver behind one driver object, and provides helpers that
 * build that combination and find the simulated unit inside it. Listing appends the simulated
 * driver's entries to the real driver's. Opening routes an entry by its Owner pointer, and each
 * open records its outcome as the composite's open problem. Version queries go to whichever driver
 * VersionSource picks.
 */
#include "usb/composite_driver.h"

#include "usb/libusb_driver.h"
#include "usb/simulated_driver.h"

#include <cerrno>
#include <utility>

namespace mpu::usb {

// The libusb driver is always created, even when the library cannot load; the composite's Loaded
// then depends on the simulated part.
std::shared_ptr<UsbDriver> MakeProgramDriver(bool simulator, const sim::SimulatorConfig& config) {
  auto real = std::make_shared<LibusbDriver>();
  std::shared_ptr<UsbDriver> simulated;
  if (simulator) simulated = std::make_shared<SimulatedDriver>(std::make_shared<sim::SimulatedMpu>(config));
  return std::make_shared<CompositeDriver>(std::move(real), std::move(simulated));
}

std::shared_ptr<sim::SimulatedMpu> FindSimulatedUnit(const std::shared_ptr<UsbDriver>& driver) {
  // Walks down through nested composites by their simulated half, so a composite wrapping another
  // composite still reaches the unit.
  if (const auto simulated = std::dynamic_pointer_cast<SimulatedDriver>(driver))
    return simulated->Unit();
  if (const auto composite = std::dynamic_pointer_cast<CompositeDriver>(driver))
    return FindSimulatedUnit(composite->Simulated());
  return nullptr;
}

bool IsOwnedBy(const DeviceListEntry& entry, const UsbDriver* driver) {
  if (!driver || !entry.Owner) return false;
  // The two casts give different addresses when UsbDriver is not the first base, so an Owner
  // stored either way matches.
  return entry.Owner == static_cast<const void*>(driver) ||
         entry.Owner == dynamic_cast<const void*>(driver);
}

CompositeDriver::CompositeDriver(std::shared_ptr<UsbDriver> real,
                                 std::shared_ptr<UsbDriver> simulated)
    : real_(std::move(real)), simulated_(std::move(simulated)) {}

bool CompositeDriver::Loaded() const {
  return (real_ && real_->Loaded()) || (simulated_ && simulated_->Loaded());
}

UsbDriver* CompositeDriver::VersionSource() const {
  if (real_ && real_->Loaded()) return real_.get();
  if (simulated_ && simulated_->Loaded()) return simulated_.get();
  // With neither loaded, the real driver is still preferred, e.g. real present but unloaded and
  // simulated unloaded gives the real one.
  return real_ ? real_.get() : simulated_.get();
}

std::optional<LibraryVersion> CompositeDriver::GetVersion() {
  UsbDriver* source = VersionSource();
  return source ? source->GetVersion() : std::nullopt;
}

int CompositeDriver::ExpectedMajorVersion() const {
  const UsbDriver* source = VersionSource();
  return source ? source->ExpectedMajorVersion() : 0;
}

std::optional<std::vector<DeviceListEntry>> CompositeDriver::ListDevices() {
  std::optional<std::vector<DeviceListEntry>> result;
  for (UsbDriver* d : {real_.get(), simulated_.get()}) {
    if (!d || !d->Loaded()) continue;
    std::optional<std::vector<DeviceListEntry>> part = d->ListDevices();
    if (!part) continue;
    if (!result) {
      // An empty but successful list still makes the result engaged, so nullopt means no driver
      // listed at all.
      result = std::move(part);
    } else {
      for (DeviceListEntry& e : *part) result->push_back(std::move(e));
    }
  }
  return result;
}

std::unique_ptr<UsbDevice> CompositeDriver::Open(const DeviceListEntry& entry) {
  for (UsbDriver* d : {real_.get(), simulated_.get()}) {
    // IsOwnedBy rejects a null driver, so an absent half is skipped here.
    if (!IsOwnedBy(entry, d)) continue;
    std::unique_ptr<UsbDevice> device = d->Open(entry);
    if (device) SetOpenProblem({}, 0);
    else SetOpenProblem(d->LastOpenProblem(), d->LastOpenError());
    return device;
  }
  // Not listed by either driver directly: offer it to each in turn.
  std::string problem;
  std::uint32_t error = 0;
  for (UsbDriver* d : {real_.get(), simulated_.get()}) {
    if (!d || !d->Loaded()) continue;
    if (std::unique_ptr<UsbDevice> device = d->Open(entry)) {
      SetOpenProblem({}, 0);
      return device;
    }
    // Only the first driver's failure is kept, so the real driver's reason wins over the simulated
    // one's.
    if (problem.empty()) {
      problem = d->LastOpenProblem();
      error = d->LastOpenError();
    }
  }
  if (problem.empty()) SetOpenProblem("No USB driver listed this device.", EINVAL);
  else SetOpenProblem(problem, error);
  return nullptr;
}

}  // namespace mpu::usb
