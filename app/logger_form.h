// TLoggerForm: the trace log window. It keeps the last 501 lines (the
// oldest go as new ones come), finds text in them, and saves them in the
// encoding the user picks.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace mpu::app {

enum class LogEncoding { Ansi, Utf16LE, Utf16BE, Utf8 };

// The bytes of a saved log: every line followed by CR LF, with the byte
// order mark a Windows editor writes (none for ANSI, which is ISO 8859-1
// with '?' for characters it lacks).
QByteArray EncodeLogLines(const QStringList& lines, LogEncoding encoding);

class TLoggerForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 501;

  explicit TLoggerForm(QWidget* parent = nullptr);

  // Appends a line; when the list holds 501 lines the oldest goes. The
  // list follows new lines only while it is scrolled to its end, so that
  // older lines can be read while new ones come in (they stay where they
  // are on the screen when the oldest line goes).
  void LogMesg(const QString& aMsg);
  // Selects the next (or previous) line that contains `text` (case does
  // not matter), from the current line, wrapping around; false when none.
  bool FindText(const QString& text, bool forward = true);
  // The selected lines in list order, one per line; copied with Ctrl+C or
  // the context menu.
  QString SelectedText() const;
  void CopySelection() const;
  QStringList Lines() const;
  void Clear();

  // Writes the lines to `fileName`; false (with the reason in `error`) when
  // the file cannot be written.
  bool SaveTo(const QString& fileName, LogEncoding encoding, QString* error = nullptr) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SaveClicked();

  QListWidget* lbTraceMessages;
  QLineEdit* editSearch;
  QPushButton* btnFindPrev;
  QPushButton* btnFindNext;
  QPushButton* btnClear;
  QPushButton* btnSave;
  QPushButton* btnHide;
};

}  // namespace mpu::app
