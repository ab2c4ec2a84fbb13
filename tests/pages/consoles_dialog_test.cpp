// The console list dialog opened from the System page on the scripted fake
// unit: the grid and its editors, Add and Delete with their questions, the
// brightness sent at once, the two ways to close, and a console list answer
// or a disconnect while the dialog is open.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <map>

#include "pages/system/consoles_dialog.h"
#include "pages/kit/spin_edit.h"
#include "pages/system_fixture.h"

namespace mpu::pages {
namespace {

using Dialog = TConsolesDialog;

// Fixture that loads a two-console list into the System page, drains what was sent, and opens the
// dialog through the page's button. answerYes, questions, errorBoxes and infoBoxes come from
// SystemOnFakeUnit: the first answers each question box, and the others record what the boxes
// showed.
class ConsolesDialog : public SystemOnFakeUnit {
 protected:
  void SetUp() override {
    SystemOnFakeUnit::SetUp();
    // Each console is a type, a strip count and a stored brightness; the grid shows the brightness
    // one higher, so 2 and 3 appear as "3" and "4".
    ShowReports({ConsoleList({{MPU_CONSOLE_TYPE_VESTREL, 8, 2}, {MPU_CONSOLE_TYPE_FENDRAL, 4, 3}})});
    // Draining here keeps the setup's frames out of every test's Sent() checks.
    Sent();
    // The dialog is fetched before the click, so the click must show this same instance.
    dialog = form->PageOf<TConsolesDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(Control<QPushButton>(page, "btnConsoleManager"), Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    grid = Control<QTableWidget>(dialog, "lvConsoles");
  }

  // Texts of all columns of one grid row, in column order.
  QStringList Row(int row) const {
    QStringList cells;
    for (int c = 0; c < Dialog::kColumnCount; ++c) cells << grid->item(row, c)->text();
    return cells;
  }
  // The footer's strip count cell, which holds the sum of all consoles' strips.
  QString Total() const { return Control<QTableWidget>(dialog, "lvConsolesFooter")->item(0, Dialog::lcStripCount)->text(); }

  // Opens the cell's own editor, as a double click does.
  template <class Editor>
  Editor* OpenEditor(int row, int column) {
    const QModelIndex index = grid->model()->index(row, column);
    grid->setCurrentIndex(index);
    grid->edit(index);
    // indexWidget gives the open editor; qobject_cast yields null when the cell opened no editor
    // or one of another type, and the Vestrel strip check relies on that.
    return qobject_cast<Editor*>(grid->indexWidget(index));
  }
  // Return stores the editor's value and closes it.
  void Commit(QWidget* editor) {
    // The editor may close only after the key event is handled, so the grid is read once the
    // current cell has no widget left.
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(test::WaitFor([&] { return grid->indexWidget(grid->currentIndex()) == nullptr; }));
  }
  void Add(bool yes) {
    // Set before the click because the question box the click raises is answered from it.
    answerYes = yes;
    QTest::mouseClick(Control<QPushButton>(dialog, "cmdAddConsole"), Qt::LeftButton);
  }

  Dialog* dialog = nullptr;
  QTableWidget* grid = nullptr;
};

TEST_F(ConsolesDialog, ShowsACopyOfTheList) {
  EXPECT_EQ(dialog->windowTitle(), "Console List Management");
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  ASSERT_EQ(grid->rowCount(), 2);
  // "#" counts from 1, and the last column is the stored brightness plus one.
  EXPECT_EQ(Row(0), (QStringList{"1", "Vestrel", "Serial", "8", "3"}));
  EXPECT_EQ(Row(1), (QStringList{"2", "Fendral", "Serial", "4", "4"}));
  EXPECT_EQ(Control<QTableWidget>(dialog, "lvConsolesFooter")->item(0, Dialog::lcInterfaceType)->text(), "Total:");
  EXPECT_EQ(Total(), "12");
  // OK stays disabled until the list itself changes.
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnMoveUp")->isVisibleTo(dialog));
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnMoveDown")->isVisibleTo(dialog));
  for (int c = Dialog::lcConsoleType; c <= Dialog::lcStripCount; ++c)
    EXPECT_EQ(grid->item(0, c)->background().color(), Dialog::kKeyPropertyColor) << c;
  // Strips are set on Fendral consoles only; "#" never.
  EXPECT_FALSE(grid->item(0, Dialog::lcStripCount)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(grid->item(1, Dialog::lcStripCount)->flags() & Qt::ItemIsEditable);
  // A Vestrel strip cell is not editable, so no editor opens and the cast gives null.
  EXPECT_EQ(OpenEditor<QSpinBox>(0, Dialog::lcStripCount), nullptr);
  EXPECT_FALSE(grid->item(0, Dialog::colNumber)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(Sent().empty());
}

// A "no" adds nothing. A "yes" adds a Fendral console of 8 strips shown at brightness 6, so the
// total goes from 12 to 20 and OK is enabled.
TEST_F(ConsolesDialog, AddAsksOnceAndStopsAtTheMaximum) {
  Add(false);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], Dialog::kAddQuestion);
  EXPECT_EQ(grid->rowCount(), 2);
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());

  Add(true);
  EXPECT_EQ(questions.size(), 2u);
  ASSERT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(Row(2), (QStringList{"3", "Fendral", "Serial", "8", "6"}));
  EXPECT_EQ(Total(), "20");
  EXPECT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  Add(true);
  // Once the list is modified, Add no longer asks.
  EXPECT_EQ(questions.size(), 2u) << "the list is modified already";
  EXPECT_EQ(grid->rowCount(), 4);

  // Four rows is the most this list allows, so a fifth Add adds nothing and shows a single error
  // box.
  Add(true);
  EXPECT_EQ(grid->rowCount(), 4);
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_EQ(errorBoxes[0], "Cannot add more consoles. Total number already matches maximum possible");
  EXPECT_TRUE(Sent().empty()) << "edits stay local until written";
}

// With no row selected, Delete asks nothing. With row 0 selected and a "yes", the Fendral console
// moves up and is renumbered 1.
TEST_F(ConsolesDialog, DeleteTakesTheSelectedRow) {
  grid->clearSelection();
  QTest::mouseClick(Control<QPushButton>(dialog, "cmdDeleteConsole"), Qt::LeftButton);
  EXPECT_TRUE(questions.empty()) << "nothing selected, nothing happens";

  grid->selectRow(0);
  answerYes = true;
  QTest::mouseClick(Control<QPushButton>(dialog, "cmdDeleteConsole"), Qt::LeftButton);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], Dialog::kDeleteQuestion);
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(Row(0), (QStringList{"1", "Fendral", "Serial", "4", "4"}));
  EXPECT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  EXPECT_EQ(form->MPU().ConsoleCount(), 2) << "the component keeps its list until written";
}

TEST_F(ConsolesDialog, BrightnessGoesOutAtOnceOnlyWhileTheListIsUnchanged) {
  // The editor opens at 4, stored 3, within 1 to 8; choosing 6 sends brightness 5 for console 1 at
  // once.
  auto* spin = OpenEditor<QSpinBox>(1, Dialog::lcBrightness);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->value(), 4);
  EXPECT_EQ(spin->minimum(), 1);
  EXPECT_EQ(spin->maximum(), 8);
  spin->setValue(6);
  Commit(spin);
  auto frames = Sent(MPU_OP_CONSOLE_BRIGHTNESS);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].ConsoleBrightness().ConsoleId, 1);
  EXPECT_EQ(frames[0].ConsoleBrightness().Brightness, 5);
  EXPECT_EQ(grid->item(1, Dialog::lcBrightness)->text(), "6");
  EXPECT_FALSE(dialog->ListModified()) << "a brightness sent at once is no list change";
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());

  // A brightness edit does not turn a later no-change edit into a rewrite.
  dialog->ConsoleTypeEdited(1, -1);
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());

  // Once Add has modified the list, a brightness edit only updates the cell; it goes out with the
  // list when written.
  Add(true);
  dialog->BrightnessEdited(0, 8);
  EXPECT_TRUE(Sent().empty()) << "while the list is modified it goes out with the list";
  EXPECT_EQ(grid->item(0, Dialog::lcBrightness)->text(), "8");
}

TEST_F(ConsolesDialog, DiscardingSendsTheFormerBrightnessBack) {
  // Three immediate sends, console 1 twice. Cancel then sends each changed console once with its
  // brightness from when the dialog opened: console 0 back to 2 and console 1 back to 3.
  dialog->BrightnessEdited(1, 6);
  dialog->BrightnessEdited(1, 7);
  dialog->BrightnessEdited(0, 1);
  EXPECT_EQ(Sent(MPU_OP_CONSOLE_BRIGHTNESS).size(), 3u);
  QTest::mouseClick(Control<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  // Each console once, with what it had when the dialog opened.
  std::map<int, int> back;
  for (const TMPUCommandMsg& f : Sent(MPU_OP_CONSOLE_BRIGHTNESS))
    EXPECT_TRUE(back.emplace(f.ConsoleBrightness().ConsoleId, f.ConsoleBrightness().Brightness).second);
  EXPECT_EQ(back, (std::map<int, int>{{0, 2}, {1, 3}}));

  // Opened again and closed without a brightness change: nothing goes back.
  QTest::mouseClick(Control<QPushButton>(page, "btnConsoleManager"), Qt::LeftButton);
  ASSERT_TRUE(dialog->isVisible());
  QTest::mouseClick(Control<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  EXPECT_TRUE(Sent(MPU_OP_CONSOLE_BRIGHTNESS).empty());
}

TEST_F(ConsolesDialog, TypedCellValuesOutsideTheChoicesAreRefused) {
  // The strip editor takes steps of 4. A typed 5 is refused, leaving 4 and a refusal text, while a
  // typed 8 is accepted and committed.
  auto* strips = OpenEditor<TSpinEdit>(1, Dialog::lcStripCount);
  ASSERT_NE(strips, nullptr);
  strips->selectAll();
  QTest::keyClicks(strips, "5");
  QTest::keyClick(strips, Qt::Key_Return);
  EXPECT_EQ(strips->value(), 4);
  EXPECT_TRUE(strips->Refusal().contains("steps of 4")) << strips->Refusal().toStdString();
  strips->selectAll();
  QTest::keyClicks(strips, "8");
  Commit(strips);
  EXPECT_EQ(grid->item(1, Dialog::lcStripCount)->text(), "8");
}

TEST_F(ConsolesDialog, ValuesTheListsDoNotHoldAreNamed) {
  // Type 9 and interface 7 have no names and are shown with their numbers; Consoles[2] copies
  // Consoles[0] but on LAN.
  TMPUConsoleListMessage l;
  l.MaxConsoles = 4;
  l.MaxStrips = 32;
  l.ConsoleCount = 3;
  l.Consoles[0] = {};
  l.Consoles[0].ConsoleType = MPU_CONSOLE_TYPE_VESTREL;
  l.Consoles[0].StripCount = 4;
  l.Consoles[1] = {};
  l.Consoles[1].ConsoleId = 1;
  l.Consoles[1].ConsoleType = 9;
  l.Consoles[1].Interface = 7;
  l.Consoles[1].StripCount = 4;
  l.Consoles[2] = l.Consoles[0];
  l.Consoles[2].ConsoleId = 2;
  l.Consoles[2].Interface = MPU_CONSOLE_INTF_LAN;
  l.StripCount = 12;
  // The dialog is closed first and reopened after the answer, so it shows the new list.
  QTest::mouseClick(Control<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_CONSOLE_LIST, l)});
  QTest::mouseClick(Control<QPushButton>(page, "btnConsoleManager"), Qt::LeftButton);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(Row(1).mid(1, 2), (QStringList{"unknown (9)", "unknown (7)"}));
  EXPECT_EQ(Row(2).mid(1, 2), (QStringList{"Vestrel", "LAN"}));
}

// With on-air actions protected, OK asks kWriteQuestion. A "no" leaves the dialog open and writes
// nothing; a "yes" writes once and closes.
TEST_F(ConsolesDialog, WritingAsksFirstWhileOnAirActionsAreProtected) {
  Add(true);
  questions.clear();
  form->SetProtectOnAirActions(true);
  answerYes = false;
  QTest::mouseClick(Control<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], Dialog::kWriteQuestion);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(Sent(MPU_OP_CONSOLE_LIST_WRITE).empty());
  answerYes = true;
  QTest::mouseClick(Control<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Sent(MPU_OP_CONSOLE_LIST_WRITE).size(), 1u);
}

TEST_F(ConsolesDialog, TypeAndStripEdits) {
  // Vestrel to Fendral through the cell's list: 8 strips, and the strips
  // can now be edited.
  dialog->StripCountEdited(1, 8);
  // Console 1 goes from 4 to 8 strips, so the total is 8 + 8 = 16 and OK is enabled.
  EXPECT_EQ(Total(), "16");
  EXPECT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  auto* combo = OpenEditor<QComboBox>(0, Dialog::lcConsoleType);
  ASSERT_NE(combo, nullptr);
  // The combo holds the two types, Vestrel at index 0; switching to Fendral keeps 8 strips and
  // brightness 3.
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(combo->count(), 2);
  combo->setCurrentIndex(1);
  Commit(combo);
  EXPECT_EQ(Row(0), (QStringList{"1", "Fendral", "Serial", "8", "3"}));
  EXPECT_TRUE(grid->item(0, Dialog::lcStripCount)->flags() & Qt::ItemIsEditable);
  auto* strips = OpenEditor<QSpinBox>(0, Dialog::lcStripCount);
  ASSERT_NE(strips, nullptr);
  EXPECT_EQ(strips->singleStep(), 4);
  // The spin steps by 4, so one step down from 8 gives 4 and a total of 4 + 8 = 12.
  strips->stepDown();
  Commit(strips);
  EXPECT_EQ(grid->item(0, Dialog::lcStripCount)->text(), "4");
  EXPECT_EQ(Total(), "12");
}

// A console of 16 strips (or a brightness above 7) shows in an editor that
// cannot hold it as its nearest value: Return without a change writes
// nothing back; a change the user makes is taken.
TEST_F(ConsolesDialog, AValueTheEditorCannotShowIsWrittenBackOnlyWhenChanged) {
  // Console 0 has 16 strips and console 1 a stored brightness of 11, shown 12; both editors top
  // out at 8 and open there.
  ShowReports({ConsoleList({{MPU_CONSOLE_TYPE_FENDRAL, 16, 2}, {MPU_CONSOLE_TYPE_FENDRAL, 8, 11}})});
  ASSERT_EQ(Row(0), (QStringList{"1", "Fendral", "Serial", "16", "3"}));
  ASSERT_EQ(Row(1), (QStringList{"2", "Fendral", "Serial", "8", "12"}));
  Sent();
  const struct {
    int Row, Column;
    // The value the editor opens with, already clamped to its range.
    int Shown;
  } cells[] = {{0, Dialog::lcStripCount, 8}, {1, Dialog::lcBrightness, 8}};
  for (const auto& c : cells) {
    SCOPED_TRACE(c.Column);
    auto* spin = OpenEditor<QSpinBox>(c.Row, c.Column);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), c.Shown);
    Commit(spin);
    EXPECT_EQ(Row(0), (QStringList{"1", "Fendral", "Serial", "16", "3"}));
    EXPECT_EQ(Row(1), (QStringList{"2", "Fendral", "Serial", "8", "12"}));
    EXPECT_FALSE(dialog->ListModified());
    EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
    EXPECT_TRUE(Sent().empty());
  }

  auto* strips = OpenEditor<QSpinBox>(0, Dialog::lcStripCount);
  ASSERT_NE(strips, nullptr);
  // Stepping down from the clamped 8 gives 4 strips, and below gives brightness 7: a change the
  // user made is taken even though the editor started from a clamped view.
  strips->stepDown();
  Commit(strips);
  EXPECT_EQ(grid->item(0, Dialog::lcStripCount)->text(), "4");
  EXPECT_TRUE(dialog->ListModified());
  auto* brightness = OpenEditor<QSpinBox>(1, Dialog::lcBrightness);
  ASSERT_NE(brightness, nullptr);
  brightness->stepDown();
  Commit(brightness);
  EXPECT_EQ(grid->item(1, Dialog::lcBrightness)->text(), "7");
}

TEST_F(ConsolesDialog, AnEditThatChangesNothingKeepsTheListModified) {
  Add(true);
  ASSERT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  // The unchanged first console: its type left with no item, its strip
  // count set to what it is.
  dialog->ConsoleTypeEdited(0, -1);
  dialog->StripCountEdited(1, 4);
  auto* combo = OpenEditor<QComboBox>(1, Dialog::lcConsoleType);
  ASSERT_NE(combo, nullptr);
  // Committing the combo without choosing anything else must not clear the modified state.
  Commit(combo);
  EXPECT_TRUE(dialog->ListModified());
  EXPECT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
}

TEST_F(ConsolesDialog, CloseAndDiscardAsksForTheListAgain) {
  // Cancel with unsaved edits sends only a console list request with an empty payload, and the
  // component keeps its two consoles.
  Add(true);
  QTest::mouseClick(Control<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  const auto frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Opcode(), MPU_OP_CONSOLE_LIST);
  EXPECT_EQ(frames[0].PayloadLen(), 0);
  EXPECT_EQ(form->MPU().ConsoleCount(), 2);
}

TEST_F(ConsolesDialog, WriteListSendsTheEditedList) {
  // After Add and deleting row 0, the old Fendral console (4 strips, stored 3) and the added one
  // (8 strips, stored 5) remain. The added one is Serial at CR1.
  Add(true);
  grid->selectRow(0);
  QTest::mouseClick(Control<QPushButton>(dialog, "cmdDeleteConsole"), Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  const auto frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].Opcode(), MPU_OP_CONSOLE_LIST_WRITE);
  const TMPUConsoleListMessage list = frames[0].ConsoleList();
  ASSERT_EQ(list.ConsoleCount, 2);
  // Renumbered by position.
  EXPECT_EQ(list.Consoles[0].ConsoleId, 0);
  EXPECT_EQ(list.Consoles[0].ConsoleType, MPU_CONSOLE_TYPE_FENDRAL);
  EXPECT_EQ(list.Consoles[0].StripCount, 4);
  EXPECT_EQ(list.Consoles[0].Brightness, 3);
  EXPECT_EQ(list.Consoles[1].ConsoleId, 1);
  EXPECT_EQ(list.Consoles[1].StripCount, 8);
  EXPECT_EQ(list.Consoles[1].Brightness, 5);
  EXPECT_EQ(list.Consoles[1].Interface, MPU_CONSOLE_INTF_SERIAL);
  EXPECT_EQ(list.Consoles[1].Location, MPU_LOCATION_CR1);
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(ConsolesDialog, AListAnswerWhileOpenRefreshesOrKeepsTheEdits) {
  // Unchanged: the new list shows.
  ShowReports({ConsoleList({{MPU_CONSOLE_TYPE_FENDRAL, 8, 7}})});
  ASSERT_TRUE(dialog->isVisible());
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(Row(0), (QStringList{"1", "Fendral", "Serial", "8", "8"}));

  // Edited: the answer frees the component's consoles; the edits stay and
  // are what gets written.
  Add(true);
  // Shown 2 means stored 1, the first brightness in the written list.
  dialog->BrightnessEdited(0, 2);
  // With the list edited, this three-console answer leaves the grid at its two rows.
  ShowReports({ConsoleList({{MPU_CONSOLE_TYPE_VESTREL, 8, 0}, {MPU_CONSOLE_TYPE_VESTREL, 8, 0},
                        {MPU_CONSOLE_TYPE_VESTREL, 8, 0}})});
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(Row(0), (QStringList{"1", "Fendral", "Serial", "8", "2"}));
  // Shown 3 is stored 2 and goes out with the 4 strips.
  dialog->BrightnessEdited(1, 3);
  dialog->StripCountEdited(1, 4);
  QTest::mouseClick(Control<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  const auto frames = Sent(MPU_OP_CONSOLE_LIST_WRITE);
  ASSERT_EQ(frames.size(), 1u);
  const TMPUConsoleListMessage list = frames[0].ConsoleList();
  ASSERT_EQ(list.ConsoleCount, 2);
  EXPECT_EQ(list.Consoles[0].Brightness, 1);
  EXPECT_EQ(list.Consoles[1].Brightness, 2);
  EXPECT_EQ(list.Consoles[1].StripCount, 4);
}

TEST_F(ConsolesDialog, ADisconnectWhileOpenClosesItAndSaysSo) {
  // The dialog closes at once, but the info box may come later, hence the wait; no list is
  // written.
  Add(true);
  form->DisconnectMPU();
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_TRUE(test::WaitFor([&] { return !infoBoxes.empty(); }));
  EXPECT_EQ(infoBoxes[0], Dialog::kConnectionClosedText);
  EXPECT_TRUE(Sent(MPU_OP_CONSOLE_LIST_WRITE).empty());
  // A late edit of what is left of it sends nothing.
  dialog->BrightnessEdited(0, 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConsolesDialog, AWriteThatCannotGoOutSaysWhy) {
  // CommitConsoleListCopy returns an empty string when the write goes out, and otherwise the
  // reason it did not. Here the reasons are an empty list, five consoles where at most four are
  // taken, and a closed connection.
  TAldraneMPU& mpu = form->MPU();
  const std::vector<TMPUConsole> one = {
      TMPUConsole(0, MPU_CONSOLE_TYPE_FENDRAL, MPU_CONSOLE_INTF_SERIAL, 0, MPU_LOCATION_CR1, 8, 5)};
  EXPECT_EQ(CommitConsoleListCopy(mpu, {}), "The console list is empty: nothing was written.");
  const std::vector<TMPUConsole> five(5, one[0]);
  EXPECT_EQ(CommitConsoleListCopy(mpu, five),
            "The console list was not written: the MPU takes at most 4 consoles.");
  EXPECT_EQ(mpu.ConsoleCount(), 2) << "a list that cannot go out leaves the component's list alone";
  EXPECT_EQ(CommitConsoleListCopy(mpu, one), "");
  EXPECT_EQ(Sent(MPU_OP_CONSOLE_LIST_WRITE).size(), 1u);
  // The dialog is closed before the disconnect, and the last call then meets the closed connection
  // on its own.
  dialog->reject();
  form->DisconnectMPU();
  EXPECT_EQ(CommitConsoleListCopy(mpu, one),
            "The console list was not written: the connection to the MPU is closed.");
}

}  // namespace
}  // namespace mpu::pages
