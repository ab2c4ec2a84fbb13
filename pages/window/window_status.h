// The main window's status bar: the unit (USB serial, host firmware), the
// connection, the session and its key's age, mass update, the last error
// box, and packets per second in and out from the capture tap's counters;
// and the texts of its fields.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>

#include "device/mpu_types.h"

class QLabel;
class QMainWindow;
class QTimer;

namespace mpu {
class TAldraneMPU;
}

namespace mpu::pages {

// A session key's age: "0:07", "12:30", "1:02:03".
QString KeyAgeText(std::int64_t seconds);
// Packets per second: "25/s", "0.4/s" below 10, "0/s", "-" when not
// measured (negative).
QString RateText(double perSecond);
// A firmware version as the Firmware page shows it: "1.42.0031".
QString VersionText(int major, int minor, int build);

class TWindowStatusBar : public QObject {
  Q_OBJECT

 public:
  // Fills `window`'s status bar: `hint` (why Exit is disabled) first, the
  // last error stretching, the other fields at the right. Updated on every
  // event it shows and each second.
  TWindowStatusBar(QMainWindow& window, TAldraneMPU& mpu, QLabel* hint);

  void Update();
  // An error box's text: its first line with the time of day, the whole
  // text in the tooltip.
  void NoteError(const QString& text);
  // The session's key is made when a session is asked for and kept until
  // it ends: its age is shown while logged on.
  void SessionStatusChanged(TMPUSessionStatus status);

 private:
  TAldraneMPU& MPU;
  // Fields (object names as the fields are known).
  QLabel* lblStatusUnit = nullptr;
  QLabel* lblStatusConnection = nullptr;
  QLabel* lblStatusSession = nullptr;
  QLabel* lblStatusMassUpdate = nullptr;
  QLabel* lblStatusFrames = nullptr;
  QLabel* lblStatusError = nullptr;
  QTimer* FTimer = nullptr;
  // The session key's clock, the last error, and the tap's counters at the
  // last rate sample.
  QElapsedTimer FSessionKeyClock;
  QString FLastError;
  QElapsedTimer FRateClock;
  std::uint64_t FRateIn = 0;
  std::uint64_t FRateOut = 0;
  double FInPerSecond = -1;
  double FOutPerSecond = -1;
};

}  // namespace mpu::pages
