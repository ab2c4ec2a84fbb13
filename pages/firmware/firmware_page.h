// The "Firmware" page (tabFirmware): copies firmware images between the
// unit's boards and files (ROM -> File, File -> ROM), has the unit program
// a downloaded image into flash, shows the firmware versions the unit
// reports and opens the board tags.
//
// The transfers run in the device component; this page drives them through
// its three dialogs: the transfer progress window (opened from a posted
// call after a transfer began, never inside a device event), the version
// question and the board tag editor. Boxes and file choices go through the
// host's hooks.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pages/kit/main_page.h"
#include "protocol/frames.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace mpu::pages {

class TdlgTransferProgress;
class TEditBoardTagDialog;
class TGetVersionInfoDialog;

// A firmware version as three numbers.
struct TFirmwareVersion {
  int Major = 0;
  int Minor = 0;
  int Build = 0;
  bool operator==(const TFirmwareVersion&) const = default;
};

// The version in an image file's name as the page names uploads
// ("ABMAIN_FIRMWARE_V3_5_build_220.bin" is 3.5.220); nullopt for a name
// without one or with numbers a version cannot hold.
std::optional<TFirmwareVersion> FirmwareVersionFromFileName(const QString& path);

// The transfer a begin event announced.
enum class FirmwareTransferKind { Upload = 1, Download = 2, Programming = 3 };

class TFirmwarePage : public TMainPage {
  Q_OBJECT

 public:
  // Without a programming report for this long, the progress window may be
  // closed.
  static constexpr int kProgrammingStallMs = 30000;
  static constexpr int kConsoleGroups = 4;
  static constexpr const char* kNoVersion = "00.00.0000";
  // The progress window's status once programming was asked for.
  static constexpr const char* kProgrammingRequestedText =
      "Download complete. Programming has been requested and can no longer be aborted.";

  TFirmwarePage(TPageHost& host, TdlgTransferProgress& progress, TEditBoardTagDialog& boardTag,
                TGetVersionInfoDialog& version, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void SessionStatusChanged(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;

  TdlgTransferProgress* TransferProgressDialog() const { return FTransferProgressDialog; }
  // The connection closed or the program ends: a transfer's progress
  // window that still runs is cancelled.
  void CancelTransfer();
  TEditBoardTagDialog* EditBoardTagDialog() const { return FEditBoardTagDialog; }
  TGetVersionInfoDialog* GetVersionInfoDialog() const { return FGetVersionInfoDialog; }

  // The number of consoles in the unit's console list: console 1's "Board
  // Tag..." is usable with at least one, the groups of consoles 2..4 show
  // while they are listed.
  void ShowConsoleCount(int consoleCount);
  int ConsoleCount() const { return FConsoleCount; }

  // The version labels from the device component's firmware list.
  void ShowFirmwareVersions();
  // Every version label back to "00.00.0000".
  void ResetFirmwareVersions();

  // A transfer's begin event: the progress window is prepared now and
  // opened from a posted call (WMFirmwareTransfer), outside the event.
  void FirmwareTransferBegun(FirmwareTransferKind kind);
  // A transfer began: the progress window is prepared. Then the posted call
  // arrived: the window is opened, unless the transfer already ended.
  // `kind` is FirmwareTransferKind: 1 upload, 2 download, 3 programming.
  void TransferBegun(int kind);
  void WMFirmwareTransfer(int kind);

  // The device component's firmware events.
  void MPUFirmwareUploadProgress(std::uint32_t BlockId);
  void MPUFirmwareUploadEnd();
  void MPUFirmwareDownloadProgress(std::uint32_t BlockId);
  void MPUFirmwareDownloadEnd();
  void MPUFirmwareTransferError(int ErrorId);
  void MPUFirmwareProgramErase();
  void MPUFirmwareProgramProgress(std::uint32_t BlockId);
  void MPUFirmwareProgramEnd();
  void MPUFirmwareProgramError(int ErrorId);
  void MPUReceiveBoardTagInfo(const TMPUBoardTagMessage& Tag);
  // The connection was lost while the unit programmed a firmware; the
  // unit is connected again and its firmware list tells what it runs now.
  void MPUFirmwareProgramInterrupted(std::uint8_t aFirmwareId, std::uint8_t aDeviceId);

  // How long programming may stay silent before the window may be closed.
  void SetProgrammingStallTimeout(int milliseconds);

 private:
  // The version label of a firmware id (and console index for id 65); null
  // for ids without one.
  QLabel* VersionLabel(std::uint8_t firmwareId, std::uint8_t deviceId) const;
  // Controls (object names as the controls are known).
  // Audio processing board (33), XMOS audio module (17), control surface
  // (65), and the MIC58 controls, which stay disabled.
  QPushButton* btnABUploadFirmware = nullptr;
  QPushButton* btnABDownloadFirmware = nullptr;
  QCheckBox* chkStripABMainImage = nullptr;
  QPushButton* btnXMOSUploadFirmware = nullptr;
  QPushButton* btnXMOSDownloadFirmware = nullptr;
  QCheckBox* chkStripXMOSImage = nullptr;
  QPushButton* btnConsoleDownloadFirmware = nullptr;
  QSpinBox* editFirmwareXferConsoleId = nullptr;
  QPushButton* btnMIC58UploadFirmware = nullptr;
  QPushButton* btnMIC58DownloadFirmware = nullptr;
  QCheckBox* chkStripMIC58Image = nullptr;
  // Firmware Info.
  QLabel* lblFirmwareVersionHostMain = nullptr;
  QLabel* lblFirmwareVersionHostSub = nullptr;
  QLabel* lblFirmwareVersionXMOS = nullptr;
  QLabel* lblFirmwareVersionABMain = nullptr;
  QLabel* lblFirmwareVersionMIC58 = nullptr;
  QLabel* lblFirmwareVersionAoIP = nullptr;
  QPushButton* btnEditTagInfoHostBoard = nullptr;
  QPushButton* btnEditTagInfoXMOSBoard = nullptr;
  QPushButton* btnEditTagInfoAudioBoard = nullptr;
  std::array<QGroupBox*, kConsoleGroups> grpConsole{};
  std::array<QLabel*, kConsoleGroups> lblFirmwareVersionConsoleMain{};
  std::array<QPushButton*, kConsoleGroups> btnEditTagInfoConsole{};

  // Where a transfer the dialog is for stands, as its events told.
  enum class TStage { Idle, Running, Ended, Failed };

  std::array<QLabel*, 6 + kConsoleGroups> VersionLabels() const;
  QWidget* BuildTransferGroups();
  QWidget* BuildFirmwareInfo();
  void EnableButtons(TMPUConnectionStatus connection, TMPUSessionStatus session);

  void UploadFirmware(std::uint8_t firmwareId);
  void DownloadFirmware(std::uint8_t firmwareId);
  void DownloadConsoleFirmware();
  // Asks for an image file and reads it; false (after its box) when there
  // is nothing to download. `path` gets the file chosen.
  bool LoadImage(std::vector<std::uint8_t>& image, QString* path = nullptr);
  // Proposes the image's version to the version question: from the file
  // name, else what the unit runs of that firmware.
  void ProposeVersion(std::uint8_t firmwareId, const QString& path);
  void SaveUploadedImage();
  void EditBoardTag(std::uint8_t boardId, std::uint8_t deviceId);
  QString StartFolder() const;
  void RememberFolder(const QString& path);

  void ShowTransferProgress(std::uint32_t BlockId);
  // Marks the running transfer of `kind` ended; false for an end that does
  // not count (after an abort or a failure).
  bool TransferEnded(int kind);
  // The firmware error box (nothing for id 0), shown after the device
  // event that reported it has returned.
  void ShowFirmwareError(int ErrorId);
  void PostErrorBox(const QString& text);
  void PostInfoBox(const QString& text);
  // Programming was asked for: Abort is disabled and the window says why.
  void ProgrammingCannotBeAborted();
  void ProgrammingReported();
  void ProgrammingStalled();

  TdlgTransferProgress& Dialog() const;
  TStage& Stage(int kind) { return FStages[static_cast<std::size_t>(kind)]; }

  TdlgTransferProgress* FTransferProgressDialog = nullptr;
  TEditBoardTagDialog* FEditBoardTagDialog = nullptr;
  TGetVersionInfoDialog* FGetVersionInfoDialog = nullptr;
  int FConsoleCount = 0;
  QString FLastFolder;
  std::array<TStage, 4> FStages{};
  // What is being programmed, as the programming began: named in the log
  // and in the box that tells the end.
  QString FProgrammingWhat;
  QTimer* FProgrammingWatchdog = nullptr;
  QElapsedTimer FLastProgramReport;
  int FStallTimeoutMs = kProgrammingStallMs;
};

}  // namespace mpu::pages
