#include "pages/channel_strips/strip_sources.h"

#include <array>

namespace mpu::pages {

namespace {

// Items after "==NONE==", in list order: a run of numbered sources each.
struct SourceRun {
  const char* Prefix;
  int Count;
  std::uint16_t FirstId;
};

constexpr std::array<SourceRun, 7> kRuns = {{
    {"MIC", 12, 1},    // items 1..12
    {"TBU", 2, 19},    // items 13..14
    {"LINE", 13, 21},  // items 15..27
    {"USB", 8, 35},    // items 28..35
    {"AES", 4, 43},    // items 36..39
    {"AoIP", 8, 47},   // items 40..47
    {"PC", 8, 55},     // items 48..55, strip 0 only
}};

// The run holding `item` (1..55) and the item's number within it (1..).
const SourceRun* RunOf(int item, int& number) {
  int first = 1;
  for (const SourceRun& run : kRuns) {
    if (item < first + run.Count) {
      number = item - first + 1;
      return &run;
    }
    first += run.Count;
  }
  return nullptr;
}

}  // namespace

int StripSourceItemCount(int strip) {
  return strip == 0 ? kStripZeroSourceItems : kStripSourceItems;
}

QString StripSourceCaption(int item) {
  if (item == 0) return QStringLiteral("==NONE==");
  int number = 0;
  const SourceRun* run = item > 0 ? RunOf(item, number) : nullptr;
  return run ? QStringLiteral("%1 %2").arg(QLatin1String(run->Prefix)).arg(number) : QString();
}

std::uint16_t StripSourceFromItem(int item) {
  int number = 0;
  const SourceRun* run = item > 0 ? RunOf(item, number) : nullptr;
  return run ? static_cast<std::uint16_t>(run->FirstId + number - 1) : 0;
}

int StripSourceItem(std::uint16_t id, int strip) {
  if (id == 0) return 0;
  const int items = StripSourceItemCount(strip);
  int first = 1;
  for (const SourceRun& run : kRuns) {
    if (id >= run.FirstId && id < run.FirstId + run.Count) {
      const int item = first + (id - run.FirstId);
      return item < items ? item : -1;
    }
    first += run.Count;
  }
  return -1;
}

}  // namespace mpu::pages
