// The MIC and TBU processing and input stage, and the SYSTEM sub-page of the
// "Input Sources" page, against a recording fake unit: the frame each control
// sends (calibration and Q in tenths, halves to even; the EQ and dynamics
// master boxes and their order), what the processing and standard
// parameters show (single reports are in input_sources_test.cpp), and the
// faults the page guards: the location shows what it sends, the compressor
// ratio never sends 0xFF, and the processing controls wait for the source's
// processing parameters.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSpinBox>

#include <cmath>

#include "controls/sr_level_bar.h"
#include "pages/input_sources/input_mono_page.h"
#include "pages/input_sources_fixture.h"
#include "pages/input_sources/input_system_page.h"
#include "protocol/id_tables.h"
#include "pages/family_controls.h"

namespace mpu::pages {
namespace {

// Builds a processing record for source S. The four band records are the HPF, LF, MF and HF in
// that order, with frequencies 80, 100, 1000 and 8000 Hz and Q 10, which the page shows as 1.0.
// Options and gain are 0, so every filter is off. The limiter has threshold 10 and decay 2 and is
// off. The compressor has threshold 5, attack 3, decay 4, ratio 2 (shown as 3), makeup gain 1, and
// is off.
TMPUInsourceProcessingParamsMessage Processing(InputFamily f, std::uint16_t S) {
  TMPUInsourceProcessingParamsMessage r;
  r.SourceID = S;
  r.SourceType = FamilyInfo(f).SourceType;
  const std::uint16_t frequencies[] = {80, 100, 1000, 8000};
  for (std::uint8_t b = 0; b < 4; ++b) r.FilterBands[b] = {S, b, 0, 0, frequencies[b], 10};
  r.Limiter = {S, 10, 2, 0};
  r.Compressor = {S, 5, 3, 4, 2, 1, 0};
  return r;
}

using Edit = std::function<void(TMPUInsourceProcessingParamsMessage&)>;

// Fixture for the MIC and TBU sub-pages. Each test reaches a filled page through OpenMono, so that
// every send is compared against the known values of Processing().
class InputProcessing : public InputSources {
 protected:
  // Opens the sub-page and fills it with both parameter records.
  TInputMonoPage& OpenMono(InputFamily f, const Edit& edit = {}) {
    // Opening the sub-page comes first, so the processing report arrives on the page that is
    // showing.
    Open(f);
    TInputMonoPage& mono = Mono(f);
    ShowReports({ProcessingReport(f, edit)});
    // The processing controls stay disabled until this flag is set, so a send test that skipped
    // this check could fail silently with no frames at all.
    EXPECT_TRUE(mono.ProcessingFilled());
    Settle();
    return mono;
  }

  // A zero S falls back to the family's test source. A nonzero S lets a test send a report for a
  // source that is not selected.
  static TMPUResponseMsg ProcessingReport(InputFamily f, const Edit& edit = {}, std::uint16_t S = 0) {
    TMPUInsourceProcessingParamsMessage r = Processing(f, S ? S : TestSource(f));
    if (edit) edit(r);
    return TMPUResponseMsg::Make(MPU_OP_INSRC_PROCESSING_PARAMS, r);
  }
};

// ---------------------------------------------------------------------------
// Sends

TEST_F(InputProcessing, EachControlSendsItsFrame) {
  using F = TMPUInSourceFilterParamsMessage;
  // One control action and the exact frames it must produce, in order.
  struct Case {
    const char* What;
    InputFamily Family;
    std::function<void(TInputMonoPage&)> Act;
    std::vector<Packet> Frames;  // S is 3 (Mic 3) or 20 (TBU B)
  };
  // The cases build on Processing(): each expected frame repeats the record's other fields
  // unchanged. For example, the HPF frequency key Up turns 80 into 90 while options 0 and Q 10 are
  // kept.
  const std::vector<Case> cases = {
      {"calibration 0.7 dB in tenths", InputFamily::Mic, [](auto& p) { editCal(p)->setValue(0.7); },
       {Frame(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{3, 7, 0})}},
      {"calibration -4.0 dB", InputFamily::TBU, [](auto& p) { editCal(p)->setValue(-4.0); },
       {Frame(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{20, -40, 0})}},
      {"phantom", InputFamily::Mic, [](auto& p) { chkPhantom(p)->click(); },
       {Frame(MPU_OP_INSRC_PHANTOM, TMPUSourceControlMessage{3, 1})}},
      {"reverse phase, mono", InputFamily::TBU, [](auto& p) { chkPhase(p)->click(); },
       {Frame(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{20, 0, 1, 0})}},
      {"Talk Studio", InputFamily::Mic,
       [](auto& p) {
         // setCurrentIndex alone sends nothing, so this moves the box off Talk Studio without a
         // frame. The Pick that follows is then a real change.
         cmbLocation(p)->setCurrentIndex(kLocationControlRoom);
         Pick(cmbLocation(p), kLocationTalkStudio);
       },
       {Frame(MPU_OP_INSRC_LOCATION, TMPUSourceControlMessage{3, MPU_LOCATION_ST1})}},
      {"HPF on", InputFamily::TBU, [](auto& p) { chkHPF(p)->click(); },
       {Frame(MPU_OP_INSRC_FILTER, F{20, 0, 1, 0, 80, 10})}},
      {"HPF frequency, filter off", InputFamily::Mic, [](auto& p) { QTest::keyClick(editHPFFrequency(p), Qt::Key_Up); },
       {Frame(MPU_OP_INSRC_FILTER, F{3, 0, 0, 0, 90, 10})}},
      {"LF frequency with the EQ off", InputFamily::Mic,
       [](auto& p) { QTest::keyClick(Band(p, 0).editFrequency, Qt::Key_PageUp); },
       {Frame(MPU_OP_INSRC_FILTER, F{3, 1, 0, 0, 120, 10})}},
      {"MF Q 1.5 is 15", InputFamily::Mic, [](auto& p) { Band(p, 1).editQ->setValue(1.5); },
       {Frame(MPU_OP_INSRC_FILTER, F{3, 2, 0, 0, 1000, 15})}},
      {"HF bandpass with the EQ on", InputFamily::TBU,
       [](auto& p) {
         // setChecked on the EQ box sends nothing, only a click does. The single expected frame is
         // the HF band's: options 3 combines the EQ on bit with bandpass, where the EQ alone gives
         // 1.
         chkEQ(p)->setChecked(true);
         Band(p, 2).chkBandpass->click();
       },
       {Frame(MPU_OP_INSRC_FILTER, F{20, 3, 3, 0, 8000, 10})}},
      {"HF gain", InputFamily::Mic, [](auto& p) { Band(p, 2).editGain->setValue(-6); },
       {Frame(MPU_OP_INSRC_FILTER, F{3, 3, 0, -6, 8000, 10})}},
      {"limiter", InputFamily::Mic, [](auto& p) { chkLimiter(p)->click(); },
       {Frame(MPU_OP_INSRC_LIMITER, TMPULimiterParamsMessage{3, 10, 2, 1})}},
      {"limiter decay", InputFamily::TBU, [](auto& p) { editLimiterDecay(p)->setValue(7); },
       {Frame(MPU_OP_INSRC_LIMITER, TMPULimiterParamsMessage{20, 10, 7, 0})}},
      {"compressor: the ratio editor shows 3, the wire 2", InputFamily::Mic, [](auto& p) { chkCompressor(p)->click(); },
       {Frame(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{3, 5, 3, 4, 2, 1, 1})}},
      {"compressor makeup gain", InputFamily::TBU, [](auto& p) { editCompressorPostGain(p)->setValue(9); },
       {Frame(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{20, 5, 3, 4, 2, 9, 0})}},
      {"EQ: LF, MF, HF in that order, the HPF left alone", InputFamily::Mic,
       [](auto& p) {
         // The LF bandpass is set without a send. The EQ click then carries it in the LF frame as
         // options 3, while MF and HF go out as 1.
         Band(p, 0).chkBandpass->setChecked(true);
         chkEQ(p)->click();
       },
       {Frame(MPU_OP_INSRC_FILTER, F{3, 1, 3, 0, 100, 10}), Frame(MPU_OP_INSRC_FILTER, F{3, 2, 1, 0, 1000, 10}),
        Frame(MPU_OP_INSRC_FILTER, F{3, 3, 1, 0, 8000, 10})}},
      {"Dynamics sets both boxes, then limiter and compressor", InputFamily::TBU,
       [](auto& p) { chkDynamics(p)->click(); },
       {Frame(MPU_OP_INSRC_LIMITER, TMPULimiterParamsMessage{20, 10, 2, 1}),
        Frame(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{20, 5, 3, 4, 2, 1, 1})}},
  };
  // Every case reopens and refills the page, so the values that an earlier case changed do not
  // leak into the next case's expected frames.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TInputMonoPage& mono = OpenMono(c.Family);
    c.Act(mono);
    const std::vector<Packet> frames = NewFrames();
    // The size check stops the case before indexing, and the summary lists what was actually sent.
    ASSERT_EQ(frames.size(), c.Frames.size()) << ::testing::PrintToString(Summary(frames));
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], c.Frames[i]) << "frame " << i;
  }
  // Dynamics off clears both boxes as well.
  TInputMonoPage& tbu = Mono(InputFamily::TBU);
  // The last case left Dynamics checked on the TBU page, so this click turns it off. The two
  // summaries come in the same limiter-then-compressor order as the frames above.
  chkDynamics(tbu)->click();
  EXPECT_FALSE(chkLimiter(tbu)->isChecked());
  EXPECT_FALSE(chkCompressor(tbu)->isChecked());
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"17 20", "18 20"}));
}

TEST_F(InputProcessing, TheMFBandpassOnlyShowsAndTheGuardStopsEverySend) {
  // FilterBands[2] is the MF record, shown as Band index 1, since index 0 of the record array is
  // the HPF.
  TInputMonoPage& mic = OpenMono(InputFamily::Mic, [](auto& r) { r.FilterBands[2].Options = kFilterBandpass; });
  EXPECT_TRUE(Band(mic, 1).chkBandpass->isChecked());
  // The MF bandpass box shows the reported state but cannot be toggled, while the LF box stays
  // usable.
  EXPECT_FALSE(Band(mic, 1).chkBandpass->isEnabled());
  EXPECT_TRUE(Band(mic, 0).chkBandpass->isEnabled());

  {
    // While the guard lives, every control below changes its display but must not reach the unit.
    TUpdateGuard guard(form->Host());
    editCal(mic)->setValue(1.0);
    chkPhantom(mic)->click();
    chkHPF(mic)->click();
    Band(mic, 0).editGain->setValue(3);
    chkEQ(mic)->click();
    chkDynamics(mic)->click();
    editCompressorRatio(mic)->setValue(8);
    // Setting the index and then emitting activated by hand reproduces a user pick, which a plain
    // setCurrentIndex would not.
    cmbLocation(mic)->setCurrentIndex(0);
    emit cmbLocation(mic)->activated(0);
  }
  EXPECT_TRUE(NewFrames().empty());
  // Under the guard Dynamics left the two boxes alone.
  EXPECT_FALSE(chkLimiter(mic)->isChecked());
}

// ---------------------------------------------------------------------------
// The compressor ratio and the location: what is sent is what shows

TEST_F(InputProcessing, TheRatioEditorRunsOneToSixteenAndNeverSends0xFF) {
  // Both families share the same ratio editor rules.
  for (InputFamily f : {InputFamily::Mic, InputFamily::TBU}) {
    SCOPED_TRACE(std::string(FamilyInfo(f).Word));
    TInputMonoPage& mono = Mono(f);
    EXPECT_EQ(editCompressorRatio(mono)->minimum(), 1);
    EXPECT_EQ(editCompressorRatio(mono)->maximum(), 16);
    EXPECT_EQ(editCompressorRatio(mono)->value(), 1);  // before any report, TBU too

    // Reported 15 (16:1) shows 16 and goes back as 15; a value out of range
    // is held at 16; 0 shows 1.
    const std::pair<std::uint8_t, int> shown[] = {{15, 16}, {40, 16}, {0, 1}};
    // The editor shows the wire value plus one, within 1 to 16. So 15 shows 16, 40 is held at 16,
    // and 0 shows 1.
    for (const auto& [wire, editor] : shown) {
      // Each reopen refills the same page that mono refers to, with only the ratio changed.
      OpenMono(f, [&](auto& r) { r.Compressor.Ratio = wire; });
      EXPECT_EQ(editCompressorRatio(mono)->value(), editor) << int(wire);
    }
    // At 1 the page key down goes nowhere and sends nothing.
    QTest::keyClick(editCompressorRatio(mono), Qt::Key_PageDown);
    QTest::keyClick(editCompressorRatio(mono), Qt::Key_Down);
    EXPECT_TRUE(NewFrames().empty());
    editCompressorRatio(mono)->setValue(16);
    // The request for 0 is held at the minimum of 1, which goes out as 0. The editor can therefore
    // never produce 1 - 1 wrapped to 0xFF.
    editCompressorRatio(mono)->setValue(0);
    const auto frames = NewFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][4 + 6], 15);  // Ratio byte
    EXPECT_EQ(frames[1][4 + 6], 0);
  }
}

// The location box has two entries, and only two reported values map onto them.
TEST_F(InputProcessing, TheLocationShowsWhatItSends) {
  // Reported locations: 1 is "Talk Studio", 2 "Control Room", anything else
  // shows no selection.
  const std::pair<std::uint16_t, int> reports[] = {
      {MPU_LOCATION_ST1, kLocationTalkStudio}, {MPU_LOCATION_CR2, kLocationControlRoom},
      {MPU_LOCATION_CR1, -1},                  {MPU_LOCATION_ST2, -1},
      {9, -1},
  };
  TInputMonoPage& mic = OpenMono(InputFamily::Mic);
  // Before each report the box is put back on Talk Studio, so an unmapped value is seen to clear a
  // selection rather than to leave a previous -1 in place.
  for (const auto& [value, item] : reports) {
    ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_LOCATION, TMPUSourceControlMessage{3, value})});
    EXPECT_EQ(cmbLocation(mic)->currentIndex(), item) << value;
    ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_LOCATION, TMPUSourceControlMessage{3, MPU_LOCATION_ST1})});
  }
  // The standard parameters' location shows the same way (Standard() has 0).
  OpenMono(InputFamily::Mic);
  EXPECT_EQ(cmbLocation(mic)->currentIndex(), -1);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, [] {
    auto r = Standard(InputFamily::Mic, 3);
    r.Location = MPU_LOCATION_ST1;
    return r;
  }())});
  EXPECT_EQ(cmbLocation(mic)->currentIndex(), kLocationTalkStudio);

  // Each entry sent comes back as the same entry.
  for (int item : {kLocationControlRoom, kLocationTalkStudio}) {
    Pick(cmbLocation(mic), item);
    const auto frames = NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The location is read from bytes 6 and 7 of the frame as a little-endian 16-bit value.
    const std::uint16_t echoed = static_cast<std::uint16_t>(frames[0][6] | (frames[0][7] << 8));
    EXPECT_EQ(echoed, LocationValue(item));
    // With entries 0 and 1, 1 - item moves to the other entry without sending. Only the echoed
    // report can bring the box back.
    cmbLocation(mic)->setCurrentIndex(1 - item);  // sends nothing
    ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_LOCATION, TMPUSourceControlMessage{3, echoed})});
    EXPECT_EQ(cmbLocation(mic)->currentIndex(), item);
  }
  EXPECT_TRUE(NewFrames().empty());
  // An index with no entry maps to -1, matching the -1 shown for unknown reports.
  EXPECT_EQ(LocationValue(-1), -1);
  EXPECT_EQ(cmbLocation(mic)->count(), 2);
  EXPECT_EQ(cmbLocation(mic)->itemText(0), "Control Room");
  EXPECT_EQ(cmbLocation(mic)->itemText(1), "Talk Studio");
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(InputProcessing, ProcessingParametersFillTheProcessingGroups) {
  // Band 0 of the record fills the HPF even though its FilterId is 9, because the page goes by
  // position.
  TInputMonoPage& tbu = OpenMono(InputFamily::TBU, [](TMPUInsourceProcessingParamsMessage& r) {
    // The records' places name the bands, whatever their FilterId says.
    r.FilterBands[0] = {20, 9, kFilterActive, 0, 150, 10};
    r.FilterBands[1] = {20, 1, kFilterBandpass, 4, 250, 25};
    r.FilterBands[2] = {20, 2, kFilterActive, -12, 4800, 5};
    r.FilterBands[3] = {20, 3, 0, 12, 12000, 13};
    r.Limiter = {20, 33, 6, 1};
    r.Compressor = {20, -12, 15, 14, 7, 11, 0};
  });
  EXPECT_TRUE(chkHPF(tbu)->isChecked());
  EXPECT_EQ(editHPFFrequency(tbu)->value(), 150);
  const struct {
    int Frequency, Gain;
    double Q;
    bool Bandpass;
  } bands[] = {{250, 4, 2.5, true}, {4800, -12, 0.5, false}, {12000, 12, 1.3, false}};
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    const auto& band = Band(tbu, static_cast<std::size_t>(b));
    EXPECT_EQ(band.editFrequency->value(), bands[b].Frequency);
    EXPECT_EQ(band.editGain->value(), bands[b].Gain);
    EXPECT_DOUBLE_EQ(band.editQ->value(), bands[b].Q);
    EXPECT_EQ(band.chkBandpass->isChecked(), bands[b].Bandpass);
  }
  // Only the MF band is on: the EQ box is checked. The limiter is on and
  // the compressor off: Dynamics is not.
  EXPECT_TRUE(chkEQ(tbu)->isChecked());
  EXPECT_TRUE(chkLimiter(tbu)->isChecked());
  EXPECT_EQ(editLimiterThreshold(tbu)->value(), 33);
  EXPECT_EQ(editLimiterDecay(tbu)->value(), 6);
  EXPECT_FALSE(chkCompressor(tbu)->isChecked());
  EXPECT_EQ(editCompressorThreshold(tbu)->value(), -12);
  EXPECT_EQ(editCompressorAttack(tbu)->value(), 15);
  EXPECT_EQ(editCompressorDecay(tbu)->value(), 14);
  // Wire ratio 7 shows as 8, by the plus-one rule.
  EXPECT_EQ(editCompressorRatio(tbu)->value(), 8);
  EXPECT_EQ(editCompressorPostGain(tbu)->value(), 11);
  // Dynamics is checked only when the limiter and the compressor are both on.
  EXPECT_FALSE(chkDynamics(tbu)->isChecked());

  // Both on: Dynamics checked; no band on: EQ unchecked (the HPF does not count).
  OpenMono(InputFamily::TBU, [](auto& r) {
    r.FilterBands[0].Options = kFilterActive;
    r.Limiter.Active = 1;
    r.Compressor.Active = 1;
  });
  EXPECT_FALSE(chkEQ(tbu)->isChecked());
  EXPECT_TRUE(chkDynamics(tbu)->isChecked());
  // Filling the page from reports must not echo anything back to the unit.
  EXPECT_TRUE(NewFrames().empty());
}

TEST_F(InputProcessing, StandardParametersFillTheInputStage) {
  TInputMonoPage& mic = OpenMono(InputFamily::Mic);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, [] {
    auto r = Standard(InputFamily::Mic, 3);
    // Calibration 25 tenths shows 2.5 dB.
    r.InputCalLeft = 25;
    r.PhantomPower = 1;
    r.PhaseReversal = 3;
    r.Location = MPU_LOCATION_CR2;
    return r;
  }())});
  EXPECT_DOUBLE_EQ(editCal(mic)->value(), 2.5);
  EXPECT_TRUE(chkPhantom(mic)->isChecked());
  EXPECT_TRUE(chkPhase(mic)->isChecked());
  EXPECT_EQ(cmbLocation(mic)->currentIndex(), kLocationControlRoom);
  TInputMonoPage& tbu = OpenMono(InputFamily::TBU);
  // The TBU page has no phantom or location control, so these lookups return null.
  EXPECT_EQ(chkPhantom(tbu), nullptr);
  EXPECT_EQ(cmbLocation(tbu), nullptr);
  EXPECT_FALSE(chkPhase(tbu)->isChecked());
  EXPECT_TRUE(NewFrames().empty());
}

// ---------------------------------------------------------------------------
// The processing waits for the source's processing parameters

TEST_F(InputProcessing, ProcessingControlsWaitForTheSourcesProcessingParameters) {
  // Threshold 30 marks the Mic 3 record, so the test can tell which source's values remain later.
  TInputMonoPage& mic = OpenMono(InputFamily::Mic, [](auto& r) { r.Compressor.Threshold = 30; });
  const std::initializer_list<QWidget*> processing = {chkHPF(mic), editHPFFrequency(mic), chkEQ(mic),
                                                      Band(mic, 0).editGain, chkDynamics(mic), chkLimiter(mic),
                                                      editCompressorRatio(mic)};
  for (QWidget* w : processing) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();

  // Selecting another source issues two requests and disables the processing controls until that
  // source's records arrive.
  cmbSelect(mic)->setCurrentIndex(4);  // Mic 5
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"32 5", "33 5"}));
  // The standard parameters release the input stage, not the processing;
  // a late processing report of Mic 3 does not either.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(InputFamily::Mic, 5)),
               ProcessingReport(InputFamily::Mic, {}, 3)});
  EXPECT_TRUE(editCal(mic)->isEnabled());
  EXPECT_TRUE(cmbLocation(mic)->isEnabled());
  for (QWidget* w : processing) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // The stale Mic 3 value is still shown, but its control is disabled, so it cannot be sent as Mic
  // 5's.
  EXPECT_EQ(editCompressorThreshold(mic)->value(), 30);  // still Mic 3's, and it cannot be sent

  // The processing report alone does not release them without the standard
  // parameters: after a refresh it comes first here.
  ShowReports({ProcessingReport(InputFamily::Mic, {}, 5)});
  for (QWidget* w : processing) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(editCompressorThreshold(mic)->value(), 5);
  form->RefreshActivePage();
  // The refresh's request frames are discarded, so that the final empty check covers only the
  // reports.
  NewFrames();
  // After a refresh, a processing report on its own keeps both the processing controls and the
  // input stage disabled.
  ShowReports({ProcessingReport(InputFamily::Mic, {}, 5)});
  EXPECT_FALSE(chkEQ(mic)->isEnabled());
  EXPECT_FALSE(editCal(mic)->isEnabled());
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(InputFamily::Mic, 5))});
  EXPECT_TRUE(chkEQ(mic)->isEnabled());
  EXPECT_TRUE(NewFrames().empty());
}

// ---------------------------------------------------------------------------
// SYSTEM

class InputSystem : public InputSources {
 protected:
  // Switching to the SYSTEM tab during setup triggers the page's requests, which the first test
  // reads as its opening frames.
  void SetUp() override {
    InputSources::SetUp();
    system = page->SystemPage();
    Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(kInputSystemSubPage);
  }

  // Builds a standard-parameters report of the system source type for S. A test edits it before it
  // is wrapped.
  static TMPUResponseMsg SystemStandard(std::uint16_t S,
                                        const std::function<void(TMPUInsourceStandardParamsMessage&)>& edit = {}) {
    TMPUInsourceStandardParamsMessage r;
    r.SourceID = S;
    r.SourceType = static_cast<std::uint8_t>(InSourceType::System);
    r.SourceStatus = 2;
    if (edit) edit(r);
    return TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, r);
  }

  // Reports all three system inputs, so that every control is enabled before the send tests act on
  // them.
  void Fill() {
    ShowReports({SystemStandard(kSrcExtMon), SystemStandard(kSrcRevTB), SystemStandard(kSrcTBMic)});
    Settle();
  }

  // Set in SetUp, after the base fixture has created the page.
  TInputSystemPage* system = nullptr;
};

TEST_F(InputSystem, RefreshAsksForTheThreeInputsAndEachWaitsForItsReport) {
  EXPECT_EQ(Control<QTabWidget>(page, "pcInputSources")->tabText(kInputSystemSubPage), "SYSTEM");
  EXPECT_EQ(system->objectName(), "tabInputSourcesSYSTEM");
  // Three requests go out, one for each system input.
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"32 34", "32 17", "32 18"}));
  const TSystemMonoControls crtb = SystemMono(*system, 0);
  const TSystemMonoControls rvtb = SystemMono(*system, 1);
  // Mono row 0 is the TB mic and row 1 the reverse talkback.
  EXPECT_EQ(system->MonoSource(0), kSrcTBMic);
  EXPECT_EQ(system->MonoSource(1), kSrcRevTB);
  for (QWidget* w : std::initializer_list<QWidget*>{crtb.editGain, rvtb.chkPhase, Control<TFloatSpinEdit>(system, "editEXMInsourceCalRight")})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

  // A source other than the three, or another source type, fills nothing.
  ShowReports({SystemStandard(kSrcLine1), SystemStandard(kSrcRevTB, [](auto& r) { r.SourceType = 3; })});
  EXPECT_FALSE(rvtb.editGain->isEnabled());
  // A matching report enables only its own input; the other mono row and the external monitor stay
  // disabled.
  ShowReports({SystemStandard(kSrcRevTB)});
  EXPECT_TRUE(rvtb.editGain->isEnabled());
  EXPECT_FALSE(crtb.editGain->isEnabled());
  EXPECT_FALSE(Control<TSpinEdit>(system, "editEXMInsourceGain")->isEnabled());

  // Another sub-page, and back: asked again, and waiting again.
  Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(0);
  Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(kInputSystemSubPage);
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"32 1", "33 1", "32 34", "32 17", "32 18"}));
  EXPECT_FALSE(rvtb.editGain->isEnabled());
  // Reports of the system inputs on another sub-page are not shown.
  Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(0);
  // This report arrives while sub-page 0 is showing, so the SYSTEM controls keep their previous
  // value.
  ShowReports({SystemStandard(kSrcRevTB, [](auto& r) { r.InputGainLeft = 9; })});
  EXPECT_NE(rvtb.editGain->value(), 9);
}

TEST_F(InputSystem, StandardParametersFillEachInput) {
  Settle();
  ShowReports({SystemStandard(kSrcTBMic,
                              [](auto& r) {
                                r.InputGainLeft = -20;
                                // Calibration -13 tenths shows -1.3 dB, and on the external
                                // monitor 7 shows 0.7 and -40 shows -4.0.
                                r.InputCalLeft = -13;
                                r.PhaseReversal = 1;
                              }),
               SystemStandard(kSrcRevTB, [](auto& r) { r.InputGainLeft = 12; }),
               SystemStandard(kSrcExtMon, [](auto& r) {
                 r.InputGainLeft = 6;
                 r.InputCalLeft = 7;
                 r.InputCalRight = -40;
                 r.ChannelMode = 3;
                 // PhaseReversal 2 checks the right phase box only, while 1 on the TB mic checks
                 // its single box.
                 r.PhaseReversal = 2;
               })});
  const TSystemMonoControls crtb = SystemMono(*system, 0);
  EXPECT_EQ(crtb.editGain->value(), -20);
  EXPECT_DOUBLE_EQ(crtb.editCal->value(), -1.3);
  EXPECT_TRUE(crtb.chkPhase->isChecked());
  EXPECT_EQ(SystemMono(*system, 1).editGain->value(), 12);
  EXPECT_FALSE(SystemMono(*system, 1).chkPhase->isChecked());
  EXPECT_EQ(Control<TSpinEdit>(system, "editEXMInsourceGain")->value(), 6);
  EXPECT_DOUBLE_EQ(Control<TFloatSpinEdit>(system, "editEXMInsourceCalLeft")->value(), 0.7);
  EXPECT_DOUBLE_EQ(Control<TFloatSpinEdit>(system, "editEXMInsourceCalRight")->value(), -4.0);
  EXPECT_EQ(Control<QComboBox>(system, "cmbEXMInsourceMode")->currentIndex(), 3);
  EXPECT_FALSE(Control<QCheckBox>(system, "chkEXMInsourcePhaseLeft")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(system, "chkEXMInsourcePhaseRight")->isChecked());
  ShowReports({SystemStandard(kSrcExtMon, [](auto& r) { r.ChannelMode = 5; })});
  // A channel mode without an entry in the box shows no selection.
  EXPECT_EQ(Control<QComboBox>(system, "cmbEXMInsourceMode")->currentIndex(), -1);
  // Single reports have no display on this sub-page.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{kSrcRevTB, 30, 0})});
  // A single gain report leaves the shown value at 12.
  EXPECT_EQ(SystemMono(*system, 1).editGain->value(), 12);
  EXPECT_TRUE(NewFrames().empty());
}

TEST_F(InputSystem, EachControlSendsItsFrame) {
  // All three inputs must be reported first, or their controls would be disabled and send nothing.
  Fill();
  struct Case {
    const char* What;
    std::function<void(TInputSystemPage&)> Act;
    Packet Sent;
  };
  // The cases run on one page in order, so the right phase frame carries channel mode 1 from the
  // pick before it. The right calibration frame keeps the left value that Fill reported.
  const std::vector<Case> cases = {
      {"MCS talkback mic gain, mono", [](auto& p) { SystemMono(p, 0).editGain->setValue(-3); },
       Frame(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{kSrcTBMic, -3, 0})},
      {"reverse talkback calibration 0.7 dB as 7", [](auto& p) { SystemMono(p, 1).editCal->setValue(0.7); },
       Frame(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{kSrcRevTB, 7, 0})},
      {"reverse talkback phase", [](auto& p) { SystemMono(p, 1).chkPhase->click(); },
       Frame(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{kSrcRevTB, 0, 1, 0})},
      {"external monitor gain on both channels", [](auto& p) { Control<TSpinEdit>(p, "editEXMInsourceGain")->setValue(4); },
       Frame(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{kSrcExtMon, 4, 4})},
      {"external monitor channel mode", [](auto& p) { Pick(Control<QComboBox>(p, "cmbEXMInsourceMode"), 1); },
       Frame(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{kSrcExtMon, 1, 0, 0})},
      {"external monitor right phase", [](auto& p) { Control<QCheckBox>(p, "chkEXMInsourcePhaseRight")->click(); },
       Frame(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{kSrcExtMon, 1, 0, 1})},
      {"external monitor right calibration -2.5 dB", [](auto& p) { Control<TFloatSpinEdit>(p, "editEXMInsourceCalRight")->setValue(-2.5); },
       Frame(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{kSrcExtMon, 0, -25})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // No refill happens between cases, unlike the mono test.
    c.Act(*system);
    EXPECT_EQ(NewFrames(), std::vector<Packet>{c.Sent});
  }
  {
    // Under the guard, neither a mono gain nor an external monitor phase change produces a frame.
    TUpdateGuard guard(form->Host());
    SystemMono(*system, 0).editGain->setValue(20);
    Control<QCheckBox>(system, "chkEXMInsourcePhaseLeft")->click();
  }
  EXPECT_TRUE(NewFrames().empty());
}

TEST_F(InputSystem, MetersShowTheirBytes) {
  std::array<std::int8_t, 256> block;
  // Every other byte is -100, so only the four set bytes can move the tested meters.
  block.fill(static_cast<std::int8_t>(-100));
  block[90] = -8;   // EXTMON L
  block[91] = 4;    // EXTMON R
  block[60] = -20;  // RTB (17)
  block[61] = 10;   // MIC (18)
  // The whole 256-byte block goes through the unit object's metering callback, as a live metering
  // message would.
  form->MPU().OnMeteringData(form->MPU(), std::span<const std::int8_t, 256>(block), 256);
  // Each level is about half its byte: -8 gives -4, 4 gives 2, -20 gives -10 and 10 gives 5,
  // within 1 dB.
  EXPECT_NEAR(Control<TSRLevelBar>(system, "meteringEXMInsourceLeft")->Level(), -4.0, 1.0);
  EXPECT_NEAR(Control<TSRLevelBar>(system, "meteringEXMInsourceRight")->Level(), 2.0, 1.0);
  EXPECT_NEAR(Control<TSRLevelBar>(system, "meteringRVTBInsource")->Level(), -10.0, 1.0);
  EXPECT_NEAR(Control<TSRLevelBar>(system, "meteringCRTBInsource")->Level(), 5.0, 1.0);
  // The talkback meters keep these exact object names, which Control looks them up by.
  EXPECT_EQ(Control<TSRLevelBar>(system, "meteringCRTBInsource")->objectName(), "meteringCRTBInsource");
  EXPECT_EQ(Control<TSRLevelBar>(system, "meteringRVTBInsource")->objectName(), "meteringRVTBInsource");
}

}  // namespace
}  // namespace mpu::pages
