// plot FILE --field NAME ... -o OUT.svg|OUT.png: named values of a capture
// file (or columns of a CSV file) drawn on a shared time axis, without a
// display: the graph's scene is written as SVG, or drawn into pixels and
// written as PNG (compressed with QtCore's zlib; no GUI library).
#include <QByteArray>
#include <QFileInfo>

#include <array>
#include <cmath>
#include <fstream>

#include "capture/capture_file.h"
#include "capture/frame_text.h"
#include "capture/plot_scene.h"
#include "capture/series_file.h"
#include "cli/commands.h"
#include "cli/unit_names.h"

namespace mpu::cli {
namespace {

// Table-driven CRC-32 as PNG chunks carry it. The 256-entry table is built once, on the first
// call. The value is inverted before and after the loop, so passing an earlier result as `crc`
// continues the sum over more bytes.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  // Each byte picks a table entry with the low 8 bits of the running value, which is then shifted
  // right by one byte.
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Writes the most significant byte first, the order PNG uses for lengths and sizes: 1200 becomes
// the bytes 00 00 04 B0.
void PutBE32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

// The length field counts only `data`, while the CRC covers the 4-byte type plus the data. IEND,
// which has no data, therefore takes 12 bytes: a zero length, the type and the CRC.
void Chunk(std::string& out, const char type[4], const std::string& data) {
  PutBE32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBE32(out, Crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// An 8-bit RGB PNG of the pixels (row by row).
std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string raw;
  // Each row takes one filter byte plus 3 bytes per pixel, so 600 rows of 1200 pixels reserve 600
  // × 3601 = 2,160,600 bytes.
  raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    // Row y starts at byte y × width × 3 of `rgb`, so `rgb` must hold at least width × height × 3
    // bytes.
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3,
               static_cast<std::size_t>(width) * 3);
  }
  // qCompress writes a 4-byte length, then a zlib stream: what IDAT holds.
  const QByteArray z = qCompress(QByteArray::fromRawData(raw.data(), static_cast<qsizetype>(raw.size())), 9);
  // The fixed 8-byte signature that every PNG file begins with.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBE32(header, static_cast<std::uint32_t>(width));
  PutBE32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(png, "IHDR", header);
  // One IDAT chunk carries the whole compressed image, and IEND then closes the file.
  Chunk(png, "IDAT", z.mid(4).toStdString());
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace

// Checks the options, then reads the samples of each --field and sets the time window. It builds
// one scene and writes it in the format chosen by the output's suffix. Errors in --field, -o,
// --width and --height are reported before the input is opened; errors in --from and --to are
// reported only after it has been read.
int RunPlot(TCommandContext& ctx) {
  const std::string& path = ctx.Positional[0];
  const std::vector<std::string> fields = ctx.Values("field");
  if (fields.empty()) return ctx.Usage("plot needs at least one --field NAME");
  const std::optional<std::string> output = ctx.Value("output");
  if (!output) return ctx.Usage("plot needs -o OUT.svg or -o OUT.png");
  // The suffix is compared in lower case, so OUT.PNG or out.Svg are accepted as well.
  const QString suffix = QFileInfo(QString::fromStdString(*output)).suffix().toLower();
  if (suffix != "svg" && suffix != "png") return ctx.Usage("-o: the file must end in .svg or .png");
  int width = 1200, height = 600;
  if (const auto w = ctx.Value("width")) {
    const auto v = ParseNumber(*w, 200, 4000);
    if (!v) return ctx.Usage("--width takes 200..4000 pixels");
    width = static_cast<int>(*v);
  }
  if (const auto h = ctx.Value("height")) {
    const auto v = ParseNumber(*h, 120, 4000);
    if (!v) return ctx.Usage("--height takes 120..4000 pixels");
    height = static_cast<int>(*v);
  }

  // Only an input ending in .csv is read as columns; a file with any other suffix is loaded as a
  // capture.
  const bool csv = QFileInfo(QString::fromStdString(path)).suffix().toLower() == "csv";
  std::vector<capture::TSeries> series(fields.size());
  std::vector<std::string> units(fields.size());
  // The names start as the --field texts. For a capture they are replaced by each parsed name's
  // Text(), which then labels the graph and the warnings. For a CSV input the units stay empty.
  std::vector<std::string> names = fields;
  if (csv) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ctx.Fail(kExitFailed, Utf8(path + ": cannot be read"));
    std::string error;
    if (!capture::ReadSeriesCsv(in, fields, series, error)) return ctx.Fail(kExitFailed, Utf8(path + ": " + error));
  } else {
    std::vector<capture::FieldName> parsed;
    for (const std::string& f : fields) {
      std::string error;
      auto name = capture::ParseFieldName(f, error);
      if (!name) return ctx.Usage("--field: " + Utf8(error));
      parsed.push_back(*name);
    }
    capture::TFrameStore store;
    const capture::LoadResult loaded = capture::LoadCapture(path, store);
    // A damaged capture that still yielded packets only gets a warning and is drawn. The command
    // fails only when nothing could be loaded.
    if (!loaded.Ok && store.Empty()) return ctx.Fail(kExitFailed, Utf8(path + ": " + loaded.Error));
    if (!loaded.Ok)
      ctx.Err() << "aldrane-mpu-cli: " << path << ": " << loaded.Error << "; the packets before the damage are drawn\n";
    capture::TFieldSampler sampler;
    sampler.SetNames(parsed);
    capture::SampleStore(store, sampler, series, units);
    for (std::size_t i = 0; i < parsed.size(); ++i) names[i] = parsed[i].Text();
  }

  // From and to start at the extremes, so the first series with values sets both. Empty series are
  // reported and skipped, but they keep their slot, so names, units and colours stay aligned by
  // index.
  std::int64_t from = INT64_MAX, to = INT64_MIN;
  std::size_t empty = 0;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i].Empty()) {
      ++empty;
      ctx.Err() << "aldrane-mpu-cli: " << names[i] << ": no values in " << path << '\n';
      continue;
    }
    from = std::min(from, series[i].FirstUs());
    to = std::max(to, series[i].LastUs());
  }
  if (empty == series.size()) return ctx.Fail(kExitFailed, "nothing to plot: none of the fields has a value in the file");
  // --from and --to count whole seconds from the earliest value and are turned into microseconds.
  // For example, an origin of 5,000,000 and --from 3 give from = 8,000,000.
  const std::int64_t origin = from;
  if (const auto f = ctx.Value("from")) {
    const auto s = ParseNumber(*f, 0, 10'000'000);
    if (!s) return ctx.Usage("--from takes seconds after the first value");
    from = origin + *s * 1'000'000;
  }
  if (const auto t = ctx.Value("to")) {
    const auto s = ParseNumber(*t, 0, 10'000'000);
    if (!s) return ctx.Usage("--to takes seconds after the first value");
    to = origin + *s * 1'000'000;
  }
  // This also covers a --to at or before --from: the window then becomes one second starting at
  // `from`.
  if (to <= from) to = from + 1'000'000;  // a single point: one second around it
  else to += 1;                           // the last point is in view

  std::vector<capture::PlotSeriesRef> refs;
  // The refs point into `series`, which is not resized after this. The colour follows the index i,
  // so a field keeps its colour whether or not other fields are empty.
  for (std::size_t i = 0; i < series.size(); ++i)
    refs.push_back({names[i], units[i], &series[i], capture::SeriesColour(i)});
  capture::PlotOptions options;
  options.Width = width;
  options.Height = height;
  options.FromUs = from;
  options.ToUs = to;
  options.OriginUs = origin;
  options.Title = ctx.Value("title").value_or(QFileInfo(QString::fromStdString(path)).fileName().toStdString() +
                                              ", from " + capture::IsoTimeText(origin));
  const capture::PlotScene scene = capture::BuildPlotScene(options, refs);
  // The PNG takes its size from the scene's Width and Height rather than from the options
  // directly.
  const std::string bytes =
      suffix == "svg" ? capture::SceneToSvg(scene) : EncodePng(scene.Width, scene.Height, capture::SceneToRgb(scene));

  std::ofstream out(*output, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is closed before it is tested, so a failure while flushing the last bytes is also
  // reported as "cannot be written".
  out.close();
  if (!out) return ctx.Fail(kExitFailed, Utf8(*output + ": cannot be written"));
  if (ctx.Json) {
    QJsonObject o{{"output", Utf8(*output)}, {"format", suffix}, {"width", scene.Width}, {"height", scene.Height}};
    QJsonObject counts;
    // The JSON gives a point count for every field, 0 for the empty ones, while the text line
    // counts only the series that had values.
    for (std::size_t i = 0; i < series.size(); ++i) counts.insert(Utf8(names[i]), static_cast<qint64>(series[i].Count()));
    o.insert("points", counts);
    ctx.PrintJson(o);
  } else if (!ctx.Quiet) {
    ctx.Line(QStringLiteral("%1 written: %2 series").arg(Utf8(*output)).arg(series.size() - empty));
  }
  return kExitOk;
}

}  // namespace mpu::cli
