/*
 * Holds the fixed tables behind the GPIO page's selectors and converts between list items and the
 * ids the unit uses. Each circuit sub-page has a port array whose entries give circuit A's id,
 * with circuit B on the next id; PortOfCircuit walks those arrays in sub-page order to find the
 * selector item for a reported circuit. The six function lists are built once, on the first
 * FunctionList call, from the GPI and GPO caption tables. Heading items in those lists carry id 0
 * and are skipped when an id is looked up.
 */
#include "pages/gpio/gpio_tables.h"

#include <string>

#include "protocol/id_tables.h"

namespace mpu::pages::gpio {
namespace {

// Port lists. AES / LINE lists the AES ports first, PROGRAMMABLE its PROG
// ports before the USB ones.
constexpr std::array<GpioPort, 10> kInSourcePorts = {{
    {"AES1", kSrcAES1, 20},
    {"AES2", kSrcAES1 + 1, 22},
    {"AES3", kSrcAES1 + 2, 24},
    {"AES4", kSrcAES1 + 3, 26},
    {"LINE1", kSrcLine1, 0},
    {"LINE2", kSrcLine1 + 1, 2},
    {"LINE3", kSrcLine1 + 2, 4},
    {"LINE4", kSrcLine1 + 3, 6},
    {"LINE5", kSrcLine1 + 4, 8},
    {"LINE6", kSrcLine1 + 5, 10},
}};
constexpr std::array<GpioPort, 2> kTbuPorts = {{{"TBU A", kSrcTBUA, 40}, {"TBU B", kSrcTBUB, 42}}};
// Every FirstCircuit across these four arrays is even and none repeats, so clearing bit 0 in
// PortOfCircuit finds the same port for both of its circuits.
constexpr std::array<GpioPort, 8> kProgPorts = {{
    {"PROG1", 0, 28},
    {"PROG2", 0, 30},
    {"PROG3", 0, 32},
    {"PROG4", 0, 34},
    {"USB1", 0, 12},
    {"USB2", 0, 14},
    {"USB3", 0, 16},
    {"USB4", 0, 18},
}};
constexpr std::array<GpioPort, 2> kAuxPorts = {{{"AUX1", 0, 36}, {"AUX2", 0, 38}}};

// Item order is the combo order, and ProgAssignItem returns the first item whose SourceId matches,
// so source 0 shows as item 0, "AUX".
constexpr std::array<GpioAssignItem, 34> kProgAssign = {{
    {"AUX", 0},
    {"AES1", 43},
    {"AES2", 44},
    {"AES3", 45},
    {"AES4", 46},
    {"USB1", 35},
    {"USB2", 36},
    {"USB3", 37},
    {"USB4", 38},
    {"USB5", 39},
    {"USB6", 40},
    {"USB7", 41},
    {"USB8", 42},
    {"AoIP 1", 47},
    {"AoIP 2", 48},
    {"AoIP 3", 49},
    {"AoIP 4", 50},
    {"AoIP 5", 51},
    {"AoIP 6", 52},
    {"AoIP 7", 53},
    {"AoIP 8", 54},
    {"Line 1", 21},
    {"Line 2", 22},
    {"Line 3", 23},
    {"Line 4", 24},
    {"Line 5", 25},
    {"Line 6", 26},
    {"Line 7 (HUB 1)", 27},
    {"Line 8 (HUB 1)", 28},
    {"Line 9 (HUB 3)", 29},
    {"Line 10 (HUB 4)", 30},
    {"Line 11 (MiniJack 1 - Front)", 31},
    {"Line 12 (MiniJack 2 - Front)", 32},
    {"Line 13 (Jack 3 - Front)", 33},
}};

// ----- building the function lists -----

// Appends the functions first..last of a caption table, in id order.
void AddRange(std::vector<GpioFunctionItem>& items, std::span<const FunctionCaption> table,
              std::uint16_t first, std::uint16_t last) {
  // The whole table is scanned and kept in table order, with both bounds inclusive;
  // AddRange(items, gpi, 0, 0) therefore adds only the function-0 item, and first > last adds
  // nothing.
  for (const FunctionCaption& f : table)
    if (f.Id >= first && f.Id <= last) items.push_back({std::string(f.Caption), f.Id, false});
}

// Headings get id 0 with Heading set; ItemOfId skips them, so a reported 0 finds the function-0
// item instead.
void AddHeading(std::vector<GpioFunctionItem>& items, const char* caption) {
  items.push_back({caption, 0, true});
}

constexpr std::uint16_t kFirstVideoCamTally = 147;  // MIC1..MIC8: 147..154
constexpr std::uint16_t kLastGpoFunction = 154;

GpioFunctionList MakeList(GpioFunctionListKind kind) {
  std::vector<GpioFunctionItem> items;
  const std::span<const FunctionCaption> gpi(kGpiFunctions);
  const std::span<const FunctionCaption> gpo(kGpoFunctions);
  // For TbuProgInputs the result is: function 0, the CHAN heading, functions 1..10, the AUX
  // heading, then ids kGpioFirstAuxFunction..+7, as far as the GPI table holds them.
  switch (kind) {
    case GpioFunctionListKind::InSourceInputs:
      AddRange(items, gpi, 0, 10);
      break;
    case GpioFunctionListKind::InSourceOutputs:
      AddRange(items, gpo, 0, 6);
      break;
    case GpioFunctionListKind::TbuProgInputs:
      AddRange(items, gpi, 0, 0);
      AddHeading(items, "=== CHAN CONTROL ===");
      AddRange(items, gpi, 1, 10);
      AddHeading(items, "=== AUX CONTROL ===");
      AddRange(items, gpi, kGpioFirstAuxFunction, kGpioFirstAuxFunction + 7);
      break;
    case GpioFunctionListKind::TbuProgOutputs:
      AddRange(items, gpo, 0, 0);
      AddHeading(items, "=== CHAN CONTROL ===");
      AddRange(items, gpo, 1, 6);
      AddHeading(items, "=== AUX CONTROL ===");
      AddRange(items, gpo, kGpioFirstAuxFunction, kLastGpoFunction);
      break;
    case GpioFunctionListKind::AuxInputs:
      AddRange(items, gpi, 0, 0);
      AddRange(items, gpi, kGpioFirstAuxFunction, kGpioFirstAuxFunction + 7);
      break;
    case GpioFunctionListKind::AuxOutputs:
      AddRange(items, gpo, 0, 0);
      // The copied range stops one short of the tallies, so ids 147..154 come only from the loop:
      // mic 1 gives "MIC1 V-Cam Tally" as 147, and mic 8 gives 154.
      AddRange(items, gpo, kGpioFirstAuxFunction, kFirstVideoCamTally - 1);
      // The AUX list names the camera tallies shorter.
      for (int mic = 1; mic <= 8; ++mic)
        items.push_back({"MIC" + std::to_string(mic) + " V-Cam Tally",
                         static_cast<std::uint16_t>(kFirstVideoCamTally + mic - 1), false});
      break;
  }
  return GpioFunctionList(std::move(items));
}

}  // namespace

// The spans view namespace-scope constexpr arrays, so they stay valid for the program's life. Any
// page outside the four circuit sub-pages gives an empty span.
std::span<const GpioPort> PortsOf(GpioSubPage page) {
  switch (page) {
    case gspInSource:
      return kInSourcePorts;
    case gspTbu:
      return kTbuPorts;
    case gspProg:
      return kProgPorts;
    case gspAux:
      return kAuxPorts;
    default:
      return {};
  }
}

// Both circuits of a port match through circuit & ~1u. For example, 21 becomes 20, which is AES /
// LINE item 0, and 41 becomes 40, which is TBU item 0. 45 becomes 44, which no port has, so the
// result is nullopt.
std::optional<GpioPortRef> PortOfCircuit(unsigned circuit) {
  for (int page = 0; page < kCircuitSubPageCount; ++page) {
    const auto ports = PortsOf(static_cast<GpioSubPage>(page));
    for (std::size_t item = 0; item < ports.size(); ++item)
      if (ports[item].FirstCircuit == (circuit & ~1u))
        return GpioPortRef{static_cast<GpioSubPage>(page), static_cast<int>(item)};
  }
  return std::nullopt;
}

// Bounds are checked against Count(), so -1 and any index past the last item give nothing.
std::optional<std::uint16_t> GpioFunctionList::IdOfItem(int index) const {
  if (index < 0 || index >= Count()) return std::nullopt;
  return FItems[static_cast<std::size_t>(index)].Id;
}

// Linear scan that returns the first non-heading item with the id.
int GpioFunctionList::ItemOfId(std::uint16_t id) const {
  for (int i = 0; i < Count(); ++i) {
    const GpioFunctionItem& item = FItems[static_cast<std::size_t>(i)];
    if (!item.Heading && item.Id == id) return i;
  }
  return -1;
}

// A function-local static, so it is built on first use. The kind is used as the index, so the
// initializer order must follow GpioFunctionListKind's enumerator order.
const GpioFunctionList& FunctionList(GpioFunctionListKind kind) {
  static const std::array<GpioFunctionList, 6> lists = {
      MakeList(GpioFunctionListKind::InSourceInputs),
      MakeList(GpioFunctionListKind::InSourceOutputs),
      MakeList(GpioFunctionListKind::TbuProgInputs),
      MakeList(GpioFunctionListKind::TbuProgOutputs),
      MakeList(GpioFunctionListKind::AuxInputs),
      MakeList(GpioFunctionListKind::AuxOutputs),
  };
  return lists[static_cast<std::size_t>(kind)];
}

// The default branch serves gspTbu and gspProg, which share lists.
GpioFunctionListKind FunctionListOf(GpioSubPage page, bool output) {
  switch (page) {
    case gspInSource:
      return output ? GpioFunctionListKind::InSourceOutputs : GpioFunctionListKind::InSourceInputs;
    case gspAux:
      return output ? GpioFunctionListKind::AuxOutputs : GpioFunctionListKind::AuxInputs;
    default:
      return output ? GpioFunctionListKind::TbuProgOutputs : GpioFunctionListKind::TbuProgInputs;
  }
}

std::span<const GpioAssignItem> ProgAssignList() {
  return kProgAssign;
}

std::optional<std::uint16_t> ProgAssignSource(int index) {
  if (index < 0 || index >= static_cast<int>(kProgAssign.size())) return std::nullopt;
  return kProgAssign[static_cast<std::size_t>(index)].SourceId;
}

int ProgAssignItem(std::uint16_t sourceId) {
  for (std::size_t i = 0; i < kProgAssign.size(); ++i)
    if (kProgAssign[i].SourceId == sourceId) return static_cast<int>(i);
  return -1;
}

// TBU A and TBU B both map to the single "TBU" item.
int TbuAssignItem(std::uint16_t sourceId) {
  if (sourceId == 0) return kTbuAssignAux;
  if (sourceId == kSrcTBUA || sourceId == kSrcTBUB) return kTbuAssignTbu;
  return -1;
}

}  // namespace mpu::pages::gpio
