// The fixed tables of the "Output Sources" page: selector items and output
// ids, the four kinds of send-source lists with their texts and ids both
// ways, and the family ranges reports are sorted by.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "pages/output_sources/output_source_tables.h"
#include "protocol/id_tables.h"

namespace mpu::pages {
namespace {

// One row to check in an id list: the item index, the exact text shown there, and the id that item
// stands for.
struct Entry {
  int Item;
  std::string Text;
  std::uint16_t Id;
};

// Each entry is checked both ways: the text at the index, IdOfItem from index to id, and ItemOfId
// back from id to index. A failed ASSERT_LT returns from this helper, so the entries after an
// out-of-range one go unchecked.
void ExpectEntries(const TIdList& list, std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.Text);
    ASSERT_LT(e.Item, static_cast<int>(list.Items.size()));
    EXPECT_EQ(list.Items[static_cast<std::size_t>(e.Item)].Text, e.Text);
    EXPECT_EQ(list.IdOfItem(e.Item), e.Id);
    EXPECT_EQ(list.ItemOfId(e.Id), e.Item);
  }
}

// REC sits at item 8 with id 13 and AUX at item 9 with id 12, so the item order is not the id
// order. This is why lookups go through IdOfItem and ItemOfId rather than an offset.
TEST(OutputSourceTables, OutputSelectorsListRECBeforeAUXWithTheHigherId) {
  const TIdList& line = OutputSelectorList(OutputFamily::Line);
  ASSERT_EQ(line.Items.size(), 15u);
  ExpectEntries(line, {{0, "LINE1/CF1", 4},
                       {5, "LINE6/CF6", 9},
                       {6, "PGM1", 10},
                       {7, "PGM2", 11},
                       {8, "REC", 13},
                       {9, "AUX", 12},
                       {10, "METERS1", 14},
                       {11, "METERS2", 15},
                       {12, "PGM1 (mono)", 0},
                       {13, "CFA", 1},
                       {14, "CFB", 2}});
  // The other three families are contiguous runs of eight: USB items 0..7 are ids 16..23, AES
  // 24..31 and AoIP 32..39.
  ExpectEntries(OutputSelectorList(OutputFamily::USB), {{0, "USB 1", 16}, {7, "USB 8", 23}});
  ExpectEntries(OutputSelectorList(OutputFamily::AES), {{0, "AES 1", 24}, {7, "AES 8", 31}});
  ExpectEntries(OutputSelectorList(OutputFamily::AoIP), {{0, "AoIP 1", 32}, {7, "AoIP 8", 39}});
  for (const TOutputFamilyInfo& f : kOutputFamilies) {
    const TIdList& list = OutputSelectorList(f.Family);
    // Both sides out of range, -1 and one past the end, map to kNoOutput rather than to a
    // neighbouring output.
    EXPECT_EQ(list.IdOfItem(-1), kNoOutput);
    EXPECT_EQ(list.IdOfItem(static_cast<int>(list.Items.size())), kNoOutput);
    // Every selectable output belongs to its own family's report range.
    for (const TListItem& item : list.Items) {
      // OutputFamilyOfId takes a byte, so the 16-bit list id is narrowed; every selector id here
      // is below 40.
      const TOutputFamilyInfo* family = OutputFamilyOfId(static_cast<std::uint8_t>(item.Id));
      ASSERT_NE(family, nullptr);
      EXPECT_EQ(family->Family, f.Family) << item.Text;
    }
  }
}

// The id ranges match the selector lists above: 0..15 Line, 16..23 USB, 24..31 AES, 32..39 AoIP.
// Anything from 40 up has no family; 255 is the top byte value.
TEST(OutputSourceTables, FamiliesByIdRangeAndSourceType) {
  const struct {
    std::uint8_t Id;
    int Family;  // -1: none
  } ids[] = {{0, 0}, {3, 0}, {15, 0}, {16, 1}, {23, 1}, {24, 2}, {31, 2}, {32, 3}, {39, 3}, {40, -1}, {255, -1}};
  for (const auto& c : ids) {
    const TOutputFamilyInfo* f = OutputFamilyOfId(c.Id);
    EXPECT_EQ(f ? static_cast<int>(f->Family) : -1, c.Family) << int(c.Id);
  }
  const struct {
    std::uint8_t Type;
    int Family;
  } types[] = {{0, -1}, {1, 0}, {2, 0}, {3, 2}, {4, 1}, {5, 3}, {6, -1}};
  for (const auto& c : types) {
    const TOutputFamilyInfo* f = OutputFamilyOfSourceType(c.Type);
    EXPECT_EQ(f ? static_cast<int>(f->Family) : -1, c.Family) << int(c.Type);
  }
}

TEST(OutputSourceTables, OutputSendSourceLists) {
  const TIdList& line = OutputSendSourceList(OutputFamily::Line);
  // The Line list has 75 entries. The USB, AES and AoIP lists below have 73, because the two
  // follow entries at items 73 and 74 exist only here.
  ASSERT_EQ(line.Items.size(), 75u);
  // Texts are compared exactly, so trailing spaces such as in "AUX bus " are part of the expected
  // text. Which MIC entry carries one differs between this list and the other families' lists.
  ExpectEntries(line, {{0, "PGM1 bus", 128},
                       {1, "PGM1 bus (processed)", 112},
                       {5, "REC (processed)", 114},
                       {6, "AUX bus ", 131},
                       {8, "PFL bus", 140},
                       {9, "CF1 bus", 134},
                       {14, "CF6 bus", 139},
                       {15, "CFA bus", 132},
                       {16, "CFB bus", 133},
                       {17, "Line 1 in", 21},
                       {29, "Line 13 in (front jack 3)", 33},
                       {30, "External Monitor in", 34},
                       {31, "MIC 1 in", 146},
                       {32, "MIC 1 in (processed)", 1},
                       {41, "MIC 6 in", 151},
                       {45, "MIC 8 in ", 153},
                       {46, "MIC 8 in (processed)", 8},
                       {47, "TBU 1 in", 144},
                       {48, "TBU 1 in (processed)", 19},
                       {50, "TBU 2 in (processed)", 20},
                       {51, "USB 1 in", 35},
                       {58, "USB 8 in", 42},
                       {59, "AES 1 in", 43},
                       {62, "AES 4 in", 46},
                       {63, "AoIP 1 in", 47},
                       {70, "AoIP 8 in", 54},
                       {71, "Test Tone 1", 125},
                       {72, "Mute (no source)", 124},
                       {73, "CR Monitor Follow", 160},
                       {74, "CR Monitor + PFL Follow", 161}});
  // Out-of-range items on a send-source list give 130 on both sides, not kNoOutput as on the
  // selectors.
  EXPECT_EQ(line.IdOfItem(-1), 130);
  EXPECT_EQ(line.IdOfItem(75), 130);
  for (OutputFamily f : {OutputFamily::USB, OutputFamily::AES, OutputFamily::AoIP}) {
    const TIdList& list = OutputSendSourceList(f);
    ASSERT_EQ(list.Items.size(), 73u);
    ExpectEntries(list, {{41, "MIC 6 in ", 151}, {45, "MIC 8 in", 153}, {72, "Mute (no source)", 124}});
    // The follow entries exist on the LINE outputs only.
    EXPECT_EQ(list.ItemOfId(kSrcMonFollow), -1);
    // Item 73 is one past the end of a 73-entry list, so it falls back to 130 like any other
    // out-of-range item.
    EXPECT_EQ(list.IdOfItem(73), 130);
  }
}

TEST(OutputSourceTables, MonitorAndPresetLists) {
  const TIdList& stls = STLSSendSourceList();
  // ST LS has 56 entries. Its "MIC n in" items carry the ids 1..8, which the Line list shows as
  // "(processed)"; the Line list's plain MIC 1 in is 146.
  ASSERT_EQ(stls.Items.size(), 56u);
  ExpectEntries(stls, {{0, "PGM1 bus", 128},
                       {30, "External Monitor in", 34},
                       {31, "MIC 1 in", 1},
                       {38, "MIC 8 in", 8},
                       {39, "TBU 1 in", 19},
                       {40, "TBU 2 in", 20},
                       {41, "USB 1 in", 35},
                       {48, "USB 8 in", 42},
                       {49, "AES 1 in", 43},
                       {52, "AES 4 in", 46},
                       {53, "Test Tone 1", 125},
                       {54, "CR Monitor Follow", 160},
                       {55, "CR Monitor + PFL Follow", 161}});
  EXPECT_EQ(stls.ItemOfId(kSrcMic1In), -1);  // the monitors take the processed microphones
  // One past the end gives 128, the same id as item 0 "PGM1 bus", not the 130 of the output lists.
  EXPECT_EQ(stls.IdOfItem(56), 128);

  // The group lists offer the AoIP inputs, and each entry sends what it says.
  const TIdList& group = GroupSendSourceList();
  // The group list is the ST LS list with the eight AoIP inputs inserted at items 53..60: 56 + 8 =
  // 64. Test Tone 1 moves from item 53 to 61.
  ASSERT_EQ(group.Items.size(), 64u);
  ExpectEntries(group, {{52, "AES 4 in", 46},
                        {53, "AoIP 1 in", 47},
                        {54, "AoIP 2 in", 48},
                        {60, "AoIP 8 in", 54},
                        {61, "Test Tone 1", 125},
                        {62, "CR Monitor Follow", 160},
                        {63, "CR Monitor + PFL Follow", 161}});
  EXPECT_EQ(group.IdOfItem(-1), 128);

  const TIdList& user = CRUserPresetSourceList();
  // The user-preset list has 62 entries with shorter texts and no follow entries. Its last item,
  // 61, is Test Tone 1.
  ASSERT_EQ(user.Items.size(), 62u);
  ExpectEntries(user, {{0, "PGM1 bus", 128},
                       {1, "PGM1 bus (proc)", 112},
                       {5, "REC bus (proc)", 114},
                       {6, "AUX bus ", 131},
                       {8, "PFL bus", 140},
                       {9, "CF1 bus", 134},
                       {15, "CFA bus", 132},
                       {16, "CFB bus", 133},
                       {17, "Line 1", 21},
                       {29, "Line 13", 33},
                       {30, "External Monitor", 34},
                       {31, "MIC 1", 1},
                       {39, "TBU 1", 19},
                       {41, "USB 1", 35},
                       {52, "AES 4", 46},
                       {53, "AoIP 1 in", 47},
                       {60, "AoIP 8 in", 54},
                       {61, "Test Tone 1", 125}});
  // Out of range here gives 34, the id of item 30 "External Monitor".
  EXPECT_EQ(user.IdOfItem(62), 34);
}

// Whatever list an entry is in, it sends the source its text names and a
// report of that source shows the same entry again.
TEST(OutputSourceTables, EveryEntrySendsTheSourceItsTextNames) {
  // Fixed texts that name one source each are checked against their constants directly.
  const std::map<std::string, std::uint16_t> named = {
      {"Test Tone 1", kSrcTone1}, {"Mute (no source)", kSrcSilence}, {"CR Monitor Follow", kSrcMonFollow},
      {"CR Monitor + PFL Follow", kSrcMonPflFollow}, {"External Monitor in", kSrcExtMon},
      {"External Monitor", kSrcExtMon}};
  const std::regex numbered(R"((AoIP|USB|AES|Line|TBU) (\d+)( in)?.*)");
  // First id of each numbered run; entry n is first + n - 1.
  const std::map<std::string, std::uint16_t> firstOf = {
      {"AoIP", kSrcAoIP1}, {"USB", kSrcUSB1}, {"AES", kSrcAES1}, {"Line", kSrcLine1}, {"TBU", kSrcTBUA}};
  const struct {
    const char* Name;
    const TIdList& List;
  } lists[] = {{"LINE outputs", OutputSendSourceList(OutputFamily::Line)},
               {"USB outputs", OutputSendSourceList(OutputFamily::USB)},
               {"ST LS", STLSSendSourceList()},
               {"groups", GroupSendSourceList()},
               {"CR user preset", CRUserPresetSourceList()}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.Name);
    for (int i = 0; i < static_cast<int>(l.List.Items.size()); ++i) {
      const TListItem& item = l.List.Items[static_cast<std::size_t>(i)];
      // Every id must lead back to its own index, so any duplicate id within one list fails here:
      // ItemOfId would return the other index.
      EXPECT_EQ(l.List.ItemOfId(item.Id), i) << item.Text << ": shown as another entry";
      std::smatch m;
      // Fixed names are tried first; the numbered rule applies only to texts that are not in this
      // map.
      if (auto it = named.find(item.Text); it != named.end()) {
        EXPECT_EQ(item.Id, it->second) << item.Text;
      } else if (std::regex_match(item.Text, m, numbered) && m[1] != "TBU") {
        EXPECT_EQ(item.Id, firstOf.at(m[1].str()) + std::stoi(m[2].str()) - 1) << item.Text;
      }
    }
  }
}

TEST(OutputSourceTables, BusPresetsAndModes) {
  // The arguments are bus index and processed flag. (0, false) is PGM1 bus 128, (2, true) is REC
  // processed 114 and (3, false) is AUX bus 131, the same ids the user-preset list shows for those
  // texts.
  EXPECT_EQ(CRBusPresetSource(0, false), 128);
  EXPECT_EQ(CRBusPresetSource(2, true), 114);
  EXPECT_EQ(CRBusPresetSource(3, false), 131);
  EXPECT_EQ(BusModeItem(0), 0);
  EXPECT_EQ(BusModeItem(1), 1);
  // Only modes 0 and 1 have a combo item; any other mode has none (-1).
  EXPECT_EQ(BusModeItem(2), -1);
}

}  // namespace
}  // namespace mpu::pages
