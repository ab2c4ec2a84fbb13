// The requests of each step of a snapshot and the decoding of their answers
// into the catalogue's settings.
#include "snapshot/collector.h"

#include <algorithm>
#include <cstdio>

#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"
#include "snapshot/catalogue.h"

namespace mpu::snapshot {

namespace {

// The id an answer carries, by opcode: which request it answers.
std::uint32_t KeyOf(const TMPUResponseMsg& frame) {
  // The key must equal the one Requests gave for the same member, otherwise Feed cannot match the
  // answer; word(at) reads two payload bytes, low byte first.
  const auto payload = frame.Payload();
  const auto word = [&payload](std::size_t at) {
    return static_cast<std::uint32_t>(payload[at] | (payload[at + 1] << 8));
  };
  switch (frame.Opcode()) {
    case MPU_OP_INSRC_STANDARD_PARAMS:
    case MPU_OP_INSRC_PROCESSING_PARAMS:
    case MPU_OP_OUTSRC_STANDARD_PARAMS:
    case MPU_OP_MIXBUS_PARAMS:
    case MPU_OP_MONITOR_TB_CONFIG:
    case MPU_OP_GPI_CONFIG:
    case MPU_OP_GPO_CONFIG:
    case MPU_OP_SOFTFUNC_OUT_STATUS:
      return word(0);
    case MPU_OP_STRIP_PARAMS:
      // Strips are keyed by a single byte, the strip index Requests passed.
      return payload[0];
    case MPU_OP_BOARD_TAG_READ:
      // Board in the high byte, as Requests builds board << 8 | device.
      return static_cast<std::uint32_t>(payload[0] << 8 | payload[122]);
    default:
      // Every other opcode answers a single request per step, which Requests registers under key
      // 0.
      return 0;
  }
}

// The PayloadLen an answer needs to carry a whole record; shorter ones
// (error answers) are not taken.
std::uint16_t MinPayload(std::uint8_t opcode) {
  switch (opcode) {
    case MPU_OP_INSRC_STANDARD_PARAMS: return TMPUInsourceStandardParamsMessage::kSize;
    case MPU_OP_INSRC_PROCESSING_PARAMS: return TMPUInsourceProcessingParamsMessage::kSize;
    case MPU_OP_OUTSRC_STANDARD_PARAMS: return TMPUOutsourceStandardParamsMessage::kSize;
    case MPU_OP_MIXBUS_PARAMS: return TMPUMixBusParamsMessage::kSize;
    case MPU_OP_MONITOR_PARAMS: return TMPUMonitorParamsMessage::kSize;
    case MPU_OP_MONITOR_TB_CONFIG: return TMPUMonitorTBConfigMessage::kSize;
    case MPU_OP_TALKBACK_CONFIG: return TMPUTalkbackConfigMessage::kSize;
    case MPU_OP_GPI_CONFIG: return TMPUGPInputConfigMessage::kSize;
    case MPU_OP_GPO_CONFIG: return TMPUGPOutputConfigMessage::kSize;
    case MPU_OP_SOFTFUNC_OUT_STATUS: return TMPUSoftFunctionControlMessage::kSize;
    case MPU_OP_MIXER_SETTINGS: return 16;  // revision 1 ends after the humidity warning
    case MPU_OP_CONSOLE_LIST: return TMPUConsoleListMessage::kSize;
    case MPU_OP_STRIP_PARAMS: return TMPUStripParamsMessage::kSize;
    case MPU_OP_BOARD_TAG_READ: return TMPUBoardTagMessage::kSize;
    // An unlisted opcode needs a 0xFFFF-byte payload, so in practice its answers are not taken.
    default: return 0xFFFF;
  }
}

template <std::size_t N>
std::string Field(const std::array<std::uint8_t, N>& field) {
  // Fixed-size wire character fields become Latin-1 and then UTF-8 text for the snapshot.
  return Latin1ToUtf8(wire::CharsToLatin1(field));
}

bool HasFirmware(const std::vector<FirmwareVersion>& list, FirmwareId id) {
  // Compares the raw Id byte the firmware list stores.
  return std::any_of(list.begin(), list.end(),
                     [id](const FirmwareVersion& f) { return f.Id == static_cast<std::uint8_t>(id); });
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // Each byte from 0x80 up becomes two bytes, so 0xE9 becomes C3 A9; this is the form
      // Latin1Length accepts back.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string_view StepTitle(Step step) {
  switch (step) {
    case Step::Consoles: return "Console list";
    case Step::BoardTags: return "Board tags";
    case Step::Inputs: return "Input sources";
    case Step::Outputs: return "Outputs";
    case Step::Buses: return "Mix buses";
    case Step::Monitors: return "Monitors";
    case Step::Presets: return "Control-room presets";
    case Step::Talkback: return "Talkback";
    case Step::Gpio: return "GPIO";
    case Step::Mixer: return "Mixer settings";
    case Step::Strips: return "Channel strips";
  }
  // Only reached for a value outside the enumerators.
  return "";
}

TSnapshotCollector::TSnapshotCollector() = default;

void TSnapshotCollector::SetFirmware(const TMPUFirmwareInfoMsg& info) {
  // Cleared first, so calling it again replaces the list instead of appending to it.
  FSnapshot.Unit.Firmware.clear();
  for (std::size_t i = 0; i < info.ValidFirmwareCount(); ++i) {
    const TMPUFirmwareInfo& f = info.Firmwares[i];
    FSnapshot.Unit.Firmware.push_back({f.FirmwareId, f.DeviceId, f.VersionMajor, f.VersionMinor, f.VersionBuild});
  }
}

void TSnapshotCollector::SetUsbSerial(std::string serial) { FSnapshot.Unit.UsbSerial = std::move(serial); }

void TSnapshotCollector::SetOrigin(std::string tool, std::string toolVersion, std::string taken) {
  FSnapshot.Tool = std::move(tool);
  FSnapshot.ToolVersion = std::move(toolVersion);
  FSnapshot.Taken = std::move(taken);
}

std::optional<Family> FamilyOf(Step step) {
  switch (step) {
    case Step::Consoles: return Family::Consoles;
    // Board tags belong to no family; their result goes to Unit.TagsComplete instead.
    case Step::BoardTags: return std::nullopt;
    case Step::Inputs: return Family::Inputs;
    case Step::Outputs: return Family::Outputs;
    case Step::Buses: return Family::Buses;
    case Step::Monitors: return Family::Monitors;
    case Step::Presets: return Family::Presets;
    case Step::Talkback: return Family::Talkback;
    case Step::Gpio: return Family::Gpio;
    case Step::Mixer: return Family::Mixer;
    case Step::Strips: return Family::Strips;
  }
  return std::nullopt;
}

FamilyState* TSnapshotCollector::StateOf(Step step) {
  const auto family = FamilyOf(step);
  return family ? &FSnapshot.State(*family) : nullptr;
}

std::vector<TRequest> TSnapshotCollector::Requests(Step step) const {
  std::vector<TRequest> r;
  // Each request carries the frame to send, the opcode and key its answer must show, and the
  // member name End reports if no answer comes.
  auto add = [&r](TMPUCommandMsg frame, std::uint8_t answer, std::uint32_t key, std::string member) {
    r.push_back(TRequest{frame, answer, key, std::move(member)});
  };
  switch (step) {
    case Step::Consoles:
      add(cmd::RequestConsoleList(), MPU_OP_CONSOLE_LIST, 0, "consoles");
      break;
    case Step::BoardTags: {
      auto tag = [&add](std::uint8_t board, std::uint8_t device, const std::string& name) {
        add(cmd::BoardTagRead(board, device), MPU_OP_BOARD_TAG_READ, static_cast<std::uint32_t>(board << 8 | device),
            "board tag " + name);
      };
      // Which tags are asked depends on state from earlier: SetFirmware decides the optional
      // boards, and the console list step sets FConsoleCount. While that count is still negative,
      // no console tags are added.
      const auto& fw = FSnapshot.Unit.Firmware;
      tag(static_cast<std::uint8_t>(BoardId::Host), 0, "host");
      if (HasFirmware(fw, FirmwareId::UsbAudio)) tag(static_cast<std::uint8_t>(BoardId::UsbAudio), 0, "usb audio");
      if (HasFirmware(fw, FirmwareId::AudioBoard)) tag(static_cast<std::uint8_t>(BoardId::AudioBoard), 0, "audio board");
      for (int d = 0; d < std::min(FConsoleCount, kMaxConsoles); ++d)
        tag(static_cast<std::uint8_t>(BoardId::Console), static_cast<std::uint8_t>(d), "console " + std::to_string(d + 1));
      break;
    }
    case Step::Inputs:
      for (std::uint16_t id = kFirstInput; id <= kLastInput; ++id) {
        add(cmd::RequestInSourceParams(id), MPU_OP_INSRC_STANDARD_PARAMS, id, "inputs/" + InputName(id));
        // Only microphones and talkback units get a processing request, under the same key but a
        // different opcode.
        if (HasProcessing(id))
          add(cmd::RequestInSourceProcessingParams(id), MPU_OP_INSRC_PROCESSING_PARAMS, id,
              "inputs/" + InputName(id) + " processing");
      }
      break;
    case Step::Outputs:
      for (std::uint16_t o = 0; o < kOutputCount; ++o)
        add(cmd::RequestOutSourceParams(o), MPU_OP_OUTSRC_STANDARD_PARAMS, o, "outputs/" + OutputKey(o));
      break;
    case Step::Buses:
      for (std::uint16_t b = 0; b < kMixBusCount; ++b)
        add(cmd::RequestMixBusParams(b), MPU_OP_MIXBUS_PARAMS, b, "buses/" + std::string(MixBusName(b)));
      break;
    case Step::Monitors:
      add(cmd::RequestMonitorParams(), MPU_OP_MONITOR_PARAMS, 0, "monitors");
      for (std::uint16_t m = MPU_MONITOR_CRLS; m <= MPU_MONITOR_CUELS; ++m)
        add(cmd::RequestMonitorTBConfig(m), MPU_OP_MONITOR_TB_CONFIG, m,
            "monitors/" + std::string(MonitorName(m)) + "/talkback");
      break;
    case Step::Presets:
      // Presets send the same request as Monitors; Read picks the readers by family, so each step
      // takes only its own settings from the answer.
      add(cmd::RequestMonitorParams(), MPU_OP_MONITOR_PARAMS, 0, "presets");
      break;
    case Step::Talkback:
      add(cmd::RequestTalkbackConfig(), MPU_OP_TALKBACK_CONFIG, 0, "talkback");
      break;
    case Step::Gpio:
      for (std::uint16_t c = 0; c < kGpioCircuitCount; ++c) {
        // Input and output of one circuit share a key but expect different opcodes, so their
        // answers stay apart.
        add(cmd::RequestGPIConfig(c), MPU_OP_GPI_CONFIG, c, "gpio/" + CircuitName(c) + " input");
        add(cmd::RequestGPOConfig(c), MPU_OP_GPO_CONFIG, c, "gpio/" + CircuitName(c) + " output");
      }
      for (std::uint16_t t = MPU_SOFTFUNC_TRIG1; t <= MPU_SOFTFUNC_TRIG8; ++t)
        add(cmd::RequestSoftFunctionOutStatus(t), MPU_OP_SOFTFUNC_OUT_STATUS, t, "gpio/soft trigger " + std::to_string(t));
      break;
    case Step::Mixer:
      add(cmd::RequestMixerSettings(), MPU_OP_MIXER_SETTINGS, 0, "mixer");
      break;
    case Step::Strips:
      // MaxStrips comes from the console list; while it is negative no strips are asked, and the
      // count is capped at kMaxStrips.
      for (int s = 0; s < std::min(FSnapshot.Unit.MaxStrips, kMaxStrips); ++s)
        add(cmd::RequestStripParams(static_cast<std::uint16_t>(s)), MPU_OP_STRIP_PARAMS, static_cast<std::uint32_t>(s),
            "strips/" + std::to_string(s + 1));
      break;
  }
  return r;
}

std::size_t TSnapshotCollector::EstimatedRequests() const {
  // Before the console list: two consoles and 32 strips, as a unit of the
  // default kind has.
  std::size_t n = 0;
  for (Step s : kSteps) n += Requests(s).size();
  // Before the console list, the console and strip loops add nothing, so a default unit's share is
  // added here.
  if (FConsoleCount < 0) n += 2 + 32;
  return n;
}

std::vector<TRequest> TSnapshotCollector::Begin(Step step) {
  FStep = step;
  FInStep = true;
  // FOutstanding holds what this step still expects; an earlier step's leftovers are dropped.
  FCurrent = Requests(step);
  FOutstanding.clear();
  for (const TRequest& r : FCurrent) FOutstanding.emplace(r.Answer, r.Key);
  if (FamilyState* state = StateOf(step)) state->Asked = true;
  return FCurrent;
}

bool TSnapshotCollector::Feed(const TMPUResponseMsg& frame) {
  if (!FInStep) return false;
  const std::uint8_t op = frame.Opcode();
  const auto it = FOutstanding.find({op, KeyOf(frame)});
  // Not in a step, an answer nobody asked for, a second answer to the same request (already
  // erased) or a short error answer is refused, and false is returned.
  if (it == FOutstanding.end() || frame.PayloadLen() < MinPayload(op)) return false;
  FOutstanding.erase(it);
  ++FAnswered;
  // One revision is kept per opcode, and the latest answer wins.
  FSnapshot.Unit.Revisions[op] = frame.Revision();
  Decode(frame);
  return true;
}

void TSnapshotCollector::End(std::string_view note) {
  if (!FInStep) return;
  FInStep = false;
  std::vector<std::string> missing;
  // Whatever is still outstanding is reported by member name.
  for (const TRequest& r : FCurrent)
    if (FOutstanding.count({r.Answer, r.Key}) != 0) missing.push_back(r.Member);
  FOutstanding.clear();
  bool complete = missing.empty();
  std::string why(note);
  // Strips can have no requests at all when the console list failed, so the step is marked
  // incomplete even with nothing missing.
  if (FStep == Step::Strips && FSnapshot.Unit.MaxStrips < 0) {
    complete = false;
    why = "the console list did not come, so the number of strips is not known";
  }
  if (FStep == Step::BoardTags) {
    FSnapshot.Unit.TagsComplete = complete;
    return;
  }
  FamilyState* state = StateOf(FStep);
  // StateOf is not null here: the only step without a family returned above.
  state->Complete = complete;
  state->Missing = std::move(missing);
  // The note is kept only for an incomplete family.
  state->Note = complete ? std::string() : why;
}

void TSnapshotCollector::Skip(Step step, std::string_view note) {
  // Skipping the current step ends it, so a later End for it does nothing.
  if (FInStep && FStep == step) FInStep = false;
  if (step == Step::BoardTags) {
    FSnapshot.Unit.TagsComplete = false;
    return;
  }
  FamilyState* state = StateOf(step);
  state->Complete = false;
  // Nothing was asked, so nothing is listed as missing; the note gives the reason instead.
  state->Missing.clear();
  state->Note = std::string(note);
}

Snapshot TSnapshotCollector::Take() {
  // The unit type is worked out only here, from firmware and the console list's limits.
  FSnapshot.Unit.Type = UnitType(FSnapshot.Unit.Firmware, FSnapshot.Unit.MaxConsoles, FSnapshot.Unit.MaxStrips);
  FInStep = false;
  // The snapshot is moved out, so Take is meant to be called once, at the end.
  return std::move(FSnapshot);
}

void TSnapshotCollector::Decode(const TMPUResponseMsg& frame) {
  switch (frame.Opcode()) {
    case MPU_OP_CONSOLE_LIST: {
      const TMPUConsoleListMessage r = frame.ConsoleList();
      FSnapshot.Unit.MaxConsoles = r.MaxConsoles;
      FSnapshot.Unit.MaxStrips = r.MaxStrips;
      // Clamped, so Requests never asks for more console tags than kMaxConsoles.
      FConsoleCount = std::min<int>(r.ConsoleCount, kMaxConsoles);
      break;
    }
    case MPU_OP_BOARD_TAG_READ: {
      const TMPUBoardTagMessage r = frame.BoardInfoTag();
      BoardTag t;
      t.Board = r.BoardId;
      t.Device = r.DeviceId;
      t.Serial = Field(r.SerialNo);
      t.Revision = Field(r.Revision);
      t.Batch = Field(r.Batch);
      t.Manufacturer = Field(r.Manufacturer);
      t.QualityCheck = Field(r.QualityCheck);
      const TMPUTimestampTag& ts = r.TimeStamp;
      // A year of 0 means the tag has no test time, and Tested stays empty.
      if (ts.Year != 0) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{ts.Year}, unsigned{ts.Month},
                      unsigned{ts.Day}, unsigned{ts.Hour}, unsigned{ts.Minute}, unsigned{ts.Second});
        t.Tested = buf;
      }
      // The host board's serial also becomes the unit's serial.
      if (t.Board == static_cast<std::uint8_t>(BoardId::Host)) FSnapshot.Unit.Serial = t.Serial;
      FSnapshot.Unit.BoardTags.push_back(std::move(t));
      // Board tags carry no catalogue settings, so the catalogue's readers are skipped.
      return;
    }
    default:
      break;
  }
  // The settings the answer carries, as the catalogue's rows read them.
  if (const auto family = FamilyOf(FStep)) Catalogue::Get().Read(*family, KeyOf(frame), frame, FSnapshot.Values);
}

}  // namespace mpu::snapshot
