// The host commands described as data: one entry per opcode the host
// sends, with its keyword name ("insrc_fader"), the parameters it takes
// (name, kind, range, unit, meaning) and how its frame is built, always
// through the command builder (commands.h). Front ends that offer every
// command by name (the scripting module) generate their functions from
// this table, and check what a caller gives against the ranges before a
// frame exists.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frames.h"

namespace mpu::cmd {

enum class ParamKind : std::uint8_t {
  Integer,      // a whole number in Min..Max
  Boolean,      // 0 or 1
  Decimal,      // a multiple of 1/Scale; Min..Max count those steps
  Text,         // at most Max characters of the Charset
  IntegerList,  // MinItems..MaxItems whole numbers, each in Min..Max
  RecordList,   // MinItems..MaxItems records, each with the Items parameters
};

enum class Charset : std::uint8_t {
  PrintableAscii,  // U+0020..U+007E (source labels)
  Latin1,          // U+0001..U+00FF (board tags)
};

struct ParamDef {
  std::string_view Name;  // snake_case keyword
  ParamKind Kind = ParamKind::Integer;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::int64_t Scale = 1;  // Decimal: steps per unit (10: tenths)
  std::string_view Unit;   // "dB", "Hz", ...; empty for none
  std::string_view Meaning;
  Charset Chars = Charset::PrintableAscii;
  std::size_t MinItems = 0;
  std::size_t MaxItems = 0;
  std::span<const ParamDef> Items;  // RecordList: the fields of one record
};

// One argument as a caller gives it.
struct ArgValue {
  std::int64_t Int = 0;  // Integer, Boolean (0/1)
  double Real = 0;       // Decimal
  std::u16string Text;   // Text
  std::vector<std::int64_t> Ints;              // IntegerList
  std::vector<std::vector<ArgValue>> Records;  // RecordList, each in Items order

  static ArgValue Integer(std::int64_t v) {
    ArgValue a;
    a.Int = v;
    return a;
  }
  static ArgValue Decimal(double v) {
    ArgValue a;
    a.Real = v;
    return a;
  }
  static ArgValue String(std::u16string v) {
    ArgValue a;
    a.Text = std::move(v);
    return a;
  }
};

struct CommandDef {
  std::string_view Name;  // the opcode's name in lower case without MPU_OP_
  std::uint8_t Opcode = 0;
  std::string_view Summary;
  std::span<const ParamDef> Params;
  // The frame, from arguments that CheckArguments accepted (one per
  // parameter, in Params order).
  TMPUCommandMsg (*Build)(std::span<const ArgValue> args) = nullptr;
};

// Every command, ordered by opcode.
std::span<const CommandDef> CommandTable();
// The command of that name, or null.
const CommandDef* FindCommand(std::string_view name);

// Empty when `args` fit the command's parameters; otherwise why not, naming
// the parameter and its range ("gain: 40000 is outside -32768..32767 dB").
std::string CheckArguments(const CommandDef& command, std::span<const ArgValue> args);
// The same for one parameter.
std::string CheckArgument(const ParamDef& param, const ArgValue& arg);

// The range of a parameter as text: "-32768..32767 dB", "0 or 1",
// "-3276.8..3276.7 dB in steps of 0.1", "at most 16 characters".
std::string RangeText(const ParamDef& param);

// The command's frame when the arguments fit; otherwise an empty frame and
// `error` says why.
bool BuildCommand(const CommandDef& command, std::span<const ArgValue> args, TMPUCommandMsg& frame,
                  std::string& error);

}  // namespace mpu::cmd
