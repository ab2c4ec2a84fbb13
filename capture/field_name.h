// Names of the values in the unit's packets, as graphs, statistics and the
// command line name them: `FRAME.Field`, where FRAME is an opcode's name
// (MPU_OP_HEALTH_INFO), a payload record's name (TMPUHealthInfo) or
// METERING, and Field is a field of its record, into arrays and nested
// records (PSU_Info[1].Temperature) or a meter's name (METERING.PGM1 L).
//
//   name   := [dir ':'] frame [ '[' key '=' number {',' key '=' number} ']' ]
//             '.' step {'.' step}
//   dir    := 'in' (the unit's packets, the default) | 'out' (the host's)
//   step   := ident {'[' index ']'}       ident may be "quoted"
//
// Keys pick the frames of one thing: MPU_OP_INSRC_FADER[SourceID=1].Value.
// This is the one parser of such names; filters, triggers and tolerances
// build on it. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame_decoder.h"

namespace mpu::capture {

struct FieldStep {
  std::string Name;
  std::vector<std::size_t> Indexes;  // [1] of PSU_Info[1]
  bool operator==(const FieldStep&) const = default;
};

struct FieldKey {
  std::string Name;
  std::int64_t Value = 0;
  bool operator==(const FieldKey&) const = default;
};

struct FieldName {
  bool FromHost = false;  // out: the host's packets
  std::string Frame;      // opcode, record or packet name
  std::vector<FieldKey> Keys;
  std::vector<FieldStep> Steps;

  // The name written back in its canonical form ("out:" only when set,
  // quotes only where needed).
  std::string Text() const;
  // The part after the frame and its keys: "PSU_Info[1].Temperature".
  std::string PathText() const;
  bool operator==(const FieldName&) const = default;
};

// Parses a name; nullopt with `error` saying what is wrong and where.
std::optional<FieldName> ParseFieldName(std::string_view text, std::string& error);

// A value read from a packet: raw, and in its unit where the field has one.
struct FieldReading {
  std::int64_t Raw = 0;
  double Value = 0;        // in Unit when scaled, else the raw value
  std::string_view Unit;   // empty: a plain number
};

// Whether a decoded packet is one the name speaks of (direction, frame
// name or record, keys).
bool NameMatchesFrame(const FieldName& name, const DecodedFrame& frame);
// The field's value in a decoded packet; nullopt when the packet is not
// one the name speaks of, lacks the field (cut, another revision), or the
// field is not a number (a meter without data counts as none).
std::optional<FieldReading> ReadField(const FieldName& name, const DecodedFrame& frame);

// The decoded field a name points at inside a packet (for the detail pane
// and for tests), or null.
const DecodedField* FindNamedField(const FieldName& name, const DecodedFrame& frame);

// The name of a field of a decoded packet, by its index in frame.Fields
// (numbers only); `keyed` adds the record's first field as a key when it
// names a thing (SourceID, MonitorID, ...) and is not the field itself.
std::optional<FieldName> NameOfField(const DecodedFrame& frame, std::size_t fieldIndex, bool keyed = true);

// Every number the unit reports, named: each answer record's integer
// fields (into arrays and nested records) by opcode, then every meter.
std::vector<std::string> PlottableFieldNames();

}  // namespace mpu::capture
