// Which captured packets to show: by direction, pipe, opcode or opcode
// range, text, and whether metering blocks count. The frame monitor's
// filter bar and the command line's decode --filter build the same filter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capture/frame_store.h"

namespace mpu::capture {

struct TFrameFilter {
  bool HostToUnit = true;
  bool UnitToHost = true;
  // Pipes shown, by bit: 0x01, 0x81, 0x02, 0x82, any other.
  std::uint8_t Pipes = 0x1F;
  // Control frames whose opcode lies in [First, Last]; data packets are
  // not shown while it is set.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> Opcodes;
  // Shown when the packet's name or one-line summary contains it (case
  // does not matter).
  std::string Text;
  bool Metering = true;

  static std::uint8_t PipeBit(std::uint8_t endpoint);
  // Needs the decoded summary (text set).
  bool NeedsDecoding() const { return !Text.empty(); }
  bool Matches(const StoredFrame& frame, std::span<const std::uint8_t> bytes) const;

  // One term of the command line: "dir=in|out", "ep=0x81[,0x02...]",
  // "op=0x20", "op=0x20-0x2F", "op=MPU_OP_HEALTH_INFO", "text=WORD",
  // "metering=yes|no". False (with the reason) for a term it does not know.
  bool ParseTerm(const std::string& term, std::string& error);
};

// "0x20", "$20", "32" or an opcode name (either direction's); nullopt otherwise.
std::optional<std::uint8_t> ParseOpcode(const std::string& text);

// Case-insensitive substring test (ASCII letters).
bool ContainsText(const std::string& haystack, const std::string& needle);

}  // namespace mpu::capture
