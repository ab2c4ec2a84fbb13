// One family's sub-page of the "Input Sources" page: the source selector,
// the label, the status LED, the "Input" group with the input gain, and the
// channel group (fader with its value display, ON, PF, channel strip
// number, the 12 routing boxes with "All", pan or balance, aux send, gain
// trim, fader-start options, level indicator and the source's two meters).
// TInputMonoPage (MIC, TBU) and TInputStereoPage (LINE, USB, AES, AoIP) add
// what their families have of their own. "Triggers..." edits the source's
// bus routing triggers in the main window's routing triggers dialog.
//
// A selected source's controls are the unit's values for that source only
// after its standard parameters were shown: from every refresh (selection,
// sub-page or page change, connection) until that report arrives, all
// controls except the selector are disabled, so that a whole-record send
// (aux send, options word) never carries another source's values.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pages/input_sources/input_commands.h"
#include "pages/input_sources/input_source_tables.h"
#include "pages/kit/spin_edit.h"
#include "protocol/frames.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mpu {
class TSRFader;
class TSRLED;
class TSRLevelBar;
class TSRSpeedButton;
class TSRValueDisplay;
}  // namespace mpu

namespace mpu::pages {

class TPageHost;
class TMeterScale;
class TRoutingTriggersDialog;

// A plain container with a margin-less box layout.
template <class Box>
QWidget* Panel(QWidget* parent, const QString& name, Box*& layout, int spacing) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  layout = new Box(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return panel;
}

// A spin edit (TSpinEdit or TFloatSpinEdit) with the range, step and start
// value of its row in kInputEditorRanges.
template <class Edit>
Edit* RangedEdit(QWidget* parent, const QString& name) {
  auto* edit = new Edit(parent);
  edit->setObjectName(name);
  if (const TEditorRange* r = EditorRange(name.toStdString())) {
    using V = decltype(edit->value());
    edit->setRange(static_cast<V>(r->Min), static_cast<V>(r->Max));
    edit->setSingleStep(static_cast<V>(r->Step));
    edit->SetPageStep(static_cast<V>(r->PageStep));
    edit->setValue(static_cast<V>(r->Start));
  }
  return edit;
}

// A level bar of the page (-50 .. +20 dB, peak hold) and a bar with its
// caption below it.
void ConfigureMeter(TSRLevelBar& bar);
QWidget* Labelled(QWidget* parent, const QString& text, QWidget* below);
// A bar's level and peak from byte `index` of a metering block (half-dB steps).
void ShowMeterByte(TSRLevelBar& bar, std::span<const std::int8_t, 256> block, int index);

class TInputFamilyPage : public QWidget {
  Q_OBJECT

 public:
  TInputFamilyPage(TPageHost& host, TRoutingTriggersDialog& triggers, InputFamily family, QWidget* parent = nullptr);

  InputFamily Family() const { return FInfo.Family; }
  const TInputFamilyInfo& Info() const { return FInfo; }
  // The selector's item index (-1: nothing selected) and the source id it
  // selects (0: none).
  int SelectedItem() const;
  // Selects item `item` of the selector, as picking it does.
  void SelectItem(int item);
  std::uint16_t SelectedSource() const;
  // True once the selected source's standard parameters filled the controls.
  bool Filled() const { return FFilled; }

  // The connection opened (true) or closed; the controls follow it.
  void SetConnected(bool connected);
  // Asks the unit for the selected source's parameters and unchecks "All"
  // under the update guard; the controls wait for the answer.
  void Refresh();

  // ----- reports for the selected source (the caller checked the id) -----
  void ShowSystemGain(int left);
  virtual void ShowCalibration(int /*left*/, int /*right*/) {}
  virtual void ShowChannelMode(std::uint8_t /*mode*/, bool /*phaseRight*/, bool /*phaseLeft*/) {}
  virtual void ShowPhantom(bool) {}
  virtual void ShowLocation(std::uint16_t) {}
  virtual void ShowFilter(const TMPUInSourceFilterParamsMessage&) {}
  virtual void ShowLimiter(const TMPULimiterParamsMessage&) {}
  virtual void ShowCompressor(const TMPUCompressorParamsMessage&) {}
  virtual void ShowProcessingParams(const TMPUInsourceProcessingParamsMessage&) {}
  virtual void ShowSourceMode(std::uint8_t) {}
  void ShowFader(int level);
  void ShowGainTrim(int value);
  void ShowPan(int value);
  void ShowAuxSend(std::uint16_t mode, int gain);
  void ShowRoutingMask(std::uint16_t mask);
  void ShowStatus(std::uint8_t status);
  void ShowControlOptions(std::uint16_t options);
  void ShowIndicator(std::uint16_t value);
  void ShowVirtualControl(std::uint8_t controlId, int value);
  void ShowStripId(std::uint16_t strip);
  void ShowStandardParams(const TMPUInsourceStandardParamsMessage& record);
  // The selected source's two meters from a metering block.
  void ShowMeters(std::span<const std::int8_t, 256> block);

 signals:
  // Another source was selected; the page refreshes when this sub-page is
  // the one on screen.
  void SourceSelected(mpu::pages::TInputFamilyPage* Sender);

 protected:
  // Controls (object names as the controls are known).
  // ----- controls (object names as the controls are known) -----
  QComboBox* cmbSelect = nullptr;
  QLineEdit* editLabel = nullptr;
  TSRLED* ledStatus = nullptr;
  TSpinEdit* editGain = nullptr;
  TSRFader* fdrLevel = nullptr;
  TSRValueDisplay* dispGain = nullptr;
  TSRSpeedButton* btnOn = nullptr;
  TSRSpeedButton* btnPFL = nullptr;
  QLabel* lblStripId = nullptr;
  std::array<QCheckBox*, kRoutingBusCount> chkRouting{};
  QCheckBox* chkRoutingAll = nullptr;
  TSpinEdit* editPan = nullptr;
  QCheckBox* chkSendMode = nullptr;
  TSpinEdit* editSendGain = nullptr;
  TSpinEdit* editGainTrim = nullptr;
  QCheckBox* chkFaderStart = nullptr;
  QCheckBox* chkCancelPFL = nullptr;
  QCheckBox* chkCanPrime = nullptr;
  QCheckBox* chkRestartStop = nullptr;  // stereo families
  QCheckBox* chkExtTallies = nullptr;   // TBU and the stereo families
  QCheckBox* chkDTXProtect = nullptr;   // stereo families
  QCheckBox* chkLevelIndicator = nullptr;
  QPushButton* btnRoutingTriggers = nullptr;
  TSRLevelBar* meterFirst = nullptr;   // "Pr" or "L"
  TSRLevelBar* meterSecond = nullptr;  // "Po" or "R"
  // The dBu scale between the two meters.
  TMeterScale* meterScale = nullptr;

  // What the family shows of the standard parameters beyond the common part.
  virtual void ShowFamilyStandardParams(const TMPUInsourceStandardParamsMessage&) {}
  // The requests of a refresh.
  virtual void RequestParams(std::uint16_t S);
  // Enables the controls for the connection and whether they are filled.
  virtual void UpdateEnabled();
  // The values on screen stopped being the selected source's (another
  // source, a refresh, the connection): the controls wait for its reports.
  virtual void ClearFilled();
  bool Connected() const { return FConnected; }

  // A control name of this family: "edit" + "Mic" + "InsourcePan".
  QString Name(const char* kind, const char* function) const;
  // A caption label for an editor.
  QLabel* Caption(const QString& text, QWidget* buddy);
  // A check box of this family ("chk" + word + function).
  QCheckBox* CheckBox(const char* function, const QString& caption, const QString& hint = {});
  // A ranged spin edit of this page (see the free RangedEdit).
  template <class Edit>
  Edit* RangedEdit(const QString& name) {
    return pages::RangedEdit<Edit>(this, name);
  }
  // A row of the "Input" group: a caption and its editor (the caption is
  // returned), or one widget across both columns.
  QLabel* AddInputRow(const QString& caption, QWidget* editor);
  void AddInputRow(QWidget* wide);
  // Handlers of user changes return at once while the update guard is
  // raised; this tells.
  bool Updating() const;
  std::uint16_t S() const { return SelectedSource(); }

  TPageHost& Host;
  TInputCommands Commands;
  TRoutingTriggersDialog& Triggers;
  const TInputFamilyInfo& FInfo;
  // The "Input" group's rows: caption in column 0, editor in column 1.
  QGridLayout* FInputGrid = nullptr;
  int FInputRows = 0;
  // Between the "Input" group and the channel group: MIC and TBU put their
  // processing groups here.
  QHBoxLayout* FProcessingArea = nullptr;
  // The header after the selector: "Label" with its edit, then the status
  // LED; a source's controls, so it waits for the report with them.
  QHBoxLayout* FHeaderRow = nullptr;
  // The " Routing" group's grid: the 12 bus boxes in rows 0..2, "All" at
  // row 3, column 0; the rest of row 3 is free.
  QGridLayout* FRoutingGrid = nullptr;
  // Everything a source's report fills; disabled until it is filled.
  std::vector<QWidget*> FSourceWidgets;

 private:
  void BuildHeader(QHBoxLayout* row);
  // The channel group and its parts.
  QGroupBox* BuildChannelGroup();
  QWidget* BuildFaderColumn(QGroupBox* group);
  QLayout* BuildMeters(QGroupBox* group);
  QGroupBox* BuildRouting(QGroupBox* group);
  QLayout* BuildSendControls();
  QGroupBox* BuildOptions(QGroupBox* group);
  QLayout* BuildStripNumber(QGroupBox* group);
  void SelectionChanged();
  void SetFilled(bool filled);

  // User changes.
  void LabelChanged(const QString& text);
  void GainChanged(int value);
  void FaderChanged(float position);
  void OnClicked();
  void PFLClicked();
  void RoutingClicked(int bus, bool on);
  void RoutingAllClicked(bool on);
  void AuxSendChanged();
  void SendControlOptions();
  void RoutingTriggersClicked();
  // The option boxes with their bits; null where the sub-page has none.
  std::array<std::pair<QCheckBox*, std::uint16_t>, 6> OptionBoxes() const;

  bool FConnected = false;
  bool FFilled = false;
  // "All" is setting the bus boxes: their handlers do not send.
  bool FApplyingAll = false;
  // The options word of the last report: the bits without a box on this
  // sub-page are sent back as the unit gave them.
  std::uint16_t FReportedOptions = 0;
};

}  // namespace mpu::pages
