#include "device/firmware_engine.h"

#include <algorithm>

#include "device/mpu_types.h"
#include "protocol/clock.h"
#include "protocol/commands.h"
#include "protocol/data_packets.h"
#include "protocol/firmware_errors.h"

namespace mpu {

namespace {

// The host's own error for an image the unit cannot take in blocks.
constexpr int kErrImageTooLarge = ToByte(FirmwareErrorCode::ImageTooLarge);
// The host's own error for upload blocks that arrive out of sequence (a
// repeated or skipped block): the unit's image cannot be trusted.
constexpr int kErrSourceNotValid = ToByte(FirmwareErrorCode::SourceNotValid);

// Largest data packet a block is built in.
constexpr std::size_t kMaxDataPacketSize = 512;

// Bytes of `blocks` blocks of `blockSize`: an image rounded up to whole
// blocks, the last one filled.
constexpr std::uint64_t WholeBlocks(std::uint64_t bytes, std::uint64_t blockSize) {
  return blockSize == 0 ? 0 : (bytes + blockSize - 1) / blockSize * blockSize;
}

bool Matches(const TMPUFirmwareXferControl& ctl, std::uint8_t firmwareId, std::uint8_t sourceId) {
  return ctl.FirmwareId != 0 && ctl.FirmwareId == firmwareId && ctl.SourceId == sourceId;
}

}  // namespace

void TMPUFirmwareEngine::RaiseGuarded(TMPUFirmwareEvent event, std::uint32_t value) {
  try {
    FLink.Raise(event, value);
  } catch (...) {
  }
}

TMPUFirmwareXferControl& TMPUFirmwareEngine::Control(TMPUFirmwareTransfer transfer) {
  switch (transfer) {
    case TMPUFirmwareTransfer::Upload: return FUpload;
    case TMPUFirmwareTransfer::Download: return FDownload;
    case TMPUFirmwareTransfer::Program: break;
  }
  return FProgram;
}

bool TMPUFirmwareEngine::CheckRequest() {
  std::uint32_t error = FLink.ConnectionProblem();
  if (error == 0 && (FUpload.Initialized || FDownload.Initialized)) error = MPU_ERR_TRANSFER_RUNNING;
  else if (error == 0 && FProgram.Initialized) error = MPU_ERR_PROGRAMMING_RUNNING;
  FLink.SetLastError(error);
  return error == 0;
}

// The transfer request of an upload or a download, naming the transfer's
// firmware and source.
bool TMPUFirmwareEngine::SendStep(TMPUFirmwareTransfer transfer, std::uint8_t subRequest,
                                  std::uint8_t checksumType) {
  const TMPUFirmwareXferControl& ctl = Control(transfer);
  const std::uint8_t opcode =
      transfer == TMPUFirmwareTransfer::Upload ? MPU_OP_FIRMWARE_UPLOAD : MPU_OP_FIRMWARE_DOWNLOAD;
  return FLink.QueueCommand(cmd::FirmwareXfer(opcode, {ctl.FirmwareId, ctl.SourceId, subRequest, checksumType}));
}

// The unit does not answer an abort: the aborted transfer ends here, on the
// host. What the unit still sends for it (a block on its way, a finish
// answer that crossed the abort) finds no running transfer and is dropped,
// so it never ends as a success; a new transfer may start at once (the unit
// handles the abort before it).
void TMPUFirmwareEngine::EndAborted(TMPUFirmwareXferControl& ctl) {
  ctl.Terminated = true;
  ctl.Initialized = false;
  ctl.Finalized = false;
  ctl.Buffer.clear();
  ctl.Buffer.shrink_to_fit();
  ctl.BufferPointer = 0;
  ctl.ImageSize = 0;
}

void TMPUFirmwareEngine::Reset() {
  FUpload = {};
  FDownload = {};
  FProgram = {};
  FProgramRequested = false;
}

void TMPUFirmwareEngine::NoteConnectionLost() {
  if (FProgram.Initialized) FInterrupted = TMPUProgrammedFirmware{FProgram.FirmwareId, FProgram.DeviceId};
  else if (FProgramRequested) FInterrupted = TMPUProgrammedFirmware{FProgramRequestId, FProgramRequestDevice};
}

std::optional<TMPUProgrammedFirmware> TMPUFirmwareEngine::TakeInterruptedProgramming() {
  std::optional<TMPUProgrammedFirmware> interrupted = FInterrupted;
  FInterrupted.reset();
  return interrupted;
}

// ---------------------------------------------------------------------------
// Upload

bool TMPUFirmwareEngine::RequestUpload(std::uint32_t firmwareId, std::uint32_t sourceId,
                                       TMPUDataChecksumType checksumType) {
  if (!CheckRequest()) return false;
  if (firmwareId < 1 || firmwareId > kMaxFirmwareId || sourceId > kMaxFirmwareSourceId) {
    FLink.SetLastError(MPU_ERR_FIRMWARE_ID);
    return false;
  }
  FUpload = {};
  FUpload.FirmwareId = static_cast<std::uint8_t>(firmwareId);
  FUpload.SourceId = static_cast<std::uint8_t>(sourceId);
  FUpload.ChecksumType = checksumType;
  return SendStep(TMPUFirmwareTransfer::Upload, MPU_FW_SUB_START, checksumType);
}

bool TMPUFirmwareEngine::AbortUpload() {
  FLink.SetLastError(0);
  if (!FUpload.Initialized) {
    FLink.SetLastError(MPU_ERR_NO_TRANSFER);
    return false;
  }
  EndAborted(FUpload);
  return SendAbort(TMPUFirmwareTransfer::Upload);
}

void TMPUFirmwareEngine::HandleUploadAnswer(const TMPUFirmwareXferInfo& info) {
  TMPUFirmwareXferControl& ctl = FUpload;
  if (!Matches(ctl, info.FirmwareId, info.SourceId)) return;
  if (info.SubRequest == MPU_FW_SUB_START && !ctl.Initialized) {
    StartUpload(info);
  } else if ((info.SubRequest == MPU_FW_SUB_NEXT_BLOCK || info.SubRequest == MPU_FW_SUB_REPEAT_BLOCK) &&
             ctl.Initialized && info.ErrorId != 0) {
    // The unit answers a block request only when it cannot send the block:
    // the upload ends here and on the unit.
    EndAborted(ctl);
    SendAbort(TMPUFirmwareTransfer::Upload);
    Raise(TMPUFirmwareEvent::TransferError, info.ErrorId);
  } else if (info.SubRequest == MPU_FW_SUB_FINISH && ctl.Initialized) {
    if (info.ErrorId == 0) {
      ctl.Initialized = false;
      ctl.Finalized = true;
      RaiseGuarded(TMPUFirmwareEvent::UploadEnd);
    } else {
      // A failed finish ends the upload as an abort does: the next one may start.
      EndAborted(ctl);
      Raise(TMPUFirmwareEvent::TransferError, info.ErrorId);
    }
  }
}

void TMPUFirmwareEngine::StartUpload(const TMPUFirmwareXferInfo& info) {
  TMPUFirmwareXferControl& ctl = FUpload;
  if (info.ErrorId != 0) {
    Raise(TMPUFirmwareEvent::TransferError, info.ErrorId);
    return;
  }
  ctl.FirmwareMajor = info.VersionInfo.VersionMajor;
  ctl.FirmwareMinor = info.VersionInfo.VersionMinor;
  ctl.FirmwareBuild = info.VersionInfo.VersionBuild;
  ctl.DeviceId = info.VersionInfo.DeviceId;
  ctl.BlockSize = info.BlockSize;
  ctl.BlockCount = info.BlockCount;
  ctl.ChecksumSize = info.ChecksumSize;
  const std::uint64_t imageSize = std::uint64_t{ctl.BlockSize} * ctl.BlockCount;
  if (imageSize == 0) return;
  // Blocks must fit a data packet, and the image the memory limit of a
  // firmware image with its last block filled (an image of 4 MiB that a
  // download staged takes whole blocks); anything else is refused before
  // allocating.
  const std::size_t maxBlock = MaxFirmwareBlockSize(FLink.DataPacketSize());
  if (ctl.BlockSize > maxBlock || imageSize > WholeBlocks(kMaxFirmwareImageSize, ctl.BlockSize)) {
    FLink.Log(QString::asprintf("Firmware upload refused: %u blocks of %u bytes do not fit (at most %zu bytes per "
                                "block, %u bytes per image)",
                                ctl.BlockCount, unsigned{ctl.BlockSize}, maxBlock, kMaxFirmwareImageSize));
    SendAbort(TMPUFirmwareTransfer::Upload);
    Raise(TMPUFirmwareEvent::TransferError, kErrImageTooLarge);
    return;
  }
  ctl.ImageSize = static_cast<std::uint32_t>(imageSize);
  ctl.Buffer.assign(ctl.ImageSize, 0);
  ctl.BufferPointer = 0;
  ctl.BlockId = 0;
  ctl.Initialized = true;
  ctl.Finalized = false;
  RaiseGuarded(TMPUFirmwareEvent::UploadBegin);
  // The handler may have aborted the upload or closed the connection.
  if (!ctl.Initialized) return;
  SendStep(TMPUFirmwareTransfer::Upload, MPU_FW_SUB_NEXT_BLOCK, ctl.ChecksumType);
}

void TMPUFirmwareEngine::HandleUploadBlock(std::span<const std::uint8_t> data,
                                           const std::function<void()>& processed) {
  TMPUFirmwareXferControl& ctl = FUpload;
  // Blocks of an aborted upload are not taken.
  if (!ctl.Initialized || ctl.Finalized || ctl.Terminated) return;
  const std::span<const std::uint8_t> bytes = data.first(std::min<std::size_t>(data.size(), FLink.DataPacketSize()));
  const auto packet = DecodeFirmwareDataPacket(bytes);
  if (!packet || !Matches(ctl, packet->Info.FirmwareId, packet->Info.SourceId)) return;
  if (std::size_t{ctl.BufferPointer} + ctl.BlockSize > ctl.Buffer.size()) {
    // More blocks than announced: the image is complete, the rest is dropped.
    return;
  }
  // Each block goes where its id says, and the ids come in order: a repeated
  // or skipped block would shift the image, so it ends the upload.
  if (packet->Info.BlockId != ctl.BlockId) {
    FLink.Log(QString::asprintf("Firmware upload stopped: block %u arrived where block %u was expected",
                                packet->Info.BlockId, ctl.BlockId));
    EndAborted(ctl);
    SendAbort(TMPUFirmwareTransfer::Upload);
    Raise(TMPUFirmwareEvent::TransferError, kErrSourceNotValid);
    return;
  }
  const std::span<const std::uint8_t> block = data.subspan(kFirmwareDataOffset, ctl.BlockSize);
  std::copy(block.begin(), block.end(), ctl.Buffer.begin() + ctl.BufferPointer);
  ctl.BufferPointer += ctl.BlockSize;
  ctl.BlockId = packet->Info.BlockId + 1;
  RaiseGuarded(TMPUFirmwareEvent::UploadProgress, ctl.BlockId);
  if (processed) processed();
  // The handler may have aborted the upload or closed the connection.
  if (!ctl.Initialized || ctl.Finalized) return;
  if (ctl.BlockId < ctl.BlockCount) {
    SendStep(TMPUFirmwareTransfer::Upload, MPU_FW_SUB_NEXT_BLOCK, ctl.ChecksumType);
  } else {
    SendStep(TMPUFirmwareTransfer::Upload, MPU_FW_SUB_FINISH, ctl.ChecksumType);
    ctl.Finalized = true;
  }
}

// ---------------------------------------------------------------------------
// Download

bool TMPUFirmwareEngine::RequestDownload(std::uint32_t deviceId, std::uint32_t firmwareId, std::uint32_t sourceId,
                                         TMPUDataChecksumType checksumType, std::uint16_t versionMajor,
                                         std::uint16_t versionMinor, std::uint16_t versionBuild,
                                         std::span<const std::uint8_t> image) {
  if (!CheckRequest()) return false;
  if (image.size() > kMaxFirmwareImageSize) {
    FLink.SetLastError(MPU_ERR_IMAGE_TOO_LARGE);
    return false;
  }
  if (firmwareId < 1 || firmwareId > kMaxFirmwareId || sourceId > kMaxFirmwareSourceId) {
    FLink.SetLastError(MPU_ERR_FIRMWARE_ID);
    return false;
  }
  TMPUFirmwareXferControl& ctl = FDownload;
  ctl = {};
  ctl.FirmwareId = static_cast<std::uint8_t>(firmwareId);
  ctl.SourceId = static_cast<std::uint8_t>(sourceId);
  ctl.DeviceId = static_cast<std::uint8_t>(deviceId);
  ctl.ChecksumType = checksumType;
  ctl.ImageSize = static_cast<std::uint32_t>(image.size());
  ctl.FirmwareMajor = static_cast<std::uint8_t>(versionMajor);
  ctl.FirmwareMinor = static_cast<std::uint8_t>(versionMinor);
  ctl.FirmwareBuild = versionBuild;
  // The image; the unit's answer tells the block size, and the buffer then
  // grows to whole blocks of 0xFF fill.
  ctl.Buffer.assign(image.begin(), image.end());
  return SendStep(TMPUFirmwareTransfer::Download, MPU_FW_SUB_START, checksumType);
}

bool TMPUFirmwareEngine::AbortDownload() {
  FLink.SetLastError(0);
  if (!FDownload.Initialized) {
    // After the download's end the programming that follows it may already
    // be on its way to the unit: that cannot be taken back.
    FLink.SetLastError(FProgramRequested || FProgram.Initialized ? MPU_ERR_PROGRAMMING_RUNNING
                                                                 : MPU_ERR_NO_TRANSFER);
    return false;
  }
  EndAborted(FDownload);
  return SendAbort(TMPUFirmwareTransfer::Download);
}

void TMPUFirmwareEngine::DownloadFailed(int errorId) {
  // Also when the start answer was refused: the unit has begun the transfer.
  EndAborted(FDownload);
  SendAbort(TMPUFirmwareTransfer::Download);
  RaiseGuarded(TMPUFirmwareEvent::TransferError, static_cast<std::uint32_t>(errorId));
}

void TMPUFirmwareEngine::HandleDownloadAnswer(const TMPUFirmwareXferInfo& info) {
  TMPUFirmwareXferControl& ctl = FDownload;
  if (!Matches(ctl, info.FirmwareId, info.SourceId)) return;
  switch (info.SubRequest) {
    case MPU_FW_SUB_START:
      StartDownload(info);
      return;
    case MPU_FW_SUB_NEXT_BLOCK:
      NextDownloadBlock(info);
      return;
    case MPU_FW_SUB_REPEAT_BLOCK:
      if (!ctl.Initialized || ctl.Terminated || ctl.Finalized) return;
      SendDownloadBlock(MPU_FW_SUB_REPEAT_BLOCK);
      return;
    case MPU_FW_SUB_FINISH:
      if (!ctl.Initialized) return;
      ctl.Initialized = false;
      ctl.Finalized = true;
      if (info.ErrorId == 0) Raise(TMPUFirmwareEvent::DownloadEnd);
      else RaiseGuarded(TMPUFirmwareEvent::TransferError, info.ErrorId);
      return;
    default:
      return;
  }
}

void TMPUFirmwareEngine::StartDownload(const TMPUFirmwareXferInfo& info) {
  TMPUFirmwareXferControl& ctl = FDownload;
  if (ctl.Initialized) return;
  if (info.ErrorId != 0) {
    RaiseGuarded(TMPUFirmwareEvent::TransferError, info.ErrorId);
    return;
  }
  if (ctl.Terminated || ctl.Finalized) return;  // not a download that waits for its start
  // A block must be non-empty and fit one data packet.
  const std::size_t maxBlock = MaxFirmwareBlockSize(FLink.DataPacketSize());
  if (info.BlockSize == 0 || info.BlockSize > maxBlock) {
    FLink.Log(QString::asprintf("Firmware download refused: block size %u (1..%zu bytes fit a data packet)",
                                unsigned{info.BlockSize}, maxBlock));
    DownloadFailed(kErrImageTooLarge);
    return;
  }
  ctl.BlockSize = info.BlockSize;
  ctl.BlockCount = ctl.ImageSize / ctl.BlockSize + (ctl.ImageSize % ctl.BlockSize != 0 ? 1 : 0);
  if (ctl.BlockCount > info.BlockCount) {
    DownloadFailed(kErrImageTooLarge);
    return;
  }
  // BlockCount x BlockSize bytes, the image then 0xFF: every block, the
  // last one too, is read from inside the buffer (at most 4 MiB plus one
  // block).
  ctl.Buffer.resize(
      static_cast<std::size_t>(std::max<std::uint64_t>(WholeBlocks(ctl.ImageSize, ctl.BlockSize), ctl.BlockSize)),
      0xFF);
  ctl.ChecksumSize = info.ChecksumSize;
  ctl.Initialized = true;
  ctl.Finalized = false;
  ctl.BlockId = 0;
  ctl.BufferPointer = 0;
  RaiseGuarded(TMPUFirmwareEvent::DownloadBegin);
  // The handler may have aborted the download or closed the connection.
  if (!ctl.Initialized) return;
  SendDownloadBlock(MPU_FW_SUB_NEXT_BLOCK);
}

void TMPUFirmwareEngine::NextDownloadBlock(const TMPUFirmwareXferInfo& info) {
  TMPUFirmwareXferControl& ctl = FDownload;
  if (!ctl.Initialized || ctl.Terminated || ctl.Finalized) return;
  if (info.ErrorId != 0) {
    DownloadFailed(info.ErrorId);
    return;
  }
  if (ctl.BlockId < ctl.BlockCount) {
    SendDownloadBlock(MPU_FW_SUB_NEXT_BLOCK);
  } else {
    SendStep(TMPUFirmwareTransfer::Download, MPU_FW_SUB_FINISH, ctl.ChecksumType);
    ctl.Finalized = true;
    ctl.Buffer.clear();
    ctl.Buffer.shrink_to_fit();
  }
}

void TMPUFirmwareEngine::SendDownloadBlock(std::uint8_t subRequest) {
  TMPUFirmwareXferControl& ctl = FDownload;
  // A released buffer is never read.
  if (ctl.Buffer.empty() || ctl.Terminated || !ctl.Initialized) return;
  TMPUFirmwareXferInfo info;
  info.FirmwareId = ctl.FirmwareId;
  info.SourceId = ctl.SourceId;
  info.SubRequest = subRequest;
  info.VersionInfo.VersionMajor = ctl.FirmwareMajor;
  info.VersionInfo.VersionMinor = ctl.FirmwareMinor;
  info.VersionInfo.VersionBuild = ctl.FirmwareBuild;
  info.BlockSize = ctl.BlockSize;
  info.BlockCount = ctl.BlockCount;
  info.BlockId = ctl.BlockId;
  info.ChecksumType = ctl.ChecksumType;
  info.ChecksumSize = ctl.ChecksumSize;
  if (subRequest == MPU_FW_SUB_REPEAT_BLOCK && ctl.BlockId > 0) {
    // The packet names the blocks sent so far; the data is the last one's.
    --ctl.BlockId;
    ctl.BufferPointer = ctl.BlockId * ctl.BlockSize;
  }
  if (std::size_t{ctl.BufferPointer} + ctl.BlockSize > ctl.Buffer.size()) {
    DownloadFailed(kErrImageTooLarge);
    return;
  }
  std::array<std::uint8_t, kMaxDataPacketSize> packet{};
  const std::size_t size = std::min<std::size_t>(FLink.DataPacketSize(), packet.size());
  EncodeFirmwareDataPacket(std::span(packet.data(), size), info,
                           wire::Bytes(ctl.Buffer.data() + ctl.BufferPointer, ctl.BlockSize));
  FLink.SendDataPacket(std::span(packet.data(), size));
  ctl.BufferPointer += ctl.BlockSize;
  ctl.BlockId += 1;
  RaiseGuarded(TMPUFirmwareEvent::DownloadProgress, ctl.BlockId);
}

// ---------------------------------------------------------------------------
// Programming

bool TMPUFirmwareEngine::RequestProgramming(std::uint32_t firmwareId, std::uint32_t deviceId,
                                            std::uint32_t sourceId) {
  if (!CheckRequest()) return false;
  TMPUFirmwareProgRequest req;
  req.FirmwareId = static_cast<std::uint8_t>(firmwareId);
  req.SourceId = static_cast<std::uint8_t>(sourceId);
  req.SubRequest = MPU_FW_SUB_START;
  req.Timestamp = TimestampNow();
  req.DeviceId = static_cast<std::uint8_t>(deviceId);
  if (FLink.QueueCommand(cmd::FirmwareProgram(req))) {
    FProgramRequested = true;
    FProgramRequestId = req.FirmwareId;
    FProgramRequestSource = req.SourceId;
    FProgramRequestDevice = req.DeviceId;
  }
  return false;
}

void TMPUFirmwareEngine::HandleProgramAnswer(const TMPUFirmwareProgInfo& info) {
  TMPUFirmwareXferControl& ctl = FProgram;
  if (info.SubRequest == MPU_FW_SUB_START) {
    StartProgramming(info);
    return;
  }
  if (!ctl.Initialized || !Matches(ctl, info.FirmwareId, info.SourceId)) return;
  if (info.SubRequest != MPU_FW_SUB_ERASE && info.SubRequest != MPU_FW_SUB_PROGRESS &&
      info.SubRequest != MPU_FW_SUB_FINISH)
    return;
  if (info.ErrorId != 0) {
    ctl.Initialized = false;
    RaiseGuarded(TMPUFirmwareEvent::ProgramError, info.ErrorId);
    return;
  }
  switch (info.SubRequest) {
    case MPU_FW_SUB_ERASE:
      RaiseGuarded(TMPUFirmwareEvent::ProgramErase);
      break;
    case MPU_FW_SUB_PROGRESS:
      ctl.BlockId = info.BlockId;
      RaiseGuarded(TMPUFirmwareEvent::ProgramProgress, ctl.BlockId);
      break;
    default:
      ctl.Initialized = false;
      ctl.Finalized = true;
      RaiseGuarded(TMPUFirmwareEvent::ProgramEnd);
      break;
  }
}

void TMPUFirmwareEngine::StartProgramming(const TMPUFirmwareProgInfo& info) {
  TMPUFirmwareXferControl& ctl = FProgram;
  // The unit answered the request: it is no longer on its way.
  if (FProgramRequested && info.FirmwareId == FProgramRequestId && info.SourceId == FProgramRequestSource)
    FProgramRequested = false;
  // Programming follows a download of the same image.
  if (ctl.Initialized || !Matches(FDownload, info.FirmwareId, info.SourceId)) return;
  if (info.ErrorId != 0) {
    ctl.Initialized = false;
    RaiseGuarded(TMPUFirmwareEvent::ProgramError, info.ErrorId);
    return;
  }
  ctl.Initialized = true;
  ctl.Finalized = false;
  ctl.BlockCount = info.BlockCount;
  ctl.BlockId = 0;
  ctl.FirmwareId = info.FirmwareId;
  ctl.SourceId = info.SourceId;
  ctl.DeviceId = FDownload.DeviceId;
  ctl.FirmwareMajor = FDownload.FirmwareMajor;
  ctl.FirmwareMinor = FDownload.FirmwareMinor;
  ctl.FirmwareBuild = FDownload.FirmwareBuild;
  RaiseGuarded(TMPUFirmwareEvent::ProgramBegin);
}

}  // namespace mpu
