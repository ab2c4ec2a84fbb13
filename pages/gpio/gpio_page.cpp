/*
 * Builds the GPIO page as a tab set of four circuit sub-pages and one soft-trigger sub-page. Each
 * circuit sub-page has a port list and up to four circuit-side groups, whose widgets are stored in
 * FGroups. Any edit in a group sends that side's whole configuration, with the circuit number
 * derived from the selected port. RefreshPage requests the shown tab's circuit parameters or
 * soft-function states, and HandleReport puts the replies back into the groups, but only for the
 * port currently selected, or onto the trigger buttons and LEDs. Changing the tab or the port
 * re-requests while this page is active, and the repeating rule keeps Repeating enabled only on
 * momentary, non-TBU outputs.
 */
#include "pages/gpio/gpio_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

#include "controls/sr_led.h"
#include "controls/sr_speed_button.h"
#include "pages/kit/disabled_reason.h"
#include "pages/kit/spin_edit.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

using namespace gpio;

namespace {

// Sub-pages in tab order.
const char* const kSubPageCaptions[kGpioSubPageCount] = {"AES / LINE", "TBU", "PROGRAMMABLE",
                                                         "AUXILIARY", "SOFT TRIGGERS"};
// Indexed by GpioSubPage and used as the sub-page widgets' object names.
const char* const kSubPageNames[kGpioSubPageCount] = {
    "tabGPIOInSource", "tabGPIOTbu", "tabGPIOProg", "tabGPIOAux", "tabGPIOSoftTriggers"};
// Name parts of the controls, per circuit sub-page.
const char* const kNameParts[kCircuitSubPageCount] = {"InSource", "Tbu", "Prog", "Aux"};
// Indexed by GroupSlot: the two inputs, then the two outputs.
const char* const kGroupCaptions[TGpioPage::kGroupSlotCount] = {" Input A ", " Input B ",
                                                                " Output A ", " Output B "};

const QColor kLime(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kHeadingColor(0, 70, 150);

// "cmb" + "Prog" + "Function" + "GPO" + "2".
QString ControlName(const char* kind, GpioSubPage page, const char* what, bool output,
                    bool second) {
  // An empty `what` simply drops out, so a first output's group box is named "grp" + part +
  // "GPO1".
  return QStringLiteral("%1%2%3%4%5")
      .arg(kind, kNameParts[page], what, output ? "GPO" : "GPI", second ? "2" : "1");
}

// The pulse length editor: steps of 100 ms, page steps of 500 ms.
class TPulseLengthEdit : public TSpinEdit {
 public:
  explicit TPulseLengthEdit(QWidget* parent) : TSpinEdit(parent) {
    setRange(TGpioPage::kPulseLengthMin, TGpioPage::kPulseLengthMax);
    setSingleStep(TGpioPage::kPulseLengthStep);
    setValue(TGpioPage::kPulseLengthMin);
    SetPageStep(TGpioPage::kPulseLengthPageStep);
    // Without acceleration, holding an arrow keeps moving by single 100 ms steps instead of
    // speeding up.
    setAccelerated(false);
  }
};

QComboBox* MakeCombo(const QString& name, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Room for the "not in list" placeholder as well.
  combo->setMinimumContentsLength(18);
  return combo;
}

QCheckBox* MakeCheck(const QString& name, const char* caption, const char* hint, QWidget* parent) {
  auto* check = new QCheckBox(caption, parent);
  check->setObjectName(name);
  check->setToolTip(hint);
  return check;
}

TSRSpeedButton* MakeButton(const QString& name, const char* caption, const char* hint,
                           QWidget* parent) {
  auto* button = new TSRSpeedButton(caption, parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  // The button shows the unit's state: a click asks, the report sets it.
  button->SetAutoCheck(false);
  button->setMinimumHeight(30);
  return button;
}

TSRLED* MakeLed(const QString& name, const char* caption, const char* hint, const QColor& color,
                QWidget* parent) {
  auto* led = new TSRLED(parent);
  led->setObjectName(name);
  led->SetCaption(caption);
  led->setToolTip(hint);
  led->SetLedColor(color);
  led->SetChecked(false);
  return led;
}

QString Text(std::string_view text) {
  // Built from pointer and length, so the view does not need a terminating null.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a soft trigger's button and input LED read while it is not active.
constexpr const char* kInactiveCaption = "inactive";

// The placeholder a list shows when a report named an entry it has not.
QString NotInList(std::uint16_t id) {
  return QStringLiteral("<not in list: %1>").arg(id);
}

// What a report sets in a group's function and "Assign" lists: the item
// that shows the id, or no selection with a placeholder naming it.
void ShowListItem(QComboBox* list, int item, std::uint16_t id) {
  // A negative item means the id is not in the list. Index -1 clears the selection, so the
  // placeholder naming the id is what the list shows.
  if (item < 0) list->setPlaceholderText(NotInList(id));
  list->setCurrentIndex(item);
}


}  // namespace

// The fields both circuit sides report: flags count only when exactly 1.
template <class R>
void TGpioPage::ShowCircuitSide(const CircuitGroup& g, const R& r) {
  g.NormallyClosed->setChecked(r.NormallyClosed == 1);
  g.Momentary->setChecked(r.Momentary == 1);
  // ItemOfId maps the reported id to its list position; the list items were added in the same
  // order, so positions match.
  ShowListItem(g.Function, g.Functions->ItemOfId(r.FunctionId), r.FunctionId);
  // Only the TBU and programmable groups get an Assign list, so the else branch serves the
  // programmable page.
  if (g.Assign)
    ShowListItem(g.Assign,
                 g.Page == gspTbu ? TbuAssignItem(r.InSourceId) : ProgAssignItem(r.InSourceId),
                 r.InSourceId);
}

// Tabs are added in page-number order with soft triggers last, so RefreshPage can cast the current
// tab index straight back to a GpioSubPage.
TGpioPage::TGpioPage(TPageHost& host, QWidget* parent) : TMainPage(host, "AdvOfficePage3", parent) {
  pcGPIOCircuits = new QTabWidget(this);
  pcGPIOCircuits->setObjectName("pcGPIOCircuits");
  for (int page = 0; page < kCircuitSubPageCount; ++page) {
    QWidget* sub = BuildCircuitPage(static_cast<GpioSubPage>(page));
    pcGPIOCircuits->addTab(sub, kSubPageCaptions[page]);
  }
  pcGPIOCircuits->addTab(BuildSoftTriggerPage(), kSubPageCaptions[gspSoftTriggers]);
  pcGPIOCircuits->setCurrentIndex(0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(pcGPIOCircuits);

  // Showing another tab requests that tab's circuits or trigger states.
  connect(pcGPIOCircuits, &QTabWidget::currentChanged, this, [this] { RefreshIfActive(); });
}

// ---------------------------------------------------------------------------
// Building

QWidget* TGpioPage::BuildCircuitPage(GpioSubPage page) {
  auto* sub = new QWidget(pcGPIOCircuits);
  sub->setObjectName(kSubPageNames[page]);

  auto* portRow = new QHBoxLayout();
  auto* portLabel = new QLabel("Port", sub);
  QComboBox* port = MakeCombo(QStringLiteral("cmb%1GPIO").arg(kNameParts[page]), sub);
  // One item per port, in PortsOf order, so the list index is the index into PortsOf that
  // SelectedPort relies on.
  for (const GpioPort& p : PortsOf(page)) port->addItem(Text(p.Caption));
  port->setCurrentIndex(0);
  port->setMinimumWidth(120);
  portLabel->setBuddy(port);
  portRow->addWidget(portLabel);
  portRow->addWidget(port);
  portRow->addStretch(1);
  // Kept so that CircuitOf, ReportedGroup and UpdateControlStates can reach the selection.
  FPortSelectors[static_cast<std::size_t>(page)] = port;
  // Another port means other circuits, so they are requested again.
  connect(port, &QComboBox::currentIndexChanged, this, [this] { RefreshIfActive(); });

  // Circuit A in the upper row, circuit B in the lower; inputs left,
  // outputs right.
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(10);
  for (int slot = 0; slot < kGroupSlotCount; ++slot) {
    // The skipped slot's Box stays null; Group, ReportedGroup and every loop over FGroups test Box
    // for that reason.
    if (page == gspTbu && slot == gsInputB) continue;  // the TBU has one input
    QGroupBox* box = BuildGroup(page, static_cast<GroupSlot>(slot), sub);
    const bool output = slot >= gsOutputA;
    const bool second = slot == gsInputB || slot == gsOutputB;
    // Row from second, column from output: gsOutputB lands at row 1, column 1, and gsInputA at row
    // 0, column 0.
    grid->addWidget(box, second ? 1 : 0, output ? 1 : 0);
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(sub);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(portRow);
  layout->addLayout(grid);
  layout->addStretch(1);
  return sub;
}

QGroupBox* TGpioPage::BuildGroup(GpioSubPage page, GroupSlot slot, QWidget* parent) {
  // Fills the slot in FGroups in place. Page, Output and Second are what CircuitOf, SendGroup and
  // the repeating rule read later.
  CircuitGroup& g = GroupAt(page, slot);
  g.Page = page;
  g.Output = slot >= gsOutputA;
  g.Second = slot == gsInputB || slot == gsOutputB;
  const bool out = g.Output;
  const bool second = g.Second;

  g.Box = new QGroupBox(kGroupCaptions[slot], parent);
  g.Box->setObjectName(ControlName("grp", page, "", out, second));
  // Lists and the pulse length on the left, the check boxes beside them.
  auto* grid = new QGridLayout(g.Box);
  grid->setHorizontalSpacing(10);
  // Fields use columns 0 and 1 and the check boxes column 3; column 2 is an empty gap, and column
  // 4 takes the spare width.
  grid->setColumnMinimumWidth(2, 16);
  grid->setColumnStretch(4, 1);
  int fieldRow = 0;
  // Lists fill the column, so that Function and Assign line up.
  auto addField = [&](const char* caption, QWidget* field, Qt::Alignment alignment = {}) {
    auto* label = new QLabel(caption, g.Box);
    label->setBuddy(field);
    grid->addWidget(label, fieldRow, 0);
    grid->addWidget(field, fieldRow++, 1, alignment);
  };
  int checkRow = 0;
  auto addCheck = [&](QCheckBox* check) { grid->addWidget(check, checkRow++, 3); };

  // The combo items follow Items() one for one, so a combo index is a list item index for ItemOfId
  // and IdOfItem.
  g.Functions = &FunctionList(FunctionListOf(page, out));
  g.Function = MakeCombo(ControlName("cmb", page, "Function", out, second), g.Box);
  for (const GpioFunctionItem& item : g.Functions->Items()) {
    g.Function->addItem(QString::fromStdString(item.Caption));
    // Headings stand out by colour (a bold font would not fit the popup).
    if (item.Heading)
      g.Function->setItemData(g.Function->count() - 1, kHeadingColor, Qt::ForegroundRole);
  }
  g.Function->setCurrentIndex(0);
  addField("Function", g.Function);

  if (page == gspTbu || page == gspProg) {
    g.Assign = MakeCombo(ControlName("cmb", page, "Assignment", out, second), g.Box);
    if (page == gspTbu) {
      for (std::string_view item : kTbuAssignItems) g.Assign->addItem(Text(item));
      // The TBU list starts on its own entry, which SendGroup turns into the port's source.
      g.Assign->setCurrentIndex(kTbuAssignTbu);
    } else {
      for (const GpioAssignItem& item : ProgAssignList()) g.Assign->addItem(Text(item.Caption));
      g.Assign->setCurrentIndex(0);  // "AUX"
    }
    addField("Assign", g.Assign);
  }

  if (out) {
    g.NormallyClosed =
        MakeCheck(ControlName("chk", page, "NormallyClosed", out, second), "Normally closed",
                  "Output is inactive when contact is closed", g.Box);
    g.Momentary = MakeCheck(ControlName("chk", page, "Momentary", out, second), "Momentary",
                            "Toggles bewteen latching and momentary pulse", g.Box);
    g.Repeating = MakeCheck(ControlName("chk", page, "Repeating", out, second), "Repeating",
                            "Toggles between single-shot and repeating pulse", g.Box);
    g.PulseLength = new TPulseLengthEdit(g.Box);
    g.PulseLength->setObjectName(ControlName("edit", page, "PulseLength", out, second));
    g.PulseLength->setToolTip("Momentary pulse length in steps of 100ms");
    addField("Pulse Length (ms)", g.PulseLength, Qt::AlignLeft);
    addCheck(g.NormallyClosed);
    addCheck(g.Momentary);
    addCheck(g.Repeating);
  } else {
    g.NormallyClosed = MakeCheck(
        ControlName("chk", page, "NormallyClosed", out, second), "Inverted",
        "When checked, the function will be activated when the circuit is inactive", g.Box);
    g.Momentary =
        MakeCheck(ControlName("chk", page, "Momentary", out, second), "Momentary",
                  "Toggles bewteen a latching (level) or momentary (pulse) triggered input", g.Box);
    addCheck(g.NormallyClosed);
    addCheck(g.Momentary);
  }
  // Stretching the row below the taller column keeps both columns at the top. An output with
  // Assign fills field rows 0–2 and check rows 0–2, so row 3 stretches.
  grid->setRowStretch(std::max(fieldRow, checkRow), 1);

  // Any change sends the whole circuit side.
  const CircuitGroup* group = &g;
  // The lambda holds a pointer to the slot in FGroups, so it reads the widgets as they are when
  // the signal fires.
  auto send = [this, group] { SendGroup(*group); };
  connect(g.Function, &QComboBox::currentIndexChanged, this, send);
  if (g.Assign) connect(g.Assign, &QComboBox::currentIndexChanged, this, send);
  connect(g.NormallyClosed, &QCheckBox::toggled, this, send);
  connect(g.Momentary, &QCheckBox::toggled, this, send);
  if (out) {
    // Every step of the pulse length sends the group again.
    connect(g.PulseLength, &QSpinBox::valueChanged, this, send);
    connect(g.Repeating, &QCheckBox::toggled, this, send);
    // On non-TBU outputs, Momentary drives whether Repeating is enabled. The event filter on the
    // box re-applies this rule whenever the box itself is enabled or disabled.
    if (page != gspTbu) {
      connect(g.Momentary, &QCheckBox::toggled, this,
              [this, group] { ApplyRepeatingRule(*group); });
      g.Box->installEventFilter(this);
    }
  }
  return g.Box;
}

QWidget* TGpioPage::BuildSoftTriggerPage() {
  auto* sub = new QWidget(pcGPIOCircuits);
  sub->setObjectName(kSubPageNames[gspSoftTriggers]);

  auto* triggers = new QGroupBox(" GENERAL PURPOSE TRIGGERS  ", sub);
  triggers->setObjectName("grpGPTriggers");
  auto* grid = new QGridLayout(triggers);
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  auto* outputHeading = new QLabel("OUTPUT", triggers);
  auto* inputHeading = new QLabel("INPUT", triggers);
  outputHeading->setAlignment(Qt::AlignCenter);
  inputHeading->setAlignment(Qt::AlignCenter);
  grid->addWidget(outputHeading, 0, 1);
  grid->addWidget(inputHeading, 0, 2);
  // Row 0 holds the OUTPUT and INPUT headings, so trigger t sits in row t + 1.
  for (int t = 0; t < kSoftTriggerCount; ++t) {
    const int row = t + 1;
    grid->addWidget(new QLabel(QStringLiteral("Trigger %1").arg(t + 1), triggers), row, 0);
    TSRSpeedButton* out = MakeButton(QStringLiteral("btnSoftTriggerOut%1").arg(t + 1), "ACTIVE",
                                     "Toggle AUX Soft Trigger Output", triggers);
    // SoftTriggerClicked maps this tag (the trigger index) to its soft function.
    out->SetTag(t);
    // The caption tells the state, not only the lamp.
    out->SetCaptionOff(kInactiveCaption);
    out->setMinimumWidth(110);
    connect(out, &TSRSpeedButton::OnClick, this,
            [this](TSRSpeedButton* b) { SoftTriggerClicked(b); });
    btnSoftTriggerOut[static_cast<std::size_t>(t)] = out;
    grid->addWidget(out, row, 1);
    TSRLED* in = MakeLed(QStringLiteral("ledAuxGPITriggerIn%1").arg(t + 1), "ACTIVE",
                         "AUX Soft Trigger Input Status", kYellow, triggers);
    in->SetCaptionOff(kInactiveCaption);
    ledAuxGPITriggerIn[static_cast<std::size_t>(t)] = in;
    grid->addWidget(in, row, 2);
  }
  grid->setColumnStretch(3, 1);

  // "DTX ON" and " ON-AIR  LIVE LOG" send their soft function unless a
  // client holds it.
  auto heldButton = [this](const char* name, const char* caption, const char* hint,
                           std::uint16_t function, QWidget* parent) {
    TSRSpeedButton* button = MakeButton(name, caption, hint, parent);
    button->setMinimumWidth(170);
    connect(button, &TSRSpeedButton::OnClick, this,
            [this, function](TSRSpeedButton* b) { HeldSoftFunctionClicked(b, function); });
    return button;
  };

  auto* cta = new QGroupBox(" CTA GPIO ", sub);
  cta->setObjectName("grpCTAGPIO");
  auto* ctaGrid = new QGridLayout(cta);
  btnCTAGPOutputLog = heldButton("btnCTAGPOutputLog", " ON-AIR  LIVE LOG", "Toggle OnAir LOG GPO",
                                 MPU_SOFTFUNC_CTA_LIVELOG, cta);
  ledCTAGPInputOnAir = MakeLed("ledCTAGPInputOnAir", "ON AIR", "CTA ONAIR GPI Status", kLime, cta);
  ledCTAGPInputOnAir->SetCaptionOff("off air");
  ctaGrid->addWidget(btnCTAGPOutputLog, 0, 0, 1, 2);
  ctaGrid->addWidget(new QLabel("OnAir", cta), 1, 0);
  ctaGrid->addWidget(ledCTAGPInputOnAir, 1, 1);
  ctaGrid->setColumnStretch(2, 1);

  auto* dtx = new QGroupBox(" DTX  MODE", sub);
  dtx->setObjectName("grpDTXMode");
  auto* dtxLayout = new QHBoxLayout(dtx);
  btnDTXMode =
      heldButton("btnDTXMode", "DTX ON", "Toggle CTA LOG GPO", MPU_SOFTFUNC_DTX_ACTIVE, dtx);
  btnDTXMode->SetCaptionOff("DTX OFF");
  dtxLayout->addWidget(btnDTXMode);
  dtxLayout->addStretch(1);

  // Enabled and disabled as one set by UpdateControlStates.
  FSoftGroups = {triggers, cta, dtx};

  auto* right = new QVBoxLayout();
  right->addWidget(cta);
  right->addWidget(dtx);
  right->addStretch(1);
  auto* layout = new QHBoxLayout(sub);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(12);
  layout->addWidget(triggers, 0, Qt::AlignTop);
  layout->addLayout(right);
  layout->addStretch(1);
  return sub;
}

// ---------------------------------------------------------------------------
// Lookups

TGpioPage::CircuitGroup& TGpioPage::GroupAt(GpioSubPage page, GroupSlot slot) {
  // Unlike Group, no range check is made, and the slot is returned even when its Box was never
  // built.
  return FGroups[static_cast<std::size_t>(page)][static_cast<std::size_t>(slot)];
}

// Returns null for an out-of-range page or slot, and for the TBU's missing second input.
const TGpioPage::CircuitGroup* TGpioPage::Group(GpioSubPage page, GroupSlot slot) const {
  if (page < 0 || page >= kCircuitSubPageCount || slot < 0 || slot >= kGroupSlotCount)
    return nullptr;
  const CircuitGroup& g = FGroups[static_cast<std::size_t>(page)][static_cast<std::size_t>(slot)];
  return g.Box ? &g : nullptr;
}

QComboBox* TGpioPage::PortSelector(GpioSubPage page) const {
  return page >= 0 && page < kCircuitSubPageCount ? FPortSelectors[static_cast<std::size_t>(page)]
                                                  : nullptr;
}

const GpioPort* TGpioPage::SelectedPort(GpioSubPage page) const {
  const auto ports = PortsOf(page);
  QComboBox* selector = PortSelector(page);
  const int item = selector ? selector->currentIndex() : -1;
  // Returns null when nothing is selected (index -1) or the index lies past the port table.
  if (item < 0 || item >= static_cast<int>(ports.size())) return nullptr;
  return &ports[static_cast<std::size_t>(item)];
}

// Returns kNoCircuit when no port is selected.
std::uint8_t TGpioPage::CircuitOf(const CircuitGroup& group) const {
  const GpioPort* port = SelectedPort(group.Page);
  if (!port) return kNoCircuit;
  // Ports with a source of their own take that source's circuits.
  if (group.Page == gspInSource || group.Page == gspTbu)
    return GpioCircuitForSource(port->SourceId, group.Second);
  // Other pages number circuits from the port's first circuit; with FirstCircuit 10, side B is
  // circuit 11.
  return static_cast<std::uint8_t>(port->FirstCircuit + (group.Second ? 1 : 0));
}

// ---------------------------------------------------------------------------
// Sending

void TGpioPage::SendGroup(const CircuitGroup& g) {
  // Nothing is sent while the host cannot send or no port gives a circuit.
  if (!Host.CanSend()) return;
  const std::uint8_t circuit = CircuitOf(g);
  if (circuit == kNoCircuit) return;

  // The source the circuit serves; nothing is sent for an unselected
  // assignment.
  std::optional<std::uint16_t> source;
  switch (g.Page) {
    case gspInSource:
      // SelectedPort cannot be null here, because CircuitOf already found a port.
      source = SelectedPort(g.Page)->SourceId;
      break;
    case gspTbu: {
      // The TBU entry serves the port's own source and AUX serves source 0. Any other index,
      // including -1 left by a report, leaves source empty.
      const int assign = g.Assign->currentIndex();
      if (assign == kTbuAssignTbu)
        source = SelectedPort(g.Page)->SourceId;
      else if (assign == kTbuAssignAux)
        source = 0;
      break;
    }
    case gspProg:
      // ProgAssignSource decides which indexes have a source; an empty result stops the send
      // below.
      source = ProgAssignSource(g.Assign->currentIndex());
      break;
    default:
      // The auxiliary page always sends source 0.
      source = 0;
      break;
  }
  const char* side = g.Output ? "GPO" : "GPI";
  if (!source) {
    Host.LogMessage(
        QStringLiteral("%1 circuit %2 not sent: no assignment selected").arg(side).arg(circuit));
    return;
  }
  // A list left without a selection by a report has no function to send;
  // sending one anyway would overwrite the unit's.
  const std::optional<std::uint16_t> function = g.Functions->IdOfItem(g.Function->currentIndex());
  if (!function) {
    Host.LogMessage(
        QStringLiteral("%1 circuit %2 not sent: no function selected").arg(side).arg(circuit));
    return;
  }
  // Only outputs carry the pulse length and Repeating; inputs send Momentary and NormallyClosed
  // with the function.
  if (g.Output)
    SetGPOConfig(circuit, *source, g.PulseLength->value(), g.Momentary->isChecked(),
                      g.Repeating->isChecked(), g.NormallyClosed->isChecked(), *function);
  else
    SetGPIConfig(circuit, *source, g.Momentary->isChecked(), g.NormallyClosed->isChecked(),
                      *function);
}

void TGpioPage::SetGPIConfig(std::uint8_t Circuit, std::uint16_t S, bool Momentary, bool NormallyClosed,
                             int Function) {
  // The same checks are repeated here, so direct calls are guarded as well.
  if (Host.CanSend() && Circuit != kNoCircuit)
    Host.SendCommand(cmd::GPIConfig(Circuit, S, Momentary, NormallyClosed, Function));
}

void TGpioPage::SetGPOConfig(std::uint8_t Circuit, std::uint16_t S, int Interval, bool Momentary, bool Repeating,
                             bool NormallyClosed, int Function) {
  if (Host.CanSend() && Circuit != kNoCircuit)
    Host.SendCommand(cmd::GPOConfig(Circuit, S, Interval, Momentary, Repeating, NormallyClosed, Function));
}

void TGpioPage::SoftTriggerClicked(TSRSpeedButton* button) {
  // The command asks for the opposite of the shown state. The button does not check itself, so it
  // changes only when the out-status report arrives.
  if (Host.Updating() || Host.MPU().ConnectionStatus() != csOpened) return;
  Host.SendCommand(cmd::SoftFunction(SoftTriggerFunction(button->Tag()), !button->Checked()));
}

void TGpioPage::HeldSoftFunctionClicked(TSRSpeedButton* button, std::uint16_t function) {
  // A non-zero tag means the function is held, so the click is ignored. Only DTX asks for
  // confirmation before sending.
  if (button->Tag() != 0 || Host.MPU().ConnectionStatus() != csOpened) return;
  const bool on = !button->Checked();
  if (function == MPU_SOFTFUNC_DTX_ACTIVE &&
      !ConfirmOnAirAction(Host, on ? QStringLiteral("Switch DTX mode on?") : QStringLiteral("Switch DTX mode off?")))
    return;
  Host.SendCommand(cmd::SoftFunction(function, on));
}

void TGpioPage::SetDTXModeTag(int Tag) {
  // The tag both sets the shown state and blocks clicks while it is non-zero.
  btnDTXMode->SetChecked(Tag != 0);
  btnDTXMode->SetTag(Tag);
}

void TGpioPage::SetLiveLogTag(int Tag) {
  btnCTAGPOutputLog->SetChecked(Tag != 0);
  btnCTAGPOutputLog->SetTag(Tag);
}

// ---------------------------------------------------------------------------
// Requests and reports

void TGpioPage::RefreshPage() {
  TAldraneMPU& mpu = Host.MPU();
  const auto page = static_cast<GpioSubPage>(pcGPIOCircuits->currentIndex());
  // The soft-trigger tab asks for every input and output soft-function state in the refresh
  // tables.
  if (page == gspSoftTriggers) {
    for (std::uint16_t f : kSoftFunctionInRefresh) mpu.RequestSoftFunctionInStatus(f);
    for (std::uint16_t f : kSoftFunctionOutRefresh) mpu.RequestSoftFunctionOutStatus(f);
    return;
  }
  if (page < 0 || page >= kCircuitSubPageCount) return;
  // Input A exists on every circuit page, so it gives the first circuit. Output B gives the
  // second, because the TBU has no input B.
  const CircuitGroup* inputA = Group(page, gsInputA);
  const std::uint8_t first = CircuitOf(*inputA);
  // Without a selected port the second circuit would be missing too, so nothing is requested.
  if (first == kNoCircuit) return;  // no port selected
  mpu.RequestGPInputCircuitParams(first);
  mpu.RequestGPOutputCircuitParams(first);
  const std::uint8_t second = CircuitOf(*Group(page, gsOutputB));
  // The TBU's second circuit has no input, so only its output is requested.
  if (page != gspTbu) mpu.RequestGPInputCircuitParams(second);
  mpu.RequestGPOutputCircuitParams(second);
}

void TGpioPage::RefreshIfActive() {
  // Tab and port changes trigger a refresh only while this page is the active one.
  if (Host.ActivePageIndex() == pgGPIO) Host.RefreshActivePage();
}

TGpioPage::CircuitGroup* TGpioPage::ReportedGroup(unsigned circuit, bool output) {
  const std::optional<GpioPortRef> port = PortOfCircuit(circuit);
  // Reports for a port other than the one selected are dropped, so they cannot overwrite the shown
  // groups.
  if (!port || PortSelector(port->Page)->currentIndex() != port->Item) return nullptr;
  // Odd circuit numbers are side B; circuit 7 as an output goes to gsOutputB.
  const bool second = (circuit & 1u) != 0;
  const GroupSlot slot = output ? (second ? gsOutputB : gsOutputA) : (second ? gsInputB : gsInputA);
  CircuitGroup& g = GroupAt(port->Page, slot);
  return g.Box ? &g : nullptr;  // TBU circuits 41 and 43 have no input
}

void TGpioPage::HandleReport(const TMPUResponseMsg& Msg) {
  switch (Msg.Opcode()) {
    case MPU_OP_GPI_CONFIG: ShowGPIConfig(Msg.GPInputCircuitConfig()); break;
    case MPU_OP_GPO_CONFIG: ShowGPOConfig(Msg.GPOutputCircuitConfig()); break;
    case MPU_OP_SOFTFUNC_IN_STATUS: {
      const auto r = Msg.SoftFunctionTrigger();
      // Only the low byte is compared with the soft-function constants. The on-air input is also
      // passed on through OnAirStatusChanged.
      const auto function = static_cast<std::uint8_t>(r.FunctionId & 0xFF);
      ShowSoftFunctionInStatus(function, r.Active != 0);
      if (function == MPU_SOFTFUNC_CTA_ONAIR) emit OnAirStatusChanged(r.Active != 0);
      break;
    }
    case MPU_OP_SOFTFUNC_OUT_STATUS: {
      const auto r = Msg.SoftFunctionTrigger();
      ShowSoftFunctionOutStatus(static_cast<std::uint8_t>(r.FunctionId & 0xFF), r.Active != 0);
      break;
    }
    default: break;
  }
}

void TGpioPage::ShowGPIConfig(const TMPUGPInputConfigMessage& r) {
  // Dropped when the circuit's port is not selected or has no such group.
  if (const CircuitGroup* g = ReportedGroup(r.CircuitId, false)) ShowCircuitSide(*g, r);
}

void TGpioPage::ShowGPOConfig(const TMPUGPOutputConfigMessage& r) {
  const CircuitGroup* g = ReportedGroup(r.CircuitId, true);
  if (!g) return;
  ShowCircuitSide(*g, r);
  // Repeating and the interval exist only on the output side.
  g->Repeating->setChecked(r.Repeating == 1);
  g->PulseLength->setValue(r.Interval);
}

void TGpioPage::ShowSoftFunctionInStatus(std::uint8_t Function, bool Active) {
  // The trigger functions are taken as consecutive, so the index is Function − TRIG1; TRIG1 + 2
  // lights the third LED.
  if (Function >= MPU_SOFTFUNC_TRIG1 && Function <= MPU_SOFTFUNC_TRIG8)
    ledAuxGPITriggerIn[static_cast<std::size_t>(Function - MPU_SOFTFUNC_TRIG1)]->SetChecked(Active);
  else if (Function == MPU_SOFTFUNC_CTA_ONAIR)
    ledCTAGPInputOnAir->SetChecked(Active);
}

void TGpioPage::ShowSoftFunctionOutStatus(std::uint8_t Function, bool Active) {
  if (Function >= MPU_SOFTFUNC_TRIG1 && Function <= MPU_SOFTFUNC_TRIG8)
    btnSoftTriggerOut[static_cast<std::size_t>(Function - MPU_SOFTFUNC_TRIG1)]->SetChecked(Active);
  else if (Function == MPU_SOFTFUNC_DTX_ACTIVE)
    btnDTXMode->SetChecked(Active);
  else if (Function == MPU_SOFTFUNC_CTA_LIVELOG)
    btnCTAGPOutputLog->SetChecked(Active);
}

// ---------------------------------------------------------------------------
// Enabling

void TGpioPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  // The session status is not used. Opening the connection turns all trigger input LEDs and the
  // on-air LED off until new reports set them.
  const bool open = connection == csOpened;
  for (int page = 0; page < kCircuitSubPageCount; ++page) {
    FPortSelectors[static_cast<std::size_t>(page)]->setEnabled(open);
    for (CircuitGroup& g : FGroups[static_cast<std::size_t>(page)]) {
      if (!g.Box) continue;
      g.Box->setEnabled(open);
      // Repeating is first enabled everywhere; ApplyRepeatingRule then narrows it for non-TBU
      // outputs, so TBU outputs keep it enabled.
      if (g.Repeating) g.Repeating->setEnabled(true);
    }
  }
  for (QGroupBox* box : FSoftGroups) box->setEnabled(open);
  if (open) {
    for (TSRLED* led : ledAuxGPITriggerIn) led->SetChecked(false);
    ledCTAGPInputOnAir->SetChecked(false);
  }
  ApplyRepeatingRule();
}

void TGpioPage::ApplyRepeatingRule() {
  for (auto& groups : FGroups)
    for (const CircuitGroup& g : groups)
      if (g.Box) ApplyRepeatingRule(g);
}

void TGpioPage::ApplyRepeatingRule(const CircuitGroup& g) {
  // Inputs and TBU outputs are skipped.
  if (!g.Output || g.Page == gspTbu) return;  // the TBU boxes are not governed
  // While another page is active nothing changes, so Repeating keeps its last state.
  if (Host.ActivePageIndex() != pgGPIO) return;
  // Repeating is enabled only when its box is enabled and Momentary is checked.
  g.Repeating->setEnabled(g.Box->isEnabled() && g.Momentary->isChecked());
}

bool TGpioPage::eventFilter(QObject* watched, QEvent* event) {
  // Only non-TBU output boxes install this filter, so an enable change on one of them re-applies
  // the rule for its group. The event is still passed on afterwards.
  if (event->type() == QEvent::EnabledChange) {
    for (auto& groups : FGroups)
      for (const CircuitGroup& g : groups)
        if (g.Box == watched) ApplyRepeatingRule(g);
  }
  return TMainPage::eventFilter(watched, event);
}

}  // namespace mpu::pages
