// stats FILE: the traffic of a capture file in figures: per opcode and
// direction the count, rate, bytes and answer times, error answers and
// time-outs; the metering blocks' rate and jitter; each pipe's load.
#include <QJsonArray>

#include "capture/capture_file.h"
#include "capture/frame_text.h"
#include "capture/traffic_stats.h"
#include "cli/commands.h"
#include "cli/unit_names.h"

namespace mpu::cli {
namespace {

// Converts microseconds to milliseconds for every time figure in both outputs; for example, 2500
// us gives 2.5 ms.
double Ms(double us) { return us / 1000.0; }

// The integer microsecond figures are cast to double before dividing, so fractions of a
// millisecond survive: a P99Us of 1234 becomes 1.234 ms rather than 1 ms. MeanUs is already a
// double.
QJsonObject LatencyJson(const capture::LatencySummary& l) {
  return {{"answered", static_cast<qint64>(l.Count)},
          {"p50_ms", Ms(static_cast<double>(l.P50Us))},
          {"p99_ms", Ms(static_cast<double>(l.P99Us))},
          {"max_ms", Ms(static_cast<double>(l.MaxUs))},
          {"mean_ms", Ms(l.MeanUs)}};
}

// Builds the whole --json document. It has one row per entry of r.Rows in their order, one entry
// per pipe, and the totals and metering figures around them. Unsigned counts are cast to qint64,
// the integer type QJsonValue takes.
QJsonObject ReportJson(const std::string& path, const capture::TrafficReport& r) {
  QJsonArray rows;
  for (const capture::PacketStats& s : r.Rows) {
    // The direction comes from bit 0x80 of the endpoint: 0x81 gives "in" and 0x01 gives "out".
    QJsonObject o{{"name", Utf8(s.Name)},
                  {"dir", (s.Endpoint & 0x80) ? "in" : "out"},
                  {"endpoint", s.Endpoint},
                  {"code", s.Code},
                  {"count", static_cast<qint64>(s.Count)},
                  {"per_second", s.PerSecond},
                  {"bytes", static_cast<qint64>(s.Bytes)}};
    // Answer times, time-outs and requests still waiting are added only for endpoint 0x01 rows
    // that are marked Answered or have at least one measured answer. Rows of other OUT endpoints
    // never carry them.
    if (s.Endpoint == 0x01 && (s.Answered || s.Latency.Count > 0)) {
      o.insert("latency", LatencyJson(s.Latency));
      o.insert("timeouts", static_cast<qint64>(s.TimedOut));
      o.insert("waiting_at_end", static_cast<qint64>(s.Waiting));
    }
    // Every 0x81 row gets "errors", even when it is zero; the text form shows errors only when
    // there are some.
    if (s.Endpoint == 0x81) o.insert("errors", static_cast<qint64>(s.Errors));
    rows.append(o);
  }
  // Pipes with no packets are kept here, unlike in the text form. load_percent scales the Load
  // fraction, so 0.0125 gives 1.25.
  QJsonArray pipes;
  for (const capture::PipeStats& p : r.Pipes)
    pipes.append(QJsonObject{{"endpoint", p.Endpoint},
                             {"packets", static_cast<qint64>(p.Packets)},
                             {"bytes", static_cast<qint64>(p.Bytes)},
                             {"failed", static_cast<qint64>(p.Failed)},
                             {"bytes_per_second", p.BytesPerSecond},
                             {"load_percent", p.Load * 100.0}});
  // "first" and "last" are empty strings when there are no packets, because there are no times to
  // print then.
  const capture::MeteringStats& m = r.Metering;
  return {{"file", Utf8(path)},
          {"packets", static_cast<qint64>(r.Packets)},
          {"seconds", r.Seconds},
          {"first", r.Packets ? Utf8(capture::IsoTimeText(r.FirstUs)) : QString()},
          {"last", r.Packets ? Utf8(capture::IsoTimeText(r.LastUs)) : QString()},
          {"errors", static_cast<qint64>(r.Errors)},
          {"timeouts", static_cast<qint64>(r.TimedOut)},
          {"waiting_at_end", static_cast<qint64>(r.Waiting)},
          {"packets_by_opcode", rows},
          {"metering", QJsonObject{{"blocks", static_cast<qint64>(m.Blocks)},
                                   {"per_second", m.PerSecond},
                                   {"interval_mean_ms", Ms(m.MeanIntervalUs)},
                                   {"jitter_ms", Ms(m.JitterUs)},
                                   {"interval_min_ms", Ms(static_cast<double>(m.MinIntervalUs))},
                                   {"interval_max_ms", Ms(static_cast<double>(m.MaxIntervalUs))}}},
          {"pipes", pipes},
          {"usb_capacity_bytes_per_second", capture::kUsbHighSpeedBulkBytesPerSecond}};
}

void PrintReport(TCommandContext& ctx, const std::string& path, const capture::TrafficReport& r) {
  ctx.Line(QStringLiteral("%1: %2 packets in %3 s").arg(Utf8(path)).arg(r.Packets).arg(r.Seconds, 0, 'f', 3) +
           (r.Packets ? QStringLiteral(" (%1 .. %2)")
                            .arg(Utf8(capture::IsoTimeText(r.FirstUs)), Utf8(capture::IsoTimeText(r.LastUs)))
                      : QString()));
  // A capture with no packets prints only the summary line, with no table, metering or pipe lines.
  if (r.Packets == 0) return;
  // A negative width in QString::arg left-aligns and a positive one right-aligns. These header
  // widths match the row fields below, so the columns line up.
  ctx.Line(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
               .arg("packet", -30)
               .arg("dir", -3)
               .arg("count", 9)
               .arg("per s", 9)
               .arg("bytes", 11)
               .arg("answered", 9)
               .arg("p50 ms", 9)
               .arg("p99 ms", 9)
               .arg("max ms", 9)
               .arg("errors / time-outs"));
  for (const capture::PacketStats& s : r.Rows) {
    QString line = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(Utf8(s.Name), -30)
                       .arg((s.Endpoint & 0x80) ? "IN" : "OUT", -3)
                       .arg(s.Count, 9)
                       .arg(s.PerSecond, 9, 'f', 2)
                       .arg(s.Bytes, 11);
    // This is the same condition as in the JSON form. It appends the answered count, p50, p99 and
    // max in ms with three decimals, then the time-out count.
    if (s.Endpoint == 0x01 && (s.Answered || s.Latency.Count > 0)) {
      const capture::LatencySummary& l = s.Latency;
      line += QStringLiteral(" %1 %2 %3 %4 %5 time-outs")
                  .arg(l.Count, 9)
                  .arg(Ms(static_cast<double>(l.P50Us)), 9, 'f', 3)
                  .arg(Ms(static_cast<double>(l.P99Us)), 9, 'f', 3)
                  .arg(Ms(static_cast<double>(l.MaxUs)), 9, 'f', 3)
                  .arg(s.TimedOut);
    } else if (s.Endpoint == 0x81 && s.Errors > 0) {
      // The empty 39-wide field skips the four answer columns (9+1+9+1+9+1+9 = 39), so the error
      // count lands under "errors / time-outs".
      line += QStringLiteral(" %1 %2 errors").arg(QString(), 39).arg(s.Errors);
    }
    ctx.Line(line.trimmed());
  }
  const capture::MeteringStats& m = r.Metering;
  // The metering line is printed only when at least one metering block was seen.
  if (m.Blocks > 0)
    ctx.Line(QStringLiteral("metering: %1 blocks, %2 per s, interval %3 ms, jitter %4 ms, min %5 ms, max %6 ms")
                 .arg(m.Blocks)
                 .arg(m.PerSecond, 0, 'f', 2)
                 .arg(Ms(m.MeanIntervalUs), 0, 'f', 3)
                 .arg(Ms(m.JitterUs), 0, 'f', 3)
                 .arg(Ms(static_cast<double>(m.MinIntervalUs)), 0, 'f', 3)
                 .arg(Ms(static_cast<double>(m.MaxIntervalUs)), 0, 'f', 3));
  for (const capture::PipeStats& p : r.Pipes) {
    // Pipes that carried nothing are skipped here, although the JSON form lists them.
    if (p.Packets == 0) continue;
    // The rate uses 1000 bytes per kB. The load is printed with four decimals, so a load of 0.0012
    // % still shows. The failed count is appended only when it is nonzero.
    ctx.Line(QStringLiteral("pipe %1 %2: %3 packets, %4 bytes, %5 kB/s, %6 % of USB 2.0 high-speed%7")
                 .arg(Utf8(capture::EndpointText(p.Endpoint)))
                 .arg((p.Endpoint & 0x80) ? "IN" : "OUT", -3)
                 .arg(p.Packets)
                 .arg(p.Bytes)
                 .arg(p.BytesPerSecond / 1000.0, 0, 'f', 2)
                 .arg(p.Load * 100.0, 0, 'f', 4)
                 .arg(p.Failed ? QStringLiteral(", %1 failed").arg(p.Failed) : QString()));
  }
  if (r.Errors || r.TimedOut)
    ctx.Line(QStringLiteral("%1 error answers, %2 requests unanswered").arg(r.Errors).arg(r.TimedOut));
  if (r.Waiting)
    ctx.Line(QStringLiteral("%1 requests still waiting for their answer when the capture ends").arg(r.Waiting));
}

}  // namespace

// Loads the capture into a frame store and feeds every frame to TTrafficStats in store order. It
// then prints the report as JSON or text and reports partial loads last.
int RunStats(TCommandContext& ctx) {
  const std::string& path = ctx.Positional[0];
  capture::TFrameStore store;
  const capture::LoadResult loaded = capture::LoadCapture(path, store);
  // The command stops here only when loading failed and nothing at all was read. A damaged file
  // with packets before the damage is still reported, and fails at the end.
  if (!loaded.Ok && store.Empty()) return ctx.Fail(kExitFailed, Utf8(path + ": " + loaded.Error));

  capture::TTrafficStats stats;
  std::vector<std::uint8_t> scratch;
  // The statistics need the header bytes of each packet only.
  for (std::uint64_t n = store.Begin(); n < store.End(); ++n) stats.Add(store.At(n), store.Head(n, 8, scratch));
  // The report is built once, after every frame has been added.
  const capture::TrafficReport report = stats.Report();
  if (ctx.Json) ctx.PrintJson(ReportJson(path, report));
  else PrintReport(ctx, path, report);
  // The note about packets of other devices goes to standard error after the report, so standard
  // output keeps just the report.
  if (loaded.OtherDevices > 0)
    ctx.Err() << "aldrane-mpu-cli: " << loaded.OtherDevices << " packets of other devices left out (the unit is bus "
              << loaded.Bus << " device " << int{loaded.Device} << ")\n";
  // The figures have already been printed. The failure then adds the load error and the number of
  // packets that were counted.
  if (!loaded.Ok)
    return ctx.Fail(kExitFailed, QStringLiteral("%1: %2; the figures are of the %3 packets before the damage")
                                     .arg(Utf8(path), Utf8(loaded.Error))
                                     .arg(store.Size()));
  return kExitOk;
}

}  // namespace mpu::cli
