/*
 * Builds the table of named simulated units and checks whether a SimulatorConfig is one the
 * simulator accepts. Each named profile starts from a default-constructed SimulatorConfig and
 * changes only a few fields: page counts, serial number, firmware list, console list or timings.
 * The "default" entry changes none. Profiles() builds the vector once, on first use, in a
 * function-local static, so the span and pointers that NamedProfiles and FindNamedProfile return
 * stay valid for the rest of the program. CheckConfig does not use the table: it tests the
 * config's fields in a fixed order and returns the first problem as text, or an empty string when
 * every limit holds.
 */
#include "simulator/unit_profile.h"

#include <algorithm>
#include <vector>

#include "protocol/data_packets.h"
#include "simulator/unit_state.h"

namespace mpu::sim {
namespace {

using namespace std::chrono_literals;

// Fills a console entry in aggregate order; the seventh field is always 0 and the last member is
// value-initialized.
TMPUConsoleEntry Console(std::uint8_t id, std::uint8_t strips, std::uint8_t location,
                         std::uint8_t intf, std::uint16_t port, std::uint8_t type,
                         std::uint8_t brightness) {
  return {id, strips, location, intf, port, type, 0, brightness, {}};
}

// 512-byte data packets (448-byte firmware blocks), a larger desk: four
// consoles, one of them with 16 strips, and a unit that announces more
// consoles than a list can hold.
UnitProfile Packets512() {
  // The empty braces leave Config default-constructed, so only the fields assigned below differ
  // from the default unit.
  UnitProfile p{"packets-512",
                "512-byte data packets (448-byte firmware blocks), four consoles, announces 12",
                {}};
  SimulatorConfig& c = p.Config;
  // CheckConfig sizes data packets as PacketPageSize times this count, so the product must stay
  // within 64 to 512 bytes.
  c.DataPages = 8;
  c.SerialNumber = "MPU-SIM-0512";
  TMPUConsoleListMessage l;
  // Only four entries are filled and ConsoleCount is 4, yet MaxConsoles announces 12, so the
  // announced capacity exceeds what the list holds.
  l.MaxConsoles = 12;
  l.MaxStrips = 32;
  l.Consoles[0] =
      Console(0, 16, MPU_LOCATION_CR1, MPU_CONSOLE_INTF_SERIAL, 1, MPU_CONSOLE_TYPE_FENDRAL, 5);
  l.Consoles[1] =
      Console(1, 8, MPU_LOCATION_ST1, MPU_CONSOLE_INTF_LAN, 5004, MPU_CONSOLE_TYPE_VESTREL, 4);
  l.Consoles[2] =
      Console(2, 4, MPU_LOCATION_CR2, MPU_CONSOLE_INTF_USB, 2, MPU_CONSOLE_TYPE_VESTREL, 7);
  l.Consoles[3] =
      Console(3, 4, MPU_LOCATION_ST2, MPU_CONSOLE_INTF_LAN, 5005, MPU_CONSOLE_TYPE_VESTREL, 3);
  l.ConsoleCount = 4;
  // Matches the strips given above: 16 + 8 + 4 + 4 = 32, which is also MaxStrips.
  l.StripCount = 32;
  c.Consoles = l;
  return p;
}

// An older unit: every report in frame revision 1, older firmware, a
// small desk that supports two consoles.
UnitProfile OldRevision1() {
  UnitProfile p{"old-rev1",
                "an older unit: revision 1 reports, host firmware 1.40, supports two consoles",
                {}};
  SimulatorConfig& c = p.Config;
  // This stays inside the 1 to 3 range that CheckConfig enforces.
  c.ReportRevision = 1;
  c.SerialNumber = "MPU-SIM-0098";
  c.HostFirmwareMajor = 1;
  c.HostFirmwareMinor = 40;
  // Six modules; CheckConfig rejects any module whose FirmwareId is 0 or whose Device is not below
  // TMPUConsoleListMessage::kMaxEntries.
  c.Firmware = {
      {1, 0, 1, 40, 3},  {2, 0, 1, 2, 7},   {17, 0, 2, 3, 55},
      {33, 0, 3, 1, 90}, {65, 0, 1, 9, 12}, {65, 1, 1, 8, 30},
  };
  TMPUConsoleListMessage l;
  l.MaxConsoles = 2;
  l.MaxStrips = 16;
  l.Consoles[0] =
      Console(0, 12, MPU_LOCATION_CR1, MPU_CONSOLE_INTF_SERIAL, 1, MPU_CONSOLE_TYPE_FENDRAL, 6);
  l.Consoles[1] =
      Console(1, 4, MPU_LOCATION_ST1, MPU_CONSOLE_INTF_SERIAL, 2, MPU_CONSOLE_TYPE_VESTREL, 2);
  l.ConsoleCount = 2;
  // 12 + 4 = 16, equal to MaxStrips.
  l.StripCount = 16;
  c.Consoles = l;
  return p;
}

// A unit that takes its time: every answer 10 ms late, a slow flash.
UnitProfile Slow() {
  UnitProfile p{"slow", "answers 10 ms late; the flash erase takes 1 s, each block 5 ms", {}};
  SimulatorConfig& c = p.Config;
  c.SerialNumber = "MPU-SIM-0010";
  // All three timings lie well inside CheckConfig's limits: 10 of 5000 ms, 1000 of 60000 ms and 5
  // of 1000 ms.
  c.AnswerLatency = 10ms;
  c.ProgramEraseTime = 1000ms;
  c.ProgramBlockTime = 5ms;
  return p;
}

const std::vector<UnitProfile>& Profiles() {
  // The initialization runs once, and the order here is the order NamedProfiles reports, with
  // "default" first.
  static const std::vector<UnitProfile> profiles = {
      {"default", "a healthy unit: 320-byte data packets, revision 3 reports, two consoles", {}},
      Packets512(),
      OldRevision1(),
      Slow(),
  };
  return profiles;
}

// Accepts bytes 0x20 through 0x7E only. An empty string passes, because all_of is true on an empty
// range, so CheckConfig tests for emptiness separately.
bool PrintableAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::span<const UnitProfile> NamedProfiles() {
  return Profiles();
}

// Linear search with exact, case-sensitive comparison. The first match wins, so a later profile
// with the same name could never be found.
const UnitProfile* FindNamedProfile(std::string_view name) {
  for (const UnitProfile& p : Profiles())
    if (p.Name == name) return &p;
  return nullptr;
}

std::string CheckConfig(const SimulatorConfig& c) {
  const std::size_t page = c.PacketPageSize;
  // Each size is page size times page count. For example, with 64-byte pages, 8 data pages give
  // 512 bytes and are accepted, while 9 give 576 and are rejected.
  const std::size_t control = page * c.ControlPages, data = page * c.DataPages,
                    aux = page * c.AuxPages;
  auto size = [](std::size_t n) { return std::to_string(n) + " bytes"; };
  if (control < kMinControlPacketSize || control > kMaxPacketSize)
    return "control packets of " + size(control) + " (128 to 512 allowed)";
  if (data < kMinDataPacketSize || data > kMaxPacketSize)
    return "data packets of " + size(data) + " (64 to 512 allowed)";
  // Aux packets have no lower bound, so zero aux pages is accepted.
  if (aux > kMaxPacketSize) return "aux packets of " + size(aux) + " (at most 512 allowed)";
  if (c.ReportRevision < 1 || c.ReportRevision > 3)
    return "report revision " + std::to_string(c.ReportRevision) + " (1 to 3)";
  // Every override is checked, and the first revision outside 1 to 3 is reported together with its
  // opcode.
  for (const auto& [op, revision] : c.RevisionOverrides)
    if (revision < 1 || revision > 3)
      return "revision " + std::to_string(revision) + " of opcode " + std::to_string(op) +
             " (1 to 3)";
  // The message quotes at most kMaxSerialNumberChars characters of the serial, so an overlong
  // serial does not grow the message without bound.
  if (c.SerialNumber.empty() || c.SerialNumber.size() > kMaxSerialNumberChars ||
      !PrintableAscii(c.SerialNumber))
    return "serial number \"" + c.SerialNumber.substr(0, kMaxSerialNumberChars) +
           "\" (1 to 64 printable ASCII characters)";
  if (c.Firmware.size() > TMPUFirmwareInfoMsg::kMaxFirmwares + TMPUConsoleListMessage::kMaxEntries)
    return "more firmware modules than a unit lists";
  for (const FirmwareModule& m : c.Firmware) {
    if (m.FirmwareId == 0) return "firmware id 0";
    if (m.Device >= TMPUConsoleListMessage::kMaxEntries)
      return "firmware device " + std::to_string(m.Device) + " (0 to 7)";
  }
  // When BoardTags is absent, both tag checks are skipped and the config passes them.
  if (c.BoardTags && c.BoardTags->size() > 64) return "more than 64 board tags";
  if (c.BoardTags)
    for (const TMPUBoardTagMessage& t : *c.BoardTags)
      if (t.BoardId > kMaxBoardId) return "board id " + std::to_string(t.BoardId) + " (at most 64)";
  if (c.AnswerLatency < 0ms || c.AnswerLatency > kMaxAnswerLatency)
    return "answer latency (0 to 5000 ms)";
  if (c.ProgramEraseTime < 0ms || c.ProgramEraseTime > kMaxEraseTime)
    return "erase time (0 to 60000 ms)";
  if (c.ProgramBlockTime < 0ms || c.ProgramBlockTime > kMaxBlockTime)
    return "block programming time (0 to 1000 ms)";
  // Zero is accepted on its own; any other interval must be 10 to 10000 ms. For example, 0 and 10
  // pass but 5 fails.
  if (c.MeteringInterval < 0ms || (c.MeteringInterval > 0ms && c.MeteringInterval < 10ms) ||
      c.MeteringInterval > 10000ms)
    return "metering interval (0, or 10 to 10000 ms)";
  // The three durations share one limit and one message, so the text does not say which of them
  // failed.
  for (const std::chrono::milliseconds lease : {c.SessionLease, c.MassUpdateLease, c.RebootDelay})
    if (lease < 0ms || lease > kMaxLease) return "a lease or delay outside 0 to 3600000 ms";
  // An empty result is the only signal that every check passed.
  return {};
}

}  // namespace mpu::sim
