// The progress bar of firmware transfers and programming.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"

namespace mpu::cli {
namespace {

std::string Rate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1024.0 * 1024.0) std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  else std::snprintf(text, sizeof text, "%.0f KiB/s", bytesPerSecond / 1024.0);
  return text;
}

std::string Duration(double seconds) {
  const long long s = std::llround(std::clamp(seconds, 0.0, 359999.0));
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

TProgressBar::TProgressBar(const TCommandContext& ctx, QString label, std::uint32_t bytesPerStep, std::string unit)
    : Ctx(ctx), FLabel(std::move(label)), FBytesPerStep(bytesPerStep), FUnit(std::move(unit)) {}

TProgressBar::~TProgressBar() { Finish(); }

void TProgressBar::SetLabel(QString label) {
  Finish();
  FLabel = std::move(label);
  FStarted.invalidate();
  FPlainTenths = -1;
}

void TProgressBar::Update(std::uint32_t done, std::uint32_t total) {
  if (Ctx.Env.OnProgress) Ctx.Env.OnProgress(done, total);
  if (Ctx.Quiet) return;
  if (!FStarted.isValid()) {
    FStarted.start();
    FStartDone = done;
  }
  FDone = done;
  FTotal = total;
  if (!Ctx.Env.ErrIsTerminal) {
    // Not a terminal (a log, a pipe): a plain line every tenth of the way.
    const int tenths = total > 0 ? static_cast<int>(std::min<std::uint64_t>(10, std::uint64_t{done} * 10 / total)) : 0;
    if (tenths == FPlainTenths) return;
    FPlainTenths = tenths;
    const double seconds = FStarted.elapsed() / 1000.0;
    const double rate = seconds > 0 ? (done - std::min(done, FStartDone)) / seconds : 0.0;
    Ctx.Err() << Render(FLabel, done, total, rate, FBytesPerStep, 1000, FUnit) << '\n';
    Ctx.Err().flush();
    return;
  }
  // At most ten redraws a second; Finish draws the last state.
  FPending = true;
  if (FDrawn && FLastDraw.elapsed() < 100 && done < total) return;
  Draw();
}

std::string TProgressBar::Render(const QString& label, std::uint32_t done, std::uint32_t total,
                                 double blocksPerSecond, std::uint32_t bytesPerBlock, int columns,
                                 const std::string& unit) {
  const int width = std::max(columns - 1, 1);  // the last column would wrap on some terminals
  const double part = total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 0.0;
  char counts[64];
  std::snprintf(counts, sizeof counts, "] %3.0f%%  %u/%u %.20s", part * 100.0, done, total, unit.c_str());
  std::string extra;
  if (blocksPerSecond > 0) {
    const double left = done < total ? (total - done) / blocksPerSecond : 0.0;
    // Steps without bytes (requests) are counted per second.
    char steps[32];
    std::snprintf(steps, sizeof steps, "%.0f/s", blocksPerSecond);
    extra = "  " + (bytesPerBlock > 0 ? Rate(blocksPerSecond * bytesPerBlock) : std::string(steps)) + "  " +
            Duration(left) + " left";
  }
  std::string name = label.toStdString();
  constexpr int kMinBar = 10;
  const auto length = [&](int bar) { return static_cast<int>(name.size() + 2 + std::strlen(counts) + extra.size()) + bar; };
  // Shorten the label first, then drop rate and time, then the bar itself.
  if (length(kMinBar) > width && name.size() > 12) {
    const int keep = std::max(12, static_cast<int>(name.size()) - (length(kMinBar) - width));
    name = name.substr(0, static_cast<std::size_t>(keep - 3)) + "...";
  }
  if (length(kMinBar) > width) extra.clear();
  int bar = std::clamp(width - length(0), 0, 40);
  std::string text = name + " [";
  if (bar < kMinBar) bar = 0;
  const int filled = static_cast<int>(part * bar);
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(bar - filled), '.');
  text += counts;
  text += extra;
  if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
  return text;
}

void TProgressBar::Draw() {
  FPending = false;
  FLastDraw.start();
  FDrawn = true;
  const double seconds = FStarted.isValid() ? FStarted.elapsed() / 1000.0 : 0.0;
  const double rate = seconds > 0.2 ? (FDone - std::min(FDone, FStartDone)) / seconds : 0.0;
  // Redrawn in place: back to the start of the line, the text, the rest of
  // the line cleared; the text fits the terminal, so it never wraps.
  Ctx.Err() << '\r' << Render(FLabel, FDone, FTotal, rate, FBytesPerStep, Ctx.TerminalSize().first, FUnit) << "\x1b[K";
  Ctx.Err().flush();
}

void TProgressBar::Finish() {
  if (FPending) Draw();
  if (!FDrawn) return;
  FDrawn = false;
  Ctx.Err() << '\n';
  Ctx.Err().flush();
}

}  // namespace mpu::cli
