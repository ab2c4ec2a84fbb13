// The unit's system commands (192..255) apart from firmware transfers:
// firmware list, health, session, configuration store, mass update,
// consoles, board tags, power rails, markers and the audio-board registers.
#include <algorithm>
#include <cmath>
#include <utility>

#include "simulator/unit_logic.h"

namespace mpu::sim {
namespace {

// The environment status of a reading against three rising thresholds.
std::uint8_t EnvLevel(double value, double elevated, double warning, double critical) {
  // Thresholds are tested from the highest down, so a reading past several of them reports the
  // most severe one, and a reading equal to a threshold counts as that level. For example, 550
  // against 450/550/650 gives Warning.
  if (value >= critical) return static_cast<std::uint8_t>(EnvStatus::Critical);
  if (value >= warning) return static_cast<std::uint8_t>(EnvStatus::Warning);
  if (value >= elevated) return static_cast<std::uint8_t>(EnvStatus::Elevated);
  return static_cast<std::uint8_t>(EnvStatus::Good);
}

}  // namespace

void UnitLogic::HandleSystemCommand(const TMPUCommandMsg& msg, Clock::time_point now) {
  const std::uint8_t op = msg.Opcode();
  // Opcodes the unit does not handle fall to Ignore.
  switch (op) {
    case MPU_OP_FIRMWARE_INFO:
      return AnswerFirmwareInfo(false, now);
    case MPU_OP_HEALTH_INFO:
      return Answer(op, HealthReport());
    case MPU_OP_SESSION:
      return HandleSession(msg.SessionControl(), now);
    case MPU_OP_HOST_READY:
      // Only sets the flag; no answer is sent.
      hostReady_ = true;
      return;
    case MPU_OP_MARKER:
      return Answer(op, msg.Marker());  // the echo tells the host its frames were handled
    case MPU_OP_CONFIG_STORE:
      return HandleConfigStore(msg.MixerConfigStore());
    case MPU_OP_MASS_UPDATE:
      return HandleMassUpdate(msg.MassUpdateControl(), now);
    case MPU_OP_CONSOLE_LIST:
      return Answer(op, mix_.Consoles);
    case MPU_OP_CONSOLE_LIST_WRITE:
      return HandleConsoleListWrite(msg.ConsoleList());
    case MPU_OP_CONSOLE_BRIGHTNESS: {
      const TMPUConsoleBrightnessMessage r = msg.ConsoleBrightness();
      // The id is checked against both the configured count and the list capacity.
      if (r.ConsoleId >= mix_.Consoles.ConsoleCount ||
          r.ConsoleId >= TMPUConsoleListMessage::kMaxEntries)
        return Ignore();
      TMPUConsoleEntry& console = mix_.Consoles.Consoles[r.ConsoleId];
      // Brightness is clamped to 0..7, and the report carries the value actually stored, not the
      // value requested.
      console.Brightness = std::min<std::uint8_t>(r.Brightness, 7);
      return Report(op, TMPUConsoleBrightnessMessage{r.ConsoleId, console.Brightness});
    }
    case MPU_OP_POWER_CONTROL:
      return HandlePowerControl(msg.PowerControl());
    case MPU_OP_FIRMWARE_UPLOAD:
      return HandleUpload(msg.FirmwareXfer());
    case MPU_OP_FIRMWARE_DOWNLOAD:
      return HandleDownload(msg.FirmwareXfer());
    case MPU_OP_FIRMWARE_PROGRAM:
      return HandleProgram(msg.FirmwareProg(), now);
    case MPU_OP_BOARD_TAG_READ:
      return HandleBoardTagRead(msg.BoardInfoTag());
    case MPU_OP_BOARD_TAG_WRITE:
      return HandleBoardTagWrite(msg.BoardInfoTag());
    case MPU_OP_WRITE_UNLOCK:
      // Any other key clears an earlier unlock.
      writeUnlocked_ = msg.WriteUnlock().Key == MPU_WRITE_UNLOCK_KEY;
      return;
    case MPU_OP_AB_DIRECT_WRITE:
      return HandleAudioBoard(msg.ABDirectMsg(), false);
    case MPU_OP_AB_DIRECT_READ:
      return HandleAudioBoard(msg.ABDirectMsg(), true);
    default:
      return Ignore();
  }
}

TMPUFirmwareInfoMsg UnitLogic::FirmwareInfo() const {
  TMPUFirmwareInfoMsg r;
  r.Signature = TMPUFirmwareInfoMsg::kSignature;
  r.PacketPageSize = config_.PacketPageSize;
  r.ControlPacketSize = config_.ControlPages;
  r.DataPacketSize = config_.DataPages;
  r.AuxPacketSize = config_.AuxPages;
  std::size_t n = 0;
  auto add = [&r, &n](std::uint8_t id, std::uint8_t major, std::uint8_t minor, std::uint16_t build,
                      std::uint8_t dev) {
    // Entries past kMaxFirmwares are dropped without notice, and FirmwareCount counts only the
    // kept entries.
    if (n < TMPUFirmwareInfoMsg::kMaxFirmwares)
      r.Firmwares[n++] = {id, major, minor, build, dev, {}};
  };
  // The console image is left out here because consoles are listed below once per configured
  // console, each with its device index.
  for (const FirmwareImage& img : images_)
    if (img.FirmwareId != static_cast<std::uint8_t>(FirmwareId::Console))
      add(img.FirmwareId, img.Major, img.Minor, img.Build, 0);
  // One entry per console of the list.
  const std::size_t consoles =
      std::min<std::size_t>(mix_.Consoles.ConsoleCount, consoleVersions_.size());
  for (std::size_t d = 0; d < consoles; ++d) {
    const Version& v = consoleVersions_[d];
    add(static_cast<std::uint8_t>(FirmwareId::Console), v.Major, v.Minor, v.Build,
        static_cast<std::uint8_t>(d));
  }
  r.FirmwareCount = static_cast<std::uint8_t>(n);
  return r;
}

TMPUHealthInfo UnitLogic::HealthReport() {
  // Readings wander a little around their nominal values.
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  auto drift = [&](double& v, double nominal, double step, double range) {
    // Each call keeps 90% of the previous deviation from nominal, adds up to ±step of noise and
    // clamps the result to ±range. For Vdd120 at 12100, the deviation 50 becomes 45 ± 12, so the
    // next value lands between 12083 and 12107.
    v = nominal + std::clamp((v - nominal) * 0.9 + step * noise(healthRng_), -range, range);
  };
  drift(health_.Vdd120, 12050, 12, 60);
  drift(health_.Vdd50, 5010, 4, 25);
  drift(health_.Vdd33, 3305, 3, 15);
  drift(health_.HostTemp, 385, 3, 25);
  drift(health_.XmosVdd10, 1002, 1, 6);
  drift(health_.XmosVdd18, 1801, 2, 9);
  drift(health_.PsuTemp, 412, 3, 25);
  drift(health_.PsuHumidity, 385, 5, 40);

  TMPUHealthInfo r;
  r.Host_VDD120 = static_cast<std::uint16_t>(std::lround(health_.Vdd120));
  r.Host_VDD50 = static_cast<std::uint16_t>(std::lround(health_.Vdd50));
  r.Host_VDD33 = static_cast<std::uint16_t>(std::lround(health_.Vdd33));
  r.Host_Temp = static_cast<std::uint16_t>(std::lround(health_.HostTemp));
  r.XMOS_VDD10 = static_cast<std::uint16_t>(std::lround(health_.XmosVdd10));
  r.XMOS_VDD18 = static_cast<std::uint16_t>(std::lround(health_.XmosVdd18));
  r.XMOS_ModId = 1;
  // The run status changes with whether the host link is open.
  r.XMOS_RunStatus = hostOpen_ ? 4 : 3;  // driver link active / running
  r.Host_GPIO_Ok = 1;
  // Console power status follows the number of configured consoles, not the state of the console
  // links.
  r.FCS1_Pwr_Status = WireBool(mix_.Consoles.ConsoleCount >= 1);
  r.FCS2_Pwr_Status = WireBool(mix_.Consoles.ConsoleCount >= 2);
  r.Host_TestFailures = 0;
  r.AB_Present = 1;
  r.AB_RunStatus = 3;                                                    // running
  r.AB_PSUStatus = kABPsuNeg12VIn | kABPsu6V5 | kABPsu12VIn | kABPsu5V;  // links LK5 and LK6 fitted

  double hottest = health_.HostTemp;
  for (std::size_t i = 0; i < psus_.size(); ++i) {
    const PowerSupply& p = psus_[i];
    TMPUPowerSupplyInfo& info = r.PSU_Info[i];
    // An absent module leaves its entry zeroed.
    if (p.Kind == 0) continue;
    info.Kind = p.Kind;
    info.RailSwitches = p.Switches;
    // A rail is good while it is switched on and not failed; the 24 V input
    // feeds +24 V and +48 V.
    const auto working = static_cast<std::uint8_t>(p.Switches & ~railFaults_[i]);
    std::uint16_t good = 0;
    if (working & (1u << static_cast<unsigned>(PowerRail::V3_3))) good |= kPsuGood3V3;
    if (working & (1u << static_cast<unsigned>(PowerRail::V12))) good |= kPsuGood12V;
    if (working & (1u << static_cast<unsigned>(PowerRail::VNeg12))) good |= kPsuGoodNeg12V;
    if (working & (1u << static_cast<unsigned>(PowerRail::V24In)))
      good |= kPsuGood24VIn | kPsuGood48V | kPsuGood24V;
    info.RailHealth = good;
    // Only kind-2 modules report temperature and humidity and take part in the hottest-temperature
    // check.
    if (p.Kind >= 2) {
      info.Temperature = static_cast<std::int16_t>(std::lround(health_.PsuTemp));
      info.Humidity = static_cast<std::uint16_t>(std::lround(health_.PsuHumidity));
      hottest = std::max(hottest, health_.PsuTemp);
    }
  }
  const TMPUMixerSettingsMessage& s = mix_.Settings;
  r.TemperatureStatus = EnvLevel(hottest, s.TempElevated, s.TempWarning, s.TempCritical);
  // Humidity uses a single setting, with bands 100 below and 100 above it; a warning level of 800
  // gives 700, 800 and 900.
  r.HumidityStatus =
      EnvLevel(health_.PsuHumidity, s.HumWarning - 100.0, s.HumWarning, s.HumWarning + 100.0);
  return r;
}

void UnitLogic::HandleSession(const TMPUSessionMessage& req, Clock::time_point now) {
  // The answer grants (Active 1) or not, and carries the key of the session
  // the unit holds afterwards.
  bool granted = false;
  // A request with a matching key renews the session. A free unit grants a new session unless
  // refusing is switched on. A request with another key while a session is held is refused, and
  // the answer carries the held key. The lease is extended only when the request is granted.
  if (req.Active != 0) {
    if (sessionActive_ && sessionKey_ == req.Key) {
      granted = true;  // renewal
    } else if (!sessionActive_ && !refuseSessions_) {
      sessionActive_ = true;
      sessionKey_ = req.Key;
      granted = true;
    }
    if (granted) sessionExpiry_ = now + config_.SessionLease;
  } else if (sessionActive_ && sessionKey_ == req.Key) {
    sessionActive_ = false;
    sessionKey_ = 0;
  }
  Answer(MPU_OP_SESSION, TMPUSessionMessage{WireBool(granted), sessionActive_ ? sessionKey_ : 0});
}

void UnitLogic::HandleConfigStore(const TMPUConfigStoreMessage& req) {
  // Bit 1 wins over bit 0. When neither bit is set, the request is a version query and gets the
  // only answer; store and reset send no reply.
  if (req.ControlFlags & 0x0002) {  // default configuration, then reboot to load it
    stored_ = FactoryMix();
    rebootRequested_ = true;
  } else if (req.ControlFlags & 0x0001) {
    stored_ = mix_;
  } else {
    Answer(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{kConfigReportVersion, configVersion_});
  }
}

void UnitLogic::HandleMassUpdate(const TMPUMassUpdateMessage& req, Clock::time_point now) {
  massUpdate_ = req.Active != 0;
  // Silent can be set only while a mass update is active. The expiry is refreshed on every
  // request, including one that ends the update.
  massUpdateSilent_ = massUpdate_ && req.Silent != 0;
  massUpdateExpiry_ = now + config_.MassUpdateLease;
  Answer(MPU_OP_MASS_UPDATE,
         TMPUMassUpdateMessage{WireBool(massUpdate_), WireBool(massUpdateSilent_)});
}

void UnitLogic::HandleConsoleListWrite(const TMPUConsoleListMessage& list) {
  // The unit takes as many consoles as it supports, at most what a list holds.
  TMPUConsoleListMessage l;
  l.MaxConsoles = mix_.Consoles.MaxConsoles;
  l.MaxStrips = mix_.Consoles.MaxStrips;
  // The count is the smallest of the requested count, the unit's maximum and the list capacity.
  const std::size_t count = std::min<std::size_t>(
      {list.ConsoleCount, mix_.Consoles.MaxConsoles, TMPUConsoleListMessage::kMaxEntries});
  std::size_t strips = 0;
  for (std::size_t i = 0; i < count; ++i) {
    TMPUConsoleEntry e = list.Consoles[i];
    e.ConsoleId = static_cast<std::uint8_t>(i);
    // Out-of-range location, interface and type values are replaced with fixed defaults instead of
    // rejecting the entry.
    if (e.Location > MPU_LOCATION_ST2) e.Location = MPU_LOCATION_CR1;
    if (e.Interface > MPU_CONSOLE_INTF_USB) e.Interface = MPU_CONSOLE_INTF_SERIAL;
    if (e.ConsoleType > MPU_CONSOLE_TYPE_FENDRAL) e.ConsoleType = MPU_CONSOLE_TYPE_NONE;
    e.Brightness = std::min<std::uint8_t>(e.Brightness, 7);
    e.Reserved1 = 0;
    e.Reserved2 = {};
    strips += e.StripCount;
    l.Consoles[i] = e;
  }
  l.ConsoleCount = static_cast<std::uint8_t>(count);
  // The strip total is capped at kStripCount; three 16-strip consoles give 48, which is stored as
  // 32.
  l.StripCount = static_cast<std::uint8_t>(std::min(strips, kStripCount));
  // The list is written to the store at once; the unit reboots to use it.
  mix_.Consoles = stored_.Consoles = l;
  rebootRequested_ = true;
}

void UnitLogic::HandleBoardTagRead(const TMPUBoardTagMessage& req) {
  // A board id above kMaxBoardId gets no answer at all, while a valid id without a tag still gets
  // a reply.
  if (req.BoardId > kMaxBoardId) return Ignore();
  for (const TMPUBoardTagMessage& t : boardTags_)
    if (t.BoardId == req.BoardId && t.DeviceId == req.DeviceId)
      return Answer(MPU_OP_BOARD_TAG_READ, t);
  TMPUBoardTagMessage blank;  // a board without a tag answers an empty one
  blank.BoardId = req.BoardId;
  blank.DeviceId = req.DeviceId;
  Answer(MPU_OP_BOARD_TAG_READ, blank);
}

void UnitLogic::HandleBoardTagWrite(const TMPUBoardTagMessage& tag) {
  // A tag is written only right after the write-unlock code; the unlock is
  // used up by the write.
  if (!std::exchange(writeUnlocked_, false) || tag.BoardId > kMaxBoardId) return Ignore();
  TMPUBoardTagMessage t = tag;
  // Forcing the last character of each text field to zero keeps the stored strings terminated
  // whatever the host sent.
  t.SerialNo.back() = t.Revision.back() = t.Batch.back() = t.Manufacturer.back() =
      t.QualityCheck.back() = 0;
  // An existing tag with the same board and device is replaced; otherwise the new tag is appended.
  for (TMPUBoardTagMessage& existing : boardTags_)
    if (existing.BoardId == t.BoardId && existing.DeviceId == t.DeviceId) return void(existing = t);
  boardTags_.push_back(t);
}

void UnitLogic::HandleAudioBoard(const TMPUABDirectMessage& msg, bool read) {
  // The address is masked, and the count is clamped to kABMaxCount before any access.
  const std::size_t address = msg.Address & kABAddressMask;
  const std::size_t count = std::min<std::size_t>(msg.Count, kABMaxCount);
  if (read) {
    TMPUABDirectMessage a;
    a.Address = msg.Address;
    // The answer echoes the unmasked address but reports the clamped count.
    a.Count = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i)
      a.Values[i] = address + i < abRegisters_.size() ? abRegisters_[address + i] : 0;
    return Answer(MPU_OP_AB_DIRECT_READ, a);
  }
  // Register writes, and the clock speed at 0x0FFF; registers past the
  // last one are not there.
  for (std::size_t i = 0; i < count && address + i < abRegisters_.size(); ++i)
    abRegisters_[address + i] = msg.Values[i];
}

void UnitLogic::FailPowerRail(std::uint8_t moduleId, std::uint8_t railId, bool failed) {
  // Out-of-range module or rail ids are ignored silently. HealthReport masks a failed rail out of
  // the module's switch bits until this is called again with failed false.
  if (moduleId >= railFaults_.size() || railId >= kPowerRailCount) return;
  const auto bit = static_cast<std::uint8_t>(1u << railId);
  std::uint8_t& faults = railFaults_[moduleId];
  faults = static_cast<std::uint8_t>(failed ? (faults | bit) : (faults & ~bit));
}

void UnitLogic::HandlePowerControl(const TMPUPowerControlMessage& msg) {
  // Requests for an absent module are ignored just like out-of-range ids, so a rail can only be
  // switched on a module that is present.
  if (msg.ModuleId >= psus_.size() || msg.RailId >= kPowerRailCount ||
      psus_[msg.ModuleId].Kind == 0)
    return Ignore();
  const auto bit = static_cast<std::uint8_t>(1u << msg.RailId);
  std::uint8_t& sw = psus_[msg.ModuleId].Switches;
  sw = static_cast<std::uint8_t>(msg.Active != 0 ? (sw | bit) : (sw & ~bit));
}

}  // namespace mpu::sim
