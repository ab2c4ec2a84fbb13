// tag read and tag write.
#include <QDateTime>

#include "cli/board_tags.h"
#include "cli/commands.h"
#include "protocol/clock.h"
#include "protocol/id_tables.h"

namespace mpu::cli {
namespace {

// With --json, prints one object with the command, the action and TagJson's tag. The text form
// reads its values from that same object, so both forms show the same text.
void PrintTag(const TCommandContext& ctx, const TMPUBoardTagMessage& tag, const char* action) {
  QJsonObject o = TagJson(tag);
  if (ctx.Json) {
    ctx.PrintJson(QJsonObject{{"command", "tag"}, {"action", action}, {"tag", o}});
    return;
  }
  ctx.Line(QStringLiteral("Board/Module       %1 (board %2, device %3)")
               .arg(o["board"].toString())
               .arg(tag.BoardId)
               .arg(tag.DeviceId));
  ctx.Line("Serial Number      " + o["serial"].toString());
  ctx.Line("Hardware Revision  " + o["revision"].toString());
  ctx.Line("Production Batch   " + o["batch"].toString());
  ctx.Line("Manufacturer       " + o["manufacturer"].toString());
  ctx.Line("Quality Check      " + o["quality"].toString());
  // An empty time string is shown as "-".
  ctx.Line("Timestamp          " + (o["time"].toString().isEmpty() ? QStringLiteral("-") : o["time"].toString()));
}

// A settable field name with its character limit. "time" has 0 because it is parsed as a date and
// never checked against MaxChars.
struct FieldSpec {
  const char* Name;
  std::size_t MaxChars;
};
constexpr FieldSpec kFields[] = {
    {"serial", TMPUBoardTagMessage::kSerialNoChars},  {"revision", TMPUBoardTagMessage::kRevisionChars},
    {"batch", TMPUBoardTagMessage::kBatchChars},      {"manufacturer", TMPUBoardTagMessage::kManufacturerChars},
    {"quality", TMPUBoardTagMessage::kQualityCheckChars}, {"time", 0},
};

}  // namespace

// The steps run in order: check the arguments, open the unit, read the current tag, and for write
// send the merged tag, wait for its echo, read it back and compare. Nothing reaches the unit
// before every argument has been checked.
int RunTag(TCommandContext& ctx) {
  const std::string& action = ctx.Positional[0];
  if (action != "read" && action != "write") return ctx.Usage("tag read BOARD or tag write BOARD FIELD=VALUE...");
  const std::optional<BoardRef> board = ParseBoard(ctx.Positional[1]);
  if (!board) return ctx.Usage(QStringLiteral("unknown board '%1'").arg(QString::fromStdString(ctx.Positional[1])));
  // A write with no FIELD=VALUE passes this point and is rejected further down, once the values
  // have been parsed.
  if (action == "read" && ctx.Positional.size() != 2) return ctx.Usage("tag read takes BOARD only");

  // The new values, checked before the unit is touched.
  std::map<std::string, QString> values;
  std::optional<TMPUTimestampTag> time;
  // Each argument after BOARD must be FIELD=VALUE. When a field is repeated, the last value wins,
  // because the map entry or the time is overwritten.
  for (std::size_t i = 2; i < ctx.Positional.size(); ++i) {
    const std::string& item = ctx.Positional[i];
    const auto eq = item.find('=');
    // Without '=', substr(0, npos) takes the whole item as the name; the npos check below then
    // rejects it.
    const std::string name = item.substr(0, eq);
    const FieldSpec* spec = nullptr;
    for (const FieldSpec& f : kFields)
      if (name == f.Name) spec = &f;
    if (eq == std::string::npos || !spec)
      return ctx.Usage(QStringLiteral("'%1' is not FIELD=VALUE with FIELD serial, revision, batch, manufacturer, "
                                      "quality or time").arg(QString::fromStdString(item)));
    // The value is trimmed, so "serial= A1 " stores "A1".
    const QString value = QString::fromUtf8(item.substr(eq + 1)).trimmed();
    if (name == "time") {
      // "now" takes the local current time. Anything else must be ISO 8601, for example
      // 2020-01-02T03:04:05; the time stamp takes the date and the time down to the second.
      QDateTime t = value == "now" ? QDateTime::currentDateTime() : QDateTime::fromString(value, Qt::ISODate);
      if (!t.isValid()) return ctx.Usage("time takes YYYY-MM-DDTHH:MM:SS or now");
      const QDate d = t.date();
      const QTime c = t.time();
      time = TimestampFromDateTime(LocalDateTime{d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second()});
      continue;
    }
    // The length is counted in QChar units and checked against the field's limit.
    if (static_cast<std::size_t>(value.size()) > spec->MaxChars)
      return ctx.Usage(QStringLiteral("%1 takes at most %2 characters").arg(spec->Name).arg(spec->MaxChars));
    // Every character must be at or below 0xFF, so text such as "é" passes and "€" is refused.
    for (QChar c : value)
      if (c.unicode() > 0xFF)
        return ctx.Usage(QStringLiteral("%1 must be ISO 8859-1 text (the unit stores single-byte characters)").arg(spec->Name));
    values[name] = value;
  }
  if (action == "write" && values.empty() && !time) return ctx.Usage("tag write needs at least one FIELD=VALUE");

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  QString message;
  // The current tag is read for writes too: it supplies every field the command line does not
  // give.
  std::optional<TMPUBoardTagMessage> tag = ReadBoardTag(*link, *board, code, message);
  if (!tag) return ctx.Fail(code, message);
  if (action == "read") {
    PrintTag(ctx, *tag, "read");
    return kExitOk;
  }

  // As in the window: a tag is written only while no session is logged on.
  if (mpu.SessionStatus() != ssLoggedOff) return ctx.Fail(kExitFailed, "Log off the MPU session before writing a board tag");
  // Fields not given keep what the unit has.
  auto pick = [&](const char* name, std::span<const std::uint8_t> current) {
    const auto it = values.find(name);
    // Returns the given value, or the unit's current field decoded by TagField, as UTF-16 for
    // SetBoardTag.
    return (it != values.end() ? it->second : TagField(current)).toStdU16String();
  };
  const std::u16string serial = pick("serial", tag->SerialNo), revision = pick("revision", tag->Revision),
                       batch = pick("batch", tag->Batch), manufacturer = pick("manufacturer", tag->Manufacturer),
                       quality = pick("quality", tag->QualityCheck);
  // The unit's time stamp is kept unless time= was given.
  const TMPUTimestampTag stamp = time.value_or(tag->TimeStamp);
  if (!mpu.SetBoardTag(board->BoardId, board->DeviceId, serial, revision, batch, manufacturer, quality, stamp))
    return ctx.Fail(kExitFailed, "The board tag could not be sent: " + DeviceErrorTextOf(mpu.LastError()));

  // Read it back: the unit ignores a write it did not accept.
  if (const WaitResult r = link->Sync(); r != WaitResult::Done)
    return ctx.Fail(link->WaitFailure(r, "the echo of the tag write's marker", message), message);
  const std::optional<TMPUBoardTagMessage> stored = ReadBoardTag(*link, *board, code, message);
  if (!stored) return ctx.Fail(code, message);
  // All six fields are compared with what was sent, including fields that were kept. The time
  // stamps are compared through TagTime.
  const bool same = TagField(stored->SerialNo).toStdU16String() == serial &&
                    TagField(stored->Revision).toStdU16String() == revision &&
                    TagField(stored->Batch).toStdU16String() == batch &&
                    TagField(stored->Manufacturer).toStdU16String() == manufacturer &&
                    TagField(stored->QualityCheck).toStdU16String() == quality &&
                    TagTime(stored->TimeStamp) == TagTime(stamp);
  if (!same) return ctx.Fail(kExitFailed, "The unit did not store the board tag (read back differs)");
  // The tag that is printed is the stored tag as read back, not the values that were sent.
  PrintTag(ctx, *stored, "write");
  return kExitOk;
}

}  // namespace mpu::cli
