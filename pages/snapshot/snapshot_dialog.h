// TSnapshotDialog ("Unit Snapshots"): saves every setting the unit reports
// to a file, compares a file with the unit (or two files) in a table of
// setting, file value and unit value with filters, and applies a file with
// "Undo Apply". Every step that talks to the unit runs on the event loop
// with a progress bar (snapshot/unit_snapshot.h); file choices, questions
// and errors go through the host's hooks. Nothing is sent while a firmware
// transfer runs.
#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

#include "pages/kit/page_host.h"
#include "snapshot/diff.h"
#include "snapshot/snapshot.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace mpu::snapshot {
class TSnapshotTaker;
class TSnapshotApplier;
struct ApplyResult;
}  // namespace mpu::snapshot

class QDateTime;

namespace mpu::pages {

// The undo copies: before every apply the unit's state is also written to
// a file of its own, so that it outlives the program.
inline constexpr int kUndoFilesKept = 10;
// <state folder>/aldrane-mpu-tool/undo, the state folder being
// $XDG_STATE_HOME or ~/.local/state.
QString UndoFolder();
// "20261213T170512.345Z-MPU-SIM-0001.json": UTC time first, so that names
// sort by age; the serial is the unit's own text, reduced to letters,
// digits, '-', '_' and '.' (no path of its own) and at most 64 of them.
QString UndoFileName(const std::string& usbSerial, const QDateTime& utc);
// Writes `state` to a new file of the undo folder and removes the oldest
// undo copies beyond kUndoFilesKept (other files stay). Returns the path,
// or an empty text with `error` set.
QString SaveUndoCopy(const snapshot::Snapshot& state, QString& error);

class TSnapshotDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Unit Snapshots";
  static constexpr const char* kFileFilter = "Snapshot files (*.json);;Any file (*)";
  // Table columns.
  enum Column { colSetting = 0, colA, colB, kColumnCount };

  explicit TSnapshotDialog(TPageHost& host, QWidget* parent = nullptr);
  ~TSnapshotDialog() override;

  // The operations of the Snapshot menu; each shows the dialog first.
  void SaveUnitSnapshot();
  void CompareFileWithUnit();
  void CompareTwoFiles();
  void ApplyFile();
  void UndoApply();
  // Stops what runs (the unit keeps what it was sent).
  void CancelRunning();

  bool Busy() const;
  bool CanUndo() const { return FUndo.has_value(); }
  // The comparison shown: its rows, before the filters.
  const std::vector<snapshot::Row>& Rows() const { return FRows; }
  // The paths of the table's rows, as filtered.
  QStringList ShownPaths() const;
  // The last snapshot read from the unit.
  const std::optional<snapshot::Snapshot>& UnitSnapshot() const { return FUnit; }

 signals:
  // An operation started or ended (the menu follows Busy and CanUndo).
  void StateChanged();

 private:
  // Controls (object names as the controls are known).
  QLabel* lblSnapshotStatus;
  QLabel* lblSnapshotSummary;
  QProgressBar* pbSnapshot;
  QPushButton* btnSaveSnapshot;
  QPushButton* btnCompareWithUnit;
  QPushButton* btnCompareFiles;
  QPushButton* btnApplySnapshot;
  QPushButton* btnUndoApply;
  QPushButton* btnCancelSnapshot;
  QCheckBox* chkOnlyDifferences;
  QComboBox* cmbFamily;
  QLineEdit* editFilter;
  QTableWidget* tblSnapshot;

  enum class Job { None, Save, Compare, ApplyRead, Apply, ApplyCheck };

  // Starts reading the unit; `done` gets the snapshot.
  bool StartTaking(Job job, std::function<void(const snapshot::Snapshot&)> done);
  bool CheckCanUseUnit();
  std::optional<snapshot::Snapshot> LoadFile(const QString& title);
  // Plans and sends `file` to the unit, keeping the unit's state for undo.
  void StartApply(snapshot::Snapshot file, const QString& fileName, bool undo);
  void ApplyFinished(const snapshot::ApplyResult& result);
  void Finished();
  void ShowComparison(const snapshot::Snapshot& a, const snapshot::Snapshot& b, const QString& aName,
                      const QString& bName);
  void FillTable();
  void UpdateButtons();
  void SetStatus(const QString& text);

  TPageHost& Host;
  std::unique_ptr<snapshot::TSnapshotTaker> FTaker;
  std::unique_ptr<snapshot::TSnapshotApplier> FApplier;
  Job FJob = Job::None;
  std::vector<snapshot::Row> FRows;
  std::optional<snapshot::Snapshot> FUnit;
  std::optional<snapshot::Snapshot> FUndo;
  // The apply under way: the file, its plan, whether it is an undo.
  std::optional<snapshot::Snapshot> FApplyFile;
  snapshot::ApplyPlan FPlan;
  QString FApplyName;
  bool FApplyIsUndo = false;
  std::optional<snapshot::Snapshot> FBeforeApply;
};

}  // namespace mpu::pages
