/*
 * Lays out a time plot of several series as a scene of rectangles, polylines and texts, then
 * renders that same scene as SVG or as RGB pixels. BuildPlotScene groups series into lanes by unit
 * and places value ticks, time ticks, series lines, unit labels, the cursor and the legend, in
 * that order. XOf and TimeAt map between time and x inside the plot area. Both renderers walk
 * Rects, then Polylines, then Texts, so later items paint over earlier ones. The pixel renderer
 * draws text from the included glyph table and lines with an integer Bresenham walk.
 */
#include "capture/plot_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace mpu::capture {
namespace {

#include "capture/plot_font.inc"

constexpr PlotColour kBackground{255, 255, 255};
constexpr PlotColour kPlotBackground{250, 251, 253};
constexpr PlotColour kAxis{90, 90, 90};
constexpr PlotColour kGrid{222, 226, 232};
constexpr PlotColour kText{30, 30, 30};
constexpr PlotColour kCursor{200, 30, 30};

// Layout sizes in pixels; kLegendChars is the legend's width in characters, used both to reserve
// legend room and to cut names and values.
constexpr float kMarginLeft = 64;
constexpr float kMarginTop = 8;
constexpr float kTitleHeight = 20;
constexpr float kAxisHeight = 22;
constexpr float kLaneGap = 10;
constexpr int kLegendChars = 46;

// snprintf truncates to 255 bytes and always terminates buf, so long output is cut rather than
// overflowing.
std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most
// `count` parts.
double NiceStep(double span, int count) {
  // Example: span 7 into 4 parts gives raw 1.75 and power 1; 1 is too small and 2 is the first
  // that fits, so the step is 2.
  if (span <= 0 || count <= 0) return 1;
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

// Returns the smallest microsecond step whose count of whole steps in the span is at most count.
// Example: a 60 s span with count 10 rejects 5 s (12 steps) and returns 10 s (6 steps). Spans too
// long for every step fall back to the largest one.
std::int64_t TimeStep(std::int64_t spanUs, int count) {
  static constexpr std::int64_t kSteps[] = {
      1'000,      2'000,      5'000,       10'000,      20'000,      50'000,        100'000,   200'000,
      500'000,    1'000'000,  2'000'000,   5'000'000,   10'000'000,  15'000'000,    30'000'000, 60'000'000,
      120'000'000, 300'000'000, 600'000'000, 900'000'000, 1'800'000'000, 3'600'000'000, 7'200'000'000,
      10'800'000'000, 21'600'000'000, 43'200'000'000, 86'400'000'000};
  for (std::int64_t s : kSteps)
    if (spanUs / s <= count) return s;
  return kSteps[std::size(kSteps) - 1];
}

// Escapes the characters that would break SVG attribute values or text content.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Hex(PlotColour c) { return Format("#%02x%02x%02x", c.R, c.G, c.B); }

}  // namespace

// Linear map with FromUs at Left and ToUs at Right; times outside the span land outside the plot
// area. BuildPlotScene keeps ToUs above FromUs, so span is never zero there.
float PlotScene::XOf(std::int64_t t) const {
  const double span = static_cast<double>(ToUs - FromUs);
  return Left + static_cast<float>(static_cast<double>(t - FromUs) / span * (Right - Left));
}

// Inverse of XOf, rounded to the nearest microsecond.
std::int64_t PlotScene::TimeAt(float x) const {
  const double span = static_cast<double>(ToUs - FromUs);
  return FromUs + static_cast<std::int64_t>(std::llround((x - Left) / (Right - Left) * span));
}

PlotColour SeriesColour(std::size_t i) {
  static constexpr PlotColour kColours[] = {
      {31, 119, 180}, {214, 39, 40},  {44, 160, 44},  {255, 127, 14}, {148, 103, 189}, {140, 86, 75},
      {227, 119, 194}, {127, 127, 127}, {188, 189, 34}, {23, 190, 207}, {0, 60, 130},   {150, 0, 0},
  };
  // Indices past the table wrap around, so series 12 reuses the colour of series 0.
  return kColours[i % std::size(kColours)];
}

std::string AxisTimeText(std::int64_t us, std::int64_t stepUs) {
  const char* sign = us < 0 ? "-" : "";
  const std::int64_t a = us < 0 ? -us : us;
  // For sub-second steps, seconds with decimals fitted to the step: under 10 ms gives 3, under 100
  // ms gives 2, else 1; 12'500'000 us with a 500 ms step gives "12.5 s".
  if (stepUs < 1'000'000) {
    const int decimals = stepUs < 10'000 ? 3 : stepUs < 100'000 ? 2 : 1;
    return Format("%s%.*f s", sign, decimals, static_cast<double>(a) / 1e6);
  }
  // The sign is applied to the whole text, so -65 s reads "-1:05", not "-1:-5".
  const std::int64_t s = a / 1'000'000;
  if (s >= 3600)
    return Format("%s%lld:%02lld:%02lld", sign, static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60));
  return Format("%s%lld:%02lld", sign, static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

std::string ValueText(double v) {
  // Also catches -0.0, which compares equal to 0, so it never shows as "-0".
  if (v == 0) return "0";
  std::string s = Format("%.4g", v);
  return s;
}

std::pair<float, float> PlotAreaX(int width, bool legend) {
  // The legend takes (46 + 3) * 7 = 343 px. For width 1200 with a legend, right is 1200 - 12 - 343
  // = 845. The plot is never narrower than 50 px, and widths under 200 count as 200.
  const float legendWidth = legend ? static_cast<float>((kLegendChars + 3) * kPlotCharWidth) : 0;
  const float left = kMarginLeft;
  // Whole pixels: a column of the plot is one pixel.
  const float right = std::floor(std::max(left + 50, static_cast<float>(std::max(width, 200)) - 12 - legendWidth));
  return {left, right};
}

std::pair<double, double> LaneRangeFor(double lo, double hi) {
  // No values (lo still infinite) gives 0..1, padded to -0.05..1.05.
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  // A constant 5 widens to 4..6, then 5% padding gives 3.9..6.1.
  if (hi - lo < 1e-9 * std::max(1.0, std::abs(hi))) lo -= 1, hi += 1;
  const double pad = (hi - lo) * 0.05;
  return {lo - pad, hi + pad};
}

void AppendColumnLine(std::span<const SeriesSpan> cols, float x0, const PlotLane& lane, std::vector<PlotPoint>& out) {
  auto y = [&](double v) {
    // Maps lane.Min to Bottom and lane.Max to Top.
    return lane.Bottom - static_cast<float>((v - lane.Min) / (lane.Max - lane.Min)) * (lane.Bottom - lane.Top);
  };
  const std::size_t start = out.size();
  for (std::size_t c = 0; c < cols.size(); ++c) {
    const SeriesSpan& s = cols[c];
    // Empty columns add no points, so the line joins straight across gaps in the data.
    if (s.Empty()) continue;
    const float x = x0 + static_cast<float>(c) + 0.5f;
    out.push_back({x, y(s.First)});
    // A column adds one to four points; the Min, Max and Last points are added only when they move
    // the pen.
    if (s.Count > 1) {
      // Down to the least and up to the greatest, ending at the last value.
      if (s.Min < s.First) out.push_back({x, y(s.Min)});
      if (s.Max > s.Min) out.push_back({x, y(s.Max)});
      if (s.Last < s.Max) out.push_back({x, y(s.Last)});
    }
  }
  // Only when the whole call added exactly one point, which a polyline could not show; it becomes
  // a 4 px horizontal dash.
  if (out.size() == start + 1) {
    // A single point: a short mark to see it by.
    const PlotPoint p = out.back();
    out.back() = {p.X - 2, p.Y};
    out.push_back({p.X + 2, p.Y});
  }
}

PlotScene BuildPlotScene(const PlotOptions& o, std::span<const PlotSeriesRef> series) {
  PlotScene scene;
  // Clamps the size and keeps the span at least 1 us, so XOf and TimeAt never divide by zero.
  scene.Width = std::max(o.Width, 200);
  scene.Height = std::max(o.Height, 120);
  scene.FromUs = o.FromUs;
  scene.ToUs = std::max(o.ToUs, o.FromUs + 1);
  // The full-size background comes first so every other item paints over it.
  scene.Rects.push_back({0, 0, static_cast<float>(scene.Width), static_cast<float>(scene.Height), kBackground, true, {}, false});

  // Lanes by unit, in the order the units first appear.
  std::vector<std::string> units;
  for (const PlotSeriesRef& s : series)
    if (std::find(units.begin(), units.end(), s.Unit) == units.end()) units.push_back(s.Unit);
  // Without series there is still one unitless lane, so axes and grid are drawn.
  if (units.empty()) units.push_back("");

  // The legend at the right: one line per series.
  const float top = kMarginTop + (o.Title.empty() ? 0 : kTitleHeight);
  std::tie(scene.Left, scene.Right) = PlotAreaX(scene.Width, !series.empty());
  const float bottom = static_cast<float>(scene.Height) - kAxisHeight;
  // Each lane gets an equal share of the height between the gaps, but at least 20 px, so many
  // lanes can run past the time axis.
  const float laneHeight =
      std::max(20.0f, (bottom - top - kLaneGap * static_cast<float>(units.size() - 1)) / static_cast<float>(units.size()));

  if (!o.Title.empty())
    scene.Texts.push_back({scene.Left, kMarginTop + kPlotCharHeight, o.Title, kText, PlotText::Anchor::Left});

  // What is in view of each series.
  std::vector<SeriesSpan> summary = o.Summaries;
  // Summaries from the caller are used only when there is exactly one per series; otherwise each
  // is computed here, and a null Series keeps an empty span.
  if (summary.size() != series.size()) {
    summary.assign(series.size(), SeriesSpan{});
    for (std::size_t i = 0; i < series.size(); ++i)
      if (series[i].Series) summary[i] = series[i].Series->Summary(scene.FromUs, scene.ToUs);
  }
  scene.Summaries = summary;

  for (std::size_t u = 0; u < units.size(); ++u) {
    PlotLane lane;
    lane.Unit = units[u];
    lane.Top = top + static_cast<float>(u) * (laneHeight + kLaneGap);
    lane.Bottom = lane.Top + laneHeight;
    // Start empty, so a lane with no values falls through to LaneRangeFor's default range.
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = 0; i < series.size(); ++i) {
      if (series[i].Unit != lane.Unit || summary[i].Empty()) continue;
      lo = std::min(lo, summary[i].Min);
      hi = std::max(hi, summary[i].Max);
    }
    // A range given for this unit overrides the one found from the values.
    if (const auto given = o.LaneRanges.find(lane.Unit); given != o.LaneRanges.end())
      std::tie(lane.Min, lane.Max) = given->second;
    else
      std::tie(lane.Min, lane.Max) = LaneRangeFor(lo, hi);
    scene.Lanes.push_back(lane);
  }

  // Plot areas, grid and value axes.
  for (const PlotLane& lane : scene.Lanes) {
    scene.Rects.push_back({scene.Left, lane.Top, scene.Right - scene.Left, lane.Bottom - lane.Top, kPlotBackground, true,
                           kAxis, true});
    // Labels at least 16 pixels apart, about one every 28.
    const int most = std::max(1, static_cast<int>((lane.Bottom - lane.Top) / 16));
    double step = NiceStep(lane.Max - lane.Min, std::max(1, static_cast<int>((lane.Bottom - lane.Top) / 28)));
    if (std::floor(lane.Max / step) - std::ceil(lane.Min / step) < 1 && most >= 2)
      step = NiceStep(lane.Max - lane.Min, most);
    // The first tick is the smallest multiple of step not below lane.Min.
    for (double v = std::ceil(lane.Min / step) * step; v <= lane.Max; v += step) {
      const float y = lane.Bottom - static_cast<float>((v - lane.Min) / (lane.Max - lane.Min)) * (lane.Bottom - lane.Top);
      scene.Polylines.push_back({{{scene.Left + 1, y}, {scene.Right - 1, y}}, kGrid, 1});
      // Repeated addition can leave a tick that should be zero as a tiny nonzero value; it is
      // shown as 0.
      const double shown = std::abs(v) < step * 1e-6 ? 0.0 : v;
      scene.Texts.push_back({scene.Left - 4, y + 4, ValueText(shown), kText, PlotText::Anchor::Right});
    }
  }

  // The time axis under the last lane, grid lines through every lane.
  const std::int64_t spanUs = scene.ToUs - scene.FromUs;
  // Aims for one time label per 90 px, with at least 2.
  const std::int64_t step = TimeStep(spanUs, std::max(2, static_cast<int>((scene.Right - scene.Left) / 90)));
  const std::int64_t rel0 = scene.FromUs - o.OriginUs;
  // Ticks fall on multiples of step counted from OriginUs, rounding rel0 up. Example with a 10 s
  // step: rel0 25 s gives 30 s, and rel0 -25 s gives -(25/10*10) = -20 s, because integer division
  // truncates toward zero.
  std::int64_t first = rel0 >= 0 ? (rel0 + step - 1) / step * step : -(-rel0 / step * step);
  for (std::int64_t rel = first; rel <= scene.ToUs - o.OriginUs; rel += step) {
    const float x = scene.XOf(rel + o.OriginUs);
    // A vertical grid line in every lane, inset 1 px from the lane's borders.
    for (const PlotLane& lane : scene.Lanes) scene.Polylines.push_back({{{x, lane.Top + 1}, {x, lane.Bottom - 1}}, kGrid, 1});
    scene.Texts.push_back({x, bottom + kPlotCharHeight + 3, AxisTimeText(rel, step), kText, PlotText::Anchor::Centre});
  }

  // Recorded before any series or cursor line is added.
  scene.GridLines = scene.Polylines.size();

  // The series: min to max in each column, joined column to column.
  const auto columns = static_cast<std::size_t>(std::max(1.0f, scene.Right - scene.Left));
  // With SeriesLines off, cols is empty and the loop below never runs.
  std::vector<SeriesSpan> cols(o.SeriesLines ? columns : 0);
  for (std::size_t i = 0; i < series.size() && o.SeriesLines; ++i) {
    if (!series[i].Series) continue;
    // Always finds a lane, since every series' unit became one.
    const auto lane = std::find_if(scene.Lanes.begin(), scene.Lanes.end(),
                                   [&](const PlotLane& l) { return l.Unit == series[i].Unit; });
    // Columns resets every column before filling it, so cols can be reused from series to series.
    series[i].Series->Columns(scene.FromUs, scene.ToUs, cols);
    PlotPolyline line{{}, series[i].Colour, 1};
    line.Points.reserve(columns * 2);
    AppendColumnLine(cols, scene.Left, *lane, line.Points);
    if (!line.Points.empty()) scene.Polylines.push_back(std::move(line));
  }

  // Each lane's unit in its top left corner, over the lines.
  for (const PlotLane& lane : scene.Lanes) {
    // Drawn after the series lines, on a box of the plot background, so the lines do not hide the
    // unit.
    if (lane.Unit.empty()) continue;
    const float w = static_cast<float>(lane.Unit.size() * kPlotCharWidth);
    scene.Rects.push_back({scene.Left + 1, lane.Top + 1, w + 6, kPlotCharHeight + 2, kPlotBackground, true, {}, false});
    scene.Texts.push_back({scene.Left + 4, lane.Top + kPlotCharHeight, lane.Unit, kAxis, PlotText::Anchor::Left});
  }

  // The cursor.
  std::vector<std::optional<SeriesPoint>> atCursor(series.size());
  // Drawn only when the cursor lies in view, ends included.
  if (o.CursorUs && *o.CursorUs >= scene.FromUs && *o.CursorUs <= scene.ToUs) {
    const float x = scene.XOf(*o.CursorUs);
    for (const PlotLane& lane : scene.Lanes) scene.Polylines.push_back({{{x, lane.Top}, {x, lane.Bottom}}, kCursor, 1});
    // A step of 1000 us forces three decimals, e.g. "75.250 s". The baseline is pulled down into
    // the lane when there is no title row above.
    scene.Texts.push_back({x, top - 1 + (o.Title.empty() ? kPlotCharHeight - 2 : 0),
                           AxisTimeText(*o.CursorUs - o.OriginUs, 1000), kCursor, PlotText::Anchor::Centre});
    for (std::size_t i = 0; i < series.size(); ++i)
      if (series[i].Series) atCursor[i] = series[i].Series->At(*o.CursorUs);
  }

  // The legend: a swatch, the name, and the value at the cursor or the
  // min/max/mean in view.
  const float legendX = scene.Right + 12;
  float legendY = top + kPlotCharHeight;
  const float lineStep = kPlotCharHeight + 3;
  const bool twoLines = o.CursorUs || o.Statistics;
  // How many legend entries fit; each takes two lines when a cursor value or statistics line
  // follows the name.
  const std::size_t fit = static_cast<std::size_t>(std::max(1.0f, (bottom - top) / (lineStep * (twoLines ? 2 : 1))));
  for (std::size_t i = 0; i < series.size(); ++i) {
    // When there are more series than fit, the last slot becomes a count; with fit 5 and 8 series,
    // entries 0 to 3 are drawn, then "+4 more".
    if (i + 1 == fit && series.size() > fit) {
      scene.Texts.push_back({legendX, legendY, Format("+%zu more", series.size() - i), kText});
      break;
    }
    const PlotSeriesRef& s = series[i];
    scene.Rects.push_back({legendX, legendY - 9, 10, 10, s.Colour, true, {}, false});
    const std::string unit = s.Unit.empty() ? "" : " " + s.Unit;
    // Cut to the legend's width (whole UTF-8 characters).
    auto fitted = [](std::string text) {
      std::size_t chars = 0;
      for (std::size_t b = 0; b < text.size(); ++b) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted; the cut falls on the lead byte of
        // the 47th character, so no character is split.
        if ((static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) continue;
        if (++chars > static_cast<std::size_t>(kLegendChars)) {
          text.resize(b);
          break;
        }
      }
      return text;
    };
    scene.Texts.push_back({legendX + 14, legendY, fitted(s.Name), kText});
    legendY += lineStep;
    std::string values;
    // A cursor value takes precedence over the statistics in view.
    if (o.CursorUs) {
      values = "= " + (atCursor[i] ? ValueText(atCursor[i]->Value) + unit : std::string("no value"));
    } else if (o.Statistics) {
      values = summary[i].Empty() ? std::string("no values in view")
                                  : "min " + ValueText(summary[i].Min) + "  max " + ValueText(summary[i].Max) +
                                        "  mean " + ValueText(summary[i].Mean()) + unit;
    }
    // Without cursor or statistics, values stays empty and no second line is added.
    if (twoLines) {
      scene.Texts.push_back({legendX + 14, legendY, fitted(values), kAxis});
      legendY += lineStep;
    }
  }
  return scene;
}

std::string SceneToSvg(const PlotScene& scene) {
  std::string svg;
  svg.reserve(1 << 16);
  svg += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" xml:space=\"preserve\">\n",
                scene.Width, scene.Height, scene.Width, scene.Height);
  for (const PlotRect& r : scene.Rects) {
    svg += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"", r.X, r.Y, r.W, r.H);
    // Fill falls back to "none" and stroke uses SVG's default width.
    svg += " fill=\"" + (r.Filled ? Hex(r.Fill) : std::string("none")) + "\"";
    if (r.Stroked) svg += " stroke=\"" + Hex(r.Stroke) + "\"";
    svg += "/>\n";
  }
  for (const PlotPolyline& p : scene.Polylines) {
    svg += "<polyline fill=\"none\" stroke=\"" + Hex(p.Colour) + "\" stroke-width=\"" + Format("%.1f", p.Width) +
           "\" points=\"";
    for (std::size_t i = 0; i < p.Points.size(); ++i)
      svg += Format(i ? " %.1f,%.1f" : "%.1f,%.1f", p.Points[i].X, p.Points[i].Y);
    svg += "\"/>\n";
  }
  for (const PlotText& t : scene.Texts) {
    const char* anchor = t.Align == PlotText::Anchor::Left ? "start" : t.Align == PlotText::Anchor::Centre ? "middle" : "end";
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"%d\"", t.X, t.Y,
                  kPlotFontPixels);
    svg += std::string(" text-anchor=\"") + anchor + "\" fill=\"" + Hex(t.Colour) + "\">" + Escape(t.Text) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

namespace {

// Draws into the caller's buffer, which must hold W * H * 3 bytes; Set ignores pixels outside.
struct Canvas {
  int W, H;
  std::vector<std::uint8_t>& Px;
  void Set(int x, int y, PlotColour c) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    std::uint8_t* p = &Px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)) * 3];
    p[0] = c.R;
    p[1] = c.G;
    p[2] = c.B;
  }
  // Integer Bresenham line for all directions, both ends included; guard bounds the loop.
  void Line(int x0, int y0, int x1, int y1, PlotColour c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int guard = 0; guard < 1 << 16; ++guard) {
      Set(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  // Bit b of row r lights pixel (x + b, y + r), with the lowest bit leftmost.
  void Glyph(int x, int y, const std::uint8_t (&rows)[13], PlotColour c) {
    for (int r = 0; r < kPlotCharHeight; ++r)
      for (int b = 0; b < kPlotCharWidth; ++b)
        if (rows[r] >> b & 1) Set(x + b, y + r, c);
  }
};

// Clamps before rounding so far-off coordinates cannot overflow int or make very long lines.
int Clip(float v) { return static_cast<int>(std::lround(std::clamp(v, -10000.0f, 10000.0f))); }

}  // namespace

std::vector<std::uint8_t> SceneToRgb(const PlotScene& scene) {
  // The buffer starts all white.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(scene.Width) * static_cast<std::size_t>(scene.Height) * 3, 255);
  Canvas canvas{scene.Width, scene.Height, px};
  for (const PlotRect& r : scene.Rects) {
    // x1 and y1 are the last pixels inside: X 0 with W 10 fills pixels 0 to 9.
    const int x0 = Clip(r.X), y0 = Clip(r.Y), x1 = Clip(r.X + r.W) - 1, y1 = Clip(r.Y + r.H) - 1;
    if (r.Filled)
      for (int y = std::max(y0, 0); y <= std::min(y1, scene.Height - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, scene.Width - 1); ++x) canvas.Set(x, y, r.Fill);
    if (r.Stroked) {
      canvas.Line(x0, y0, x1, y0, r.Stroke);
      canvas.Line(x0, y1, x1, y1, r.Stroke);
      canvas.Line(x0, y0, x0, y1, r.Stroke);
      canvas.Line(x1, y0, x1, y1, r.Stroke);
    }
  }
  for (const PlotPolyline& p : scene.Polylines) {
    for (std::size_t i = 1; i < p.Points.size(); ++i) {
      // Points sit on pixel centres (column c at Left + c + 0.5), so subtracting 0.5 lands on
      // pixel c.
      const int x0 = Clip(p.Points[i - 1].X - 0.5f), y0 = Clip(p.Points[i - 1].Y - 0.5f);
      const int x1 = Clip(p.Points[i].X - 0.5f), y1 = Clip(p.Points[i].Y - 0.5f);
      canvas.Line(x0, y0, x1, y1, p.Colour);
      // Wider lines get a second pass one pixel below a horizontal segment, otherwise one pixel to
      // the right.
      if (p.Width > 1.2f) canvas.Line(x0 + (y0 == y1 ? 0 : 1), y0 + (y0 == y1 ? 1 : 0), x1 + (y0 == y1 ? 0 : 1),
                                      y1 + (y0 == y1 ? 1 : 0), p.Colour);
    }
  }
  for (const PlotText& t : scene.Texts) {
    // Characters: ASCII and the degree sign; anything else as '?'.
    std::vector<int> glyphs;
    for (std::size_t i = 0; i < t.Text.size(); ++i) {
      const auto c = static_cast<unsigned char>(t.Text[i]);
      // Printable ASCII maps to glyphs 0 to 94, the UTF-8 degree sign to 95, and any other lead
      // byte to '?'. Continuation bytes are dropped, so each character yields one glyph.
      if (c >= 0x20 && c < 0x7F) glyphs.push_back(c - 0x20);
      else if (c == 0xC2 && i + 1 < t.Text.size() && static_cast<unsigned char>(t.Text[i + 1]) == 0xB0) {
        glyphs.push_back(95);
        ++i;
      } else if ((c & 0xC0) != 0x80) {
        glyphs.push_back('?' - 0x20);
      }
    }
    // Alignment uses the glyph count, so multi-byte characters count as one cell.
    const int width = static_cast<int>(glyphs.size()) * kPlotCharWidth;
    int x = Clip(t.X);
    if (t.Align == PlotText::Anchor::Centre) x -= width / 2;
    else if (t.Align == PlotText::Anchor::Right) x -= width;
    const int y = Clip(t.Y) - 10;  // the font's ascent
    for (int g : glyphs) {
      canvas.Glyph(x, y, kGlyphs[g], t.Colour);
      x += kPlotCharWidth;
    }
  }
  return px;
}

}  // namespace mpu::capture
