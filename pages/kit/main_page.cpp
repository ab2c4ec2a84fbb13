/*
 * Provides the base page's empty hooks, which pages override as they need. Supplies the default
 * disabled reason from the unit's connection state, and saves and restores sub-pager tab indexes
 * by object name. Also offers small helpers: a user-like button click, a confirmation before
 * on-air actions, and an error box for the unit's last error.
 */
#include "pages/kit/main_page.h"

#include <QAbstractButton>
#include <QTabWidget>

#include "device/device_texts.h"
#include "pages/kit/disabled_reason.h"

namespace mpu::pages {

TMainPage::TMainPage(TPageHost& host, const QString& objectName, QWidget* parent) : QWidget(parent), Host(host) {
  setObjectName(objectName);
  // Every page calls this, but only the first call installs the tooltip filter.
  InstallDisabledReasonTips();
}

void TMainPage::UpdateControlStates(TMPUConnectionStatus, TMPUSessionStatus) {}

void TMainPage::SessionStatusChanged(TMPUConnectionStatus, TMPUSessionStatus) {}

void TMainPage::RefreshPage() {}

void TMainPage::HandleReport(const TMPUResponseMsg&) {}

void TMainPage::ShowMeters(std::span<const std::int8_t, 256>) {}

// Returns empty while the connection is open, so a disabled control with no reason of its own
// shows none. Otherwise it says whether the connection is opening, was lost, or is not connected.
QString TMainPage::DefaultDisabledReason() const {
  const TAldraneMPU& mpu = Host.MPU();
  switch (mpu.ConnectionStatus()) {
    case csOpened: return {};
    case csOpening: return kWaitingForConnectionReason;
    case csClosed: break;
  }
  return mpu.ConnectionLost() ? kConnectionLostReason : kNotConnectedReason;
}

QList<QPair<QString, int>> TMainPage::SubPageIndexes() const {
  QList<QPair<QString, int>> pagers;
  // findChildren searches the whole tree, so nested pagers are listed too. Unnamed ones are
  // skipped because RestoreSubPage can only find a pager by name.
  for (const QTabWidget* tabs : findChildren<QTabWidget*>())
    if (!tabs->objectName().isEmpty()) pagers.append({tabs->objectName(), tabs->currentIndex()});
  return pagers;
}

bool TMainPage::RestoreSubPage(const QString& pagerName, int index) {
  if (pagerName.isEmpty()) return false;
  QTabWidget* tabs = findChild<QTabWidget*>(pagerName);
  if (!tabs || index < 0 || index >= tabs->count()) return false;
  tabs->setCurrentIndex(index);
  return true;
}

bool PressAsUser(QAbstractButton* button) {
  // isVisibleTo(window) still counts a button whose window is hidden. It rejects a button that is
  // hidden itself or sits on a hidden tab.
  if (!button || !button->isEnabled() || !button->isVisibleTo(button->window())) return false;
  button->click();
  return true;
}

bool ConfirmOnAirAction(TPageHost& host, const QString& question) {
  // With protection off, no question is asked and the action goes ahead.
  return !host.ProtectOnAirActions() || host.Hooks().AskYesNo("Confirm", question);
}

void ShowLastError(TPageHost& host) {
  TAldraneMPU& mpu = host.MPU();
  const QString text = DeviceErrorText(mpu.LastError(), 1);
  // An error with no text shows no box. A problem from opening the connection is added after a
  // blank line.
  if (text.isEmpty()) return;
  QString message = text;
  if (!mpu.LastOpenProblem().isEmpty()) message += "\n\n" + mpu.LastOpenProblem();
  host.Hooks().ShowErrorBox("Error", message);
}

}  // namespace mpu::pages
