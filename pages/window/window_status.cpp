/*
 * Builds the main window's status bar and keeps its fields current. The constructor creates the
 * labels, places them in the window's status bar and starts a one-second timer that calls Update.
 * Update reads the MPU's current state on each call: the unit's serial and host firmware, the
 * connection, the session, mass update, and packet rates worked out from the frame tap's counters.
 * The owner must call SessionStatusChanged so the key age can be timed, and NoteError to fill the
 * error field.
 */
#include "pages/window/window_status.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

#include <cmath>

#include "device/aldrane_mpu.h"
#include "device/frame_tap.h"

namespace mpu::pages {

// Negative input shows as 0:00. Minutes are padded only when hours are shown: 450 gives "7:30",
// and 3723 gives h=1, m=2, s=3, which is "1:02:03".
QString KeyAgeText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

// Negative, NaN or infinite values give "-". 0.04 gives "0/s" and 0.4 gives "0.4/s". Values from
// 9.95 up are rounded to whole numbers, so 9.96 gives "10/s" and never "10.0/s".
QString RateText(double perSecond) {
  if (perSecond < 0 || !std::isfinite(perSecond)) return QStringLiteral("-");
  if (perSecond < 0.05) return QStringLiteral("0/s");
  if (perSecond < 9.95) return QStringLiteral("%1/s").arg(perSecond, 0, 'f', 1);
  return QStringLiteral("%1/s").arg(std::llround(perSecond));
}

QString VersionText(int major, int minor, int build) {
  // The minor part is padded to two digits and the build to four: (1, 42, 31) gives "1.42.0031"
  // and (2, 5, 7) gives "2.05.0007".
  return QStringLiteral("%1.%2.%3").arg(major).arg(minor, 2, 10, QChar('0')).arg(build, 4, 10, QChar('0'));
}

TWindowStatusBar::TWindowStatusBar(QMainWindow& window, TAldraneMPU& mpu, QLabel* hint)
    : QObject(&window), MPU(mpu) {
  setObjectName("WindowStatusBar");
  // Each label starts as a child of the window and moves into the status bar when it is added.
  auto field = [&window](const char* name, const QString& tip) {
    auto* label = new QLabel(&window);
    label->setObjectName(name);
    label->setToolTip(tip);
    label->setContentsMargins(6, 0, 6, 0);
    return label;
  };
  lblStatusError = field("lblStatusError", "The last error shown");
  // Long messages are cut here; the tooltip holds the whole text.
  lblStatusError->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblStatusUnit = field("lblStatusUnit", "The unit: its USB serial number and host firmware version");
  lblStatusConnection = field("lblStatusConnection", "The connection to the unit");
  lblStatusSession = field("lblStatusSession", "The session, and how old its key is");
  lblStatusMassUpdate = field("lblStatusMassUpdate", "Mass update");
  lblStatusFrames = field("lblStatusFrames", "Packets per second from the unit (in) and to it (out)");
  QStatusBar* bar = window.statusBar();
  bar->setObjectName("StatusBar");
  bar->addWidget(hint);
  // A stretch of 1 gives the error field all the width that the other fields leave free.
  bar->addWidget(lblStatusError, 1);
  // Each permanent field gets a sunken vertical line to its left. This loop's order is the
  // left-to-right order of the fields.
  for (QLabel* label : {lblStatusUnit, lblStatusConnection, lblStatusSession, lblStatusMassUpdate, lblStatusFrames}) {
    auto* line = new QFrame(bar);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    bar->addPermanentWidget(line);
    bar->addPermanentWidget(label);
  }

  FTimer = new QTimer(this);
  FTimer->setObjectName("StatusTimer");
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TWindowStatusBar::Update);
  FTimer->start();
  // Fills the fields at once, so they are not blank until the first timer tick.
  Update();
}

void TWindowStatusBar::SessionStatusChanged(TMPUSessionStatus status) {
  // The clock starts when logging on begins, so the key age counts the logon time too. Any status
  // other than these two leaves the clock as it is.
  if (status == ssInitializing) FSessionKeyClock.start();
  else if (status == ssLoggedOff) FSessionKeyClock.invalidate();
}

void TWindowStatusBar::NoteError(const QString& text) {
  FLastError = text;
  // This is the text before the first newline, or the whole text when there is none.
  const QString firstLine = text.section('\n', 0, 0);
  lblStatusError->setText(QStringLiteral("%1  %2").arg(QTime::currentTime().toString("HH:mm:ss"), firstLine));
  lblStatusError->setToolTip(text);
}

void TWindowStatusBar::Update() {
  TAldraneMPU& mpu = MPU;
  const TMPUConnectionStatus connection = mpu.ConnectionStatus();

  QString unit = "No unit";
  if (connection == csOpened) {
    unit = mpu.DeviceSN().isEmpty() ? QStringLiteral("Unit") : mpu.DeviceSN();
    unit += " · host ";
    bool found = false;
    // The first firmware entry with FirmwareId 1 supplies the version shown after "host".
    for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i) {
      const TMPUFirmwareInfo fw = mpu.FirmwareInfo(i);
      if (fw.FirmwareId != 1) continue;
      unit += VersionText(fw.VersionMajor, fw.VersionMinor, fw.VersionBuild);
      found = true;
      break;
    }
    if (!found) unit += "?";
  }
  lblStatusUnit->setText(unit);

  QString state;
  switch (connection) {
    // A closed connection shows "Reconnecting" only when it was lost and auto-reconnect is on.
    case csClosed: state = mpu.ConnectionLost() && mpu.AutoReconnect() ? "Reconnecting" : "Closed"; break;
    case csOpening: state = "Opening"; break;
    case csOpened: state = "Open"; break;
  }
  lblStatusConnection->setText(state);

  QString session = "Logged off";
  switch (mpu.SessionStatus()) {
    case ssLoggedOff: break;
    case ssInitializing: session = "Logging on"; break;
    case ssLoggedOn:
      session = "Logged on";
      // The age is in whole seconds, truncated from milliseconds: 125400 ms becomes 125 s, shown
      // as "2:05".
      if (FSessionKeyClock.isValid()) session += " · key " + KeyAgeText(FSessionKeyClock.elapsed() / 1000);
      break;
  }
  lblStatusSession->setText(session);
  lblStatusMassUpdate->setText(connection == csOpened && mpu.MassUpdateActive() ? "Mass update on"
                                                                                : "Mass update off");

  // Rates from the tap's counters, sampled at most once a second.
  const std::shared_ptr<TFrameTap>& tap = mpu.FrameTap();
  // With no tap, or a disabled tap, both rates become -1 and show as "-". The sampling clock is
  // reset so that a later enable starts from a fresh baseline.
  if (!tap || !tap->Enabled()) {
    FInPerSecond = FOutPerSecond = -1;
    FRateClock.invalidate();
  } else if (!FRateClock.isValid()) {
    // The first sample only records the counters as a baseline. The rates keep their previous
    // values until the next sample.
    FRateClock.start();
    FRateIn = tap->SeenIn();
    FRateOut = tap->SeenOut();
  } else if (const qint64 ms = FRateClock.elapsed(); ms >= 900) {
    const std::uint64_t in = tap->SeenIn(), out = tap->SeenOut();
    // The rates use unsigned counter differences scaled to one second. For example, 1200 to 1250
    // over 1000 ms gives 50/s.
    FInPerSecond = static_cast<double>(in - FRateIn) * 1000.0 / static_cast<double>(ms);
    FOutPerSecond = static_cast<double>(out - FRateOut) * 1000.0 / static_cast<double>(ms);
    FRateIn = in;
    FRateOut = out;
    FRateClock.restart();
  }
  lblStatusFrames->setText(QStringLiteral("In %1 · Out %2").arg(RateText(FInPerSecond), RateText(FOutPerSecond)));
}

}  // namespace mpu::pages
