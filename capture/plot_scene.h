// A graph of several series on a shared time axis, laid out once as a
// scene of rectangles, polylines and texts, and drawn from that scene by
// the window (QPainter), as SVG and as an RGB image, so that a file shows
// what the window showed. Series of one unit share a lane with its own
// value axis; lanes are stacked under each other. Each series is drawn
// from its history's columns (min to max in each pixel column, joined to
// the next), so the cost follows the width, not the number of points.
// No Qt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/series.h"

namespace mpu::capture {

struct PlotColour {
  std::uint8_t R = 0, G = 0, B = 0;
  bool operator==(const PlotColour&) const = default;
};

struct PlotPoint {
  float X = 0, Y = 0;
};

struct PlotRect {
  float X = 0, Y = 0, W = 0, H = 0;
  PlotColour Fill;
  bool Filled = true;
  PlotColour Stroke;
  bool Stroked = false;
};

struct PlotPolyline {
  std::vector<PlotPoint> Points;
  PlotColour Colour;
  float Width = 1;
};

struct PlotText {
  enum class Anchor : std::uint8_t { Left, Centre, Right };
  float X = 0, Y = 0;  // Y of the text's baseline
  std::string Text;    // UTF-8
  PlotColour Colour;
  Anchor Align = Anchor::Left;
};

struct PlotLane {
  float Top = 0, Bottom = 0;
  double Min = 0, Max = 1;
  std::string Unit;
};

struct PlotScene {
  int Width = 0, Height = 0;
  float Left = 0, Right = 0;  // the plot area's x range
  std::int64_t FromUs = 0, ToUs = 1;
  std::vector<PlotLane> Lanes;
  std::vector<PlotRect> Rects;          // drawn first
  std::vector<PlotPolyline> Polylines;  // then
  std::vector<PlotText> Texts;          // last
  // Polylines before this index are the grid (under the series); those
  // from it on the series' lines and the cursor.
  std::size_t GridLines = 0;
  std::vector<SeriesSpan> Summaries;  // each series' summary in view

  float XOf(std::int64_t timeUs) const;
  std::int64_t TimeAt(float x) const;
};

struct PlotSeriesRef {
  std::string Name;
  std::string Unit;
  const TSeries* Series = nullptr;
  PlotColour Colour;
};

struct PlotOptions {
  int Width = 1200;
  int Height = 600;
  std::int64_t FromUs = 0;  // the time span shown
  std::int64_t ToUs = 0;
  std::int64_t OriginUs = 0;  // time 0:00 of the axis labels
  std::string Title;
  // Per series in the legend: min, max and mean of what is in view.
  bool Statistics = true;
  // A vertical cursor with every series' value at that time.
  std::optional<std::int64_t> CursorUs;
  // What a caller worked out already (the window, between frames): each
  // series' summary in view, and value ranges of lanes by unit (a lane
  // not given gets the range of its values).
  std::vector<SeriesSpan> Summaries;
  std::map<std::string, std::pair<double, double>> LaneRanges;
  // Without the series' lines (a window that draws them itself).
  bool SeriesLines = true;
};

// Text cells of the scene: every character is this wide and high (the
// bitmap font of the image; the window and the SVG use a monospace font
// of the same size).
inline constexpr int kPlotCharWidth = 7;
inline constexpr int kPlotCharHeight = 13;
inline constexpr int kPlotFontPixels = 11;

// A colour per series index, well apart from each other.
PlotColour SeriesColour(std::size_t index);

PlotScene BuildPlotScene(const PlotOptions& options, std::span<const PlotSeriesRef> series);

// The plot area's x range in a scene of this width (with or without a
// legend).
std::pair<float, float> PlotAreaX(int width, bool legend);

// The lane's value range for values from lo to hi: a little room above and
// below, and some height for a constant value.
std::pair<double, double> LaneRangeFor(double lo, double hi);
// A series' line over the columns of a lane: in each column from the first
// value down to the least, up to the greatest and to the last value, joined
// column to column; column c is drawn at x0 + c + 0.5.
void AppendColumnLine(std::span<const SeriesSpan> columns, float x0, const PlotLane& lane, std::vector<PlotPoint>& out);

// The scene as an SVG document.
std::string SceneToSvg(const PlotScene& scene);
// The scene as 8-bit RGB pixels, row by row (Width * Height * 3 bytes).
std::vector<std::uint8_t> SceneToRgb(const PlotScene& scene);

// "1:05", "12.5 s", "1:02:03": a time on the axis, by the tick step.
std::string AxisTimeText(std::int64_t us, std::int64_t stepUs);
// A value as the axis and the legend show it (up to 4 significant digits).
std::string ValueText(double v);

}  // namespace mpu::capture
