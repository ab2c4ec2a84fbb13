// TFramesWidget: the "Frames" monitor. Every packet on the unit's pipes, as
// the device component's capture tap delivers it, in a table that stays
// smooth with a million rows: time (relative and of day), direction, pipe,
// name, length and a one-line summary; a detail pane with the decoded
// fields and a hex dump; filters by direction, pipe, opcode or opcode range
// and text, metering blocks hidden by default but counted; pause ("N frames
// while paused"); following the newest row until the user scrolls back;
// search; copying rows as text; clear. It opens capture files for offline
// analysis, saves what it holds, and records straight to a file. A number
// in the detail pane can be plotted over time ("Plot this field"), and
// every live packet goes to the listeners added (Graphs, Statistics).
//
// A window docks it and calls AttachDevice (or AttachTap); file choices and
// error boxes go through replaceable hooks, as the pages' do.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "capture/pcapng.h"
#include "device/frame_tap.h"
#include "monitor/frames_model.h"
#include "protocol/frame_decoder.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeWidget;

namespace mpu {
class TAldraneMPU;
}

namespace mpu::monitor {

class TFramesWidget : public QWidget {
  Q_OBJECT

 public:
  // How often the tap is drained into the table (and the table redrawn).
  static constexpr int kDrainIntervalMs = 100;

  explicit TFramesWidget(QWidget* parent = nullptr);
  ~TFramesWidget() override;

  // Shows the packets of `mpu` (switches its tap on) from now on.
  void AttachDevice(TAldraneMPU& mpu);
  void AttachTap(std::shared_ptr<TFrameTap> tap);
  // Switches the tap off and lets it go (the table keeps what it holds).
  void DetachTap();

  // Shows a capture file instead of the live packets (live packets are
  // still recorded to a file when recording). A damaged file shows the
  // packets before the damage and reports the damage; false then.
  bool OpenFile(const QString& path);
  // Back to the live packets, with an empty table.
  void ShowLive();
  bool ShowingFile() const { return !FFileName.isEmpty(); }
  // Saves every packet the table holds as pcapng.
  bool SaveFile(const QString& path);
  // Writes every packet from the tap to `path` as it arrives.
  bool StartRecording(const QString& path);
  void StopRecording();
  bool Recording() const { return FRecorder.IsOpen(); }

  void SetPaused(bool paused);
  bool Paused() const { return FModel.Held(); }
  void SetFollow(bool follow);
  bool Following() const { return FFollow; }
  void Clear();
  // Drains the tap now (the timer does it every kDrainIntervalMs).
  void DrainTap();
  // Applies the filter controls now (text edits apply after a short pause).
  void ApplyFilter();
  // Selects the next (or previous) row that contains the find text.
  bool FindNext(bool forward = true);
  // The selected rows as text, one per line, cells separated by tabs.
  QString SelectedText() const;
  void CopySelection() const;
  QString StatusText() const;

  // Called with every live packet as it is drained from the tap (also
  // while the table is paused or shows a file): the Graphs and Statistics
  // views are fed so.
  using FrameListener = std::function<void(const capture::StoredFrame&, std::span<const std::uint8_t>)>;
  void AddFrameListener(FrameListener listener) { FListeners.push_back(std::move(listener)); }

  // The name of the detail pane's current field (a number), as the graphs
  // name it: "MPU_OP_HEALTH_INFO.Host_Temp"; nullopt for anything else.
  std::optional<QString> CurrentFieldName() const;
  // "Plot this field" (the detail pane's context menu).
  void PlotCurrentField();
  QTreeWidget* DetailTree() const { return treeFields; }

  TFramesModel& Model() { return FModel; }
  QTableView* View() const { return tblFrames; }

  // Hooks (replaced by tests): a file to open or save ("" = cancelled), an
  // error box.
  std::function<QString(const QString& caption)> ChooseOpenFile;
  std::function<QString(const QString& caption)> ChooseSaveFile;
  std::function<void(const QString& title, const QString& text)> ShowErrorBox;

 signals:
  void PlotFieldRequested(const QString& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildButtons();
  void BuildFilters();
  void BuildFind();
  void BuildTable(const QFont& mono);
  void BuildDetail(const QFont& mono);
  void LayOutControls();
  void ConnectControls();
  void OpenClicked();
  void SaveClicked();
  void RecordClicked(bool on);
  void ShowDetail();
  void HighlightField();
  void UpdateStatus();
  void ScrolledByUser(int value);
  void Publish();

  TFramesModel FModel;
  std::shared_ptr<TFrameTap> FTap;
  std::uint64_t FDroppedBefore = 0;
  capture::TPcapngWriter FRecorder;
  QString FRecordPath;
  QString FFileName;
  QString FFileProblem;
  bool FFollow = true;
  bool FScrolling = false;  // the widget itself moves the scroll bar
  QTimer FDrainTimer;
  QTimer FFilterDelay;
  QElapsedTimer FStatusClock;  // since the status line was last written
  std::vector<std::uint8_t> FScratch;
  std::vector<FrameListener> FListeners;
  std::optional<DecodedFrame> FDetail;  // the packet the detail pane shows

  QPushButton* btnOpen;
  QPushButton* btnSave;
  QPushButton* btnRecord;
  QPushButton* btnPause;
  QPushButton* btnFollow;
  QPushButton* btnClear;
  QPushButton* btnLive;
  QComboBox* cmbDirection;
  QCheckBox* chkPipe01;
  QCheckBox* chkPipe81;
  QCheckBox* chkPipe02;
  QCheckBox* chkPipe82;
  QLineEdit* editOpcode;
  QLineEdit* editText;
  QCheckBox* chkMetering;
  QLineEdit* editFind;
  QPushButton* btnFindPrev;
  QPushButton* btnFindNext;
  QLabel* lblStatus;
  QTableView* tblFrames;
  QTreeWidget* treeFields;
  QAction* actPlotField;
  QPlainTextEdit* memoHex;
};

}  // namespace mpu::monitor
