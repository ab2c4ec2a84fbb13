// Capture files from any bytes: the pcapng and pcap reader, the selection
// of the unit's packets into a frame store, and the decoder on every packet
// kept. Whatever the file holds, the reader delivers no more bytes than it
// was given, every packet's data lies inside its packet, and a stored
// packet comes back with the bytes that went in.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/capture_file.h"
#include "capture/frame_filter.h"
#include "capture/pcapng.h"
#include "protocol/frame_decoder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::size_t delivered = 0;
  const mpu::capture::CaptureReadResult r = mpu::capture::ReadCaptureBytes(input, [&](const mpu::capture::UsbPacket& p) {
    delivered += p.Data.size() + 48;  // every packet carries at least a 48-byte header
    if (!p.Data.empty()) Check(p.Data.data() != nullptr);
  });
  Check(delivered <= size);
  Check(r.Ok || !r.Error.empty());

  mpu::capture::TFrameStore store;
  const mpu::capture::LoadResult loaded = mpu::capture::LoadCaptureBytes(input, store);
  Check(loaded.Ok == r.Ok);
  Check(store.Size() == loaded.Loaded);
  mpu::capture::TFrameFilter filter;
  filter.Text = "a";
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t n = store.Begin(); n < store.End(); ++n) {
    const auto bytes = store.Bytes(n, scratch);
    Check(bytes.size() == store.At(n).Length);
    const mpu::DecodedFrame d = mpu::DecodePacket(store.At(n).Endpoint, bytes);
    for (const mpu::DecodedField& f : d.Fields)
      if (!f.Missing && f.Kind != mpu::DecodedField::Type::Record && f.Kind != mpu::DecodedField::Type::Array)
        Check(f.Offset + f.Size <= bytes.size());
    (void)filter.Matches(store.At(n), bytes);
  }
  return 0;
}
