// Packets of the unit's four bulk pipes as readable fields: the control
// frame's header, opcode name and every field of its payload record, the
// metering block's meters, the firmware data packet's header. The layouts
// come from the records' own field lists (frame_records.h), the same ones
// that encode and decode them.
//
// A packet is decoded from the bytes given and never beyond them: a short,
// cut, unknown or inconsistent packet is decoded as far as it goes and its
// problems are listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire.h"

namespace mpu {

enum class PacketKind : std::uint8_t {
  Command,       // control frame, host to unit (pipe 0x01)
  Response,      // control frame, unit to host (pipe 0x81)
  Metering,      // data packet 0x55 (pipe 0x82)
  FirmwareData,  // data packet 0xAA (pipes 0x02, 0x82)
  DataPacket,    // a data packet of another type, or empty
  Unknown,       // a pipe the unit does not have
};

struct DecodedField {
  enum class Type : std::uint8_t { Integer, Boolean, Text, Bytes, Record, Array };
  std::string Name;   // "SourceID", "[2]" inside an array
  int Depth = 0;      // 0 for a top-level field; children follow their parent
  std::size_t Offset = 0;  // from the start of the packet
  std::size_t Size = 0;
  Type Kind = Type::Integer;
  bool Signed = false;
  std::int64_t Value = 0;  // Integer and Boolean
  // The value as text: the number, the text in quotes, "{A=1, B=2}" for a
  // record and "[1, 2]" for an array (what the one-line text shows).
  std::string Text;
  std::string String;  // Text: the text itself (UTF-8, no quotes)
  // What a reader should know: the value in its unit for a field that
  // counts in scaled steps ("42.5 °C" for 425 tenths of a degree), a
  // meter's level. Empty for most fields.
  std::string Note;
  // The value in its unit, for fields that count in scaled steps (and a
  // meter's level in dB; a meter without data has none).
  bool Scaled = false;
  double ScaledValue = 0;
  std::string_view Unit;
  bool Missing = false;         // the packet ends before the field (Value 0)
  bool PastPayloadLen = false;  // after the bytes the header announces
};

struct DecodedFrame {
  PacketKind Kind = PacketKind::Unknown;
  bool FromHost = false;
  std::uint8_t Endpoint = 0;
  std::size_t Length = 0;  // bytes decoded from
  bool HasHeader = false;  // control frame with the 4 header bytes
  std::uint8_t Opcode = 0;
  std::uint8_t Revision = 0;
  std::uint16_t PayloadLen = 0;
  // The opcode's name ("MPU_OP_HEALTH_INFO", "0x96"), "METERING",
  // "FIRMWARE_DATA" or "DATA 0x12" for data packets.
  std::string_view Name;
  std::string_view Record;  // payload record type, empty when none
  std::vector<DecodedField> Fields;
  std::vector<std::string> Problems;

  // The top-level fields in one line: "SourceID=1 Value=-10 Pos=200".
  std::string FieldsText() const;
  // One line for a table: the fields, or what the packet is and its problems.
  std::string Summary() const;
};

// A field whose raw value counts in steps of a unit: tenths of a degree,
// half-dB steps, millivolts. `Record` is the payload record the frame
// carries, `Field` the field's own name (inside arrays and nested records
// too); `Opcodes`, when not empty, the only opcodes (by number) whose
// frames it applies to, for records that several opcodes share with
// different meanings.
struct FieldScale {
  std::string_view Record;
  std::string_view Field;
  double Factor;          // unit per raw step
  std::string_view Unit;  // "V", "°C", "dB", "%", "dBu", ""
  int Decimals;
  std::string_view Opcodes;  // bytes: the opcodes, empty = any
};
// Every scaled field.
std::span<const FieldScale> FieldScales();
// The scale of a field of a frame, or null.
const FieldScale* FindFieldScale(std::uint8_t opcode, std::string_view record, std::string_view field);
// "42.5 °C": a raw value in its unit.
std::string ScaledText(const FieldScale& scale, std::int64_t raw);

// Fields of a record that only frames of a later revision carry (the
// mixer settings' optional tail): the first revision that carries the
// top-level field, 0 for every revision.
std::uint8_t FieldFirstRevision(std::string_view record, std::string_view field);

// Who sends on a pipe: nullopt for a pipe the unit does not have.
std::optional<bool> PipeFromHost(std::uint8_t endpoint);
bool IsControlPipe(std::uint8_t endpoint);

// Any packet of the four pipes, by its endpoint address.
DecodedFrame DecodePacket(std::uint8_t endpoint, wire::Bytes packet);
// A control frame (command from the host, response from the unit).
DecodedFrame DecodeControlFrame(bool fromHost, wire::Bytes frame);
// A data-pipe packet.
DecodedFrame DecodeDataPacket(bool fromHost, wire::Bytes packet);

// The name a table shows for a packet without decoding its fields.
std::string_view PacketName(std::uint8_t endpoint, wire::Bytes packet);

}  // namespace mpu
