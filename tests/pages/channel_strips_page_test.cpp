// The Channel Strips page: the item-to-source table of its lists, the rows
// shown from the unit's strip reports, the frames of its controls, and the
// page against the simulated unit.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "controls/sr_speed_button.h"
#include "pages/channel_strips/channel_strips_page.h"
#include "fixtures/unit_profiles.h"
#include "pages/page_fixture.h"
#include "pages/channel_strips/strip_sources.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

TEST(StripSources, ItemsCaptionsAndIds) {
  const struct {
    int Item;
    const char* Caption;
    std::uint16_t Id;
  } rows[] = {
      {0, "==NONE==", 0}, {1, "MIC 1", 1},    {12, "MIC 12", 12},  {13, "TBU 1", 19},
      {14, "TBU 2", 20},  {15, "LINE 1", 21}, {27, "LINE 13", 33}, {28, "USB 1", 35},
      {35, "USB 8", 42},  {36, "AES 1", 43},  {39, "AES 4", 46},   {40, "AoIP 1", 47},
      {47, "AoIP 8", 54}, {48, "PC 1", 55},   {50, "PC 3", 57},    {55, "PC 8", 62},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Caption);
    EXPECT_EQ(StripSourceCaption(r.Item), r.Caption);
    EXPECT_EQ(StripSourceFromItem(r.Item), r.Id);
    EXPECT_EQ(StripSourceItem(r.Id, 0), r.Item);
    EXPECT_EQ(StripSourceItem(r.Id, 5), r.Item < kStripSourceItems ? r.Item : -1)
        << "PC only on strip 0";
  }
  // Nothing selected and items past the list assign nothing.
  for (int item : {-1, 56, 1000}) {
    EXPECT_EQ(StripSourceFromItem(item), 0) << item;
    EXPECT_EQ(StripSourceCaption(item), "") << item;
  }
  // Sources no list can show: REV TB, TB MIC, EXT MON, MIC 13..16, the buses.
  for (std::uint16_t id : {13, 16, 17, 18, 34, 63, 112, 255, 0xFFFF})
    EXPECT_EQ(StripSourceItem(id, 0), -1) << id;
  EXPECT_EQ(StripSourceItemCount(0), 56);
  EXPECT_EQ(StripSourceItemCount(31), 48);
  // Every item of every list shows the source it assigns.
  for (int strip : {0, 1, 31})
    for (int item = 0; item < StripSourceItemCount(strip); ++item)
      EXPECT_EQ(StripSourceItem(StripSourceFromItem(item), strip), item) << strip << " " << item;
}

class ChannelStrips : public PageOnFakeUnit {
 protected:
  void SetUp() override {
    PageOnFakeUnit::SetUp();
    page = Show<TChannelStripsPage>(TMainForm::pgChannelStrips);
    ASSERT_NE(page, nullptr);
  }
  // A present, usable strip on console 1 in Control Room 1.
  void Present(std::uint8_t strip, std::uint16_t source = 0, std::uint8_t active = 1) {
    Mixer(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{strip, active, 1, 0, source, 0});
  }
  QComboBox* List(int strip) const { return StripRow(*page, strip).cmbStripAssignSource; }
  TSRSpeedButton* Number(int strip) const { return StripRow(*page, strip).btnStripNumber; }
  void Select(int strip, const char* caption) {
    const int item = List(strip)->findText(caption);
    ASSERT_GE(item, 0) << caption;
    List(strip)->setCurrentIndex(item);
  }

  TChannelStripsPage* page = nullptr;
};

TEST_F(ChannelStrips, RowsCarryTheirNamesAndStartAbsent) {
  for (int strip = 0; strip < kStripCount; ++strip) {
    SCOPED_TRACE(strip);
    const auto s = std::to_string(strip);
    auto* number = page->findChild<TSRSpeedButton*>(QString::fromStdString("btnStripNumber" + s));
    ASSERT_EQ(number, Number(strip));
    EXPECT_EQ(number->Caption(), QString("- %1 -").arg(strip + 1));
    EXPECT_EQ(number->Tag(), strip);
    EXPECT_FALSE(number->isEnabled());
    EXPECT_EQ(page->findChild<QComboBox*>(QString::fromStdString("cmbStripAssignSource" + s)),
              List(strip));
    EXPECT_EQ(List(strip)->currentText(), "==NONE==");
    EXPECT_EQ(List(strip)->count(), strip == 0 ? 56 : 48);
    EXPECT_EQ(page->findChild<QLabel*>(QString::fromStdString("lblStripConsole" + s))->text(), "-");
    EXPECT_EQ(page->findChild<QLabel*>(QString::fromStdString("lblStripLocation" + s))->text(),
              "-");
  }
  EXPECT_TRUE(page->findChild<QPushButton*>("btnStripClearAll")->isEnabled());
}

TEST_F(ChannelStrips, SelectingASourceAssignsItAndClearAllClearsEveryStrip) {
  Present(0);
  Present(5);
  EXPECT_EQ(Sent(), Lines{});
  Select(5, "LINE 1");
  Select(5, "AoIP 8");
  Select(5, "==NONE==");
  Select(0, "PC 3");
  EXPECT_EQ(Sent(), (Lines{"assign 5=21", "assign 5=54", "assign 5=0", "assign 0=57"}));

  // Clear All asks every time; No sends nothing, Yes clears and says so.
  QStringList log;
  QObject receiver;  // ends the connection before `log` goes
  QObject::connect(form.get(), &TMainForm::LogLine, &receiver, [&](const QString& line) { log << line; });
  Control<QPushButton>(page, "btnStripClearAll")->click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], TChannelStripsPage::kClearAllQuestion);
  EXPECT_EQ(Sent(), Lines{});
  EXPECT_TRUE(log.filter("Clear All Strips").isEmpty());
  answerYes = true;
  Control<QPushButton>(page, "btnStripClearAll")->click();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(Sent(), Lines{"assign 255=0"});
  EXPECT_EQ(log.filter("Clear All Strips").size(), 1) << log.join('\n').toStdString();

  // Nothing while a report is being shown.
  {
    TUpdateGuard guard(form->Host());
    Select(5, "MIC 2");
    Control<QPushButton>(page, "btnStripClearAll")->click();
    QTest::mouseClick(Number(5), Qt::LeftButton);
  }
  EXPECT_EQ(Sent(), Lines{});
}

TEST_F(ChannelStrips, StripReportsFillOrBlankTheRow) {
  Present(3, 12);
  Mixer(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{3, 1, 255, 0, 12, 1});  // strip gone
  const auto& absent = StripRow(*page, 3);
  EXPECT_FALSE(absent.btnStripNumber->isEnabled());
  EXPECT_FALSE(absent.btnStripNumber->Checked());
  EXPECT_FALSE(absent.cmbStripAssignSource->isEnabled());
  EXPECT_EQ(absent.cmbStripAssignSource->currentText(), "==NONE==");
  EXPECT_EQ(absent.lblStripConsole->text(), "-");
  EXPECT_EQ(absent.lblStripLocation->text(), "-");
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->GetStripSource(3), 0);

  Mixer(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{9, 1, 1, 3, 43, 1});
  const auto& row = StripRow(*page, 9);
  EXPECT_TRUE(row.btnStripNumber->isEnabled());
  EXPECT_TRUE(row.btnStripNumber->Checked());
  EXPECT_TRUE(row.cmbStripAssignSource->isEnabled());
  EXPECT_EQ(row.cmbStripAssignSource->currentText(), "AES 1");
  EXPECT_EQ(row.lblStripConsole->text(), "1");
  EXPECT_EQ(row.lblStripLocation->text(), "Studio 2");
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->GetStripSource(9), 43);

  // Present but not active: shown, not usable.
  Mixer(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{10, 0, 2, 7, 1, 0});
  EXPECT_FALSE(StripRow(*page, 10).btnStripNumber->isEnabled());
  EXPECT_FALSE(StripRow(*page, 10).cmbStripAssignSource->isEnabled());
  EXPECT_EQ(StripRow(*page, 10).lblStripLocation->text(), "??");
  EXPECT_EQ(StripRow(*page, 10).cmbStripAssignSource->currentText(), "MIC 1");
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->GetStripSource(10), 0) << "an unusable strip carries nothing";

  const QStringList locations = {"Control Room 1", "Studio 1", "Control Room 2", "Studio 2"};
  for (std::uint8_t loc = 0; loc < 4; ++loc)
    EXPECT_EQ(TChannelStripsPage::LocationText(loc), locations[loc]);
  Mixer(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{32, 1, 1, 0, 1, 1});  // no such strip
  EXPECT_EQ(Sent(), Lines{});
}

// A row never claims a source its list cannot show.
TEST_F(ChannelStrips, AssignmentReportsTheListCannotShowClearTheSelection) {
  const struct {
    std::uint8_t Strip;
    std::uint16_t Source;
    const char* Shown;  // "" = no selection
  } reports[] = {
      {4, 21, "LINE 1"}, {4, 34, ""},        {4, 21, "LINE 1"},
      {4, 60, ""},       {4, 0, "==NONE=="}, {0, 60, "PC 6"},
      {0, 18, ""},       {0, 63, ""},        {4, 0x1FF, ""} /* the low byte: 255 */,
  };
  Present(0);
  Present(4);
  for (const auto& r : reports) {
    SCOPED_TRACE(std::to_string(r.Strip) + ":" + std::to_string(r.Source));
    Mixer(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{r.Strip, r.Source});
    EXPECT_EQ(List(r.Strip)->currentText(), r.Shown);
    // No selection still names what the unit reported, never a blank.
    if (!*r.Shown) {
      EXPECT_FALSE(List(r.Strip)->placeholderText().isEmpty());
    }
    const std::uint16_t expected =
        *r.Shown && std::string(r.Shown) != "==NONE==" ? (r.Source & 0xFF) : 0;
    EXPECT_EQ(form->PageOf<TChannelStripsPage>()->GetStripSource(r.Strip), expected);
  }
  EXPECT_EQ(Sent(), Lines{}) << "a shown report was echoed";
}

TEST_F(ChannelStrips, EditModeFollowsReportsOnUsableStripsOnly) {
  Mixer(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{22, 1});
  EXPECT_FALSE(Number(22)->Checked()) << "strip 22 is not usable yet";
  Present(22);
  Mixer(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{22, 1});
  EXPECT_TRUE(Number(22)->Checked());
  EXPECT_EQ(Number(22)->Caption(), "- 23 -");
  Mixer(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{22, 0});
  EXPECT_FALSE(Number(22)->Checked());

  // Clicking asks for the other mode; the lamp waits for the unit.
  QTest::mouseClick(Number(22), Qt::LeftButton);
  EXPECT_FALSE(Number(22)->Checked());
  Mixer(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{22, 1});
  QTest::mouseClick(Number(22), Qt::LeftButton);
  EXPECT_EQ(Sent(), (Lines{"edit 22=1", "edit 22=0"}));
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->EditModeChannelId(), kNoStrip);

  // The console's edit key works only on a usable strip whose mode differs.
  Mixer(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{22, 1});  // already in edit mode
  Mixer(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{7, 1});   // not usable
  Mixer(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{22, 0});
  EXPECT_EQ(Sent(), Lines{"edit 22=0"});
}

TEST_F(ChannelStrips, AClosedConnectionBlanksEveryRow) {
  Mixer(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{2, 1, 1, 1, 5, 1});
  Disconnect();
  const auto& row = StripRow(*page, 2);
  EXPECT_FALSE(row.btnStripNumber->isEnabled());
  EXPECT_FALSE(row.btnStripNumber->Checked());
  EXPECT_FALSE(row.cmbStripAssignSource->isEnabled());
  EXPECT_EQ(row.cmbStripAssignSource->currentText(), "==NONE==");
  EXPECT_EQ(row.lblStripConsole->text(), "-");
  EXPECT_EQ(row.lblStripLocation->text(), "-");
  EXPECT_FALSE(Control<QPushButton>(page, "btnStripClearAll")->isEnabled());
}

// Each of these pages shows whole in the page area of a 1280 x 800 screen.
TEST_F(ChannelStrips, ThePagesFitThePageArea) {
  for (int index : {TMainForm::pgTalkback, TMainForm::pgMiscControls, TMainForm::pgChannelStrips}) {
    const QSize size = form->Page(index)->minimumSizeHint();
    EXPECT_LE(size.width(), 1240) << form->Page(index)->objectName().toStdString();
    EXPECT_LE(size.height(), 600) << form->Page(index)->objectName().toStdString();
  }
}

// Against every named unit: the rows fill from its reports (as many strips
// as its consoles carry), and an assignment comes back as the unit's
// report, also for the strip that loses the source.
class ChannelStripsOnSimulatedUnit : public PageOnSimulatedUnit,
                                     public ::testing::WithParamInterface<std::string> {};

TEST_P(ChannelStripsOnSimulatedUnit, RowsShowTheUnitsStripsAndAssignSources) {
  Open(TMainForm::pgChannelStrips, test::TestUnit(GetParam(), false));
  auto* page = qobject_cast<TChannelStripsPage*>(form->Page(TMainForm::pgChannelStrips));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return StripRow(*page, 0).lblStripConsole->text() != "-"; }));

  // Find a usable strip with a source and another usable one.
  int from = -1, to = -1;
  ASSERT_TRUE(test::WaitFor([&] {
    from = to = -1;
    for (int s = 0; s < kStripCount; ++s) {
      if (!page->StripButtonEnabled(s)) continue;
      if (from < 0 && page->StripSource(s) != 0)
        from = s;
      else if (to < 0 && s != 0)
        to = s;
    }
    return from >= 0 && to >= 0;
  }));
  const std::uint16_t source = page->StripSource(from);
  StripRow(*page, to).cmbStripAssignSource->setCurrentIndex(StripSourceItem(source, to));
  EXPECT_TRUE(test::WaitFor([&] { return form->PageOf<TChannelStripsPage>()->GetStripSource(from) == 0; }))
      << "the unit moves a source, and reports the strip that lost it";
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->GetStripSource(to), source);

  QTest::mouseClick(StripRow(*page, to).btnStripNumber, Qt::LeftButton);
  EXPECT_TRUE(test::WaitFor([&] { return page->StripButtonChecked(to); }));
  unit->PressStripEditKey(static_cast<std::uint8_t>(to), false);
  EXPECT_TRUE(test::WaitFor([&] { return !page->StripButtonChecked(to); }));

  // Exactly the strips the unit's consoles carry are usable.
  int usable = 0;
  for (int s = 0; s < kStripCount; ++s) usable += page->StripButtonEnabled(s) ? 1 : 0;
  EXPECT_EQ(usable, form->MPU().StripCount());

  // Clear All Strips, once confirmed, empties every row on the page.
  form->AskYesNo = [](const QString&, const QString&) { return true; };
  Control<QPushButton>(page, "btnStripClearAll")->click();
  EXPECT_TRUE(test::WaitFor([&] {
    for (int s = 0; s < kStripCount; ++s)
      if (page->StripSource(s) != 0) return false;
    return true;
  }));
  EXPECT_EQ(StripRow(*page, to).cmbStripAssignSource->currentText(), "==NONE==");
}

MPU_FOR_EVERY_PROFILE(ChannelStripsOnSimulatedUnit);

}  // namespace
}  // namespace mpu::pages
