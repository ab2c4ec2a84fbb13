// The Frames monitor as a user drives it: live packets of the simulated
// unit, metering hidden but counted, filters, pause, following the newest
// row, search, copying rows, the detail pane, files saved, opened (also
// damaged ones) and recorded, and the ring limit.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "capture/capture_file.h"
#include "device/aldrane_mpu.h"
#include "fixtures/event_loop.h"
#include "monitor/frames_widget.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::monitor {
namespace {

using ::testing::HasSubstr;
using ByteVec = std::vector<std::uint8_t>;

// Command messages are cut to their first 128 bytes, while response messages keep every byte of
// Bytes().
ByteVec Frame(const TMPUCommandMsg& m) { return ByteVec(m.Bytes().begin(), m.Bytes().begin() + 128); }
ByteVec Frame(const TMPUResponseMsg& m) { return ByteVec(m.Bytes().begin(), m.Bytes().end()); }

// One metering packet: a 256-byte block with every byte 0xE0, encoded into a 320-byte packet.
ByteVec Metering() {
  std::array<std::uint8_t, 320> packet{};
  std::array<std::uint8_t, 256> block{};
  block.fill(0xE0);
  EncodeMeteringPacket(packet, block);
  return ByteVec(packet.begin(), packet.end());
}

// A widget on a tap the test records into, as the pipe threads would.
class FramesTest : public ::testing::Test {
 protected:
  // Error boxes are replaced by collecting their texts in `errors`, so no modal dialog blocks the
  // test and tests can check what was reported.
  void SetUp() override {
    widget.ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
    widget.AttachTap(tap);
    widget.resize(1000, 700);
  }

  // Out records on endpoint 0x01 as 'S'; In records on 0x81 as 'C' by default, and metering goes
  // to 0x82.
  void Out(const ByteVec& bytes) { tap->Record(0x01, 'S', bytes, 0, 1, 5); }
  void In(const ByteVec& bytes, std::uint8_t ep = 0x81) { tap->Record(ep, 'C', bytes, 0, 1, 5); }

  // Fader commands and their reports, a health request and answer, meters.
  void Exchange(int faders = 3) {
    for (int i = 0; i < faders; ++i) {
      TMPUInSourceGainMessage g{1, static_cast<std::int16_t>(-i), 200};
      Out(Frame(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, g)));
      In(Frame(TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, g)));
      In(Metering(), 0x82);
    }
    Out(Frame(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO)));
    TMPUHealthInfo h;
    h.Host_VDD120 = 12050;
    In(Frame(TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h)));
    widget.DrainTap();
  }

  QStringList Names() {
    QStringList names;
    for (int r = 0; r < widget.Model().rowCount(); ++r)
      names << widget.Model().data(widget.Model().index(r, TFramesModel::colName), Qt::DisplayRole).toString();
    return names;
  }

  template <class T>
  T* Find(const char* name) {
    T* w = widget.findChild<T*>(name);
    // EXPECT rather than ASSERT, so a missing child widget is reported by name; the caller then
    // gets a null pointer.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  std::shared_ptr<TFrameTap> tap = std::make_shared<TFrameTap>(4096);
  TFramesWidget widget;
  QStringList errors;
};

TEST_F(FramesTest, MeteringIsHiddenButCountedAndFiltersNarrowTheRows) {
  Exchange();
  // 11 packets, 8 rows: the three metering blocks are hidden but counted in the status.
  EXPECT_EQ(widget.Model().rowCount(), 8);
  EXPECT_THAT(widget.StatusText().toStdString(), HasSubstr("11 packets, 8 shown | 3 metering blocks hidden"));
  Find<QCheckBox>("chkMetering")->setChecked(true);
  EXPECT_EQ(widget.Model().rowCount(), 11);

  struct Case {
    const char* What;
    std::function<void()> Set;
    int Rows;
  };
  // reset lets every packet through again, so each case starts from all 11 rows with metering
  // shown.
  auto reset = [&] {
    Find<QComboBox>("cmbDirection")->setCurrentIndex(0);
    for (const char* c : {"chkPipe01", "chkPipe81", "chkPipe02", "chkPipe82"}) Find<QCheckBox>(c)->setChecked(true);
    Find<QLineEdit>("editOpcode")->clear();
    Find<QLineEdit>("editText")->clear();
    widget.ApplyFilter();
  };
  // Traced counts: host to unit is 3 fader commands plus the health request (4); unit to host is 3
  // reports, 3 metering blocks and the health answer (7); 0x82 off drops the 3 blocks (8);
  // "value=-2" matches the third fader's command and report (2); "health" matches the request and
  // answer (2).
  const Case cases[] = {
      {"host to unit", [&] { Find<QComboBox>("cmbDirection")->setCurrentIndex(1); }, 4},
      {"unit to host", [&] { Find<QComboBox>("cmbDirection")->setCurrentIndex(2); }, 7},
      {"pipe 0x82 off", [&] { Find<QCheckBox>("chkPipe82")->setChecked(false); }, 8},
      {"one opcode", [&] { Find<QLineEdit>("editOpcode")->setText("0x09"); }, 6},
      {"a range by name", [&] { Find<QLineEdit>("editOpcode")->setText("MPU_OP_INSRC_FADER-0xC2"); }, 8},
      {"text of a field", [&] { Find<QLineEdit>("editText")->setText("value=-2"); }, 2},
      {"text of a name", [&] { Find<QLineEdit>("editText")->setText("health"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    reset();
    c.Set();
    widget.ApplyFilter();
    EXPECT_EQ(widget.Model().rowCount(), c.Rows);
  }
  // A range the filter cannot read leaves the rows as they were.
  reset();
  // A range whose start is above its end cannot be read: the filter is left as before (11 rows)
  // and the field is marked by a background style.
  Find<QLineEdit>("editOpcode")->setText("0x30-0x20");
  widget.ApplyFilter();
  EXPECT_EQ(widget.Model().rowCount(), 11);
  EXPECT_THAT(Find<QLineEdit>("editOpcode")->styleSheet().toStdString(), HasSubstr("background"));
}

TEST_F(FramesTest, PauseHoldsTheRowsAndCountsWhatCame) {
  // One fader: 5 packets, 4 rows shown while metering is hidden.
  Exchange(1);
  const int rows = widget.Model().rowCount();
  Find<QPushButton>("btnPause")->click();
  EXPECT_TRUE(widget.Paused());
  Exchange(2);
  EXPECT_EQ(widget.Model().rowCount(), rows);
  // Exchange(2) brings 8 packets while paused, counted in the status but not added as rows.
  EXPECT_THAT(widget.StatusText().toStdString(), HasSubstr("8 frames while paused"));
  Find<QPushButton>("btnPause")->click();
  EXPECT_FALSE(widget.Paused());
  // On resume the 8 held packets appear as 6 rows, their 2 metering blocks hidden.
  EXPECT_EQ(widget.Model().rowCount(), rows + 6);
  EXPECT_THAT(widget.StatusText().toStdString(), ::testing::Not(HasSubstr("while paused")));
}

TEST_F(FramesTest, FollowsTheNewestRowUntilTheUserScrollsBack) {
  // The widget must be shown for the table to have a scroll range.
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  Exchange(100);
  QScrollBar* bar = widget.View()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // Moving the bar off the bottom turns following off, so the 20 new faders leave the bar at 10.
  bar->setValue(10);  // the user reads older rows
  EXPECT_FALSE(widget.Following());
  EXPECT_FALSE(Find<QPushButton>("btnFollow")->isChecked());
  Exchange(20);
  EXPECT_EQ(bar->value(), 10);

  // Scrolling back to the bottom turns following on again without the Follow button.
  bar->setValue(bar->maximum());  // back at the end
  EXPECT_TRUE(widget.Following());
  Exchange(20);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(FramesTest, FindCopyAndTheDetailPane) {
  widget.show();
  Exchange(3);
  auto* find = Find<QLineEdit>("editFind");
  find->setText("HEALTH");
  // "HEALTH" finds the MPU_OP_HEALTH_INFO rows though the case differs; the request and its answer
  // are adjacent rows, so the third search wraps to the request.
  ASSERT_TRUE(widget.FindNext());
  const int row = widget.View()->currentIndex().row();
  EXPECT_EQ(Names()[row], "MPU_OP_HEALTH_INFO");
  ASSERT_TRUE(widget.FindNext());  // the answer
  EXPECT_EQ(widget.View()->currentIndex().row(), row + 1);
  ASSERT_TRUE(widget.FindNext());  // wraps around to the request
  EXPECT_EQ(widget.View()->currentIndex().row(), row);
  find->setText("no such thing");
  EXPECT_FALSE(widget.FindNext());

  // The health answer in the detail pane: header, fields, hex dump.
  widget.View()->setCurrentIndex(widget.Model().index(row + 1, 0));
  auto* tree = Find<QTreeWidget>("treeFields");
  const auto items = tree->findItems("Host_VDD120", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(items.size(), 1);
  // Host_VDD120 = 12050 is 0x2F12, stored low byte first as "12 2f" at offset 4, the third column;
  // PayloadLen 57 is the 0x39 at offset 2.
  EXPECT_EQ(items[0]->text(1), "12050");
  EXPECT_EQ(items[0]->text(2), "4");
  EXPECT_EQ(tree->findItems("PayloadLen", Qt::MatchExactly | Qt::MatchRecursive)[0]->text(1), "57");
  auto* hex = Find<QPlainTextEdit>("memoHex");
  EXPECT_TRUE(hex->toPlainText().startsWith("0000  c2 01 39 00 12 2f")) << hex->toPlainText().toStdString();
  tree->setCurrentItem(items[0]);
  // Selecting the field marks its two bytes in the hex dump, the first being "12".
  ASSERT_EQ(hex->extraSelections().size(), 2);  // its two bytes
  EXPECT_EQ(hex->extraSelections()[0].cursor.selectedText(), "12");

  // Two rows copied as text, cells separated by tabs.
  widget.View()->selectionModel()->clearSelection();
  widget.View()->selectRow(0);
  widget.View()->selectionModel()->select(widget.Model().index(1, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QApplication::clipboard()->clear();
  QTest::keyClick(widget.View(), Qt::Key_C, Qt::ControlModifier);
  const QStringList lines = QApplication::clipboard()->text().split('\n');
  ASSERT_EQ(lines.size(), 2);
  // The copied cells are number, time, direction, endpoint, name, length and decoded fields; the
  // first fader had Value 0 and Pos 200.
  EXPECT_THAT(lines[0].toStdString(), HasSubstr("\tOUT\t0x01\tMPU_OP_INSRC_FADER\t128\tSourceID=1 Value=0 Pos=200"));
  EXPECT_THAT(lines[1].toStdString(), HasSubstr("\tIN\t0x81\tMPU_OP_INSRC_FADER\t128\t"));
  // Row numbers start at 1 and times are shown relative to the first packet.
  EXPECT_TRUE(lines[0].startsWith("1\t+0."));
}

TEST_F(FramesTest, SavedOpenedAndRecordedFilesHoldTheSamePackets) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString recorded = dir.filePath("recorded.pcapng");
  // Recording covers the 14 packets of Exchange(4); the saved file is written afterwards with
  // metering shown.
  ASSERT_TRUE(widget.StartRecording(recorded));
  Exchange(4);
  widget.StopRecording();
  const QString saved = dir.filePath("saved.pcapng");
  Find<QCheckBox>("chkMetering")->setChecked(true);
  // The file dialog is replaced by a fixed path, as ChooseOpenFile is below.
  widget.ChooseSaveFile = [&](const QString&) { return saved; };
  Find<QPushButton>("btnSave")->click();
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

  for (const QString& path : {saved, recorded}) {
    SCOPED_TRACE(path.toStdString());
    TFramesWidget other;
    other.ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
    other.ChooseOpenFile = [&](const QString&) { return path; };
    other.findChild<QPushButton*>("btnOpen")->click();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Metering is shown in both widgets, so every packet is a row and the row counts can be
    // compared.
    other.findChild<QCheckBox*>("chkMetering")->setChecked(true);
    ASSERT_EQ(other.Model().rowCount(), widget.Model().rowCount());
    std::vector<std::uint8_t> a, b;
    for (int r = 0; r < widget.Model().rowCount(); ++r) {
      EXPECT_EQ(other.Model().RowText(r), widget.Model().RowText(r));
      // Bytes fills the scratch vector when it needs to and returns a view of the frame's bytes;
      // the views are compared in full.
      const auto x = widget.Model().Bytes(widget.Model().FrameAt(r), a);
      const auto y = other.Model().Bytes(other.Model().FrameAt(r), b);
      EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << r;
    }
    EXPECT_THAT(other.StatusText().toStdString(), HasSubstr("file "));
  }
}

// Exchange(2) saves 8 packets; cutting 30 bytes from the end leaves the last block incomplete, so
// 7 packets are read and the error names the cut block.
TEST_F(FramesTest, ADamagedFileShowsThePacketsBeforeTheDamage) {
  Exchange(2);
  QTemporaryDir dir;
  const QString path = dir.filePath("cut.pcapng");
  ASSERT_TRUE(widget.SaveFile(path));
  std::filesystem::resize_file(path.toStdString(), std::filesystem::file_size(path.toStdString()) - 30);

  TFramesWidget other;
  other.ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
  EXPECT_FALSE(other.OpenFile(path));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_THAT(errors[0].toStdString(), HasSubstr("ends inside the block"));
  EXPECT_EQ(other.Model().Store().Size(), 7u);  // of 8
  EXPECT_THAT(other.StatusText().toStdString(), HasSubstr("damaged"));

  // Not a capture at all: the error, and the table keeps what it showed.
  const QString text = dir.filePath("notes.txt");
  std::ofstream(text.toStdString()) << "hello";
  // Opening a file that is not a capture reports an error and leaves the 7 packets already loaded.
  EXPECT_FALSE(other.OpenFile(text));
  EXPECT_THAT(errors[1].toStdString(), HasSubstr("not a pcapng or pcap file"));
  EXPECT_EQ(other.Model().Store().Size(), 7u);
}

TEST_F(FramesTest, TheRingKeepsTheNewestRowsAndClearEmptiesIt) {
  // With a limit of 100 rows, Exchange(60) brings 60 * 3 + 2 = 182 packets, so at least 79 are
  // dropped.
  widget.Model().SetLimit(100);
  Exchange(60);  // 182 packets
  EXPECT_GE(widget.Model().Store().Size(), 100u);
  EXPECT_LE(widget.Model().Store().Size(), 103u);  // the oldest go three at a time
  // Begin is the index of the oldest kept packet, the count of packets dropped since the start.
  EXPECT_EQ(widget.Model().Store().Begin(), 182u - widget.Model().Store().Size());
  EXPECT_THAT(widget.StatusText().toStdString(), HasSubstr(" oldest dropped"));
  // Rows keep their numbers.
  EXPECT_EQ(widget.Model().data(widget.Model().index(widget.Model().rowCount() - 1, 0), Qt::DisplayRole).toString(),
            "182");
  // Clear empties the store and restarts numbering, so the next packet is row 1 again.
  Find<QPushButton>("btnClear")->click();
  EXPECT_EQ(widget.Model().rowCount(), 0);
  Exchange(1);
  EXPECT_EQ(widget.Model().data(widget.Model().index(0, 0), Qt::DisplayRole).toString(), "1");
}

// The monitor on a device component talking to the simulated unit.
TEST(FramesLive, ShowsTheSimulatedUnitsPackets) {
  auto unit = std::make_shared<sim::SimulatedMpu>(sim::SimulatorConfig{});
  // The device talks to the simulated unit through the simulated USB driver, with no hardware.
  TAldraneMPU mpu(std::make_shared<usb::SimulatedDriver>(unit));
  TFramesWidget widget;
  widget.AttachDevice(mpu);
  // The device is made active before Connect, and the test waits for csOpened before asking for
  // health.
  mpu.SetActive(true);
  ASSERT_TRUE(mpu.Connect());
  ASSERT_TRUE(test::WaitFor([&] { return mpu.ConnectionStatus() == csOpened; }, 5000));
  ASSERT_TRUE(mpu.RequestHealthStatus());
  auto shown = [&](const QString& name) {
    for (int r = 0; r < widget.Model().rowCount(); ++r)
      if (widget.Model().data(widget.Model().index(r, TFramesModel::colName), Qt::DisplayRole) == name &&
          widget.Model().data(widget.Model().index(r, TFramesModel::colDir), Qt::DisplayRole) == "IN")
        return true;
    return false;
  };
  // Both the health answer coming in and at least one counted metering block must appear within 5
  // s.
  ASSERT_TRUE(test::WaitFor([&] { return shown("MPU_OP_HEALTH_INFO") && widget.Model().MeteringCount() > 0; }, 5000));
  // The first packet the monitor shows is MPU_OP_FIRMWARE_INFO.
  EXPECT_EQ(widget.Model().data(widget.Model().index(0, TFramesModel::colName), Qt::DisplayRole), "MPU_OP_FIRMWARE_INFO");
  EXPECT_THAT(widget.StatusText().toStdString(), HasSubstr("metering blocks hidden"));
  mpu.SetActive(false);
  // With the device inactive and the tap detached, the device's frame tap reports disabled.
  widget.DetachTap();
  EXPECT_FALSE(mpu.FrameTap()->Enabled());
}

}  // namespace
}  // namespace mpu::monitor
