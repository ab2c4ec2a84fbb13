/*
 * Builds the MCS section: three groups of TSRSpeedButtons whose captions and lamp colours come
 * from kMCSKeys and which are stored in FKeys by key id, plus a delay-unit group. Tally keys drive
 * the unit's tally lamps through TMomentaryKey while a mouse holds them. HandleReport decodes the
 * console's key and encoder reports: it checks the matching button, mirrors tally keys back to the
 * unit, replays SHIFT, ESC and ENTER through InjectKey, and keeps per-encoder step counts shown on
 * the encoder buttons. Key groups start disabled, and UpdateControlStates enables them only while
 * the connection is open. The delay controls only emit signals; their lamps follow
 * ShowDelayFunction.
 */
#include "pages/misc_controls/misc_controls_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "controls/sr_speed_button.h"
#include "pages/misc_controls/key_injection.h"
#include "pages/kit/momentary_key.h"

namespace mpu::pages {

namespace {

constexpr std::uint32_t kRed = 0xFF1515;
constexpr std::uint32_t kGreen = 0x00D402;
constexpr std::uint32_t kMenuGreen = 0x00D502;
constexpr std::uint32_t kYellow = 0xFFFF00;
constexpr std::uint32_t kBlue = 0x0080FF;
// Lamp and caption colour of every key when it is off.
const QColor kOffColor(199, 216, 237);

// QColor::fromRgb(QRgb) ignores the alpha byte, so these 0xRRGGBB constants give opaque colours.
QColor Rgb(std::uint32_t rgb) {
  return QColor::fromRgb(static_cast<QRgb>(rgb));
}

// A two-state key whose lamp only the page's routines light. The menu and
// encoder keys write their caption in their own colour, the others in the
// off colour.
TSRSpeedButton* Key(const char* name, const char* caption, std::uint32_t lit, bool ownCaptionColor,
                    QWidget* parent) {
  auto* button = new TSRSpeedButton(caption, parent);
  button->setObjectName(name);
  button->SetColorOn(Rgb(lit));
  button->SetColorOff(kOffColor);
  button->SetCaptionColor(ownCaptionColor ? Rgb(lit) : kOffColor);
  button->setMinimumSize(84, 60);
  return button;
}

}  // namespace

// Entries sit in key id order. BuildKeyGroup, KeyButton and FKeys all index by id, so moving an
// entry moves its name, caption and colour to another key.
const std::array<TMiscControlsPage::MCSKey, MCS_KEY_COUNT> TMiscControlsPage::kMCSKeys = {{
    {"btnMCSMenuRed", "RED", kRed},
    {"btnMCSMenuGreen", "GREEN", kMenuGreen},
    {"btnMCSMenuYellow", "YELLOW", kYellow},
    {"btnMCSMenuBlue", "BLUE", kBlue},
    {"btnMCSIntro", "INTRO", kYellow},
    {"btnMCSOutro", "OUTRO", kYellow},
    {"btnMCSLink", "LINK", kYellow},
    {"btnMCSRewind", "<<", kYellow},
    {"btnMCSForward", ">>", kYellow},
    {"btnMCSCue", "CUE", kRed},
    {"btnMCSPlay", "PLAY", kGreen},
    {"btnMCSShift", "SHIFT", kBlue},
    {"btnMCSEsc", "ESC", kRed},
    {"btnMCSEnter", "ENTER", kGreen},
    {"btnMCSEncoderRed", "0", kRed},
    {"btnMCSEncoderGreen", "0", kGreen},
    {"btnMCSEncoderYellow", "0", kYellow},
    {"btnMCSEncoderBlue", "0", kBlue},
}};

TMiscControlsPage::TMiscControlsPage(TPageHost& host, QWidget* parent)
    : TMainPage(host, "tabMCSTallies", parent) {
  // The default InjectKey hands the console keys to InjectVirtualKey; MCSKeyChanged calls it only
  // while it is set.
  InjectKey = [](int virtualKey, bool down) { InjectVirtualKey(virtualKey, down); };
  FKeyGroups[0] = BuildKeyGroup("grpMCSMenu", "MCS MENU", 0, 4);
  FKeyGroups[1] =
      BuildKeyGroup("grpMCSPreviewPlayer", "MCS PREVIEW PLAYER", MPU_MCSTALLY_INTRO, 10);
  FKeyGroups[2] =
      BuildKeyGroup("grpMCSEncoders", "MCS ROTARY ENCODERS", MCS_KEY_ENCODER_PUSH_FIRST, 4);

  auto* top = new QHBoxLayout;
  top->addWidget(FKeyGroups[0]);
  top->addWidget(FKeyGroups[2]);
  top->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(FKeyGroups[1]);
  middle->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(BuildDelayGroup());
  bottom->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle);
  layout->addLayout(bottom);
  layout->addStretch(1);
  // Key groups stay disabled until UpdateControlStates reports an open connection.
  for (QGroupBox* group : FKeyGroups) group->setEnabled(false);
}

// Builds buttons for ids first..first+count-1, which must lie inside kMCSKeys. Each button is
// stored in FKeys by id, and menu and encoder keys use their lamp colour as caption colour.
QGroupBox* TMiscControlsPage::BuildKeyGroup(const char* name, const char* title, int first,
                                            int count) {
  auto* group = new QGroupBox(title, this);
  group->setObjectName(name);
  auto* row = new QHBoxLayout(group);
  for (int id = first; id < first + count; ++id) {
    const MCSKey& key = kMCSKeys[static_cast<std::size_t>(id)];
    const bool menuOrEncoder = id < MPU_MCSTALLY_INTRO || id >= MCS_KEY_ENCODER_PUSH_FIRST;
    TSRSpeedButton* button = Key(key.Name, key.Caption, key.LitColor, menuOrEncoder, group);
    FKeys[static_cast<std::size_t>(id)] = button;
    if (id == MCS_KEY_SHIFT) row->addSpacing(16);  // SHIFT, ESC, ENTER apart from the player
    row->addWidget(button);
    // A tally key lights its lamp on the console while any mouse button
    // holds it; the unit is not told about the guard, and refuses while the
    // connection is not open.
    if (id < MPU_MCSTALLY_COUNT) {
      const auto tally = static_cast<std::uint8_t>(id);
      // The tally id is captured by value; a press sends MPU_TALLY_ON for it and a release sends
      // MPU_TALLY_OFF.
      new TMomentaryKey(button, TMomentaryKey::Buttons::Any, [this, tally](bool down) {
        Host.MPU().SetMCSTally(tally, down ? MPU_TALLY_ON : MPU_TALLY_OFF);
      });
    }
  }
  return group;
}

QGroupBox* TMiscControlsPage::BuildDelayGroup() {
  grpDelayUnit = new QGroupBox("DELAY UNIT", this);
  grpDelayUnit->setObjectName("grpDelayUnit");
  // A click tells the on-air clients which delay function was pressed; the
  // buttons light only from a client's report of its delay function.
  btnDelayControlIn = Key("btnDelayControlIn", "IN", kMenuGreen, false, grpDelayUnit);
  btnDelayControlOut = Key("btnDelayControlOut", "OUT", kBlue, false, grpDelayUnit);
  btnDelayControlDump = Key("btnDelayControlDump", "DUMP", kRed, false, grpDelayUnit);
  const std::pair<TSRSpeedButton*, ipc::TAldraneServerDelayFunction> delays[] = {
      {btnDelayControlIn, ipc::pdfDelayIn}, {btnDelayControlOut, ipc::pdfDelayOut},
      {btnDelayControlDump, ipc::pdfDelayDump}};
  // Each button's function is copied into its own lambda, so a click emits the function of that
  // button.
  for (const auto& delay : delays)
    connect(delay.first, &TSRSpeedButton::OnClick, this,
            [this, function = delay.second] { emit DelayButtonClicked(function); });
  chkDelayControlsShow = new QCheckBox("Show Controls", grpDelayUnit);
  chkDelayControlsShow->setObjectName("chkDelayControlsShow");
  chkDelayControlsEnable = new QCheckBox("Enable Controls", grpDelayUnit);
  chkDelayControlsEnable->setObjectName("chkDelayControlsEnable");
  // Enable Controls starts checked; Show Controls starts unchecked.
  chkDelayControlsEnable->setChecked(true);
  // Either box emits both current states, so the receiver always gets the full pair.
  for (QCheckBox* box : {chkDelayControlsShow, chkDelayControlsEnable})
    connect(box, &QCheckBox::clicked, this, [this] {
      emit DelayControlsClicked(chkDelayControlsShow->isChecked(), chkDelayControlsEnable->isChecked());
    });

  auto* row = new QHBoxLayout(grpDelayUnit);
  row->addWidget(btnDelayControlIn);
  row->addWidget(btnDelayControlOut);
  row->addWidget(btnDelayControlDump);
  row->addSpacing(16);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(chkDelayControlsShow);
  boxes->addWidget(chkDelayControlsEnable);
  row->addLayout(boxes);
  return grpDelayUnit;
}

// The session status is not used; only an open connection enables the key groups.
void TMiscControlsPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  // The delay unit serves the clients and stays enabled. Every key is
  // usable again, whoever holds its group.
  for (QGroupBox* group : FKeyGroups) group->setEnabled(connection == csOpened);
  // Re-enables every key, undoing any earlier SetKeysEnabled(false).
  SetKeysEnabled(0, MCS_KEY_COUNT - 1, true);
  // Without a connection the encoder counters start again at 0.
  if (connection != csOpened)
    for (std::uint8_t e = 0; e < kMCSEncoderCount; ++e) {
      FEncoderCounts[e] = 0;
      ShowEncoderCount(e, 0);
    }
}

// Any function other than IN, OUT or DUMP is ignored.
void TMiscControlsPage::ShowDelayFunction(ipc::TAldraneServerDelayFunction function, bool on) {
  TSRSpeedButton* button = function == ipc::pdfDelayIn     ? btnDelayControlIn
                           : function == ipc::pdfDelayOut  ? btnDelayControlOut
                           : function == ipc::pdfDelayDump ? btnDelayControlDump
                                                           : nullptr;
  if (button) button->SetChecked(on);
}

void TMiscControlsPage::SetKeysEnabled(int first, int last, bool enabled) {
  // The range is clipped to valid keys; e.g. first -3 and last 40 touch only keys
  // 0..MCS_KEY_COUNT-1.
  for (int key = std::max(first, 0); key <= last && key < MCS_KEY_COUNT; ++key) KeyButton(key)->setEnabled(enabled);
}

namespace {

// Virtual keys of the keys the console's MCS section forwards.
constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyEscape = 0x1B;
constexpr int kVirtualKeyReturn = 0x0D;

}  // namespace

// Only MCS key and encoder opcodes are handled. For an encoder report, a positive step counts up,
// and zero or a negative step counts down.
void TMiscControlsPage::HandleReport(const TMPUResponseMsg& Msg) {
  const auto r = Msg.TallyControl();
  if (Msg.Opcode() == MPU_OP_MCS_KEY) MCSKeyChanged(r.TallyId, MCSKeyPressed(r));
  else if (Msg.Opcode() == MPU_OP_MCS_ENCODER) MCSEncoderStep(r.TallyId, mpu::MCSEncoderStep(r) > 0);
}

// Tally keys light their button and mirror the state to the unit's lamp. SHIFT, ESC and ENTER
// light their button and are replayed as keys. The remaining ids below MCS_KEY_COUNT are encoder
// pushes, and ids at or above it are ignored.
void TMiscControlsPage::MCSKeyChanged(std::uint8_t Key, bool Down) {
  if (Key < MPU_MCSTALLY_COUNT) {
    SetMCSKeyButton(Key, Down);
    Host.MPU().SetMCSTally(Key, Down ? MPU_TALLY_ON : MPU_TALLY_OFF);
  } else if (Key == MCS_KEY_SHIFT || Key == MCS_KEY_ESC || Key == MCS_KEY_ENTER) {
    SetMCSKeyButton(Key, Down);
    const int vk = Key == MCS_KEY_SHIFT ? kVirtualKeyShift : Key == MCS_KEY_ESC ? kVirtualKeyEscape : kVirtualKeyReturn;
    if (InjectKey) InjectKey(vk, Down);
  } else if (Key < MCS_KEY_COUNT) {
    // The encoder index is the key's offset from the first push; e.g. the third push gives encoder
    // 2.
    const std::uint8_t encoder = static_cast<std::uint8_t>(Key - MCS_KEY_ENCODER_PUSH_FIRST);
    SetMCSKeyButton(Key, Down);
    // A push resets that encoder's count to 0; a release leaves the count as it is.
    if (Down) {
      FEncoderCounts[encoder] = 0;
      ShowEncoderCount(encoder, 0);
    }
  }
}

// Out-of-range encoders are ignored. For example, a count of 3 stepped up becomes 4, and the
// button then reads "4".
void TMiscControlsPage::MCSEncoderStep(std::uint8_t Encoder, bool Up) {
  if (Encoder >= kMCSEncoderCount) return;
  FEncoderCounts[Encoder] += Up ? 1 : -1;
  ShowEncoderCount(Encoder, FEncoderCounts[Encoder]);
}

int TMiscControlsPage::EncoderCount(int encoder) const {
  // Returns 0 for encoders outside the range instead of indexing the array.
  return encoder >= 0 && encoder < kMCSEncoderCount ? FEncoderCounts[static_cast<std::size_t>(encoder)] : 0;
}

void TMiscControlsPage::SetMCSKeyButton(std::uint8_t key, bool down) {
  // Ids outside the table are ignored.
  if (key < MCS_KEY_COUNT) KeyButton(key)->SetChecked(down);
}

void TMiscControlsPage::ShowEncoderCount(std::uint8_t encoder, int count) {
  if (encoder >= kMCSEncoderCount) return;
  TSRSpeedButton* button = KeyButton(MCS_KEY_ENCODER_PUSH_FIRST + encoder);
  // The count goes into both the button's tag and its caption.
  button->SetTag(count);
  button->SetCaption(QString::number(count));
}

}  // namespace mpu::pages
