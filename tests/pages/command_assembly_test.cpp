// The Command Assembly page: the frames its two grids and the clock field
// build (byte for byte on the scripted unit, and read back from the
// simulated one), what bad input turns into, the typing rules of the
// grids, the audio-board answers with their log line, and which controls
// work only while the connection is open.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "pages/command_assembly/command_assembly_page.h"
#include "pages/form_fixture.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::pages {
namespace {

using Page = TCommandAssemblyPage;

// ParseGridInteger accepts decimal, "$" hex or "0x"/"0X" hex, with an optional minus before the
// prefix and spaces around. Hex may fill all 32 bits and is read as a signed int32, so "$FFFFFFFF"
// gives -1 and "$80000000" the minimum. Decimal past 2147483647 and hex past eight digits give
// nullopt.
TEST(GridInteger, DecimalAndBothHexPrefixes) {
  struct Case {
    const char* text;
    // nullopt marks a text that is no number; every other case gives the value the parser must
    // return.
    std::optional<std::int32_t> value;
  };
  // "AB" and "x22" fail because hex digits need a "$" or "0x" prefix. "$-5" fails because the
  // minus must come before the prefix, as in "-$10" = -16. "1 2" fails because only outer spaces
  // are trimmed.
  const Case cases[] = {
      {"0", 0},
      {"34", 34},
      {"$22", 0x22},
      {"0x22", 0x22},
      {"0XfF", 0xFF},
      {"$ab", 0xAB},
      {" 7 ", 7},
      {"-5", -5},
      {"-$10", -16},
      {"0010", 10},
      {"2147483647", 2147483647},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<std::int32_t>::min()},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x22", std::nullopt},
      {"12G", std::nullopt},
      {"AB", std::nullopt},
      {"1 2", std::nullopt},
      {"$-5", std::nullopt},
      {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseGridInteger(c.text), c.value) << '"' << c.text << '"';
}

using Cells = std::vector<std::pair<int, QString>>;

// Runs the tool form against the scripted unit and keeps every LogLine the form emits, so tests
// can check both the frames sent and the log.
class CommandAssembly : public FormOnFakeUnit {
 protected:
  void SetUp() override {
    FormOnFakeUnit::SetUp();
    page = form->PageOf<TCommandAssemblyPage>();
    // Records each log line into logLines for the whole test, so checks that run later can filter
    // for the audio-board line.
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { logLines << line; });
  }

  // Column 0 of both grids holds the read-only field name, and column 1 holds the typed value,
  // which these helpers read and write.
  static QString Cell(QTableWidget* grid, int row) { return grid->item(row, 1)->text(); }
  static void Fill(QTableWidget* grid, const Cells& cells) {
    for (const auto& [row, text] : cells) grid->item(row, 1)->setText(text);
  }
  // Compares only the first 128 bytes of the message, the part that goes out as one frame.
  static test::Packet Wire(const TMPUCommandMsg& msg) {
    return test::Packet(msg.Bytes().begin(), msg.Bytes().begin() + 128);
  }
  // Builds the audio-board frame the page should send: revision 1 and the same payload length for
  // every count, with the register address, the count taken from values.size(), and the values in
  // order.
  static TMPUCommandMsg ABFrame(std::uint8_t opcode, std::uint16_t address, std::vector<std::uint16_t> values) {
    TMPUCommandMsg msg;
    msg.SetOpcode(opcode);
    msg.SetRevision(1);
    msg.SetPayloadLen(67);
    TMPUABDirectMessage ab;
    ab.Address = address;
    ab.Count = static_cast<std::uint8_t>(values.size());
    std::copy(values.begin(), values.end(), ab.Values.begin());
    msg.SetABDirectMsg(ab);
    return msg;
  }
  // The count is passed separately from the values, so a report can claim more registers than it
  // carries (count 200 with 32 values below).
  void ReportAB(std::uint16_t address, std::uint8_t count, const std::vector<std::uint16_t>& values) {
    TMPUABDirectMessage ab;
    ab.Address = address;
    ab.Count = count;
    std::copy(values.begin(), values.end(), ab.Values.begin());
    Report(TMPUResponseMsg::Make(MPU_OP_AB_DIRECT_READ, ab));
  }

  Page* page = nullptr;
  QStringList logLines;
};

// Builds the expected field names: three header rows and 16 data rows for the USB grid, and two
// header rows and 32 data rows for the audio-board grid.
TEST_F(CommandAssembly, GridsHaveTheirRowsAndStartValues) {
  QStringList usbFields = {"Opcode", "Revision", "Payload Length"};
  QStringList abFields = {"Address", "Data length"};
  for (int i = 1; i <= 16; ++i) usbFields << QString("Data #%1").arg(i);
  for (int i = 1; i <= 32; ++i) abFields << QString("Data #%1").arg(i);
  // Checks both grids the same way. The only start value that is not "0" is the USB revision row,
  // which starts at "1".
  for (auto [grid, fields] : {std::pair{Control<QTableWidget>(page, "editUSBCommand"), usbFields}, std::pair{Control<QTableWidget>(page, "editABCommand"), abFields}}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    ASSERT_EQ(grid->rowCount(), fields.size());
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Field");
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Value");
    for (int row = 0; row < grid->rowCount(); ++row) {
      EXPECT_EQ(grid->item(row, 0)->text(), fields[row]);
      EXPECT_FALSE(grid->item(row, 0)->flags() & Qt::ItemIsEditable) << row;
      const bool revision = grid == Control<QTableWidget>(page, "editUSBCommand") && row == Page::kUSBRevisionRow;
      EXPECT_EQ(Cell(grid, row), revision ? "1" : "0") << row;
    }
  }
  // The clock spin box runs from 1000 to 6000 in steps of 100 and starts at 5000.
  EXPECT_EQ(Control<QSpinBox>(page, "editABClockSpeed")->minimum(), 1000);
  EXPECT_EQ(Control<QSpinBox>(page, "editABClockSpeed")->maximum(), 6000);
  EXPECT_EQ(Control<QSpinBox>(page, "editABClockSpeed")->singleStep(), 100);
  EXPECT_EQ(Control<QSpinBox>(page, "editABClockSpeed")->value(), 5000);
}

// Each case clears the grid, types cells, presses Execute and compares the one frame sent with a
// frame built by hand. Cases with sends == false expect no frame at all.
TEST_F(CommandAssembly, ExecuteSendsTheTypedFrame) {
  constexpr int D = Page::kUSBFirstDataRow;
  struct Case {
    const char* name;
    Cells cells;
    bool sends;
    std::uint8_t opcode, revision;
    std::uint16_t length;
    std::vector<std::uint8_t> payload;
  };
  // For the length-20 case only 16 data rows exist, so bytes 1..16 count up and bytes 17..20 stay
  // zero.
  std::vector<std::uint8_t> counting(20, 0);
  Cells allRows = {{Page::kUSBOpcodeRow, "$10"}, {Page::kUSBPayloadLengthRow, "20"}};
  for (int i = 0; i < 16; ++i) {
    counting[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    allRows.emplace_back(D + i, QString::number(i + 1));
  }
  // Values keep only their low byte: "300" = 0x12C sends 0x2C, "$1FF" sends 0xFF, "258" = 0x102
  // sends 0x02. Data past the typed length, such as $77 at D+4 with length 4, is not sent. Opcode
  // "256" has low byte 0, so nothing goes out.
  const Case cases[] = {
      {"hex opcode and data, bytes behind the length stay zero",
       {{Page::kUSBOpcodeRow, "0x22"}, {Page::kUSBPayloadLengthRow, "4"}, {D, "$25"}, {D + 4, "$77"}},
       true, 0x22, 1, 4, {0x25, 0, 0, 0}},
      {"decimal values give their low bytes",
       {{Page::kUSBOpcodeRow, "300"}, {Page::kUSBRevisionRow, "$1FF"}, {Page::kUSBPayloadLengthRow, "2"},
        {D, "258"}, {D + 1, "0xab"}},
       true, 0x2C, 0xFF, 2, {0x02, 0xAB}},
      {"bad values count as their defaults",
       {{Page::kUSBOpcodeRow, "$C8"}, {Page::kUSBRevisionRow, "zz"}, {Page::kUSBPayloadLengthRow, "$"}, {D, "9"}},
       true, 0xC8, 1, 0, {}},
      {"a bad data row is zero",
       {{Page::kUSBOpcodeRow, "5"}, {Page::kUSBPayloadLengthRow, "2"}, {D, "0x"}, {D + 1, "7"}},
       true, 5, 1, 2, {0, 7}},
      {"a length past the data rows sends zeros there", allRows, true, 0x10, 1, 20, counting},
      {"opcode 0 sends nothing", {{Page::kUSBPayloadLengthRow, "1"}, {D, "1"}}, false, 0, 0, 0, {}},
      {"an opcode that is no number sends nothing", {{Page::kUSBOpcodeRow, "$G1"}}, false, 0, 0, 0, {}},
      {"an opcode with a zero low byte sends nothing", {{Page::kUSBOpcodeRow, "256"}}, false, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first makes each case start from the default grid, with revision 1 and every other
    // cell 0.
    Control<QPushButton>(page, "btnUSBMsgClear")->click();
    Fill(Control<QTableWidget>(page, "editUSBCommand"), c.cells);
    Control<QPushButton>(page, "btnUSBMsgExecute")->click();
    const auto frames = NewFrames();
    if (!c.sends) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    TMPUCommandMsg expected;
    expected.SetOpcode(c.opcode);
    expected.SetRevision(c.revision);
    expected.SetPayloadLen(c.length);
    std::copy(c.payload.begin(), c.payload.end(), expected.Payload().begin());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Wire(expected));
  }
}

TEST_F(CommandAssembly, ClearResetsTheGrids) {
  for (int row = 0; row < Control<QTableWidget>(page, "editUSBCommand")->rowCount(); ++row)
    Control<QTableWidget>(page, "editUSBCommand")->item(row, 1)->setText("$5");
  for (int row = 0; row < Control<QTableWidget>(page, "editABCommand")->rowCount(); ++row) Control<QTableWidget>(page, "editABCommand")->item(row, 1)->setText("$5");
  Control<QPushButton>(page, "btnUSBMsgClear")->click();
  Control<QPushButton>(page, "btnABMsgClear")->click();
  for (int row = 0; row < Control<QTableWidget>(page, "editUSBCommand")->rowCount(); ++row)
    EXPECT_EQ(Cell(Control<QTableWidget>(page, "editUSBCommand"), row), row == Page::kUSBRevisionRow ? "1" : "0") << row;
  for (int row = 0; row < Control<QTableWidget>(page, "editABCommand")->rowCount(); ++row) EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), row), "0");
  EXPECT_TRUE(NewFrames().empty());
}

// A read sends the address and count with zeroed values. Once sent, it resets every data row to
// "0". When no frame goes out, the typed data stays.
TEST_F(CommandAssembly, ReadAsksForTheRegistersAndClearsTheValues) {
  constexpr int D = Page::kABFirstDataRow;
  struct Case {
    const char* name;
    Cells cells;
    bool multiHam;
    bool sends;
    std::uint16_t address;
    int count;
    const char* lengthShown;
  };
  // Multi-HAM adds bit 14 (0x123 becomes 0x4123). A typed bit 15 is dropped ($8123 becomes
  // 0x0123). A length of 40 is capped at 32 and the cell is rewritten to "32". "1F" has no hex
  // prefix, so the address is 0.
  const Case cases[] = {
      {"plain", {{Page::kABAddressRow, "$123"}, {Page::kABDataLengthRow, "2"}}, false, true, 0x0123, 2, "2"},
      {"multi-HAM", {{Page::kABAddressRow, "0x123"}, {Page::kABDataLengthRow, "2"}}, true, true, 0x4123, 2, "2"},
      {"a write bit typed is dropped", {{Page::kABAddressRow, "$8123"}, {Page::kABDataLengthRow, "1"}}, false, true,
       0x0123, 1, "1"},
      {"at most 32 registers", {{Page::kABAddressRow, "16"}, {Page::kABDataLengthRow, "40"}}, false, true, 16, 32,
       "32"},
      {"a bad address is 0", {{Page::kABAddressRow, "1F"}, {Page::kABDataLengthRow, "3"}}, false, true, 0, 3, "3"},
      {"length 0", {{Page::kABAddressRow, "$123"}}, false, false, 0, 0, "0"},
      {"negative length", {{Page::kABDataLengthRow, "-3"}}, false, false, 0, 0, "-3"},
      {"length no number", {{Page::kABDataLengthRow, "$x"}}, false, false, 0, 0, "$x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control<QPushButton>(page, "btnABMsgClear")->click();
    Fill(Control<QTableWidget>(page, "editABCommand"), c.cells);
    // Puts marker values in the first and last data rows, so the checks can see whether a read
    // cleared them or left them.
    Fill(Control<QTableWidget>(page, "editABCommand"), {{D, "7"}, {D + 31, "$9"}});
    Control<QCheckBox>(page, "chkABMultiHAMEnable")->setChecked(c.multiHam);
    Control<QPushButton>(page, "btnABMsgRead")->click();
    const auto frames = NewFrames();
    // The length cell shows the count actually used when it was capped. It keeps the typed text
    // when nothing is sent.
    EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABDataLengthRow), c.lengthShown);
    if (!c.sends) {
      EXPECT_TRUE(frames.empty());
      EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D), "7");
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Wire(ABFrame(MPU_OP_AB_DIRECT_READ, c.address,
                                      std::vector<std::uint16_t>(static_cast<std::size_t>(c.count), 0))));
    for (int i = 0; i < Page::kABDataRows; ++i) EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D + i), "0") << i;
  }
}

// A write sets bit 15 of the address, adds bit 14 when multi-HAM is checked, and sends one 16-bit
// value per counted row.
TEST_F(CommandAssembly, WriteSendsTheRegisterValues) {
  constexpr int D = Page::kABFirstDataRow;
  struct Case {
    const char* name;
    Cells cells;
    bool multiHam;
    bool sends;
    std::uint16_t address;
    std::vector<std::uint16_t> values;
  };
  // "$28" is 40, more than the 32 data rows, so the write sends all 32 values and the length cell
  // then reads "32".
  Cells all = {{Page::kABAddressRow, "$200"}, {Page::kABDataLengthRow, "$28"}};
  std::vector<std::uint16_t> allValues;
  for (int i = 0; i < 32; ++i) {
    all.emplace_back(D + i, QString::number(1000 + i));
    allValues.push_back(static_cast<std::uint16_t>(1000 + i));
  }
  // Values keep their low 16 bits: 70000 - 65536 = 4464 = 0x1170, and -1 becomes 0xFFFF. "junk"
  // counts as 0. With no address typed, plain mode sends 0x8000. "$1FFFF" keeps 0xFFFF, which
  // already has both mode bits set.
  const Case cases[] = {
      {"multi-HAM sets bits 15 and 14",
       {{Page::kABAddressRow, "$123"}, {Page::kABDataLengthRow, "2"}, {D, "1"}, {D + 1, "$FF"}, {D + 2, "5"}},
       true, true, 0xC123, {1, 0xFF}},
      {"plain sets bit 15", {{Page::kABAddressRow, "$123"}, {Page::kABDataLengthRow, "1"}, {D, "0xBEEF"}}, false,
       true, 0x8123, {0xBEEF}},
      {"values keep 16 bits, bad ones are 0",
       {{Page::kABDataLengthRow, "3"}, {D, "70000"}, {D + 1, "-1"}, {D + 2, "junk"}}, false, true, 0x8000,
       {0x1170, 0xFFFF, 0}},
      {"the address keeps 16 bits", {{Page::kABAddressRow, "$1FFFF"}, {Page::kABDataLengthRow, "1"}}, true, true,
       0xFFFF, {0}},
      {"at most 32 values", all, false, true, 0x8200, allValues},
      {"length 0", {{Page::kABAddressRow, "$123"}, {D, "1"}}, false, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control<QPushButton>(page, "btnABMsgClear")->click();
    Fill(Control<QTableWidget>(page, "editABCommand"), c.cells);
    Control<QCheckBox>(page, "chkABMultiHAMEnable")->setChecked(c.multiHam);
    Control<QPushButton>(page, "btnABMsgWrite")->click();
    const auto frames = NewFrames();
    if (!c.sends) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Wire(ABFrame(MPU_OP_AB_DIRECT_WRITE, c.address, c.values)));
    // After a write the length cell is rewritten to the number of values sent.
    EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABDataLengthRow), QString::number(c.values.size()));
  }
}

// Each change of the spin box writes one value to register 0x0FFF. PageDown steps ten single steps
// (5500 becomes 4500) and Up steps one (4500 becomes 4600), giving three frames.
TEST_F(CommandAssembly, ClockChangesWriteTheClockRegister) {
  QSpinBox* clock = Control<QSpinBox>(page, "editABClockSpeed");
  clock->setValue(5500);
  QTest::keyClick(clock, Qt::Key_PageDown);
  QTest::keyClick(clock, Qt::Key_Up);
  const auto frames = NewFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], Wire(ABFrame(MPU_OP_AB_DIRECT_WRITE, 0x0FFF, {5500})));
  EXPECT_EQ(frames[1], Wire(ABFrame(MPU_OP_AB_DIRECT_WRITE, 0x0FFF, {4500})));
  EXPECT_EQ(frames[2], Wire(ABFrame(MPU_OP_AB_DIRECT_WRITE, 0x0FFF, {4600})));

  // Set by the program: nothing goes out.
  {
    // Under the update guard a change counts as made by the program, so no write may follow.
    TUpdateGuard guard(form->Host());
    clock->setValue(2000);
  }
  EXPECT_TRUE(NewFrames().empty());
}

// An audio-board read answer rewrites the address, count and the counted data rows as four-digit
// "$" hex. Rows past the count keep their text, so "5" at D+2 stays.
TEST_F(CommandAssembly, AnswersFillTheGridAndAreLoggedOnRequest) {
  constexpr int D = Page::kABFirstDataRow;
  Fill(Control<QTableWidget>(page, "editABCommand"), {{D + 2, "5"}});
  ReportAB(0x0123, 2, {1, 255});
  // The answer arrives through the event loop, so the check waits until the address cell shows it.
  ASSERT_TRUE(test::WaitFor([&] { return Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABAddressRow) == "$0123"; }));
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABDataLengthRow), "2");
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D), "$0001");
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D + 1), "$00FF");
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D + 2), "5");
  // Without the log checkbox no audio-board line is written. The update flag must also be off
  // again once the answer is shown.
  EXPECT_TRUE(logLines.filter(" count ").isEmpty());
  EXPECT_EQ((form->Host().Updating() ? 1u : 0u), 0u);

  // With logging on, the next answer also yields one log line whose values follow its count.
  Control<QCheckBox>(page, "chkABLogSourceControlMsgs")->setChecked(true);
  ReportAB(0xC123, 2, {0xABCD, 0x0F});
  ASSERT_TRUE(test::WaitFor([&] { return !logLines.filter(" count ").isEmpty(); }));
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABAddressRow), "$C123");
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D), "$ABCD");
  const QString line = logLines.filter(" count ").back();
  // The trace log's time of day once, then the values the answer holds,
  // without filler for the ones it does not.
  EXPECT_EQ(line.indexOf(" | "), 8) << line.toStdString();
  // The line starts with an 8-character time of day, then the address, count and only the counted
  // values.
  EXPECT_EQ(line.mid(8), " | Audio board: $C123 2 count $ABCD $000F") << line.toStdString();

  // A count past the record's 32 values reads no further.
  logLines.clear();
  // 32 values 1..32 with a claimed count of 200: the grid and the log stop at the 32nd value,
  // $0020, while the length cell shows the reported 200.
  std::vector<std::uint16_t> full(32);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint16_t>(i + 1);
  ReportAB(0x0010, 200, full);
  ASSERT_TRUE(test::WaitFor([&] { return !logLines.filter(" count ").isEmpty(); }));
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), D + 31), "$0020");
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABDataLengthRow), "200");
  const QString fullLine = logLines.filter(" count ").back();
  EXPECT_TRUE(fullLine.contains(" | Audio board: $0010 200 count $0001 $0002 ")) << fullLine.toStdString();
  EXPECT_TRUE(fullLine.endsWith(" $001F $0020")) << fullLine.toStdString();
}

// Opens the editor of a value cell and types into it.
class GridTyping : public CommandAssembly {
 protected:
  // Makes this page the current one, so its grids can take focus and open editors.
  void SetUp() override {
    CommandAssembly::SetUp();
    form->PageControl()->setCurrentIndex(TMainForm::pgCommandAssembly);
  }
  // Makes the cell current so its editor opens, opens it by hand if that did not happen, and
  // empties it so typed keys form the whole text. Returns null when no line-edit editor appears.
  QLineEdit* Edit(QTableWidget* grid, int row) {
    grid->setFocus();
    grid->setCurrentCell(row, 1);  // opens the editor, as a click does
    const QModelIndex index = grid->model()->index(row, 1);
    if (!grid->indexWidget(index)) grid->editItem(grid->item(row, 1));
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(index));
    if (editor) editor->clear();
    return editor;
  }
  // Return stores the value once the event loop runs, and closes the editor.
  void Leave(QLineEdit* editor) {
    // Return may close and delete the editor, so a QPointer guards the wait against a dangling
    // pointer.
    QPointer<QLineEdit> alive(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(test::WaitFor([&] { return !alive || !alive->isVisible(); }));
  }
  // Escape closes the editor and keeps the cell as it was.
  void Cancel(QLineEdit* editor) {
    QPointer<QLineEdit> alive(editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitFor([&] { return !alive || !alive->isVisible(); }));
  }
};

// A key filter lets through digits, hex letters (uppercased) and the "$", "0x" and "0X" prefixes.
// Minus, space, dot, comma, plus and non-hex letters are dropped. Row 3 is a data row in both
// grids.
TEST_F(GridTyping, OnlyIntegerCharactersAreTyped) {
  struct Case {
    const char* keys;
    const char* typed;
  };
  const Case cases[] = {
      {"g", ""}, {"f", "F"}, {"$a0", "$A0"}, {"0xff", "0xFF"}, {"0X1e", "0X1E"}, {"-1", "1"}, {" 2.5,+z", "25"},
  };
  for (QTableWidget* grid : {Control<QTableWidget>(page, "editUSBCommand"), Control<QTableWidget>(page, "editABCommand")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      QLineEdit* editor = Edit(grid, 3);
      ASSERT_NE(editor, nullptr);
      QTest::keyClicks(editor, c.keys);
      EXPECT_EQ(editor->text(), c.typed);
      // Backspace must still work, so control keys bypass the filter. For "g" nothing was typed
      // and nothing is left to erase.
      QTest::keyClick(editor, Qt::Key_Backspace);  // control keys pass
      QString erased = c.typed;
      erased.chop(1);
      EXPECT_EQ(editor->text(), erased);
      Cancel(editor);
    }
  }
}

// Texts that ParseGridInteger rejects are set as a paste would set them, then committed with
// Return.
TEST_F(GridTyping, ATextThatIsNoNumberIsRefusedAndNeverStored) {
  QTableWidget* grid = Control<QTableWidget>(page, "editUSBCommand");
  Fill(grid, {{Page::kUSBOpcodeRow, "$10"}});
  // "0$1A" is refused because a prefix may only stand at the start.
  for (const char* text : {"$", "0x", "", "12Q", "0$1A"}) {
    SCOPED_TRACE(text);
    QLineEdit* editor = Edit(grid, Page::kUSBOpcodeRow);
    ASSERT_NE(editor, nullptr);
    editor->setText(text);  // as pasted
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets the event loop run so that any commit or editor close has had its chance before the
    // checks.
    test::Pump(5);
    // The editor stays on the text, the cell keeps its value, the reason shows.
    EXPECT_TRUE(editor->isVisible());
    // The whole refused text is left selected, so the next keys replace it.
    EXPECT_EQ(editor->selectedText(), editor->text());
    EXPECT_EQ(Cell(grid, Page::kUSBOpcodeRow), "$10");
    EXPECT_TRUE(Control<QLabel>(page, "lblValueRefused")->text().contains("is not a number")) << Control<QLabel>(page, "lblValueRefused")->text().toStdString();
    // Execute sends nothing while the value is refused.
    Control<QPushButton>(page, "btnUSBMsgExecute")->click();
    // While the opcode editor holds a refused text, Execute sends no frame, even though the stored
    // cell "$10" would be valid.
    EXPECT_TRUE(NewFrames().empty());
    Cancel(editor);
    EXPECT_EQ(Cell(grid, Page::kUSBOpcodeRow), "$10");
  }
  // Valid texts are stored exactly as typed, not normalised, and the refusal label is cleared
  // again.
  for (const char* text : {"$1F", "0x22", "-3", "200"}) {
    SCOPED_TRACE(text);
    QLineEdit* editor = Edit(grid, Page::kUSBOpcodeRow);
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    Leave(editor);
    EXPECT_EQ(Cell(grid, Page::kUSBOpcodeRow), text);
    EXPECT_TRUE(Control<QLabel>(page, "lblValueRefused")->text().isEmpty());
  }
}

// Opens the opcode editor the same way Edit does, but without clearing it, so the selection of the
// existing "0" can be checked.
TEST_F(GridTyping, ClickingIntoAnOpenCellAndTypingReplacesItsValue) {
  QTableWidget* grid = Control<QTableWidget>(page, "editUSBCommand");
  Fill(grid, {{Page::kUSBOpcodeRow, "0"}});
  grid->setFocus();
  grid->setCurrentCell(Page::kUSBOpcodeRow, 1);
  const QModelIndex index = grid->model()->index(Page::kUSBOpcodeRow, 1);
  if (!grid->indexWidget(index)) grid->editItem(grid->item(Page::kUSBOpcodeRow, 1));
  auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(index));
  ASSERT_NE(editor, nullptr);
  // The edit opens with the cell's text selected; the first click keeps it so.
  EXPECT_EQ(editor->selectedText(), "0");
  // A click inside the editor must not drop the selection. Otherwise "$1a" would land next to the
  // "0" and give "0$1A".
  QTest::mouseClick(editor, Qt::LeftButton, {}, editor->rect().center());
  QTest::keyClicks(editor, "$1a");
  EXPECT_EQ(editor->text(), "$1A");
  Leave(editor);
  EXPECT_EQ(Cell(grid, Page::kUSBOpcodeRow), "$1A");
}

// click() does not move focus, so the editor stays open with "$2a" in it. Execute must commit that
// text first, and the frame then carries 0x2A at byte 0 and the first data byte, $11, at byte 4.
TEST_F(GridTyping, ExecuteTakesTheValueStillBeingTyped) {
  // A button reached by its shortcut (Alt+E) takes no focus from the
  // editor, as click() does not.
  Fill(Control<QTableWidget>(page, "editUSBCommand"), {{Page::kUSBPayloadLengthRow, "1"}, {Page::kUSBFirstDataRow, "$11"}});
  QLineEdit* editor = Edit(Control<QTableWidget>(page, "editUSBCommand"), Page::kUSBOpcodeRow);
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "$2a");
  Control<QPushButton>(page, "btnUSBMsgExecute")->click();
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editUSBCommand"), Page::kUSBOpcodeRow), "$2A");
  const auto frames = NewFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][0], 0x2A);
  EXPECT_EQ(frames[0][4], 0x11);
}

// Each case first opens and closes the editor, so the cell is current with no editor. Then it
// clicks and types at once. The third view shows rows of the audio-board model from Data #17 on,
// and row D+20 is Data #21.
TEST_F(GridTyping, TypingRightAfterClickingTheSelectedCellKeepsEveryKey) {
  // The cell is current and selected with its editor closed; the user
  // clicks it and types at once, before a double-click could have come.
  // Data #17 on of the audio-board grid show in a second view.
  struct Case {
    QTableView* view;
    int row;
  };
  const Case cases[] = {{Control<QTableWidget>(page, "editUSBCommand"), Page::kUSBOpcodeRow},
                        {Control<QTableWidget>(page, "editABCommand"), Page::kABAddressRow},
                        {Control<QTableView>(page, "editABCommandUpper"), Page::kABFirstDataRow + 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view->objectName().toStdString());
    const QModelIndex index = c.view->model()->index(c.row, 1);
    c.view->setFocus();
    c.view->setCurrentIndex(index);  // opens the editor, as a click does
    auto* first = qobject_cast<QLineEdit*>(c.view->indexWidget(index));
    ASSERT_NE(first, nullptr);
    Leave(first);
    ASSERT_EQ(c.view->currentIndex(), index);
    ASSERT_EQ(c.view->indexWidget(index), nullptr);

    QTest::mouseClick(c.view->viewport(), Qt::LeftButton, {}, c.view->visualRect(index).center());
    // The keys go wherever focus landed after the click, which may be the view or a freshly opened
    // editor.
    QWidget* typingTo = QApplication::focusWidget();
    ASSERT_NE(typingTo, nullptr);
    QTest::keyClicks(typingTo, "42");
    // Whatever the view does once the double-click time has passed, the
    // keys stay.
    test::Pump(QApplication::doubleClickInterval() + 100);
    auto* editor = qobject_cast<QLineEdit*>(c.view->indexWidget(index));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "42");
    Leave(editor);
    // After Return the model holds "42", and because the data comes from the model index, this
    // holds for the second view too.
    EXPECT_EQ(index.data().toString(), "42");
  }
}

// The answers to Execute: every control frame while the window after
// Execute is open, decoded, with its time since Execute; the frame's own
// opcode stands out; a frame that does not decode says why.
TEST_F(CommandAssembly, ExecuteListsTheFramesThatAnswerItDecoded) {
  // Before any Execute a frame is no answer.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{1, 1, 0, 0, 5, 0})});
  // The strip report shown before any Execute must not appear in the answer list.
  EXPECT_EQ(Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItemCount(), 0);

  // Opcode $53 with four payload bytes. The first data byte is 3, and the answer below reports
  // strip 3.
  Fill(Control<QTableWidget>(page, "editUSBCommand"), {{Page::kUSBOpcodeRow, "$53"}, {Page::kUSBPayloadLengthRow, "4"},
                              {Page::kUSBFirstDataRow, "3"}});
  Control<QPushButton>(page, "btnUSBMsgExecute")->click();
  EXPECT_TRUE(Control<QLabel>(page, "lblUSBRoundTrip")->text().contains("waiting")) << Control<QLabel>(page, "lblUSBRoundTrip")->text().toStdString();
  // The answer, and a frame whose payload is shorter than its record.
  test::Packet shortFrame(128, 0);
  // Byte 0 is the opcode, byte 1 the revision and byte 2 the payload length. Here it is 2 while
  // the strip record needs 7, so decoding must fail with a Problem child.
  shortFrame[0] = MPU_OP_STRIP_PARAMS;
  shortFrame[1] = 1;
  shortFrame[2] = 2;  // payload length 2 of 7
  ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{3, 1, 0, 1, 21, 0})});
  Unit().Push(0x81, shortFrame);
  // Three items are expected in arrival order: the decoded answer, the marker pushed by
  // ShowReports, and the short frame.
  ASSERT_TRUE(test::WaitFor([&] { return Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItemCount() >= 3; }));

  QTreeWidgetItem* answer = Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItem(0);
  EXPECT_EQ(answer->text(1), "MPU_OP_STRIP_PARAMS");
  EXPECT_TRUE(answer->font(1).bold());
  // Column 0 holds the time since Execute as "+… ms". Column 2 sums up the decoded fields, and the
  // children list each field with the Header first.
  EXPECT_TRUE(answer->text(0).startsWith("+")) << answer->text(0).toStdString();
  EXPECT_TRUE(answer->text(0).endsWith(" ms"));
  EXPECT_TRUE(answer->text(2).contains("StripId=3")) << answer->text(2).toStdString();
  EXPECT_TRUE(answer->text(2).contains("SourceId=21")) << answer->text(2).toStdString();
  QStringList fields;
  for (int i = 0; i < answer->childCount(); ++i) fields << answer->child(i)->text(1);
  EXPECT_TRUE(fields.contains("Header"));
  EXPECT_TRUE(fields.contains("SourceId"));
  EXPECT_FALSE(fields.contains("Problem"));
  // The marker that ShowReports pushed is listed too: every frame counts.
  EXPECT_EQ(Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItem(1)->text(1), "MPU_OP_MARKER");

  QTreeWidgetItem* bad = Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItem(2);
  QStringList problems;
  for (int i = 0; i < bad->childCount(); ++i)
    if (bad->child(i)->text(1) == "Problem") problems << bad->child(i)->text(2);
  EXPECT_FALSE(problems.isEmpty());
  // Once answers arrive, the round-trip label replaces "waiting" and starts with the opcode sent.
  EXPECT_TRUE(Control<QLabel>(page, "lblUSBRoundTrip")->text().contains("round trip")) << Control<QLabel>(page, "lblUSBRoundTrip")->text().toStdString();
  EXPECT_TRUE(Control<QLabel>(page, "lblUSBRoundTrip")->text().startsWith("Opcode $53"));
}

// kMaxAnswers + 9 reports plus the marker that ShowReports pushes make kMaxAnswers + 10 frames.
// Only kMaxAnswers are listed, so the label counts 10 not listed.
TEST_F(CommandAssembly, AnswersAreBoundedAndAFreshExecuteStartsOver) {
  Fill(Control<QTableWidget>(page, "editUSBCommand"), {{Page::kUSBOpcodeRow, "$53"}, {Page::kUSBPayloadLengthRow, "4"}});
  Control<QPushButton>(page, "btnUSBMsgExecute")->click();
  for (int i = 0; i < Page::kMaxAnswers + 9; ++i)
    Report(TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{0, 1, 0, 0, 0, 0}));
  ShowReports({});
  EXPECT_EQ(Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItemCount(), Page::kMaxAnswers);
  EXPECT_TRUE(Control<QLabel>(page, "lblUSBRoundTrip")->text().contains("(10 not listed)")) << Control<QLabel>(page, "lblUSBRoundTrip")->text().toStdString();

  // A new Execute empties the list and the overflow note before any answer comes in.
  Control<QPushButton>(page, "btnUSBMsgExecute")->click();
  EXPECT_EQ(Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItemCount(), 0);
  EXPECT_FALSE(Control<QLabel>(page, "lblUSBRoundTrip")->text().contains("not listed"));
}

// The three send buttons and the clock field need an open connection, while the two Clear buttons
// keep working when it is closed.
TEST_F(CommandAssembly, SendingControlsWorkOnlyWhileOpen) {
  QWidget* const sending[] = {Control<QPushButton>(page, "btnUSBMsgExecute"), Control<QPushButton>(page, "btnABMsgRead"), Control<QPushButton>(page, "btnABMsgWrite"),
                              Control<QSpinBox>(page, "editABClockSpeed")};
  for (QWidget* w : sending) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  form->DisconnectMPU();
  ASSERT_EQ(form->MPU().ConnectionStatus(), csClosed);
  for (QWidget* w : sending) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(Control<QPushButton>(page, "btnUSBMsgClear")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(page, "btnABMsgClear")->isEnabled());

  // A read the device refuses leaves the values as they are.
  Fill(Control<QTableWidget>(page, "editABCommand"), {{Page::kABDataLengthRow, "1"}, {Page::kABFirstDataRow, "$5"}});
  // Enables Read by hand on the closed connection, so the device refuses the request. The value
  // rows must then keep "$5", because clearing only follows a read that was sent.
  Control<QPushButton>(page, "btnABMsgRead")->setEnabled(true);
  Control<QPushButton>(page, "btnABMsgRead")->click();
  EXPECT_EQ(Cell(Control<QTableWidget>(page, "editABCommand"), Page::kABFirstDataRow), "$5");
}

// Against the simulated unit: registers written are read back, and the
// clock field sets the board's clock.
class CommandAssemblyOnSimulatedUnit : public ::testing::Test {
 protected:
  // Builds the form on a simulated driver wrapping one simulated unit, so frames make the full
  // round trip. Error boxes are silenced so a failure cannot block the test.
  void SetUp() override {
    sim::SimulatorConfig config;
    config.MeteringInterval = std::chrono::milliseconds(0);
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    form->ShowErrorBox = [](const QString&, const QString&) {};
    form->show();
    page = form->PageOf<TCommandAssemblyPage>();
    // Read is disabled until the connection opens. The Connect click then opens it, and the wait
    // runs until the status reports opened.
    ASSERT_FALSE(Control<QPushButton>(page, "btnABMsgRead")->isEnabled());
    QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
  }
  // Deactivates the connection before the form is destroyed, while the form still exists.
  void TearDown() override {
    form->MPU().SetActive(false);
    form.reset();
  }
  // Reads and writes column 1 of the audio-board grid, as the scripted-unit fixture's helpers do.
  QString Cell(int row) const { return Control<QTableWidget>(page, "editABCommand")->item(row, 1)->text(); }
  void Fill(const Cells& cells) {
    for (const auto& [row, text] : cells) Control<QTableWidget>(page, "editABCommand")->item(row, 1)->setText(text);
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  Page* page = nullptr;
};

// Writes three registers at $20 and reads them back. Decimal 4660 is 0x1234, so the unit returns
// "$1234" for both of the first two rows.
TEST_F(CommandAssemblyOnSimulatedUnit, WrittenRegistersReadBack) {
  constexpr int D = Page::kABFirstDataRow;
  Fill({{Page::kABAddressRow, "$20"}, {Page::kABDataLengthRow, "3"}, {D, "$1234"}, {D + 1, "4660"}, {D + 2, "$FFFF"}});
  QTest::mouseClick(Control<QPushButton>(page, "btnABMsgWrite"), Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>(page, "btnABMsgRead"), Qt::LeftButton);
  ASSERT_TRUE(test::WaitFor([&] { return Cell(Page::kABAddressRow) == "$0020"; }));
  EXPECT_EQ(Cell(Page::kABDataLengthRow), "3");
  EXPECT_EQ(Cell(D), "$1234");
  EXPECT_EQ(Cell(D + 1), "$1234");
  EXPECT_EQ(Cell(D + 2), "$FFFF");
  // The read cleared every data row and the answer fills only three, so the fourth row stays "0".
  EXPECT_EQ(Cell(D + 3), "0");
}

// The unit answers opcode $53 with a strip-parameter frame. The wait scans the whole answer list
// because other frames may come before it.
TEST_F(CommandAssemblyOnSimulatedUnit, ExecuteShowsTheUnitsAnswer) {
  auto* usb = Control<QTableWidget>(page, "editUSBCommand");
  for (const auto& [row, text] : Cells{{Page::kUSBOpcodeRow, "$53"}, {Page::kUSBPayloadLengthRow, "4"},
                                       {Page::kUSBFirstDataRow, "2"}})
    usb->item(row, 1)->setText(text);
  QTest::mouseClick(Control<QPushButton>(page, "btnUSBMsgExecute"), Qt::LeftButton);
  ASSERT_TRUE(test::WaitFor([&] {
    for (int i = 0; i < Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItemCount(); ++i)
      if (Control<QTreeWidget>(page, "lstUSBAnswers")->topLevelItem(i)->text(1) == "MPU_OP_STRIP_PARAMS") return true;
    return false;
  }));
  EXPECT_TRUE(Control<QLabel>(page, "lblUSBRoundTrip")->text().contains("round trip")) << Control<QLabel>(page, "lblUSBRoundTrip")->text().toStdString();
}

// Setting 3500 writes register $FFF at once. Reading it back gives $0DAC, which is 3500 in hex,
// and the unit's status confirms the clock.
TEST_F(CommandAssemblyOnSimulatedUnit, TheClockFieldSetsTheBoardClock) {
  Control<QSpinBox>(page, "editABClockSpeed")->setValue(3500);
  Fill({{Page::kABAddressRow, "$FFF"}, {Page::kABDataLengthRow, "1"}});
  QTest::mouseClick(Control<QPushButton>(page, "btnABMsgRead"), Qt::LeftButton);
  ASSERT_TRUE(test::WaitFor([&] { return Cell(Page::kABAddressRow) == "$0FFF"; }));
  EXPECT_EQ(Cell(Page::kABFirstDataRow), "$0DAC");
  // Sync brings the unit's status up to date before it is read, so the written clock speed shows
  // in it.
  unit->Sync();
  EXPECT_EQ(unit->Status().AudioBoardClockSpeed, 3500);
}

}  // namespace
}  // namespace mpu::pages
