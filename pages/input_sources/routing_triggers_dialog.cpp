/*
 * Edits one source's bus routing triggers. For each of three masters there is an ON group and an
 * OFF group, each with an action combo (none, Follow, Preset) and twelve bus boxes whose Tag bits
 * form the routing mask. ShowTriggerRecord fills one master at a time and records which source the
 * record came from. Edit sets the target source and clears those records, so the panel and OK stay
 * disabled until all three masters have reported the target. FModified tracks which master and
 * ON/OFF pairs the user changed during this showing, and done passes acceptance once to the
 * callback given to Edit.
 */
#include "pages/input_sources/routing_triggers_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "pages/kit/dialog_frame.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

namespace {

// The first three bus names match the master names, so master index equals bus index; BuildGroup
// relies on bus == master to find the master's own box.
constexpr std::array<const char*, TRoutingTriggersDialog::kMasterCount> kMasterNames = {"PGM1", "PGM2", "REC"};
// The bus boxes in Tag order: the box's Tag is its bit in the routing mask.
constexpr std::array<const char*, TRoutingTriggersDialog::kBusCount> kBusNames = {
    "PGM1", "PGM2", "REC", "AUX", "CFA", "CFB", "CF1", "CF2", "CF3", "CF4", "CF5", "CF6"};
// The combo index is the action value: 0 none, 1 Follow, 2 Preset. Trigger and SetTrigger turn any
// other value into 0.
constexpr std::array<const char*, 3> kActions = {"<none>", "Follow", "Preset"};

bool ValidMaster(int master) { return master >= 0 && master < TRoutingTriggersDialog::kMasterCount; }
std::size_t At(int i) { return static_cast<std::size_t>(i); }
// Index 1 is the ON group and 0 the OFF group in the two-element arrays.
std::size_t At(bool on) { return on ? 1 : 0; }

}  // namespace

TRoutingTriggersDialog::TRoutingTriggersDialog(QWidget* parent) : QDialog(parent) {
  SetUpDialogFrame(*this, "RoutingTriggersDialog", kStandardCaption);

  pnlTriggers = new QWidget(this);
  pnlTriggers->setObjectName("pnlTriggers");
  auto* rows = new QGridLayout(pnlTriggers);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setHorizontalSpacing(10);
  rows->setVerticalSpacing(8);
  for (int master = 0; master < kMasterCount; ++master) {
    auto* head = new QLabel(kMasterNames[At(master)], pnlTriggers);
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    // Every head is at least as wide as "PGM1", so the shorter "REC" keeps the group columns
    // aligned.
    head->setMinimumWidth(head->fontMetrics().horizontalAdvance("PGM1") + 12);
    rows->addWidget(head, master, 0, Qt::AlignVCenter);
    QWidget* onGroup = nullptr;
    QWidget* offGroup = nullptr;
    BuildGroup(pnlTriggers, master, true, onGroup);
    BuildGroup(pnlTriggers, master, false, offGroup);
    rows->addWidget(onGroup, master, 1);
    rows->addWidget(offGroup, master, 2);
  }

  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setAutoDefault(false);
  for (QPushButton* b : {btnOk, BitBtn2}) b->setMinimumWidth(90);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pnlTriggers);
  layout->addSpacing(4);
  layout->addLayout(buttons);

  UpdateTriggerGroups();
  UpdateEnabled();
  setFixedSize(sizeHint());
}

void TRoutingTriggersDialog::BuildGroup(QWidget* parent, int master, bool on, QWidget*& group) {
  auto* box = new QGroupBox(on ? " ON TRIGGER " : " OFF TRIGGER ", parent);
  const QString state = on ? "On" : "Off";
  box->setObjectName(QStringLiteral("grp%1%2").arg(kMasterNames[At(master)], state));
  auto* grid = new QGridLayout(box);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(4);

  QComboBox* action = new QComboBox(box);
  action->setObjectName(QStringLiteral("cmbTrigger%1%2").arg(state, kMasterNames[At(master)]));
  for (const char* item : kActions) action->addItem(item);
  action->setCurrentIndex(0);
  auto* caption = new QLabel("Action", box);
  caption->setBuddy(action);
  grid->addWidget(caption, 0, 0);
  grid->addWidget(action, 0, 1, 1, 3);
  cmbTrigger[At(master)][At(on)] = action;
  // activated fires only for user choices, so SetTrigger never marks a change; the new action then
  // decides whether the bus boxes are enabled.
  connect(action, &QComboBox::activated, this, [this, master, on] {
    UserChanged(master, on);
    UpdateTriggerGroups();
  });

  for (int bus = 0; bus < kBusCount; ++bus) {
    auto* chk = new QCheckBox(kBusNames[At(bus)], box);
    chk->setObjectName(
        QStringLiteral("chk%1%2%3").arg(kMasterNames[At(master)], state, kBusNames[At(bus)]));
    chk->setProperty("Tag", bus);
    // UpdateTriggerGroups enables only the non-master boxes, so the master's own box stays
    // disabled and keeps the value set here.
    chk->setEnabled(false);
    // The master's own box is fixed: routed when it goes on, not when it
    // goes off.
    if (bus == master) chk->setChecked(on);
    // Four boxes per row; for example, bus 5 lands in row 2, column 1.
    grid->addWidget(chk, 1 + bus / 4, bus % 4);
    chkBus[At(master)][At(on)][At(bus)] = chk;
    // The master's own box gets no handler because it can never be clicked.
    if (bus != master) connect(chk, &QCheckBox::clicked, this, [this, master, on] { UserChanged(master, on); });
  }
  group = box;
}

// ---------------------------------------------------------------------------
// Properties

int TRoutingTriggersDialog::Trigger(int master, bool on) const {
  if (!ValidMaster(master)) return 0;
  const int item = cmbTrigger[At(master)][At(on)]->currentIndex();
  // Any index other than 1 or 2 reads as 0.
  return item == 1 || item == 2 ? item : 0;
}

void TRoutingTriggersDialog::SetTrigger(int master, bool on, int action) {
  if (!ValidMaster(master)) return;
  cmbTrigger[At(master)][At(on)]->setCurrentIndex(action == 1 || action == 2 ? action : 0);
  UpdateTriggerGroups();
}

// The mask includes the master's fixed box, so an ON mask always has the master's bit and an OFF
// mask never does. For example, master 0 ON with AUX checked gives 1 | 8 = 9.
std::uint16_t TRoutingTriggersDialog::Routing(int master, bool on) const {
  if (!ValidMaster(master)) return 0;
  std::uint16_t mask = 0;
  for (QCheckBox* chk : chkBus[At(master)][At(on)])
    if (chk->isChecked()) mask |= static_cast<std::uint16_t>(1u << chk->property("Tag").toInt());
  return mask;
}

// The master's own bit and bits above 11 are ignored; this does not mark the group as modified.
void TRoutingTriggersDialog::SetRouting(int master, bool on, std::uint16_t mask) {
  if (!ValidMaster(master)) return;
  for (int bus = 0; bus < kBusCount; ++bus)
    if (bus != master) chkBus[At(master)][At(on)][At(bus)]->setChecked((mask >> bus) & 1);
}

bool TRoutingTriggersDialog::Modified(int master, bool on) const {
  // Entries are laid out as master * 2 + on; for example, master 1 OFF is entry 2 and master 1 ON
  // is entry 3.
  return ValidMaster(master) && FModified[At(master * 2 + (on ? 1 : 0))];
}

void TRoutingTriggersDialog::SetSourceName(const QString& name) {
  setWindowTitle(QString::fromLatin1(kStandardCaption) + "[ " + name + " ]");
}

// A record with a master outside 0..2 is ignored. The source is stored only after the controls are
// set, and UpdateEnabled enables the dialog only once all three masters hold the target.
void TRoutingTriggersDialog::ShowTriggerRecord(std::uint16_t S, const TMPUInSourceRoutingTriggerMessage& r) {
  const int master = r.MasterId;
  if (!ValidMaster(master)) return;
  SetTrigger(master, false, r.TriggerActionOff);
  SetRouting(master, false, r.RoutingOff);
  SetTrigger(master, true, r.TriggerActionOn);
  SetRouting(master, true, r.RoutingOn);
  const std::string_view name = SourceLabel(S);
  SetSourceName(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  FMasterSources[At(master)] = S;
  UpdateEnabled();
}

std::uint16_t TRoutingTriggersDialog::Source() const {
  // Returns the shared source only when all three entries agree; for example, {5, 5, 0} gives 0.
  const std::uint16_t first = FMasterSources[0];
  for (std::uint16_t s : FMasterSources)
    if (s != first) return 0;
  return first;
}

bool TRoutingTriggersDialog::ShowsTarget() const { return FTargetSource != 0 && Source() == FTargetSource; }

// ---------------------------------------------------------------------------
// Showing

void TRoutingTriggersDialog::Edit(std::uint16_t S, std::function<void(bool)> closed) {
  // Only the per-master sources are cleared here; the controls keep their old values until records
  // arrive, and FModified is reset in showEvent.
  FTargetSource = S;
  // What is on screen may be old: the source's answer fills it anew.
  FMasterSources.fill(0);
  FClosed = std::move(closed);
  open();
}

void TRoutingTriggersDialog::showEvent(QShowEvent* event) {
  // Only changes made during this showing count.
  FModified.fill(false);
  UpdateEnabled();
  QDialog::showEvent(event);
}

// The callback is taken out of FClosed before it runs, so it fires once per Edit, and a callback
// that calls Edit again keeps the new callback it installs.
void TRoutingTriggersDialog::done(int result) {
  QDialog::done(result);
  if (auto closed = std::exchange(FClosed, nullptr)) closed(result == QDialog::Accepted);
}

void TRoutingTriggersDialog::UserChanged(int master, bool on) {
  FModified[At(master * 2 + (on ? 1 : 0))] = true;
  UpdateEnabled();
}

// Bus boxes are enabled only while the group's action is Follow or Preset.
void TRoutingTriggersDialog::UpdateTriggerGroups() {
  for (int master = 0; master < kMasterCount; ++master)
    for (bool on : {false, true}) {
      const bool active = Trigger(master, on) > 0;
      for (int bus = 0; bus < kBusCount; ++bus)
        if (bus != master) chkBus[At(master)][At(on)][At(bus)]->setEnabled(active);
    }
}

// OK requires both that the panel shows the target and that at least one group changed during this
// showing.
void TRoutingTriggersDialog::UpdateEnabled() {
  const bool ours = ShowsTarget();
  pnlTriggers->setEnabled(ours);
  bool modified = false;
  for (bool m : FModified) modified = modified || m;
  btnOk->setEnabled(ours && modified);
}

}  // namespace mpu::pages
