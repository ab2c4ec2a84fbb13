// health and meters.
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "cli/health_view.h"
#include "cli/unit_link.h"
#include "protocol/data_packets.h"

namespace mpu::cli {

int RunHealth(TCommandContext& ctx) {
  int interval = 1000;
  if (const auto v = ctx.Value("interval")) {
    const auto n = ParseNumber(*v, 100, 3600000);
    if (!n) return ctx.Usage("--interval takes 100..3600000 milliseconds");
    interval = static_cast<int>(*n);
  }
  const bool watch = ctx.Has("watch");
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  int reports = 0;
  mpu.OnHealthInfo = [&](TAldraneMPU&, const TMPUHealthInfo&) { ++reports; };

  for (int shown = 0;; ++shown) {
    const int before = reports;
    mpu.RequestHealthStatus();
    QString message;
    const WaitResult r = link->Wait([&] { return reports > before; }, TUnitLink::kAnswerTimeoutMs);
    if (r == WaitResult::Interrupted && watch && shown > 0) return kExitOk;
    if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "a health report", message), message);
    const TMPUHealthInfo& info = mpu.HealthInfo();
    if (ctx.Json) {
      QJsonObject o = HealthJson(info);
      o.insert("command", "health");
      ctx.PrintJson(o);
    } else {
      // A terminal shows one report that refreshes in place.
      if (watch && ctx.Env.OutIsTerminal) ctx.Out() << "\x1b[H\x1b[2J";
      for (const QString& line : HealthText(info)) ctx.Line(line);
      if (watch && !ctx.Env.OutIsTerminal) ctx.Line("");
    }
    if (!watch) return kExitOk;
    // Ctrl-C while waiting for the next report is the normal end of --watch.
    if (link->Wait([] { return false; }, interval) == WaitResult::Interrupted) return kExitOk;
    if (mpu.ConnectionStatus() != csOpened) return ctx.Fail(kExitFailed, "Connection to MPU lost");
  }
}

namespace {

// The meters the unit's block carries and the program names.
std::vector<int> NamedMeters() {
  std::vector<int> meters;
  for (int i = 0; i < static_cast<int>(kMeteringStoreSize); ++i)
    if (!MeterName(i).empty()) meters.push_back(i);
  return meters;
}

QString Name(int index) {
  const std::string_view n = MeterName(index);
  return QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
}

double Level(std::int8_t byte) { return byte / 2.0; }

// One bar of a terminal meter: -64 dB .. +12 dB over `width` characters.
std::string Bar(double db, int width) {
  const double part = std::clamp((db + 64.0) / 76.0, 0.0, 1.0);
  const int filled = static_cast<int>(std::lround(part * width));
  std::string s;
  for (int i = 0; i < width; ++i) s += i < filled ? "\u2588" : "\u00b7";
  return s;
}

}  // namespace

int RunMeters(TCommandContext& ctx) {
  long long count = 0;
  if (const auto v = ctx.Value("count")) {
    const auto n = ParseNumber(*v, 0, 100000000);
    if (!n) return ctx.Usage("--count takes a number of blocks (0: until Ctrl-C)");
    count = *n;
  }
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();

  const std::vector<int> meters = NamedMeters();
  const bool bars = ctx.Env.OutIsTerminal && !ctx.Json;
  constexpr int kBusMeters = 24;  // PGM1 L .. PFL R: what fits a terminal
  long long blocks = 0;
  bool drawn = false;
  QElapsedTimer lastDraw;
  if (!ctx.Json && !bars) {
    QString header = "# block\tbytes";
    for (int m : meters) header += "\t" + Name(m);
    ctx.Line(header);
  }
  mpu.OnMeteringData = [&](TAldraneMPU&, std::span<const std::int8_t, 256> data, int size) {
    if (count > 0 && blocks >= count) return;
    ++blocks;
    if (ctx.Json) {
      QJsonObject levels;
      for (int m : meters) levels.insert(Name(m), Level(data[static_cast<std::size_t>(m)]));
      ctx.PrintJson(QJsonObject{{"command", "meters"}, {"block", blocks}, {"bytes", size}, {"levels", levels}});
    } else if (bars) {
      if (drawn && lastDraw.elapsed() < 50 && (count == 0 || blocks < count)) return;
      lastDraw.start();
      if (drawn) ctx.Out() << "\x1b[" << kBusMeters + 1 << "A";
      drawn = true;
      ctx.Out() << "block " << blocks << "\x1b[K\n";
      for (int m = 0; m < kBusMeters; ++m) {
        const double db = Level(data[static_cast<std::size_t>(m)]);
        char value[16];
        std::snprintf(value, sizeof value, "%6.1f dB", db);
        ctx.Out() << Name(m).leftJustified(8).toStdString() << value << " " << Bar(db, 50) << "\x1b[K\n";
      }
      ctx.Out().flush();
    } else {
      QString line = QStringLiteral("%1\t%2").arg(blocks).arg(size);
      for (int m : meters) line += "\t" + QString::number(Level(data[static_cast<std::size_t>(m)]), 'f', 1);
      ctx.Line(line);
    }
  };

  // Blocks come about 25 times a second; a pause of the answer time-out
  // means the unit stopped sending.
  for (;;) {
    const long long before = blocks;
    const WaitResult r = link->Wait([&] { return blocks > before; }, TUnitLink::kAnswerTimeoutMs);
    if (r == WaitResult::Interrupted) return count == 0 ? kExitOk : ctx.Fail(kExitInterrupted, "Interrupted");
    QString message;
    if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "metering blocks", message), message);
    if (count > 0 && blocks >= count) return kExitOk;
  }
}

}  // namespace mpu::cli
