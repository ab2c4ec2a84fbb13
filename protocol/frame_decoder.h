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
  // What a reader should know: the unit in which the value counts, a
  // meter's level. Empty for most fields.
  std::string Note;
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
