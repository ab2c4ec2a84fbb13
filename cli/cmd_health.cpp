// health and meters.
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "cli/health_view.h"
#include "cli/sample_log.h"
#include "cli/test_plan.h"
#include "cli/test_record.h"
#include "cli/unit_link.h"
#include "protocol/data_packets.h"
#include "protocol/health_items.h"

namespace mpu::cli {
namespace {

// What a sampling command (meters, health --watch) shares: its end (count,
// duration, Ctrl-C) and its --output file.
struct Sampling {
  // Compared as milliseconds: RunHealth stops before a wait that would run past it, and RunMeters
  // shortens each wait to the time left.
  long long DurationMs = 0;  // 0: no limit
  // ParseSampling sets Csv before it reads --format, so after kExitOk this always holds a value
  // and callers dereference it whenever Output is set.
  std::optional<SampleFormat> Format;
  std::optional<std::string> Output;
};

// Reads --duration, --output and --format; returns kExitOk or a usage error.
int ParseSampling(TCommandContext& ctx, Sampling& s) {
  if (const auto v = ctx.Value("duration")) {
    const auto ms = ParseDurationMs(*v);
    // The accepted range is enforced by ParseDurationMs, not here; a nullopt from it becomes a
    // usage error with no change to s.
    if (!ms) return ctx.Usage("--duration takes seconds, 0.1..604800");
    s.DurationMs = *ms;
  }
  s.Output = ctx.Value("output");
  s.Format = SampleFormat::Csv;
  if (const auto v = ctx.Value("format")) {
    s.Format = ParseSampleFormat(*v);
    if (!s.Format) return ctx.Usage("--format takes csv, tsv or json-lines");
    // A valid --format is still refused on its own, because only the sample file uses it; console
    // output has its own fixed layout.
    if (!s.Output) return ctx.Usage("--format belongs to --output FILE");
  }
  return kExitOk;
}

// The numbers of a health report worth following over time; names carry
// their unit. Supplies without a reading give nullopt.
struct HealthSeries {
  QStringList Names;
  std::vector<std::optional<double>> Values;
};

// Builds the names and values in one fixed order, which sets the columns of the summary and the
// sample file. Raw readings are scaled by the divisor: a supply field of 12050 becomes 12.05 and a
// temperature of 253 becomes 25.3.
HealthSeries HealthValues(const TMPUHealthInfo& h) {
  HealthSeries s;
  const auto add = [&](const QString& name, std::optional<double> v) {
    s.Names << name;
    s.Values.push_back(v);
  };
  add("Host +12V In [V]", h.Host_VDD120 / 1000.0);
  add("Host +5V Supply [V]", h.Host_VDD50 / 1000.0);
  add("Host +3V3 Supply [V]", h.Host_VDD33 / 1000.0);
  add("Host temperature [°C]", h.Host_Temp / 10.0);
  // A zero XMOS_ModId gives nullopt for both USB audio values, but their names are still added, so
  // the number of columns does not depend on the report.
  const bool usbAudio = h.XMOS_ModId != 0;
  add("USB audio +1V8 Supply [V]", usbAudio ? std::optional<double>(h.XMOS_VDD18 / 1000.0) : std::nullopt);
  add("USB audio +1V Supply [V]", usbAudio ? std::optional<double>(h.XMOS_VDD10 / 1000.0) : std::nullopt);
  // Each PSU_Info slot adds two columns. kSupplyNames is indexed by the same n, so it needs an
  // entry for every slot.
  for (std::size_t n = 0; n < h.PSU_Info.size(); ++n) {
    const TMPUPowerSupplyInfo& p = h.PSU_Info[n];
    // Temperature and humidity are read only when the supply is present and reports its
    // environment; otherwise both columns are empty for this report.
    const bool env = p.Present() && p.HasEnvironment();
    const QString name = QString::fromUtf8(kSupplyNames[n].data(), static_cast<qsizetype>(kSupplyNames[n].size()));
    add(name + " temperature [°C]", env ? std::optional<double>(p.Temperature / 10.0) : std::nullopt);
    add(name + " humidity [%]", env ? std::optional<double>(p.Humidity / 10.0) : std::nullopt);
  }
  return s;
}

}  // namespace

// Requests one health report, waits until the OnHealthInfo callback has counted it, and prints it.
// Without --watch it returns after that first report; with --watch it repeats every interval,
// feeding a summary and an optional sample file, until --duration, Ctrl-C, a failure or a lost
// connection.
int RunHealth(TCommandContext& ctx) {
  // The interval in milliseconds between reports; only --watch uses it.
  int interval = 1000;
  if (const auto v = ctx.Value("interval")) {
    const auto n = ParseNumber(*v, 100, 3600000);
    if (!n) return ctx.Usage("--interval takes 100..3600000 milliseconds");
    interval = static_cast<int>(*n);
  }
  const bool watch = ctx.Has("watch");
  Sampling sampling;
  if (const int code = ParseSampling(ctx, sampling); code != kExitOk) return code;
  // Without --watch only one report is taken, so a duration or output file would have no meaning
  // and is refused.
  if (!watch && (sampling.DurationMs > 0 || sampling.Output)) return ctx.Usage("--duration and --output belong to --watch");
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  int reports = 0;
  // The callback only counts reports. The loop records the count before each request, so any
  // report that arrives after the request ends that wait.
  mpu.OnHealthInfo = [&](TAldraneMPU&, const TMPUHealthInfo&) { ++reports; };

  TSampleLog file;
  // Created at the first watched report, using that report's column names; the sample file is
  // opened at the same point so its header matches.
  std::optional<TSummary> summary;
  QElapsedTimer clock;
  clock.start();
  // The end of a watch: the summary; Ctrl-C ends an open-ended watch
  // normally, but a bounded one (--duration) early.
  const auto end = [&](int result) {
    // Prints nothing when no report was summarised. In JSON mode the summary is a separate object
    // that follows the per-report objects.
    if (summary && summary->Samples() > 0) {
      if (ctx.Json) {
        ctx.PrintJson(QJsonObject{{"command", "health"}, {"summary", summary->Json()}});
      } else {
        ctx.Line(QStringLiteral("Summary of %1 reports").arg(summary->Samples()));
        for (const QString& line : summary->Lines({}, 3)) ctx.Line("  " + line);
      }
    }
    // The summary has already been printed, so an interrupted bounded watch still shows what it
    // collected before it fails.
    if (result == kExitInterrupted) return ctx.Fail(kExitInterrupted, "Interrupted before the end of --duration");
    return result;
  };
  // Ctrl-C during an open-ended watch (no --duration) is the normal way to stop, so it gives
  // kExitOk; with a duration it gives kExitInterrupted.
  const auto interruptedCode = [&] { return sampling.DurationMs > 0 ? kExitInterrupted : kExitOk; };

  for (int shown = 0;; ++shown) {
    const int before = reports;
    mpu.RequestHealthStatus();
    QString message;
    const WaitResult r = link->Wait([&] { return reports > before; }, TUnitLink::kAnswerTimeoutMs);
    // Ctrl-C before any report has been shown falls through to the failure below, because there is
    // nothing to summarise.
    if (r == WaitResult::Interrupted && watch && shown > 0) return end(interruptedCode());
    // Any other result that is not Done, such as a time-out, fails with the exit code and message
    // that WaitFailure chooses.
    if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "a health report", message), message);
    const TMPUHealthInfo& info = mpu.HealthInfo();
    const QDateTime now = NowWithOffset();
    const QString stamp = Rfc3339(now);
    // Only a watch keeps a summary or writes the sample file; a single report is just printed.
    if (watch) {
      const HealthSeries series = HealthValues(info);
      if (!summary) {
        summary.emplace(series.Names);
        if (sampling.Output) {
          QString error;
          if (!file.Open(QString::fromStdString(*sampling.Output), *sampling.Format, series.Names, error))
            return ctx.Fail(kExitFailed, error);
        }
      }
      summary->Add(series.Values);
      // A write error ends the command at once, and the summary is not printed.
      if (file.IsOpen() && !file.Write(now, series.Values))
        return ctx.Fail(kExitFailed, QStringLiteral("File write error: \"%1\"").arg(file.Path()));
    }
    if (ctx.Json) {
      QJsonObject o = HealthJson(info);
      o.insert("command", "health");
      o.insert("time", stamp);
      ctx.PrintJson(o);
    } else if (watch && ctx.Env.OutIsTerminal) {
      // A terminal shows one report that refreshes in place.
      ctx.Out() << "\x1b[H\x1b[2J";
      ctx.Line("Health report " + stamp);
      for (const QString& line : HealthText(info)) ctx.Line(line);
    } else if (watch) {
      // A log: every line carries its report's time.
      for (const QString& line : HealthText(info)) ctx.Line(stamp + "  " + line);
    } else {
      for (const QString& line : HealthText(info)) ctx.Line(line);
    }
    if (!watch) return kExitOk;
    // Stops when the next pause would pass the limit. With a duration of 5000, an interval of 1000
    // and 4200 elapsed, 5200 > 5000, so the watch ends now and does not take a report after the
    // duration.
    if (sampling.DurationMs > 0 && clock.elapsed() + interval > sampling.DurationMs) return end(kExitOk);
    // Ctrl-C while waiting for the next report ends the watch.
    if (link->Wait([] { return false; }, interval) == WaitResult::Interrupted) return end(interruptedCode());
    // Checked after the pause, so a connection lost while idle ends the watch before the next
    // request is sent.
    if (mpu.ConnectionStatus() != csOpened) return ctx.Fail(kExitFailed, "Connection to MPU lost");
  }
}

namespace {

QString Name(int index) {
  const std::string_view n = MeterName(index);
  return QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
}

// Each raw step is half a decibel: a byte of -40 gives -20.0 dB and 24 gives +12.0 dB.
double Level(std::int8_t byte) { return byte / 2.0; }

// One bar of a terminal meter: -64 dB .. +12 dB over `width` characters.
std::string Bar(double db, int width) {
  // Maps -64..+12 dB onto 0..1 and clamps levels outside that range. For example, -26 dB gives
  // 38/76 = 0.5, so 25 of 50 cells are filled.
  const double part = std::clamp((db + 64.0) / 76.0, 0.0, 1.0);
  const int filled = static_cast<int>(std::lround(part * width));
  std::string s;
  // Both glyphs are multi-byte in UTF-8, so the string's byte size is larger than width even
  // though it shows width characters.
  for (int i = 0; i < width; ++i) s += i < filled ? "\u2588" : "\u00b7";
  return s;
}

// Draws the meters' bars over the ones drawn before (`drawnLines` lines):
// a heading, then as many meters as the terminal has rows for (one row
// for the heading, one left free so that nothing scrolls), each line within
// its width. Returns the lines drawn.
int DrawBars(const TCommandContext& ctx, const std::vector<int>& barMeters, std::span<const std::int8_t, 256> data,
             long long block, const QDateTime& now, int drawnLines) {
  const auto [columns, rows] = ctx.TerminalSize();
  // Two rows are kept back for the heading and the free row: with 20 rows and 24 meters, 18 are
  // shown and the heading reports 6 more.
  const int shown = std::clamp(rows - 2, 0, static_cast<int>(barMeters.size()));
  int nameWidth = 0;
  for (int i = 0; i < shown; ++i) nameWidth = std::max(nameWidth, static_cast<int>(Name(barMeters[static_cast<std::size_t>(i)]).size()));
  // Subtracts the free last column, the name, a space, the 9 characters of "%6.1f dB" and another
  // space, then caps the bar at 50. With 80 columns and names 10 wide, 58 is capped to 50.
  const int barWidth = std::clamp(columns - 1 - nameWidth - 1 - 9 - 1, 0, 50);
  // Moves the cursor up over the lines drawn last time so that this frame overwrites them instead
  // of scrolling.
  if (drawnLines > 0) ctx.Out() << "\x1b[" << drawnLines << "A";
  std::string heading = "block " + std::to_string(block) + "  " + Rfc3339(now).toStdString();
  if (shown < static_cast<int>(barMeters.size()))
    heading += "  (" + std::to_string(barMeters.size() - static_cast<std::size_t>(shown)) + " more: a taller terminal shows them)";
  heading.resize(std::min<std::size_t>(heading.size(), static_cast<std::size_t>(std::max(columns - 1, 1))));
  // The carriage return starts at column 0, and ESC[K erases whatever an older, longer line left
  // to the right.
  ctx.Out() << "\r" << heading << "\x1b[K\n";
  for (int i = 0; i < shown; ++i) {
    const int m = barMeters[static_cast<std::size_t>(i)];
    const double db = Level(data[static_cast<std::size_t>(m)]);
    char value[16];
    std::snprintf(value, sizeof value, "%6.1f dB", db);
    std::string line = Name(m).leftJustified(nameWidth).toStdString() + " " + value;
    if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(std::max(columns - 1, 0)));
    if (barWidth > 0) line += " " + Bar(db, barWidth);
    ctx.Out() << line << "\x1b[K\n";
  }
  ctx.Out().flush();
  // Includes the heading line, so the next call moves up over exactly this frame.
  return shown + 1;
}

// The meters shown: those named with --meter, else every named meter; the
// exit code of an unknown name, which is reported.
std::optional<int> SelectMeters(TCommandContext& ctx, std::vector<int>& meters) {
  // Repeated names keep only their first position. The first unknown name stops the loop and its
  // usage exit code is returned.
  for (const std::string& name : ctx.Values("meter")) {
    const std::optional<int> m = FindMeter(QString::fromStdString(name));
    if (!m) return ctx.Usage(QStringLiteral("unknown meter '%1' (names as the header of meters shows them)").arg(QString::fromStdString(name)));
    if (std::find(meters.begin(), meters.end(), *m) == meters.end()) meters.push_back(*m);
  }
  // Without --meter, every index below kMeteringStoreSize that has a non-empty name is used, in
  // index order.
  if (meters.empty())
    for (int i = 0; i < static_cast<int>(kMeteringStoreSize); ++i)
      if (!MeterName(i).empty()) meters.push_back(i);
  // nullopt tells the caller to go on with the meters that were collected.
  return std::nullopt;
}

}  // namespace

// Selects meters and opens any sample file before connecting, so a bad name or path fails without
// touching the unit. Each metering block then arrives through OnMeteringData, which counts it,
// summarises it, writes it to the file and prints it; the loop below only waits and decides when
// to stop.
int RunMeters(TCommandContext& ctx) {
  long long count = 0;
  if (const auto v = ctx.Value("count")) {
    // A count of 0 means no block limit, so only --duration or Ctrl-C ends the stream.
    const auto n = ParseNumber(*v, 0, 100000000);
    if (!n) return ctx.Usage("--count takes a number of blocks (0: until Ctrl-C)");
    count = *n;
  }
  Sampling sampling;
  if (const int code = ParseSampling(ctx, sampling); code != kExitOk) return code;
  // The meters shown (a terminal's bars without --meter: the bus meters).
  std::vector<int> meters;
  const bool selected = ctx.Has("meter");
  if (const auto refused = SelectMeters(ctx, meters)) return *refused;
  QStringList names;
  for (int m : meters) names << Name(m);
  TSampleLog file;
  if (sampling.Output) {
    QString error;
    if (!file.Open(QString::fromStdString(*sampling.Output), *sampling.Format, names, error)) return ctx.Fail(kExitFailed, error);
  }

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();

  // Bars are drawn only on an interactive terminal that is neither in JSON nor in quiet mode.
  const bool bars = ctx.Env.OutIsTerminal && !ctx.Json && !ctx.Quiet;
  constexpr int kBusMeters = 24;  // PGM1 L .. PFL R
  // Without --meter, the bars show indices 0..23, while the summary, the file, JSON and the tab
  // log cover every named meter.
  std::vector<int> barMeters = selected ? meters : std::vector<int>{};
  if (!selected)
    for (int m = 0; m < kBusMeters; ++m) barMeters.push_back(m);
  long long blocks = 0;
  int drawnLines = 0;
  bool fileError = false;
  QElapsedTimer lastDraw;
  TSummary summary(names);
  // Header for the tab-separated log; its columns match the per-block lines built in the callback.
  if (!ctx.Json && !bars && !ctx.Quiet) ctx.Line("# time\tblock\tbytes\t" + names.join('\t'));
  mpu.OnMeteringData = [&](TAldraneMPU&, std::span<const std::int8_t, 256> data, int size) {
    // Blocks that arrive after --count is reached, before the loop notices, are ignored so the
    // count stays exact.
    if (count > 0 && blocks >= count) return;
    ++blocks;
    const QDateTime now = NowWithOffset();
    std::vector<std::optional<double>> values;
    for (int m : meters) values.push_back(Level(data[static_cast<std::size_t>(m)]));
    summary.Add(values);
    // A failed write is only recorded here; streaming continues, and end reports the failure.
    if (file.IsOpen() && !file.Write(now, values, QJsonObject{{"block", blocks}, {"bytes", size}})) fileError = true;
    if (ctx.Quiet) return;
    if (ctx.Json) {
      QJsonObject levels;
      // Every entry of values holds a number because each one comes from Level, so the dereference
      // gets a level for each meter.
      for (std::size_t i = 0; i < meters.size(); ++i) levels.insert(names[static_cast<qsizetype>(i)], *values[i]);
      ctx.PrintJson(QJsonObject{{"command", "meters"}, {"time", Rfc3339(now)}, {"block", blocks}, {"bytes", size}, {"levels", levels}});
    } else if (bars) {
      // Redraws at most every 50 ms, but always draws the first frame and the block that reaches
      // --count, so the final levels stay visible.
      if (drawnLines > 0 && lastDraw.elapsed() < 50 && (count == 0 || blocks < count)) return;
      lastDraw.start();
      drawnLines = DrawBars(ctx, barMeters, data, blocks, now, drawnLines);
    } else {
      QString line = QStringLiteral("%1\t%2\t%3").arg(Rfc3339(now)).arg(blocks).arg(size);
      for (const auto& v : values) line += "\t" + QString::number(*v, 'f', 1);
      ctx.Line(line);
    }
  };

  // In JSON mode the summary object is printed even with no blocks; in text mode it needs at least
  // one.
  const auto end = [&](int result) {
    if (ctx.Json) {
      ctx.PrintJson(QJsonObject{{"command", "meters"}, {"summary", summary.Json()}});
    } else if (summary.Samples() > 0) {
      ctx.Line(QStringLiteral("Summary of %1 blocks").arg(summary.Samples()));
      const QStringList lines = summary.Lines("dB", 1);
      // A terminal gets the bars' meters, a log every column.
      const qsizetype n = bars && !selected ? std::min<qsizetype>(lines.size(), kBusMeters) : lines.size();
      for (qsizetype i = 0; i < n; ++i) ctx.Line("  " + lines[i]);
    }
    // A file error takes precedence over an interruption when choosing the exit code.
    if (fileError) return ctx.Fail(kExitFailed, QStringLiteral("File write error: \"%1\"").arg(file.Path()));
    if (result == kExitInterrupted) return ctx.Fail(kExitInterrupted, "Interrupted before --count or --duration was reached");
    return result;
  };

  // Blocks come about 25 times a second; a pause of the answer time-out
  // means the unit stopped sending.
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const long long before = blocks;
    int wait = TUnitLink::kAnswerTimeoutMs;
    // Waits no longer than the time left: with a duration of 10000 and 9700 elapsed, the wait is
    // 300 ms.
    if (sampling.DurationMs > 0) wait = static_cast<int>(std::clamp<long long>(sampling.DurationMs - clock.elapsed(), 0, wait));
    const WaitResult r = link->Wait([&] { return blocks > before; }, wait);
    // Reaching the duration is a normal end, unless Ctrl-C came during the same wait.
    if (sampling.DurationMs > 0 && clock.elapsed() >= sampling.DurationMs && r != WaitResult::Interrupted) return end(kExitOk);
    // Ctrl-C ends an open-ended stream normally, a bounded one early.
    if (r == WaitResult::Interrupted) return end(count == 0 && sampling.DurationMs == 0 ? kExitOk : kExitInterrupted);
    QString message;
    if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "metering blocks", message), message);
    // The callback stops counting at count, so equality here means exactly --count blocks were
    // handled.
    if (count > 0 && blocks >= count) return end(kExitOk);
  }
}

}  // namespace mpu::cli
