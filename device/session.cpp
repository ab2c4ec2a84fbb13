// Session control, mass update and configuration store.
#include <QTimer>

#include "device/aldrane_mpu.h"
#include "protocol/clock.h"
#include "protocol/commands.h"

namespace mpu {

// Any nonzero active byte means an active session. The result is only whether QueueCommand
// accepted the frame, not whether the unit answered.
bool TAldraneMPU::QueueSessionFrame(std::uint8_t active, std::int64_t key) {
  return QueueCommand(cmd::Session(active != 0, key));
}

bool TAldraneMPU::BeginSession(std::int64_t aKey) {
  if (!FActive || FConnectionStatus != csOpened || FSessionStatus == ssLoggedOn) return false;
  FSessionStatus = ssInitializing;
  // A zero aKey is replaced by SessionKeyNow(). The ssInitializing event is raised only after the
  // frame is queued, and the logon completes when HandleSessionAnswer sees the same key come back.
  FSessionKey = aKey != 0 ? aKey : SessionKeyNow();
  if (!QueueSessionFrame(1, FSessionKey)) {
    FSessionKey = 0;
    return false;
  }
  SetSessionStatus(ssInitializing);
  return true;
}

bool TAldraneMPU::RenewSession() {
  if (!FActive || FSessionStatus != ssLoggedOn) return false;
  QueueSessionFrame(1, FSessionKey);
  return false;
}

bool TAldraneMPU::EndSession() {
  if (!FActive || FConnectionStatus != csOpened || FSessionStatus == ssLoggedOff) return false;
  // The session is ended locally even when the frame could not be queued; the return value reports
  // only the queueing.
  const bool queued = QueueSessionFrame(0, FSessionKey);
  FSessionKey = 0;
  SetSessionStatus(ssLoggedOff);
  return queued;
}

bool TAldraneMPU::MassUpdate(bool bActive, bool bSilent) {
  if (!FActive || FConnectionStatus != csOpened) return false;
  return QueueCommand(cmd::MassUpdate(bActive, bSilent));
}

bool TAldraneMPU::RewriteConfig(bool bRestoreDefault) {
  if (!FActive || FConnectionStatus != csOpened) return false;
  return QueueCommand(cmd::ConfigStore(bRestoreDefault ? kConfigDefault : kConfigRewrite));
}

void TAldraneMPU::SetSessionStatus(TMPUSessionStatus s) {
  FSessionStatus = s;
  if (s == ssLoggedOn) {
    // The keep-alive timer runs only while logged on with FKeepSessionAlive set. Every other
    // status asks to stop it, and StartKeepAliveTimer ignores that request unless the timer is on
    // keep-alive duty.
    if (FKeepSessionAlive) StartKeepAliveTimer(true);
  } else {
    StartKeepAliveTimer(false);
  }
  if (OnSessionStatusChange) OnSessionStatusChange(*this, s);
}

void TAldraneMPU::StartKeepAliveTimer(bool on) {
  if (!FTimer) return;
  // The timer serves one duty at a time; a reconnect it is arming is left alone.
  if (!on && FTimerDuty != TimerDuty::KeepAlive) return;
  FTimer->stop();
  FTimerDuty = TimerDuty::None;
  if (on) {
    FTimerDuty = TimerDuty::KeepAlive;
    // The interval is in seconds and is limited to 1..30 by its setter, so for example 5 becomes
    // 5000 ms.
    FTimer->start(static_cast<int>(FKeepSessionInterval * 1000));
  }
}

void TAldraneMPU::SetKeepSessionAlive(bool value) {
  if (value == FKeepSessionAlive) return;
  FKeepSessionAlive = value;
  if (FSessionStatus == ssLoggedOn) StartKeepAliveTimer(value);
}

void TAldraneMPU::SetKeepSessionAliveInterval(std::uint32_t value) {
  if (value < 1 || value > 30) return;
  FKeepSessionInterval = value;
  // The timer is restarted only when it is already on keep-alive duty, so the new interval applies
  // at once and a timer on another duty is not taken over.
  if (FSessionStatus == ssLoggedOn && FKeepSessionAlive && FTimerDuty == TimerDuty::KeepAlive)
    StartKeepAliveTimer(true);
}

}  // namespace mpu
