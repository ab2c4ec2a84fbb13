/*
 * A non-modal dialog that saves the unit's settings to a snapshot file, compares a file with the
 * unit or with another file, applies a file and undoes the last apply. Every read of the unit goes
 * through StartTaking, which feeds each response frame to a TSnapshotTaker through the host's
 * response watcher and hands the result to a queued callback. An apply reads the unit first,
 * builds a plan and asks for confirmation. It then keeps the unit's current state in memory and in
 * a file in the undo folder, runs a TSnapshotApplier and reads the unit once more to report what
 * still differs. FJob names the one running job; while it is set, only Cancel is enabled.
 * Comparisons fill FRows, which FillTable filters by the differences box, the family and the text.
 */
#include "pages/snapshot/snapshot_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"
#include "snapshot/unit_snapshot.h"

#ifndef MPU_TOOL_VERSION
// Used when the build defines no version; it goes into each taker's RunnerOptions.
#define MPU_TOOL_VERSION "0.0.0"
#endif

namespace mpu::pages {

using namespace mpu::snapshot;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Family titles joined with ", ": two incomplete families give "first, second".
QString Families(const std::vector<Family>& families) {
  QStringList names;
  for (Family f : families) names << Q(std::string(FamilyTitle(f)));
  return names.join(", ");
}

// A differing row stands out.
const QColor kDiffers(255, 214, 214);

// The names SaveUndoCopy gives; only these are ever removed.
const QRegularExpression kUndoName(QStringLiteral("^\\d{8}T\\d{6}\\.\\d{3}Z-[A-Za-z0-9._-]+\\.json$"));

}  // namespace

// A relative XDG_STATE_HOME is treated like an unset one. cleanPath removes doubled or trailing
// separators, so a value ending in "/" gives the same folder as one without.
QString UndoFolder() {
  // Qt 6.4 has no state location: the XDG rule itself (an absolute
  // $XDG_STATE_HOME, otherwise ~/.local/state).
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || QDir::isRelativePath(state)) state = QDir::homePath() + "/.local/state";
  return QDir::cleanPath(state + "/aldrane-mpu-tool/undo");
}

// Builds a timestamped UTC name with milliseconds, followed by the serial. In the serial, letters,
// digits, "-" and "_" are kept, and "." is kept except as the first character. Any other byte
// becomes "_", so ".a b" gives "_a_b". At most 64 characters are used, and an empty result becomes
// "unknown". Every name built here matches kUndoName, so the pruning in SaveUndoCopy will
// recognise it.
QString UndoFileName(const std::string& usbSerial, const QDateTime& utc) {
  QString serial;
  for (char c : usbSerial) {
    if (serial.size() == 64) break;
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && !serial.isEmpty());
    serial += safe ? QChar(c) : QChar('_');
  }
  if (serial.isEmpty()) serial = "unknown";
  return utc.toUTC().toString("yyyyMMdd'T'HHmmss.zzz'Z'-") + serial + ".json";
}

// Returns the saved file's path, or an empty string with error set. The permission change is not
// checked, so a failure there does not stop the save.
QString SaveUndoCopy(const Snapshot& state, QString& error) {
  QDir folder(UndoFolder());
  if (!folder.mkpath(".")) {
    error = "cannot create " + folder.path();
    return {};
  }
  // Settings and labels of a unit are nobody else's business.
  QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // chopped(5) strips ".json", leaving the base to which a collision number can be added.
  const QString base = UndoFileName(state.Unit.UsbSerial, QDateTime::currentDateTimeUtc()).chopped(5);
  QString name = base + ".json";
  // Two applies within a millisecond: the second gets a number.
  for (int n = 2; folder.exists(name) && n < 100; ++n) name = base + QStringLiteral("-%1.json").arg(n);
  const QString path = folder.filePath(name);
  const std::string failure = SaveSnapshotFile(path.toStdString(), state);
  if (!failure.empty()) {
    error = Q(failure);
    return {};
  }
  // The newest kUndoFilesKept stay.
  QStringList copies = folder.entryList({"*.json"}, QDir::Files, QDir::Name);
  // Files that do not match kUndoName are dropped from the list, so other JSON files in the folder
  // are never removed.
  copies.erase(std::remove_if(copies.begin(), copies.end(), [](const QString& f) { return !kUndoName.match(f).hasMatch(); }),
               copies.end());
  // Names start with a fixed-width UTC timestamp, so name order is age order and the oldest go
  // first. With 12 matching files and a limit of 10, the first two are removed. The limit is
  // shared by the copies of all units.
  for (qsizetype i = 0; i + kUndoFilesKept < copies.size(); ++i) folder.remove(copies[i]);
  return path;
}

// Builds four rows: the buttons, then status with progress, then the filters, then the table.
// Filter changes only re-run FillTable over the rows already in FRows, without reading anything
// again.
TSnapshotDialog::TSnapshotDialog(TPageHost& host, QWidget* parent) : QDialog(parent), Host(host) {
  setObjectName("SnapshotDialog");
  setWindowTitle(kCaption);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(false);  // the pages stay usable while a snapshot is shown

  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  // Buttons are added left to right in creation order. Cancel comes after the stretch, so it sits
  // apart on the right.
  auto button = [this, buttons](const char* name, const char* caption, const char* hint) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setToolTip(hint);
    buttons->addWidget(b);
    return b;
  };
  btnSaveSnapshot = button("btnSaveSnapshot", "Save Unit Snapshot...", "Read every setting of the unit and save it to a file");
  btnCompareWithUnit = button("btnCompareWithUnit", "Compare File with Unit...", "Compare a snapshot file with the unit");
  btnCompareFiles = button("btnCompareFiles", "Compare Two Files...", "Compare two snapshot files");
  btnApplySnapshot = button("btnApplySnapshot", "Apply File...", "Send the settings of a file that differ from the unit's");
  btnUndoApply = button("btnUndoApply", "Undo Apply", "Restore the unit's settings from before the last apply");
  buttons->addStretch(1);
  btnCancelSnapshot = button("btnCancelSnapshot", "Cancel", "Stop reading or applying");
  layout->addLayout(buttons);

  auto* progress = new QHBoxLayout;
  lblSnapshotStatus = new QLabel("No snapshot yet.", this);
  lblSnapshotStatus->setObjectName("lblSnapshotStatus");
  pbSnapshot = new QProgressBar(this);
  pbSnapshot->setObjectName("pbSnapshot");
  // A range of 0..1 at value 0 shows an empty bar until the first progress report sets the real
  // range.
  pbSnapshot->setRange(0, 1);
  pbSnapshot->setValue(0);
  pbSnapshot->setMinimumWidth(260);
  progress->addWidget(lblSnapshotStatus, 1);
  progress->addWidget(pbSnapshot);
  layout->addLayout(progress);

  auto* filters = new QHBoxLayout;
  chkOnlyDifferences = new QCheckBox("Only differences", this);
  chkOnlyDifferences->setObjectName("chkOnlyDifferences");
  chkOnlyDifferences->setChecked(true);
  cmbFamily = new QComboBox(this);
  cmbFamily->setObjectName("cmbFamily");
  // Item 0 means all families, so item i stands for kFamilies[i - 1]; FillTable relies on this
  // offset.
  cmbFamily->addItem("All families");
  for (Family f : kFamilies) cmbFamily->addItem(Q(std::string(FamilyTitle(f))));
  editFilter = new QLineEdit(this);
  editFilter->setObjectName("editFilter");
  editFilter->setPlaceholderText("Setting contains...");
  editFilter->setClearButtonEnabled(true);
  lblSnapshotSummary = new QLabel(this);
  lblSnapshotSummary->setObjectName("lblSnapshotSummary");
  filters->addWidget(chkOnlyDifferences);
  filters->addWidget(new QLabel("Family", this));
  filters->addWidget(cmbFamily);
  filters->addWidget(editFilter, 1);
  filters->addWidget(lblSnapshotSummary);
  layout->addLayout(filters);

  tblSnapshot = new QTableWidget(0, kColumnCount, this);
  tblSnapshot->setObjectName("tblSnapshot");
  tblSnapshot->setHorizontalHeaderLabels({"Setting", "File", "Unit"});
  tblSnapshot->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblSnapshot->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblSnapshot->verticalHeader()->setVisible(false);
  tblSnapshot->verticalHeader()->setDefaultSectionSize(20);
  tblSnapshot->horizontalHeader()->setSectionResizeMode(colSetting, QHeaderView::Stretch);
  tblSnapshot->setColumnWidth(colA, 220);
  tblSnapshot->setColumnWidth(colB, 220);
  layout->addWidget(tblSnapshot, 1);
  resize(900, 560);

  connect(btnSaveSnapshot, &QPushButton::clicked, this, [this] { SaveUnitSnapshot(); });
  connect(btnCompareWithUnit, &QPushButton::clicked, this, [this] { CompareFileWithUnit(); });
  connect(btnCompareFiles, &QPushButton::clicked, this, [this] { CompareTwoFiles(); });
  connect(btnApplySnapshot, &QPushButton::clicked, this, [this] { ApplyFile(); });
  connect(btnUndoApply, &QPushButton::clicked, this, [this] { UndoApply(); });
  connect(btnCancelSnapshot, &QPushButton::clicked, this, [this] { CancelRunning(); });
  connect(chkOnlyDifferences, &QCheckBox::toggled, this, [this] { FillTable(); });
  connect(cmbFamily, &QComboBox::currentIndexChanged, this, [this] { FillTable(); });
  connect(editFilter, &QLineEdit::textChanged, this, [this] { FillTable(); });
  // Sets the initial enabled states: with no job and no undo state, only Cancel and Undo Apply are
  // off.
  UpdateButtons();
}

TSnapshotDialog::~TSnapshotDialog() = default;

bool TSnapshotDialog::Busy() const { return FJob != Job::None; }

// Status lines also go to the host's log. Progress texts are written to the label directly and are
// not logged.
void TSnapshotDialog::SetStatus(const QString& text) {
  lblSnapshotStatus->setText(text);
  Host.LogMessage("Snapshot: " + text);
}

// Compare Two Files is disabled while busy as well, although it does not use the unit. Undo Apply
// also needs a stored state. StateChanged is emitted on every call.
void TSnapshotDialog::UpdateButtons() {
  const bool busy = Busy();
  for (QPushButton* b : {btnSaveSnapshot, btnCompareWithUnit, btnCompareFiles, btnApplySnapshot}) b->setEnabled(!busy);
  btnUndoApply->setEnabled(!busy && FUndo.has_value());
  btnCancelSnapshot->setEnabled(busy);
  emit StateChanged();
}

// When busy, it refuses without a message, since the buttons are already disabled. A missing
// connection or a running firmware transfer is reported in an error box.
bool TSnapshotDialog::CheckCanUseUnit() {
  if (Busy()) return false;
  if (Host.MPU().ConnectionStatus() != csOpened) {
    Host.Hooks().ShowErrorBox("Error", "Not connected to the MPU.");
    return false;
  }
  if (FirmwareTransferRunning(Host.MPU())) {
    Host.Hooks().ShowErrorBox("Error", "A firmware transfer runs: snapshots wait until it has ended.");
    return false;
  }
  return true;
}

// An empty path means the file dialog was cancelled, so it returns nothing without a message. A
// file that cannot be read shows its name and the loader's error.
std::optional<Snapshot> TSnapshotDialog::LoadFile(const QString& title) {
  const QString path = Host.Hooks().GetOpenFileName(title, QString(), kFileFilter);
  if (path.isEmpty()) return std::nullopt;
  ReadResult r = LoadSnapshotFile(path.toStdString());
  if (!r.Snap) {
    Host.Hooks().ShowErrorBox("Error", QStringLiteral("\"%1\" is not a snapshot that can be used:\n%2")
                                           .arg(QFileInfo(path).fileName(), Q(r.Error)));
    return std::nullopt;
  }
  return std::move(r.Snap);
}

// FJob is set and the buttons disabled before Start. If Start fails, the watcher, the taker and
// the job are all undone, and false is returned.
bool TSnapshotDialog::StartTaking(Job job, std::function<void(const Snapshot&)> done) {
  RunnerOptions options;
  options.Tool = "aldrane-mpu-tool";
  options.ToolVersion = MPU_TOOL_VERSION;
  options.Send = [this](const TMPUCommandMsg& frame) { return Host.SendCommand(frame); };
  FTaker = std::make_unique<TSnapshotTaker>(Host.MPU(), options);
  FTaker->OnProgress = [this](std::size_t answered, std::size_t total, Step step) {
    pbSnapshot->setRange(0, static_cast<int>(total));
    pbSnapshot->setValue(static_cast<int>(answered));
    lblSnapshotStatus->setText(QStringLiteral("Reading the unit's settings: %1").arg(Q(std::string(StepTitle(step)))));
  };
  FTaker->OnFinished = [this, done = std::move(done)](const Snapshot& s) {
    // The watcher is cleared first, so no further frames reach the finished taker.
    Host.SetResponseWatcher(nullptr);
    FUnit = s;
    // The taker goes after its own event has returned.
    QMetaObject::invokeMethod(this, [this, done, s] {
      FTaker.reset();
      done(s);
    }, Qt::QueuedConnection);
  };
  Host.SetResponseWatcher([this](const TMPUResponseMsg& frame) {
    if (FTaker) FTaker->Feed(frame);
  });
  FJob = job;
  UpdateButtons();
  if (!FTaker->Start()) {
    Host.SetResponseWatcher(nullptr);
    FTaker.reset();
    Finished();
    Host.Hooks().ShowErrorBox("Error", "Not connected to the MPU.");
    return false;
  }
  return true;
}

void TSnapshotDialog::Finished() {
  FJob = Job::None;
  UpdateButtons();
}

void TSnapshotDialog::CancelRunning() {
  // Only a taker or applier that is still running is aborted; with neither running, this does
  // nothing.
  if (FTaker && FTaker->Running()) FTaker->Abort("cancelled");
  if (FApplier && FApplier->Running()) FApplier->Abort("cancelled");
}

// ---------------------------------------------------------------------------

void TSnapshotDialog::SaveUnitSnapshot() {
  // Each action first shows and raises the dialog, so its status and table are visible even when
  // the dialog was closed.
  show();
  raise();
  if (!CheckCanUseUnit()) return;
  const QString path = Host.Hooks().GetSaveFileName("Save Unit Snapshot", "snapshot.json", kFileFilter);
  if (path.isEmpty()) return;
  // The snapshot is compared with itself, so every setting is listed and none differ. The table is
  // filled even when saving failed. The incomplete-families warning appears only after a
  // successful save.
  StartTaking(Job::Save, [this, path](const Snapshot& s) {
    Finished();
    const std::string error = SaveSnapshotFile(path.toStdString(), s);
    ShowComparison(s, s, QFileInfo(path).fileName(), "Unit");
    if (!error.empty()) {
      SetStatus("The snapshot was not saved.");
      Host.Hooks().ShowErrorBox("Error", Q(error));
      return;
    }
    SetStatus(QStringLiteral("%1 settings saved to %2.").arg(s.ValueCount()).arg(QFileInfo(path).fileName()));
    if (!s.Complete())
      Host.Hooks().ShowErrorBox("Snapshot incomplete",
                                "The unit did not answer every family; the file marks them incomplete: " +
                                    Families(s.IncompleteFamilies()) + ".");
  });
}

void TSnapshotDialog::CompareFileWithUnit() {
  show();
  raise();
  if (!CheckCanUseUnit()) return;
  auto file = LoadFile("Compare Snapshot File with Unit");
  if (!file) return;
  StartTaking(Job::Compare, [this, file = std::move(*file)](const Snapshot& unit) {
    Finished();
    ShowComparison(file, unit, "File", "Unit");
    // The status counts the settings that Diff finds between the file and the unit.
    SetStatus(QStringLiteral("Compared with the unit: %1 settings differ.").arg(Diff(file, unit).size()));
  });
}

void TSnapshotDialog::CompareTwoFiles() {
  show();
  raise();
  // Needs no connection, only an idle dialog. Cancelling the first file dialog skips the second.
  if (Busy()) return;
  const auto a = LoadFile("Compare Snapshots: First File");
  if (!a) return;
  const auto b = LoadFile("Compare Snapshots: Second File");
  if (!b) return;
  ShowComparison(*a, *b, "File 1", "File 2");
  SetStatus(QStringLiteral("Two files compared: %1 settings differ.").arg(Diff(*a, *b).size()));
}

void TSnapshotDialog::ApplyFile() {
  show();
  raise();
  if (!CheckCanUseUnit()) return;
  auto file = LoadFile("Apply Snapshot File");
  if (!file) return;
  StartApply(std::move(*file), "the file", false);
}

void TSnapshotDialog::UndoApply() {
  show();
  raise();
  // The user must confirm before the unit is read. A copy of FUndo is applied, with undo set.
  if (!FUndo || !CheckCanUseUnit()) return;
  if (!Host.Hooks().AskYesNo("Undo Apply", "Restore the unit's settings from before the last apply?")) return;
  StartApply(*FUndo, "the state before the last apply", true);
}

// The file, its display name and the undo flag are kept in members because the reading callback
// runs later. The steps are: read the unit, plan, warn, confirm on-air effects, save the undo
// state, then run the applier.
void TSnapshotDialog::StartApply(Snapshot file, const QString& fileName, bool undo) {
  FApplyFile = std::move(file);
  FApplyName = fileName;
  FApplyIsUndo = undo;
  StartTaking(Job::ApplyRead, [this](const Snapshot& unit) {
    FPlan = MakeApplyPlan(*FApplyFile, unit);
    const Catalogue& cat = Catalogue::Get();
    if (!FPlan.Warnings.empty()) {
      QString text;
      for (const std::string& w : FPlan.Warnings) text += Q(w) + "\n\n";
      if (!FPlan.Skipped.empty()) {
        text += QStringLiteral("Skipped (%1):\n").arg(FPlan.Skipped.size());
        // At most 10 skipped settings are listed: 13 skipped give 10 lines and then "and 3 more".
        for (std::size_t i = 0; i < FPlan.Skipped.size() && i < 10; ++i)
          text += "  " + Q(cat.Setting(FPlan.Skipped[i].Setting).Path) + ": " + Q(FPlan.Skipped[i].Reason) + "\n";
        if (FPlan.Skipped.size() > 10) text += QStringLiteral("  and %1 more\n").arg(FPlan.Skipped.size() - 10);
        text += "\n";
      }
      text += QStringLiteral("%1 settings would be sent. Apply anyway?").arg(FPlan.ChangeCount());
      if (!Host.Hooks().AskYesNo("Apply Snapshot", text)) {
        Finished();
        SetStatus("Nothing was sent.");
        return;
      }
    }
    // Checked after the warnings, so accepting them can still end here with nothing to send.
    if (FPlan.Commands.empty()) {
      Finished();
      ShowComparison(*FApplyFile, unit, "File", "Unit");
      SetStatus("The unit holds the settings of " + FApplyName + ": nothing to send.");
      return;
    }
    if (!ConfirmOnAirAction(Host, QStringLiteral("Applying %1 sends %2 settings to the unit; some may change "
                                                 "what goes on air.\r\n\r\nDo you want to continue?")
                                      .arg(FApplyName)
                                      .arg(FPlan.ChangeCount()))) {
      Finished();
      SetStatus("Nothing was sent.");
      return;
    }
    // The unit's state as it is now is what Undo Apply restores; a copy
    // goes to a file as well.
    FBeforeApply = unit;
    QString error;
    // Failing to write the undo file is only logged; the apply goes on with the in-memory copy.
    const QString undoFile = SaveUndoCopy(unit, error);
    Host.LogMessage(undoFile.isEmpty() ? "Snapshot: the unit's state before the apply was not saved to a file: " + error
                                       : "Snapshot: the unit's state before the apply is saved to " + undoFile);
    RunnerOptions options;
    options.Send = [this](const TMPUCommandMsg& frame) { return Host.SendCommand(frame); };
    FApplier = std::make_unique<TSnapshotApplier>(Host.MPU(), options);
    FApplier->OnProgress = [this](std::size_t done, std::size_t total) {
      pbSnapshot->setRange(0, static_cast<int>(total));
      pbSnapshot->setValue(static_cast<int>(done));
      lblSnapshotStatus->setText(QStringLiteral("Applying: %1 of %2 commands").arg(done).arg(total));
    };
    FApplier->OnFinished = [this](const ApplyResult& result) {
      Host.SetResponseWatcher(nullptr);
      QMetaObject::invokeMethod(this, [this, result] { ApplyFinished(result); }, Qt::QueuedConnection);
    };
    Host.SetResponseWatcher([this](const TMPUResponseMsg& frame) {
      if (FApplier) FApplier->Feed(frame);
    });
    // Finished was not called after the read, so the dialog has stayed busy and the buttons need
    // no update here.
    FJob = Job::Apply;
    if (!FApplier->Start(FPlan)) {
      Host.SetResponseWatcher(nullptr);
      FApplier.reset();
      Finished();
      Host.Hooks().ShowErrorBox("Error", "Not connected to the MPU.");
    }
  });
}

// The applier is released from the queued call, outside its own callback. A stopped apply reports
// its counts and ends. Otherwise the unit is read again as ApplyCheck to count what still differs.
void TSnapshotDialog::ApplyFinished(const ApplyResult& result) {
  FApplier.reset();
  // Something was sent: the state before can be restored.
  if (result.Count(CommandState::NotSent) < result.States.size()) FUndo = FApplyIsUndo ? std::nullopt : FBeforeApply;
  if (result.Stopped) {
    Finished();
    const QString text = QStringLiteral("The apply stopped: %1.\n\n%2 commands confirmed by the unit, %3 sent "
                                        "without confirmation, %4 not sent.")
                             .arg(Q(result.Note))
                             .arg(result.Count(CommandState::Confirmed))
                             .arg(result.Count(CommandState::Sent))
                             .arg(result.Count(CommandState::NotSent));
    // The status line gets only the first line of the text; the error box shows all of it.
    SetStatus(text.section('\n', 0, 0));
    Host.Hooks().ShowErrorBox("Apply Snapshot", text);
    return;
  }
  // Read the unit again: what still differs?
  StartTaking(Job::ApplyCheck, [this, confirmed = result.Count(CommandState::Confirmed)](const Snapshot& unit) {
    Finished();
    ShowComparison(*FApplyFile, unit, "File", "Unit");
    const std::size_t remaining = Diff(*FApplyFile, unit).size();
    SetStatus(remaining == 0
                  ? QStringLiteral("%1 commands applied; the unit holds the settings of %2.").arg(confirmed).arg(FApplyName)
                  : QStringLiteral("%1 commands applied; %2 settings still differ.").arg(confirmed).arg(remaining));
  });
}

// ---------------------------------------------------------------------------

void TSnapshotDialog::ShowComparison(const Snapshot& a, const Snapshot& b, const QString& aName, const QString& bName) {
  // Differing rows are counted out of all rows, before any filter. When both arguments are the
  // same object, as in SaveUnitSnapshot, the incomplete families are listed only once.
  FRows = CompareRows(a, b);
  tblSnapshot->setHorizontalHeaderLabels({"Setting", aName, bName});
  QString summary = QStringLiteral("%1 of %2 settings differ")
                        .arg(std::count_if(FRows.begin(), FRows.end(), [](const Row& r) { return r.Differs(); }))
                        .arg(FRows.size());
  const auto incompleteA = a.IncompleteFamilies();
  const auto incompleteB = b.IncompleteFamilies();
  if (!incompleteA.empty()) summary += " · incomplete in " + aName + ": " + Families(incompleteA);
  if (!incompleteB.empty() && &a != &b) summary += " · incomplete in " + bName + ": " + Families(incompleteB);
  lblSnapshotSummary->setText(summary);
  FillTable();
}

// Rebuilds the table from FRows with painting paused. A first pass collects the rows that pass the
// filters, so the row count is set only once. The text filter is a case-insensitive substring of
// the setting path. A missing value shows "-", and all cells of a differing row are tinted.
void TSnapshotDialog::FillTable() {
  const Catalogue& cat = Catalogue::Get();
  const int family = cmbFamily->currentIndex() - 1;  // -1: all
  const QString text = editFilter->text().trimmed();
  const bool onlyDifferences = chkOnlyDifferences->isChecked();
  tblSnapshot->setUpdatesEnabled(false);
  tblSnapshot->setRowCount(0);
  std::vector<const Row*> shown;
  for (const Row& r : FRows) {
    const SettingDef& def = cat.Setting(r.Setting);
    if (onlyDifferences && !r.Differs()) continue;
    // family is the combo index minus one, so -1 turns this filter off.
    if (family >= 0 && def.Fam != kFamilies[static_cast<std::size_t>(family)]) continue;
    if (!text.isEmpty() && !Q(def.Path).contains(text, Qt::CaseInsensitive)) continue;
    shown.push_back(&r);
  }
  tblSnapshot->setRowCount(static_cast<int>(shown.size()));
  for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
    const Row& r = *shown[static_cast<std::size_t>(i)];
    const SettingDef& def = cat.Setting(r.Setting);
    const QString cells[kColumnCount] = {Q(def.Path), r.A ? Q(FormatValue(def, *r.A)) : QString("-"),
                                         r.B ? Q(FormatValue(def, *r.B)) : QString("-")};
    for (int c = 0; c < kColumnCount; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (r.Differs()) item->setBackground(kDiffers);
      tblSnapshot->setItem(i, c, item);
    }
  }
  tblSnapshot->setUpdatesEnabled(true);
}

// The setting paths of the rows now in the table, so only those that passed the current filters.
QStringList TSnapshotDialog::ShownPaths() const {
  QStringList paths;
  for (int i = 0; i < tblSnapshot->rowCount(); ++i) paths << tblSnapshot->item(i, colSetting)->text();
  return paths;
}

}  // namespace mpu::pages
