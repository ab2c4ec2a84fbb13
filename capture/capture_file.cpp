/*
 * Converts between stored frames and usbmon-style packets, and uses that to move captures into and
 * out of a TFrameStore. Loading feeds every packet through a sink callback, keeps only unit
 * packets in a local store while counting them per bus and device, then picks one device and
 * copies its frames into the caller's store. Saving clamps the requested range to the store, turns
 * each kept frame back into a packet and hands it to a pcapng writer.
 */
#include "capture/capture_file.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "protocol/frame_decoder.h"
#include "protocol/frames.h"

namespace mpu::capture {

// UrbLength is taken from the bytes given, so UrbLength and Data always agree in the packet built
// here.
UsbPacket ToUsbPacket(const StoredFrame& frame, std::span<const std::uint8_t> bytes) {
  UsbPacket p;
  p.TimeUs = frame.TimeUs;
  p.Event = frame.Event;
  p.TransferType = kTransferBulk;
  p.Endpoint = frame.Endpoint;
  p.Device = frame.Device;
  p.Bus = frame.Bus;
  // A submission is still in progress when usbmon reports it.
  p.Status = frame.Event == 'S' ? kStatusInProgress : frame.Status;
  p.UrbLength = static_cast<std::uint32_t>(bytes.size());
  p.Data = bytes;
  return p;
}

// Bit 0x80 of the endpoint marks IN. An IN completion counts only with status 0; an OUT submission
// always counts; an OUT completion counts only with a nonzero status. For example 0x81 'C' status
// 0 is kept, while 0x01 'C' status 0 is dropped.
bool IsUnitPacket(const UsbPacket& p) {
  if (p.TransferType != kTransferBulk || !PipeFromHost(p.Endpoint)) return false;
  const bool in = (p.Endpoint & 0x80) != 0;
  if (in) return p.Event == 'C' && p.Status == 0;
  if (p.Event == 'S') return true;
  return p.Event == 'C' && p.Status != 0;  // a failed write
}

StoredFrame ToStoredFrame(const UsbPacket& p) {
  StoredFrame f;
  f.TimeUs = p.TimeUs;
  // A submission's status is stored as 0; ToUsbPacket restores kStatusInProgress from the 'S'
  // event.
  f.Status = p.Event == 'S' ? 0 : p.Status;
  f.Bus = p.Bus;
  f.Device = p.Device;
  f.Endpoint = p.Endpoint;
  f.Event = p.Event;
  // An OUT completion is never flagged, even when its data is shorter than its URB length.
  if (p.Data.size() < p.UrbLength && !(p.Event == 'C' && (p.Endpoint & 0x80) == 0))
    f.Flags |= StoredFrame::kTruncated;
  return f;
}

namespace {

// Per bus and device tally used to pick the device to keep.
struct DeviceCount {
  std::uint64_t Packets = 0;
  bool Signature = false;
};

bool IsHandshakeAnswer(const UsbPacket& p) {
  constexpr auto& sig = TMPUFirmwareInfoMsg::kSignature;
  // The size check comes first, so std::equal never reads past Data.
  return p.Endpoint == 0x81 && p.Data.size() >= kFrameHeaderSize + sig.size() && p.Data[0] == MPU_OP_FIRMWARE_INFO &&
         std::equal(sig.begin(), sig.end(), p.Data.begin() + kFrameHeaderSize);
}

template <class Read>
LoadResult Load(TFrameStore& store, Read&& read) {
  // Frames go to a local store first, because the device to keep is known only after the whole
  // capture has been read.
  TFrameStore local;
  std::map<std::pair<std::uint16_t, std::uint8_t>, DeviceCount> devices;
  LoadResult result;
  const CaptureReadResult r = read([&](const UsbPacket& p) {
    if (!IsUnitPacket(p)) {
      ++result.Ignored;
      return;
    }
    DeviceCount& d = devices[{p.Bus, p.Device}];
    ++d.Packets;
    d.Signature = d.Signature || IsHandshakeAnswer(p);
    local.Append(ToStoredFrame(p), p.Data);
  });
  result.Ok = r.Ok;
  result.Error = r.Error;
  // Packets the reader itself skipped are counted as ignored too.
  result.Ignored += r.Skipped;
  // With no unit packets the caller's store is left untouched and Loaded stays 0, while Ok and
  // Error still report the read.
  if (devices.empty()) return result;

  // Pairs compare Signature before Packets, so a device with the signature beats any without it,
  // whatever its count. On a tie the strict test keeps the lowest bus and device. Example: (1,4)
  // with 900 packets and no signature, (1,7) with 12 and the signature: (1,7) is kept, Loaded 12,
  // OtherDevices 900.
  auto best = devices.begin();
  for (auto it = devices.begin(); it != devices.end(); ++it)
    if (std::pair(it->second.Signature, it->second.Packets) > std::pair(best->second.Signature, best->second.Packets))
      best = it;
  result.Bus = best->first.first;
  result.Device = best->first.second;
  result.Loaded = best->second.Packets;
  result.OtherDevices = local.Size() - best->second.Packets;
  // A single device going into an empty store whose Limit() is 0 takes the local store by move;
  // otherwise frames are appended one at a time, keeping what the store already holds.
  if (devices.size() == 1 && store.Empty() && store.Limit() == 0) {
    store = std::move(local);
    return result;
  }
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t n = local.Begin(); n < local.End(); ++n) {
    const StoredFrame& f = local.At(n);
    if (f.Bus == result.Bus && f.Device == result.Device) store.Append(f, local.Bytes(n, scratch));
  }
  return result;
}

}  // namespace

LoadResult LoadCapture(const std::string& path, TFrameStore& store) {
  return Load(store, [&](const UsbPacketSink& sink) { return ReadCaptureFile(path, sink); });
}

LoadResult LoadCaptureBytes(std::span<const std::uint8_t> bytes, TFrameStore& store) {
  return Load(store, [&](const UsbPacketSink& sink) { return ReadCaptureBytes(bytes, sink); });
}

bool SaveCapture(const std::string& path, const TFrameStore& store, std::uint64_t begin, std::uint64_t end,
                 std::string& error, const std::function<bool(std::uint64_t)>& keep) {
  TPcapngWriter writer;
  if (!writer.Open(path)) {
    error = writer.Error();
    return false;
  }
  // The range is clamped to what the store holds; when begin is not below end, nothing is written
  // but the file is still opened and closed.
  begin = std::max(begin, store.Begin());
  end = std::min(end, store.End());
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t n = begin; n < end; ++n) {
    if (keep && !keep(n)) continue;
    // A failed write ends the loop without setting error here; the return value then rests on
    // Close.
    if (!writer.Write(ToUsbPacket(store.At(n), store.Bytes(n, scratch)))) break;
  }
  if (!writer.Close()) {
    error = writer.Error();
    return false;
  }
  return true;
}

}  // namespace mpu::capture
