/*
 * Builds the connection bar: Exit, Connect, Disconnect, the trace log button, Auto-Reconnect with
 * its interval, and a status LED. Clicks and box changes go to the MPU component from Host.MPU().
 * The component's state comes back through ShowConnectionState, ShowOpening, ShowOpened and
 * ShowClosed, which set the buttons and the LED. CanConnect, CanDisconnect and CanExit just read
 * the buttons' enabled state, so those Show methods decide what they return.
 */
#include "pages/window/connection_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include "controls/sr_led.h"
#include "pages/kit/main_page.h"
#include "pages/kit/page_host.h"

namespace mpu::pages {

namespace {

QPushButton* BarButton(QWidget* bar, const char* name, const char* caption, const char* hint) {
  auto* b = new QPushButton(caption, bar);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setMinimumWidth(96);
  return b;
}

}  // namespace

TConnectionBar::TConnectionBar(TPageHost& host, QWidget* parent) : QWidget(parent), Host(host) {
  setObjectName("pnlConnectionBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  btnExit = BarButton(this, "btnExit", "E&xit", "Close application");
  btnConnect = BarButton(this, "btnConnect", "&Connect", "Connect to MPU");
  btnDisconnect = BarButton(this, "btnDisconnect", "&Disconnect", "Disconnect from MPU");
  // Disconnect starts disabled, since nothing is connected or pending yet.
  btnDisconnect->setEnabled(false);
  btnShowLog = BarButton(this, "btnShowLog", "Show &Trace Log", "");
  chkAutoReconnect = new QCheckBox("Auto-&Reconnect", this);
  chkAutoReconnect->setObjectName("chkAutoReconnect");
  chkAutoReconnect->setChecked(true);
  auto* intervalLabel = new QLabel("&Interval (sec)", this);
  editReconnectInterval = new QSpinBox(this);
  editReconnectInterval->setObjectName("editReconnectInterval");
  // The range is 2..30 s with a default of 7. RestoreReconnectInterval ignores values outside this
  // range, such as 45.
  editReconnectInterval->setRange(2, 30);
  editReconnectInterval->setValue(7);
  // Arrows only, no typing.
  if (auto* edit = editReconnectInterval->findChild<QLineEdit*>()) edit->setReadOnly(true);
  intervalLabel->setBuddy(editReconnectInterval);
  ledConnectionStatus = new TSRLED(this);
  ledConnectionStatus->setObjectName("ledConnectionStatus");
  ledConnectionStatus->setMinimumSize(170, 28);
  QFont ledFont = ledConnectionStatus->font();
  ledFont.setBold(true);
  ledFont.setPointSizeF(ledFont.pointSizeF() * 1.15);
  ledConnectionStatus->setFont(ledFont);
  SetLed(kLedClosed, QColor(0, 128, 255));
  lblExitHint = new QLabel(this);
  lblExitHint->setObjectName("lblExitHint");

  row->addWidget(btnExit);
  row->addSpacing(12);
  row->addWidget(btnConnect);
  row->addWidget(btnDisconnect);
  row->addSpacing(12);
  row->addWidget(btnShowLog);
  row->addSpacing(12);
  row->addWidget(chkAutoReconnect);
  row->addWidget(intervalLabel);
  row->addWidget(editReconnectInterval);
  row->addStretch(1);
  row->addWidget(ledConnectionStatus);

  connect(btnExit, &QPushButton::clicked, this, &TConnectionBar::ExitClicked);
  connect(btnConnect, &QPushButton::clicked, this, [this] { ConnectClicked(); });
  connect(btnDisconnect, &QPushButton::clicked, this, &TConnectionBar::DisconnectClicked);
  connect(btnShowLog, &QPushButton::clicked, this, &TConnectionBar::ShowLogClicked);
  // Every change of the box and the interval, also one the program makes,
  // goes to the component, and they show what it took: the two never
  // disagree.
  connect(chkAutoReconnect, &QCheckBox::toggled, this, [this](bool checked) { AutoReconnectClicked(checked); });
  connect(editReconnectInterval, &QSpinBox::valueChanged, this, [this](int value) { ReconnectIntervalChanged(value); });
}

void TConnectionBar::ShowConnectionState() {
  TAldraneMPU& mpu = Host.MPU();
  const TMPUConnectionStatus connection = mpu.ConnectionStatus();
  // While the connection is open, only Disconnect is usable.
  if (connection == csOpened) {
    btnExit->setEnabled(false);
    btnConnect->setEnabled(false);
    btnDisconnect->setEnabled(true);
  } else {
    // Otherwise, Disconnect is enabled for any status other than csClosed or while a reconnect is
    // pending. Connect is the reverse and Exit follows Connect: for example, closed with a
    // reconnect armed gives Disconnect on, Connect off and Exit off.
    btnDisconnect->setEnabled(connection != csClosed || mpu.ReconnectPending());
    btnConnect->setEnabled(!btnDisconnect->isEnabled());
    btnExit->setEnabled(btnConnect->isEnabled());
  }
  // Exit is disabled while the unit is connected or a reconnect is
  // pending: say why.
  const bool canExit = btnExit->isEnabled();
  btnExit->setToolTip(canExit ? "Close application" : QString("Close application. %1.").arg(kExitHint));
  lblExitHint->setText(canExit ? QString() : QString(kExitHint));
}

void TConnectionBar::ShowOpening() {
  SetLed("OPENING", QColor(255, 255, 0));
  btnConnect->setEnabled(false);
  // Disconnect stays available, so that a unit that never answers the
  // handshake can be given up without closing the program.
  btnDisconnect->setEnabled(true);
}

void TConnectionBar::ShowOpened(const QString& unit) {
  SetLed("OPEN", QColor(0, 255, 0));
  btnConnect->setEnabled(false);
  btnDisconnect->setEnabled(true);
  // The tooltip names the unit only when one is given, and ShowClosed clears it.
  if (!unit.isEmpty()) ledConnectionStatus->setToolTip(QStringLiteral("Connected to the MPU %1").arg(unit));
}

void TConnectionBar::ShowClosed() {
  ledConnectionStatus->setToolTip(QString());
  TAldraneMPU& mpu = Host.MPU();
  // RECONNECTING only while an attempt is armed: a loss with Auto-Reconnect
  // off, or an attempt that failed for good, leaves nothing retrying.
  if (mpu.ReconnectPending()) SetLed(kLedReconnecting, QColor(255, 0, 0));
  else if (mpu.ConnectionLost()) SetLed(kLedLost, QColor(255, 0, 0));
  else SetLed(kLedClosed, QColor(0, 128, 255));
}

void TConnectionBar::Connect() { PressAsUser(btnConnect); }

void TConnectionBar::Disconnect() { PressAsUser(btnDisconnect); }

bool TConnectionBar::CanConnect() const { return btnConnect->isEnabled(); }

bool TConnectionBar::CanDisconnect() const { return btnDisconnect->isEnabled(); }

bool TConnectionBar::CanExit() const { return btnExit->isEnabled(); }

void TConnectionBar::FocusConnect() { btnConnect->setFocus(); }

bool TConnectionBar::AutoReconnect() const { return chkAutoReconnect->isChecked(); }

int TConnectionBar::ReconnectInterval() const { return editReconnectInterval->value(); }

void TConnectionBar::RestoreAutoReconnect(bool on) {
  // setChecked emits toggled only when the state changes, and AutoReconnectClicked passes that on.
  // The direct SetAutoReconnect covers an unchanged box as well.
  chkAutoReconnect->setChecked(on);
  Host.MPU().SetAutoReconnect(on);
}

void TConnectionBar::RestoreReconnectInterval(int seconds) {
  // The box hands a value it takes to the component.
  if (seconds >= editReconnectInterval->minimum() && seconds <= editReconnectInterval->maximum())
    editReconnectInterval->setValue(seconds);
}

void TConnectionBar::ConnectClicked() {
  TAldraneMPU& mpu = Host.MPU();
  // A Connect that returns true ends the click here. On failure, a unit that is not present after
  // a loss closes the bar's state first.
  if (mpu.Connect()) return;
  if (mpu.LastError() == MPU_ERR_NOT_PRESENT && mpu.ConnectionLost()) {
    emit ConnectionClosed();
    // The unit chosen on the command line is not there: the message lists
    // the units that are, while the reconnect keeps looking for it.
    if (!mpu.UnitSelector().Empty()) ShowLastError(Host);
  } else {
    ShowLastError(Host);
  }
}

void TConnectionBar::AutoReconnectClicked(bool checked) {
  TAldraneMPU& mpu = Host.MPU();
  mpu.SetAutoReconnect(checked);
  // The component may keep a different value from the one asked for. The box is set back to that
  // value with its signals blocked, so this handler is not entered again.
  if (mpu.AutoReconnect() != checked) {
    const QSignalBlocker blocker(chkAutoReconnect);
    chkAutoReconnect->setChecked(mpu.AutoReconnect());
  }
  // Turning Auto-Reconnect off after a loss stops the retries with Disconnect. If the connection
  // is simply closed, only the LED and the StateChanged listeners are updated.
  if (!checked && mpu.ConnectionLost()) {
    mpu.Disconnect();
    emit ConnectionClosed();
  } else if (mpu.ConnectionStatus() == csClosed) {
    ShowClosed();
    emit StateChanged();
  }
}

void TConnectionBar::ReconnectIntervalChanged(int value) {
  TAldraneMPU& mpu = Host.MPU();
  mpu.SetAutoReconnectInterval(static_cast<std::uint32_t>(value));
  // As with the box, if the component holds a different interval, the spin box shows it, blocked
  // so the change is not sent again.
  if (mpu.AutoReconnectInterval() != static_cast<std::uint32_t>(value)) {
    const QSignalBlocker blocker(editReconnectInterval);
    editReconnectInterval->setValue(static_cast<int>(mpu.AutoReconnectInterval()));
  }
}

// SetChecked(true) keeps the LED lit; the caption and colour tell the state.
void TConnectionBar::SetLed(const QString& caption, const QColor& color) {
  ledConnectionStatus->SetCaption(caption);
  ledConnectionStatus->SetLedColor(color);
  ledConnectionStatus->SetChecked(true);
}

}  // namespace mpu::pages
