/*
 * Turns a board name or "ID[:DEVICE]" text into a board/device pair, asks the unit for that
 * board's tag and waits for the matching answer, and renders the tag's fixed-size text fields and
 * timestamp as strings and one JSON object. ParseBoard yields the BoardRef that ReadBoardTag uses
 * to filter answers. TagJson builds on TagField and TagTime.
 */
#include "cli/board_tags.h"

#include <array>

#include "cli/commands.h"
#include "protocol/id_tables.h"
#include "protocol/labels.h"

namespace mpu::cli {
namespace {
// The device number after the colon is typed as a 1-based console number for this board, matching
// console1..console4 in the name table.
constexpr long long kConsoleBoardId = 64;
}  // namespace

std::optional<BoardRef> ParseBoard(const std::string& text) {
  // Names are compared exactly and before any number parsing. Several names may give the same
  // pair: usb-audio and xmos both give 16:0.
  static const std::array<std::pair<const char*, BoardRef>, 10> kNames = {{
      {"host", {0, 0}},
      {"usb-audio", {16, 0}},
      {"xmos", {16, 0}},
      {"audio-board", {32, 0}},
      {"ab", {32, 0}},
      {"mic58", {48, 0}},
      {"console1", {64, 0}},
      {"console2", {64, 1}},
      {"console3", {64, 2}},
      {"console4", {64, 3}},
  }};
  for (const auto& [name, ref] : kNames)
    if (text == name) return ref;
  // With no colon, find gives npos and substr(0, npos) takes the whole text, so "48" is board 48,
  // device 0.
  const auto colon = text.find(':');
  // Text that does not parse, or a board outside 0..kMaxBoardId, rejects the whole argument.
  const auto board = ParseNumber(text.substr(0, colon), 0, kMaxBoardId);
  if (!board) return std::nullopt;
  long long device = 0;
  if (colon != std::string::npos) {
    if (*board == kConsoleBoardId) {
      // The consoles count from 1 here as everywhere: 64:1 is console1.
      const auto console = ParseNumber(text.substr(colon + 1), 1, 4);
      if (!console) return std::nullopt;
      // Example: "64:3" passes 1..4, is stored as device 2, and gives the same pair as console3.
      device = *console - 1;
    } else {
      // Other boards take the device as written, 0..255, which fits the uint8_t below without
      // wrapping.
      const auto d = ParseNumber(text.substr(colon + 1), 0, 255);
      if (!d) return std::nullopt;
      device = *d;
    }
  }
  return BoardRef{static_cast<std::uint8_t>(*board), static_cast<std::uint8_t>(device)};
}

std::optional<TMPUBoardTagMessage> ReadBoardTag(TUnitLink& link, BoardRef board, int& result, QString& message) {
  TAldraneMPU& mpu = link.MPU();
  std::optional<TMPUBoardTagMessage> tag;
  // The handler is set before the request so an early answer is still caught. Answers for any
  // other board or device are ignored.
  mpu.OnReceiveBoardTagInfo = [&](TAldraneMPU&, const TMPUBoardTagMessage& t) {
    if (t.BoardId == board.BoardId && t.DeviceId == board.DeviceId) tag = t;
  };
  mpu.RequestBoardTag(board.BoardId, board.DeviceId);
  const WaitResult r = link.Wait([&] { return tag.has_value(); }, TUnitLink::kAnswerTimeoutMs);
  // The handler captures locals by reference, so it is cleared before returning.
  mpu.OnReceiveBoardTagInfo = nullptr;
  // WaitFailure turns the wait result into the exit code and message. The tag goes back as
  // received, which may be nullopt.
  result = link.WaitFailure(r, QStringLiteral("the board tag of board %1").arg(board.BoardId), message);
  return tag;
}

QString TagField(std::span<const std::uint8_t> field) {
  // Latin-1 bytes widen one to one to UTF-16 code units, so the text goes straight into a QString.
  const std::u16string text = ReadLatin1Field(field);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString TagTime(const TMPUTimestampTag& t) {
  // A zero year, month or day means no date is held. %04u and %02u zero-pad each part.
  if (t.Year == 0 || t.Month == 0 || t.Day == 0) return {};
  return QString::asprintf("%04u-%02u-%02uT%02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

QJsonObject TagJson(const TMPUBoardTagMessage& tag) {
  const std::string_view board = BoardName(tag.BoardId);
  return QJsonObject{{"board_id", tag.BoardId},
                     {"device_id", tag.DeviceId},
                     {"board", QString::fromLatin1(board.data(), static_cast<qsizetype>(board.size()))},
                     {"serial", TagField(tag.SerialNo)},
                     {"revision", TagField(tag.Revision)},
                     {"batch", TagField(tag.Batch)},
                     {"manufacturer", TagField(tag.Manufacturer)},
                     {"quality", TagField(tag.QualityCheck)},
                     {"time", TagTime(tag.TimeStamp)}};
}

}  // namespace mpu::cli
