/*
 * Builds a stereo input family sub-page on top of TInputFamilyPage: left and right calibration
 * edits when the family info asks for them, a source-mode combo, a channel-mode combo and two
 * reverse-phase boxes. User edits send commands for the selected source S() unless Updating() is
 * true, so values placed by the Show methods are not sent back. Standard-parameter reports arrive
 * in ShowFamilyStandardParams, which passes them on to the source-mode, calibration and
 * channel-mode displays.
 */
#include "pages/input_sources/input_stereo_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>

#include "pages/kit/spin_edit.h"
#include "protocol/scaling.h"

namespace mpu::pages {

TInputStereoPage::TInputStereoPage(TPageHost& host, TRoutingTriggersDialog& triggers, InputFamily family, QWidget* parent)
    : TInputFamilyPage(host, triggers, family, parent) {
  // The calibration edits exist only when FInfo.Calibration is set and stay null otherwise, so
  // ShowCalibration and the signal connections below check the same flag.
  if (FInfo.Calibration) {
    editCalLeft = RangedEdit<TFloatSpinEdit>(Name("edit", "InsourceCalLeft"));
    editCalRight = RangedEdit<TFloatSpinEdit>(Name("edit", "InsourceCalRight"));
    AddInputRow("Calibrate Left (dB)", editCalLeft);
    AddInputRow("Calibrate Right (dB)", editCalRight);
  }

  cmbMode = new QComboBox(this);
  cmbMode->setObjectName(Name("cmb", "InsourceMode"));
  // Only the first SourceModeItems entries are offered; SourceModeValue and SourceModeItem use the
  // same count to map between item index and wire value.
  for (int i = 0; i < FInfo.SourceModeItems; ++i) cmbMode->addItem(kSourceModeItems[static_cast<std::size_t>(i)]);
  AddInputRow("Source Mode", cmbMode);

  cmbChannelMode = new QComboBox(this);
  cmbChannelMode->setObjectName(Name("cmb", "InsourceChannelMode"));
  for (const char* item : kChannelModeItems) cmbChannelMode->addItem(item);
  AddInputRow("Channel Mode", cmbChannelMode);

  chkPhaseLeft = CheckBox("InsourcePhaseLeft", "Left Ch.");
  chkPhaseRight = CheckBox("InsourcePhaseRight", "Right Ch.");
  QHBoxLayout* phaseRow = nullptr;
  QWidget* phase = Panel(this, Name("pnl", "InsourcePhase"), phaseRow, 6);
  phaseRow->addWidget(chkPhaseLeft);
  phaseRow->addWidget(chkPhaseRight);
  phaseRow->addStretch(1);
  AddInputRow("Reverse Phase", phase);

  // activated fires only on a user choice, not on setCurrentIndex, so ShowSourceMode does not send
  // anything.
  connect(cmbMode, &QComboBox::activated, this, [this](int item) {
    if (!Updating()) Commands.SetInSourceSourceMode(S(), SourceModeValue(item, FInfo.SourceModeItems));
  });
  // Channel mode and both phase flags go out in one command, so a change to any of the three
  // controls sends all three current values.
  connect(cmbChannelMode, &QComboBox::activated, this, [this] { SendChannelMode(); });
  connect(chkPhaseLeft, &QCheckBox::clicked, this, [this] { SendChannelMode(); });
  connect(chkPhaseRight, &QCheckBox::clicked, this, [this] { SendChannelMode(); });
  if (FInfo.Calibration) {
    // valueChanged also fires on a programmatic setValue, unlike activated and clicked;
    // SendCalibration drops those changes while Updating() is true.
    connect(editCalLeft, &QDoubleSpinBox::valueChanged, this, [this] { SendCalibration(); });
    connect(editCalRight, &QDoubleSpinBox::valueChanged, this, [this] { SendCalibration(); });
  }
}

void TInputStereoPage::SendChannelMode() {
  if (Updating()) return;
  Commands.SetInSourceChannelMode(S(), ChannelModeValue(cmbChannelMode->currentIndex()), chkPhaseLeft->isChecked(),
                              chkPhaseRight->isChecked());
}

void TInputStereoPage::SendCalibration() {
  if (Updating()) return;
  // In dB: the send operation turns them into tenths.
  Commands.SetInSourceCalibration(S(), editCalLeft->value(), editCalRight->value());
}

void TInputStereoPage::ShowCalibration(int left, int right) {
  if (!FInfo.Calibration) return;
  editCalLeft->setValue(CalibrationFromWire(left));
  editCalRight->setValue(CalibrationFromWire(right));
}

void TInputStereoPage::ShowChannelMode(std::uint8_t mode, bool phaseRight, bool phaseLeft) {
  cmbChannelMode->setCurrentIndex(ChannelModeItem(mode));
  chkPhaseLeft->setChecked(phaseLeft);
  chkPhaseRight->setChecked(phaseRight);
}

void TInputStereoPage::ShowSourceMode(std::uint8_t mode) {
  cmbMode->setCurrentIndex(SourceModeItem(mode, FInfo.SourceModeItems));
}

void TInputStereoPage::ShowFamilyStandardParams(const TMPUInsourceStandardParamsMessage& r) {
  ShowSourceMode(r.SourceMode);
  ShowCalibration(r.InputCalLeft, r.InputCalRight);
  // Bit 1 of PhaseReversal is the left channel and bit 2 is the right, and ShowChannelMode takes
  // the right flag first. For example, PhaseReversal 2 checks only the right box.
  ShowChannelMode(r.ChannelMode, (r.PhaseReversal & 2) != 0, (r.PhaseReversal & 1) != 0);
}

}  // namespace mpu::pages
