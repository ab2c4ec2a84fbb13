// Faults a simulated unit can be told to show while it runs: the cable,
// silence, error answers, answers dropped, repeated, reordered, corrupted
// or delayed, bursts of reports, an expired session. A fault is a plain
// value with a text form ("drop:op=session,count=2"), so that a test, the
// command line, a scenario file or a panel can name it; FaultKinds() lists
// the kinds and their parameters for anything that offers them to a user.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mpu::sim {

enum class FaultKind : std::uint8_t {
  Unplug,   // the cable is pulled; plugged back after Duration (0: stays out)
  Replug,   // the cable is plugged back
  Silence,  // the unit answers nothing (frames, blocks, meters) for Duration (0: until cleared)
  Fail,     // the next answer to Opcode is an error answer (below)
  Drop,     // the next Count answers of the target are not sent
  Repeat,   // ... are sent again after the next answer that goes out on their pipe
  Reorder,  // ... are held back and sent after the next answer that goes out on their pipe
  Corrupt,  // ... are sent with the byte at Offset inverted
  Delay,    // ... leave Duration later (what follows on their pipe waits behind them)
  Burst,    // Count change reports at once, as when a console sweeps its faders
  ExpireSession,  // the session ends as when its lease runs out
  Clear,          // ends silence and disarms every answer fault
};

// The answers an answer fault (Fail to Delay) acts on.
enum class AnswerTarget : std::uint8_t {
  AnyControl,     // every control frame
  Opcode,         // control frames of one opcode
  FirmwareBlock,  // firmware data packets on the data pipe (upload blocks)
};

struct Fault {
  FaultKind Kind = FaultKind::Clear;
  AnswerTarget Target = AnswerTarget::AnyControl;
  std::uint8_t Opcode = 0;
  // Fail on a firmware transfer opcode: the step whose answer carries
  // ErrorId. Fail on any other opcode: the answer comes without payload
  // (PayloadLen 0), as a unit that refuses the request.
  std::uint8_t SubRequest = 0;
  std::uint8_t ErrorId = 0;
  std::uint32_t Count = 1;
  std::chrono::milliseconds Duration{0};
  std::uint16_t Offset = 4;  // Corrupt: byte of the packet (4: the first payload byte)

  bool operator==(const Fault&) const = default;
};

// A parameter of a fault kind in the text form "kind:name=value,...".
struct FaultParameter {
  std::string_view Name;
  std::string_view Meaning;
};

struct FaultKindInfo {
  FaultKind Kind;
  std::string_view Name;
  std::string_view Summary;
  std::span<const FaultParameter> Parameters;
};

std::span<const FaultKindInfo> FaultKinds();
const FaultKindInfo& FaultKindOf(FaultKind kind);

// Limits of the parameters.
inline constexpr std::uint32_t kMaxFaultCount = 10000;
inline constexpr std::chrono::milliseconds kMaxFaultDuration{600000};
inline constexpr std::uint16_t kMaxFaultOffset = 511;

// "kind" or "kind:name=value,name=value". Numbers are decimal or 0x hex;
// op= takes a number, an opcode name (with or without MPU_OP_), upload,
// download, program, or block (firmware data blocks); sub= takes 1..7 or
// start, next, repeat, finish, abort, erase, progress. nullopt with `error`
// saying what is wrong.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
// The text form ParseFault reads back.
std::string FaultText(const Fault& fault);

// A step of a scenario: a fault applied At after the scenario started.
struct ScenarioStep {
  std::chrono::milliseconds At{0};
  Fault What;
};

inline constexpr std::size_t kMaxScenarioSteps = 1000;
inline constexpr std::chrono::milliseconds kMaxScenarioTime{3600000};

// One step per line: "MS FAULT" (milliseconds after the start, then the
// fault's text form); blank lines and lines starting with # are skipped.
// The steps come back ordered by time (steps of the same time in file
// order). nullopt with `error` naming the line that is wrong.
std::optional<std::vector<ScenarioStep>> ParseScenario(std::string_view text, std::string& error);

}  // namespace mpu::sim
