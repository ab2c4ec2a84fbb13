// The GPIO page's id tables: ports and circuits, the circuit -> port
// membership, the six function lists with their headings, the assign lists.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pages/gpio/gpio_tables.h"
#include "pages/window/main_form.h"
#include "protocol/id_tables.h"

namespace mpu::pages::gpio {
namespace {

// One expected port: the sub-page that lists it, its index in that page's PortsOf list, its
// caption and the first of the two circuits it owns. The loop below checks both CircuitA and
// CircuitA + 1.
struct PortCase {
  GpioSubPage Page;
  int Item;
  const char* Caption;
  std::uint8_t CircuitA;
};

// The cases fix each port's place and circuit pair. LINE1, LINE3 and LINE6 at items 4, 6 and 9
// start at circuits 0, 4 and 10, so consecutive lines step two circuits apart.
TEST(GpioTables, PortsListTheirCircuitsInTheirOrder) {
  const PortCase cases[] = {
      {gspInSource, 0, "AES1", 20}, {gspInSource, 3, "AES4", 26},  {gspInSource, 4, "LINE1", 0},
      {gspInSource, 6, "LINE3", 4}, {gspInSource, 9, "LINE6", 10}, {gspTbu, 0, "TBU A", 40},
      {gspTbu, 1, "TBU B", 42},     {gspProg, 0, "PROG1", 28},     {gspProg, 3, "PROG4", 34},
      {gspProg, 4, "USB1", 12},     {gspProg, 7, "USB4", 18},      {gspAux, 0, "AUX1", 36},
      {gspAux, 1, "AUX2", 38},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    const auto ports = PortsOf(c.Page);
    // Asserting the index first makes a shortened table fail here instead of reading out of range
    // on the next line.
    ASSERT_LT(c.Item, static_cast<int>(ports.size()));
    const GpioPort& p = ports[static_cast<std::size_t>(c.Item)];
    EXPECT_EQ(p.Caption, c.Caption);
    EXPECT_EQ(p.FirstCircuit, c.CircuitA);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(PortOfCircuit(c.CircuitA), (GpioPortRef{c.Page, c.Item}));
    // The second circuit of the pair must lead back to the same page and item as the first.
    EXPECT_EQ(PortOfCircuit(c.CircuitA + 1u), (GpioPortRef{c.Page, c.Item}));
  }
  // Ten, two, eight and two ports make 22 in all. The soft trigger page has none.
  EXPECT_EQ(PortsOf(gspInSource).size(), 10u);
  EXPECT_EQ(PortsOf(gspTbu).size(), 2u);
  EXPECT_EQ(PortsOf(gspProg).size(), 8u);
  EXPECT_EQ(PortsOf(gspAux).size(), 2u);
  EXPECT_TRUE(PortsOf(gspSoftTriggers).empty());
}

// Ports on these two pages carry a source id. For each one, GpioCircuitForSource with false gives
// the port's FirstCircuit and with true gives the circuit after it.
TEST(GpioTables, PortsWithASourceTakeThatSourcesCircuits) {
  for (GpioSubPage page : {gspInSource, gspTbu})
    for (const GpioPort& p : PortsOf(page)) {
      SCOPED_TRACE(std::string(p.Caption));
      EXPECT_EQ(GpioCircuitForSource(p.SourceId, false), p.FirstCircuit);
      EXPECT_EQ(GpioCircuitForSource(p.SourceId, true), p.FirstCircuit + 1);
    }
  // Two fixed source ids catch a table whose circuits and ids shifted together.
  EXPECT_EQ(PortsOf(gspInSource)[6].SourceId, 23);  // LINE3
  EXPECT_EQ(PortsOf(gspInSource)[0].SourceId, 43);  // AES1
}

// Every circuit number below kGpioCircuitCount must resolve to some port.
TEST(GpioTables, EveryCircuitBelongsToExactlyOnePort) {
  std::set<std::pair<int, int>> seen;
  for (unsigned c = 0; c < kGpioCircuitCount; ++c) {
    const auto port = PortOfCircuit(c);
    // The result tests false when no port owns the circuit. The circuit number goes into the
    // failure message.
    ASSERT_TRUE(port) << c;
    seen.insert({port->Page, port->Item});
  }
  // The distinct (page, item) pairs must number half the circuits, which matches two circuits per
  // port.
  EXPECT_EQ(seen.size(), kGpioCircuitCount / 2u);
  // Numbers past the table resolve to no port, including the byte and 16-bit extremes.
  for (unsigned c : {44u, 45u, 254u, 255u, 0x0114u, 0xFFFFu}) EXPECT_FALSE(PortOfCircuit(c)) << c;
}

// One list entry: which list, the item's index, the function id it sends, and its caption as
// shown.
struct ItemCase {
  GpioFunctionListKind List;
  int Index;
  std::uint16_t Id;
  const char* Caption;
};

TEST(GpioTables, FunctionListsMapItemsToIds) {
  using K = GpioFunctionListKind;
  const ItemCase cases[] = {
      {K::InSourceInputs, 0, 0, "<none>"},
      {K::InSourceInputs, 9, 9, "Rev. TB Control "},
      {K::InSourceInputs, 10, 10, "Mute Control"},
      {K::InSourceOutputs, 6, 6, "Prefade/Start Tally"},
      {K::TbuProgInputs, 0, 0, "<none>"},
      {K::TbuProgInputs, 1, 0, "=== CHAN CONTROL ==="},
      {K::TbuProgInputs, 2, 1, "Start Tally"},
      {K::TbuProgInputs, 11, 10, "Mute Control"},
      {K::TbuProgInputs, 12, 0, "=== AUX CONTROL ==="},
      {K::TbuProgInputs, 13, 128, "Soft Trigger 1"},
      {K::TbuProgInputs, 20, 135, "Soft Trigger 8"},
      {K::TbuProgOutputs, 1, 0, "=== CHAN CONTROL ==="},
      {K::TbuProgOutputs, 7, 6, "Prefade/Start Tally"},
      {K::TbuProgOutputs, 8, 0, "=== AUX CONTROL ==="},
      {K::TbuProgOutputs, 9, 128, "Soft Trigger 1"},
      {K::TbuProgOutputs, 10, 129, "Soft Trigger 2"},
      {K::TbuProgOutputs, 21, 140, "Studio Mic Live Tally"},
      {K::TbuProgOutputs, 35, 154, "MIC8 Video Cam Tally"},
      {K::AuxInputs, 1, 128, "Soft Trigger 1"},
      {K::AuxInputs, 8, 135, "Soft Trigger 8"},
      {K::AuxOutputs, 9, 136, "Any Mic Live Tally"},
      {K::AuxOutputs, 19, 146, "AUX Talkback Tally"},
      {K::AuxOutputs, 20, 147, "MIC1 V-Cam Tally"},
      {K::AuxOutputs, 27, 154, "MIC8 V-Cam Tally"},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    const GpioFunctionList& list = FunctionList(c.List);
    // Guards the index before Items() is read with it.
    ASSERT_LT(c.Index, list.Count());
    EXPECT_EQ(list.Items()[static_cast<std::size_t>(c.Index)].Caption, c.Caption);
    EXPECT_EQ(list.IdOfItem(c.Index), c.Id);
  }
  const std::pair<K, int> counts[] = {{K::InSourceInputs, 11}, {K::InSourceOutputs, 7},
                                      {K::TbuProgInputs, 21},  {K::TbuProgOutputs, 36},
                                      {K::AuxInputs, 9},       {K::AuxOutputs, 28}};
  for (const auto& [kind, count] : counts) EXPECT_EQ(FunctionList(kind).Count(), count);
}

// In every list, an item's id must lead back to that item. Headings are the exception: their id 0
// leads to item 0.
TEST(GpioTables, EveryFunctionIsShownByItsOwnItemAndHeadingsNeverShowOne) {
  using K = GpioFunctionListKind;
  for (K kind : {K::InSourceInputs, K::InSourceOutputs, K::TbuProgInputs, K::TbuProgOutputs,
                 K::AuxInputs, K::AuxOutputs}) {
    const GpioFunctionList& list = FunctionList(kind);
    for (int i = 0; i < list.Count(); ++i) {
      const GpioFunctionItem& item = list.Items()[static_cast<std::size_t>(i)];
      // The id is dereferenced directly, so every item inside the list must have one.
      const int shown = list.ItemOfId(*list.IdOfItem(i));
      if (item.Heading)
        EXPECT_EQ(shown, 0) << item.Caption;  // a reported 0 shows "<none>"
      else
        EXPECT_EQ(shown, i) << item.Caption;
    }
    // No selection has no function: nothing may be sent for it.
    EXPECT_FALSE(list.IdOfItem(-1));
    // One past the last item gives no id, just as -1 does.
    EXPECT_FALSE(list.IdOfItem(list.Count()));
  }
  // Ids a list cannot show.
  EXPECT_EQ(FunctionList(K::InSourceOutputs).ItemOfId(140), -1);
  // 128 is the first soft trigger, which only the TBU, program and aux lists offer.
  EXPECT_EQ(FunctionList(K::InSourceInputs).ItemOfId(128), -1);
  EXPECT_EQ(FunctionList(K::AuxInputs).ItemOfId(5), -1);
  EXPECT_EQ(FunctionList(K::AuxOutputs).ItemOfId(1), -1);
  // 155 is one past the last TbuProgOutputs id, 154. 136 is one past the last TbuProgInputs soft
  // trigger, 135.
  EXPECT_EQ(FunctionList(K::TbuProgOutputs).ItemOfId(155), -1);
  EXPECT_EQ(FunctionList(K::TbuProgInputs).ItemOfId(136), -1);
}

// Item 0 is AUX with source 0. Items 1 to 4 are sources 43 to 46, items 5 to 12 are sources 35 to
// 42, and items 13 to 20 are sources 47 to 54, starting at "AoIP 1". Items 21 to 33 use their own
// number as source. That makes 1 + 4 + 8 + 8 + 13 = 34 items.
TEST(GpioTables, AssignListsMapItemsToSourcesAndBack) {
  const std::pair<int, std::uint16_t> prog[] = {{0, 0},   {1, 43},  {4, 46},  {5, 35},
                                                {12, 42}, {13, 47}, {20, 54}, {21, 21},
                                                {26, 26}, {27, 27}, {33, 33}};
  // Each pair is checked both ways: item to source and source to item.
  for (const auto& [item, source] : prog) {
    EXPECT_EQ(ProgAssignSource(item), source) << item;
    EXPECT_EQ(ProgAssignItem(source), item) << item;
  }
  EXPECT_EQ(ProgAssignList().size(), 34u);
  EXPECT_EQ(ProgAssignList()[0].Caption, "AUX");
  EXPECT_EQ(ProgAssignList()[13].Caption, "AoIP 1");
  EXPECT_EQ(ProgAssignList()[33].Caption, "Line 13 (Jack 3 - Front)");
  // An index outside 0 to 33 gives no source, so nothing is sent for it.
  EXPECT_FALSE(ProgAssignSource(-1));
  EXPECT_FALSE(ProgAssignSource(34));
  // Sources the list lacks map to item -1, whether they fall between its ranges or past them.
  for (std::uint16_t s : {1, 19, 34, 55, 255}) EXPECT_EQ(ProgAssignItem(s), -1) << s;
  // Every source appears once.
  std::set<std::uint16_t> sources;
  // 34 distinct ids over 34 items means no source appears twice, so the reverse lookup has exactly
  // one answer.
  for (const GpioAssignItem& item : ProgAssignList()) sources.insert(item.SourceId);
  EXPECT_EQ(sources.size(), 34u);

  // Source 0 selects the AUX item, and both TBU sources fold onto the single TBU item. Any other
  // source gives -1.
  EXPECT_EQ(TbuAssignItem(0), kTbuAssignAux);
  EXPECT_EQ(TbuAssignItem(kSrcTBUA), kTbuAssignTbu);
  EXPECT_EQ(TbuAssignItem(kSrcTBUB), kTbuAssignTbu);
  EXPECT_EQ(TbuAssignItem(21), -1);
  EXPECT_EQ(kTbuAssignItems[kTbuAssignTbu], "TBU");
  EXPECT_EQ(kTbuAssignItems[kTbuAssignAux], "AUX");
}

}  // namespace
}  // namespace mpu::pages::gpio
