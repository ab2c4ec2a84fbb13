// TLoggerForm: the trace log. It keeps the last 501 lines (the oldest go as
// new ones come), finds text in them, and saves them in the encoding the
// user picks. The main window shows it in a dock; on its own it is a
// window.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include <functional>

class QFileDialog;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace mpu::platform {
class TRecentFolders;
}

namespace mpu::app {

enum class LogEncoding { Ansi, Utf16LE, Utf16BE, Utf8 };

// The bytes of a saved log: every line followed by CR LF, with the byte
// order mark a Windows editor writes (none for ANSI, which is ISO 8859-1
// with '?' for characters it lacks).
QByteArray EncodeLogLines(const QStringList& lines, LogEncoding encoding);

class TLoggerForm : public QWidget {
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
  // "Save": the save dialog, in the folder last used for text files (else
  // the home folder), then the file in the chosen encoding.
  void SaveClicked();

  // The folders last used (the window's); none: the home folder.
  platform::TRecentFolders* Folders = nullptr;
  // Hooks (replaced by tests): runs the prepared save dialog, true when a
  // file was chosen; shows an error box (title, text).
  std::function<bool(QFileDialog&)> ExecFileDialog;
  std::function<void(const QString&, const QString&)> ShowErrorBox;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QListWidget* lbTraceMessages;
  QLineEdit* editSearch;
  QPushButton* btnFindPrev;
  QPushButton* btnFindNext;
  QPushButton* btnClear;
  QPushButton* btnSave;
  QPushButton* btnHide;
};

}  // namespace mpu::app
