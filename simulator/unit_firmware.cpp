// Firmware transfers of the unit: uploads of the flash image or the staging
// buffer, downloads into the staging buffer, and programming the staged
// image into flash, with their error codes.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "protocol/data_packets.h"
#include "protocol/firmware_errors.h"
#include "simulator/unit_logic.h"

namespace mpu::sim {
namespace {

constexpr std::uint8_t kCrc32Size = 4;

// Byte-wise table-driven CRC-32: the 256-entry table is built once, on the first call, as a
// function-local static; the register starts at all ones and is inverted at the end.
std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Each entry is its index shifted right eight times, XORing in the reflected polynomial
      // whenever a set bit falls out at the bottom.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  // The low byte of the register XOR the data byte picks the entry, which is combined with the
  // register shifted down by one byte.
  for (std::uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

// Block size is what MaxFirmwareBlockSize leaves of a data packet (page size × data pages, 64 × 5
// = 320 by default, which the configuration's notes put at 256-byte blocks), clamped to fit the
// 16-bit field.
std::uint16_t UnitLogic::BlockSize() const {
  const std::size_t packet = std::size_t{config_.PacketPageSize} * config_.DataPages;
  return static_cast<std::uint16_t>(std::min<std::size_t>(MaxFirmwareBlockSize(packet), 0xFFFF));
}

// Linear search; with duplicate ids the first image wins, and an unknown id gives null.
const FirmwareImage* UnitLogic::FindImage(std::uint8_t firmwareId) const {
  for (const FirmwareImage& img : images_)
    if (img.FirmwareId == firmwareId) return &img;
  return nullptr;
}

FirmwareImage* UnitLogic::FindImage(std::uint8_t firmwareId) {
  // Reuses the const lookup; casting the constness away is sound because this overload is only
  // reached through a non-const object.
  return const_cast<FirmwareImage*>(std::as_const(*this).FindImage(firmwareId));
}

// Capacity of a download in blocks: the configured limit can lower but never raise the count a 4
// MiB image needs. A zero block size returns 0 before the division.
std::uint32_t UnitLogic::MaxDownloadBlocks() const {
  const std::uint16_t bs = BlockSize();
  if (bs == 0) return 0;
  // A 4 MiB image in blocks, the last one partly filled.
  const std::uint32_t fullImage = (kMaxStagingBytes + bs - 1) / bs;
  // Ceiling division example: 4194304 bytes in 256-byte blocks gives 16384, so the default
  // unlimited setting ends up at 16384.
  return std::min(config_.MaxDownloadBlocks, fullImage);
}

// Upload, download and programming exclude one another: each start request is refused with
// SourceBusy while any of them runs.
bool UnitLogic::FirmwareBusy() const {
  return upload_.Running || download_.Running || programming_.Running;
}

// Faults are one-shot: the first armed entry for this opcode and sub-request is removed and its
// code returned, so duplicates fire one per call in the order they were armed. 0 means none is
// armed.
std::uint8_t UnitLogic::InjectedError(std::uint8_t opcode, std::uint8_t subRequest) {
  const auto it = std::find_if(failSteps_.begin(), failSteps_.end(), [&](const FailStep& f) {
    return f.Opcode == opcode && f.SubRequest == subRequest;
  });
  if (it == failSteps_.end()) return 0;
  const std::uint8_t code = it->ErrorId;
  failSteps_.erase(it);
  return code;
}

std::vector<std::uint8_t> UnitLogic::FirmwareImageOf(std::uint8_t firmwareId) const {
  const FirmwareImage* img = FindImage(firmwareId);
  return img ? img->Bytes : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> UnitLogic::StagedImageOf(std::uint8_t firmwareId) const {
  return staging_.Valid && staging_.FirmwareId == firmwareId ? staging_.Data
                                                             : std::vector<std::uint8_t>{};
}

// Answer built from a running transfer's state, so it carries the version, block size, block count
// and the given block id; the checksum size is 4 only for CRC32.
void UnitLogic::AnswerXfer(std::uint8_t opcode, std::uint8_t error, const Transfer& t,
                           std::uint8_t subRequest, std::uint32_t blockId) {
  TMPUFirmwareXferInfo a;
  a.ErrorId = error;
  a.FirmwareId = t.FirmwareId;
  a.SourceId = t.SourceId;
  a.SubRequest = subRequest;
  a.VersionInfo = {t.FirmwareId, t.Major, t.Minor, t.Build, t.DeviceId, {}};
  a.BlockSize = t.BlockSize;
  a.BlockCount = t.BlockCount;
  a.BlockId = blockId;
  a.ChecksumType = t.ChecksumType;
  a.ChecksumSize = t.ChecksumType == csCRC32 ? kCrc32Size : 0;
  Answer(opcode, a);
}

// Answer for a request refused before any transfer exists: it echoes the request's fields and
// leaves the version and block fields at their defaults.
void UnitLogic::AnswerXferRequest(std::uint8_t opcode, const TMPUFirmwareXferRequest& req,
                                  std::uint8_t error) {
  TMPUFirmwareXferInfo a;
  a.ErrorId = error;
  a.FirmwareId = req.FirmwareId;
  a.SourceId = req.SourceId;
  a.SubRequest = req.SubRequest;
  a.ChecksumType = req.ChecksumType;
  Answer(opcode, a);
}

// ---------------------------------------------------------------------------
// Starting an upload or a download.

std::uint8_t UnitLogic::TransferStartError(std::uint8_t op, const TMPUFirmwareXferRequest& req) {
  // An armed start fault overrides every check below. The order of the checks decides which error
  // the host sees when several apply; for example, a download during a session while another
  // transfer runs reports SessionActive, not SourceBusy.
  if (const std::uint8_t err = InjectedError(op, MPU_FW_SUB_START)) return err;
  const bool upload = op == MPU_OP_FIRMWARE_UPLOAD;
  const bool staging = req.SourceId == MPU_FW_SOURCE_STAGING;
  // Both directions need the firmware id to name an image the unit has, even when the staging
  // buffer is the target.
  if (!FindImage(req.FirmwareId)) return ToByte(FirmwareErrorCode::UnsupportedFirmware);
  // Uploads read the flash or the staging buffer; downloads write only the
  // staging buffer.
  if (!staging && !(upload && req.SourceId == MPU_FW_SOURCE_FLASH)) return ToByte(FirmwareErrorCode::UnsupportedLocation);
  if (req.ChecksumType > csCRC32) return ToByte(FirmwareErrorCode::UnsupportedChecksum);
  // A session blocks downloads only; uploads still run.
  if (!upload && sessionActive_) return ToByte(FirmwareErrorCode::SessionActive);
  if (FirmwareBusy()) return ToByte(FirmwareErrorCode::SourceBusy);
  // Uploading from staging needs a valid staged image of the same firmware id.
  if (upload && staging && !(staging_.Valid && staging_.FirmwareId == req.FirmwareId))
    return ToByte(FirmwareErrorCode::SourceNotValid);
  // A zero block size would make the block counts divide by zero.
  if (BlockSize() == 0) return ToByte(FirmwareErrorCode::TargetNotReady);
  return 0;
}

// On refusal the error is answered here, so callers just return. On success the transfer has no
// data and no block count yet; the caller fills them in and stores it.
std::optional<UnitLogic::Transfer> UnitLogic::StartTransfer(std::uint8_t op,
                                                            const TMPUFirmwareXferRequest& req) {
  if (const std::uint8_t err = TransferStartError(op, req)) {
    AnswerXferRequest(op, req, err);
    return std::nullopt;
  }
  Transfer t;
  t.Running = true;
  t.FirmwareId = req.FirmwareId;
  t.SourceId = req.SourceId;
  t.ChecksumType = req.ChecksumType;
  t.BlockSize = BlockSize();
  return t;
}

// ---------------------------------------------------------------------------
// Upload: the unit sends one block per request.

void UnitLogic::HandleUpload(const TMPUFirmwareXferRequest& req) {
  constexpr std::uint8_t op = MPU_OP_FIRMWARE_UPLOAD;
  // Every sub-request after the start must name the running transfer's firmware and source;
  // otherwise the answer is NotInitialized.
  const bool matches =
      upload_.Running && req.FirmwareId == upload_.FirmwareId && req.SourceId == upload_.SourceId;
  switch (req.SubRequest) {
    case MPU_FW_SUB_START: {
      std::optional<Transfer> t = StartTransfer(op, req);
      if (!t) return;
      // The image is copied at start, so a later download or programming run does not change an
      // upload in progress. FindImage below cannot return null because TransferStartError already
      // checked the id.
      if (req.SourceId == MPU_FW_SOURCE_STAGING) {
        t->Data = staging_.Data;
        t->Major = staging_.Major;
        t->Minor = staging_.Minor;
        t->Build = staging_.Build;
      } else {
        const FirmwareImage* img = FindImage(req.FirmwareId);
        t->Data = img->Bytes;
        t->Major = img->Major;
        t->Minor = img->Minor;
        t->Build = img->Build;
      }
      // Ceiling division: a 1000-byte image in 256-byte blocks is 4 blocks. An empty image gives 0
      // blocks, so the first block request is answered with PointerAtEnd.
      t->BlockCount = static_cast<std::uint32_t>((t->Data.size() + t->BlockSize - 1) / t->BlockSize);
      upload_ = std::move(*t);
      return AnswerXfer(op, 0, upload_, MPU_FW_SUB_START, 0);
    }
    case MPU_FW_SUB_NEXT_BLOCK:
    case MPU_FW_SUB_REPEAT_BLOCK: {
      if (!matches) return AnswerXferRequest(op, req, ToByte(FirmwareErrorCode::NotInitialized));
      const bool repeat = req.SubRequest == MPU_FW_SUB_REPEAT_BLOCK;
      // A repeat resends the block sent last (NextBlock − 1). Before any block has gone out it
      // sends block 0 and does not advance, so the next request also gets block 0.
      const std::uint32_t block =
          repeat && upload_.NextBlock > 0 ? upload_.NextBlock - 1 : upload_.NextBlock;
      if (const std::uint8_t err = InjectedError(op, req.SubRequest))
        return AnswerXfer(op, err, upload_, req.SubRequest, block);
      // Past the end the answer is PointerAtEnd and NextBlock stays where it is.
      if (block >= upload_.BlockCount)
        return AnswerXfer(op, ToByte(FirmwareErrorCode::PointerAtEnd), upload_, req.SubRequest, block);
      SendUploadBlock(block);
      if (!repeat) ++upload_.NextBlock;
      return;
    }
    case MPU_FW_SUB_FINISH: {
      if (!matches) return AnswerXferRequest(op, req, ToByte(FirmwareErrorCode::NotInitialized));
      // Finish fails only through an injected fault and reports NextBlock, the count of blocks
      // handed out. The transfer is cleared whatever the error.
      const std::uint8_t err = InjectedError(op, MPU_FW_SUB_FINISH);
      AnswerXfer(op, err, upload_, MPU_FW_SUB_FINISH, upload_.NextBlock);
      upload_ = {};
      return;
    }
    case MPU_FW_SUB_ABORT:
      // An abort is not answered: the transfer just ends.
      if (!matches) return Ignore();
      upload_ = {};
      return;
    default:
      return Ignore();
  }
}

// The block buffer starts as all 0xFF and takes what is left of the image. Example: a 1000-byte
// image, block 3: begin 768, 232 bytes copied, and the last 24 bytes stay 0xFF.
void UnitLogic::SendUploadBlock(std::uint32_t block) {
  const Transfer& t = upload_;
  std::vector<std::uint8_t> data(t.BlockSize, 0xFF);  // the last block is padded with erased flash
  const std::size_t begin = std::size_t{block} * t.BlockSize;
  if (begin < t.Data.size())
    std::copy_n(t.Data.begin() + static_cast<long>(begin),
                std::min<std::size_t>(t.BlockSize, t.Data.size() - begin), data.begin());
  TMPUFirmwareXferInfo info;
  info.FirmwareId = t.FirmwareId;
  info.SourceId = t.SourceId;
  // The caller advances NextBlock only after this call, so a fresh block has block == NextBlock
  // and goes out marked NEXT. A repeat has block == NextBlock − 1 and goes out marked REPEAT; a
  // repeat of block 0 before any advance still goes out marked NEXT.
  info.SubRequest = block + 1 == t.NextBlock ? MPU_FW_SUB_REPEAT_BLOCK : MPU_FW_SUB_NEXT_BLOCK;
  info.VersionInfo = {t.FirmwareId, t.Major, t.Minor, t.Build, t.DeviceId, {}};
  info.BlockSize = t.BlockSize;
  info.BlockCount = t.BlockCount;
  info.BlockId = block;
  info.ChecksumType = t.ChecksumType;
  if (t.ChecksumType == csCRC32) {
    info.ChecksumSize = kCrc32Size;
    // The CRC covers the whole padded block and is written little-endian.
    wire::PutLE<std::uint32_t>(info.CheckSum.data(), Crc32(data));
  }
  // The packet takes the current data packet size; if encoding fails, nothing is sent.
  std::vector<std::uint8_t> packet(dataSize_);
  if (EncodeFirmwareDataPacket(packet, info, data)) SendData(packet);
}

// ---------------------------------------------------------------------------
// Download: the host sends the blocks on the data pipe; each is answered.

void UnitLogic::HandleDownload(const TMPUFirmwareXferRequest& req) {
  constexpr std::uint8_t op = MPU_OP_FIRMWARE_DOWNLOAD;
  const bool matches = download_.Running && req.FirmwareId == download_.FirmwareId &&
                       req.SourceId == download_.SourceId;
  switch (req.SubRequest) {
    case MPU_FW_SUB_START: {
      std::optional<Transfer> t = StartTransfer(op, req);
      if (!t) return;
      // At start, BlockCount announces the capacity rather than an image size.
      t->BlockCount = MaxDownloadBlocks();  // the most the staging buffer takes
      download_ = std::move(*t);
      // The old staged image is dropped at start, so a download that fails or is aborted leaves
      // nothing valid.
      staging_ = {};  // being overwritten
      return AnswerXfer(op, 0, download_, MPU_FW_SUB_START, 0);
    }
    case MPU_FW_SUB_FINISH: {
      if (!matches) return AnswerXferRequest(op, req, ToByte(FirmwareErrorCode::NotInitialized));
      std::uint8_t err = InjectedError(op, MPU_FW_SUB_FINISH);
      // The staged image is the blocks 0..n-1, all of them there.
      const auto& got = download_.Received;
      // blocks counts the received blocks before the first gap. The image is complete only if at
      // least one block came and none arrives after a gap: {T,T,T} gives 3 and is complete, while
      // {T,T,F,T} is refused with SourceNotValid.
      const std::size_t blocks =
          static_cast<std::size_t>(std::find(got.begin(), got.end(), false) - got.begin());
      const bool complete = blocks > 0 && std::find(got.begin() + static_cast<long>(blocks),
                                                    got.end(), true) == got.end();
      // An injected fault takes precedence over the completeness check.
      if (err == 0 && !complete) err = ToByte(FirmwareErrorCode::SourceNotValid);
      if (err == 0) {
        staging_.Valid = true;
        staging_.FirmwareId = download_.FirmwareId;
        staging_.Major = download_.Major;
        staging_.Minor = download_.Minor;
        staging_.Build = download_.Build;
        staging_.Data = std::move(download_.Data);
        staging_.Data.resize(blocks * download_.BlockSize);
      }
      // The answer reports the staged block count. The download ends even on error, and the
      // staging buffer then stays empty.
      AnswerXfer(op, err, download_, MPU_FW_SUB_FINISH, static_cast<std::uint32_t>(blocks));
      download_ = {};
      return;
    }
    case MPU_FW_SUB_ABORT:
      // Not answered, as the upload's abort; the half-written staging
      // buffer holds nothing valid.
      if (!matches) return Ignore();
      download_ = {};
      staging_ = {};
      return;
    default:
      return Ignore();
  }
}

void UnitLogic::HandleDownloadBlock(std::span<const std::uint8_t> packet) {
  constexpr std::uint8_t op = MPU_OP_FIRMWARE_DOWNLOAD;
  const auto view = DecodeFirmwareDataPacket(packet);
  if (!view) return Ignore();
  const TMPUFirmwareXferInfo& info = view->Info;
  Transfer& t = download_;
  // A block with no running download, or for another firmware or source, is answered
  // NotInitialized, shaped as a reply to a next-block request.
  if (!t.Running || info.FirmwareId != t.FirmwareId || info.SourceId != t.SourceId) {
    TMPUFirmwareXferRequest req{info.FirmwareId, info.SourceId, MPU_FW_SUB_NEXT_BLOCK,
                                info.ChecksumType};
    return AnswerXferRequest(op, req, ToByte(FirmwareErrorCode::NotInitialized));
  }
  // A repeated block carries the number of blocks sent so far; its data is
  // that of the block before.
  const bool repeat = info.SubRequest == MPU_FW_SUB_REPEAT_BLOCK;
  // Example: after blocks 0..4 a repeat carries BlockId 5, and its data is stored as block 4.
  const std::uint32_t block = repeat && info.BlockId > 0 ? info.BlockId - 1 : info.BlockId;
  // Faults armed for NEXT_BLOCK also hit repeated blocks.
  if (const std::uint8_t err = InjectedError(op, MPU_FW_SUB_NEXT_BLOCK))
    return AnswerXfer(op, err, t, MPU_FW_SUB_NEXT_BLOCK, block);
  // exchange clears the armed repeat request, so it affects exactly one block. A block size other
  // than the announced one also asks for a resend; in neither case is data stored.
  if (std::exchange(repeatNextBlock_, false) || info.BlockSize != t.BlockSize)
    return AnswerXfer(op, 0, t, MPU_FW_SUB_REPEAT_BLOCK, block);  // damaged: send it again
  // A block index at or beyond capacity is refused: with 16384 blocks, block 16384 gets
  // ImageTooLarge.
  if (block >= t.BlockCount)
    return AnswerXfer(op, ToByte(FirmwareErrorCode::ImageTooLarge), t, MPU_FW_SUB_NEXT_BLOCK, block);
  // Data grows with 0xFF and Received with false, so skipped blocks show up as gaps at finish.
  // Example: block 2 with 256-byte blocks gives end 768 and a copy at offset 512.
  const std::size_t end = (std::size_t{block} + 1) * t.BlockSize;
  if (t.Data.size() < end) t.Data.resize(end, 0xFF);
  if (t.Received.size() <= block) t.Received.resize(std::size_t{block} + 1, false);
  std::copy(view->Data.begin(), view->Data.end(),
            t.Data.begin() + static_cast<long>(end - t.BlockSize));
  t.Received[block] = true;
  // The version is taken from the latest block stored, so the staged version is that of the last
  // one received.
  t.Major = info.VersionInfo.VersionMajor;
  t.Minor = info.VersionInfo.VersionMinor;
  t.Build = info.VersionInfo.VersionBuild;
  AnswerXfer(op, 0, t, MPU_FW_SUB_NEXT_BLOCK, block);
}

// ---------------------------------------------------------------------------
// Programming the staged image: start, erase, one progress answer per
// block, finish.

void UnitLogic::AnswerProg(std::uint8_t error, std::uint8_t subRequest, std::uint32_t blockId) {
  // Progress answers carry the running program's ids and block count.
  Answer(MPU_OP_FIRMWARE_PROGRAM,
         TMPUFirmwareProgInfo{error, programming_.FirmwareId, programming_.SourceId, subRequest,
                              programming_.BlockCount, blockId});
}

void UnitLogic::HandleProgram(const TMPUFirmwareProgRequest& req, Clock::time_point now) {
  constexpr std::uint8_t op = MPU_OP_FIRMWARE_PROGRAM;
  // Only START is accepted from the host; progress and finish are produced by StepProgramming on
  // the unit's clock.
  if (req.SubRequest != MPU_FW_SUB_START) return Ignore();
  std::uint8_t err = InjectedError(op, MPU_FW_SUB_START);
  const bool console = req.FirmwareId == static_cast<std::uint8_t>(FirmwareId::Console);
  if (err == 0) {
    if (!FindImage(req.FirmwareId))
      err = ToByte(FirmwareErrorCode::UnsupportedFirmware);
    else if (req.SourceId != MPU_FW_SOURCE_STAGING)
      err = ToByte(FirmwareErrorCode::UnsupportedLocation);
    else if (sessionActive_)
      err = ToByte(FirmwareErrorCode::SessionActive);
    else if (FirmwareBusy())
      err = ToByte(FirmwareErrorCode::SourceBusy);
    else if (!staging_.Valid || staging_.FirmwareId != req.FirmwareId)
      err = ToByte(FirmwareErrorCode::SourceNotValid);
    else if (console ? req.DeviceId >= std::min<std::size_t>(mix_.Consoles.ConsoleCount,
                                                             consoleVersions_.size())
                     : req.DeviceId != 0)
      err = ToByte(FirmwareErrorCode::TargetNotValid);
  }
  // A refusal echoes the request with zero counts and leaves programming_ untouched.
  if (err != 0)
    return Answer(op,
                  TMPUFirmwareProgInfo{err, req.FirmwareId, req.SourceId, MPU_FW_SUB_START, 0, 0});
  const std::uint16_t bs = BlockSize();
  // The staged data holds whole blocks, so the division is exact. Due starts at now and is moved
  // past the erase below.
  programming_ = {true,
                  req.FirmwareId,
                  req.SourceId,
                  req.DeviceId,
                  static_cast<std::uint32_t>(staging_.Data.size() / bs),
                  0,
                  false,
                  now};
  // The start and erase answers go out in the same call; an erase fault ends the run before any
  // block.
  AnswerProg(0, MPU_FW_SUB_START, 0);
  // The erase starts at once.
  if (const std::uint8_t eraseErr = InjectedError(op, MPU_FW_SUB_ERASE)) {
    programming_.Running = false;
    return AnswerProg(eraseErr, MPU_FW_SUB_ERASE, 0);
  }
  AnswerProg(0, MPU_FW_SUB_ERASE, 0);
  // Example: with a 200 ms erase, 2 ms per block and 10 blocks, progress answers fall at +200,
  // +202 … +218 and the finish at +220.
  programming_.Due = now + config_.ProgramEraseTime;
}

// Catches up on every step already due, so a late call emits several answers at once. With zero
// times the whole run finishes in the first call.
void UnitLogic::StepProgramming(Clock::time_point now) {
  constexpr std::uint8_t op = MPU_OP_FIRMWARE_PROGRAM;
  Programming& p = programming_;
  while (p.Running && now >= p.Due) {
    if (p.NextBlock < p.BlockCount) {
      // A progress fault ends the run and leaves the flash unchanged.
      if (const std::uint8_t err = InjectedError(op, MPU_FW_SUB_PROGRESS)) {
        p.Running = false;
        return AnswerProg(err, MPU_FW_SUB_PROGRESS, p.NextBlock);
      }
      AnswerProg(0, MPU_FW_SUB_PROGRESS, p.NextBlock++);
      p.Due += config_.ProgramBlockTime;
      continue;
    }
    // The run ends before the finish answer, so FirmwareBusy is already false when the host sees
    // it.
    p.Running = false;
    const std::uint8_t err = InjectedError(op, MPU_FW_SUB_FINISH);
    if (err == 0) {
      // The staged image is the new flash image.
      if (FirmwareImage* img = FindImage(p.FirmwareId)) {
        // The staged image is copied, not moved: staging stays valid and can be programmed again
        // or uploaded.
        img->Bytes = staging_.Data;
        img->Major = staging_.Major;
        img->Minor = staging_.Minor;
        img->Build = staging_.Build;
        if (p.FirmwareId == static_cast<std::uint8_t>(FirmwareId::Console) &&
            p.DeviceId < consoleVersions_.size())
          consoleVersions_[p.DeviceId] = {staging_.Major, staging_.Minor, staging_.Build};
      }
    }
    // The finish answer carries the block count as its block id, whether or not it carries an
    // error.
    AnswerProg(err, MPU_FW_SUB_FINISH, p.BlockCount);
  }
}

}  // namespace mpu::sim
