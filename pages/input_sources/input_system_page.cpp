/*
 * Builds the SYSTEM sub-page from two mono groups (talkback mic and reverse talkback), the stereo
 * external-monitor group and a meters group. Each mono group is tied to one TMonoInput record.
 * Refresh clears every Filled flag, disables the groups and requests each source's parameters.
 * ShowStandardParams fills the matching controls and sets Filled, and UpdateEnabled enables a
 * group only while the page is connected and the group is filled. Edits are sent through Commands
 * unless the host is Updating, and ShowMeters copies four bytes of the meter block into the bars.
 */
#include "pages/input_sources/input_system_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "controls/sr_level_bar.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/kit/spin_edit.h"
#include "protocol/data_packets.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"
#include "protocol/scaling.h"

namespace mpu::pages {

namespace {

// A caption with its editor as one row of a group's grid.
void AddRow(QGridLayout* grid, int row, const QString& caption, QWidget* editor) {
  // The label's parent is the editor's parent, so the group box owns it too; setBuddy sends the
  // label's mnemonic to the editor.
  auto* label = new QLabel(caption, editor->parentWidget());
  label->setBuddy(editor);
  grid->addWidget(label, row, 0);
  grid->addWidget(editor, row, 1);
}

TSRLevelBar* Meter(QWidget* parent, const char* name) {
  auto* bar = new TSRLevelBar(parent);
  bar->setObjectName(name);
  ConfigureMeter(*bar);
  return bar;
}

}  // namespace

// UpdateEnabled runs last because it touches every group and bar. Since FConnected starts false,
// all of them start disabled.
TInputSystemPage::TInputSystemPage(TPageHost& host, QWidget* parent) : QWidget(parent), Host(host), Commands(host) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(10);
  auto* mono = new QVBoxLayout;
  mono->setSpacing(8);
  mono->addWidget(BuildMono(Mono[0], kSrcTBMic, "CRTB", " MCS Talkback Mic"));
  mono->addWidget(BuildMono(Mono[1], kSrcRevTB, "RVTB", " Reverse Talkback Line In "));
  mono->addStretch(1);
  layout->addLayout(mono);
  auto* stereo = new QVBoxLayout;
  stereo->addWidget(BuildExternalMonitor());
  stereo->addStretch(1);
  layout->addLayout(stereo);
  layout->addWidget(BuildMeters());
  layout->addStretch(1);
  UpdateEnabled();
}

QGroupBox* TInputSystemPage::BuildMono(TMonoInput& input, std::uint16_t S, const char* word,
                                       const QString& caption) {
  // The source id is kept in the record so that Filled and ShowStandardParams can find the input
  // by id; the lambdas below capture S by value.
  input.Source = S;
  // The word forms the object names; for example, "CRTB" gives grpCRTBInsource and
  // editCRTBInsourceGain.
  const QString w = QString::fromLatin1(word);
  input.grpInput = new QGroupBox(caption, this);
  input.grpInput->setObjectName("grp" + w + "Insource");
  auto* grid = new QGridLayout(input.grpInput);
  grid->setVerticalSpacing(6);
  input.editGain = RangedEdit<TSpinEdit>(input.grpInput, "edit" + w + "InsourceGain");
  input.editCal = RangedEdit<TFloatSpinEdit>(input.grpInput, "edit" + w + "InsourceCal");
  input.chkPhase = new QCheckBox("Reverse Phase", input.grpInput);
  input.chkPhase->setObjectName("chk" + w + "InsourcePhase");
  AddRow(grid, 0, "Input Gain (dB)", input.editGain);
  AddRow(grid, 1, "Calibrate (dB)", input.editCal);
  grid->addWidget(input.chkPhase, 2, 0, 1, 2);

  // Mono: the right channel's gain, calibration and phase are 0.
  connect(input.editGain, &QSpinBox::valueChanged, this, [this, S](int gain) {
    if (!Updating()) Commands.SetInSourceSystemGain(S, gain, 0);
  });
  connect(input.editCal, &QDoubleSpinBox::valueChanged, this, [this, S](double dB) {
    if (!Updating()) Commands.SetInSourceCalibration(S, dB, 0.0);
  });
  connect(input.chkPhase, &QCheckBox::clicked, this, [this, S](bool on) {
    // The single phase box goes out as the left flag, with channel mode 0 and the right flag
    // false.
    if (!Updating()) Commands.SetInSourceChannelMode(S, 0, on, false);
  });
  return input.grpInput;
}

QGroupBox* TInputSystemPage::BuildExternalMonitor() {
  grpEXM = new QGroupBox(" External Monitor", this);
  grpEXM->setObjectName("grpEXMInsource");
  auto* grid = new QGridLayout(grpEXM);
  grid->setVerticalSpacing(6);
  editEXMGain = RangedEdit<TSpinEdit>(grpEXM, "editEXMInsourceGain");
  cmbEXMMode = new QComboBox(grpEXM);
  cmbEXMMode->setObjectName("cmbEXMInsourceMode");
  // Uses the same channel-mode items as the family pages, mapped with ChannelModeValue and
  // ChannelModeItem.
  for (const char* item : kChannelModeItems) cmbEXMMode->addItem(item);
  chkEXMPhaseLeft = new QCheckBox("Left Ch.", grpEXM);
  chkEXMPhaseLeft->setObjectName("chkEXMInsourcePhaseLeft");
  chkEXMPhaseRight = new QCheckBox("Right Ch.", grpEXM);
  chkEXMPhaseRight->setObjectName("chkEXMInsourcePhaseRight");
  editEXMCalLeft = RangedEdit<TFloatSpinEdit>(grpEXM, "editEXMInsourceCalLeft");
  editEXMCalRight = RangedEdit<TFloatSpinEdit>(grpEXM, "editEXMInsourceCalRight");

  QHBoxLayout* phaseRow = nullptr;
  QWidget* phase = Panel(grpEXM, "pnlEXMInsourcePhase", phaseRow, 6);
  phaseRow->addWidget(chkEXMPhaseLeft);
  phaseRow->addWidget(chkEXMPhaseRight);
  phaseRow->addStretch(1);
  AddRow(grid, 0, "Input Gain (dB)", editEXMGain);
  AddRow(grid, 1, "Channel Mode", cmbEXMMode);
  AddRow(grid, 2, "Reverse Phase", phase);
  AddRow(grid, 3, "Calibrate Left (dB)", editEXMCalLeft);
  AddRow(grid, 4, "Calibrate Right (dB)", editEXMCalRight);

  // Stereo: the gain goes to both channels.
  connect(editEXMGain, &QSpinBox::valueChanged, this, [this](int gain) {
    if (!Updating()) Commands.SetInSourceSystemGain(kSrcExtMon, gain, gain);
  });
  connect(cmbEXMMode, &QComboBox::activated, this, [this] { SendEXMChannelMode(); });
  connect(chkEXMPhaseLeft, &QCheckBox::clicked, this, [this] { SendEXMChannelMode(); });
  connect(chkEXMPhaseRight, &QCheckBox::clicked, this, [this] { SendEXMChannelMode(); });
  // valueChanged also fires when a report calls setValue; SendEXMCalibration drops those changes
  // while Updating() is true.
  connect(editEXMCalLeft, &QDoubleSpinBox::valueChanged, this, [this] { SendEXMCalibration(); });
  connect(editEXMCalRight, &QDoubleSpinBox::valueChanged, this, [this] { SendEXMCalibration(); });
  return grpEXM;
}

QGroupBox* TInputSystemPage::BuildMeters() {
  auto* group = new QGroupBox(" Meters", this);
  group->setObjectName("grpSystemInsourceMeters");
  auto* row = new QHBoxLayout(group);
  row->setSpacing(16);
  meterEXMLeft = Meter(group, "meteringEXMInsourceLeft");
  meterEXMRight = Meter(group, "meteringEXMInsourceRight");
  meterCRTB = Meter(group, "meteringCRTBInsource");
  meterRVTB = Meter(group, "meteringRVTBInsource");
  // Each entry becomes one captioned column holding two labelled bars; for example, "EXTMON" holds
  // L and R.
  const std::pair<const char*, std::array<std::pair<TSRLevelBar*, const char*>, 2>> pairs[] = {
      {"EXTMON", {{{meterEXMLeft, "L"}, {meterEXMRight, "R"}}}},
      {"TBMIC/RTB", {{{meterCRTB, "MIC"}, {meterRVTB, "RTB"}}}},
  };
  for (const auto& [title, bars] : pairs) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* caption = new QLabel(title, group);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(4);
    for (const auto& [bar, text] : bars) barRow->addWidget(Labelled(group, text, bar));
    column->addLayout(barRow, 1);
    row->addLayout(column);
  }
  group->setMinimumHeight(360);
  return group;
}

// ---------------------------------------------------------------------------
// State

bool TInputSystemPage::Updating() const { return Host.Updating(); }

// The comparison comes before the assignment, so the Filled flags are cleared only on a real
// change. After a reconnect, the groups stay disabled until new standard parameters arrive.
void TInputSystemPage::SetConnected(bool connected) {
  // Values shown before the connection changed may be another unit's.
  if (connected != FConnected) {
    for (TMonoInput& input : Mono) input.Filled = false;
    FEXMFilled = false;
  }
  FConnected = connected;
  UpdateEnabled();
}

// A group needs both a connection and its reported values, while the meters need only the
// connection.
void TInputSystemPage::UpdateEnabled() {
  for (TMonoInput& input : Mono) input.grpInput->setEnabled(FConnected && input.Filled);
  grpEXM->setEnabled(FConnected && FEXMFilled);
  for (TSRLevelBar* bar : {meterEXMLeft, meterEXMRight, meterCRTB, meterRVTB}) bar->setEnabled(FConnected);
}

// The external monitor is checked first; a source that is neither it nor a mono input reads as not
// filled.
bool TInputSystemPage::Filled(std::uint16_t S) const {
  if (S == kSrcExtMon) return FEXMFilled;
  for (const TMonoInput& input : Mono)
    if (input.Source == S) return input.Filled;
  return false;
}

// Clears the flags before sending the requests (in the order 34, 17, 18), so each group stays
// disabled until its own answer arrives through ShowStandardParams.
void TInputSystemPage::Refresh() {
  for (TMonoInput& input : Mono) input.Filled = false;
  FEXMFilled = false;
  UpdateEnabled();
  for (std::uint16_t S : {kSrcExtMon, kSrcRevTB, kSrcTBMic}) Host.MPU().RequestInSourceParams(S);
}

// ---------------------------------------------------------------------------
// User changes

void TInputSystemPage::SendEXMChannelMode() {
  if (Updating()) return;
  // Both phase flags travel with the mapped channel mode in one command, so any of the three
  // controls sends all three values.
  Commands.SetInSourceChannelMode(kSrcExtMon, ChannelModeValue(cmbEXMMode->currentIndex()), chkEXMPhaseLeft->isChecked(),
                              chkEXMPhaseRight->isChecked());
}

void TInputSystemPage::SendEXMCalibration() {
  if (Updating()) return;
  // In dB: the send operation turns them into tenths.
  Commands.SetInSourceCalibration(kSrcExtMon, editEXMCalLeft->value(), editEXMCalRight->value());
}

// ---------------------------------------------------------------------------
// Reports

void TInputSystemPage::ShowStandardParams(const TMPUInsourceStandardParamsMessage& r) {
  // The external monitor shows only the left gain, because edits send one gain to both channels.
  // Both calibrations are converted with CalibrationFromWire.
  if (r.SourceID == kSrcExtMon) {
    editEXMGain->setValue(r.InputGainLeft);
    editEXMCalLeft->setValue(CalibrationFromWire(r.InputCalLeft));
    editEXMCalRight->setValue(CalibrationFromWire(r.InputCalRight));
    cmbEXMMode->setCurrentIndex(ChannelModeItem(r.ChannelMode));
    chkEXMPhaseLeft->setChecked(r.PhaseReversal & kPhaseLeft);
    chkEXMPhaseRight->setChecked(r.PhaseReversal & kPhaseRight);
    FEXMFilled = true;
  }
  // Mono inputs read only the left-channel fields. A source id that matches neither branch changes
  // no control, but UpdateEnabled still runs.
  for (TMonoInput& input : Mono) {
    if (input.Source != r.SourceID) continue;
    input.editGain->setValue(r.InputGainLeft);
    input.editCal->setValue(CalibrationFromWire(r.InputCalLeft));
    input.chkPhase->setChecked(r.PhaseReversal & kPhaseLeft);
    input.Filled = true;
  }
  // Enabling is recalculated because a Filled flag may just have been set.
  UpdateEnabled();
}

// Each kMeter constant picks one byte of the 256-byte block for its bar.
void TInputSystemPage::ShowMeters(std::span<const std::int8_t, 256> block) {
  ShowMeterByte(*meterEXMLeft, block, kMeterExtMonL);
  ShowMeterByte(*meterEXMRight, block, kMeterExtMonR);
  ShowMeterByte(*meterCRTB, block, kMeterTBMic);
  ShowMeterByte(*meterRVTB, block, kMeterRevTB);
}

}  // namespace mpu::pages
