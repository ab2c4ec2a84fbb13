// The controls of the family sub-pages of "Input Sources" and "Output
// Sources", found by the names the pages give them: a kind, the family's
// word from the page's table and a function ("cmb" + "Mic" +
// "InsourceSelect"). One finder per control, named as the control is
// called on every family; a control a family does not have is null.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <cstddef>

#include "controls/sr_fader.h"
#include "controls/sr_led.h"
#include "controls/sr_level_bar.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/control.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/input_sources/input_mono_page.h"
#include "pages/input_sources/input_source_tables.h"
#include "pages/input_sources/input_stereo_page.h"
#include "pages/input_sources/input_system_page.h"
#include "pages/kit/meter_scale.h"
#include "pages/kit/page_tables.h"
#include "pages/kit/spin_edit.h"
#include "pages/output_sources/output_family_page.h"
#include "pages/output_sources/output_source_tables.h"

namespace mpu::pages {

// ---------------------------------------------------------------------------
// Input Sources: one family's sub-page

inline QString FamilyControlName(const TInputFamilyPage& p, const char* kind, const char* function) {
  // Builds the name by plain concatenation with no separator, in the order kind, the family's Word
  // from its table, then function; for example "led" + Word + "InSourceStatus" is the name that
  // ledStatus looks up.
  return QString::fromLatin1(kind) + TableText(p.Info().Word) + QString::fromLatin1(function);
}

// The finder for controls that every input family has. The name comes from FamilyControlName, and
// the lookup and its result type W are left to Control<W>.
template <class W>
W* InControl(const TInputFamilyPage& p, const char* kind, const char* function) {
  return Control<W>(p, FamilyControlName(p, kind, function));
}

// For controls only some families have.
template <class W>
W* OptionalInControl(const TInputFamilyPage& p, const char* kind, const char* function) {
  // Same name as InControl, but the lookup goes through OptionalControl. This is the only
  // difference between the two.
  return OptionalControl<W>(p, FamilyControlName(p, kind, function));
}

inline QComboBox* cmbSelect(const TInputFamilyPage& p) { return InControl<QComboBox>(p, "cmb", "InsourceSelect"); }
// Not composed from kind, word and function: the whole object name is the LabelName entry of the
// family's table.
inline QLineEdit* editLabel(const TInputFamilyPage& p) { return Control<QLineEdit>(p, TableText(p.Info().LabelName)); }
// The function is spelt "InSourceStatus" with a capital S, unlike the "Insource" of its
// neighbours. Names are matched as spelt, so this spelling is kept.
inline TSRLED* ledStatus(const TInputFamilyPage& p) { return InControl<TSRLED>(p, "led", "InSourceStatus"); }
// editGain and dispGain share the function "InsourceGain" and differ only in their kind prefix,
// "edit" or "disp".
inline TSpinEdit* editGain(const TInputFamilyPage& p) { return InControl<TSpinEdit>(p, "edit", "InsourceGain"); }
inline TSRFader* fdrLevel(const TInputFamilyPage& p) { return InControl<TSRFader>(p, "fdr", "InsourceLevel"); }
// Same function word as editGain; the "disp" kind picks the value display.
inline TSRValueDisplay* dispGain(const TInputFamilyPage& p) {
  return InControl<TSRValueDisplay>(p, "disp", "InsourceGain");
}
// btnOn and btnPFL differ only in their function word, and both resolve to TSRSpeedButton.
inline TSRSpeedButton* btnOn(const TInputFamilyPage& p) { return InControl<TSRSpeedButton>(p, "btn", "InsourceOn"); }
inline TSRSpeedButton* btnPFL(const TInputFamilyPage& p) { return InControl<TSRSpeedButton>(p, "btn", "InsourcePFL"); }
inline QLabel* lblStripId(const TInputFamilyPage& p) { return InControl<QLabel>(p, "lbl", "InsourceStripId"); }
// The routing box of bus 0..11 (kRoutingBusCaptions; REC is spelt as the
// family's table says), and all twelve.
inline QCheckBox* chkRouting(const TInputFamilyPage& p, std::size_t bus) {
  // Bus 2 takes its suffix from the family's RecName, so kRoutingBusCaptions is never read for it.
  // Every other bus appends its caption unchanged. For example, bus 0 gives "chk" + Word +
  // "InsourceRouting" + caption 0.
  const QString suffix = bus == 2 ? TableText(p.Info().RecName) : QString(kRoutingBusCaptions.at(bus));
  // The suffix goes after the composed name, so every routing box starts with the same
  // "chk"+Word+"InsourceRouting" stem.
  return Control<QCheckBox>(p, FamilyControlName(p, "chk", "InsourceRouting") + suffix);
}
// Entry i of the result is bus i, as looked up by the single-bus overload. The loop runs over
// kRoutingBusCount entries, so that count and the caption table have to agree.
inline std::array<QCheckBox*, kRoutingBusCount> chkRouting(const TInputFamilyPage& p) {
  // The array is value-initialised to null pointers; the loop then fills every entry.
  std::array<QCheckBox*, kRoutingBusCount> boxes{};
  for (std::size_t bus = 0; bus < boxes.size(); ++bus) boxes[bus] = chkRouting(p, bus);
  return boxes;
}
inline QCheckBox* chkRoutingAll(const TInputFamilyPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceRoutingAll"); }
inline TSpinEdit* editPan(const TInputFamilyPage& p) { return InControl<TSpinEdit>(p, "edit", "InsourcePan"); }
inline QCheckBox* chkSendMode(const TInputFamilyPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceSendMode"); }
inline TSpinEdit* editSendGain(const TInputFamilyPage& p) { return InControl<TSpinEdit>(p, "edit", "InsourceSendGain"); }
inline TSpinEdit* editGainTrim(const TInputFamilyPage& p) { return InControl<TSpinEdit>(p, "edit", "InsourceGainTrim"); }
inline QCheckBox* chkFaderStart(const TInputFamilyPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceFaderStart"); }
inline QCheckBox* chkCancelPFL(const TInputFamilyPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceCancelPFL"); }
inline QCheckBox* chkCanPrime(const TInputFamilyPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceCanPrime"); }
// RestartStop, ExtTallies and DTXProtect are the optional checkboxes of the shared family page;
// every other finder in this block is required.
inline QCheckBox* chkRestartStop(const TInputFamilyPage& p) {
  return OptionalInControl<QCheckBox>(p, "chk", "InsourceRestartStop");
}
inline QCheckBox* chkExtTallies(const TInputFamilyPage& p) {
  return OptionalInControl<QCheckBox>(p, "chk", "InsourceExtTallies");
}
inline QCheckBox* chkDTXProtect(const TInputFamilyPage& p) {
  return OptionalInControl<QCheckBox>(p, "chk", "InsourceDTXProtect");
}
inline QCheckBox* chkLevelIndicator(const TInputFamilyPage& p) {
  return InControl<QCheckBox>(p, "chk", "InsourceLevelIndicator");
}
inline QPushButton* btnRoutingTriggers(const TInputFamilyPage& p) {
  return InControl<QPushButton>(p, "btn", "InsourceRoutingTriggers");
}
// The two meters ("Pre" and "Post", on the stereo families "Left" and
// "Right") and the scale between them.
inline QString MeterName(const TInputFamilyPage& p, const char* suffix) {
  // Unlike FamilyControlName, this uses the family's PageWord, not its Word, and puts "metering"
  // in front. For example, suffix "Pre" gives "metering" + PageWord + "InsourcePre".
  return "metering" + TableText(p.Info().PageWord) + "Insource" + suffix;
}
inline TSRLevelBar* meterFirst(const TInputFamilyPage& p) {
  // The family's Stereo flag picks the side name over the pre/post name. meterSecond makes the
  // same choice for its own pair.
  return Control<TSRLevelBar>(p, MeterName(p, p.Info().Stereo ? "Left" : "Pre"));
}
inline TSRLevelBar* meterSecond(const TInputFamilyPage& p) {
  return Control<TSRLevelBar>(p, MeterName(p, p.Info().Stereo ? "Right" : "Post"));
}
// The scale has the same "Scale" suffix on mono and stereo families.
inline TMeterScale* meterScale(const TInputFamilyPage& p) { return Control<TMeterScale>(p, MeterName(p, "Scale")); }

// MIC and TBU.
inline QComboBox* cmbLocation(const TInputMonoPage& p) { return OptionalInControl<QComboBox>(p, "cmb", "InsourceLocation"); }
// The mono page is passed to InControl, which takes the family page, so the name still uses the
// family's Word. Calibration is a float editor here, not a TSpinEdit.
inline TFloatSpinEdit* editCal(const TInputMonoPage& p) { return InControl<TFloatSpinEdit>(p, "edit", "InsourceCal"); }
// Phantom power is optional on the mono page, as is cmbLocation above.
inline QCheckBox* chkPhantom(const TInputMonoPage& p) { return OptionalInControl<QCheckBox>(p, "chk", "InsourcePhantom"); }
inline QCheckBox* chkPhase(const TInputMonoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourcePhase"); }
inline QCheckBox* chkHPF(const TInputMonoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceHPF"); }
inline TSpinEdit* editHPFFrequency(const TInputMonoPage& p) {
  return InControl<TSpinEdit>(p, "edit", "InsourceHPFFrequency");
}
inline QCheckBox* chkEQ(const TInputMonoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceEQ"); }
inline QCheckBox* chkDynamics(const TInputMonoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceDynamics"); }
inline QCheckBox* chkLimiter(const TInputMonoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceLimiter"); }
inline TSpinEdit* editLimiterThreshold(const TInputMonoPage& p) {
  // The limiter and compressor editors have no "Insource" in their function, so the name is "edit"
  // + Word + "LimiterThreshold".
  return InControl<TSpinEdit>(p, "edit", "LimiterThreshold");
}
inline TSpinEdit* editLimiterDecay(const TInputMonoPage& p) { return InControl<TSpinEdit>(p, "edit", "LimiterDecay"); }
inline QCheckBox* chkCompressor(const TInputMonoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourceCompressor"); }
inline TSpinEdit* editCompressorThreshold(const TInputMonoPage& p) {
  return InControl<TSpinEdit>(p, "edit", "CompressorThreshold");
}
inline TSpinEdit* editCompressorAttack(const TInputMonoPage& p) {
  return InControl<TSpinEdit>(p, "edit", "CompressorAttack");
}
inline TSpinEdit* editCompressorDecay(const TInputMonoPage& p) {
  return InControl<TSpinEdit>(p, "edit", "CompressorDecay");
}
inline TSpinEdit* editCompressorRatio(const TInputMonoPage& p) {
  return InControl<TSpinEdit>(p, "edit", "CompressorRatio");
}
inline TSpinEdit* editCompressorPostGain(const TInputMonoPage& p) {
  return InControl<TSpinEdit>(p, "edit", "CompressorPostGain");
}

// The equaliser's bands of MIC and TBU: 0 LF, 1 MF, 2 HF.
struct TBandControls {
  // All four pointers default to null, so a value-initialised TBandControls holds no controls.
  TSpinEdit* editFrequency = nullptr;
  TSpinEdit* editGain = nullptr;
  TFloatSpinEdit* editQ = nullptr;
  QCheckBox* chkBandpass = nullptr;
};
inline TBandControls Band(const TInputMonoPage& p, std::size_t band) {
  // kBands is a std::array, so kBands.at throws std::out_of_range for a band above 2 instead of
  // reading past the end.
  static constexpr std::array<const char*, 3> kBands = {"LF", "MF", "HF"};
  // The empty kind leaves base as Word + "Insource" + band word. Each control then adds its kind
  // in front and its function after: band 1 gives "edit" + Word + "InsourceMFFrequency".
  const QString base = FamilyControlName(p, "", "Insource") + kBands.at(band);
  // The four lookups fill the fields in declaration order: frequency, gain, Q, bandpass.
  return {Control<TSpinEdit>(p, "edit" + base + "Frequency"), Control<TSpinEdit>(p, "edit" + base + "Gain"),
          Control<TFloatSpinEdit>(p, "edit" + base + "Q"), Control<QCheckBox>(p, "chk" + base + "Bandpass")};
}

// LINE, USB, AES and AoIP.
inline QComboBox* cmbMode(const TInputStereoPage& p) { return InControl<QComboBox>(p, "cmb", "InsourceMode"); }
// Mode and channel mode are both combo boxes that every stereo family page is expected to have.
inline QComboBox* cmbChannelMode(const TInputStereoPage& p) {
  return InControl<QComboBox>(p, "cmb", "InsourceChannelMode");
}
inline QCheckBox* chkPhaseLeft(const TInputStereoPage& p) { return InControl<QCheckBox>(p, "chk", "InsourcePhaseLeft"); }
inline QCheckBox* chkPhaseRight(const TInputStereoPage& p) {
  return InControl<QCheckBox>(p, "chk", "InsourcePhaseRight");
}
// Left and right calibration are optional on stereo pages, unlike the required editCal of the mono
// page.
inline TFloatSpinEdit* editCalLeft(const TInputStereoPage& p) {
  return OptionalInControl<TFloatSpinEdit>(p, "edit", "InsourceCalLeft");
}
inline TFloatSpinEdit* editCalRight(const TInputStereoPage& p) {
  return OptionalInControl<TFloatSpinEdit>(p, "edit", "InsourceCalRight");
}

// The SYSTEM sub-page's two mono inputs: 0 the MCS talkback mic (CRTB), 1
// the reverse talkback line in (RVTB).
struct TSystemMonoControls {
  // All four fields default to null.
  QGroupBox* grpInput = nullptr;
  TSpinEdit* editGain = nullptr;
  TFloatSpinEdit* editCal = nullptr;
  QCheckBox* chkPhase = nullptr;
};
inline TSystemMonoControls SystemMono(const TInputSystemPage& p, std::size_t input) {
  // kWords.at throws std::out_of_range for an input above 1.
  static constexpr std::array<const char*, 2> kWords = {"CRTB", "RVTB"};
  // The family table is not involved: input 1 gives "grpRVTBInsource", "editRVTBInsourceGain",
  // "editRVTBInsourceCal" and "chkRVTBInsourcePhase".
  const QString word = QString::fromLatin1(kWords.at(input)) + "Insource";
  return {Control<QGroupBox>(p, "grp" + word), Control<TSpinEdit>(p, "edit" + word + "Gain"),
          Control<TFloatSpinEdit>(p, "edit" + word + "Cal"), Control<QCheckBox>(p, "chk" + word + "Phase")};
}

// ---------------------------------------------------------------------------
// Output Sources: one family's sub-page

inline QString FamilyControlName(const TOutputFamilyPage& p, const char* kind, const char* function) {
  // The output page does not carry its own info: the table entry is looked up with
  // OutputFamilyInfo from p.Family().
  return QString::fromLatin1(kind) + TableText(OutputFamilyInfo(p.Family()).Word) + QString::fromLatin1(function);
}

// There is no optional variant of OutControl: the optional output finders below call
// OptionalControl with FamilyControlName directly.
template <class W>
W* OutControl(const TOutputFamilyPage& p, const char* kind, const char* function) {
  return Control<W>(p, FamilyControlName(p, kind, function));
}

inline QComboBox* cmbSelect(const TOutputFamilyPage& p) { return OutControl<QComboBox>(p, "cmb", "OutsourceSelect"); }
// "OutSourceStatus" has a capital S, matching the input side's "InSourceStatus".
inline TSRLED* ledStatus(const TOutputFamilyPage& p) { return OutControl<TSRLED>(p, "led", "OutSourceStatus"); }
inline TSpinEdit* editGain(const TOutputFamilyPage& p) { return OutControl<TSpinEdit>(p, "edit", "OutsourceGain"); }
// LINE only.
inline TFloatSpinEdit* editCalLeft(const TOutputFamilyPage& p) {
  // Goes through OptionalControl, so this lookup does not require the control on every output
  // family.
  return OptionalControl<TFloatSpinEdit>(p, FamilyControlName(p, "edit", "OutsourceCalLeft"));
}
inline TFloatSpinEdit* editCalRight(const TOutputFamilyPage& p) {
  return OptionalControl<TFloatSpinEdit>(p, FamilyControlName(p, "edit", "OutsourceCalRight"));
}
inline QComboBox* cmbSendSourceLeft(const TOutputFamilyPage& p) {
  // The whole name is the family's SendSourceName plus "Left" or "Right". Unlike the calibration
  // finders, it goes through the required Control.
  return Control<QComboBox>(p, TableText(OutputFamilyInfo(p.Family()).SendSourceName) + "Left");
}
inline QComboBox* cmbSendSourceRight(const TOutputFamilyPage& p) {
  return Control<QComboBox>(p, TableText(OutputFamilyInfo(p.Family()).SendSourceName) + "Right");
}
// AES only.
inline QCheckBox* chkFormatPro(const TOutputFamilyPage& p) { return OptionalControl<QCheckBox>(p, "AESConsumerProCheckBox"); }
inline QCheckBox* chkFormatAlign20(const TOutputFamilyPage& p) {
  return OptionalControl<QCheckBox>(p, "AESAlign20CheckBox");
}

}  // namespace mpu::pages
