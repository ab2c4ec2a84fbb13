/*
 * Builds the progress window (a bold, word-wrapped status line, a percent bar and a centred Abort
 * button) and decides how its modal run ends. Abort, and through reject() also Escape and the
 * close button, runs the terminate handler. The dialog closes only if that handler sets
 * Terminated, and then always with Rejected. showEvent clears the flag, the bar and the button
 * caption, so each reuse starts unterminated at 0%.
 */
#include "pages/firmware/transfer_progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "pages/kit/dialog_frame.h"

namespace mpu::pages {

TdlgTransferProgress::TdlgTransferProgress(QWidget* parent) : QDialog(parent) {
  SetUpDialogFrame(*this, "ProgressDialog", "");

  lblStatus = new QLabel("Status..", this);
  lblStatus->setObjectName("lblStatus");
  QFont bold = lblStatus->font();
  bold.setBold(true);
  lblStatus->setFont(bold);
  lblStatus->setWordWrap(true);

  pgbProgress = new QProgressBar(this);
  pgbProgress->setObjectName("pgbProgress");
  pgbProgress->setRange(0, 100);
  pgbProgress->setValue(0);
  pgbProgress->setFormat("%p%");
  pgbProgress->setTextVisible(true);

  btnCancel = new QPushButton("Abort", this);
  btnCancel->setObjectName("btnCancel");
  // Enter must not abort a transfer.
  btnCancel->setAutoDefault(false);
  btnCancel->setDefault(false);
  btnCancel->setMinimumWidth(96);
  // Stays disabled until SetOnTerminate supplies a handler; showEvent checks this again on each
  // showing.
  btnCancel->setEnabled(false);
  connect(btnCancel, &QPushButton::clicked, this, [this] { AbortClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(10);
  layout->addWidget(lblStatus);
  layout->addWidget(pgbProgress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  setMinimumWidth(460);
  // The height comes from the layout with the one-line placeholder status, so a longer wrapped
  // status cannot make the window taller; only the width can grow.
  setFixedHeight(sizeHint().height());
}

void TdlgTransferProgress::SetTransferSize(std::uint32_t blocks) {
  FTransferSize = blocks;
  SetProgress(0);
}

void TdlgTransferProgress::SetOnTerminate(TNotifyEvent handler) {
  FOnTerminate = std::move(handler);
  btnCancel->setEnabled(static_cast<bool>(FOnTerminate));
}

QString TdlgTransferProgress::StatusText() const { return lblStatus->text(); }

void TdlgTransferProgress::SetStatusText(const QString& text) { lblStatus->setText(text); }

void TdlgTransferProgress::SetCancelHint(const QString& text) { btnCancel->setToolTip(text); }

void TdlgTransferProgress::SetTransfered(std::uint32_t blocks) {
  // A size of 0 would divide by zero, so block counts are ignored until SetTransferSize gives a
  // size.
  if (FTransferSize == 0) return;
  // Widened to 64 bits so blocks * 100 cannot overflow. For example, 150 of 600 blocks gives 15000
  // / 600 = 25%, and a count above the size is capped at 100.
  SetProgress(static_cast<int>(std::min<std::uint64_t>(100, std::uint64_t{blocks} * 100 / FTransferSize)));
}

void TdlgTransferProgress::SetProgress(int percent) { pgbProgress->setValue(std::clamp(percent, 0, 100)); }

int TdlgTransferProgress::Progress() const { return pgbProgress->value(); }

void TdlgTransferProgress::SetWaiting(bool waiting) {
  FWaiting = waiting;
  // A range of 0..0 makes the bar run without a position.
  if (waiting) pgbProgress->setRange(0, 0);
  else pgbProgress->setRange(0, 100);
}

void TdlgTransferProgress::SetModalResult(int result) { done(result); }

void TdlgTransferProgress::CancelIfRunning() {
  if (isVisible() && !FTerminated) SetModalResult(QDialog::Rejected);
}

void TdlgTransferProgress::AllowClose(const QString& status) {
  SetStatusText(status);
  btnCancel->setText("Close");
  // The new handler makes the next click count as terminated, so AbortClick disables the button
  // and closes with Rejected. Setting a handler also enables the button again.
  SetOnTerminate([](TdlgTransferProgress& d) { d.SetTerminated(true); });
}

void TdlgTransferProgress::showEvent(QShowEvent* event) {
  FTerminated = false;
  SetWaiting(false);
  SetProgress(0);
  btnCancel->setText("Abort");
  btnCancel->setEnabled(static_cast<bool>(FOnTerminate));
  QDialog::showEvent(event);
}

void TdlgTransferProgress::AbortClick() {
  // Also reached from reject(), which is why Escape does nothing while the button is disabled.
  if (!btnCancel->isEnabled()) return;
  if (FOnTerminate) FOnTerminate(*this);
  // A handler that does not set Terminated leaves the dialog open, for example until the transfer
  // itself stops.
  if (!FTerminated) return;
  btnCancel->setEnabled(false);
  SetModalResult(QDialog::Rejected);
}

void TdlgTransferProgress::reject() {
  // Escape and the close button: the same as Abort, or nothing.
  AbortClick();
}

void TdlgTransferProgress::done(int result) {
  SetWaiting(false);
  // Once terminated, any result becomes Rejected, even Accepted from SetModalResult. Leaving
  // waiting mode first restores the bar's 0..100 range.
  QDialog::done(FTerminated ? QDialog::Rejected : result);
}

}  // namespace mpu::pages
