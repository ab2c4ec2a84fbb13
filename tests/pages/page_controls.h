// The rows and sets of like controls of the pages (strips, circuit groups,
// monitors, headphone groups, consoles, soft triggers), found by the names
// the pages give them: one finder for a control by its number and one for
// the whole set.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <array>
#include <cstddef>

#include "controls/sr_fader.h"
#include "controls/sr_led.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/channel_strips/channel_strips_page.h"
#include "pages/control.h"
#include "pages/firmware/firmware_page.h"
#include "pages/gpio/gpio_page.h"
#include "pages/kit/spin_edit.h"
#include "pages/kit/two_state_slider.h"
#include "pages/output_sources/output_grcu_page.h"
#include "pages/output_sources/output_mix_bus_page.h"
#include "pages/output_sources/output_monitors_page.h"

namespace mpu::pages {

// The controls named `prefix` + word + `suffix` for each word, in order.
template <class W, std::size_t N>
std::array<W*, N> ControlSet(const QObject& root, const char* prefix, const std::array<const char*, N>& words,
                             const char* suffix) {
  // The array starts value-initialized, so every slot is null until the loop below fills it.
  std::array<W*, N> set{};
  // Names are built in the order of `words`, so index i always matches words[i]. For example,
  // prefix "fdr", word "CRHP" and suffix "Level" give "fdrCRHPLevel".
  for (std::size_t i = 0; i < N; ++i)
    set[i] = Control<W>(root, QString::fromLatin1(prefix) + words[i] + QString::fromLatin1(suffix));
  return set;
}

// The words "1", "2", ... "N" of numbered controls.
template <std::size_t N>
constexpr std::array<const char*, N> Numbers() {
  // Only eight words exist, so the static_assert below stops any N above 8 at compile time rather
  // than reading past the table.
  constexpr std::array<const char*, 8> kNumbers = {"1", "2", "3", "4", "5", "6", "7", "8"};
  static_assert(N <= kNumbers.size());
  std::array<const char*, N> words{};
  // The first N words are copied, so Numbers<4>() gives "1" to "4", and index 0 names control "1".
  for (std::size_t i = 0; i < N; ++i) words[i] = kNumbers[i];
  return words;
}

// ---------------------------------------------------------------------------
// Output Sources: monitors (0 CR HP, 1 CR LS, 2 ST LS, 3 CUE LS), the
// control room's source buttons and preset boxes, headphone groups, buses

inline constexpr std::array<const char*, 4> kMonitorWords = {"CRHP", "CRLS", "STLS", "CUELS"};
// The five select buttons include USER, but the preset boxes further down name only the first four
// words.
inline constexpr std::array<const char*, 5> kCRSelectWords = {"PGM1", "PGM2", "REC", "AUX", "USER"};

// Index follows kMonitorWords: 0 is CRHP, 1 CRLS, 2 STLS and 3 CUELS.
inline std::array<TSRFader*, 4> fdrLevel(const TOutputMonitorsPage& p) {
  return ControlSet<TSRFader>(p, "fdr", kMonitorWords, "Level");
}
// Each single-control overload here looks up the whole set again and then uses std::array::at. A
// monitor of 4 or more throws std::out_of_range instead of returning a wrong control.
inline TSRFader* fdrLevel(const TOutputMonitorsPage& p, std::size_t monitor) { return fdrLevel(p).at(monitor); }
inline std::array<TSRValueDisplay*, 4> dispLevel(const TOutputMonitorsPage& p) {
  return ControlSet<TSRValueDisplay>(p, "disp", kMonitorWords, "Level");
}
inline TSRValueDisplay* dispLevel(const TOutputMonitorsPage& p, std::size_t monitor) {
  return dispLevel(p).at(monitor);
}
inline std::array<TSpinEdit*, 4> editVolumeAdjustment(const TOutputMonitorsPage& p) {
  return ControlSet<TSpinEdit>(p, "edit", kMonitorWords, "VolumeAdjustment");
}
inline TSpinEdit* editVolumeAdjustment(const TOutputMonitorsPage& p, std::size_t monitor) {
  return editVolumeAdjustment(p).at(monitor);
}
inline std::array<TSRSpeedButton*, 5> btnCRMonitorSelect(const TOutputMonitorsPage& p) {
  // The empty suffix gives names such as "btnCRMonitorSelectPGM1" through
  // "btnCRMonitorSelectUSER".
  return ControlSet<TSRSpeedButton>(p, "btnCRMonitorSelect", kCRSelectWords, "");
}
inline TSRSpeedButton* btnCRMonitorSelect(const TOutputMonitorsPage& p, std::size_t button) {
  return btnCRMonitorSelect(p).at(button);
}
inline std::array<QCheckBox*, 4> chkCRMonitorPresetSource(const TOutputMonitorsPage& p) {
  // There are only four preset boxes, so a preset index of 4 (USER) throws. Names look like
  // "chkCRMonitorPGM1PresetSource".
  return ControlSet<QCheckBox>(p, "chkCRMonitor", std::array<const char*, 4>{"PGM1", "PGM2", "REC", "AUX"},
                               "PresetSource");
}
inline QCheckBox* chkCRMonitorPresetSource(const TOutputMonitorsPage& p, std::size_t preset) {
  return chkCRMonitorPresetSource(p).at(preset);
}

inline std::array<TTwoStateSlider*, 8> STHPSelector(const TOutputGRCUPage& p) {
  // Group indexes are zero-based but the names are one-based: group 0 is "STHPSelector1" and group
  // 7 is "STHPSelector8".
  return ControlSet<TTwoStateSlider>(p, "STHPSelector", Numbers<8>(), "");
}
inline TTwoStateSlider* STHPSelector(const TOutputGRCUPage& p, std::size_t group) { return STHPSelector(p).at(group); }
inline std::array<TSpinEdit*, 8> editGRCUVolumeAdjustment(const TOutputGRCUPage& p) {
  // Group 2 maps to "editGRCU3VolumeAdjustment".
  return ControlSet<TSpinEdit>(p, "editGRCU", Numbers<8>(), "VolumeAdjustment");
}
inline TSpinEdit* editGRCUVolumeAdjustment(const TOutputGRCUPage& p, std::size_t group) {
  return editGRCUVolumeAdjustment(p).at(group);
}

// The bus mode lists: CFA, CFB, CF1 ... CF6.
inline std::array<QComboBox*, 8> cmbMixBusMode(const TOutputMixBusPage& p) {
  // Bus 0 is CFA and bus 1 is CFB. Bus 2 is CF1, so CFn sits at index n+1.
  return ControlSet<QComboBox>(
      p, "cmbMixBusMode", std::array<const char*, 8>{"CFA", "CFB", "CF1", "CF2", "CF3", "CF4", "CF5", "CF6"}, "");
}
inline QComboBox* cmbMixBusMode(const TOutputMixBusPage& p, std::size_t bus) { return cmbMixBusMode(p).at(bus); }

// ---------------------------------------------------------------------------
// GPIO: the soft triggers, the port selectors and the circuit groups

inline std::array<TSRSpeedButton*, 8> btnSoftTriggerOut(const TGpioPage& p) {
  // Trigger 0 is "btnSoftTriggerOut1", the same one-based naming as the other numbered sets.
  return ControlSet<TSRSpeedButton>(p, "btnSoftTriggerOut", Numbers<8>(), "");
}
inline TSRSpeedButton* btnSoftTriggerOut(const TGpioPage& p, std::size_t trigger) {
  return btnSoftTriggerOut(p).at(trigger);
}
inline std::array<TSRLED*, 8> ledAuxGPITriggerIn(const TGpioPage& p) {
  return ControlSet<TSRLED>(p, "ledAuxGPITriggerIn", Numbers<8>(), "");
}
inline TSRLED* ledAuxGPITriggerIn(const TGpioPage& p, std::size_t trigger) { return ledAuxGPITriggerIn(p).at(trigger); }

// A circuit sub-page's part of its controls' names: "InSource", "Tbu",
// "Prog", "Aux".
inline const char* CircuitPart(gpio::GpioSubPage sub) {
  static constexpr std::array<const char*, 4> kParts = {"InSource", "Tbu", "Prog", "Aux"};
  // The sub-page's underlying value picks the part. A value outside 0..3 throws std::out_of_range
  // from at().
  return kParts.at(static_cast<std::size_t>(sub));
}
inline QComboBox* PortSelector(const TGpioPage& p, gpio::GpioSubPage sub) {
  // For example, the part "Tbu" gives the selector "cmbTbuGPIO".
  return Control<QComboBox>(p, QStringLiteral("cmb%1GPIO").arg(CircuitPart(sub)));
}

// One circuit side's controls ("cmb" + "Prog" + "Function" + "GPO" + "2");
// those the side does not have are null.
struct TCircuitGroupControls {
  QGroupBox* Box = nullptr;
  QComboBox* Function = nullptr;
  QComboBox* Assign = nullptr;
  QCheckBox* NormallyClosed = nullptr;
  QCheckBox* Momentary = nullptr;
  QSpinBox* PulseLength = nullptr;
  QCheckBox* Repeating = nullptr;
};
inline TCircuitGroupControls CircuitControls(const TGpioPage& p, gpio::GpioSubPage sub, TGpioPage::GroupSlot slot) {
  // Output A and B slots use "GPO" in their names, and input slots use "GPI".
  const bool output = slot == TGpioPage::gsOutputA || slot == TGpioPage::gsOutputB;
  // B slots end in "2" and A slots end in "1".
  const bool second = slot == TGpioPage::gsInputB || slot == TGpioPage::gsOutputB;
  auto name = [&](const char* kind, const char* what) {
    // kind "cmb", part "Prog", what "Function" on output B gives "cmbProgFunctionGPO2". The empty
    // `what` for the box gives "grpProgGPO2".
    return QStringLiteral("%1%2%3%4%5").arg(kind, CircuitPart(sub), what, output ? "GPO" : "GPI", second ? "2" : "1");
  };
  TCircuitGroupControls g;
  // The box is looked up as optional because a side may not exist on a sub-page.
  g.Box = OptionalControl<QGroupBox>(p, name("grp", ""));
  // Without the box, every other member stays null and nothing further is looked up.
  if (!g.Box) return g;
  // The controls are searched under the box, not the whole page. Function, NormallyClosed and
  // Momentary use Control, while Assign, PulseLength and Repeating use OptionalControl and may
  // stay null.
  g.Function = Control<QComboBox>(*g.Box, name("cmb", "Function"));
  g.Assign = OptionalControl<QComboBox>(*g.Box, name("cmb", "Assignment"));
  g.NormallyClosed = Control<QCheckBox>(*g.Box, name("chk", "NormallyClosed"));
  g.Momentary = Control<QCheckBox>(*g.Box, name("chk", "Momentary"));
  g.PulseLength = OptionalControl<QSpinBox>(*g.Box, name("edit", "PulseLength"));
  g.Repeating = OptionalControl<QCheckBox>(*g.Box, name("chk", "Repeating"));
  return g;
}

// ---------------------------------------------------------------------------
// Channel Strips: one strip's row (0..31)

struct TStripRowControls {
  // The field order must match the braced initializer in StripRow, which fills the members by
  // position.
  TSRSpeedButton* btnStripNumber = nullptr;
  QComboBox* cmbStripAssignSource = nullptr;
  QLabel* lblStripConsole = nullptr;
  QLabel* lblStripLocation = nullptr;
};
inline TStripRowControls StripRow(const TChannelStripsPage& p, int strip) {
  // The strip number is used as given, not plus one: strip 0 finds "btnStripNumber0" and strip 31
  // finds "btnStripNumber31".
  const QString n = QString::number(strip);
  return {Control<TSRSpeedButton>(p, "btnStripNumber" + n), Control<QComboBox>(p, "cmbStripAssignSource" + n),
          Control<QLabel>(p, "lblStripConsole" + n), Control<QLabel>(p, "lblStripLocation" + n)};
}

// ---------------------------------------------------------------------------
// Firmware: the groups of consoles 1..4

inline std::array<QGroupBox*, 4> grpConsole(const TFirmwarePage& p) {
  // Console indexes are zero-based against one-based names: console 0 is "grpFirmwareConsole1".
  return ControlSet<QGroupBox>(p, "grpFirmwareConsole", Numbers<4>(), "");
}
inline QGroupBox* grpConsole(const TFirmwarePage& p, std::size_t console) { return grpConsole(p).at(console); }
inline std::array<QLabel*, 4> lblFirmwareVersionConsoleMain(const TFirmwarePage& p) {
  // The number sits before the suffix, as in "lblFirmwareVersionConsole1Main".
  return ControlSet<QLabel>(p, "lblFirmwareVersionConsole", Numbers<4>(), "Main");
}
inline QLabel* lblFirmwareVersionConsoleMain(const TFirmwarePage& p, std::size_t console) {
  return lblFirmwareVersionConsoleMain(p).at(console);
}
inline std::array<QPushButton*, 4> btnEditTagInfoConsole(const TFirmwarePage& p) {
  // Console 3 is "btnEditTagInfoConsole4", and console 4 throws in the single-control overload.
  return ControlSet<QPushButton>(p, "btnEditTagInfoConsole", Numbers<4>(), "");
}
inline QPushButton* btnEditTagInfoConsole(const TFirmwarePage& p, std::size_t console) {
  return btnEditTagInfoConsole(p).at(console);
}

}  // namespace mpu::pages
