// decode FILE: the unit's packets of a capture file, decoded; and the
// summary line of --trace.
#include <QJsonArray>

#include "capture/capture_file.h"
#include "capture/frame_filter.h"
#include "capture/frame_text.h"
#include "cli/commands.h"
#include "cli/unit_names.h"
#include "cli/frame_text.h"
#include "protocol/frame_decoder.h"

namespace mpu::cli {
namespace {

// "MPU_OP_INSRC_FADER rev 1, 5 bytes: SourceID=1 Value=-10 Pos=200".
QString Description(const capture::StoredFrame& f, const DecodedFrame& d) {
  // When the capture marks the frame with a status text, that text alone is the description, and
  // the decoded name and summary are not used.
  const std::string status = capture::StatusText(f);
  if (!status.empty()) return Utf8(status);
  QString s = Utf8(d.Name);
  if (d.HasHeader) s += QStringLiteral(" rev %1, %2 bytes").arg(d.Revision).arg(d.PayloadLen);
  const std::string summary = d.Summary();
  // An empty summary drops the colon, giving e.g. "NAME rev 1, 5 bytes".
  return summary.empty() ? s : s + ": " + Utf8(summary);
}

// rel_us counts from `origin`: with origin 1000 and TimeUs 1500 it is 500. The direction is bit 7
// of the endpoint, so 0x81 gives "in" and 0x02 gives "out".
QJsonObject FrameObject(std::uint64_t index, const capture::StoredFrame& f, std::int64_t origin,
                        const DecodedFrame& d) {
  QJsonObject o{{"index", static_cast<qint64>(index)},
                {"time", Utf8(capture::IsoTimeText(f.TimeUs))},
                {"time_us", static_cast<qint64>(f.TimeUs)},
                {"rel_us", static_cast<qint64>(f.TimeUs - origin)},
                {"dir", (f.Endpoint & 0x80) ? "in" : "out"},
                {"endpoint", f.Endpoint},
                {"length", static_cast<qint64>(f.Length)}};
  // A frame with a nonzero status gets the common fields plus its error, and none of the decoded
  // keys below.
  if (f.Status != 0) {
    o.insert("status", f.Status);
    o.insert("error", Utf8(capture::StatusText(f)));
    return o;
  }
  o.insert("name", Utf8(d.Name));
  if (d.HasHeader) {
    o.insert("opcode", d.Opcode);
    o.insert("revision", d.Revision);
    o.insert("payload_len", d.PayloadLen);
  }
  // Record, fields and problems are added only when non-empty, so a reader of the JSON must treat
  // a missing key as none.
  if (!d.Record.empty()) o.insert("record", Utf8(d.Record));
  if (!d.Fields.empty()) o.insert("fields", FieldsJson(d));
  o.insert("summary", Utf8(d.Summary()));
  if (!d.Problems.empty()) o.insert("problems", ProblemsJson(d));
  if (f.Flags & capture::StoredFrame::kTruncated) o.insert("truncated", true);
  return o;
}

}  // namespace

// Every filter term is parsed before the file is opened, and the first bad term ends the command
// with a usage error.
int RunDecode(TCommandContext& ctx) {
  capture::TFrameFilter filter;
  for (const std::string& term : ctx.Values("filter")) {
    std::string error;
    if (!filter.ParseTerm(term, error)) return ctx.Usage("--filter: " + Utf8(error));
  }
  const std::string& path = ctx.Positional[0];
  capture::TFrameStore store;
  const capture::LoadResult r = capture::LoadCapture(path, store);
  // A load that failed part-way but kept some frames goes on. Those frames are printed, and the
  // failure is reported at the end.
  if (!r.Ok && store.Empty()) return ctx.Fail(kExitFailed, Utf8(path + ": " + r.Error));

  const std::int64_t origin = store.Empty() ? 0 : store.At(store.Begin()).TimeUs;
  std::vector<std::uint8_t> scratch;
  std::uint64_t shown = 0;
  for (std::uint64_t n = store.Begin(); n < store.End(); ++n) {
    const capture::StoredFrame& f = store.At(n);
    const auto bytes = store.Bytes(n, scratch);
    if (!filter.Matches(f, bytes)) continue;
    ++shown;
    const DecodedFrame d = DecodePacket(f.Endpoint, bytes);
    // The index is 1-based from the store's first frame and counts filtered-out frames too, so a
    // frame keeps its number under any filter. With Begin 10 and n 12, the index is 3.
    const std::uint64_t index = n - store.Begin() + 1;
    if (ctx.Json) {
      ctx.PrintJson(FrameObject(index, f, origin, d));
    } else {
      // The index is right-aligned in 7 columns and the relative time in 12. The negative width
      // left-aligns the direction in 3.
      ctx.Line(QStringLiteral("%1 %2 %3 %4 %5 %6")
                   .arg(index, 7)
                   .arg(Utf8(capture::RelativeTimeText(f.TimeUs, origin)), 12)
                   .arg(Utf8(capture::TimeOfDayText(f.TimeUs)))
                   .arg(Utf8(capture::DirectionText(f.Endpoint)), -3)
                   .arg(Utf8(capture::EndpointText(f.Endpoint)))
                   .arg(Description(f, d)));
    }
  }
  QString note;
  if (r.OtherDevices > 0)
    note = QStringLiteral("%1 packets of other devices left out (the unit is bus %2 device %3)")
               .arg(r.OtherDevices)
               .arg(r.Bus)
               .arg(r.Device);
  // The note goes to the error stream, so standard output holds only frame lines or JSON.
  if (!note.isEmpty()) ctx.Err() << "aldrane-mpu-cli: " << note.toStdString() << '\n';
  if (!r.Ok)
    return ctx.Fail(kExitFailed, QStringLiteral("%1: %2; the %3 packets before the damage were read")
                                     .arg(Utf8(path), Utf8(r.Error))
                                     .arg(store.Size()));
  // Only text mode explains an empty listing, telling a file without unit packets from a filter
  // that matched none.
  if (!ctx.Json && shown == 0) ctx.Line(store.Empty() ? "no packets of the unit in the file" : "no packet matches");
  return kExitOk;
}

}  // namespace mpu::cli
