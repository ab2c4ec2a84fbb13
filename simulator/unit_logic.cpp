// The unit's packet handling: the control and data pipes, the handshake,
// timers, sending, and the unit's own events. The commands are handled in
// unit_sources.cpp, unit_mixer.cpp, unit_system.cpp and unit_firmware.cpp.
#include "simulator/unit_logic.h"
#include "simulator/unit_rules.h"

#include <algorithm>
#include <utility>

#include "protocol/data_packets.h"
#include "protocol/id_tables.h"
#include "protocol/scaling.h"

namespace mpu::sim {

// Simulates the unit's side of the USB link as a single-threaded state machine. Receive checks
// each host packet's size against the handshake state, then sends control frames to the command
// handlers and data packets to the firmware download path. Answering the handshake fixes the
// control and data packet sizes, and HostOpened, HostClosed and Reboot reset that state. Tick,
// scheduled by NextDeadline, advances firmware programming, ends the mass-update and session
// leases, and emits metering packets. Every reply is queued in out_ through SendControl or
// SendData until the caller drains it with TakeOutput; events on the unit produce reports only
// while Connected.
UnitLogic::UnitLogic(const SimulatorConfig& config)
    : config_(config),
      mix_(DefaultMixerConfig()),
      stored_(mix_),
      boardTags_(DefaultBoardTags()),
      abRegisters_(DefaultAudioBoardRegisters()),
      psus_(DefaultPowerSupplies()),
      images_(DefaultFirmwareImages()),
      meteringEnabled_(config.MeteringInterval.count() > 0),
      meters_(config.Seed),
      healthRng_(config.Seed ^ 0x5EEDu) {
  // Only the HostMain image takes the configured host version; every other default image keeps its
  // own.
  for (FirmwareImage& image : images_) {
    if (image.FirmwareId != static_cast<std::uint8_t>(FirmwareId::HostMain)) continue;
    image.Major = config.HostFirmwareMajor;
    image.Minor = config.HostFirmwareMinor;
  }
  constexpr auto kConsole = static_cast<std::uint8_t>(FirmwareId::Console);
  if (!config.Firmware.empty()) {
    // Exactly the modules the unit was given, each with its version; a
    // module without a default image gets one of its own.
    std::vector<FirmwareImage> images;
    for (const FirmwareModule& m : config.Firmware) {
      // A module listed twice keeps only its first entry; later duplicates are skipped.
      const bool known = std::any_of(images.begin(), images.end(), [&](const FirmwareImage& i) {
        return i.FirmwareId == m.FirmwareId;
      });
      if (known) continue;
      // images_ is still the default list until the loop ends, so a known module copies its
      // default image's contents and only the three version fields come from the module.
      const FirmwareImage* def = FindImage(m.FirmwareId);
      FirmwareImage img =
          def ? *def : GeneratedFirmwareImage(m.FirmwareId, m.Major, m.Minor, m.Build);
      img.Major = m.Major;
      img.Minor = m.Minor;
      img.Build = m.Build;
      images.push_back(std::move(img));
    }
    images_ = std::move(images);
  }
  // Every console slot starts at the Console image's version. Slots named by a Console module with
  // an in-range Device then take that module's version; if there is no Console image, unnamed
  // slots stay zero.
  if (const FirmwareImage* console = FindImage(kConsole))
    consoleVersions_.fill({console->Major, console->Minor, console->Build});
  for (const FirmwareModule& m : config.Firmware)
    if (m.FirmwareId == kConsole && m.Device < consoleVersions_.size())
      consoleVersions_[m.Device] = {m.Major, m.Minor, m.Build};
  if (config.BoardTags) boardTags_ = *config.BoardTags;
  // Overwrites the mix_ and stored_ initializers, so a configured console list reaches both the
  // running mix and the store.
  mix_ = stored_ = FactoryMix();
}

// Starts from the defaults and replaces only the console list, and only when the configuration
// gives one.
MixerConfig UnitLogic::FactoryMix() const {
  MixerConfig m = DefaultMixerConfig();
  if (config_.Consoles) m.Consoles = *config_.Consoles;
  return m;
}

// An override for the opcode wins outright, even above ReportRevision. Otherwise the catalogue
// revision (1 for an opcode not in the table) is capped by ReportRevision: catalogue 3 with
// ReportRevision 2 gives 2.
std::uint8_t UnitLogic::RevisionOf(std::uint8_t opcode) const {
  for (const auto& [op, revision] : config_.RevisionOverrides)
    if (op == opcode) return revision;
  const OpcodeInfo* info = FindReportOpcode(opcode);
  const std::uint8_t catalogue = info ? info->Revision : std::uint8_t{1};
  return std::min(catalogue, config_.ReportRevision);
}

// Zeroes the fields the reporting revision does not carry; mix_.Settings itself keeps their
// values.
TMPUMixerSettingsMessage UnitLogic::SettingsReport() const {
  TMPUMixerSettingsMessage r = mix_.Settings;
  const std::uint8_t revision = RevisionOf(MPU_OP_MIXER_SETTINGS);
  if (!TMPUMixerSettingsMessage::HasVideoTallyOptions(revision)) r.VideoTallyOptions = 0;
  if (!TMPUMixerSettingsMessage::HasClockSource(revision)) r.ClockSource = 0;
  return r;
}

// ---------------------------------------------------------------------------
// The cable and the host.

void UnitLogic::HostOpened() {
  // The state is reset before the flag is set, so every open starts a fresh 128-byte handshake.
  EndHostState();
  hostOpen_ = true;
}

void UnitLogic::HostClosed() {
  EndHostState();
  hostOpen_ = false;
}

// Brings the link back to its pre-handshake shape. With dataSize_ at 0, Receive ignores pipe 0x02
// and no metering is sent.
void UnitLogic::EndHostState() {
  handshakeDone_ = false;
  hostReady_ = false;
  controlSize_ = kHandshakePacketSize;
  dataSize_ = 0;
  // The host's session, lease and unlock end with its connection; a
  // transfer in progress is dropped (programming goes on in the unit).
  sessionActive_ = false;
  sessionKey_ = 0;
  massUpdate_ = false;
  massUpdateSilent_ = false;
  writeUnlocked_ = false;
  upload_ = {};
  // The staged image is discarded only if a download was still running; an image whose download
  // finished survives the disconnect.
  if (download_.Running) staging_ = {};
  download_ = {};
}

// HostClosed runs first so the connection state is reset too. The mix then reloads from stored_,
// not the factory mix, and any programming in progress is abandoned.
void UnitLogic::Reboot() {
  HostClosed();
  mix_ = stored_;
  abRegisters_ = DefaultAudioBoardRegisters();
  psus_ = DefaultPowerSupplies();
  tallies_ = {};
  staging_ = {};
  programming_ = {};
  failSteps_.clear();
  repeatNextBlock_ = false;
  rebootRequested_ = false;
  ++reboots_;
}

void UnitLogic::Receive(std::uint8_t outPipe, std::span<const std::uint8_t> packet,
                        Clock::time_point now) {
  ++packetsReceived_;
  // Before the host opens, every packet is counted as received and as ignored.
  if (!hostOpen_) return Ignore();
  if (outPipe == 0x01) {
    // Until the handshake the unit reads 128-byte packets, then packets of
    // the control packet size it announced; any other size is not a frame.
    const std::size_t expected = handshakeDone_ ? controlSize_ : kHandshakePacketSize;
    if (packet.size() != expected) return Ignore();
    TMPUCommandMsg msg;  // a packet shorter than a frame reads as zeros beyond its end
    // At most kSize bytes are copied, so bytes beyond a frame's length are dropped.
    std::copy_n(packet.data(), std::min(packet.size(), TMPUCommandMsg::kSize), msg.Bytes().data());
    if (!handshakeDone_) {
      // During the handshake any opcode but FIRMWARE_INFO is ignored and the handshake stays
      // pending.
      if (msg.Opcode() != MPU_OP_FIRMWARE_INFO) return Ignore();
      return AnswerFirmwareInfo(true, now);
    }
    return HandleCommand(msg, now);
  }
  if (outPipe == 0x02) {
    // The data pipe stays closed until the handshake and then accepts only packets of exactly the
    // data size.
    if (!handshakeDone_ || packet.size() != dataSize_) return Ignore();
    return HandleDataPacket(packet);
  }
  Ignore();
}

void UnitLogic::HandleDataPacket(std::span<const std::uint8_t> packet) {
  if (DataPacketType(packet) == MPU_PKT_FIRMWARE_DATA) return HandleDownloadBlock(packet);
  Ignore();
}

// handshake is true for the first exchange on the control pipe; false answers a later request with
// the same record and leaves the state unchanged.
void UnitLogic::AnswerFirmwareInfo(bool handshake, Clock::time_point now) {
  TMPUFirmwareInfoMsg info = FirmwareInfo();
  if (handshake) {
    // The host gets no reply, and the unit keeps waiting for a handshake.
    if (handshakeMode_ == HandshakeMode::Silent) return;
    // The modified record is sent, but the sizes are not switched, so the next 128-byte
    // FIRMWARE_INFO is treated as a handshake again.
    if (handshakeMode_ == HandshakeMode::BadSignature) {
      info.Signature = {'@', '4', 'L', 'D', 'R', '4', 'N', '4'};
      return Answer(MPU_OP_FIRMWARE_INFO, info);  // stays in the handshake
    }
    // The answer is queued before the sizes change, so SendControl pads it to the 128 bytes the
    // handshake uses.
    Answer(MPU_OP_FIRMWARE_INFO, info);
    handshakeDone_ = true;
    controlSize_ = std::size_t{config_.PacketPageSize} * config_.ControlPages;
    dataSize_ = std::size_t{config_.PacketPageSize} * config_.DataPages;
    // The first metering packet is due one interval after the handshake.
    nextMetering_ = now + config_.MeteringInterval;
    return;
  }
  Answer(MPU_OP_FIRMWARE_INFO, info);
}

void UnitLogic::HandleCommand(const TMPUCommandMsg& msg, Clock::time_point now) {
  const std::uint8_t op = msg.Opcode();
  // Source-class opcodes below MPU_OP_OUTSRC_GAIN are input commands; the rest go to the output
  // handler.
  switch (ClassifyOpcode(op)) {
    case OpcodeClass::Source:
      return op < MPU_OP_OUTSRC_GAIN ? HandleSourceCommand(msg) : HandleOutputCommand(msg);
    case OpcodeClass::Mixer:
      return HandleMixerCommand(msg);
    case OpcodeClass::System:
      return HandleSystemCommand(msg, now);
    default:
      return Ignore();
  }
}

// ---------------------------------------------------------------------------
// Time.

std::optional<Clock::time_point> UnitLogic::NextDeadline() const {
  // Considers each timer under the same condition Tick uses and returns the earliest, or nullopt
  // when none is active.
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (Connected() && meteringEnabled_ && config_.MeteringInterval.count() > 0)
    consider(nextMetering_);
  if (programming_.Running) consider(programming_.Due);
  if (massUpdate_ && config_.MassUpdateLease.count() > 0) consider(massUpdateExpiry_);
  if (sessionActive_ && config_.SessionLease.count() > 0) consider(sessionExpiry_);
  return next;
}

void UnitLogic::Tick(Clock::time_point now) {
  // The order within one Tick is programming, then the mass-update lease, the session lease, and
  // metering.
  if (programming_.Running && now >= programming_.Due) StepProgramming(now);
  if (massUpdate_ && config_.MassUpdateLease.count() > 0 && now >= massUpdateExpiry_) {
    // The lease ran out: the mixer thaws and says so.
    massUpdate_ = false;
    massUpdateSilent_ = false;
    // Sent with Answer rather than Report, so the thaw notice reaches the host even after a silent
    // update.
    Answer(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{0, 0});
  }
  if (sessionActive_ && config_.SessionLease.count() > 0 && now >= sessionExpiry_) ExpireSession();
  if (Connected() && meteringEnabled_ && config_.MeteringInterval.count() > 0 &&
      now >= nextMetering_) {
    // Without room past the header, nothing is sent, though the schedule still advances. A meter
    // block longer than the space left is cut to fit, and the packet is always exactly dataSize_
    // bytes.
    if (dataSize_ > kMeteringHeaderSize) {
      const auto block = meters_.NextBlock(mix_);
      const std::size_t n = std::min(block.size(), dataSize_ - kMeteringHeaderSize);
      std::vector<std::uint8_t> packet(dataSize_);
      EncodeMeteringPacket(packet, std::span(block.data(), n));
      SendData(packet);
      ++meteringSent_;
    }
    // Adds one interval to keep the cadence. With a 100 ms interval due at t and Tick at t+250,
    // t+100 is not after now, so the next packet moves to t+350 and the missed packets are
    // dropped.
    nextMetering_ += config_.MeteringInterval;
    if (nextMetering_ <= now) nextMetering_ = now + config_.MeteringInterval;  // fell behind: skip
  }
}

// ---------------------------------------------------------------------------
// Sending.

void UnitLogic::SendControl(const TMPUResponseMsg& msg) {
  // Each control reply is zero-padded or cut to the current control size, which is 128 bytes
  // during the handshake.
  if (!hostOpen_ || controlSize_ == 0) return;
  OutPacket p{0x81, std::vector<std::uint8_t>(controlSize_, 0)};
  const auto bytes = msg.Bytes();
  std::copy_n(bytes.begin(), std::min(controlSize_, bytes.size()), p.Bytes.begin());
  out_.push_back(std::move(p));
}

void UnitLogic::SendData(std::span<const std::uint8_t> packet) {
  if (!Connected()) return;
  out_.push_back({0x82, std::vector<std::uint8_t>(packet.begin(), packet.end())});
}

std::vector<OutPacket> UnitLogic::TakeOutput() {
  // Leaves out_ empty, so each packet is handed out once.
  return std::exchange(out_, {});
}

bool UnitLogic::TakeRebootRequest() {
  return std::exchange(rebootRequested_, false);
}

// ---------------------------------------------------------------------------
// Events on the unit itself.

void UnitLogic::PressMcsKey(std::uint8_t keyId, bool pressed) {
  // Events on the unit use Answer, so a silent mass update does not hold them back. While
  // disconnected they are dropped, not queued.
  if (Connected()) Answer(MPU_OP_MCS_KEY, TMPUTallyControlMessage{keyId, WireBool(pressed)});
}

void UnitLogic::StepEncoder(std::uint8_t encoderId, bool clockwise) {
  // One step back travels as -1.
  if (Connected())
    Answer(MPU_OP_MCS_ENCODER,
           TMPUTallyControlMessage{encoderId, std::uint8_t(clockwise ? 1 : 0xFF)});
}

void UnitLogic::PressStripEditKey(std::uint8_t stripId, bool down) {
  if (Connected()) Answer(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{stripId, WireBool(down)});
}

void UnitLogic::MoveVirtualFader(std::uint16_t sourceId, std::int16_t gainDb) {
  // The console's fader of a USB input remote-controls the player on the PC;
  // the unit forwards it and leaves its own fader alone.
  if (Connected())
    Answer(MPU_OP_INSRC_VIRTUAL_CONTROL,
           TMPUInSourceVControlMessage{sourceId, kVControlFader, gainDb});
}

void UnitLogic::RequestPresetEdit(std::uint8_t item) {
  if (Connected()) Answer(MPU_OP_CR_PRESET_EDIT, TMPUCRPresetEditMessage{item});
}

void UnitLogic::SetMeteringEnabled(bool enabled, Clock::time_point now) {
  // Turning metering back on makes the next packet due at once; turning it off leaves
  // nextMetering_ as it is.
  if (enabled && !meteringEnabled_) nextMetering_ = now;
  meteringEnabled_ = enabled;
}

void UnitLogic::ExpireSession() {
  if (!sessionActive_) return;
  // The unit drops the session and tells the host, naming the session that
  // ended.
  const std::int64_t key = sessionKey_;
  sessionActive_ = false;
  sessionKey_ = 0;
  Answer(MPU_OP_SESSION, TMPUSessionMessage{0, key});
}

void UnitLogic::ReportBurst(std::uint32_t count) {
  if (!Connected()) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Ids cycle from 1 to kLastInputId and then wrap. Since these go through Report, a silent mass
    // update counts each one as suppressed.
    const auto id = static_cast<std::uint16_t>(1 + i % kLastInputId);
    const InputSource& s = mix_.Inputs[id];
    Report(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{id, s.Fader, FaderPos(s.Fader)});
  }
}

void UnitLogic::ClearFirmwareFailures() {
  failSteps_.clear();
  repeatNextBlock_ = false;
}

void UnitLogic::FailFirmwareStep(std::uint8_t opcode, std::uint8_t subRequest,
                                 std::uint8_t errorId) {
  // Injected failures queue in the order they are given.
  failSteps_.push_back({opcode, subRequest, errorId});
}

SimulatorStatus UnitLogic::Status() const {
  SimulatorStatus s;
  s.HostOpen = hostOpen_;
  s.HandshakeDone = handshakeDone_;
  s.HostReady = hostReady_;
  s.ControlPacketSize = controlSize_;
  s.DataPacketSize = dataSize_;
  s.SessionActive = sessionActive_;
  s.SessionKey = sessionKey_;
  s.MassUpdateActive = massUpdate_;
  s.MassUpdateSilent = massUpdateSilent_;
  s.WriteUnlocked = writeUnlocked_;
  s.MeteringEnabled = meteringEnabled_;
  s.Programming = programming_.Running;
  s.ConfigVersion = configVersion_;
  s.ClockSource = mix_.Settings.ClockSource;
  // The clock speed shown is the audio board register at kABClockSpeedAddress, not a field of the
  // mix.
  s.AudioBoardClockSpeed = abRegisters_[kABClockSpeedAddress];
  s.TallyModes = tallies_;
  for (std::size_t i = 0; i < psus_.size(); ++i) s.RailSwitches[i] = psus_[i].Switches;
  s.PacketsReceived = packetsReceived_;
  s.PacketsIgnored = packetsIgnored_;
  s.ReportsSuppressed = reportsSuppressed_;
  s.Reboots = reboots_;
  s.MeteringPacketsSent = meteringSent_;
  return s;
}

}  // namespace mpu::sim
