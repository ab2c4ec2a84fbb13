// TdlgTransferProgress ("ProgressDialog"): the window a firmware upload,
// download or programming runs behind. It lives for the whole run and is
// reused by every transfer.
//
// Abort calls the terminate handler; when that marks the dialog terminated,
// Abort is disabled and the dialog closes with Cancel. The dialog closes
// only through Abort or with a result set by the program (OK or Cancel):
// Escape and the window's close button act as Abort and do nothing while
// Abort is disabled.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace mpu::pages {

class TdlgTransferProgress : public QDialog {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(TdlgTransferProgress& Sender)>;

  explicit TdlgTransferProgress(QWidget* parent = nullptr);

  bool Terminated() const { return FTerminated; }
  void SetTerminated(bool value) { FTerminated = value; }

  // Blocks of the transfer; setting it puts the bar back to 0.
  std::uint32_t TransferSize() const { return FTransferSize; }
  void SetTransferSize(std::uint32_t blocks);

  // Abort is enabled exactly while a handler is set.
  const TNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent handler);

  QString CaptionText() const { return windowTitle(); }
  void SetCaptionText(const QString& text) { setWindowTitle(text); }
  QString StatusText() const;
  void SetStatusText(const QString& text);
  // The tooltip of Cancel (why it no longer stops anything).
  void SetCancelHint(const QString& text);

  // Progress in blocks: the bar shows blocks / TransferSize (nothing while
  // the size is 0).
  void SetTransfered(std::uint32_t blocks);
  // The bar's position in percent.
  void SetProgress(int percent);
  int Progress() const;

  // A running bar without a position (true) or the normal bar (false).
  bool Waiting() const { return FWaiting; }
  void SetWaiting(bool waiting);

  // Ends the modal run with `result` (Accepted for OK, Rejected for Cancel).
  void SetModalResult(int result);
  // Closes with Cancel when shown and not terminated (the connection was
  // closed or the program ends).
  void CancelIfRunning();
  // Lets the user close a window whose transfer cannot be aborted: the
  // button becomes "Close" and only ends the wait (the dialog counts as
  // terminated afterwards).
  void AllowClose(const QString& status);

 public slots:
  void done(int result) override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Controls (object names as the controls are known).
  QLabel* lblStatus = nullptr;
  QProgressBar* pgbProgress = nullptr;
  QPushButton* btnCancel = nullptr;

  void AbortClick();

  bool FTerminated = false;
  bool FWaiting = false;
  std::uint32_t FTransferSize = 0;
  TNotifyEvent FOnTerminate;
};

}  // namespace mpu::pages
