// The id tables of the "GPIO" page: the ports of each sub-page with their
// circuits, the source assign lists, the six function lists with their
// item <-> function id maps, and the soft functions the page asks for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/mixer_types.h"

namespace mpu::pages::gpio {

// The sub-pages of pcGPIOCircuits, in tab order.
enum GpioSubPage : int {
  gspInSource = 0,
  gspTbu,
  gspProg,
  gspAux,
  gspSoftTriggers,
  kGpioSubPageCount
};
// The sub-pages that show circuits.
inline constexpr int kCircuitSubPageCount = gspSoftTriggers;

// One item of a port selector. Circuit A is FirstCircuit, circuit B the
// next one. SourceId is the source the port belongs to (0 for PROG and AUX).
struct GpioPort {
  std::string_view Caption;
  std::uint16_t SourceId;
  std::uint8_t FirstCircuit;
};

// The port list of a circuit sub-page; empty for SOFT TRIGGERS.
std::span<const GpioPort> PortsOf(GpioSubPage page);

// The sub-page and port item a circuit belongs to; nothing for an id no
// port has.
struct GpioPortRef {
  GpioSubPage Page;
  int Item;
  friend bool operator==(const GpioPortRef&, const GpioPortRef&) = default;
};
std::optional<GpioPortRef> PortOfCircuit(unsigned circuit);

// ----- function lists -----

struct GpioFunctionItem {
  std::string Caption;
  std::uint16_t Id;  // 0 for "<none>" and for the heading items
  bool Heading;      // "=== CHAN CONTROL ===", "=== AUX CONTROL ==="
};

class GpioFunctionList {
 public:
  explicit GpioFunctionList(std::vector<GpioFunctionItem> items) : FItems(std::move(items)) {}

  const std::vector<GpioFunctionItem>& Items() const { return FItems; }
  int Count() const { return static_cast<int>(FItems.size()); }
  // The function id an item sends; nothing when the index is no item (no
  // selection), so that an undefined id is never sent.
  std::optional<std::uint16_t> IdOfItem(int index) const;
  // The item that shows a function id: "<none>" for 0, never a heading;
  // -1 when the list cannot show the id.
  int ItemOfId(std::uint16_t id) const;

 private:
  std::vector<GpioFunctionItem> FItems;
};

enum class GpioFunctionListKind {
  InSourceInputs,   // AES / LINE inputs: GPI functions 0..10
  InSourceOutputs,  // AES / LINE outputs: GPO functions 0..6
  TbuProgInputs,    // TBU and PROGRAMMABLE inputs, with headings (21 items)
  TbuProgOutputs,   // TBU and PROGRAMMABLE outputs, with headings (36 items)
  AuxInputs,        // AUXILIARY inputs: "<none>", soft triggers
  AuxOutputs,       // AUXILIARY outputs: "<none>", 128..154
};
const GpioFunctionList& FunctionList(GpioFunctionListKind kind);
// The list a group of a sub-page shows.
GpioFunctionListKind FunctionListOf(GpioSubPage page, bool output);

// ----- assign lists -----

struct GpioAssignItem {
  std::string_view Caption;
  std::uint16_t SourceId;  // 0: AUX
};

// PROGRAMMABLE "Assign": "AUX", AES1..4, USB1..8, AoIP 1..8, Line 1..13
// (34 items).
std::span<const GpioAssignItem> ProgAssignList();
// The source an item serves; nothing when the index is no item.
std::optional<std::uint16_t> ProgAssignSource(int index);
// The item that shows a source; -1 when the list has none for it.
int ProgAssignItem(std::uint16_t sourceId);

// TBU "Assign": "TBU" (the port's TBU source), "AUX" (0).
inline constexpr std::array<std::string_view, 2> kTbuAssignItems = {"TBU", "AUX"};
inline constexpr int kTbuAssignTbu = 0;
inline constexpr int kTbuAssignAux = 1;
// The item that shows a reported source: 0 -> "AUX", TBU A or B -> "TBU",
// anything else -1.
int TbuAssignItem(std::uint16_t sourceId);

// ----- soft functions -----

inline constexpr int kSoftTriggerCount = 8;
// What the SOFT TRIGGERS sub-page asks for, in this order.
inline constexpr std::array<std::uint16_t, 9> kSoftFunctionInRefresh = {
    MPU_SOFTFUNC_TRIG1, 2, 3, 4, 5, 6, 7, MPU_SOFTFUNC_TRIG8, MPU_SOFTFUNC_CTA_ONAIR};
inline constexpr std::array<std::uint16_t, 10> kSoftFunctionOutRefresh = {
    MPU_SOFTFUNC_TRIG1,      2, 3, 4, 5, 6, 7, MPU_SOFTFUNC_TRIG8, MPU_SOFTFUNC_DTX_ACTIVE,
    MPU_SOFTFUNC_CTA_LIVELOG};
// The soft function of trigger button `tag` (0..7).
constexpr std::uint16_t SoftTriggerFunction(int tag) {
  return static_cast<std::uint16_t>(MPU_SOFTFUNC_TRIG1 + tag);
}

}  // namespace mpu::pages::gpio
