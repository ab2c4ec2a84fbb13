// The trace log window: the 501-line rule, following new lines only at the
// end, copying selected lines, and the bytes of each encoding.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/logger_form.h"

namespace mpu::app {
namespace {

TEST(TraceLog, The502ndLineEmptiesTheListFirst) {
  TLoggerForm log;
  for (int i = 1; i <= 501; ++i) log.LogMesg(QString::number(i));
  EXPECT_EQ(log.Lines().size(), 501);
  log.LogMesg("502");
  EXPECT_EQ(log.Lines(), QStringList{"502"});
  log.Clear();
  EXPECT_TRUE(log.Lines().isEmpty());
}

TEST(TraceLog, FollowsNewLinesOnlyWhileScrolledToTheEnd) {
  TLoggerForm log;
  log.show();
  auto* list = log.findChild<QListWidget*>("lbTraceMessages");
  ASSERT_NE(list, nullptr);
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
  click(1, Qt::NoModifier);
  click(2, Qt::ShiftModifier);
  click(4, Qt::ControlModifier);
  EXPECT_EQ(log.SelectedText(), "b\nc\ne");
  QApplication::clipboard()->clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "b\nc\ne");
  // Ctrl+A selects every line.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(log.SelectedText(), "a\nb\nc\nd\ne");
}

TEST(TraceLog, EncodingsByteForByte) {
  const QStringList lines = {QString::fromUtf8("A\u00e9"), QString::fromUtf8("\u20ac")};
  struct Case {
    LogEncoding Encoding;
    QByteArray Bytes;
  };
  const Case cases[] = {
      {LogEncoding::Ansi, QByteArray("A\xE9\r\n?\r\n", 7)},
      {LogEncoding::Utf8, QByteArray("\xEF\xBB\xBF" "A\xC3\xA9\r\n\xE2\x82\xAC\r\n", 13)},
      {LogEncoding::Utf16LE, QByteArray("\xFF\xFE" "A\0\xE9\0\r\0\n\0\xAC\x20\r\0\n\0", 16)},
      {LogEncoding::Utf16BE, QByteArray("\xFE\xFF" "\0A\0\xE9\0\r\0\n\x20\xAC\0\r\0\n", 16)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeLogLines(lines, c.Encoding).toHex(' ').toStdString(), c.Bytes.toHex(' ').toStdString());
}

TEST(TraceLog, SaveWritesTheFileAndReportsFailure) {
  TLoggerForm log;
  log.LogMesg("12:00:00 | Connection to MPU established");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("Tracelog.txt");
  ASSERT_TRUE(log.SaveTo(path, LogEncoding::Utf8));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF" "12:00:00 | Connection to MPU established\r\n"));
  QString error;
  EXPECT_FALSE(log.SaveTo(dir.filePath("missing/dir/x.txt"), LogEncoding::Ansi, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace mpu::app
