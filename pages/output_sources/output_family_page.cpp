/*
 * Builds one output family's sub-page and links its controls to the unit: the selector picks an
 * output, Refresh asks for that output's parameters, and ShowStandardParams fills the controls and
 * enables them. The family given at construction decides which rows exist: calibration for LINE
 * only and format boxes for AES only, so those pointers stay null otherwise and each user checks
 * them. User edits pass CanChange, which needs FFilled, and then go to Commands. SelectionChanged,
 * Refresh and a connection change clear FFilled, so no edit is sent until the new report arrives.
 */
#include "pages/output_sources/output_family_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "controls/sr_led.h"
#include "pages/kit/page_host.h"
#include "pages/kit/spin_edit.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

TOutputFamilyPage::TOutputFamilyPage(TPageHost& host, OutputFamily family, QWidget* parent)
    : TOutputSubPage(host, QString(), parent),
      FInfo(OutputFamilyInfo(family)),
      FSendSources(OutputSendSourceList(family)) {
  setObjectName(QStringLiteral("tabOutputSources") + TableText(FInfo.Word));
  const bool line = family == OutputFamily::Line;
  const bool aes = family == OutputFamily::AES;

  // Header: the selector, then the status of the output it selects.
  cmbSelect = ListCombo(Name("cmb", "OutsourceSelect"), OutputSelectorList(family), this);
  // Item 0 is selected so SelectedOutput names an output from the start; its values arrive only
  // after Refresh.
  cmbSelect->setCurrentIndex(0);
  cmbSelect->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ledStatus = new TSRLED(this);
  ledStatus->setObjectName(Name("led", "OutSourceStatus"));
  // Wide enough for the caption "NOT INSTALLED" plus 40 pixels, so a caption of that length fits.
  ledStatus->setMinimumWidth(ledStatus->fontMetrics().horizontalAdvance("NOT INSTALLED") + 40);
  // Until a report arrives, the LED shows the look of the Reserved status.
  const TStatusLook look = StatusLook(static_cast<std::uint8_t>(SourceStatus::Reserved));
  ledStatus->SetCaption(look.Caption);
  ledStatus->SetLedColor(look.Color);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(Caption("Output", cmbSelect));
  header->addWidget(cmbSelect);
  header->addSpacing(24);
  header->addWidget(Caption("Status", ledStatus));
  header->addWidget(ledStatus);
  header->addStretch(1);

  // The output's controls: caption and control in columns 0 and 1, the
  // right-hand member of a pair in columns 2 and 3.
  auto* group = new QGroupBox(" Output ", this);
  group->setObjectName(Name("grp", "Outsource"));
  FOutputControls = group;
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  int row = 0;
  editGain = new TSpinEdit(group);
  editGain->setObjectName(Name("edit", "OutsourceGain"));
  // row++ moves past the gain row; the rows after it depend on the family.
  AddRows(grid, row++, {{"Gain (dB)", editGain}});
  if (line) {
    editCalLeft = new TFloatSpinEdit(group);
    editCalLeft->setObjectName("editLineOutsourceCalLeft");
    editCalRight = new TFloatSpinEdit(group);
    editCalRight->setObjectName("editLineOutsourceCalRight");
    AddRows(grid, row, {{"Calibrate Left (dB)", editCalLeft}});
    grid->addWidget(Caption("Right (dB)", editCalRight), row, 2);
    grid->addWidget(editCalRight, row++, 3);
  }
  const QString sendName = TableText(FInfo.SendSourceName);
  cmbSendSourceLeft = ListCombo(sendName + "Left", FSendSources, group);
  cmbSendSourceRight = ListCombo(sendName + "Right", FSendSources, group);
  for (QComboBox* combo : {cmbSendSourceLeft, cmbSendSourceRight}) combo->setMinimumWidth(240);
  AddRows(grid, row, {{TableText(FInfo.SendLeftCaption), cmbSendSourceLeft}});
  grid->addWidget(Caption("Right", cmbSendSourceRight), row, 2);
  grid->addWidget(cmbSendSourceRight, row++, 3);
  if (aes) {
    chkFormatPro = new QCheckBox("Pro (off = consumer)", group);
    chkFormatPro->setObjectName("AESConsumerProCheckBox");
    chkFormatAlign20 = new QCheckBox("+20dB (off = +18dB)", group);
    chkFormatAlign20->setObjectName("AESAlign20CheckBox");
    AddRows(grid, row, {{"Format:", chkFormatPro}, {"Align:", chkFormatAlign20}});
    // Two rows were added, one per check box, so row steps past both.
    row += 2;
  }
  // The editors keep an editor's width beside the wide lists.
  for (QWidget* edit : std::initializer_list<QWidget*>{editGain, editCalLeft, editCalRight})
    if (edit) edit->setMaximumWidth(110);
  // The null check in the loop above skips the calibration editors of non-LINE families. Column 2
  // keeps a small gap before the right-hand pair, and column 4 takes the spare width so the first
  // four columns stay at their natural size.
  grid->setColumnMinimumWidth(2, 16);
  grid->setColumnStretch(4, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(10);
  layout->addLayout(header);
  auto* body = new QHBoxLayout;
  body->addWidget(group);
  body->addStretch(1);
  layout->addLayout(body);
  layout->addStretch(1);
  // The controls wait for the first report before they accept edits.
  SetFilled(false);

  connect(cmbSelect, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
  // One value drives both channels: the edit sends left and right as v, and ShowGain shows only
  // the left gain back.
  connect(editGain, &QSpinBox::valueChanged, this, [this](int v) {
    if (CanChange()) Commands.SetOutSourceGain(SelectedOutput(), v, v);
  });
  if (line) {
    for (TFloatSpinEdit* edit : {editCalLeft, editCalRight})
      connect(edit, &QDoubleSpinBox::valueChanged, this, [this] { CalibrationChanged(); });
  }
  // These signals also fire while reports fill the lists; the handlers test CanChange so those
  // changes are not sent back.
  connect(cmbSendSourceLeft, &QComboBox::currentIndexChanged, this, [this](int i) { SendLeftChosen(i); });
  connect(cmbSendSourceRight, &QComboBox::currentIndexChanged, this, [this](int i) { SendRightChosen(i); });
  if (aes) {
    for (QCheckBox* box : {chkFormatPro, chkFormatAlign20})
      connect(box, &QCheckBox::clicked, this, [this] { FormatClicked(); });
  }
}

// Example: kind "cmb" and function "OutsourceSelect" give "cmb", then the family's word, then
// "OutsourceSelect".
QString TOutputFamilyPage::Name(const char* kind, const char* function) const {
  return QString::fromLatin1(kind) + TableText(FInfo.Word) + QString::fromLatin1(function);
}

int TOutputFamilyPage::SelectedItem() const { return cmbSelect->currentIndex(); }

std::uint8_t TOutputFamilyPage::SelectedOutput() const {
  // Maps the selector item to an output id through the family's selector list and narrows it to 8
  // bits.
  return static_cast<std::uint8_t>(OutputSelectorList(FInfo.Family).IdOfItem(SelectedItem()));
}

// ---------------------------------------------------------------------------
// State

void TOutputFamilyPage::SetConnected(bool connected) {
  // Values shown before the connection changed may be another unit's.
  if (connected != Connected()) FFilled = false;
  // FFilled is cleared before the base call and applied again after it, so the output controls end
  // up enabled only if a report was shown under the current connection state.
  TOutputSubPage::SetConnected(connected);
  ledStatus->SetChecked(connected);
  SetFilled(FFilled);
}

void TOutputFamilyPage::SetFilled(bool filled) {
  FFilled = filled;
  FOutputControls->setEnabled(filled);
  ledStatus->setEnabled(filled);
}

void TOutputFamilyPage::SelectionChanged() {
  // The values on screen are the previous output's until its report comes.
  SetFilled(false);
  // The page decides whether to refresh; this sub-page only clears its own state and reports the
  // change.
  emit OutputSelected(this);
}

void TOutputFamilyPage::Refresh() {
  const std::uint8_t output = SelectedOutput();
  // With no output selected, nothing is requested and the controls keep their state.
  if (output == kNoOutput) return;
  // Disabled before the request, so no edit can be sent between asking and the report.
  SetFilled(false);
  Host.MPU().RequestOutSourceParams(output);
}

// ---------------------------------------------------------------------------
// User changes

void TOutputFamilyPage::CalibrationChanged() {
  if (!CanChange()) return;
  // Both calibration values go out together, so a change to the left one also carries the right
  // value now shown, and vice versa.
  Commands.SetOutSourceCalibration(SelectedOutput(), editCalLeft->value(), editCalRight->value());
}

void TOutputFamilyPage::SendLeftChosen(int item) {
  if (!CanChange()) return;
  // The left choice feeds both channels; the unit's report sets both lists.
  const std::uint16_t left = FSendSources.IdOfItem(item);
  // Example: choosing the item of source id 5 sends left 5 and right 5; the right list is
  // corrected by the next report, not here.
  Commands.SetOutSourceSendSource(SelectedOutput(), left, left);
}

void TOutputFamilyPage::SendRightChosen(int item) {
  if (!CanChange()) {
    // Changes that are not sent (guard up, or controls not filled) still update FRightItem, so it
    // follows what the reports put in the list.
    FRightItem = item;
    return;
  }
  const int leftItem = cmbSendSourceLeft->currentIndex();
  if (leftItem < 0) {
    // The pair would carry the REC bus for the left channel, which nobody
    // chose: send nothing, say why and show the list as it was.
    Host.LogMessage(QStringLiteral("%1: the right send source was not sent, because no left send source is "
                                   "selected; choose the left one first")
                        .arg(TableText(OutputName(SelectedOutput()))));
    // Under the guard, the restoring setCurrentIndex re-enters this method through the !CanChange
    // branch, which only stores the same item, so nothing is sent.
    TUpdateGuard guard(Host);
    cmbSendSourceRight->setCurrentIndex(FRightItem);
    return;
  }
  FRightItem = item;
  // Both ids come from the same list: the left from the left combo's current item, the right from
  // the new choice.
  Commands.SetOutSourceSendSource(SelectedOutput(), FSendSources.IdOfItem(leftItem), FSendSources.IdOfItem(item));
}

void TOutputFamilyPage::FormatClicked() {
  const std::uint8_t output = SelectedOutput();
  // Tests the connection here because SendOutSourceFormatOptionsMsg does not pass through Set.
  if (!CanChange() || Host.MPU().ConnectionStatus() != csOpened || output == kNoOutput) return;
  std::uint16_t options = 0;
  // Example: Pro checked and +20dB unchecked give options equal to kFormatAesProfessional alone;
  // both unchecked send 0.
  if (chkFormatPro->isChecked()) options |= kFormatAesProfessional;
  if (chkFormatAlign20->isChecked()) options |= kFormatAes20Bit;
  Commands.SendOutSourceFormatOptionsMsg(output, options);
}

// ---------------------------------------------------------------------------
// Reports

void TOutputFamilyPage::ShowGain(int left) { editGain->setValue(left); }

void TOutputFamilyPage::ShowCalibration(int left, int right) {
  // Returns on non-LINE families, whose calibration editors were never created.
  if (!editCalLeft) return;
  // Converts tenths of a dB to dB: -15 shows as -1.5.
  editCalLeft->setValue(left / 10.0);
  editCalRight->setValue(right / 10.0);
}

void TOutputFamilyPage::ShowSendSource(std::uint8_t left, std::uint8_t right) {
  // ItemOfId turns each reported id into that list's item.
  cmbSendSourceLeft->setCurrentIndex(FSendSources.ItemOfId(left));
  cmbSendSourceRight->setCurrentIndex(FSendSources.ItemOfId(right));
}

void TOutputFamilyPage::ShowFormatOptions(std::uint16_t options) {
  // Only AES pages create these boxes.
  if (!chkFormatPro) return;
  chkFormatPro->setChecked(options & kFormatAesProfessional);
  chkFormatAlign20->setChecked(options & kFormatAes20Bit);
}

void TOutputFamilyPage::ShowStandardParams(const TMPUOutsourceStandardParamsMessage& r) {
  const TStatusLook look = StatusLook(r.SourceStatus);
  ledStatus->SetCaption(look.Caption);
  ledStatus->SetLedColor(look.Color);
  ShowGain(r.outputGainLeft);
  ShowCalibration(r.OutputCalLeft, r.OutputCalRight);
  // Only the low byte of each send source is kept, because ShowSendSource takes 8-bit ids.
  ShowSendSource(static_cast<std::uint8_t>(r.SendSourceLeft & 0xFF), static_cast<std::uint8_t>(r.SendSourceRight & 0xFF));
  ShowFormatOptions(r.FormatOptions);
  // Enabled last: while the values above are set, CanChange is false, so their change signals send
  // nothing back.
  SetFilled(true);
}

}  // namespace mpu::pages
