// The trace log window: the ring of 501 lines, search, following new lines
// only at the end, copying selected lines, and the bytes of each encoding.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/logger_form.h"

namespace mpu::app {
namespace {

// The log used to empty itself at the 502nd line, losing the connect lines
// and whatever a reader was looking at; it keeps the last 501 lines.
TEST(TraceLog, KeepsTheLast501LinesAsARing) {
  // Each LogMesg adds one line; 501 lines fill the ring exactly, so nothing is dropped yet and the
  // 502nd line pushes out only "1", leaving "2" to "502".
  TLoggerForm log;
  for (int i = 1; i <= 501; ++i) log.LogMesg(QString::number(i));
  EXPECT_EQ(log.Lines().size(), 501);
  log.LogMesg("502");
  QStringList expected;
  for (int i = 2; i <= 502; ++i) expected << QString::number(i);
  EXPECT_EQ(log.Lines(), expected);
  // After 1200 lines the ring holds the last 501, so the oldest kept is 1200 - 501 + 1 = 700.
  for (int i = 503; i <= 1200; ++i) log.LogMesg(QString::number(i));
  EXPECT_EQ(log.Lines().size(), 501);
  EXPECT_EQ(log.Lines().front(), "700");
  EXPECT_EQ(log.Lines().back(), "1200");
  log.Clear();
  EXPECT_TRUE(log.Lines().isEmpty());
}

TEST(TraceLog, LinesBeingReadStayInViewWhileTheOldestGo) {
  TLoggerForm log;
  log.show();
  auto* list = log.findChild<QListWidget*>("lbTraceMessages");
  ASSERT_NE(list, nullptr);
  for (int i = 1; i <= 501; ++i) log.LogMesg(QString::number(i));
  // Rows count from zero and no line has been dropped yet, so row 199 holds "200"; the top-left
  // pixel of the viewport shows which line is on top.
  list->scrollToItem(list->item(199), QAbstractItemView::PositionAtTop);  // line "200" on top
  ASSERT_EQ(list->itemAt(QPoint(1, 1))->text(), "200");
  // Nineteen more lines push out "1" to "19", so "200" moves up to row 180; the list must shift
  // its scroll position by the rows removed to keep "200" on top, and the oldest kept becomes 520
  // - 501 + 1 = 20.
  for (int i = 502; i <= 520; ++i) log.LogMesg(QString::number(i));
  EXPECT_EQ(list->itemAt(QPoint(1, 1))->text(), "200");
  EXPECT_EQ(log.Lines().front(), "20");
}

TEST(TraceLog, FindsTextForwardAndBackWrappingAround) {
  TLoggerForm log;
  log.show();
  auto* list = log.findChild<QListWidget*>("lbTraceMessages");
  auto* search = log.findChild<QLineEdit*>("editSearch");
  ASSERT_NE(search, nullptr);
  // Two of the four lines hold "session" in different cases, rows 1 and 3, so the upper-case
  // search below shows that matching ignores case.
  for (const char* line : {"12:00 | Connected", "12:01 | session logged on", "12:02 | fader", "12:03 | Session ended"})
    log.LogMesg(line);
  search->setText("SESSION");
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_TRUE(log.isVisible());  // Enter finds; it does not close the window
  // Find next starts after the current row: from row 1 it reaches row 3, then wraps past the end
  // back to row 1, and find previous from row 1 wraps back to row 3.
  log.findChild<QPushButton*>("btnFindNext")->click();
  EXPECT_EQ(list->currentRow(), 3);
  log.findChild<QPushButton*>("btnFindNext")->click();
  EXPECT_EQ(list->currentRow(), 1);  // wrapped
  log.findChild<QPushButton*>("btnFindPrev")->click();
  EXPECT_EQ(list->currentRow(), 3);
  EXPECT_EQ(log.SelectedText(), "12:03 | Session ended");
  // A search without a match returns false and leaves the current row where it was.
  EXPECT_FALSE(log.FindText("nowhere"));
  EXPECT_EQ(list->currentRow(), 3);
}

TEST(TraceLog, FollowsNewLinesOnlyWhileScrolledToTheEnd) {
  TLoggerForm log;
  log.show();
  auto* list = log.findChild<QListWidget*>("lbTraceMessages");
  ASSERT_NE(list, nullptr);
  // Two hundred lines are enough to give the shown list a scroll range, which the assertion checks
  // before the scroll position means anything.
  for (int i = 1; i <= 200; ++i) log.LogMesg(QString::number(i));
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // The user reads older lines: new ones do not move the list.
  bar->setValue(10);
  log.LogMesg("201");
  log.LogMesg("202");
  EXPECT_EQ(bar->value(), 10);
  // Back at the end, it follows again.
  bar->setValue(bar->maximum());
  log.LogMesg("203");
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(list->item(list->count() - 1)->text(), "203");
}

TEST(TraceLog, SeveralSelectedLinesAreCopiedInListOrder) {
  TLoggerForm log;
  log.show();
  auto* list = log.findChild<QListWidget*>("lbTraceMessages");
  ASSERT_NE(list, nullptr);
  for (const char* line : {"a", "b", "c", "d", "e"}) log.LogMesg(line);
  // Click, then Shift+click and Ctrl+click, as a user selects.
  auto click = [list](int row, Qt::KeyboardModifiers mods) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->visualItemRect(list->item(row)).center());
  };
  // Rows 1 to 2 come from the Shift range and row 4 from Ctrl, so the selection is b, c and e.
  click(1, Qt::NoModifier);
  click(2, Qt::ShiftModifier);
  click(4, Qt::ControlModifier);
  // Selected lines are joined with a newline in list order, with no newline after the last.
  EXPECT_EQ(log.SelectedText(), "b\nc\ne");
  QApplication::clipboard()->clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "b\nc\ne");
  // Ctrl+A selects every line.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(log.SelectedText(), "a\nb\nc\nd\ne");
}

TEST(TraceLog, EncodingsByteForByte) {
  // The lines hold a character outside ASCII and one outside Latin-1, so each encoding must show
  // how it handles both.
  const QStringList lines = {QString::fromUtf8("A\u00e9"), QString::fromUtf8("\u20ac")};
  struct Case {
    LogEncoding Encoding;
    QByteArray Bytes;
  };
  // The lengths are given because the UTF-16 literals hold zero bytes that would end a plain C
  // string; every line ends in CR LF, and in the ANSI case the euro sign becomes "?".
  const Case cases[] = {
      {LogEncoding::Ansi, QByteArray("A\xE9\r\n?\r\n", 7)},
      {LogEncoding::Utf8, QByteArray("\xEF\xBB\xBF" "A\xC3\xA9\r\n\xE2\x82\xAC\r\n", 13)},
      {LogEncoding::Utf16LE, QByteArray("\xFF\xFE" "A\0\xE9\0\r\0\n\0\xAC\x20\r\0\n\0", 16)},
      {LogEncoding::Utf16BE, QByteArray("\xFE\xFF" "\0A\0\xE9\0\r\0\n\x20\xAC\0\r\0\n", 16)},
  };
  // Both sides are compared as spaced hex text, so a failure prints the differing bytes in a
  // readable form.
  for (const Case& c : cases)
    EXPECT_EQ(EncodeLogLines(lines, c.Encoding).toHex(' ').toStdString(), c.Bytes.toHex(' ').toStdString());
}

TEST(TraceLog, SaveWritesTheFileAndReportsFailure) {
  TLoggerForm log;
  log.LogMesg("12:00:00 | Connection to MPU established");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("Tracelog.txt");
  // With UTF-8 the file starts with the byte order mark, and the single line ends in CR LF.
  ASSERT_TRUE(log.SaveTo(path, LogEncoding::Utf8));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF" "12:00:00 | Connection to MPU established\r\n"));
  QString error;
  // The folder does not exist, so opening the file fails; SaveTo returns false and fills the error
  // text it is given.
  EXPECT_FALSE(log.SaveTo(dir.filePath("missing/dir/x.txt"), LogEncoding::Ansi, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace mpu::app
