// The connection bar above the pages: Exit, Connect, Disconnect, Show
// Trace Log, Auto-Reconnect with its interval, and the connection LED; and
// the hint beside the status bar that says why Exit is disabled. Its box
// and interval always show what the device component took.
#pragma once

#include <QColor>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace mpu {
class TSRLED;
}

namespace mpu::pages {

class TPageHost;

class TConnectionBar : public QWidget {
  Q_OBJECT

 public:
  // The LED's captions besides "OPENING" and "OPEN": a reconnect is armed,
  // the unit was lost and nothing retries, or closed.
  static constexpr const char* kLedReconnecting = "RECONNECTING";
  static constexpr const char* kLedLost = "LOST";
  static constexpr const char* kLedClosed = "CLOSED";
  // Why Exit is disabled (its tooltip and the hint say it).
  static constexpr const char* kExitHint = "Disconnect from the MPU to exit";

  TConnectionBar(TPageHost& host, QWidget* parent);

  // Enables the buttons for the connection (and a pending reconnect) and
  // says why Exit is disabled. Runs from the window's UpdateControlStates.
  void ShowConnectionState();
  // The LED and buttons as the connection opens, once it is open (the
  // unit's name in the LED's tooltip, when known) and once it closed.
  void ShowOpening();
  void ShowOpened(const QString& unit);
  void ShowClosed();

  // Connect and Disconnect as the user clicks them (nothing while they are
  // disabled), and whether they and Exit can be used.
  void Connect();
  void Disconnect();
  bool CanConnect() const;
  bool CanDisconnect() const;
  bool CanExit() const;
  void FocusConnect();

  // Auto-Reconnect and its interval (seconds): what the boxes show, and
  // values read back from the remembered layout; an interval outside the
  // box's range is not taken.
  bool AutoReconnect() const;
  int ReconnectInterval() const;
  void RestoreAutoReconnect(bool on);
  void RestoreReconnectInterval(int seconds);

  // The hint, for the status bar.
  QLabel* ExitHint() const { return lblExitHint; }

 signals:
  void ExitClicked();
  void DisconnectClicked();
  void ShowLogClicked();
  // The connection is closed for good (a unit that is not there, or
  // Auto-Reconnect turned off while the unit was lost).
  void ConnectionClosed();
  // What the controls may do changed (Auto-Reconnect on a closed connection).
  void StateChanged();

 private:
  void ConnectClicked();
  void AutoReconnectClicked(bool checked);
  void ReconnectIntervalChanged(int value);
  void SetLed(const QString& caption, const QColor& color);

  TPageHost& Host;
  // Controls (object names as the controls are known).
  QPushButton* btnExit = nullptr;
  QPushButton* btnConnect = nullptr;
  QPushButton* btnDisconnect = nullptr;
  QPushButton* btnShowLog = nullptr;
  QCheckBox* chkAutoReconnect = nullptr;
  QSpinBox* editReconnectInterval = nullptr;
  TSRLED* ledConnectionStatus = nullptr;
  QLabel* lblExitHint = nullptr;
};

}  // namespace mpu::pages
