/*
 * Builds the talkback page: thirteen momentary talk keys in three groups, a talkback configuration
 * group and a monitor talkback volume group. A key press goes through TalkKeyChanged to an OTB
 * control frame, while the key lamps follow the unit's reports, which RefreshPage asks for and
 * HandleReport routes to the Show methods. The configuration and each monitor's controls stay
 * disabled until that record's report has filled them on the open connection (FConfigShown,
 * FMonitorShown). Only then does a control change send the whole record back. UpdateControlStates
 * clears those flags whenever the connection is not open.
 */
#include "pages/talkback/talkback_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "controls/sr_speed_button.h"
#include "pages/kit/momentary_key.h"
#include "pages/kit/spin_edit.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

namespace {

constexpr const char* kBusHint = "Control talkback to mixbus";
constexpr const char* kHPHint = "Control talkback to HP group";
constexpr std::uint16_t kAUXBus = 3;
constexpr std::uint16_t kFirstCFBus = 4;  // CF A; CF B and CF 1..6 follow up to 11
// kFirstCFBus..kLastCFBus bound what ShowMixBusParams accepts, so the AUX bus (3) gets its lamp
// only from OTB status reports and from its own press.
constexpr std::uint16_t kLastCFBus = 11;
// CR LS has no min editor, so this value is also what SendMonitorTBConfig sends as its min gain.
constexpr int kMinGain = -128;  // the lowest gain every editor offers

// The range is set before the value, so a start inside [min, max] is kept as given: for example
// editRTBThreshold, with range -30..0, starts at -30.
QSpinBox* GainEditor(const char* name, int min, int max, int start, QWidget* parent) {
  auto* edit = new TSpinEdit(parent);
  edit->setObjectName(name);
  edit->setRange(min, max);
  edit->setValue(start);
  edit->SetPageStep(10);
  edit->setMinimumWidth(72);
  return edit;
}

QCheckBox* CheckBox(const char* name, const char* caption, bool checked, QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setChecked(checked);
  return box;
}

}  // namespace

// The order of this table is the key index everywhere. BuildKeyGroup slices it as 0..8 (the eight
// CF buses and AUX), 9..11 (HP-A, HP-B, ST LS) and 12 (the switched OTB). FKeys holds the buttons
// at the same indices, and KeyIndex maps a report's target back to an entry, so moving an entry
// moves its key to another group.
const std::array<TTalkbackPage::TalkKey, TTalkbackPage::kTalkKeyCount> TTalkbackPage::kTalkKeys = {{
    {"btnCFATalkback", "CF A", kBusHint, OTBTarget::MixBus, 4},
    {"btnCFBTalkback", "CF B", kBusHint, OTBTarget::MixBus, 5},
    {"btnCF1Talkback", "CF 1", kBusHint, OTBTarget::MixBus, 6},
    {"btnCF2Talkback", "CF 2", kBusHint, OTBTarget::MixBus, 7},
    {"btnCF3Talkback", "CF 3", kBusHint, OTBTarget::MixBus, 8},
    {"btnCF4Talkback", "CF 4", kBusHint, OTBTarget::MixBus, 9},
    {"btnCF5Talkback", "CF 5", kBusHint, OTBTarget::MixBus, 10},
    {"btnCF6Talkback", "CF 6", kBusHint, OTBTarget::MixBus, 11},
    {"btnAUXTalkback", "AUX", kBusHint, OTBTarget::MixBus, kAUXBus},
    {"btnHPATalkback", "HP-A", kHPHint, OTBTarget::Monitor, MPU_MONITOR_HPA},
    {"btnHPBTalkback", "HP-B", kHPHint, OTBTarget::Monitor, MPU_MONITOR_HPB},
    {"btnSTLSTalkback", "ST LS", "Control talkback to Studio LS", OTBTarget::Monitor,
     MPU_MONITOR_STLS},
    {"btnOTBTalkback", "OTB", "Controls open talkback", OTBTarget::OutputSource, kOutTalkback},
}};

TTalkbackPage::TTalkbackPage(TPageHost& host, QWidget* parent)
    : TMainPage(host, "AdvOfficePage2", parent) {
  // The (first, count) pairs tile the table: 0+9 ends at 9, 9+3 ends at 12 and 12+1 ends at 13,
  // which is kTalkKeyCount. This fills every FKeys slot that Key() reads.
  FKeyGroups[0] = BuildKeyGroup("grpMixBusOTB", " Mix Bus OTB ", 0, 9);
  FKeyGroups[1] = BuildKeyGroup("grpMonitorOTB", " Monitor OTB ", 9, 3);
  FKeyGroups[2] = BuildKeyGroup("grpSwitchedOTB", " Switched OTB ", 12, 1);
  auto* keys = new QHBoxLayout;
  // Stretch factors equal the key counts, so every key gets about the same width across the three
  // groups.
  keys->addWidget(FKeyGroups[0], 9);
  keys->addWidget(FKeyGroups[1], 3);
  keys->addWidget(FKeyGroups[2], 1);

  auto* settings = new QHBoxLayout;
  settings->addWidget(BuildConfigGroup(), 1);
  settings->addWidget(BuildMonitorGroup(), 1);
  settings->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(keys);
  layout->addSpacing(6);
  layout->addLayout(settings);
  layout->addStretch(1);
  // Everything starts disabled. UpdateControlStates enables the keys once the connection opens,
  // and the settings once their reports have arrived.
  for (QGroupBox* group : FKeyGroups) group->setEnabled(false);
  grpTalkbackConfig->setEnabled(false);
  for (std::uint16_t monitor : {MPU_MONITOR_CRLS, MPU_MONITOR_STLS, MPU_MONITOR_CUELS})
    EnableMonitorControls(monitor, false);
}

QGroupBox* TTalkbackPage::BuildKeyGroup(const char* name, const char* title, int first, int count) {
  auto* group = new QGroupBox(title, this);
  group->setObjectName(name);
  auto* row = new QHBoxLayout(group);
  for (int index = first; index < first + count; ++index) {
    const TalkKey& key = kTalkKeys[static_cast<std::size_t>(index)];
    auto* button = new TSRSpeedButton(key.Caption, group);
    button->setObjectName(key.Name);
    button->setToolTip(key.Hint);
    button->setMinimumSize(72, 56);
    FKeys[static_cast<std::size_t>(index)] = button;
    row->addWidget(button);
    // The index is captured by value, so each lambda reports its own table entry to
    // TalkKeyChanged.
    new TMomentaryKey(button, TMomentaryKey::Buttons::Left,
                      [this, index](bool down) { TalkKeyChanged(index, down); });
  }
  return group;
}

QGroupBox* TTalkbackPage::BuildConfigGroup() {
  grpTalkbackConfig = new QGroupBox(" General Properties ", this);
  grpTalkbackConfig->setObjectName("grpTalkbackConfig");
  QWidget* g = grpTalkbackConfig;

  cmbOTBOutsourceSendSource = new QComboBox(g);
  cmbOTBOutsourceSendSource->setObjectName("cmbOTBOutsourceSendSource");
  cmbOTBOutsourceSendSource->addItem("Control Surface Mic");
  for (int mic = 1; mic <= 8; ++mic)
    cmbOTBOutsourceSendSource->addItem(QStringLiteral("Mic %1").arg(mic));
  // The combo index equals the mic number for Mic 1..8 and is 0 for the control surface mic. It
  // stays at -1 (no selection) until ShowTalkbackConfig picks an item from the unit's report.
  cmbOTBOutsourceSendSource->setCurrentIndex(-1);
  chkOTBOutsourceAlwaysOn = CheckBox("chkOTBOutsourceAlwaysOn", "Always On", false, g);
  editOTBOutsourceGain = GainEditor("editOTBOutsourceGain", kMinGain, 15, -15, g);
  editOTBMixDucking = GainEditor("editOTBMixDucking", kMinGain, 0, kMinGain, g);
  editRTBThreshold = GainEditor("editRTBThreshold", -30, 0, -30, g);
  editRTBGain = GainEditor("editRTBGain", 0, 12, 0, g);
  chkRTBInAllowed = CheckBox("chkRTBInAllowed", "RTB In", true, g);
  chkRTBHPAAllowed = CheckBox("chkRTBHPAAllowed", "HPA", true, g);
  chkRTBCleanfeedsAllowed = CheckBox("chkRTBCleanfeedsAllowed", "CF Inputs", true, g);
  chkRTBHPBAllowed = CheckBox("chkRTBHPBAllowed", "HPB", true, g);

  auto* form = new QFormLayout(g);
  form->addRow("OTB Source", cmbOTBOutsourceSendSource);
  form->addRow("OTB line output:", chkOTBOutsourceAlwaysOn);
  form->addRow("Gain (dB)", editOTBOutsourceGain);
  form->addRow("OTB mix bus ducking (dB)", editOTBMixDucking);
  form->addRow("Rev. TB Vox Thresold (dB)", editRTBThreshold);
  form->addRow("Rev. TB boost (dB)", editRTBGain);
  auto* mask = new QGridLayout;
  mask->addWidget(chkRTBInAllowed, 0, 0);
  mask->addWidget(chkRTBHPAAllowed, 0, 1);
  mask->addWidget(chkRTBCleanfeedsAllowed, 1, 0);
  mask->addWidget(chkRTBHPBAllowed, 1, 1);
  form->addRow("RTB Mask:", mask);

  // Any change sends the whole configuration.
  const auto send = [this] { SendTalkbackConfig(); };
  connect(cmbOTBOutsourceSendSource, &QComboBox::currentIndexChanged, this, send);
  for (QSpinBox* edit : {editOTBOutsourceGain, editOTBMixDucking, editRTBThreshold, editRTBGain})
    connect(edit, &QSpinBox::valueChanged, this, send);
  for (QCheckBox* box : {chkOTBOutsourceAlwaysOn, chkRTBInAllowed, chkRTBHPAAllowed,
                         chkRTBCleanfeedsAllowed, chkRTBHPBAllowed})
    connect(box, &QCheckBox::toggled, this, send);
  return grpTalkbackConfig;
}

QGroupBox* TTalkbackPage::BuildMonitorGroup() {
  grpMonitorTBConfig = new QGroupBox(" Monitor Smart-Volume Control ", this);
  grpMonitorTBConfig->setObjectName("grpMonitorTBConfig");
  QWidget* g = grpMonitorTBConfig;
  editCRLSMonitorMaxTBVolume = GainEditor("editCRLSMonitorMaxTBVolume", kMinGain, 0, kMinGain, g);
  chkCRLSMonitorTBDucked = CheckBox("chkCRLSMonitorTBDucked", "Duck", false, g);
  chkCRLSMonitorTBDucked->setToolTip("Apply ducking instead of max gain");
  editCUELSMonitorMinTBVolume = GainEditor("editCUELSMonitorMinTBVolume", kMinGain, 0, kMinGain, g);
  editCUELSMonitorMaxTBVolume = GainEditor("editCUELSMonitorMaxTBVolume", kMinGain, 0, kMinGain, g);
  chkCUELSMonitorTBDucked = CheckBox("chkCUELSMonitorTBDucked", "Duck", false, g);
  chkCUELSMonitorTBDucked->setToolTip("Apply ducking instead of max gain");
  editSTLSMonitorMinTBVolume = GainEditor("editSTLSMonitorMinTBVolume", kMinGain, 0, kMinGain, g);

  auto* grid = new QGridLayout(g);
  int row = 0;
  // Captures row by reference: each call places a caption, an editor and an optional Duck box on
  // the next grid row, and the row after the last one gets the stretch.
  const auto add = [&](const char* caption, QWidget* edit, QWidget* duck) {
    grid->addWidget(new QLabel(caption, g), row, 0);
    grid->addWidget(edit, row, 1);
    if (duck) grid->addWidget(duck, row, 2);
    ++row;
  };
  add("CR LS OTB max. volume", editCRLSMonitorMaxTBVolume, chkCRLSMonitorTBDucked);
  add("CUE LS Rev TB min. volume", editCUELSMonitorMinTBVolume, nullptr);
  add("CUE LS OTB max. volume", editCUELSMonitorMaxTBVolume, chkCUELSMonitorTBDucked);
  add("STUDIO LS OTB min. volume", editSTLSMonitorMinTBVolume, nullptr);
  grid->setRowStretch(row, 1);

  // Returns one lambda per monitor id, so each control sends only its own monitor's record.
  const auto sendFor = [this](std::uint16_t monitor) {
    return [this, monitor] { SendMonitorTBConfig(monitor); };
  };
  connect(editCRLSMonitorMaxTBVolume, &QSpinBox::valueChanged, this, sendFor(MPU_MONITOR_CRLS));
  connect(chkCRLSMonitorTBDucked, &QCheckBox::toggled, this, sendFor(MPU_MONITOR_CRLS));
  connect(editCUELSMonitorMinTBVolume, &QSpinBox::valueChanged, this, sendFor(MPU_MONITOR_CUELS));
  connect(editCUELSMonitorMaxTBVolume, &QSpinBox::valueChanged, this, sendFor(MPU_MONITOR_CUELS));
  connect(chkCUELSMonitorTBDucked, &QCheckBox::toggled, this, sendFor(MPU_MONITOR_CUELS));
  connect(editSTLSMonitorMinTBVolume, &QSpinBox::valueChanged, this, sendFor(MPU_MONITOR_STLS));
  return grpMonitorTBConfig;
}

bool TTalkbackPage::Open() const {
  // Checks only the connection. The Set methods use Host.CanSend instead.
  return Host.MPU().ConnectionStatus() == csOpened;
}

void TTalkbackPage::TalkKeyChanged(int index, bool down) {
  const TalkKey& key = kTalkKeys[static_cast<std::size_t>(index)];
  // The AUX key shows its own press while it is held.
  if (key.Type == OTBTarget::MixBus && key.Id == kAUXBus) Key(index)->SetChecked(down);
  if (!down) {
    // The release goes out whenever the connection is open, also under the
    // update guard (UpdateControlStates disabling a held key): a key let go
    // must never leave the unit talking.
    if (Open()) Host.SendCommand(cmd::OTBControl(key.Type, key.Id, false));
    return;
  }
  // A press of a mix-bus or monitor key goes through the Set methods, which also require
  // Host.CanSend and an id below kNoMixBus or MPU_MONITOR_COUNT.
  switch (key.Type) {
    case OTBTarget::MixBus:
      SetMixBusTalkback(key.Id, true);
      break;
    case OTBTarget::Monitor:
      SetMonitorTalkback(key.Id, true);
      break;
    case OTBTarget::OutputSource:
      // The switched talkback checks the connection only.
      if (Open()) Host.SendCommand(cmd::OTBControl(key.Type, key.Id, true));
      break;
  }
}

// Linear scan of the table. It returns -1 for a target that has no key, such as mix bus 2, and
// callers skip that result.
int TTalkbackPage::KeyIndex(OTBTarget type, std::uint16_t id) const {
  for (int i = 0; i < kTalkKeyCount; ++i) {
    const TalkKey& key = kTalkKeys[static_cast<std::size_t>(i)];
    if (key.Type == type && key.Id == id) return i;
  }
  return -1;
}

void TTalkbackPage::SendTalkbackConfig() {
  // Nothing is sent before the unit's configuration has been shown on this connection, so the
  // controls' start values never overwrite it.
  if (!Host.CanSend() || !FConfigShown) return;
  const int item = cmbOTBOutsourceSendSource->currentIndex();
  // "Control Surface Mic" and no selection both mean the console's mic.
  const std::uint16_t source =
      item >= 1 && item <= 8 ? static_cast<std::uint16_t>(item) : kSrcTBMic;
  // The mask bits are ORed from the four RTB boxes: for example, only HPA and HPB checked gives
  // kRTBMaskHeadphonesA | kRTBMaskHeadphonesB.
  std::uint32_t mask = 0;
  if (chkRTBCleanfeedsAllowed->isChecked()) mask |= kRTBMaskCleanFeeds;
  if (chkRTBInAllowed->isChecked()) mask |= kRTBMaskRevTBInput;
  if (chkRTBHPAAllowed->isChecked()) mask |= kRTBMaskHeadphonesA;
  if (chkRTBHPBAllowed->isChecked()) mask |= kRTBMaskHeadphonesB;
  Host.SendCommand(cmd::TalkbackConfig(source, chkOTBOutsourceAlwaysOn->isChecked(), mask, editRTBGain->value(),
                                       editRTBThreshold->value(), editOTBMixDucking->value(),
                                       editOTBOutsourceGain->value()));
}

void TTalkbackPage::SendMonitorTBConfig(std::uint16_t monitor) {
  // The bounds check keeps FMonitorShown (four entries) indexed within range, and a monitor not
  // yet reported sends nothing.
  if (monitor >= FMonitorShown.size() || !FMonitorShown[monitor]) return;
  switch (monitor) {
    // CR LS has no min editor, so kMinGain is sent as its min.
    case MPU_MONITOR_CRLS:
      SetMonitorTBConfig(monitor, editCRLSMonitorMaxTBVolume->value(),
                              chkCRLSMonitorTBDucked->isChecked(), kMinGain);
      break;
    case MPU_MONITOR_CUELS:
      SetMonitorTBConfig(monitor, editCUELSMonitorMaxTBVolume->value(),
                              chkCUELSMonitorTBDucked->isChecked(),
                              editCUELSMonitorMinTBVolume->value());
      break;
    // STUDIO LS has only a min editor, so a max of 0 and not ducked are sent with it.
    case MPU_MONITOR_STLS:
      SetMonitorTBConfig(monitor, 0, false, editSTLSMonitorMinTBVolume->value());
      break;
    default:
      break;
  }
}

// Ids other than the three loudspeakers have no controls here and are ignored.
void TTalkbackPage::EnableMonitorControls(std::uint16_t monitor, bool enabled) {
  switch (monitor) {
    case MPU_MONITOR_CRLS:
      editCRLSMonitorMaxTBVolume->setEnabled(enabled);
      chkCRLSMonitorTBDucked->setEnabled(enabled);
      break;
    case MPU_MONITOR_CUELS:
      editCUELSMonitorMinTBVolume->setEnabled(enabled);
      editCUELSMonitorMaxTBVolume->setEnabled(enabled);
      chkCUELSMonitorTBDucked->setEnabled(enabled);
      break;
    case MPU_MONITOR_STLS:
      editSTLSMonitorMinTBVolume->setEnabled(enabled);
      break;
    default:
      break;
  }
}

void TTalkbackPage::SetMixBusTalkback(std::uint16_t B, bool On) {
  if (Host.CanSend() && B < kNoMixBus) Host.SendCommand(cmd::OTBControl(OTBTarget::MixBus, B, On));
}

void TTalkbackPage::SetMonitorTalkback(std::uint16_t M, bool On) {
  if (Host.CanSend() && M < MPU_MONITOR_COUNT) Host.SendCommand(cmd::OTBControl(OTBTarget::Monitor, M, On));
}

void TTalkbackPage::SetMonitorTBConfig(std::uint16_t M, int MaxGain, bool Ducked, int MinGain) {
  if (Host.CanSend() && M < MPU_MONITOR_COUNT) Host.SendCommand(cmd::MonitorTBConfig(M, MaxGain, Ducked, MinGain));
}

// Only requests are sent here; the replies arrive through HandleReport.
void TTalkbackPage::RefreshPage() {
  TAldraneMPU& mpu = Host.MPU();
  mpu.RequestTalkbackConfig();
  for (std::uint16_t monitor : {MPU_MONITOR_CRLS, MPU_MONITOR_CUELS, MPU_MONITOR_STLS})
    mpu.RequestMonitorTBVolumeConfig(monitor);
  // Buses 3..11 cover AUX and the eight CF buses, which is every mix-bus key. The monitor requests
  // below cover the HP-A, HP-B and ST LS keys.
  for (std::uint16_t bus = 3; bus <= 11; ++bus) mpu.RequestMixBusOTBStatus(bus);
  mpu.RequestOutSourceOTBStatus(kOutTalkback);
  for (std::uint16_t monitor : {MPU_MONITOR_HPA, MPU_MONITOR_HPB, MPU_MONITOR_STLS})
    mpu.RequestMonitorOTBStatus(monitor);
}

// Opcodes not listed here are ignored by this page.
void TTalkbackPage::HandleReport(const TMPUResponseMsg& Msg) {
  switch (Msg.Opcode()) {
    case MPU_OP_TALKBACK_CONFIG: ShowTalkbackConfig(Msg.TalkbackConfig()); break;
    case MPU_OP_OTB_CONTROL: ShowOTBStatus(Msg.OTBControl()); break;
    case MPU_OP_MONITOR_TB_CONFIG: ShowMonitorTBConfig(Msg.MonitorTBConfig()); break;
    case MPU_OP_MIXBUS_PARAMS: ShowMixBusParams(Msg.MixBusParams()); break;
    default: break;
  }
}

void TTalkbackPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  const bool open = connection == csOpened;
  if (!open) {
    // A new connection fills the settings again before they can be changed.
    FConfigShown = false;
    FMonitorShown.fill(false);
  }
  for (QGroupBox* group : FKeyGroups) group->setEnabled(open);
  // The settings are enabled only while the connection is open and their report has been shown.
  // Later reports enable them through the Show methods.
  grpTalkbackConfig->setEnabled(open && FConfigShown);
  for (std::uint16_t monitor : {MPU_MONITOR_CRLS, MPU_MONITOR_STLS, MPU_MONITOR_CUELS})
    EnableMonitorControls(monitor, open && FMonitorShown[monitor]);
}

void TTalkbackPage::ShowTalkbackConfig(const TMPUTalkbackConfigMessage& r) {
  // Reverse of the send mapping: SendSourceID 5 selects item 5 (Mic 5), kSrcTBMic selects item 0,
  // and any other id gives -1, an empty combo. An empty combo is sent as kSrcTBMic.
  int item = -1;
  if (r.SendSourceID >= 1 && r.SendSourceID <= 8)
    item = r.SendSourceID;
  else if (r.SendSourceID == kSrcTBMic)
    item = 0;
  cmbOTBOutsourceSendSource->setCurrentIndex(item);
  chkOTBOutsourceAlwaysOn->setChecked(r.SWTBOn != 0);
  editOTBOutsourceGain->setValue(r.OTBGain);
  editOTBMixDucking->setValue(r.MixBusGain);
  editRTBThreshold->setValue(r.RTBThreshold);
  editRTBGain->setValue(r.RTBGain);
  chkRTBInAllowed->setChecked((r.RTBMask & kRTBMaskRevTBInput) != 0);
  chkRTBHPAAllowed->setChecked((r.RTBMask & kRTBMaskHeadphonesA) != 0);
  chkRTBHPBAllowed->setChecked((r.RTBMask & kRTBMaskHeadphonesB) != 0);
  chkRTBCleanfeedsAllowed->setChecked((r.RTBMask & kRTBMaskCleanFeeds) != 0);
  // Set only after all controls are filled, so their change signals on the first report send
  // nothing. The group is enabled only if the connection is still open.
  FConfigShown = true;
  grpTalkbackConfig->setEnabled(Open());
}

void TTalkbackPage::ShowOTBStatus(const TMPUOTBControlMessage& r) {
  // A target that has no key (index -1) is ignored.
  const int index = KeyIndex(static_cast<OTBTarget>(r.TargetType), r.TargetID);
  if (index >= 0) Key(index)->SetChecked(r.Active != 0);
}

void TTalkbackPage::ShowMonitorTBConfig(const TMPUMonitorTBConfigMessage& r) {
  switch (r.MonitorID) {
    case MPU_MONITOR_CRLS:
      editCRLSMonitorMaxTBVolume->setValue(r.MaxGain);
      chkCRLSMonitorTBDucked->setChecked(r.Ducked != 0);
      break;
    case MPU_MONITOR_STLS:
      editSTLSMonitorMinTBVolume->setValue(r.MinGain);
      break;
    case MPU_MONITOR_CUELS:
      editCUELSMonitorMinTBVolume->setValue(r.MinGain);
      editCUELSMonitorMaxTBVolume->setValue(r.MaxGain);
      chkCUELSMonitorTBDucked->setChecked(r.Ducked != 0);
      break;
    default:
      return;
  }
  // Reached only for the three known monitors, because the default case returns first.
  FMonitorShown[r.MonitorID] = true;
  EnableMonitorControls(r.MonitorID, Open());
}

void TTalkbackPage::ShowMixBusParams(const TMPUMixBusParamsMessage& r) {
  // AUX (3) and all other non-CF buses are skipped.
  if (r.MixBusId < kFirstCFBus || r.MixBusId > kLastCFBus) return;
  const int index = KeyIndex(OTBTarget::MixBus, r.MixBusId);
  if (index >= 0) Key(index)->SetChecked(r.OTBActive != 0);
}

}  // namespace mpu::pages
