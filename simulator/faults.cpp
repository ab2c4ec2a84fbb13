/*
 * Reads and writes the text form of simulator faults, and reads scenario files. ParseFault takes
 * the kind name before the first colon, looks it up in kKinds and checks each "key=value" item
 * against that kind's own parameter table. SetParameter stores each value and notes it in Given,
 * then Incomplete applies the rules that span several parameters. FaultText writes a Fault back,
 * leaving out parameters that hold their defaults. ParseScenario runs ParseFault on each "MS
 * FAULT" line and then orders the steps by time.
 */
#include "simulator/faults.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>

#include "protocol/mixer_types.h"
#include "protocol/opcodes.h"

namespace mpu::sim {
namespace {

using namespace std::chrono_literals;

// Each kind's table lists the only keys ParseFault accepts for it; Meaning is help text for
// whatever offers the kinds to a user.
constexpr FaultParameter kUnplugParams[] = {
    {"for", "milliseconds until the cable is plugged back (0: stays out)"}};
constexpr FaultParameter kSilenceParams[] = {{"for", "milliseconds of silence (0: until cleared)"}};
constexpr FaultParameter kFailParams[] = {
    {"op", "opcode: a number, a name, upload, download or program"},
    {"sub", "firmware step: start, next, repeat, finish, erase, progress (firmware opcodes)"},
    {"error", "error code of the firmware step's answer, 1..255 (firmware opcodes)"}};
constexpr FaultParameter kAnswerParams[] = {
    {"op", "which answers: an opcode, or block (firmware data blocks); all frames when not given"},
    {"count", "how many answers (1)"}};
constexpr FaultParameter kCorruptParams[] = {
    {"op", "which answers: an opcode, or block (firmware data blocks); all frames when not given"},
    {"count", "how many answers (1)"},
    {"at", "byte of the packet that is inverted (4: the first payload byte)"}};
constexpr FaultParameter kDelayParams[] = {
    {"op", "which answers: an opcode, or block (firmware data blocks); all frames when not given"},
    {"count", "how many answers (1)"},
    {"ms", "extra delay in milliseconds"}};
constexpr FaultParameter kBurstParams[] = {{"count", "number of reports (100)"}};

// The kinds are looked up by exact lower-case name. Replug, expire-session and clear have empty
// parameter spans, so any parameter given to them is refused.
constexpr FaultKindInfo kKinds[] = {
    {FaultKind::Unplug, "unplug", "The cable is pulled.", kUnplugParams},
    {FaultKind::Replug, "replug", "The cable is plugged back in.", {}},
    {FaultKind::Silence, "silence", "The unit answers nothing, not even meters.", kSilenceParams},
    {FaultKind::Fail, "fail", "An error answer to a firmware step or an opcode.", kFailParams},
    {FaultKind::Drop, "drop", "Answers are not sent.", kAnswerParams},
    {FaultKind::Repeat, "repeat", "Answers come again after the one that follows them.",
     kAnswerParams},
    {FaultKind::Reorder, "reorder", "Answers come after the one that follows them.", kAnswerParams},
    {FaultKind::Corrupt, "corrupt", "Answers arrive with a damaged byte.", kCorruptParams},
    {FaultKind::Delay, "delay", "Answers come late; what follows waits behind them.", kDelayParams},
    {FaultKind::Burst, "burst", "A burst of change reports.", kBurstParams},
    {FaultKind::ExpireSession,
     "expire-session",
     "The session ends as when its lease runs out.",
     {}},
    {FaultKind::Clear, "clear", "Ends silence and every armed answer fault.", {}},
};

struct SubName {
  std::string_view Name;
  std::uint8_t Code;
};
// Maps firmware step names to their codes for sub=. A name here takes precedence over the numeric
// reading of the same text.
constexpr SubName kSubNames[] = {
    {"start", MPU_FW_SUB_START},         {"next", MPU_FW_SUB_NEXT_BLOCK},
    {"repeat", MPU_FW_SUB_REPEAT_BLOCK}, {"finish", MPU_FW_SUB_FINISH},
    {"abort", MPU_FW_SUB_ABORT},         {"erase", MPU_FW_SUB_ERASE},
    {"progress", MPU_FW_SUB_PROGRESS},
};

struct OpAlias {
  std::string_view Name;
  std::uint8_t Opcode;
};
// Short names for the three firmware transfer opcodes. They are accepted on input and also
// preferred when an opcode is printed.
constexpr OpAlias kOpAliases[] = {
    {"upload", MPU_OP_FIRMWARE_UPLOAD},
    {"download", MPU_OP_FIRMWARE_DOWNLOAD},
    {"program", MPU_OP_FIRMWARE_PROGRAM},
};

// Decides whether a Fail fault must carry sub= and error=.
bool IsFirmwareOpcode(std::uint8_t op) {
  return op == MPU_OP_FIRMWARE_UPLOAD || op == MPU_OP_FIRMWARE_DOWNLOAD ||
         op == MPU_OP_FIRMWARE_PROGRAM;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A non-negative number, decimal or 0x hexadecimal, at most `max`.
std::optional<std::uint64_t> Number(std::string_view s, std::uint64_t max) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                      ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                      : -1;
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > max) return std::nullopt;
  }
  return v;
}

// A number (0..255) is tried first, then the aliases, then each catalogue name, with or without
// its "mpu_op_" prefix and without regard to case. So "0x10" gives 16 and "upload" gives
// MPU_OP_FIRMWARE_UPLOAD.
std::optional<std::uint8_t> OpcodeByName(std::string_view text) {
  if (const auto n = Number(text, 255)) return static_cast<std::uint8_t>(*n);
  const std::string name = Lower(text);
  for (const OpAlias& a : kOpAliases)
    if (name == a.Name) return a.Opcode;
  for (const OpcodeInfo& info : OpcodeCatalogue()) {
    const std::string full = Lower(info.Name);
    if (name == full || (full.rfind("mpu_op_", 0) == 0 && name == full.substr(7)))
      return info.Number;
  }
  return std::nullopt;
}

// The reverse of OpcodeByName. Aliases come first, so firmware opcodes print as upload, download
// or program. Other opcodes are looked up among reports and then among commands, and an "MPU_OP_"
// name is printed lower case without its prefix. Anything else prints as "0xNN".
std::string OpcodeName(std::uint8_t op) {
  for (const OpAlias& a : kOpAliases)
    if (a.Opcode == op) return std::string(a.Name);
  const OpcodeInfo* info = FindReportOpcode(op);
  if (!info) info = FindCommandOpcode(op);
  if (info && info->Name.rfind("MPU_OP_", 0) == 0) return Lower(info->Name.substr(7));
  // Eight bytes hold "0xFF" and its terminating NUL with room to spare.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", op);
  return hex;
}

// Only these kinds accept op=block. For fail, "block" goes on to OpcodeByName and is refused there
// as no opcode.
bool TakesAnswerTarget(FaultKind k) {
  return k == FaultKind::Drop || k == FaultKind::Repeat || k == FaultKind::Reorder ||
         k == FaultKind::Corrupt || k == FaultKind::Delay;
}

}  // namespace

std::span<const FaultKindInfo> FaultKinds() {
  return kKinds;
}

const FaultKindInfo& FaultKindOf(FaultKind kind) {
  for (const FaultKindInfo& k : kKinds)
    if (k.Kind == kind) return k;
  // A kind missing from kKinds falls back to the last entry, clear.
  return kKinds[std::size(kKinds) - 1];
}

namespace {

// The parameters a fault's text gave.
struct Given {
  // Needed because a parameter's default (Opcode 0, Duration 0) cannot tell "not given" apart from
  // "given as zero". count= and at= are not tracked, since no rule depends on whether they were
  // given.
  bool Op = false, Sub = false, Error = false, Ms = false;
};

// One parameter of a fault into `f`; when its value is bad, the range it
// must be in.
std::optional<std::string> SetParameter(Fault& f, const std::string& key, std::string_view value, Given& given) {
  if (key == "op") {
    if (Lower(value) == "block" && TakesAnswerTarget(f.Kind)) {
      f.Target = AnswerTarget::FirmwareBlock;
    } else if (const auto op = OpcodeByName(value)) {
      f.Target = AnswerTarget::Opcode;
      f.Opcode = *op;
    } else {
      return "an opcode number or name";
    }
    given.Op = true;
  } else if (key == "sub") {
    // The numeric reading is tried first and a step name replaces it. For example "next" gives
    // MPU_FW_SUB_NEXT_BLOCK and "3" gives 3, while 0 and anything above 7 are refused.
    std::optional<std::uint64_t> sub = Number(value, 7);
    for (const SubName& s : kSubNames)
      if (Lower(value) == s.Name) sub = s.Code;
    if (!sub || *sub == 0) return "1..7 or start, next, repeat, finish, abort, erase, progress";
    f.SubRequest = static_cast<std::uint8_t>(*sub);
    given.Sub = true;
  } else if (key == "error") {
    const auto e = Number(value, 255);
    if (!e || *e == 0) return "1..255";
    f.ErrorId = static_cast<std::uint8_t>(*e);
    given.Error = true;
  } else if (key == "count") {
    // Up to kMaxFaultCount (10000), which fits the uint32 Count.
    const auto n = Number(value, kMaxFaultCount);
    if (!n || *n == 0) return "1.." + std::to_string(kMaxFaultCount);
    f.Count = static_cast<std::uint32_t>(*n);
  } else if (key == "for" || key == "ms") {
    // for= and ms= share Duration. Zero is accepted here because unplug and silence use it to mean
    // "no end"; delay refuses it in Incomplete.
    const auto ms = Number(value, static_cast<std::uint64_t>(kMaxFaultDuration.count()));
    if (!ms) return "0.." + std::to_string(kMaxFaultDuration.count()) + " ms";
    f.Duration = std::chrono::milliseconds(*ms);
    given.Ms = true;
  } else if (key == "at") {
    // At most 511, which fits the uint16 Offset.
    const auto at = Number(value, kMaxFaultOffset);
    if (!at) return "0.." + std::to_string(kMaxFaultOffset);
    f.Offset = static_cast<std::uint16_t>(*at);
  }
  return std::nullopt;
}

// What a fault still needs, or gave and must not have; empty when whole.
std::string Incomplete(const Fault& f, const Given& given) {
  // Fail must name an opcode. A firmware opcode needs both the step and its error code. Any other
  // opcode takes neither, since its error answer comes without a payload.
  if (f.Kind == FaultKind::Fail) {
    if (!given.Op) return "fail needs op=OPCODE";
    if (IsFirmwareOpcode(f.Opcode)) {
      if (!given.Sub || !given.Error) return "fail on a firmware opcode needs sub=STEP and error=CODE";
    } else if (given.Sub || given.Error) {
      return "sub= and error= belong to the firmware opcodes (upload, download, program)";
    }
  }
  // A delay of zero would do nothing, so delay needs ms= of 1 or more.
  if (f.Kind == FaultKind::Delay && (!given.Ms || f.Duration.count() == 0))
    return "delay needs ms=MILLISECONDS (1..." + std::to_string(kMaxFaultDuration.count()) + ")";
  return {};
}

}  // namespace

// Without a colon the whole trimmed text is the kind name, as in "replug". With one, for example
// "drop:op=session,count=2", the name is "drop" and the items follow the colon.
std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
  text = Trim(text);
  const std::size_t colon = text.find(':');
  const std::string kindName = Lower(text.substr(0, colon));
  const FaultKindInfo* kind = nullptr;
  for (const FaultKindInfo& k : kKinds)
    if (kindName == k.Name) kind = &k;
  if (!kind) {
    error = "unknown fault '" + kindName +
            "' (unplug, replug, silence, fail, drop, repeat, reorder, corrupt, "
            "delay, burst, expire-session, clear)";
    return std::nullopt;
  }
  Fault f;
  f.Kind = kind->Kind;
  // Set before the items are read, so that a count= item overrides this default of 100.
  if (f.Kind == FaultKind::Burst) f.Count = 100;
  Given given;

  std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Items are split on commas and trimmed. An item without '=' has an empty value and is refused
    // below.
    const std::string_view item = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string key = Lower(Trim(item.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : Trim(item.substr(eq + 1));
    // The key must appear in this kind's own parameter table; a parameter of another kind is an
    // error, not ignored.
    const bool known = std::any_of(kind->Parameters.begin(), kind->Parameters.end(),
                                   [&](const FaultParameter& p) { return p.Name == key; });
    if (!known) {
      error = std::string(kind->Name) + " takes no parameter '" + key + "'";
      return std::nullopt;
    }
    if (value.empty()) {
      error = "parameter '" + key + "' of " + std::string(kind->Name) + " needs a value";
      return std::nullopt;
    }
    if (const auto range = SetParameter(f, key, value, given)) {
      error = "bad value '" + std::string(value) + "' for " + key + " (" + *range + ")";
      return std::nullopt;
    }
  }
  // Run once after every item has been read, because the rules depend on combinations of
  // parameters.
  error = Incomplete(f, given);
  if (!error.empty()) return std::nullopt;
  return f;
}

// Writes the kind name, then parameters that differ from their defaults: for= only above 0, count=
// only when not 1, at= only when not 4. delay's ms=, burst's count= and fail's op= are always
// written, and fail's error= is written in hex, which Number reads back. A Drop of two answers to
// a named opcode becomes "drop:op=NAME,count=2".
std::string FaultText(const Fault& f) {
  const FaultKindInfo& kind = FaultKindOf(f.Kind);
  std::string text(kind.Name);
  std::vector<std::string> params;
  auto target = [&] {
    if (f.Target == AnswerTarget::FirmwareBlock)
      params.push_back("op=block");
    else if (f.Target == AnswerTarget::Opcode)
      params.push_back("op=" + OpcodeName(f.Opcode));
  };
  switch (f.Kind) {
    case FaultKind::Unplug:
    case FaultKind::Silence:
      if (f.Duration.count() > 0) params.push_back("for=" + std::to_string(f.Duration.count()));
      break;
    case FaultKind::Fail:
      params.push_back("op=" + OpcodeName(f.Opcode));
      if (IsFirmwareOpcode(f.Opcode)) {
        params.push_back("sub=" + std::to_string(f.SubRequest));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", f.ErrorId);
        params.push_back(std::string("error=") + hex);
      }
      break;
    case FaultKind::Drop:
    case FaultKind::Repeat:
    case FaultKind::Reorder:
    case FaultKind::Corrupt:
    case FaultKind::Delay:
      target();
      if (f.Count != 1) params.push_back("count=" + std::to_string(f.Count));
      if (f.Kind == FaultKind::Corrupt && f.Offset != 4)
        params.push_back("at=" + std::to_string(f.Offset));
      if (f.Kind == FaultKind::Delay) params.push_back("ms=" + std::to_string(f.Duration.count()));
      break;
    case FaultKind::Burst:
      params.push_back("count=" + std::to_string(f.Count));
      break;
    default:
      break;
  }
  // The first parameter follows a colon and the rest follow commas; a fault with no parameters is
  // just its kind name.
  for (std::size_t i = 0; i < params.size(); ++i) text += (i == 0 ? ":" : ",") + params[i];
  return text;
}

// lineNo counts every line, blank and comment lines included, so an error names the line as it
// stands in the file. The time is the first run of non-space characters, and the rest of the line
// is the fault.
std::optional<std::vector<ScenarioStep>> ParseScenario(std::string_view text, std::string& error) {
  std::vector<ScenarioStep> steps;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    std::size_t space = 0;
    while (space < line.size() && !std::isspace(static_cast<unsigned char>(line[space]))) ++space;
    const auto at =
        Number(line.substr(0, space), static_cast<std::uint64_t>(kMaxScenarioTime.count()));
    if (!at) {
      error = where + "a step starts with its time in milliseconds (0.." +
              std::to_string(kMaxScenarioTime.count()) + ")";
      return std::nullopt;
    }
    const std::string_view spec = Trim(line.substr(space));
    if (spec.empty()) {
      error = where + "a fault is missing after the time";
      return std::nullopt;
    }
    std::string why;
    const std::optional<Fault> fault = ParseFault(spec, why);
    if (!fault) {
      error = where + why;
      return std::nullopt;
    }
    // Checked before the step is stored, so at most kMaxScenarioSteps are kept and the first step
    // beyond that limit is reported with its line.
    if (steps.size() >= kMaxScenarioSteps) {
      error = where + "more than " + std::to_string(kMaxScenarioSteps) + " steps";
      return std::nullopt;
    }
    steps.push_back({std::chrono::milliseconds(*at), *fault});
  }
  // A stable sort keeps file order among equal times. The lines "500 unplug", "100 silence", "500
  // replug" become silence at 100, then unplug and replug at 500.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const ScenarioStep& a, const ScenarioStep& b) { return a.At < b.At; });
  error.clear();
  return steps;
}

}  // namespace mpu::sim
