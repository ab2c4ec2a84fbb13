/*
 * Builds and drives one sub-page of the input sources page for a family of sources. The page has a
 * source selector, a header with the label and status, an "Input" group, a processing area left
 * for derived pages, and a channel group with the fader, meters, routing, sends and fader-start
 * options. User edits go out through TInputCommands only while the host is not updating, and
 * reports come back through the Show methods. Two flags gate the widgets. FConnected follows the
 * connection. FFilled is cleared whenever the shown values may belong to another source or unit,
 * and ShowStandardParams sets it again.
 */
#include "pages/input_sources/input_family_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "controls/sr_fader.h"
#include "controls/sr_led.h"
#include "controls/sr_level_bar.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/kit/meter_scale.h"
#include "pages/kit/page_tables.h"
#include "pages/kit/spin_edit.h"
#include "protocol/labels.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// The fader runs from -60 to 0. The ranges set in BuildFaderColumn, 30 + 20 + 10, add up to that
// span of 60.
constexpr int kFaderMin = -60;
constexpr int kFaderMax = 0;
constexpr double kMeterMax = 20.0;  // the bars span -50 .. +20 dB

}  // namespace

// The high, mid and low ranges, 20 + 30 + 20 = 70, set below kMeterMax 20, give the bar its -50
// bottom. The low range steps by 2 and the upper two by 1.
void ConfigureMeter(TSRLevelBar& bar) {
  bar.SetMax(kMeterMax);
  bar.SetHighRange(20);
  bar.SetMidRange(30);
  bar.SetLoRange(20);
  bar.SetHighStep(1.0);
  bar.SetMidStep(1.0);
  bar.SetLowStep(2.0);
  bar.SetLowColors({QColor(0, 255, 0), QColor(0, 0x20, 0), 50});
  bar.SetMidColors({QColor(255, 255, 0), QColor(0x20, 0x20, 0), 8});
  bar.SetHighColors({QColor(255, 0, 0), QColor(0x20, 0, 0), 12});
  bar.SetLedWidth(10);
  bar.SetPeakhold(true);
  bar.SetHoldTime(1000);
  bar.setMinimumWidth(16);
  bar.setMaximumWidth(22);
  bar.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

// A meter byte is halved: byte -24 shows -12.0, and byte 30 shows 15.0. Level and peak both get
// the same reading.
void ShowMeterByte(TSRLevelBar& bar, std::span<const std::int8_t, 256> block, int index) {
  const double level = block[static_cast<std::size_t>(index)] / 2.0;
  bar.SetLevel(level);
  bar.SetPeak(level);
}

// Stacks `below` over a centred caption. `below` gets stretch 1, so it takes the spare height.
QWidget* Labelled(QWidget* parent, const QString& text, QWidget* below) {
  QVBoxLayout* column = nullptr;
  QWidget* box = Panel(parent, QString(), column, 2);
  auto* caption = new QLabel(text, box);
  caption->setAlignment(Qt::AlignHCenter);
  column->addWidget(below, 1, Qt::AlignHCenter);
  column->addWidget(caption);
  return box;
}

// Lays out the header, then the body from left to right: the "Input" group, FProcessingArea (added
// empty with stretch 1), and the channel group. AddInputRow appends rows below the gain row
// through FInputRows. The final UpdateEnabled applies the enable rule to the starting flags.
TInputFamilyPage::TInputFamilyPage(TPageHost& host, TRoutingTriggersDialog& triggers, InputFamily family,
                                   QWidget* parent)
    : QWidget(parent), Host(host), Commands(host), Triggers(triggers), FInfo(FamilyInfo(family)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  BuildHeader(top);
  layout->addLayout(top);

  auto* body = new QHBoxLayout;
  body->setSpacing(8);
  auto* grpInput = new QGroupBox(" Input", this);
  grpInput->setObjectName(Name("grp", "InsourceInput"));
  FInputGrid = new QGridLayout(grpInput);
  FInputGrid->setColumnStretch(1, 1);
  FInputGrid->setVerticalSpacing(6);
  editGain = RangedEdit<TSpinEdit>(Name("edit", "InsourceGain"));
  AddInputRow("Input Gain (dB)", editGain);
  auto* inputColumn = new QVBoxLayout;
  inputColumn->addWidget(grpInput);
  inputColumn->addStretch(1);
  body->addLayout(inputColumn);
  // The Input group is in FSourceWidgets, so the gain edit stays disabled until a report fills the
  // page.
  FSourceWidgets.push_back(grpInput);

  // The processing panels take the width the page has to spare.
  FProcessingArea = new QHBoxLayout;
  body->addLayout(FProcessingArea, 1);
  QGroupBox* grpChannel = BuildChannelGroup();
  body->addWidget(grpChannel);
  layout->addLayout(body, 1);

  connect(editGain, &QSpinBox::valueChanged, this, [this](int v) { GainChanged(v); });
  UpdateEnabled();
}

void TInputFamilyPage::BuildHeader(QHBoxLayout* row) {
  cmbSelect = new QComboBox(this);
  cmbSelect->setObjectName(Name("cmb", "InsourceSelect"));
  // Items come from FInfo.Items in order, with item 0 current. SelectedSource maps the current
  // item to a source id.
  for (const char* item : FInfo.Items) cmbSelect->addItem(item);
  cmbSelect->setCurrentIndex(0);
  cmbSelect->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* selectCaption = new QLabel("Source", this);
  selectCaption->setBuddy(cmbSelect);
  row->addWidget(selectCaption);
  row->addWidget(cmbSelect);
  row->addSpacing(16);

  QWidget* header = Panel(this, Name("pnl", "InsourceHeader"), FHeaderRow, 8);
  editLabel = new QLineEdit(header);
  editLabel->setObjectName(TableText(FInfo.LabelName));
  // Limited to kShortLabelChars, the size of the report's short label field.
  editLabel->setMaxLength(static_cast<int>(TMPUSourceLabelMessage::kShortLabelChars));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setBold(true);
  editLabel->setFont(fixed);
  // The width fits nine 'W's in the bold fixed font, plus 12 pixels.
  editLabel->setFixedWidth(QFontMetrics(fixed).horizontalAdvance(QString(9, QLatin1Char('W'))) + 12);
  auto* labelCaption = new QLabel("Label", header);
  labelCaption->setBuddy(editLabel);
  FHeaderRow->addWidget(labelCaption);
  FHeaderRow->addWidget(editLabel);
  FHeaderRow->addSpacing(16);
  ledStatus = new TSRLED(header);
  ledStatus->setObjectName(Name("led", "InSourceStatus"));
  ledStatus->setMinimumWidth(ledStatus->fontMetrics().horizontalAdvance("NOT INSTALLED") + 40);
  // Until a report arrives, the LED shows the look that a SourceStatus of 0 gives in
  // ShowStandardParams.
  const TStatusLook look = StatusLook(0);
  ledStatus->SetCaption(look.Caption);
  ledStatus->SetLedColor(look.Color);
  FHeaderRow->addWidget(ledStatus);
  row->addWidget(header);
  row->addStretch(1);
  FSourceWidgets.push_back(header);

  // currentIndexChanged fires for SelectItem as well as for the user, so every selection change
  // clears the filled flag.
  connect(cmbSelect, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
  connect(editLabel, &QLineEdit::textChanged, this, [this](const QString& t) { LabelChanged(t); });
}

QGroupBox* TInputFamilyPage::BuildChannelGroup() {
  auto* group = new QGroupBox(" Channel", this);
  group->setObjectName(Name("grp", "InsourceChannel"));
  auto* row = new QHBoxLayout(group);
  row->setSpacing(10);
  QWidget* faderBox = BuildFaderColumn(group);
  row->addWidget(faderBox);
  row->addLayout(BuildMeters(group));

  // Routing, pan, aux send, trim, options and the strip number.
  QVBoxLayout* right = nullptr;
  QWidget* rightBox = Panel(group, Name("pnl", "InsourceControls"), right, 6);
  right->addWidget(BuildRouting(group));
  right->addLayout(BuildSendControls());
  right->addWidget(BuildOptions(group));
  chkLevelIndicator = CheckBox("InsourceLevelIndicator", "Level Indicator Always Active",
                               "Controls if channel level indicator is also active when source if off");
  right->addWidget(chkLevelIndicator);
  right->addLayout(BuildStripNumber(group));
  right->addStretch(1);
  row->addWidget(rightBox);
  // The meters show the selected source's levels at once; the rest waits
  // for its report.
  FSourceWidgets.push_back(faderBox);
  FSourceWidgets.push_back(rightBox);

  // Sends 1 or 0. ShowIndicator treats any non-zero report as checked.
  connect(chkLevelIndicator, &QCheckBox::clicked, this, [this](bool on) {
    if (!Updating()) Commands.SetInSourceIndicator(S(), on ? 1 : 0);
  });
  return group;
}

QWidget* TInputFamilyPage::BuildFaderColumn(QGroupBox* group) {
  // The fader, its value, ON and PF.
  QVBoxLayout* faderColumn = nullptr;
  QWidget* faderBox = Panel(group, Name("pnl", "InsourceFader"), faderColumn, 4);
  fdrLevel = new TSRFader(group);
  fdrLevel->setObjectName(Name("fdr", "InsourceLevel"));
  fdrLevel->SetMin(kFaderMin);
  fdrLevel->SetMax(kFaderMax);
  fdrLevel->SetBottomLeftRange(30);
  fdrLevel->SetMidRange(20);
  fdrLevel->SetTopRightRange(10);
  fdrLevel->SetStepSize(1);
  fdrLevel->SetPosition(kFaderMin);
  // The bottom of the fader closes the channel.
  fdrLevel->SetMinLabel(kFaderClosedLabel);
  fdrLevel->setMinimumHeight(200);
  dispGain = new TSRValueDisplay(group);
  dispGain->setObjectName(Name("disp", "InsourceGain"));
  dispGain->SetUnitText(kDisplayUnit);
  dispGain->SetMinWidth(1);
  dispGain->SetPrecision(0);
  dispGain->SetFloor(kFaderMin, kFaderClosedText);
  dispGain->setToolTip("Fader value");
  // The display starts from the truncated fader position, which is -60 at construction.
  dispGain->SetValue(std::trunc(fdrLevel->Position()));
  btnOn = new TSRSpeedButton("ON", group);
  btnOn->setObjectName(Name("btn", "InsourceOn"));
  btnOn->setToolTip("Toggle start/stop (button controlled)");
  // ON toggles itself on click, so OnClicked reads its new state.
  btnOn->SetAutoCheck(true);
  btnPFL = new TSRSpeedButton("PF", group);
  btnPFL->setObjectName(Name("btn", "InsourcePFL"));
  btnPFL->setToolTip("Toggle prefade");
  // The MIC PF shows only what the unit reports; the others toggle.
  btnPFL->SetAutoCheck(FInfo.Family != InputFamily::Mic);
  for (TSRSpeedButton* b : {btnOn, btnPFL}) b->setMinimumSize(64, 30);
  faderColumn->addWidget(fdrLevel, 1, Qt::AlignHCenter);
  faderColumn->addWidget(dispGain, 0, Qt::AlignHCenter);
  faderColumn->addWidget(btnOn);
  faderColumn->addWidget(btnPFL);

  connect(fdrLevel, &TSRFader::OnChange, this, [this](TSRFader*, float p) { FaderChanged(p); });
  connect(btnOn, &TSRSpeedButton::OnClick, this, [this] { OnClicked(); });
  connect(btnPFL, &TSRSpeedButton::OnClick, this, [this] { PFLClicked(); });
  return faderBox;
}

QLayout* TInputFamilyPage::BuildMeters(QGroupBox* group) {
  // The two meters with their captions, the dBu scale between them and the
  // scale's unit above.
  const bool stereo = FInfo.Stereo;
  meterFirst = new TSRLevelBar(group);
  meterSecond = new TSRLevelBar(group);
  const QString meterName = QStringLiteral("metering%1Insource").arg(TableText(FInfo.PageWord));
  // Stereo families meter left and right, the others pre and post. The object names and the L/R or
  // Pr/Po captions follow the same choice.
  meterFirst->setObjectName(meterName + (stereo ? "Left" : "Pre"));
  meterSecond->setObjectName(meterName + (stereo ? "Right" : "Post"));
  auto* meters = new QVBoxLayout;
  meters->setSpacing(2);
  auto* unit = new QLabel("dBu", group);
  unit->setAlignment(Qt::AlignHCenter);
  meters->addWidget(unit);
  auto* bars = new QHBoxLayout;
  bars->setSpacing(4);
  // ConfigureMeter runs before the scale is made from meterFirst, so the scale is built from an
  // already configured bar. The scale sits after the first bar, giving bar, scale, bar.
  for (auto [bar, text] : {std::pair{meterFirst, stereo ? "L" : "Pr"}, std::pair{meterSecond, stereo ? "R" : "Po"}}) {
    ConfigureMeter(*bar);
    bars->addWidget(Labelled(group, text, bar));
    // The dBu scale between the two bars, as on the Metering page.
    if (bar == meterFirst) {
      meterScale = new TMeterScale(*meterFirst, group, false);
      meterScale->setObjectName(meterName + "Scale");
      bars->addWidget(meterScale);
    }
  }
  meters->addLayout(bars, 1);
  return meters;
}

QGroupBox* TInputFamilyPage::BuildRouting(QGroupBox* group) {
  // The 12 bus boxes in rows of four, "All" and "Triggers..." below them.
  auto* grpRouting = new QGroupBox(" Routing", group);
  grpRouting->setObjectName(Name("grp", "InsourceRouting"));
  auto* routing = FRoutingGrid = new QGridLayout(grpRouting);
  routing->setHorizontalSpacing(12);
  // Bus n goes at row n/4, column n%4: bus 5 lands at row 1, column 1. Its Tag property n becomes
  // its mask bit in RoutingAllClicked. Bus 2's object name takes FInfo.RecName as its suffix
  // instead of its caption.
  for (int bus = 0; bus < kRoutingBusCount; ++bus) {
    const QString suffix = bus == 2 ? TableText(FInfo.RecName)
                                    : QString(kRoutingBusCaptions[static_cast<std::size_t>(bus)]);
    auto* box = new QCheckBox(kRoutingBusCaptions[static_cast<std::size_t>(bus)], grpRouting);
    box->setObjectName(Name("chk", "InsourceRouting") + suffix);
    box->setProperty("Tag", bus);
    chkRouting[static_cast<std::size_t>(bus)] = box;
    routing->addWidget(box, bus / 4, bus % 4);
    connect(box, &QCheckBox::clicked, this, [this, bus](bool on) { RoutingClicked(bus, on); });
  }
  chkRoutingAll = new QCheckBox("All", grpRouting);
  chkRoutingAll->setObjectName(Name("chk", "InsourceRoutingAll"));
  routing->addWidget(chkRoutingAll, 3, 0);
  connect(chkRoutingAll, &QCheckBox::clicked, this, [this](bool on) { RoutingAllClicked(on); });
  btnRoutingTriggers = new QPushButton("Triggers...", grpRouting);
  btnRoutingTriggers->setObjectName(Name("btn", "InsourceRoutingTriggers"));
  btnRoutingTriggers->setToolTip("Setup bus routing triggers");
  routing->addWidget(btnRoutingTriggers, 3, 2, 1, 2);
  connect(btnRoutingTriggers, &QPushButton::clicked, this, [this] { RoutingTriggersClicked(); });
  return grpRouting;
}

QLayout* TInputFamilyPage::BuildSendControls() {
  // Pan (or balance) and gain trim; the aux send's gain and mode.
  auto* values = new QGridLayout;
  values->setHorizontalSpacing(8);
  editPan = RangedEdit<TSpinEdit>(Name("edit", "InsourcePan"));
  editGainTrim = RangedEdit<TSpinEdit>(Name("edit", "InsourceGainTrim"));
  editSendGain = RangedEdit<TSpinEdit>(Name("edit", "InsourceSendGain"));
  chkSendMode = CheckBox("InsourceSendMode", "Post Fader");
  // Post Fader starts checked, which AuxSendChanged sends as mode 1.
  chkSendMode->setChecked(true);
  values->addWidget(Caption(TableText(FInfo.PanCaption), editPan), 0, 0);
  values->addWidget(editPan, 0, 1);
  values->addWidget(Caption("Gain Trim", editGainTrim), 0, 2);
  values->addWidget(editGainTrim, 0, 3);
  values->addWidget(Caption("Aux Send Gain", editSendGain), 1, 0);
  values->addWidget(editSendGain, 1, 1);
  values->addWidget(chkSendMode, 1, 2, 1, 2);
  values->setColumnStretch(4, 1);

  connect(editPan, &QSpinBox::valueChanged, this, [this](int v) {
    if (!Updating()) Commands.SetInSourcePan(S(), v);
  });
  connect(editGainTrim, &QSpinBox::valueChanged, this, [this](int v) {
    if (!Updating()) Commands.SetInSourceGainTrim(S(), v);
  });
  connect(editSendGain, &QSpinBox::valueChanged, this, [this] { AuxSendChanged(); });
  connect(chkSendMode, &QCheckBox::clicked, this, [this] { AuxSendChanged(); });
  return values;
}

QGroupBox* TInputFamilyPage::BuildOptions(QGroupBox* group) {
  // Fader-start options: the stereo families start with Prime and Cancel
  // PFL checked, MIC and TBU with Fader Start and Cancel PFL. The last
  // three boxes are there only on the sub-pages whose family has them.
  auto* grpOptions = new QGroupBox(" Fader-Start Options", group);
  grpOptions->setObjectName(Name("grp", "InsourceOptions"));
  auto* options = new QGridLayout(grpOptions);
  chkFaderStart = CheckBox("InsourceFaderStart", "Fader Start", "Fader or button start/stop control");
  chkCancelPFL = CheckBox("InsourceCancelPFL", "Cancel PFL", "Auto-cancel prefade when started");
  chkCanPrime = CheckBox("InsourceCanPrime", "Prime", "Allow the channel to be primed for fader start (button controlled)");
  chkFaderStart->setChecked(!FInfo.Stereo);
  chkCancelPFL->setChecked(true);
  chkCanPrime->setChecked(FInfo.Stereo);
  QList<QCheckBox*> optionBoxes{chkFaderStart, chkCancelPFL, chkCanPrime};
  struct TOptionalBox {
    std::uint16_t Bit;
    QCheckBox* TInputFamilyPage::*Box;
    const char* Function;
    const char* Caption;
    const char* Hint;
  };
  static constexpr TOptionalBox kOptionalBoxes[] = {
      {kCtrlRestartStop, &TInputFamilyPage::chkRestartStop, "InsourceRestartStop", "ReStart/Stop",
       "Allow a re-START or re-STOP via buttons"},
      {kCtrlExtTallies, &TInputFamilyPage::chkExtTallies, "InsourceExtTallies", "Ext. Tallies",
       "Button tallies are externally controlled via GPI"},
      {kCtrlDTXProtect, &TInputFamilyPage::chkDTXProtect, "InsourceDTXProtect", "DTX Protect",
       "Protect source in DTX mode"},
  };
  // Pointers to members let one loop create and store each optional box, but only when
  // FInfo.ShownOptions has its bit. Boxes not created stay null, and OptionBoxes users check for
  // that.
  for (const TOptionalBox& o : kOptionalBoxes) {
    if ((FInfo.ShownOptions & o.Bit) == 0) continue;
    this->*o.Box = CheckBox(o.Function, o.Caption, o.Hint);
    optionBoxes << this->*o.Box;
  }
  // CheckBox parents each box to the page, and setParent moves it into grpOptions. The grid holds
  // three boxes per row: i = 3 goes to row 1, column 0. Every box resends the whole option set.
  for (int i = 0; i < optionBoxes.size(); ++i) {
    optionBoxes[i]->setParent(grpOptions);
    options->addWidget(optionBoxes[i], i / 3, i % 3);
    connect(optionBoxes[i], &QCheckBox::clicked, this, [this] { SendControlOptions(); });
  }
  // The AUDIO-OVER-IP sub-page has the box but does not show it.
  if (chkExtTallies && FInfo.Family == InputFamily::AoIP) chkExtTallies->hide();
  return grpOptions;
}

QLayout* TInputFamilyPage::BuildStripNumber(QGroupBox* group) {
  // "Channel Strip #" and the number of the strip the source is on.
  auto* strip = new QHBoxLayout;
  // Shows "-" until ShowStripId reports a strip. The width fits three digits.
  lblStripId = new QLabel("-", group);
  lblStripId->setObjectName(Name("lbl", "InsourceStripId"));
  QFont bold = lblStripId->font();
  bold.setBold(true);
  lblStripId->setFont(bold);
  lblStripId->setMinimumWidth(lblStripId->fontMetrics().horizontalAdvance("000"));
  strip->addWidget(new QLabel("Channel Strip #", group));
  strip->addWidget(lblStripId);
  strip->addStretch(1);
  return strip;
}

// ---------------------------------------------------------------------------

void TInputFamilyPage::SelectItem(int item) { cmbSelect->setCurrentIndex(item); }

// Object names are kind, then FInfo.Word, then function. For example, Name("grp", "InsourceInput")
// is "grp" + Word + "InsourceInput".
QString TInputFamilyPage::Name(const char* kind, const char* function) const {
  return QString::fromLatin1(kind) + TableText(FInfo.Word) +
         QString::fromLatin1(function);
}

// The caption goes in column 0 and the editor in the stretching column 1. FInputRows is shared by
// both overloads, so rows never overlap.
QLabel* TInputFamilyPage::AddInputRow(const QString& caption, QWidget* editor) {
  QLabel* label = Caption(caption, editor);
  FInputGrid->addWidget(label, FInputRows, 0);
  FInputGrid->addWidget(editor, FInputRows++, 1);
  return label;
}

void TInputFamilyPage::AddInputRow(QWidget* wide) { FInputGrid->addWidget(wide, FInputRows++, 0, 1, 2); }

// The label is created under the buddy's parent, so the buddy needs a parent before this call.
QLabel* TInputFamilyPage::Caption(const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, buddy->parentWidget());
  label->setBuddy(buddy);
  return label;
}

QCheckBox* TInputFamilyPage::CheckBox(const char* function, const QString& caption, const QString& hint) {
  auto* box = new QCheckBox(caption, this);
  box->setObjectName(Name("chk", function));
  if (!hint.isEmpty()) box->setToolTip(hint);
  return box;
}

// Every user handler checks this host flag, so values set into controls while the host is updating
// are not sent back to the unit.
bool TInputFamilyPage::Updating() const { return Host.Updating(); }

int TInputFamilyPage::SelectedItem() const { return cmbSelect->currentIndex(); }

std::uint16_t TInputFamilyPage::SelectedSource() const { return SourceOfItem(FInfo.Family, SelectedItem()); }

// ---------------------------------------------------------------------------
// State

void TInputFamilyPage::SetConnected(bool connected) {
  // Values shown before the connection changed may be another unit's.
  const bool changed = connected != FConnected;
  FConnected = connected;
  ledStatus->SetChecked(connected);
  dispGain->SetValue(std::trunc(fdrLevel->Position()));
  // A change of connection clears FFilled, and ClearFilled calls UpdateEnabled itself. With no
  // change, the enable rule is only reapplied. The LED follows the connection, and the gain
  // display is resynced from the fader.
  if (changed) ClearFilled();
  else UpdateEnabled();
}

void TInputFamilyPage::SetFilled(bool filled) {
  FFilled = filled;
  UpdateEnabled();
}

void TInputFamilyPage::ClearFilled() { SetFilled(false); }

// The selector and meters need only the connection. Every widget in FSourceWidgets (the Input
// group, header panel, fader column and control column) also needs a filled report.
void TInputFamilyPage::UpdateEnabled() {
  cmbSelect->setEnabled(FConnected);
  for (QWidget* w : FSourceWidgets) w->setEnabled(FConnected && FFilled);
  meterFirst->setEnabled(FConnected);
  meterSecond->setEnabled(FConnected);
}

void TInputFamilyPage::SelectionChanged() {
  // The values on screen are the previous source's until its report comes.
  ClearFilled();
  emit SourceSelected(this);
}

// Source 0 leaves the page as it is. Otherwise the page is marked unfilled before asking, so it
// stays disabled until the reports come. "All" is cleared under the guard because no report ever
// sets it.
void TInputFamilyPage::Refresh() {
  const std::uint16_t source = S();
  if (source == 0) return;
  ClearFilled();
  RequestParams(source);
  TUpdateGuard guard(Host);
  chkRoutingAll->setChecked(false);
}

// The base request covers only the standard parameters; TInputMonoPage adds its processing request
// after this one.
void TInputFamilyPage::RequestParams(std::uint16_t source) { Host.MPU().RequestInSourceParams(source); }

// ---------------------------------------------------------------------------
// User changes

void TInputFamilyPage::LabelChanged(const QString& text) {
  if (Updating()) return;
  Commands.SetInSourceLabel(S(), text, QString());
}

void TInputFamilyPage::GainChanged(int value) {
  if (Updating()) return;
  // Stereo families send the value for both sides, and mono families send 0 for the right: 12 goes
  // as (12, 12) or (12, 0).
  Commands.SetInSourceSystemGain(S(), value, FInfo.Stereo ? value : 0);
}

void TInputFamilyPage::FaderChanged(float position) {
  if (Updating()) return;
  // The value display holds the last whole-dB value sent or shown.
  const float whole = std::trunc(position);
  // Moving from -12.3 to -12.8 truncates to -12 both times, so only the first move sends.
  // std::trunc rounds toward zero, so -0.7 becomes 0. The untruncated position is what goes to the
  // unit.
  if (whole == dispGain->Value()) return;
  dispGain->SetValue(whole);
  Commands.SetInSourceFader(S(), position);
}

void TInputFamilyPage::OnClicked() {
  if (Updating()) return;
  // ON always travels with the current level.
  if (btnOn->Checked()) {
    Commands.SetInSourceOn(S(), true);
    Commands.SetInSourceFader(S(), fdrLevel->Position());
  } else {
    // Off sends only the ON state and leaves the level unsent.
    Commands.SetInSourceOn(S(), false);
  }
}

void TInputFamilyPage::PFLClicked() {
  if (Updating()) return;
  // A toggling PF has its new state; the MIC PF asks for the opposite of
  // what it shows and waits for the unit's report.
  Commands.SetInSourcePFL(S(), btnPFL->AutoCheck() ? btnPFL->Checked() : !btnPFL->Checked());
}

void TInputFamilyPage::RoutingClicked(int bus, bool on) {
  // FApplyingAll stops the box changes made by RoutingAllClicked from sending one frame per bus;
  // they go as a single mask instead.
  if (Updating() || FApplyingAll) return;
  Commands.SetInSourceBusRouting(S(), static_cast<std::uint16_t>(bus), on);
}

void TInputFamilyPage::RoutingAllClicked(bool on) {
  if (Updating()) return;
  FApplyingAll = true;
  for (QCheckBox* box : chkRouting) box->setChecked(on);
  FApplyingAll = false;
  // Each checked box sets bit Tag: buses 0 and 2 give 0b101 = 5. With "All" checked, every bus bit
  // is set, all in one frame.
  std::uint16_t mask = 0;
  for (QCheckBox* box : chkRouting)
    if (box->isChecked()) mask |= static_cast<std::uint16_t>(1u << box->property("Tag").toInt());
  Commands.SetInSourceRoutingMask(S(), mask);
}

void TInputFamilyPage::AuxSendChanged() {
  if (Updating()) return;
  // Gain and mode always travel together, read from the controls, so a change to either resends
  // both.
  Commands.SetInSourceAuxSend(S(), editSendGain->value(), chkSendMode->isChecked() ? 1 : 0);
}

std::array<std::pair<QCheckBox*, std::uint16_t>, 6> TInputFamilyPage::OptionBoxes() const {
  // The optional boxes are null on sub-pages whose family lacks them.
  return {{{chkFaderStart, kCtrlFaderStart},
           {chkCanPrime, kCtrlPrime},
           {chkCancelPFL, kCtrlCancelPFL},
           {chkRestartStop, kCtrlRestartStop},
           {chkExtTallies, kCtrlExtTallies},
           {chkDTXProtect, kCtrlDTXProtect}}};
}

void TInputFamilyPage::SendControlOptions() {
  if (Updating()) return;
  // Bits with a box on this sub-page come from the boxes, the others as
  // the last report gave them.
  std::uint16_t bits = FReportedOptions & ~FInfo.ShownOptions;
  for (const auto& [box, bit] : OptionBoxes())
    if (box && box->isChecked()) bits |= bit;
  // Each bool is its masked bit, so any non-zero result counts as true.
  Commands.SetInSourceControlOptions(S(), bits & kCtrlFaderStart, bits & kCtrlDTXProtect, bits & kCtrlExtTallies,
                                 bits & kCtrlRestartStop, bits & kCtrlPrime, bits & kCtrlCancelPFL);
}

void TInputFamilyPage::RoutingTriggersClicked() {
  const std::uint16_t source = S();
  if (Updating() || source == 0) return;
  // The dialog waits for the source's own triggers, asked for here, before
  // anything can be changed; OK then writes each changed master.
  TRoutingTriggersDialog& dialog = Triggers;
  // The callback keeps source by value, so OK writes to the source selected when the dialog
  // opened, even if the selection changes meanwhile. Masters changed on neither side are not sent.
  dialog.Edit(source, [this, &dialog, source](bool ok) {
    if (!ok || !dialog.ShowsTarget()) return;
    for (int master = 0; master < TRoutingTriggersDialog::kMasterCount; ++master)
      if (dialog.Modified(master, false) || dialog.Modified(master, true))
        Commands.SetInSourceRoutingTrigger(source, master, dialog.Trigger(master, false), dialog.Routing(master, false),
                                       dialog.Trigger(master, true), dialog.Routing(master, true));
  });
  // The request comes after Edit, so the trigger records that ShowStandardParams hands to Triggers
  // reach a dialog already waiting for this source.
  Host.MPU().RequestInSourceParams(source);
}

// ---------------------------------------------------------------------------
// Reports

void TInputFamilyPage::ShowSystemGain(int left) { editGain->setValue(left); }

void TInputFamilyPage::ShowFader(int level) {
  fdrLevel->SetPosition(static_cast<float>(level));
  dispGain->SetValue(std::trunc(fdrLevel->Position()));
}

void TInputFamilyPage::ShowGainTrim(int value) { editGainTrim->setValue(value); }

void TInputFamilyPage::ShowPan(int value) { editPan->setValue(value); }

void TInputFamilyPage::ShowAuxSend(std::uint16_t mode, int gain) {
  // Mode 1 checks Post Fader; any other mode clears it.
  chkSendMode->setChecked(mode == 1);
  editSendGain->setValue(gain);
}

void TInputFamilyPage::ShowRoutingMask(std::uint16_t mask) {
  // Bit n sets bus n's box: mask 5 checks buses 0 and 2.
  for (int bus = 0; bus < kRoutingBusCount; ++bus) chkRouting[static_cast<std::size_t>(bus)]->setChecked((mask >> bus) & 1);
}

void TInputFamilyPage::ShowStatus(std::uint8_t status) {
  // Bit 0 is ON and bit 1 is PF; higher bits are ignored.
  btnOn->SetChecked(status & 1);
  btnPFL->SetChecked(status & 2);
}

void TInputFamilyPage::ShowControlOptions(std::uint16_t options) {
  // The mask is kept so SendControlOptions can resend the bits this sub-page has no box for.
  FReportedOptions = options;
  for (const auto& [box, bit] : OptionBoxes())
    if (box) box->setChecked(options & bit);
}

void TInputFamilyPage::ShowIndicator(std::uint16_t value) { chkLevelIndicator->setChecked(value != 0); }

void TInputFamilyPage::ShowVirtualControl(std::uint8_t controlId, int value) {
  // The console's fader of a USB input.
  if (FInfo.Family == InputFamily::USB && controlId == kVControlFader) ShowFader(value);
}

void TInputFamilyPage::ShowStripId(std::uint16_t strip) {
  // The reported strip is zero-based: 0 shows "1" and 254 shows "255"; 255 and above show "-".
  lblStripId->setText(strip > 254 ? QStringLiteral("-") : QString::number(strip + 1));
}

// Fills every control from this one report and hands the three trigger records to the shared
// dialog. SetFilled(true) comes last, so widgets are enabled only once they all hold this report's
// values.
void TInputFamilyPage::ShowStandardParams(const TMPUInsourceStandardParamsMessage& r) {
  const TStatusLook look = StatusLook(r.SourceStatus);
  ledStatus->SetCaption(look.Caption);
  ledStatus->SetLedColor(look.Color);
  editLabel->setText(QString::fromStdU16String(ReadLatin1Field(r.ShortLabel)));
  editGain->setValue(r.InputGainLeft);
  ShowFamilyStandardParams(r);
  ShowIndicator(r.IndicatorMode);
  ShowStripId(r.StripNo);
  ShowControlOptions(r.ControlOptions);
  // Only the low byte of ControlStatus reaches ShowStatus.
  ShowStatus(static_cast<std::uint8_t>(r.ControlStatus & 0xFF));
  ShowFader(r.FaderGain);
  editGainTrim->setValue(r.GainTrim);
  editPan->setValue(r.Panning);
  editSendGain->setValue(r.AuxGain);
  chkSendMode->setChecked(r.AuxMode != 0);
  ShowRoutingMask(r.BusRouting);
  // The three records are PGM1, PGM2 and REC by their place.
  for (std::size_t master = 0; master < r.BusTriggers.size(); ++master) {
    TMPUInSourceRoutingTriggerMessage trigger = r.BusTriggers[master];
    // MasterId is overwritten with the record's index, so the dialog files each record by its
    // place, whatever the record's own field held.
    trigger.MasterId = static_cast<std::uint8_t>(master);
    Triggers.ShowTriggerRecord(r.SourceID, trigger);
  }
  SetFilled(true);
}

void TInputFamilyPage::ShowMeters(std::span<const std::int8_t, 256> block) {
  // Gives the block indexes for the selected item; a negative index leaves that bar unchanged. The
  // meters do not wait for FFilled, so a new source's levels show at once.
  const TMeterBytes bytes = MeterBytesOfItem(FInfo.Family, SelectedItem());
  for (auto [bar, index] : {std::pair{meterFirst, bytes.First}, std::pair{meterSecond, bytes.Second}}) {
    if (index >= 0) ShowMeterByte(*bar, block, index);
  }
}

}  // namespace mpu::pages
