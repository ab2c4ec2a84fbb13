/*
 * Builds the trace-log widget: a list of lines capped at kMaxLines, a find row above it, and
 * Clear, Save and Hide buttons below. New lines arrive through LogMesg, and finding, copying and
 * saving all read the same list; SaveTo turns it into bytes with EncodeLogLines. Saving goes
 * through the ExecFileDialog and ShowErrorBox hooks set in the constructor, so a replacement can
 * run the dialog and report errors without a user.
 */
#include "app/logger_form.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "controls/file_dialog.h"
#include "platform/recent_folders.h"

namespace mpu::app {

QByteArray EncodeLogLines(const QStringList& lines, LogEncoding encoding) {
  QString text;
  // Every line, the last included, ends with CR LF. An empty list gives no text, so the output is
  // only the byte order mark, or nothing at all for ANSI.
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  QByteArray out;
  switch (encoding) {
    case LogEncoding::Ansi:
      out = text.toLatin1();  // characters outside ISO 8859-1 become '?'
      break;
    case LogEncoding::Utf8:
      // UTF-8 gets the three-byte mark EF BB BF in front.
      out = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
      break;
    case LogEncoding::Utf16LE:
    case LogEncoding::Utf16BE: {
      const bool le = encoding == LogEncoding::Utf16LE;
      // Two bytes of mark, plus two for each UTF-16 unit.
      out.reserve(2 + text.size() * 2);
      out.append(le ? "\xFF\xFE" : "\xFE\xFF", 2);
      // Works on UTF-16 code units, so a character outside the basic plane is written as its
      // surrogate pair. 'A' (0x0041) becomes 41 00 in little-endian and 00 41 in big-endian.
      for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (le) {
          out.append(lo);
          out.append(hi);
        } else {
          out.append(hi);
          out.append(lo);
        }
      }
      break;
    }
  }
  return out;
}

TLoggerForm::TLoggerForm(QWidget* parent) : QWidget(parent) {
  setObjectName("LoggerForm");
  setWindowTitle("Trace Log");
  resize(760, 520);
  // Default hooks: a modal run of the dialog, where accepted means a file was chosen, and a
  // critical message box parented to the form.
  ExecFileDialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
  ShowErrorBox = [this](const QString& title, const QString& text) { QMessageBox::critical(this, title, text); };

  lbTraceMessages = new QListWidget(this);
  lbTraceMessages->setObjectName("lbTraceMessages");
  lbTraceMessages->setUniformItemSizes(true);
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  lbTraceMessages->setFont(mono);
  // Several lines can be selected (Shift, Ctrl, dragging) and copied.
  lbTraceMessages->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The context menu shows exactly the actions added to the list below.
  lbTraceMessages->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction("Copy", lbTraceMessages);
  copy->setObjectName("actCopy");
  connect(copy, &QAction::triggered, this, &TLoggerForm::CopySelection);
  auto* selectAll = new QAction("Select All", lbTraceMessages);
  selectAll->setObjectName("actSelectAll");
  connect(selectAll, &QAction::triggered, lbTraceMessages, &QListWidget::selectAll);
  lbTraceMessages->addActions({copy, selectAll});
  // The list's own Ctrl+C copies only the current line; Ctrl+A is its own.
  lbTraceMessages->installEventFilter(this);

  editSearch = new QLineEdit(this);
  editSearch->setObjectName("editSearch");
  editSearch->setPlaceholderText("Find in the log");
  editSearch->setClearButtonEnabled(true);
  btnFindPrev = new QPushButton("Previous", this);
  btnFindPrev->setObjectName("btnFindPrev");
  btnFindPrev->setToolTip("The previous line that contains the text");
  btnFindNext = new QPushButton("Next", this);
  btnFindNext->setObjectName("btnFindNext");
  btnFindNext->setToolTip("The next line that contains the text (Enter)");

  btnClear = new QPushButton("Clear", this);
  btnClear->setObjectName("btnClear");
  btnClear->setToolTip("Clear trace log");
  btnSave = new QPushButton("Save", this);
  btnSave->setObjectName("btnSave");
  btnSave->setToolTip("Save log entires to a file");
  btnHide = new QPushButton("Hide", this);
  btnHide->setObjectName("btnHide");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnClear);
  buttons->addWidget(btnSave);
  buttons->addStretch(1);
  buttons->addWidget(btnHide);
  auto* search = new QHBoxLayout;
  search->addWidget(editSearch, 1);
  search->addWidget(btnFindPrev);
  search->addWidget(btnFindNext);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(search);
  layout->addWidget(lbTraceMessages, 1);
  layout->addLayout(buttons);

  connect(btnClear, &QPushButton::clicked, this, &TLoggerForm::Clear);
  connect(btnSave, &QPushButton::clicked, this, &TLoggerForm::SaveClicked);
  // In a dock the dock goes, on its own the window.
  connect(btnHide, &QPushButton::clicked, this, [this] { (isWindow() ? this : parentWidget())->hide(); });
  // Enter and Next search forward and Previous searches backward, each starting from the current
  // row.
  connect(editSearch, &QLineEdit::returnPressed, this, [this] { FindText(editSearch->text(), true); });
  connect(btnFindNext, &QPushButton::clicked, this, [this] { FindText(editSearch->text(), true); });
  connect(btnFindPrev, &QPushButton::clicked, this, [this] { FindText(editSearch->text(), false); });
}

void TLoggerForm::LogMesg(const QString& aMsg) {
  const QScrollBar* bar = lbTraceMessages->verticalScrollBar();
  // The end-of-view test is made before anything changes, since removing and adding lines moves
  // the scroll bar.
  const bool atEnd = bar->value() == bar->maximum();
  // The line at the top of the view, to keep it there while older lines go.
  QListWidgetItem* top = atEnd ? nullptr : lbTraceMessages->itemAt(QPoint(1, 1));
  // Trims to 500 lines before adding, so the list holds at most 501. If the top line is about to
  // go, the next line becomes the anchor before the delete, so top never points at a deleted item;
  // with 501 lines and row 0 at the top, row 1 becomes top and the list ends at 501 again.
  while (lbTraceMessages->count() >= kMaxLines) {
    if (top == lbTraceMessages->item(0)) top = lbTraceMessages->item(1);
    delete lbTraceMessages->takeItem(0);
  }
  lbTraceMessages->addItem(aMsg);
  // At the end the view follows new lines. Otherwise the anchor is put back at the top, and a null
  // anchor (no item at that point) leaves the view alone.
  if (atEnd) lbTraceMessages->scrollToBottom();
  else if (top) lbTraceMessages->scrollToItem(top, QAbstractItemView::PositionAtTop);
}

bool TLoggerForm::FindText(const QString& text, bool forward) {
  const int rows = lbTraceMessages->count();
  const QString needle = text.trimmed();
  // An empty needle or an empty list returns false without changing the field's colour.
  if (needle.isEmpty() || rows == 0) return false;
  // With no current row the search starts just outside the list: -1 going forward, so the first
  // step is row 0, and rows going backward, so it is the last row.
  const int from = lbTraceMessages->currentRow() >= 0 ? lbTraceMessages->currentRow() : (forward ? -1 : rows);
  for (int step = 1; step <= rows; ++step) {
    // The double modulo wraps negatives: with 5 rows, going backward from 0, step 1 gives ((-1 %
    // 5) + 5) % 5 = 4. Steps run up to rows, so the current row itself is tested last.
    const int row = ((forward ? from + step : from - step) % rows + rows) % rows;
    if (lbTraceMessages->item(row)->text().contains(needle, Qt::CaseInsensitive)) {
      // The match becomes the only selection and is centred, and the field's red background is
      // cleared.
      lbTraceMessages->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
      lbTraceMessages->scrollToItem(lbTraceMessages->item(row), QAbstractItemView::PositionAtCenter);
      editSearch->setStyleSheet({});
      return true;
    }
  }
  // When no row matches, the field turns red until the next successful search.
  editSearch->setStyleSheet("background: #ffd0d0");
  return false;
}

bool TLoggerForm::eventFilter(QObject* watched, QEvent* event) {
  // Only the copy key sequence on the list is taken over, so that all selected lines are copied;
  // every other event is handled as usual.
  if (watched == lbTraceMessages && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    CopySelection();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QString TLoggerForm::SelectedText() const {
  QStringList lines;
  // Rows are visited in order, so the text follows list order, not the order of selection; lines
  // are joined with no trailing newline.
  for (int i = 0; i < lbTraceMessages->count(); ++i)
    if (lbTraceMessages->item(i)->isSelected()) lines << lbTraceMessages->item(i)->text();
  return lines.join('\n');
}

void TLoggerForm::CopySelection() const {
  const QString text = SelectedText();
  // An empty selection leaves the clipboard as it was.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

QStringList TLoggerForm::Lines() const {
  QStringList lines;
  lines.reserve(lbTraceMessages->count());
  for (int i = 0; i < lbTraceMessages->count(); ++i) lines << lbTraceMessages->item(i)->text();
  return lines;
}

void TLoggerForm::Clear() { lbTraceMessages->clear(); }

bool TLoggerForm::SaveTo(const QString& fileName, LogEncoding encoding, QString* error) const {
  QFile file(fileName);
  // Truncate replaces an existing file instead of appending to it.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error) *error = file.errorString();
    return false;
  }
  const QByteArray bytes = EncodeLogLines(Lines(), encoding);
  // A short write fails with the device's error text; the file is closed when QFile goes out of
  // scope.
  if (file.write(bytes) != bytes.size()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

void TLoggerForm::SaveClicked() {
  // An empty log opens no dialog.
  if (lbTraceMessages->count() == 0) return;
  static constexpr const char* kKind = "txt";
  QFileDialog dialog(this, "Save received messages to log file");
  PrepareFileDialog(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("Text file (*.txt)");
  dialog.setDefaultSuffix("txt");
  // The start path comes from Folders under the txt kind when Folders is set, else it is Tracelog
  // in the home folder. It is then split into the directory and the proposed file name.
  const QString start = Folders ? Folders->StartPath(kKind, {}, "Tracelog") : QDir::home().filePath("Tracelog");
  dialog.setDirectory(QFileInfo(start).path());
  dialog.selectFile(QFileInfo(start).fileName());
  // The encoding choice sits under the file type row of the dialog.
  auto* encodingBox = new QComboBox(&dialog);
  encodingBox->setObjectName("cmbEncoding");
  encodingBox->addItems({"ANSI", "Unicode (little endian)", "Unicode (big endian)", "UTF-8"});
  // The picker is placed, in a new bottom row, only when the dialog's layout is a QGridLayout;
  // otherwise it is not laid out and its index stays 0, which means ANSI.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(new QLabel("Encoding:", &dialog), row, 0);
    grid->addWidget(encodingBox, row, 1);
  }
  // A cancelled dialog, or one with no selected file, ends here without saving.
  if (!ExecFileDialog(dialog) || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  // The folder is remembered before the save is tried, so it is kept even when writing fails.
  if (Folders) Folders->Remember(kKind, file);
  // The table follows the picker's item order: index 1 is little-endian UTF-16 and 3 is UTF-8. The
  // clamp turns -1 (no current item) into 0.
  static const LogEncoding kEncodings[] = {LogEncoding::Ansi, LogEncoding::Utf16LE, LogEncoding::Utf16BE,
                                           LogEncoding::Utf8};
  QString error;
  // A failed save shows SaveTo's reason under the form's window title.
  if (!SaveTo(file, kEncodings[std::clamp(encodingBox->currentIndex(), 0, 3)], &error))
    ShowErrorBox(windowTitle(), "The trace log could not be saved: " + error);
}

}  // namespace mpu::app
