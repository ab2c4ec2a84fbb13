/*
 * Builds the MIC and TBU sub-page: the input rows (calibration, phantom for MIC, phase, sub-sonic
 * filter, and for MIC a location selector in the header), a three-band EQ group and a dynamics
 * group with limiter and compressor. Each user change sends one whole record (the HPF pair, one
 * band, the limiter or the compressor) built from the controls on screen, and handlers return
 * while the update guard is raised. Processing reports fill the same controls. The filter, EQ and
 * dynamics controls stay disabled until both the standard report and the processing report of the
 * selected source have arrived.
 */
#include "pages/input_sources/input_mono_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pages/kit/list_value.h"
#include "pages/kit/spin_edit.h"
#include "protocol/mixer_types.h"
#include "protocol/scaling.h"

namespace mpu::pages {

namespace {

// Each band's word is part of its editors' object names, which select their ranges, and is also
// the caption of the band's row.
constexpr std::array<const char*, TInputMonoPage::kBandCount> kBandWords = {"LF", "MF", "HF"};
// Index of the band that has no bandpass option; LF and HF keep theirs.
constexpr int kMFBand = 1;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

QString Text(const char* a, const char* b) { return QString::fromLatin1(a) + QString::fromLatin1(b); }

}  // namespace

// The base builds the header, the "Input" grid and the channel group first, so FHeaderRow,
// FInputGrid and FProcessingArea already exist when the family rows and groups are added here.
TInputMonoPage::TInputMonoPage(TPageHost& host, TRoutingTriggersDialog& triggers, InputFamily family, QWidget* parent)
    : TInputFamilyPage(host, triggers, family, parent) {
  // Added before the processing groups because the input rows also add the HPF controls to
  // FProcessingWidgets.
  BuildInputRows();
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  column->addWidget(BuildEQGroup());
  column->addWidget(BuildDynamicsGroup());
  column->addStretch(1);
  FProcessingArea->addLayout(column);
  // Called here as well because a virtual call made inside the base constructor runs the base
  // version, which knows nothing of FProcessingWidgets.
  UpdateEnabled();
}

void TInputMonoPage::BuildInputRows() {
  // Phantom and the location selector exist only for MIC; for TBU both pointers stay null and
  // every later use checks them.
  const bool mic = FInfo.Family == InputFamily::Mic;
  if (mic) {
    QWidget* header = FHeaderRow->parentWidget();
    cmbLocation = new QComboBox(header);
    cmbLocation->setObjectName(Name("cmb", "InsourceLocation"));
    for (const char* item : kLocationItems) cmbLocation->addItem(item);
    // No item until the unit reports a location, so nothing is shown as selected for a source that
    // has not been reported yet.
    cmbLocation->setCurrentIndex(-1);
    cmbLocation->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* caption = new QLabel("Location", header);
    caption->setBuddy(cmbLocation);
    // After the label edit, before the status LED.
    FHeaderRow->insertWidget(3, caption);
    FHeaderRow->insertWidget(4, cmbLocation);
    FHeaderRow->insertSpacing(5, 16);
    // activated fires only on user picks, so showing a report never sends; an item that maps to a
    // negative value is not sent.
    connect(cmbLocation, &QComboBox::activated, this, [this](int item) {
      const int location = LocationValue(item);
      if (!Updating() && location >= 0) Commands.SetInSourceLocation(S(), location);
    });
  }

  // Object name is "edit" + family word + "InsourceCal"; RangedEdit takes range, step and start
  // from the row with that name.
  editCal = RangedEdit<TFloatSpinEdit>(Name("edit", "InsourceCal"));
  AddInputRow("Calibrate (dB)", editCal);
  if (mic) {
    chkPhantom = CheckBox("InsourcePhantom", "Phantom Supply");
    AddInputRow(chkPhantom);
  }
  chkPhase = CheckBox("InsourcePhase", "Reverse Phase");
  AddInputRow(chkPhase);
  chkHPF = CheckBox("InsourceHPF", "Sub-sonic Filter (HPF)");
  AddInputRow(chkHPF);
  editHPFFrequency = RangedEdit<TSpinEdit>(Name("edit", "InsourceHPFFrequency"));
  QLabel* frequency = AddInputRow("Freq. (Hz)", editHPFFrequency);
  // The HPF controls also depend on the processing report, so they wait with the EQ and dynamics
  // groups and not only with the standard report.
  FProcessingWidgets.insert(FProcessingWidgets.end(), {chkHPF, editHPFFrequency, frequency});

  // valueChanged also fires when a report sets the value, so the Updating check keeps a value
  // shown under the guard from being sent back.
  connect(editCal, &QDoubleSpinBox::valueChanged, this, [this](double dB) {
    // In dB: the send operation turns it into tenths.
    if (!Updating()) Commands.SetInSourceCalibration(S(), dB, 0.0);
  });
  if (chkPhantom)
    connect(chkPhantom, &QCheckBox::clicked, this, [this](bool on) {
      if (!Updating()) Commands.SetInSourcePhantom(S(), on);
    });
  connect(chkPhase, &QCheckBox::clicked, this, [this](bool on) {
    // A mono source sends channel mode 0 with its single phase flag; the other phase flag is
    // always false.
    if (!Updating()) Commands.SetInSourceChannelMode(S(), 0, on, false);
  });
  // The box and the frequency always go out together as one HPF record, so either change sends
  // both current values.
  connect(chkHPF, &QCheckBox::clicked, this, [this] { SendHPFilter(); });
  connect(editHPFFrequency, &QSpinBox::valueChanged, this, [this] { SendHPFilter(); });
}

// The check box is created by CheckBox and moved into the group; the caller places it in the
// group's own layout as the head row.
QGroupBox* TInputMonoPage::CheckGroup(const char* name, const char* function, const QString& caption,
                                      QCheckBox*& check) {
  auto* group = new QGroupBox(this);
  group->setObjectName(Name("grp", name));
  check = CheckBox(function, caption);
  check->setParent(group);
  QFont bold = check->font();
  bold.setBold(true);
  check->setFont(bold);
  return group;
}

QGroupBox* TInputMonoPage::BuildEQGroup() {
  QGroupBox* group = CheckGroup("InsourceEQGroup", "InsourceEQ", "EQ In", chkEQ);
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  // Grid layout: row 0 holds the EQ box across five columns, row 1 holds the column heads in
  // columns 1..4, and LF, MF and HF take rows 2..4, with the band word in column 0.
  grid->addWidget(chkEQ, 0, 0, 1, 5);
  const char* const heads[] = {"Frequency (Hz)", "Gain (dB)", "Q-factor", "Type"};
  for (int c = 0; c < 4; ++c) grid->addWidget(new QLabel(heads[c], group), 1, c + 1);
  for (int b = 0; b < kBandCount; ++b) {
    TBand& band = Bands[At(b)];
    const char* word = kBandWords[At(b)];
    // Example: for MIC and LF this is "edit" + "Mic" + "InsourceLFFrequency".
    band.editFrequency = RangedEdit<TSpinEdit>(Name("edit", qPrintable(Text("Insource", word) + "Frequency")));
    band.editGain = RangedEdit<TSpinEdit>(Name("edit", qPrintable(Text("Insource", word) + "Gain")));
    band.editQ = RangedEdit<TFloatSpinEdit>(Name("edit", qPrintable(Text("Insource", word) + "Q")));
    band.chkBandpass = CheckBox(qPrintable(Text("Insource", word) + "Bandpass"), "Bandpass");
    grid->addWidget(Caption(word, band.editFrequency), b + 2, 0);
    grid->addWidget(band.editFrequency, b + 2, 1);
    grid->addWidget(band.editGain, b + 2, 2);
    grid->addWidget(band.editQ, b + 2, 3);
    grid->addWidget(band.chkBandpass, b + 2, 4);
    // Every edit of a band resends that band's whole record, with the EQ box as its active flag.
    connect(band.editFrequency, &QSpinBox::valueChanged, this, [this, b] { SendBand(b); });
    connect(band.editGain, &QSpinBox::valueChanged, this, [this, b] { SendBand(b); });
    connect(band.editQ, &QDoubleSpinBox::valueChanged, this, [this, b] { SendBand(b); });
    connect(band.chkBandpass, &QCheckBox::clicked, this, [this, b] { SendBand(b); });
  }
  // The MF band has no bandpass: its box only shows what the unit reports.
  Bands[kMFBand].chkBandpass->setEnabled(false);
  // The wire has no separate EQ switch: the EQ box is each band's active flag, so toggling it
  // resends all three bands.
  connect(chkEQ, &QCheckBox::clicked, this, [this] {
    for (int b = 0; b < kBandCount; ++b) SendBand(b);
  });
  FProcessingWidgets.push_back(group);
  return group;
}

QGroupBox* TInputMonoPage::BuildDynamicsGroup() {
  QGroupBox* group = CheckGroup("InsourceDynamicsGroup", "InsourceDynamics", "Dynamics", chkDynamics);
  auto* layout = new QGridLayout(group);
  layout->setHorizontalSpacing(8);
  layout->addWidget(chkDynamics, 0, 0, 1, 2);

  // A column of caption-editor rows in a group of its own.
  auto rows = [this](QGroupBox* box, QCheckBox* check, std::initializer_list<std::pair<const char*, QWidget*>> list) {
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(6);
    grid->addWidget(check, 0, 0, 1, 3);
    int row = 1;
    for (const auto& [caption, editor] : list) {
      grid->addWidget(Caption(caption, editor), row, 0);
      grid->addWidget(editor, row++, 1);
    }
    grid->setRowStretch(row, 1);
    return grid;
  };

  QGroupBox* limiter = CheckGroup("LimiterGroup", "InsourceLimiter", "Limiter", chkLimiter);
  editLimiterThreshold = RangedEdit<TSpinEdit>(Name("edit", "LimiterThreshold"));
  editLimiterDecay = RangedEdit<TSpinEdit>(Name("edit", "LimiterDecay"));
  rows(limiter, chkLimiter, {{"Threshold (dB)", editLimiterThreshold}, {"Decay", editLimiterDecay}});

  QGroupBox* compressor = CheckGroup("CompressorGroup", "InsourceCompressor", "Compressor", chkCompressor);
  editCompressorThreshold = RangedEdit<TSpinEdit>(Name("edit", "CompressorThreshold"));
  editCompressorAttack = RangedEdit<TSpinEdit>(Name("edit", "CompressorAttack"));
  editCompressorDecay = RangedEdit<TSpinEdit>(Name("edit", "CompressorDecay"));
  editCompressorRatio = RangedEdit<TSpinEdit>(Name("edit", "CompressorRatio"));
  editCompressorPostGain = RangedEdit<TSpinEdit>(Name("edit", "CompressorPostGain"));
  QGridLayout* grid = rows(compressor, chkCompressor,
                           {{"Threshold (dB)", editCompressorThreshold},
                            {"Attack", editCompressorAttack},
                            {"Decay", editCompressorDecay},
                            {"Ratio", editCompressorRatio},
                            {"Makeup Gain", editCompressorPostGain}});
  // Row 4 is the ratio row (threshold 1, attack 2, decay 3, ratio 4), so ":1" sits right of the
  // ratio editor.
  grid->addWidget(new QLabel(":1", compressor), 4, 2);

  layout->addWidget(limiter, 1, 0, Qt::AlignTop);
  layout->addWidget(compressor, 1, 1, Qt::AlignTop);

  connect(chkDynamics, &QCheckBox::clicked, this, [this](bool on) {
    if (Updating()) return;
    // setChecked does not emit clicked, so the two boxes' own handlers do not run; the two sends
    // below are the only ones.
    chkLimiter->setChecked(on);
    chkCompressor->setChecked(on);
    SendLimiter();
    SendCompressor();
  });
  connect(chkLimiter, &QCheckBox::clicked, this, [this] { SendLimiter(); });
  for (TSpinEdit* edit : {editLimiterThreshold, editLimiterDecay})
    connect(edit, &QSpinBox::valueChanged, this, [this] { SendLimiter(); });
  connect(chkCompressor, &QCheckBox::clicked, this, [this] { SendCompressor(); });
  for (TSpinEdit* edit : {editCompressorThreshold, editCompressorAttack, editCompressorDecay, editCompressorRatio,
                          editCompressorPostGain})
    connect(edit, &QSpinBox::valueChanged, this, [this] { SendCompressor(); });
  FProcessingWidgets.push_back(group);
  return group;
}

// ---------------------------------------------------------------------------
// State

void TInputMonoPage::RequestParams(std::uint16_t source) {
  // The base requests the standard parameters; the processing parameters needed by the groups are
  // requested alongside them.
  TInputFamilyPage::RequestParams(source);
  Host.MPU().RequestInSourceProcessingParams(source);
}

void TInputMonoPage::UpdateEnabled() {
  TInputFamilyPage::UpdateEnabled();
  // Processing controls need all three conditions; a connection with only the standard report
  // keeps them disabled.
  const bool ready = Connected() && Filled() && FProcessingFilled;
  for (QWidget* w : FProcessingWidgets) w->setEnabled(ready);
}

void TInputMonoPage::ClearFilled() {
  // A new source or a refresh has to wait for the processing report as well as the standard one.
  FProcessingFilled = false;
  TInputFamilyPage::ClearFilled();
}

// ---------------------------------------------------------------------------
// User changes

void TInputMonoPage::SendHPFilter() {
  if (!Updating()) Commands.SetInSourceHPFilter(S(), editHPFFrequency->value(), chkHPF->isChecked());
}

void TInputMonoPage::SendBand(int b) {
  if (Updating()) return;
  const TBand& band = Bands[At(b)];
  const int frequency = band.editFrequency->value();
  const bool active = chkEQ->isChecked(), bandpass = band.chkBandpass->isChecked();
  const double q = band.editQ->value();
  const int gain = band.editGain->value();
  const FilterBand bands[kBandCount] = {FilterBand::LF, FilterBand::MF, FilterBand::HF};
  // Example: b = 1 sends the MF band with the EQ box state as its active flag.
  Commands.SetInSourceBandFilter(S(), bands[At(b)], frequency, active, bandpass, q, gain);
}

void TInputMonoPage::SendLimiter() {
  if (!Updating())
    Commands.SetInSourceLimiter(S(), editLimiterThreshold->value(), chkLimiter->isChecked(), editLimiterDecay->value());
}

void TInputMonoPage::SendCompressor() {
  if (Updating()) return;
  // The ratio editor holds n of n:1; the send operation makes it n - 1.
  Commands.SetInSourceCompressor(S(), editCompressorThreshold->value(), chkCompressor->isChecked(),
                             editCompressorPostGain->value(), editCompressorRatio->value(),
                             editCompressorAttack->value(), editCompressorDecay->value());
}

// ---------------------------------------------------------------------------
// Reports

void TInputMonoPage::ShowCalibration(int left, int) { editCal->setValue(CalibrationFromWire(left)); }

// Mono sources show only the left phase flag; mode and right flag are ignored.
void TInputMonoPage::ShowChannelMode(std::uint8_t, bool, bool phaseLeft) { chkPhase->setChecked(phaseLeft); }

void TInputMonoPage::ShowPhantom(bool on) {
  if (chkPhantom) chkPhantom->setChecked(on);
}

void TInputMonoPage::ShowLocation(std::uint16_t location) {
  if (cmbLocation) ShowReportedItem(cmbLocation, LocationItem(location), LocationText(location));
}

void TInputMonoPage::ShowFilter(const TMPUInSourceFilterParamsMessage& r) {
  if (r.FilterId == static_cast<std::uint8_t>(FilterBand::HighPass)) {
    chkHPF->setChecked(r.Options & kFilterActive);
    editHPFFrequency->setValue(r.Frequency);
    return;
  }
  // Ids 1..kBandCount are LF, MF and HF and map to Bands[id - 1], so id 2 fills Bands[1], the MF
  // row; higher ids are ignored.
  if (r.FilterId > kBandCount) return;
  // The EQ box is the unit's to set with the processing parameters.
  TBand& band = Bands[At(r.FilterId - 1)];
  band.editFrequency->setValue(r.Frequency);
  band.editGain->setValue(r.Gain);
  band.editQ->setValue(QualityFromWire(r.Quality));
  band.chkBandpass->setChecked(r.Options & kFilterBandpass);
}

void TInputMonoPage::ShowLimiter(const TMPULimiterParamsMessage& r) {
  chkLimiter->setChecked(r.Active != 0);
  editLimiterThreshold->setValue(r.Threshold);
  editLimiterDecay->setValue(r.Decay);
}

void TInputMonoPage::ShowCompressor(const TMPUCompressorParamsMessage& r) {
  chkCompressor->setChecked(r.Active != 0);
  editCompressorThreshold->setValue(r.Threshold);
  editCompressorAttack->setValue(r.Attack);
  editCompressorDecay->setValue(r.Decay);
  editCompressorRatio->setValue(RatioFromWire(r.Ratio));
  editCompressorPostGain->setValue(r.PostGain);
}

void TInputMonoPage::ShowProcessingParams(const TMPUInsourceProcessingParamsMessage& r) {
  // The four records are HPF, LF, MF and HF by their place.
  bool eq = false;
  for (std::size_t i = 0; i < r.FilterBands.size(); ++i) {
    TMPUInSourceFilterParamsMessage band = r.FilterBands[i];
    // The ids inside the records are replaced by their place, 0..3, before each record goes
    // through ShowFilter.
    band.FilterId = static_cast<std::uint8_t>(i);
    ShowFilter(band);
    // Record 0 is the HPF and does not count toward EQ; the EQ box is checked when any of LF, MF
    // or HF is active.
    if (i > 0 && (band.Options & kFilterActive)) eq = true;
  }
  chkEQ->setChecked(eq);
  ShowLimiter(r.Limiter);
  ShowCompressor(r.Compressor);
  // Dynamics shows checked only when both the limiter and the compressor are active; one alone
  // leaves it unchecked.
  chkDynamics->setChecked(chkLimiter->isChecked() && chkCompressor->isChecked());
  // Only this report sets the processing flag, after every control has been filled, so enabling
  // never shows half-filled groups.
  FProcessingFilled = true;
  UpdateEnabled();
}

void TInputMonoPage::ShowFamilyStandardParams(const TMPUInsourceStandardParamsMessage& r) {
  // Only the left calibration is used; the right value is passed as 0 and ShowCalibration ignores
  // it.
  ShowCalibration(r.InputCalLeft, 0);
  ShowPhantom(r.PhantomPower != 0);
  ShowLocation(r.Location);
  chkPhase->setChecked(r.PhaseReversal & kPhaseLeft);
}

}  // namespace mpu::pages
