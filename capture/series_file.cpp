/*
 * Reads named values out of captured packets into TSeries, and moves series to and from CSV files.
 * TFieldSampler keeps the names: Wants screens a packet from its endpoint and first bytes, and
 * Sample then decodes it once and hands each field found to a sink by name index. SampleStore runs
 * every stored frame through Wants on a four-byte head before fetching the whole packet.
 * WriteSeriesCsv merges the series' points into rows by time, and ReadSeriesCsv does the reverse,
 * mapping the wanted names to header columns and parsing each row's time with ParseRfc3339 or as
 * plain seconds.
 */
#include "capture/series_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <istream>
#include <map>
#include <ostream>

#include "capture/frame_text.h"
#include "protocol/frame_records.h"
#include "protocol/opcodes.h"

namespace mpu::capture {
namespace {

// The record each control frame carries, by direction and opcode.
struct RecordNames {
  // Index [1] is host to unit and [0] unit to host, by opcode; an opcode for which
  // VisitFrameRecord calls back nothing keeps an empty view, which Wants reads as having no
  // record.
  std::array<std::array<std::string_view, 256>, 2> Names{};
  RecordNames() {
    for (int host = 0; host < 2; ++host)
      for (int op = 0; op < 256; ++op)
        VisitFrameRecord(static_cast<std::uint8_t>(op), host != 0,
                         [&]<class R>(std::string_view name, FieldMask) { Names[host][op] = name; });
  }
};

std::string_view RecordOf(bool fromHost, std::uint8_t opcode) {
  static const RecordNames table;
  return table.Names[fromHost ? 1 : 0][opcode];
}

// CSV cells of one line (quotes as RFC 4180 writes them).
std::vector<std::string> Cells(const std::string& line) {
  // Starts with one empty cell, so even an empty line yields cells[0], which ReadSeriesCsv reads
  // as the time without checking the size.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote, so a,"b,""c""" gives the two cells a
      // and b,"c".
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
}

std::string CsvCell(const std::string& s) {
  // Text with no comma, quote or newline is written as it is; otherwise it is wrapped in quotes
  // with each quote doubled, so say "hi" becomes "say ""hi""".
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::optional<double> Number(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  // from_chars must use up the whole trimmed text, so "1.5x" and "+1" are refused; isfinite then
  // drops the inf and nan texts that from_chars accepts.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

void TFieldSampler::SetNames(std::vector<FieldName> names) { names_ = std::move(names); }

bool TFieldSampler::Wants(std::uint8_t endpoint, std::span<const std::uint8_t> bytes) const {
  const std::optional<bool> fromHost = PipeFromHost(endpoint);
  if (!fromHost || bytes.empty()) return false;
  const std::string_view packet = PacketName(endpoint, bytes);
  // A control-pipe packet needs at least four bytes before its record is looked up; FIRMWARE_DATA
  // packets also answer to names on TMPUFirmwareXferInfo, and other packets have no record.
  const std::string_view record =
      IsControlPipe(endpoint) ? (bytes.size() >= 4 ? RecordOf(*fromHost, bytes[0]) : std::string_view())
                              : (packet == "FIRMWARE_DATA" ? std::string_view("TMPUFirmwareXferInfo") : std::string_view());
  for (const FieldName& n : names_)
    if (n.FromHost == *fromHost && (n.Frame == packet || (!record.empty() && n.Frame == record))) return true;
  return false;
}

void TFieldSampler::Sample(const StoredFrame& frame, std::span<const std::uint8_t> bytes, const Sink& sink) const {
  if (frame.Status != 0 || !Wants(frame.Endpoint, bytes)) return;
  // One decode serves every name; each name whose field ReadField finds goes to the sink with its
  // index.
  const DecodedFrame d = DecodePacket(frame.Endpoint, bytes);
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (const auto r = ReadField(names_[i], d)) sink(i, frame.TimeUs, *r);
}

void SampleStore(const TFrameStore& store, const TFieldSampler& sampler, std::span<TSeries> series,
                 std::vector<std::string>& units) {
  units.assign(sampler.Names().size(), std::string());
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t n = store.Begin(); n < store.End(); ++n) {
    const StoredFrame& f = store.At(n);
    // The first bytes tell whether any name wants the packet.
    if (!sampler.Wants(f.Endpoint, store.Head(n, 4, scratch))) continue;
    sampler.Sample(f, store.Bytes(n, scratch), [&](std::size_t i, std::int64_t t, const FieldReading& r) {
      // Indices past the end of series are dropped, so a shorter span loses the extra names'
      // values; the first unit seen for a name is kept.
      if (i >= series.size()) return;
      series[i].Add(t, r.Value);
      if (units[i].empty()) units[i] = std::string(r.Unit);
    });
  }
}

void WriteSeriesCsv(std::ostream& out, std::span<const std::string> names, std::span<const TSeries* const> series,
                    std::int64_t fromUs, std::int64_t toUs) {
  out << "time";
  for (const std::string& n : names) out << ',' << CsvCell(n);
  out << '\n';
  // Merge the series' points by time.
  std::vector<std::vector<SeriesPoint>> points;
  for (const TSeries* s : series) points.push_back(s ? s->Points(fromUs, toUs) : std::vector<SeriesPoint>{});
  std::vector<std::size_t> at(points.size(), 0);
  char buf[40];
  // Each pass finds the smallest next time over all series and writes one row; each series whose
  // next point has exactly that time fills its cell and advances. For A at 0 and 10 and B at 10
  // this gives the rows 0,a, and 10,a,b.
  for (;;) {
    std::int64_t t = INT64_MAX;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (at[i] < points[i].size()) t = std::min(t, points[i][at[i]].TimeUs);
    if (t == INT64_MAX) break;
    out << IsoTimeText(t);
    for (std::size_t i = 0; i < points.size(); ++i) {
      out << ',';
      if (at[i] < points[i].size() && points[i][at[i]].TimeUs == t) {
        std::snprintf(buf, sizeof buf, "%.10g", points[i][at[i]].Value);
        out << buf;
        ++at[i];
      }
    }
    out << '\n';
  }
}

std::optional<std::int64_t> ParseRfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int y, mo, d, h, mi, se, n = 0;
  const std::string text(s);
  // The date and time may be split by T, t or a space; %n is only stored when the whole pattern
  // matched, so n == 0 means the text stopped short.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[Tt ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &n) != 6 || n == 0)
    return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(n);
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    int digits = 0;
    ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Digits past the sixth are skipped and fewer are padded, so ".5" gives 500000 us and
      // ".1234567" gives 123456.
      if (digits < 6) micros = micros * 10 + (text[pos] - '0'), ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    while (digits++ < 6) micros *= 10;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om, m = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d%n", &oh, &om, &m) != 2 || m != 5) return std::nullopt;
    // The offset is subtracted, so 12:00:00+01:00 gives the same time as 11:00:00Z; m must be 5,
    // so the offset is exactly HH:MM.
    offset = (oh * 60 + om) * 60 * (text[pos] == '+' ? 1 : -1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  const std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm)) - offset;
  return seconds * 1'000'000 + micros;
}

bool ReadSeriesCsv(std::istream& in, std::span<const std::string> names, std::span<TSeries> series,
                   std::string& error) {
  std::string line;
  if (!std::getline(in, line)) {
    error = "the file is empty";
    return false;
  }
  if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  const std::vector<std::string> header = Cells(line);
  std::vector<std::size_t> column(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The search starts at the second cell, the first being the time; one missing name fails the
    // whole read, with the error listing the header's other cells.
    const auto it = std::find(header.begin() + 1, header.end(), names[i]);
    if (header.size() < 2 || it == header.end()) {
      std::string known;
      for (std::size_t c = 1; c < header.size(); ++c) known += (c > 1 ? ", " : "") + header[c];
      error = "no column \"" + names[i] + "\" (the file has: " + known + ")";
      return false;
    }
    column[i] = static_cast<std::size_t>(it - header.begin());
  }
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    if (line.empty() || line == "\r") continue;
    if (line.size() > (1u << 20)) {
      error = "line " + std::to_string(number) + " is longer than 1 MiB";
      return false;
    }
    const std::vector<std::string> cells = Cells(line);
    std::optional<std::int64_t> t = ParseRfc3339(cells[0]);
    if (!t) {
      // Not RFC 3339: plain seconds below 1e12 in size are taken and rounded to microseconds, so
      // "1.5" gives 1500000.
      if (const auto seconds = Number(cells[0]); seconds && std::abs(*seconds) < 1e12)
        t = static_cast<std::int64_t>(std::llround(*seconds * 1e6));
    }
    if (!t) {
      error = "line " + std::to_string(number) + ": \"" + cells[0] + "\" is not a time";
      return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (column[i] >= cells.size() || cells[column[i]].empty()) continue;
      const auto v = Number(cells[column[i]]);
      if (!v) {
        error = "line " + std::to_string(number) + ": \"" + cells[column[i]] + "\" in column \"" + names[i] +
                "\" is not a number";
        return false;
      }
      // series is indexed by name index unchecked, so it needs at least names.size() entries;
      // points added before an error stay in the series.
      series[i].Add(*t, *v);
    }
  }
  return true;
}

}  // namespace mpu::capture
