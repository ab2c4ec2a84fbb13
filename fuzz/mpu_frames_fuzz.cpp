// MPU response frames and data-pipe packets from any bytes: every record a
// response frame can carry is read from the frame, the metering and firmware
// data packets are decoded, and what was decoded is checked against the
// packet it came from (nothing read or promised beyond its end).
//
// Input: packets, each a 16-bit little-endian length (cut to 1 KiB) and its
// bytes.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "protocol/data_packets.h"
#include "protocol/formats.h"
#include "protocol/frames.h"
#include "protocol/labels.h"
#include "protocol/opcodes.h"

namespace {

using mpu::TMPUResponseMsg;

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class R>
void Touch(const R& record) {
  // Reading the record is the test; keep the compiler from dropping it.
  volatile std::uint8_t sink = reinterpret_cast<const volatile std::uint8_t*>(&record)[0];
  (void)sink;
}

void ReadEveryRecord(const TMPUResponseMsg& m) {
  Touch(m.FirmwareXfer());
  Touch(m.FirmwareProg());
  Touch(m.ABDirectMsg());
  Touch(m.HealthMsg());
  Touch(m.SourceSysGain());
  Touch(m.InSourceChannelMode());
  Touch(m.InSourceControl());
  Touch(m.InSourceFilter());
  Touch(m.LimiterParams());
  Touch(m.CompressorParams());
  Touch(m.InSourceGain());
  Touch(m.InSourceAuxSend());
  Touch(m.InSourceRouting());
  Touch(m.InSourceRoutingTrigger());
  Touch(m.OutSourceSendSource());
  Touch(m.OutSourceControl());
  Touch(m.TalkbackConfig());
  Touch(m.OTBControl());
  Touch(m.MonitorParams());
  Touch(m.MonitorVolume());
  Touch(m.MonitorControl());
  Touch(m.MonitorTBConfig());
  Touch(m.CRMonitorPreset());
  Touch(m.MixBusConfig());
  Touch(m.GPInputCircuitConfig());
  Touch(m.GPOutputCircuitConfig());
  Touch(m.ControlStatus());
  Touch(m.InSourceStandardParams());
  Touch(m.InSourceProcessingParams());
  Touch(m.OutSourceStandardParams());
  Touch(m.MixBusParams());
  Touch(m.StripControl());
  Touch(m.StripParams());
  Touch(m.MixerStats());
  Touch(m.InSourceVirtualControl());
  Touch(m.Marker());
  Touch(m.SoftFunctionTrigger());
  Touch(m.MixerConfig());
  Touch(m.MassUpdateControl());
  Touch(m.SessionControl());
  Touch(m.ConsoleBrightness());
  Touch(m.InSourceStripChange());
  Touch(m.MixerProperties());
  Touch(m.CamInterfaceConfig());
  Touch(m.TallyControl());

  // The records the device component and the pages interpret further.
  const mpu::TMPUFirmwareInfoMsg info = m.FirmwareInfo();
  Check(info.ValidFirmwareCount() <= mpu::TMPUFirmwareInfoMsg::kMaxFirmwares);
  for (std::size_t i = 0; i < info.ValidFirmwareCount(); ++i) Touch(mpu::FormatFirmwareVersion(info.Firmwares[i]));
  const mpu::TMPUConsoleListMessage consoles = m.ConsoleList();
  Touch(consoles);
  const mpu::TMPUSourceLabelMessage label = m.InSourceSysLabel();
  Touch(mpu::ReadLatin1Field(label.ShortLabel));
  const mpu::TMPUBoardTagMessage tag = m.BoardInfoTag();
  Touch(mpu::ReadLatin1Field(tag.SerialNo));
  Touch(mpu::ReadLatin1Field(tag.Manufacturer));
  const mpu::TMPUFirmwareXferInfo xfer = m.FirmwareXfer();
  Touch(mpu::FirmwareErrorMessage(xfer.ErrorId, xfer.BlockId));
  Touch(mpu::ReportOpcodeName(m.Opcode()));
  Touch(mpu::ClassifyOpcode(m.Opcode()));
  Touch(mpu::MinAnswerPayloadLen(m.Opcode()));
}

void ReadDataPacket(std::span<const std::uint8_t> packet) {
  Touch(mpu::DataPacketType(packet));
  if (const auto meters = mpu::DecodeMeteringPacket(packet)) {
    Check(packet.size() >= mpu::kMeteringHeaderSize);
    Check(meters->Block.size() <= meters->AnnouncedLength);
    Check(meters->Block.size() <= packet.size() - mpu::kMeteringHeaderSize);
    Check(meters->Block.data() == packet.data() + mpu::kMeteringHeaderSize || meters->Block.empty());
  }
  if (const auto block = mpu::DecodeFirmwareDataPacket(packet)) {
    Check(block->Data.size() == block->Info.BlockSize);
    Check(mpu::kFirmwareDataOffset + block->Data.size() <= packet.size());
    // Encoding what was decoded gives a packet that decodes the same way.
    std::vector<std::uint8_t> again(packet.size(), 0);
    Check(mpu::EncodeFirmwareDataPacket(again, block->Info, block->Data));
    const auto reread = mpu::DecodeFirmwareDataPacket(again);
    Check(reread && std::equal(reread->Data.begin(), reread->Data.end(), block->Data.begin(), block->Data.end()));
    Check(reread->Info.BlockId == block->Info.BlockId && reread->Info.FirmwareId == block->Info.FirmwareId);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mpu::fuzz::FuzzInput in(data, size);
  while (!in.Empty()) {
    const std::size_t length = in.Word() % 1025;
    const std::vector<std::uint8_t> packet = in.Packet(length);
    if (const auto frame = TMPUResponseMsg::FromPacket(packet)) ReadEveryRecord(*frame);
    ReadDataPacket(packet);
  }
  return 0;
}
