/*
 * Builds the MCS page for TMainForm: three key groups whose buttons come from kMCSKeys and are
 * stored in FKeys by key id, and a delay-unit group. Tally keys drive the unit's MCS tally lamps
 * through Main.MPU() while a mouse button holds them. The delay buttons and boxes report straight
 * to Main.IPCHost(). Key groups start disabled; UpdateControlStates enables them only while the
 * connection is open and re-enables every key. The remaining methods set a key's checked state and
 * show an encoder button's count.
 */
#include "pages/misc_controls_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "controls/sr_speed_button.h"
#include "pages/main_form.h"
#include "pages/main_form_ipc.h"
#include "pages/momentary_key.h"

namespace mpu::pages {

namespace {

constexpr std::uint32_t kRed = 0xFF1515;
constexpr std::uint32_t kGreen = 0x00D402;
constexpr std::uint32_t kMenuGreen = 0x00D502;
constexpr std::uint32_t kYellow = 0xFFFF00;
constexpr std::uint32_t kBlue = 0x0080FF;
// Off colour for every key's lamp, and caption colour for the player and delay keys.
const QColor kOffColor(199, 216, 237);

// QColor::fromRgb(QRgb) ignores the alpha byte, so these constants give opaque colours.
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

// Kept in key id order, because FKeys, KeyButton and BuildKeyGroup all index this table by id.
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

TMiscControlsPage::TMiscControlsPage(TMainForm& main, QWidget* parent)
    : TMainPage(main, "tabMCSTallies", parent) {
  // Menu keys start at id 0; the player group starts at MPU_MCSTALLY_INTRO and runs ten ids; the
  // encoder pushes start at MCS_KEY_ENCODER_PUSH_FIRST.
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
  // Key groups stay disabled until UpdateControlStates sees an open connection.
  for (QGroupBox* group : FKeyGroups) group->setEnabled(false);
}

QGroupBox* TMiscControlsPage::BuildKeyGroup(const char* name, const char* title, int first,
                                            int count) {
  auto* group = new QGroupBox(title, this);
  group->setObjectName(name);
  auto* row = new QHBoxLayout(group);
  // Each id must be a valid index into kMCSKeys; its button is stored at the same index in FKeys.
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
      // A press sends MPU_TALLY_ON for the captured tally id, and a release sends MPU_TALLY_OFF.
      new TMomentaryKey(button, TMomentaryKey::Buttons::Any, [this, tally](bool down) {
        Main.MPU().SetMCSTally(tally, down ? MPU_TALLY_ON : MPU_TALLY_OFF);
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
  for (const auto& delay : delays)
    connect(delay.first, &TSRSpeedButton::OnClick, this,
            [this, function = delay.second] { Main.IPCHost().DelayButtonClicked(function); });
  chkDelayControlsShow = new QCheckBox("Show Controls", grpDelayUnit);
  chkDelayControlsShow->setObjectName("chkDelayControlsShow");
  chkDelayControlsEnable = new QCheckBox("Enable Controls", grpDelayUnit);
  chkDelayControlsEnable->setObjectName("chkDelayControlsEnable");
  // Enable Controls starts checked.
  chkDelayControlsEnable->setChecked(true);
  for (QCheckBox* box : {chkDelayControlsShow, chkDelayControlsEnable})
    connect(box, &QCheckBox::clicked, this, [this] {
      Main.IPCHost().DelayControlsClicked(chkDelayControlsShow->isChecked(), chkDelayControlsEnable->isChecked());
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

// The session status is ignored; enabling depends only on an open connection.
void TMiscControlsPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  // The delay unit serves the clients and stays enabled. Every key is
  // usable again, whoever holds its group.
  for (QGroupBox* group : FKeyGroups) group->setEnabled(connection == csOpened);
  SetKeysEnabled(0, MCS_KEY_COUNT - 1, true);
}

void TMiscControlsPage::SetKeysEnabled(int first, int last, bool enabled) {
  // Clipped to 0..MCS_KEY_COUNT-1, so out-of-range bounds only shorten the loop.
  for (int key = std::max(first, 0); key <= last && key < MCS_KEY_COUNT; ++key) KeyButton(key)->setEnabled(enabled);
}

void TMiscControlsPage::SetMCSKeyButton(std::uint8_t key, bool down) {
  // Ids outside the table are ignored.
  if (key < MCS_KEY_COUNT) KeyButton(key)->SetChecked(down);
}

void TMiscControlsPage::ShowEncoderCount(std::uint8_t encoder, int count) {
  // Encoders outside kMCSEncoderCount are ignored.
  if (encoder >= kMCSEncoderCount) return;
  TSRSpeedButton* button = KeyButton(MCS_KEY_ENCODER_PUSH_FIRST + encoder);
  // The count is kept as the button's tag and shown as its caption, e.g. -2 reads "-2".
  button->SetTag(count);
  button->SetCaption(QString::number(count));
}

}  // namespace mpu::pages
