// Series from packets and as files: the sampler that reads named values
// out of the unit's packets (decoding only the packets a name can speak
// of), and series written to and read from CSV (a "time" column in RFC
// 3339, then one column per series: the layout of the graphs' export and
// of the command line's --output files). No Qt.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "capture/field_name.h"
#include "capture/frame_store.h"
#include "capture/series.h"

namespace mpu::capture {

class TFieldSampler {
 public:
  using Sink = std::function<void(std::size_t nameIndex, std::int64_t timeUs, const FieldReading& reading)>;

  void SetNames(std::vector<FieldName> names);
  const std::vector<FieldName>& Names() const { return names_; }
  // Whether any name can speak of this packet (without decoding it).
  bool Wants(std::uint8_t endpoint, std::span<const std::uint8_t> bytes) const;
  // Decodes the packet when a name wants it and hands each value found to
  // the sink. Failed transfers carry no values.
  void Sample(const StoredFrame& frame, std::span<const std::uint8_t> bytes, const Sink& sink) const;

 private:
  std::vector<FieldName> names_;
};

// Fills one series per sampler name from the packets of a store; the
// units found go to `units` (by name index, empty when none).
void SampleStore(const TFrameStore& store, const TFieldSampler& sampler, std::span<TSeries> series,
                 std::vector<std::string>& units);

// "time,NAME,..." then one row per time at which any series has a point
// in [fromUs, toUs) (a cell is empty where that series has none).
void WriteSeriesCsv(std::ostream& out, std::span<const std::string> names, std::span<const TSeries* const> series,
                    std::int64_t fromUs, std::int64_t toUs);

// Reads the columns `names` of a CSV file whose first column is the time
// (RFC 3339, or seconds). False with `error` (the line and what is wrong)
// for a file that cannot be read or a column that is not there.
bool ReadSeriesCsv(std::istream& in, std::span<const std::string> names, std::span<TSeries> series,
                   std::string& error);

// "2026-03-02T11:00:01.234567Z" or "...+01:00" to microseconds since 1970.
std::optional<std::int64_t> ParseRfc3339(std::string_view text);

}  // namespace mpu::capture
