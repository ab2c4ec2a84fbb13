// Routing of received control frames by opcode range: source and mixer
// messages become events, system messages are decoded here.
#include "device/aldrane_mpu.h"

#include <algorithm>

namespace mpu {

// RouteResponse first passes the frame in FControlMsgRxBuf to OnReceiveResponse. It then sorts the
// frame by ClassifyOpcode: dropped frames stop there, source and mixer frames go to their events
// undecoded, and only system frames pass the length check and are decoded below.
void TAldraneMPU::RouteResponse() {
  TMPUResponseMsg& frame = FControlMsgRxBuf;
  if (OnReceiveResponse) OnReceiveResponse(*this, frame);
  const std::uint8_t opcode = frame.Opcode();
  const std::uint16_t len = frame.PayloadLen();
  switch (ClassifyOpcode(opcode)) {
    case OpcodeClass::Dropped:
      return;
    case OpcodeClass::Source:
      if (OnReceiveSourceMessage) OnReceiveSourceMessage(*this, frame);
      return;
    case OpcodeClass::Mixer:
      if (OnReceiveMixerMessage) OnReceiveMixerMessage(*this, frame);
      return;
    case OpcodeClass::Reserved:
      // A reserved opcode is overwritten with 0 in the receive buffer itself, so any later reader
      // of FControlMsgRxBuf sees opcode 0 for this frame.
      frame.SetOpcode(0);
      return;
    case OpcodeClass::System:
      break;
  }

  // A system answer whose payload is shorter than MinAnswerPayloadLen for its opcode is ignored
  // before any payload accessor reads it.
  if (len < MinAnswerPayloadLen(opcode)) return;
  switch (opcode) {
    case MPU_OP_FIRMWARE_INFO:
      // Firmware information is stored and announced only while the connection status is csOpened;
      // in any other status the answer is dropped.
      if (FConnectionStatus != csOpened) return;
      FFirmwareInfo = frame.FirmwareInfo();
      if (OnReceiveFirmwaresInfo) OnReceiveFirmwaresInfo(*this);
      return;
    case MPU_OP_HEALTH_INFO:
      FHealthInfo = frame.HealthMsg();
      if (OnHealthInfo) OnHealthInfo(*this, FHealthInfo);
      return;
    case MPU_OP_SESSION:
      HandleSessionAnswer();
      return;
    case MPU_OP_MARKER:
      // Marker frames reach the mixer event only when their id is kFirstServerMarkerId or higher;
      // lower ids go nowhere.
      if (frame.Marker().MarkerId >= kFirstServerMarkerId && OnReceiveMixerMessage) OnReceiveMixerMessage(*this, frame);
      return;
    case MPU_OP_CONFIG_STORE:
      FConfigVersion = frame.MixerConfig().Version;
      if (OnConfigInfo) OnConfigInfo(*this, FConfigVersion);
      return;
    case MPU_OP_MASS_UPDATE:
      FMassUpdateActive = frame.MassUpdateControl().Active != 0;
      if (OnMassUpdateChange) OnMassUpdateChange(*this, FMassUpdateActive);
      return;
    case MPU_OP_CONSOLE_LIST:
      // An answer listing zero consoles leaves the current console list and its counts untouched.
      if (frame.ConsoleList().ConsoleCount == 0) return;
      RebuildConsoleList();
      return;
    case MPU_OP_CONSOLE_BRIGHTNESS: {
      // Brightness reports are ignored until a console list exists, and also when GetConsole finds
      // no console with the reported id.
      if (FConsoleList.empty()) return;
      const TMPUConsoleBrightnessMessage b = frame.ConsoleBrightness();
      TMPUConsole* console = GetConsole(b.ConsoleId);
      if (console == nullptr) return;
      console->ReportedBrightness(b.Brightness);
      if (OnConsoleBrightnessChange) OnConsoleBrightnessChange(*this, *console);
      return;
    }
    case MPU_OP_FIRMWARE_UPLOAD:
      HandleUploadAnswer(frame.FirmwareXfer());
      return;
    case MPU_OP_FIRMWARE_DOWNLOAD:
      HandleDownloadAnswer(frame.FirmwareXfer());
      return;
    case MPU_OP_FIRMWARE_PROGRAM:
      HandleProgramAnswer(frame.FirmwareProg());
      return;
    case MPU_OP_BOARD_TAG_READ:
      if (OnReceiveBoardTagInfo) OnReceiveBoardTagInfo(*this, frame.BoardInfoTag());
      return;
    case MPU_OP_AB_DIRECT_READ: {
      const TMPUABDirectMessage msg = frame.ABDirectMsg();
      if (msg.Count > 0 && OnReceiveReadAudioBoardMessage) OnReceiveReadAudioBoardMessage(*this, msg);
      return;
    }
    default:
      return;
  }
}

// An active answer carrying the current key confirms a pending logon (ssInitializing becomes
// ssLoggedOn), and changes nothing when already logged on. Any other answer, inactive or with a
// different key, clears the key and logs off, but only if not already logged off, so repeated
// refusals raise the status event once.
void TAldraneMPU::HandleSessionAnswer() {
  const TMPUSessionMessage answer = FControlMsgRxBuf.SessionControl();
  if (answer.Active != 0 && answer.Key == FSessionKey) {
    if (FSessionStatus == ssInitializing) SetSessionStatus(ssLoggedOn);
    return;
  }
  if (FSessionStatus != ssLoggedOff) {
    FSessionKey = 0;
    SetSessionStatus(ssLoggedOff);
  }
}

// RebuildConsoleList takes the counts from the record first, then empties the list, then adds one
// console per entry in record order.
void TAldraneMPU::RebuildConsoleList() {
  const TMPUConsoleListMessage list = FControlMsgRxBuf.ConsoleList();
  auto raise = [this] {
    if (OnConsoleListChange) OnConsoleListChange(*this);
  };
  try {
    FConsoleMaxCount = list.MaxConsoles;
    FStripCount = list.StripCount;
    FStripMaxCount = list.MaxStrips;
    ClearConsoleList();
    // The record holds eight entries; a larger count reads no further.
    const std::size_t count = std::min<std::size_t>(list.ConsoleCount, TMPUConsoleListMessage::kMaxEntries);
    for (std::size_t i = 0; i < count; ++i) {
      const TMPUConsoleEntry& e = list.Consoles[i];
      AddConsole(static_cast<TMPU_CONSOLE_TYPE>(e.ConsoleType), static_cast<TMPU_CONSOLE_INTERFACE>(e.Interface),
                 e.PortNumber, static_cast<TMPU_LOCATION_TYPE>(e.Location), e.StripCount, e.Brightness);
    }
  } catch (...) {
    // OnConsoleListChange is raised on the failure path too, so listeners learn that the list was
    // cleared or only partly rebuilt before the exception propagates.
    raise();  // also after a failed rebuild
    throw;
  }
  raise();
}

}  // namespace mpu
