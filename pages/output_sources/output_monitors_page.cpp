/*
 * Builds the MONITORS sub-page, sends the user's edits through Commands, and turns the unit's
 * reports back into control states. Edits are sent only while Updating() is false. The caller
 * raises that guard around reports, so controls set from a report do not send their value back to
 * the unit. The control-room buttons send the opposite of what they show, and their look changes
 * only when ShowCRMonitorSelect or SetCRMonitorAPF/Split/Preview report back. Each monitor fader
 * has two flags, FLevelSet and FLevelMoved. LevelMoved (from the fader's OnChange) and LevelLetGo
 * (from the release seen by eventFilter) use them to choose between previewing, sending once on
 * release, and sending every whole-dB change.
 */
#include "pages/output_sources/output_monitors_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

#include "controls/sr_fader.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/kit/page_host.h"
#include "pages/kit/page_tables.h"
#include "pages/kit/spin_edit.h"

namespace mpu::pages {

namespace {

// Tooltip of a monitor's value display once its fader has been set on this connection;
// ShowLevelSet switches between this text and kFaderNotSetHint.
constexpr const char* kFaderHint = "Fader value";
constexpr const char* kFaderNotSetHint =
    "Fader value. The unit does not report its monitor volume: the position where you let go of the fader is "
    "sent, then every change";

}  // namespace

TOutputMonitorsPage::TOutputMonitorsPage(TPageHost& host, QWidget* parent)
    : TOutputSubPage(host, "tabOutputSourcesMonitors", parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(12);
  layout->addWidget(BuildLevels());
  auto* right = new QVBoxLayout;
  right->setSpacing(12);
  auto* grpSTLS = new QGroupBox(" ST LS ", this);
  grpSTLS->setObjectName("grpSTLSSendSource");
  // The combo's items come from STLSSendSourceList(), and the lambda below maps an index back to
  // an id through the same list, so both must use one list.
  cmbSTLSSendSource = ListCombo("cmbSTLSSendSource", STLSSendSourceList(), grpSTLS);
  cmbSTLSSendSource->setMinimumWidth(240);
  auto* stls = new QGridLayout(grpSTLS);
  AddRows(stls, 0, {{"Send Source", cmbSTLSSendSource}});
  right->addWidget(grpSTLS);
  right->addWidget(BuildCRMonitor());
  // The stretches at the bottom of the right column and at the right of the page keep both columns
  // packed to the top left.
  right->addStretch(1);
  layout->addLayout(right);
  layout->addStretch(1);

  // currentIndexChanged also fires when ShowSTLSSendSource sets the index from a report, and the
  // Updating() check stops that echo. Item -1, which means no selection, sends nothing.
  connect(cmbSTLSSendSource, &QComboBox::currentIndexChanged, this, [this](int item) {
    if (!Updating() && item >= 0) Commands.SetMonitorSendSource(MPU_MONITOR_STLS, STLSSendSourceList().IdOfItem(item));
  });
}

// Builds one grid column per kMonitorLevels entry, with column 0 holding only the Vol. Adj.
// caption. Each column has its caption in row 0, the fader in row 1, the value display in row 2
// and the spin box in row 3. Control names come from the entry's Word: CRHP gives fdrCRHPLevel,
// dispCRHPLevel and editCRHPVolumeAdjustment, the last matching a name in kOutputEditorRanges.
QWidget* TOutputMonitorsPage::BuildLevels() {
  auto* group = new QGroupBox(" Levels ", this);
  group->setObjectName("grpMonitorLevels");
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(6);
  auto* adjustCaption = new QLabel("Vol. Adj.", group);
  grid->addWidget(adjustCaption, 3, 0);
  for (std::size_t i = 0; i < kMonitorLevels.size(); ++i) {
    const TMonitorLevelInfo& info = kMonitorLevels[i];
    const QString word = TableText(info.Word);
    const int column = static_cast<int>(i) + 1;
    auto* caption = new QLabel(TableText(info.Caption), group);
    caption->setAlignment(Qt::AlignHCenter);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);

    auto* fader = new TSRFader(group);
    fader->setObjectName("fdr" + word + "Level");
    // The fader spans kMonitorFaderMin..kMonitorFaderMax (-50..0) in steps of 1 and starts at -50.
    fader->SetMin(kMonitorFaderMin);
    fader->SetMax(kMonitorFaderMax);
    fader->SetBottomLeftRange(20);
    fader->SetMidRange(20);
    fader->SetTopRightRange(10);
    fader->SetStepSize(1);
    fader->SetPosition(kMonitorFaderMin);
    fader->setMinimumHeight(300);
    // The page watches the fader's events so that eventFilter sees the left-button release that
    // LevelLetGo needs.
    fader->installEventFilter(this);
    fdrLevel[i] = fader;

    auto* display = new TSRValueDisplay(group);
    display->setObjectName("disp" + word + "Level");
    display->SetUnitText(kDisplayUnit);
    display->SetMinWidth(1);
    display->SetPrecision(0);
    display->setToolTip(kFaderHint);
    // Starts at trunc(-50) = -50, matching the fader. ShowLevelSet later replaces the enabled
    // state and tooltip set here.
    display->SetValue(std::trunc(fader->Position()));
    display->setMinimumSize(64, 26);
    dispLevel[i] = display;

    auto* adjust = new TSpinEdit(group);
    adjust->setObjectName("edit" + word + "VolumeAdjustment");
    adjust->setToolTip("Volume adjustment");
    editVolumeAdjustment[i] = adjust;
    if (i == 0) adjustCaption->setBuddy(adjust);

    grid->addWidget(caption, 0, column, Qt::AlignHCenter);
    grid->addWidget(fader, 1, column, Qt::AlignHCenter);
    grid->addWidget(display, 2, column, Qt::AlignHCenter);
    grid->addWidget(adjust, 3, column);
    grid->setColumnMinimumWidth(column, 80);

    // The column index is captured by value. LevelMoved and LevelLetGo use it to index fdrLevel,
    // dispLevel, FLevelSet and FLevelMoved.
    const int c = static_cast<int>(i);
    connect(fader, &TSRFader::OnChange, this, [this, c](TSRFader*, float p) { LevelMoved(c, p); });
    // The spin box sends its entry's monitor id, not its column. Calling setValue from
    // ShowVolumeAdjust also emits valueChanged, which Updating() holds back.
    connect(adjust, &QSpinBox::valueChanged, this, [this, monitor = info.Monitor](int v) {
      if (!Updating()) Commands.SetMonitorVolumeAdjust(monitor, v);
    });
  }
  // Only the fader row grows, so any extra height goes to the faders.
  grid->setRowStretch(1, 1);
  return group;
}

TSRSpeedButton* TOutputMonitorsPage::CRButton(const QString& name, const QString& caption, const QString& hint,
                                              QWidget* parent) {
  // Not toggling itself and in no group: a click leaves its look alone.
  auto* button = new TSRSpeedButton(caption, parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  button->SetAutoCheck(false);
  button->setMinimumSize(80, 34);
  return button;
}

// Adds one row per kCRSelectButtons entry, with the button in column 0. Each bus preset row also
// gets a Proc. box across columns 1-2. The MISC. row holds the user-preset source combo instead,
// and the APF/SPLIT/PREV. row sits below it.
QWidget* TOutputMonitorsPage::BuildCRMonitor() {
  auto* group = new QGroupBox(" CR Monitor  ", this);
  group->setObjectName("grpCRMonitor");
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  for (std::size_t i = 0; i < kCRSelectButtons.size(); ++i) {
    const TCRSelectInfo& info = kCRSelectButtons[i];
    TSRSpeedButton* button = CRButton(TableText(info.Name), TableText(info.Caption), TableText(info.Hint), group);
    btnCRMonitorSelect[i] = button;
    const int row = static_cast<int>(i);
    grid->addWidget(button, row, 0);
    // The button's index is the selection number that is sent. The button's look changes only when
    // ShowCRMonitorSelect reports the selection.
    connect(button, &TSRSpeedButton::OnClick, this, [this, selection = static_cast<std::uint16_t>(i)] {
      if (CanSendCR()) Commands.SendCRMonitorSelectMsg(selection);
    });
    // Rows 0..3 (kCRBusPresetCount) are bus presets and get a Proc. box; row 4, MISC., has an
    // empty ProcName and gets none.
    if (i < kCRBusPresetCount) {
      auto* proc = new QCheckBox("Proc.", group);
      proc->setObjectName(TableText(info.ProcName));
      proc->setToolTip("Select processed mix bus");
      chkCRMonitorPresetSource[i] = proc;
      grid->addWidget(proc, row, 1, 1, 2);
      // QCheckBox::clicked fires only on user clicks, not on setChecked from ShowCRPresetSource. A
      // ticked box sends the processed bus and an unticked one sends the plain bus; for example,
      // ticking preset 2 sends kSrcPGM1Proc + 2.
      connect(proc, &QCheckBox::clicked, this, [this, preset = static_cast<int>(i)](bool processed) {
        if (!Updating())
          Commands.SetCRPresetSource(static_cast<std::uint16_t>(preset), CRBusPresetSource(preset, processed));
      });
    }
  }
  cmbCRMonitorUserPresetSource = ListCombo("cmbCRMonitorUserPresetSource", CRUserPresetSourceList(), group);
  cmbCRMonitorUserPresetSource->setMinimumWidth(180);
  // kCRUserPreset (4) is both the preset number and the grid row, which puts the combo on the
  // MISC. button's row.
  const int userRow = static_cast<int>(kCRUserPreset);
  grid->addWidget(Caption("Source:", cmbCRMonitorUserPresetSource), userRow, 1);
  grid->addWidget(cmbCRMonitorUserPresetSource, userRow, 2);
  // Uses the same guard as the ST LS combo. A chosen item sends its list id as the source of
  // preset kCRUserPreset.
  connect(cmbCRMonitorUserPresetSource, &QComboBox::currentIndexChanged, this, [this](int item) {
    if (!Updating() && item >= 0) Commands.SetCRPresetSource(kCRUserPreset, CRUserPresetSourceList().IdOfItem(item));
  });

  btnCRMonitorAPF = CRButton("btnCRMonitorAPF", "APF", "Toggle Auto-Prefade mode", group);
  btnCRMonitorSplit = CRButton("btnCRMonitorSplit", "SPLIT", "Toggle Split mode", group);
  btnCRMonitorPREVIEW = CRButton("btnCRMonitorPREVIEW", "PREV.", "Select Preview Monitor", group);
  auto* modes = new QHBoxLayout;
  modes->setSpacing(10);
  for (TSRSpeedButton* b : {btnCRMonitorAPF, btnCRMonitorSplit, btnCRMonitorPREVIEW}) modes->addWidget(b);
  modes->addStretch(1);
  grid->addLayout(modes, userRow + 1, 0, 1, 3);
  grid->setRowMinimumHeight(userRow + 1, 44);
  grid->setColumnStretch(2, 1);
  // Each asks for the opposite of what it shows.
  connect(btnCRMonitorAPF, &TSRSpeedButton::OnClick, this, [this] {
    if (CanSendCR()) Commands.SendCRMonitorAPFMsg(!btnCRMonitorAPF->Checked());
  });
  connect(btnCRMonitorSplit, &TSRSpeedButton::OnClick, this, [this] {
    if (CanSendCR()) Commands.SendCRMonitorSplitMsg(!btnCRMonitorSplit->Checked());
  });
  connect(btnCRMonitorPREVIEW, &TSRSpeedButton::OnClick, this, [this] {
    if (CanSendCR()) Commands.SendCRMonitorPreviewMsg(!btnCRMonitorPREVIEW->Checked());
  });
  return group;
}

// Used only by the control-room buttons. Besides the update guard, it requires the connection to
// be csOpened. A click while closed therefore sends nothing, and since the buttons never toggle
// themselves, it shows nothing either.
bool TOutputMonitorsPage::CanSendCR() const { return !Updating() && Host.MPU().ConnectionStatus() == csOpened; }

// ---------------------------------------------------------------------------
// State

void TOutputMonitorsPage::SetConnected(bool connected) {
  // Whatever was set before, the unit on this connection may be at another
  // volume.
  if (connected != Connected()) {
    // Both flags are reset together, so no fader counts as set or pending on the new connection. A
    // call with an unchanged state keeps the flags.
    FLevelSet.fill(false);
    FLevelMoved.fill(false);
  }
  TOutputSubPage::SetConnected(connected);
  // Runs after the base call, so each display's enabled state and tooltip are the last ones
  // applied: the display is dimmed, with kFaderNotSetHint, until its fader is set.
  for (int c = 0; c < static_cast<int>(kMonitorLevels.size()); ++c) ShowLevelSet(c, LevelSet(c));
}

void TOutputMonitorsPage::ShowLevelSet(int column, bool set) {
  TSRValueDisplay* display = dispLevel[static_cast<std::size_t>(column)];
  display->setEnabled(set);
  display->setToolTip(set ? kFaderHint : kFaderNotSetHint);
}

// Asks the unit for its monitor parameters. The reply reaches this page through
// TOutputSourcesPage::ShowMonitorParams.
void TOutputMonitorsPage::Refresh() { Host.MPU().RequestMonitorParams(); }

// ---------------------------------------------------------------------------
// Monitor faders

bool TOutputMonitorsPage::eventFilter(QObject* watched, QEvent* event) {
  // Only a left-button release counts as letting go. The event is handed on to the base class's
  // eventFilter in every case.
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (std::size_t i = 0; i < fdrLevel.size(); ++i)
      if (watched == fdrLevel[i]) LevelLetGo(static_cast<int>(i));
  }
  return TOutputSubPage::eventFilter(watched, event);
}

// With the fader set, moving from -12.0 to -12.7 gives -12, which equals the display, so nothing
// is sent; reaching -13.0 sends -13. With the fader not set, the display only previews the value,
// and FLevelMoved marks that the next release should send it.
void TOutputMonitorsPage::LevelMoved(int column, float position) {
  if (Updating()) return;
  const auto i = static_cast<std::size_t>(column);
  // The display holds the last whole-dB value sent.
  const float whole = std::trunc(position);
  if (!FLevelSet[i]) {
    // Not set yet: show where it would go; letting go sends it.
    dispLevel[i]->SetValue(whole);
    FLevelMoved[i] = true;
    return;
  }
  // Skips positions within the same whole dB, so a drag sends one command per dB step rather than
  // one per OnChange.
  if (whole == dispLevel[i]->Value()) return;
  dispLevel[i]->SetValue(whole);
  Commands.SetMonitorVolume(kMonitorLevels[i].Monitor, static_cast<int>(whole));
}

void TOutputMonitorsPage::LevelLetGo(int column) {
  const auto i = static_cast<std::size_t>(column);
  // Acts only on the first release after a move, and only while the fader is not yet set. A click
  // without movement, or a release after the fader is set, does nothing.
  if (Updating() || FLevelSet[i] || !FLevelMoved[i]) return;
  FLevelMoved[i] = false;
  // FLevelMoved is cleared before this check, so when nothing can be sent the move is dropped and
  // the fader stays unset; the fader must be moved again before a release sends.
  if (!Host.CanSend()) return;
  // Reads the fader's final position rather than the last OnChange value; for example, -23.4 sends
  // -23.
  const float whole = std::trunc(fdrLevel[i]->Position());
  dispLevel[i]->SetValue(whole);
  Commands.SetMonitorVolume(kMonitorLevels[i].Monitor, static_cast<int>(whole));
  // From here on, LevelMoved sends every whole-dB change until SetConnected sees a new connection
  // state.
  FLevelSet[i] = true;
  ShowLevelSet(column, true);
}

// ---------------------------------------------------------------------------
// Reports

void TOutputMonitorsPage::ShowVolumeAdjust(std::uint16_t monitor, int gain) {
  // Only monitor ids listed in kMonitorLevels match a column; any other id leaves this page
  // unchanged.
  for (std::size_t i = 0; i < kMonitorLevels.size(); ++i)
    if (kMonitorLevels[i].Monitor == monitor) editVolumeAdjustment[i]->setValue(gain);
}

void TOutputMonitorsPage::ShowSTLSSendSource(std::uint8_t source) {
  // An id missing from the list gives index -1, which clears the selection; the connected lambda
  // ignores that -1.
  cmbSTLSSendSource->setCurrentIndex(STLSSendSourceList().ItemOfId(source));
}

void TOutputMonitorsPage::ShowCRMonitorSelect(std::uint8_t selection) {
  // Checks only the button whose index equals selection and clears the rest, so a selection of 5
  // or more leaves all of them unchecked.
  for (std::size_t i = 0; i < btnCRMonitorSelect.size(); ++i) btnCRMonitorSelect[i]->SetChecked(i == selection);
}

void TOutputMonitorsPage::SetCRMonitorAPF(bool on) { btnCRMonitorAPF->SetChecked(on); }
void TOutputMonitorsPage::SetCRMonitorSplit(bool on) { btnCRMonitorSplit->SetChecked(on); }
void TOutputMonitorsPage::SetCRMonitorPreview(bool on) { btnCRMonitorPREVIEW->SetChecked(on); }

void TOutputMonitorsPage::ShowCRPresetSource(std::uint8_t preset, std::uint8_t source) {
  // For presets 0..3, Proc. is ticked only when the source equals that preset's processed bus; any
  // other source, including the plain bus, unticks it. Preset 4 selects the matching combo item,
  // and any other preset changes nothing.
  if (preset < kCRBusPresetCount)
    chkCRMonitorPresetSource[preset]->setChecked(source == CRBusPresetSource(preset, true));
  else if (preset == kCRUserPreset)
    cmbCRMonitorUserPresetSource->setCurrentIndex(CRUserPresetSourceList().ItemOfId(source));
}

QWidget* TOutputMonitorsPage::PresetEditor(std::uint8_t preset) const {
  // Uses the same mapping as ShowCRPresetSource. nullptr for presets above kCRUserPreset tells
  // ShowCRPresetEditor to do nothing.
  if (preset < kCRBusPresetCount) return chkCRMonitorPresetSource[preset];
  return preset == kCRUserPreset ? cmbCRMonitorUserPresetSource : nullptr;
}

}  // namespace mpu::pages
