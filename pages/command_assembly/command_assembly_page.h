// The "Command Assembly" page: raw command frames typed field by field,
// with the frames the unit sends back after Execute shown decoded beside
// their time since Execute, and direct reads and writes of the audio
// board's registers.
//
// A value cell is edited with its text selected; a text that is no integer
// is refused with the reason shown under the grids, never stored.
#pragma once

#include <QElapsedTimer>

#include <cstdint>
#include <optional>

#include "pages/kit/main_page.h"
#include "protocol/system_records.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTimer;
class QTreeWidget;

namespace mpu::pages {

// An integer as the grids take it (ParseInteger of protocol/formats.h);
// surrounding blanks of any kind are ignored.
std::optional<std::int32_t> ParseGridInteger(const QString& text);

class TCommandAssemblyPage : public TMainPage {
  Q_OBJECT

 public:
  // Rows of the USB command grid.
  static constexpr int kUSBOpcodeRow = 0;
  static constexpr int kUSBRevisionRow = 1;
  static constexpr int kUSBPayloadLengthRow = 2;
  static constexpr int kUSBFirstDataRow = 3;
  static constexpr int kUSBDataRows = 16;
  // Rows of the audio-board grid.
  static constexpr int kABAddressRow = 0;
  static constexpr int kABDataLengthRow = 1;
  static constexpr int kABFirstDataRow = 2;
  static constexpr int kABDataRows = 32;
  // The register address that sets the board's SPI clock (in kHz).
  static constexpr std::uint16_t kABClockSpeedAddress = 0x0FFF;
  // After Execute, the frames that arrive for this long are its answers,
  // at most kMaxAnswers of them.
  static constexpr int kAnswerWindowMs = 2000;
  static constexpr int kMaxAnswers = 50;

  TCommandAssemblyPage(TPageHost& host, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  // Every control frame from the unit: shown while Execute waits for its
  // answers.
  void HandleReport(const TMPUResponseMsg& frame) override;

  // An audio-board read answer (OnReceiveReadAudioBoardMessage).
  void MPUReceiveABMessage(const TMPUABDirectMessage& msg);

  // Execute as the user clicks it (a value still being typed is committed
  // first); nothing while it cannot be used. And whether it can be.
  void Execute();
  bool CanExecute() const;

 private:
  // The page's three groups.
  QGroupBox* BuildUSBGroup();
  QGroupBox* BuildABGroup();
  QGroupBox* BuildAnswersGroup();

  // Controls (object names as the controls are known).
  QTableWidget* editUSBCommand;
  QPushButton* btnUSBMsgClear;
  QPushButton* btnUSBMsgExecute;
  QTableWidget* editABCommand;
  // A second view on editABCommand's model showing Data #17 to #32.
  QTableView* editABCommandUpper;
  QPushButton* btnABMsgClear;
  QPushButton* btnABMsgWrite;
  QPushButton* btnABMsgRead;
  QCheckBox* chkABMultiHAMEnable;
  QSpinBox* editABClockSpeed;
  QCheckBox* chkABLogSourceControlMsgs;
  // Why the last typed value was refused (empty once a value was taken).
  QLabel* lblValueRefused;
  // The frames the unit sent after the last Execute, decoded, and the round
  // trip to the first of them.
  QTreeWidget* lstUSBAnswers;
  QLabel* lblUSBRoundTrip;

  void USBMsgClearClick();
  void USBMsgExecuteClick();
  void ABMsgClearClick();
  void ABMsgReadClick();
  void ABMsgWriteClick();
  void ABClockSpeedChange(int kHz);
  // Stores what is being typed in either view of the audio-board grid;
  // false when a typed value was refused (nothing is sent then).
  bool FinishABEditing();
  bool FinishEditing(QTableView* grid);
  void ShowRefusal(const QString& text);
  // The answers of the last Execute.
  void StartAnswers(std::uint8_t opcode);
  void AnswerWindowEnded();
  void ShowRoundTrip();

  // The register count of the audio-board grid, at most kABDataRows
  // ("Data length" is corrected when it asked for more); 0 when nothing is
  // to be sent.
  int ABDataLength();

  QElapsedTimer FExecuteClock;  // since the last Execute
  QTimer* FAnswerWindow = nullptr;
  bool FCollecting = false;
  std::uint8_t FExecutedOpcode = 0;
  int FAnswerCount = 0;
  int FAnswersLeftOut = 0;
  qint64 FFirstAnswerNs = -1;
};

}  // namespace mpu::pages
