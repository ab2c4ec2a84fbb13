// Board tags for the CLI: board names on the command line, reading a tag
// with a bounded wait, and a tag's fields as text and JSON.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <span>
#include <string>

#include "cli/unit_link.h"
#include "protocol/system_records.h"

namespace mpu::cli {

struct BoardRef {
  std::uint8_t BoardId = 0;
  std::uint8_t DeviceId = 0;
};

// host, usb-audio (xmos), audio-board (ab), mic58, console1..console4, or
// "ID" / "ID:DEVICE" with ID 0..64 and DEVICE 0..255; for the consoles'
// board 64, "64:N" is console N (1..4), as console1..console4 are.
std::optional<BoardRef> ParseBoard(const std::string& text);

// Asks for a tag and waits for it. `result` is kExitOk or the wait's exit
// code with `message`.
std::optional<TMPUBoardTagMessage> ReadBoardTag(TUnitLink& link, BoardRef board, int& result, QString& message);

QString TagField(std::span<const std::uint8_t> field);
// "YYYY-MM-DDTHH:MM:SS", empty when the tag holds no date.
QString TagTime(const TMPUTimestampTag& t);
QJsonObject TagJson(const TMPUBoardTagMessage& tag);

}  // namespace mpu::cli
