// The firmware engine: the three transfers between the host and the unit,
// upload (unit to host), download (host to the unit's staging buffer) and
// programming (staged image to flash), each with its transfer state.
//
// The engine sends through its owner and tells it what happened through
// one event function; it keeps no connection of its own. Every request a
// transfer sends leaves through SendStep (the data blocks through
// SendDownloadBlock), every answer arrives through one Handle...Answer, and
// every transfer that the host ends early passes EndAborted.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "protocol/frames.h"
#include "protocol/mixer_types.h"
#include "protocol/system_records.h"

namespace mpu {

// Largest image a download takes.
inline constexpr std::uint32_t kMaxFirmwareImageSize = 0x400000;  // 4 MiB
inline constexpr std::uint32_t kMaxFirmwareId = 65;
inline constexpr std::uint32_t kMaxFirmwareSourceId = 128;

// The state of one firmware transfer (upload, download or programming).
struct TMPUFirmwareXferControl {
  bool Initialized = false;
  bool Finalized = false;
  bool Terminated = false;
  std::uint8_t FirmwareId = 0;
  std::uint8_t FirmwareMajor = 0;
  std::uint8_t FirmwareMinor = 0;
  std::uint16_t FirmwareBuild = 0;
  std::uint8_t SourceId = 0;
  std::uint8_t DeviceId = 0;
  std::uint16_t BlockSize = 0;
  std::uint32_t BlockCount = 0;
  std::uint32_t BlockId = 0;
  TMPUDataChecksumType ChecksumType = csNone;
  std::uint8_t ChecksumSize = 0;
  std::array<std::uint8_t, 18> CheckSum{};
  std::uint32_t ImageSize = 0;
  std::vector<std::uint8_t> Buffer;
  std::uint32_t BufferPointer = 0;
};

enum class TMPUFirmwareTransfer : std::uint8_t { Upload, Download, Program };

// What the engine reports; its owner raises the matching event. Progress
// events carry the block number, the two error events the error code.
enum class TMPUFirmwareEvent : std::uint8_t {
  UploadBegin,
  UploadProgress,
  UploadEnd,
  DownloadBegin,
  DownloadProgress,
  DownloadEnd,
  ProgramBegin,
  ProgramErase,
  ProgramProgress,
  ProgramEnd,
  TransferError,
  ProgramError,
};

// A firmware the unit was programming (or was asked to program).
struct TMPUProgrammedFirmware {
  std::uint8_t FirmwareId = 0;
  std::uint8_t DeviceId = 0;
};

class TMPUFirmwareEngine {
 public:
  // What the engine needs from its owner; every member must be set.
  struct Link {
    // 0 when requests may go to the unit, else the LastError code that
    // says why not (not active, not open).
    std::function<std::uint32_t()> ConnectionProblem;
    std::function<bool(const TMPUCommandMsg&)> QueueCommand;
    // Writes one data packet (DataPacketSize bytes) at once.
    std::function<bool(std::span<const std::uint8_t>)> SendDataPacket;
    std::function<std::uint32_t()> DataPacketSize;
    std::function<void(std::uint32_t)> SetLastError;
    std::function<void(const QString&)> Log;
    // Raises the owner's event. What the handler throws goes on to the
    // engine's caller, unless the engine discards it (the events it guards).
    std::function<void(TMPUFirmwareEvent, std::uint32_t value)> Raise;
  };

  explicit TMPUFirmwareEngine(Link link) : FLink(std::move(link)) {}
  TMPUFirmwareEngine(const TMPUFirmwareEngine&) = delete;
  TMPUFirmwareEngine& operator=(const TMPUFirmwareEngine&) = delete;

  const TMPUFirmwareXferControl& Upload() const { return FUpload; }
  const TMPUFirmwareXferControl& Download() const { return FDownload; }
  const TMPUFirmwareXferControl& Program() const { return FProgram; }
  // Programming was asked for and the unit has not answered its start yet.
  bool ProgramRequested() const { return FProgramRequested; }

  // Requests; failures set the owner's LastError. RequestProgramming
  // reports through LastError only and always returns false.
  bool RequestUpload(std::uint32_t firmwareId, std::uint32_t sourceId, TMPUDataChecksumType checksumType);
  bool RequestDownload(std::uint32_t deviceId, std::uint32_t firmwareId, std::uint32_t sourceId,
                       TMPUDataChecksumType checksumType, std::uint16_t versionMajor, std::uint16_t versionMinor,
                       std::uint16_t versionBuild, std::span<const std::uint8_t> image);
  bool RequestProgramming(std::uint32_t firmwareId, std::uint32_t deviceId, std::uint32_t sourceId);
  bool AbortUpload();
  bool AbortDownload();

  // The unit's answers, and an upload's data packet (the reader's buffer;
  // `processed` lets the reader go on once the block is taken).
  void HandleUploadAnswer(const TMPUFirmwareXferInfo& info);
  void HandleUploadBlock(std::span<const std::uint8_t> packet, const std::function<void()>& processed);
  void HandleDownloadAnswer(const TMPUFirmwareXferInfo& info);
  void HandleProgramAnswer(const TMPUFirmwareProgInfo& info);

  // The connection closed: every transfer is forgotten. A programming the
  // lost connection interrupted is kept for the next connection.
  void Reset();
  // The connection was lost: a programming running or requested becomes
  // the interrupted one.
  void NoteConnectionLost();
  // The interrupted programming, once.
  std::optional<TMPUProgrammedFirmware> TakeInterruptedProgramming();
  void ForgetInterruptedProgramming() { FInterrupted.reset(); }

 private:
  bool CheckRequest();
  TMPUFirmwareXferControl& Control(TMPUFirmwareTransfer transfer);
  bool SendStep(TMPUFirmwareTransfer transfer, std::uint8_t subRequest, std::uint8_t checksumType);
  bool SendAbort(TMPUFirmwareTransfer transfer) { return SendStep(transfer, MPU_FW_SUB_ABORT, 0); }
  static void EndAborted(TMPUFirmwareXferControl& ctl);
  void StartUpload(const TMPUFirmwareXferInfo& info);
  void StartDownload(const TMPUFirmwareXferInfo& info);
  void NextDownloadBlock(const TMPUFirmwareXferInfo& info);
  void SendDownloadBlock(std::uint8_t subRequest);
  void DownloadFailed(int errorId);
  void StartProgramming(const TMPUFirmwareProgInfo& info);
  void Raise(TMPUFirmwareEvent event, std::uint32_t value = 0) { FLink.Raise(event, value); }
  // An exception the handler throws is discarded.
  void RaiseGuarded(TMPUFirmwareEvent event, std::uint32_t value = 0);

  Link FLink;
  TMPUFirmwareXferControl FUpload;
  TMPUFirmwareXferControl FDownload;
  TMPUFirmwareXferControl FProgram;
  bool FProgramRequested = false;
  std::uint8_t FProgramRequestId = 0, FProgramRequestSource = 0, FProgramRequestDevice = 0;
  std::optional<TMPUProgrammedFirmware> FInterrupted;
};

}  // namespace mpu
