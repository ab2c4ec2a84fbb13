/*
 * Decides which stored frames pass a filter, built field by field or from command-line KEY=VALUE
 * terms. Matches runs the direction, pipe, metering and opcode checks first and decodes the packet
 * only when Text is set and those checks have passed. Each ParseTerm call changes only its own
 * fields, so several terms build up one filter; ParseNumber and ParseOpcode serve the ep and op
 * terms.
 */
#include "capture/frame_filter.h"

#include <algorithm>
#include <cctype>

#include "protocol/frame_decoder.h"
#include "protocol/mixer_types.h"
#include "protocol/opcodes.h"

namespace mpu::capture {

namespace {

// Accepts decimal, "$" hex or "0x" hex with at most eight digits after the prefix and no sign.
// "0x" alone is read as decimal and fails on 'x'; "$" alone and an empty string fail.
std::optional<long> ParseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  std::size_t at = 0;
  if (s[0] == '$') {
    base = 16;
    at = 1;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    at = 2;
  }
  if (at >= s.size() || s.size() - at > 8) return std::nullopt;
  long v = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(s[i]));
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v * base + d;
  }
  return v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::uint8_t> ParseOpcode(const std::string& text) {
  // Numbers are tried first, so "32" is opcode 32. Otherwise the upper-cased text is compared with
  // each catalogue name, with or without the MPU_OP_ prefix ("health_info" finds
  // MPU_OP_HEALTH_INFO), and the first match wins.
  if (const auto n = ParseNumber(text)) {
    if (*n < 0 || *n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
  }
  const std::string upper = [&] {
    std::string u = text;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  for (const OpcodeInfo& info : OpcodeCatalogue())
    if (info.Name == upper || info.Name == "MPU_OP_" + upper) return info.Number;
  return std::nullopt;
}

bool ContainsText(const std::string& haystack, const std::string& needle) {
  // An empty needle matches every haystack.
  if (needle.empty()) return true;
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != haystack.end();
}

std::uint8_t TFrameFilter::PipeBit(std::uint8_t endpoint) {
  // Each of the four pipes has its own bit and every other endpoint shares 0x10, so the default
  // 0x1F shows all.
  switch (endpoint) {
    case 0x01: return 0x01;
    case 0x81: return 0x02;
    case 0x02: return 0x04;
    case 0x82: return 0x08;
    default: return 0x10;
  }
}

bool TFrameFilter::Matches(const StoredFrame& frame, std::span<const std::uint8_t> bytes) const {
  const bool in = (frame.Endpoint & 0x80) != 0;
  if (in ? !UnitToHost : !HostToUnit) return false;
  if ((Pipes & PipeBit(frame.Endpoint)) == 0) return false;
  // A metering block is a packet on 0x82 whose first byte is MPU_PKT_METERING; an empty packet
  // never counts as one.
  if (!Metering && frame.Endpoint == 0x82 && !bytes.empty() && bytes[0] == MPU_PKT_METERING) return false;
  if (Opcodes) {
    // With a range set, only control-pipe frames of at least 4 bytes pass, and their first byte is
    // compared inclusively against the range.
    if (!IsControlPipe(frame.Endpoint) || bytes.size() < 4) return false;
    if (bytes[0] < Opcodes->first || bytes[0] > Opcodes->second) return false;
  }
  if (!Text.empty()) {
    const DecodedFrame d = DecodePacket(frame.Endpoint, bytes);
    if (!ContainsText(std::string(d.Name), Text) && !ContainsText(d.Summary(), Text)) return false;
  }
  return true;
}

bool TFrameFilter::ParseTerm(const std::string& term, std::string& error) {
  const auto eq = term.find('=');
  if (eq == std::string::npos) {
    error = "'" + term + "' is not KEY=VALUE";
    return false;
  }
  const std::string key = Lower(term.substr(0, eq));
  const std::string value = term.substr(eq + 1);
  // dir sets both direction flags together, so dir=in hides the host's packets.
  if (key == "dir") {
    const std::string v = Lower(value);
    if (v == "in") {
      HostToUnit = false;
      UnitToHost = true;
    } else if (v == "out") {
      HostToUnit = true;
      UnitToHost = false;
    } else {
      error = "dir takes in or out";
      return false;
    }
    return true;
  }
  if (key == "ep") {
    std::uint8_t pipes = 0;
    std::size_t start = 0;
    // The loop runs while start <= size, so a trailing comma or an empty value yields an empty
    // item that fails. Pipes is replaced only when every item parses: "0x81,0x02" gives 0x02|0x04
    // = 0x06.
    while (start <= value.size()) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      const auto n = ParseNumber(value.substr(start, comma - start));
      if (!n || (*n != 0x01 && *n != 0x81 && *n != 0x02 && *n != 0x82)) {
        error = "ep takes the pipes 0x01, 0x81, 0x02, 0x82";
        return false;
      }
      pipes |= PipeBit(static_cast<std::uint8_t>(*n));
      start = comma + 1;
    }
    Pipes = pipes;
    return true;
  }
  if (key == "op") {
    // The search starts at position 1, so a leading '-' is never taken as the separator.
    // "0x20-0x2F" gives (0x20, 0x2F); a reversed range is rejected.
    const auto dash = value.find('-', 1);
    const auto first = ParseOpcode(value.substr(0, dash));
    const auto last = dash == std::string::npos ? first : ParseOpcode(value.substr(dash + 1));
    if (!first || !last || *last < *first) {
      error = "op takes an opcode (0x20, 32, a name) or a range 0x20-0x2F";
      return false;
    }
    Opcodes = std::pair(*first, *last);
    return true;
  }
  if (key == "text") {
    // Stored as given; Matches ignores case when comparing.
    Text = value;
    return true;
  }
  if (key == "metering") {
    const std::string v = Lower(value);
    if (v == "yes" || v == "on" || v == "1") Metering = true;
    else if (v == "no" || v == "off" || v == "0") Metering = false;
    else {
      error = "metering takes yes or no";
      return false;
    }
    return true;
  }
  // The reported key is the lowercased one.
  error = "unknown filter '" + key + "' (dir, ep, op, text, metering)";
  return false;
}

}  // namespace mpu::capture
