/*
 * Builds a dock that shows a simulated unit's profile and live status and sends it faults. The
 * constructor lays out the profile, state and fault groups in a scroll area, and routes
 * InjectFault and RunScenario to the unit. The fault controls hold one edit per parameter name,
 * and choosing a kind shows only that kind's rows. FaultText joins the values into text that
 * ParseFault reads back on Inject. Errors and file choices go through the host's hooks, and a
 * timer refreshes the status only while the dock is visible.
 */
#include "pages/window/simulated_unit_dock.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "pages/kit/page_host.h"
#include "simulator/simulated_mpu.h"

namespace mpu::pages {

namespace {

// Builds from pointer and length, so the view needs no terminating null.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString Milliseconds(std::chrono::milliseconds ms) { return QStringLiteral("%1 ms").arg(ms.count()); }

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  return b;
}

}  // namespace

TSimulatedUnitDock::TSimulatedUnitDock(TPageHost& host, std::shared_ptr<sim::SimulatedMpu> unit,
                                       const sim::UnitProfile& profile, QWidget* parent)
    : QDockWidget(kTitle, parent), Host(host), FUnit(std::move(unit)) {
  setObjectName("dockSimulatedUnit");
  // It stays while the program runs on the simulated unit; closed, the View
  // menu brings it back.
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
  // Each default captures its own copy of the shared pointer, which keeps the unit alive as long
  // as the callback exists; tests may replace either callback.
  InjectFault = [unit = FUnit](const sim::Fault& fault) { unit->Inject(fault); };
  RunScenario = [unit = FUnit](std::vector<sim::ScenarioStep> steps) { unit->RunScenario(std::move(steps)); };

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(BuildProfile(profile));
  auto* state = new QGroupBox(" State ", body);
  state->setObjectName("grpSimulatedUnitState");
  lblUnitStatus = new QLabel(state);
  lblUnitStatus->setObjectName("lblUnitStatus");
  lblUnitStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* stateLayout = new QVBoxLayout(state);
  stateLayout->addWidget(lblUnitStatus);
  layout->addWidget(state);
  layout->addWidget(BuildFaults());
  layout->addStretch(1);
  body->setMinimumWidth(kBodyWidth);
  // Kept so Place can size a floating dock to the content's height rather than the scroll area's.
  FBody = body;
  // Scrolls rather than squeezes where the screen is small.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("scrSimulatedUnit");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // With the body at least kBodyWidth wide, only vertical scrolling is offered.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(body);
  setWidget(scroll);

  // The timer is only started in showEvent; the call below fills the status label before the dock
  // is first shown.
  FStatusTimer = new QTimer(this);
  FStatusTimer->setInterval(kStatusIntervalMs);
  connect(FStatusTimer, &QTimer::timeout, this, [this] { RefreshStatus(); });
  RefreshStatus();
}

QWidget* TSimulatedUnitDock::BuildProfile(const sim::UnitProfile& profile) {
  auto* group = new QGroupBox(" Profile ", this);
  group->setObjectName("grpSimulatedUnitProfile");
  lblProfileName = new QLabel(QString::fromStdString(profile.Name), group);
  lblProfileName->setObjectName("lblProfileName");
  QFont bold = lblProfileName->font();
  bold.setBold(true);
  lblProfileName->setFont(bold);

  const sim::SimulatorConfig& c = profile.Config;
  const unsigned page = c.PacketPageSize;
  // With PacketPageSize 64, ControlPages 1 and DataPages 4, the line reads control 64 B, data 256
  // B, firmware blocks of 192 B. The guard keeps the unsigned subtraction from wrapping when data
  // is 64 B or less.
  const unsigned dataBytes = page * c.DataPages;
  QStringList lines;
  if (!profile.Summary.empty()) lines << QString::fromStdString(profile.Summary);
  lines << QStringLiteral("Serial number: %1").arg(QString::fromStdString(c.SerialNumber));
  lines << QStringLiteral("Packets: control %1 B, data %2 B (firmware blocks of %3 B)")
               .arg(page * c.ControlPages)
               .arg(dataBytes)
               .arg(dataBytes > 64 ? dataBytes - 64 : 0);
  lines << QStringLiteral("Report revision: %1%2")
               .arg(c.ReportRevision)
               .arg(c.RevisionOverrides.empty() ? QString() : QStringLiteral(" (some opcodes differ)"));
  // The minor number is padded to two digits, so major 1 and minor 5 show as "1.05".
  lines << QStringLiteral("Host firmware: %1.%2").arg(c.HostFirmwareMajor).arg(c.HostFirmwareMinor, 2, 10, QChar('0'));
  // Consoles is optional; without it this line is left out.
  if (c.Consoles)
    lines << QStringLiteral("Consoles: %1 listed (%2 strips), at most %3")
                 .arg(c.Consoles->ConsoleCount)
                 .arg(c.Consoles->StripCount)
                 .arg(c.Consoles->MaxConsoles);
  lines << QStringLiteral("Answer latency: %1").arg(Milliseconds(c.AnswerLatency));
  lines << QStringLiteral("Programming: erase %1, %2 per block")
               .arg(Milliseconds(c.ProgramEraseTime), Milliseconds(c.ProgramBlockTime));
  lblProfileDetails = new QLabel(lines.join('\n'), group);
  lblProfileDetails->setObjectName("lblProfileDetails");
  lblProfileDetails->setWordWrap(true);
  lblProfileDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(lblProfileName);
  groupLayout->addWidget(lblProfileDetails);
  return group;
}

QWidget* TSimulatedUnitDock::BuildFaults() {
  auto* group = new QGroupBox(" Faults ", this);
  group->setObjectName("grpSimulatedUnitFaults");

  btnUnplug = MakeButton(group, "btnUnplug", "Unplug", "Pull the unit's cable");
  btnReplug = MakeButton(group, "btnReplug", "Replug", "Plug the unit's cable back in");
  btnClearFaults =
      MakeButton(group, "btnClearFaults", "Clear", "End silence, disarm every answer fault and stop the scenario");
  auto* quick = new QHBoxLayout;
  quick->addWidget(btnUnplug);
  quick->addWidget(btnReplug);
  quick->addWidget(btnClearFaults);

  cmbFaultKind = new QComboBox(group);
  cmbFaultKind->setObjectName("cmbFaultKind");
  // Items are added in FaultKinds() order, so a combo index is also an index into that list, which
  // FaultKindChanged and FaultText rely on.
  for (const sim::FaultKindInfo& kind : sim::FaultKinds()) {
    cmbFaultKind->addItem(Text(kind.Name));
    cmbFaultKind->setItemData(cmbFaultKind->count() - 1, Text(kind.Summary), Qt::ToolTipRole);
  }
  lblFaultSummary = new QLabel(group);
  lblFaultSummary->setObjectName("lblFaultSummary");
  lblFaultSummary->setWordWrap(true);

  FParameterForm = new QFormLayout;
  FParameterForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  FParameterForm->addRow("Fault", cmbFaultKind);
  FParameterForm->addRow(lblFaultSummary);
  // One row per parameter name, in the order the kinds first name them.
  for (const sim::FaultKindInfo& kind : sim::FaultKinds())
    for (const sim::FaultParameter& parameter : kind.Parameters) {
      // Kinds that share a parameter name share one edit and one form row, so a value typed for
      // one kind stays when switching to another kind that takes it.
      const std::string name(parameter.Name);
      if (editFaultParameter.count(name) != 0) continue;
      auto* edit = new QLineEdit(group);
      edit->setObjectName(QStringLiteral("editFault_%1").arg(QString::fromStdString(name)));
      edit->setClearButtonEnabled(true);
      editFaultParameter.emplace(name, edit);
      FParameterForm->addRow(QString::fromStdString(name), edit);
      // Editing refreshes the fault text and hides an earlier problem; Return injects at once.
      connect(edit, &QLineEdit::textChanged, this, [this] { UpdateFaultText(); });
      connect(edit, &QLineEdit::returnPressed, this, [this] { InjectClick(); });
    }

  editFaultText = new QLineEdit(group);
  editFaultText->setObjectName("editFaultText");
  editFaultText->setReadOnly(true);
  editFaultText->setToolTip("The fault in the form the command line's --fault and scenario files take");
  lblFaultProblem = new QLabel(group);
  lblFaultProblem->setObjectName("lblFaultProblem");
  lblFaultProblem->setWordWrap(true);
  lblFaultProblem->setStyleSheet("color: #b00000;");
  btnInjectFault = MakeButton(group, "btnInjectFault", "Inject", "Make the unit show this fault now");
  btnRunScenario =
      MakeButton(group, "btnRunScenario", "Run Scenario...", "Run a file of timed faults (one \"MS FAULT\" a line)");
  auto* actions = new QHBoxLayout;
  actions->addWidget(btnInjectFault);
  actions->addStretch(1);
  actions->addWidget(btnRunScenario);

  auto* layout = new QVBoxLayout(group);
  layout->addLayout(quick);
  layout->addLayout(FParameterForm);
  layout->addWidget(editFaultText);
  layout->addWidget(lblFaultProblem);
  layout->addLayout(actions);

  connect(cmbFaultKind, &QComboBox::currentIndexChanged, this, [this] { FaultKindChanged(); });
  connect(btnInjectFault, &QPushButton::clicked, this, [this] { InjectClick(); });
  connect(btnRunScenario, &QPushButton::clicked, this, [this] { RunScenarioClick(); });
  connect(btnUnplug, &QPushButton::clicked, this, [this] { Inject(sim::Fault{sim::FaultKind::Unplug}); });
  connect(btnReplug, &QPushButton::clicked, this, [this] { Inject(sim::Fault{sim::FaultKind::Replug}); });
  connect(btnClearFaults, &QPushButton::clicked, this, [this] { Inject(sim::Fault{sim::FaultKind::Clear}); });
  // Fills the summary and hides the rows of other kinds before the dock is first shown.
  FaultKindChanged();
  return group;
}

void TSimulatedUnitDock::Place(QMainWindow& window) {
  window.addDockWidget(Qt::RightDockWidgetArea, this);
  // Falls back to the primary screen when the window has none yet.
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  const int wanted = window.width() + sizeHint().width();
  // For example, a 1000-pixel window and a 360-pixel dock on a 1920-pixel-wide area fit, so the
  // window becomes 1360 wide with the dock inside it.
  if (screen && wanted <= screen->availableGeometry().width()) {
    // The pages keep their room: the window grows by the dock.
    window.resize(wanted, window.height());
    return;
  }
  // Beside the window, at the screen's right edge and below the window's
  // connection bar, as tall as its content or the screen allow.
  setFloating(true);
  if (screen) {
    const QRect area = screen->availableGeometry();
    const int width = sizeHint().width();
    // The top stays at least 200 pixels above the area's bottom, and the height is cut to what
    // remains below it.
    const int top = std::min(window.frameGeometry().top() + kFloatingTopOffset, area.bottom() - 200);
    const int height = std::min(FBody->sizeHint().height() + kFloatingTitleHeight, area.bottom() - top);
    // The left edge sits just right of the window and moves left so the dock fits on screen, but
    // never past the area's left edge.
    setGeometry(std::max(area.left(), std::min(window.frameGeometry().right() + 1, area.right() - width)), top,
                width, height);
  }
}

void TSimulatedUnitDock::FaultKindChanged() {
  const int index = cmbFaultKind->currentIndex();
  const auto kinds = sim::FaultKinds();
  // An empty combo gives index -1, and nothing is changed then.
  if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) return;
  const sim::FaultKindInfo& kind = kinds[static_cast<std::size_t>(index)];
  // What the kind does and what each of its parameters means.
  QStringList summary{Text(kind.Summary)};
  for (const sim::FaultParameter& parameter : kind.Parameters)
    summary << Text(parameter.Name) + ": " + Text(parameter.Meaning);
  lblFaultSummary->setText(summary.join('\n'));
  // Rows of other kinds are hidden but keep their text. FaultText reads only the chosen kind's
  // parameters, so hidden values never reach the fault.
  for (auto& [name, edit] : editFaultParameter) {
    const auto parameter = std::find_if(kind.Parameters.begin(), kind.Parameters.end(),
                                        [&](const sim::FaultParameter& p) { return p.Name == name; });
    const bool taken = parameter != kind.Parameters.end();
    FParameterForm->setRowVisible(edit, taken);
    if (taken) edit->setToolTip(Text(parameter->Meaning));
  }
  UpdateFaultText();
}

QString TSimulatedUnitDock::FaultText() const {
  const int index = cmbFaultKind->currentIndex();
  const auto kinds = sim::FaultKinds();
  if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) return {};
  const sim::FaultKindInfo& kind = kinds[static_cast<std::size_t>(index)];
  QStringList parameters;
  for (const sim::FaultParameter& parameter : kind.Parameters) {
    const auto edit = editFaultParameter.find(parameter.Name);
    if (edit == editFaultParameter.end()) continue;
    // Values are trimmed and empty ones dropped. A kind K taking a and b, with a set to " 3 " and
    // b blank, gives "K:a=3"; with no values it gives just "K".
    const QString value = edit->second->text().trimmed();
    if (!value.isEmpty()) parameters << Text(parameter.Name) + "=" + value;
  }
  return parameters.isEmpty() ? Text(kind.Name) : Text(kind.Name) + ":" + parameters.join(',');
}

void TSimulatedUnitDock::UpdateFaultText() {
  editFaultText->setText(FaultText());
  // The controls changed, so a problem found for the old text no longer applies.
  ShowProblem({});
}

void TSimulatedUnitDock::ShowProblem(const QString& text) {
  lblFaultProblem->setText(text);
  lblFaultProblem->setVisible(!text.isEmpty());
}

bool TSimulatedUnitDock::InjectClick() {
  const QString text = FaultText();
  std::string error;
  // The controls' text is parsed back, so a value that does not parse stops the injection and its
  // error is shown under the controls.
  const std::optional<sim::Fault> fault = sim::ParseFault(text.toStdString(), error);
  if (!fault) {
    ShowProblem(QString::fromStdString(error));
    return false;
  }
  Inject(*fault);
  return true;
}

void TSimulatedUnitDock::Inject(const sim::Fault& fault) {
  ShowProblem({});
  // Logs the text sim::FaultText gives for the parsed fault, then sends the fault if a sink is
  // set.
  Host.LogMessage(QStringLiteral("Simulated unit: %1").arg(QString::fromStdString(sim::FaultText(fault))));
  if (InjectFault) InjectFault(fault);
  // Shows the effect at once rather than at the next timer tick.
  RefreshStatus();
}

void TSimulatedUnitDock::RunScenarioClick() {
  const QString path = Host.Hooks().GetOpenFileName("Run Scenario", QString(), "Scenario files (*.txt);;Any file (*)");
  // An empty path ends here without a message.
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Host.Hooks().ShowErrorBox(kTitle, QStringLiteral("The scenario file \"%1\" cannot be read: %2")
                                          .arg(QFileInfo(path).fileName(), file.errorString()));
    return;
  }
  // Files above the limit are refused outright rather than cut, and the read below is bounded too.
  if (file.size() > kMaxScenarioFileBytes) {
    Host.Hooks().ShowErrorBox(kTitle, QStringLiteral("The scenario file \"%1\" is larger than %2 KiB")
                                          .arg(QFileInfo(path).fileName())
                                          .arg(kMaxScenarioFileBytes / 1024));
    return;
  }
  const QByteArray content = file.read(kMaxScenarioFileBytes);
  std::string error;
  std::optional<std::vector<sim::ScenarioStep>> steps =
      sim::ParseScenario(std::string_view(content.constData(), static_cast<std::size_t>(content.size())), error);
  if (!steps) {
    Host.Hooks().ShowErrorBox(kTitle, QStringLiteral("The scenario file \"%1\" cannot be run: %2")
                                          .arg(QFileInfo(path).fileName(), QString::fromStdString(error)));
    return;
  }
  Host.LogMessage(QStringLiteral("Simulated unit: scenario \"%1\" started (%2 steps)")
                      .arg(QFileInfo(path).fileName())
                      .arg(steps->size()));
  // The steps are moved to the unit; the log line above has already taken their count.
  if (RunScenario) RunScenario(std::move(*steps));
  RefreshStatus();
}

void TSimulatedUnitDock::RefreshStatus() {
  const sim::SimulatorStatus s = FUnit->Status();
  QStringList lines;
  lines << QStringLiteral("Cable: %1").arg(s.Attached ? "plugged in" : "pulled");
  // The first state that holds wins. A host that is not open shows as such whatever else is set;
  // after that come connected, then handshake answered.
  lines << QStringLiteral("Host: %1")
               .arg(!s.HostOpen ? QStringLiteral("not open")
                    : s.HostReady ? QStringLiteral("connected")
                    : s.HandshakeDone ? QStringLiteral("handshake answered")
                                      : QStringLiteral("opened"));
  lines << QStringLiteral("Session: %1%2")
               .arg(s.SessionActive ? "active" : "none")
               .arg(s.MassUpdateActive ? ", mass update" : "");
  if (s.Programming) lines << QStringLiteral("Programming a firmware");
  // With Silent set, 2 faults armed and 3 steps left, this reads "Faults: silent, 2 armed, 3
  // scenario steps to come".
  lines << QStringLiteral("Faults: %1%2 armed, %3 scenario steps to come")
               .arg(s.Silent ? "silent, " : "")
               .arg(s.FaultsArmed)
               .arg(s.ScenarioStepsLeft);
  lines << QStringLiteral("Answers dropped: %1").arg(s.AnswersDropped);
  lblUnitStatus->setText(lines.join('\n'));
}

void TSimulatedUnitDock::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  RefreshStatus();
  // Refreshes first so the label is current on showing, without waiting a full interval.
  FStatusTimer->start();
}

void TSimulatedUnitDock::hideEvent(QHideEvent* event) {
  // Stopped while hidden, so the unit is not polled for a dock nobody sees.
  FStatusTimer->stop();
  QDockWidget::hideEvent(event);
}

}  // namespace mpu::pages
