// Taking a snapshot without the clock or the link: the requests of each step
// and the answers they wait for, the received frames kept by their
// (opcode, id), and the families marked complete or not. The device-side
// runner (unit_snapshot.h) sends the requests and feeds the answers.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/frames.h"
#include "snapshot/snapshot.h"

namespace mpu::snapshot {

// The steps of a snapshot, in the order they are asked: the console list
// first (it tells how many strips and consoles there are), then the board
// tags of the unit's identity, then the other families.
enum class Step : std::uint8_t {
  Consoles,
  BoardTags,
  Inputs,
  Outputs,
  Buses,
  Monitors,
  Presets,
  Talkback,
  Gpio,
  Mixer,
  Strips,
};
inline constexpr std::array<Step, 11> kSteps = {Step::Consoles, Step::BoardTags, Step::Inputs,   Step::Outputs,
                                                Step::Buses,    Step::Monitors,  Step::Presets,  Step::Talkback,
                                                Step::Gpio,     Step::Mixer,     Step::Strips};
std::string_view StepTitle(Step step);
// The family a step reads; none for the board tags.
std::optional<Family> FamilyOf(Step step);

// One request and the answer it waits for.
struct TRequest {
  TMPUCommandMsg Frame;
  std::uint8_t Answer = 0;  // the answer's opcode
  std::uint32_t Key = 0;    // the id the answer carries
  std::string Member;       // what it reads: "inputs/MIC 1", "strips/12"
};

class TSnapshotCollector {
 public:
  TSnapshotCollector();

  // The unit's firmware list (the handshake's) and its USB serial number.
  void SetFirmware(const TMPUFirmwareInfoMsg& info);
  void SetUsbSerial(std::string serial);
  void SetOrigin(std::string tool, std::string toolVersion, std::string taken);

  // The requests of `step`, as far as the earlier steps tell what to ask
  // (strips and console tags need the console list); they become the
  // outstanding ones.
  std::vector<TRequest> Begin(Step step);
  // A received control frame; kept when it answers an outstanding request
  // of the current step with a whole record. True when it did.
  bool Feed(const TMPUResponseMsg& frame);
  std::size_t Outstanding() const { return FOutstanding.size(); }
  // Ends the current step: complete when every request was answered, else
  // the members without an answer are listed with `note`.
  void End(std::string_view note);
  // A step that was not asked, with the reason.
  void Skip(Step step, std::string_view note);

  // Answers kept so far and the requests a whole snapshot takes (an
  // estimate until the console list came).
  std::size_t Answered() const { return FAnswered; }
  std::size_t EstimatedRequests() const;

  const Snapshot& Result() const { return FSnapshot; }
  // The snapshot, with its unit type; the collector is done with it.
  Snapshot Take();

 private:
  void Decode(const TMPUResponseMsg& frame);
  std::vector<TRequest> Requests(Step step) const;
  FamilyState* StateOf(Step step);

  Snapshot FSnapshot;
  Step FStep = Step::Consoles;
  bool FInStep = false;
  // (answer opcode, key) -> member, of the current step.
  std::vector<TRequest> FCurrent;
  std::set<std::pair<std::uint8_t, std::uint32_t>> FOutstanding;
  std::size_t FAnswered = 0;
  int FConsoleCount = -1;  // entries of the console list, once it came
};

// Text of a single-byte ISO 8859-1 field as UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

}  // namespace mpu::snapshot
