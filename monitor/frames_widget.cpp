/*
 * Frames monitor window: a filterable table of captured packets above a field tree and a hex dump
 * of the current packet. A timer drains the frame tap; each packet goes to the model (unless a
 * file is shown), to the registered listeners, and to the recorder while recording, and every
 * drain ends in one Publish, which also keeps the newest row in view while following. Opening a
 * capture replaces the model's packets until Live is pressed. File dialogs and error boxes go
 * through function members set in the constructor. FScrolling marks scrolls made by the code, so
 * ScrolledByUser reacts only to the user's scrolling.
 */
#include "monitor/frames_widget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "capture/capture_file.h"
#include "capture/field_name.h"
#include "capture/frame_text.h"
#include "device/aldrane_mpu.h"
#include "protocol/frame_decoder.h"

namespace mpu::monitor {
namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Bytes per hex dump line; HexDump and HexPosition both depend on it.
constexpr int kHexPerLine = 16;
// The index of a detail item's field in the decoded packet.
constexpr int kFieldIndexRole = Qt::UserRole + 2;

// "0000  01 02 ... 08  09 ... 10  |........|" lines.
QString HexDump(std::span<const std::uint8_t> bytes) {
  QString out;
  // Each line holds a 4-digit hex offset, two spaces, 16 byte columns of "xx " with an extra space
  // after the eighth, then the printable ASCII between bars, with dots for other bytes. A short
  // last line is padded with spaces so its ASCII column lines up.
  for (std::size_t line = 0; line < bytes.size(); line += kHexPerLine) {
    QString hex, ascii;
    for (std::size_t i = 0; i < kHexPerLine; ++i) {
      if (i == 8) hex += ' ';
      if (line + i < bytes.size()) {
        const std::uint8_t b = bytes[line + i];
        hex += QStringLiteral("%1 ").arg(b, 2, 16, QChar(u'0'));
        ascii += (b >= 0x20 && b < 0x7F) ? QChar(b) : QChar(u'.');
      } else {
        hex += "   ";
      }
    }
    out += QStringLiteral("%1  %2 |%3|\n").arg(line, 4, 16, QChar(u'0')).arg(hex, ascii);
  }
  return out;
}

// Where byte `offset` of a hex dump starts: line and column.
std::pair<int, int> HexPosition(std::size_t offset) {
  const int col = static_cast<int>(offset % kHexPerLine);
  return {static_cast<int>(offset / kHexPerLine), 6 + col * 3 + (col >= 8 ? 1 : 0)};
}

// The tap's timestamp becomes wall-clock microseconds through the tap itself; the data bytes are
// passed separately.
capture::StoredFrame FromTap(const TTapFrame& f, const TFrameTap& tap) {
  capture::StoredFrame s;
  s.TimeUs = tap.WallClockUs(f.TimeUs);
  s.Status = f.Status;
  s.Bus = f.Bus;
  s.Device = f.Device;
  s.Endpoint = f.Endpoint;
  s.Event = f.Event;
  return s;
}

}  // namespace

TFramesWidget::TFramesWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("FramesWidget");
  setWindowTitle("Frames");
  BuildControls();

  // Both choosers use Qt's own dialog rather than the platform's, and return an empty string on
  // cancel, which the callers treat as doing nothing.
  ChooseOpenFile = [this](const QString& caption) {
    QFileDialog dialog(this, caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"Captures (*.pcapng *.pcap *.cap)", "All files (*)"});
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  };
  ChooseSaveFile = [this](const QString& caption) {
    QFileDialog dialog(this, caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("pcapng capture (*.pcapng)");
    dialog.setDefaultSuffix("pcapng");
    dialog.selectFile("frames.pcapng");
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  };
  ShowErrorBox = [this](const QString& title, const QString& text) { QMessageBox::critical(this, title, text); };

  // The drain timer runs only while a tap is attached.
  FDrainTimer.setInterval(kDrainIntervalMs);
  connect(&FDrainTimer, &QTimer::timeout, this, &TFramesWidget::DrainTap);
  // Typing restarts this single shot, so the filter is applied once typing pauses for 300 ms;
  // Enter applies it at once.
  FFilterDelay.setSingleShot(true);
  FFilterDelay.setInterval(300);
  connect(&FFilterDelay, &QTimer::timeout, this, &TFramesWidget::ApplyFilter);
  UpdateStatus();
}

// Recording stops first; that drains the tap so its last packets reach the file before the tap is
// let go.
TFramesWidget::~TFramesWidget() {
  StopRecording();
  DetachTap();
}

// The builders create the widgets before LayOutControls places them and ConnectControls wires
// them; the latter needs the selection model that BuildTable's setModel creates.
void TFramesWidget::BuildControls() {
  // The style hint lets Qt fall back to any monospaced font when this one is missing.
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  BuildButtons();
  BuildFilters();
  BuildFind();
  BuildTable(mono);
  BuildDetail(mono);
  LayOutControls();
  ConnectControls();
}

void TFramesWidget::BuildButtons() {
  auto button = [this](const char* name, const QString& text, const QString& tip, bool checkable = false) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setCheckable(checkable);
    return b;
  };
  btnOpen = button("btnOpen", "Open...", "Show the packets of a capture file (pcapng or pcap)");
  btnSave = button("btnSave", "Save...", "Save every packet the table holds as pcapng");
  btnRecord = button("btnRecord", "Record...", "Write every packet to a pcapng file as it arrives", true);
  btnPause = button("btnPause", "Pause", "Hold the table; packets go on being collected", true);
  btnFollow = button("btnFollow", "Follow", "Keep the newest packet in view", true);
  btnFollow->setChecked(true);
  btnClear = button("btnClear", "Clear", "Drop every packet the table holds");
  btnLive = button("btnLive", "Live", "Back to the packets of the unit");
  // Shown only while a file replaces the live packets and a tap is attached.
  btnLive->setVisible(false);
}

void TFramesWidget::BuildFind() {
  editFind = new QLineEdit(this);
  editFind->setObjectName("editFind");
  editFind->setPlaceholderText("find");
  auto button = [this](const char* name, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setToolTip(tip);
    return b;
  };
  btnFindPrev = button("btnFindPrev", "Previous", "The previous row that contains the text");
  btnFindNext = button("btnFindNext", "Next", "The next row that contains the text (Enter)");
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
}

void TFramesWidget::BuildFilters() {
  cmbDirection = new QComboBox(this);
  cmbDirection->setObjectName("cmbDirection");
  cmbDirection->addItems({"Both directions", "OUT: host to unit", "IN: unit to host"});
  auto pipe = [this](const char* name, const QString& text) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(name);
    c->setChecked(true);
    return c;
  };
  // Each box is labelled with an endpoint address and becomes one bit of the filter's Pipes mask
  // in ApplyFilter.
  chkPipe01 = pipe("chkPipe01", "0x01");
  chkPipe81 = pipe("chkPipe81", "0x81");
  chkPipe02 = pipe("chkPipe02", "0x02");
  chkPipe82 = pipe("chkPipe82", "0x82");
  editOpcode = new QLineEdit(this);
  editOpcode->setObjectName("editOpcode");
  editOpcode->setPlaceholderText("opcode or range");
  editOpcode->setToolTip("An opcode (0x20, 32, MPU_OP_HEALTH_INFO) or a range (0x20-0x2F)");
  editOpcode->setMaximumWidth(170);
  editText = new QLineEdit(this);
  editText->setObjectName("editText");
  editText->setPlaceholderText("text");
  editText->setToolTip("Packets whose name or summary contains this text");
  chkMetering = new QCheckBox("Metering", this);
  chkMetering->setObjectName("chkMetering");
  chkMetering->setToolTip("Show metering blocks (they are counted either way)");
}

void TFramesWidget::BuildTable(const QFont& mono) {
  tblFrames = new QTableView(this);
  tblFrames->setObjectName("tblFrames");
  tblFrames->setModel(&FModel);
  tblFrames->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblFrames->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tblFrames->setWordWrap(false);
  // Long summaries are cut at the cell's edge: eliding would lay every
  // visible cell's text out twice on each repaint.
  tblFrames->setTextElideMode(Qt::ElideNone);
  tblFrames->setShowGrid(false);
  tblFrames->setAlternatingRowColors(true);
  tblFrames->setFont(mono);
  // Fixed row heights: the view never measures rows, whatever their number.
  QHeaderView* rows = tblFrames->verticalHeader();
  rows->setVisible(false);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(QFontMetrics(mono).height() + 4);
  QHeaderView* columns = tblFrames->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setStretchLastSection(true);
  const int digit = QFontMetrics(mono).horizontalAdvance('0');
  // Widths in digit widths for every column but Summary, which stretches as the last section; each
  // gets two digits of padding. Example: Name gets 30 digit widths.
  const int widths[] = {7, 10, 15, 3, 4, 28, 6};
  for (int c = 0; c < static_cast<int>(std::size(widths)); ++c) columns->resizeSection(c, (widths[c] + 2) * digit);
  // Copy is offered from the context menu and also on the copy shortcut, through eventFilter.
  tblFrames->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction("Copy", tblFrames);
  copy->setObjectName("actCopy");
  connect(copy, &QAction::triggered, this, &TFramesWidget::CopySelection);
  tblFrames->addAction(copy);
  tblFrames->installEventFilter(this);
}

void TFramesWidget::BuildDetail(const QFont& mono) {
  treeFields = new QTreeWidget(this);
  treeFields->setObjectName("treeFields");
  treeFields->setHeaderLabels({"Field", "Value", "Offset", "Size", "Note"});
  treeFields->setColumnWidth(0, 200);
  treeFields->setColumnWidth(1, 160);
  // A number of the selected packet plotted over time (Graphs).
  treeFields->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Enabled only while the current tree item names a field (HighlightField).
  actPlotField = new QAction("Plot this field", treeFields);
  actPlotField->setObjectName("actPlotField");
  actPlotField->setEnabled(false);
  connect(actPlotField, &QAction::triggered, this, &TFramesWidget::PlotCurrentField);
  treeFields->addAction(actPlotField);
  memoHex = new QPlainTextEdit(this);
  memoHex->setObjectName("memoHex");
  memoHex->setReadOnly(true);
  memoHex->setFont(mono);
  memoHex->setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TFramesWidget::LayOutControls() {
  auto* bar = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(btnOpen), static_cast<QWidget*>(btnSave), static_cast<QWidget*>(btnRecord),
                     static_cast<QWidget*>(btnPause), static_cast<QWidget*>(btnFollow), static_cast<QWidget*>(btnClear),
                     static_cast<QWidget*>(btnLive)})
    bar->addWidget(w);
  bar->addSpacing(12);
  bar->addWidget(editFind, 1);
  bar->addWidget(btnFindPrev);
  bar->addWidget(btnFindNext);
  auto* filters = new QHBoxLayout;
  filters->addWidget(cmbDirection);
  for (QWidget* w : {chkPipe01, chkPipe81, chkPipe02, chkPipe82}) filters->addWidget(w);
  filters->addWidget(editOpcode);
  filters->addWidget(editText, 1);
  filters->addWidget(chkMetering);

  auto* detail = new QSplitter(Qt::Horizontal, this);
  detail->addWidget(treeFields);
  detail->addWidget(memoHex);
  detail->setStretchFactor(0, 1);
  detail->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName("splitFrames");
  split->addWidget(tblFrames);
  split->addWidget(detail);
  // The table gets three parts of the height and the detail pane two.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addLayout(filters);
  layout->addWidget(split, 1);
  layout->addWidget(lblStatus);
}

void TFramesWidget::ConnectControls() {
  connect(btnOpen, &QPushButton::clicked, this, &TFramesWidget::OpenClicked);
  connect(btnSave, &QPushButton::clicked, this, &TFramesWidget::SaveClicked);
  connect(btnRecord, &QPushButton::clicked, this, &TFramesWidget::RecordClicked);
  connect(btnPause, &QPushButton::toggled, this, &TFramesWidget::SetPaused);
  connect(btnFollow, &QPushButton::toggled, this, &TFramesWidget::SetFollow);
  connect(btnClear, &QPushButton::clicked, this, &TFramesWidget::Clear);
  connect(btnLive, &QPushButton::clicked, this, &TFramesWidget::ShowLive);
  // Combo and check boxes refilter at once, while the text boxes wait for FFilterDelay.
  connect(cmbDirection, &QComboBox::currentIndexChanged, this, &TFramesWidget::ApplyFilter);
  for (QCheckBox* c : {chkPipe01, chkPipe81, chkPipe02, chkPipe82, chkMetering})
    connect(c, &QCheckBox::toggled, this, &TFramesWidget::ApplyFilter);
  connect(editOpcode, &QLineEdit::textChanged, this, [this] { FFilterDelay.start(); });
  connect(editText, &QLineEdit::textChanged, this, [this] { FFilterDelay.start(); });
  connect(editOpcode, &QLineEdit::returnPressed, this, &TFramesWidget::ApplyFilter);
  connect(editText, &QLineEdit::returnPressed, this, &TFramesWidget::ApplyFilter);
  connect(editFind, &QLineEdit::returnPressed, this, [this] { FindNext(true); });
  connect(btnFindNext, &QPushButton::clicked, this, [this] { FindNext(true); });
  connect(btnFindPrev, &QPushButton::clicked, this, [this] { FindNext(false); });
  // The current row, not the selection, drives the detail pane, so extending a selection does not
  // change the shown packet.
  connect(tblFrames->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TFramesWidget::ShowDetail);
  connect(treeFields, &QTreeWidget::currentItemChanged, this, &TFramesWidget::HighlightField);
  // Every scroll bar move reaches ScrolledByUser; scrolls made by the code are masked with
  // FScrolling.
  connect(tblFrames->verticalScrollBar(), &QScrollBar::valueChanged, this, &TFramesWidget::ScrolledByUser);
}

// ---------------------------------------------------------------------------
// Live packets

void TFramesWidget::AttachDevice(TAldraneMPU& mpu) { AttachTap(mpu.FrameTap()); }

// Attaching the same tap again does nothing, and a null tap just detaches. The tap's dropped count
// is noted here so the status shows only the losses since attaching.
void TFramesWidget::AttachTap(std::shared_ptr<TFrameTap> tap) {
  if (tap == FTap) return;
  DetachTap();
  FTap = std::move(tap);
  if (!FTap) return;
  FDroppedBefore = FTap->Dropped();
  FTap->SetEnabled(true);
  FDrainTimer.start();
  UpdateStatus();
}

// Drains before disabling the tap so that packets already in it are not lost.
void TFramesWidget::DetachTap() {
  if (!FTap) return;
  DrainTap();
  FDrainTimer.stop();
  FTap->SetEnabled(false);
  FTap.reset();
  UpdateStatus();
}

// Whether to show is decided once per drain. After the first failed write or flush no more packets
// are written; recording stops and an error box names the file. Publish runs even when nothing
// arrived.
void TFramesWidget::DrainTap() {
  if (!FTap) return;
  const bool show = !ShowingFile();
  bool failed = false;
  FTap->Drain([&](const TTapFrame& f) {
    const capture::StoredFrame s = FromTap(f, *FTap);
    if (show) FModel.Append(s, f.Data());
    for (const FrameListener& listener : FListeners) listener(s, f.Data());
    if (FRecorder.IsOpen() && !failed) failed = !FRecorder.Write(capture::ToUsbPacket(s, f.Data()));
  });
  // Flushes once per drain rather than once per packet.
  if (FRecorder.IsOpen() && !failed) failed = !FRecorder.Flush();
  if (failed) {
    const QString error = Text(FRecorder.Error());
    StopRecording();
    ShowErrorBox(windowTitle(), "Recording to " + FRecordPath + " stopped: " + error);
  }
  Publish();
}

void TFramesWidget::Publish() {
  FModel.Publish();
  // Nothing is added while held, so there is nothing to follow.
  if (FFollow && !FModel.Held() && FModel.rowCount() > 0) {
    FScrolling = true;
    tblFrames->scrollToBottom();
    FScrolling = false;
  }
  // The counts change with every drain; twice a second is enough to read them.
  if (!FStatusClock.isValid() || FStatusClock.elapsed() >= 500) UpdateStatus();
}

void TFramesWidget::ScrolledByUser(int value) {
  if (FScrolling) return;
  // Scrolling back stops following; back at the end it follows again.
  const bool atEnd = value >= tblFrames->verticalScrollBar()->maximum();
  if (atEnd != FFollow) SetFollow(atEnd);
}

void TFramesWidget::SetFollow(bool follow) {
  FFollow = follow;
  // The blocker keeps setChecked from re-entering SetFollow through the toggled signal.
  if (btnFollow->isChecked() != follow) {
    const QSignalBlocker block(btnFollow);
    btnFollow->setChecked(follow);
  }
  if (follow && FModel.rowCount() > 0) {
    FScrolling = true;
    tblFrames->scrollToBottom();
    FScrolling = false;
  }
}

void TFramesWidget::SetPaused(bool paused) {
  // Runs both from the button's toggled signal and directly; the blocker avoids a second call.
  if (btnPause->isChecked() != paused) {
    const QSignalBlocker block(btnPause);
    btnPause->setChecked(paused);
  }
  btnPause->setText(paused ? "Resume" : "Pause");
  // Draining before SetHeld keeps the packets that came before the click on the right side of it:
  // pausing still shows them, and resuming adds them to those released.
  DrainTap();
  FModel.SetHeld(paused);
  Publish();
}

void TFramesWidget::Clear() {
  FModel.Clear();
  treeFields->clear();
  memoHex->clear();
  UpdateStatus();
}

// ---------------------------------------------------------------------------
// Files

bool TFramesWidget::OpenFile(const QString& path) {
  // Loads into a separate store first, so a file that yields no packets leaves the table as it
  // was. A partly read file is still shown, with a damaged note and an error box, and returns
  // false.
  capture::TFrameStore store;
  const capture::LoadResult r = capture::LoadCapture(path.toStdString(), store);
  if (!r.Ok && store.Empty()) {
    // Nothing to show (no such file, not a capture): keep what is shown.
    ShowErrorBox(windowTitle(), QStringLiteral("%1 cannot be opened: %2").arg(path, Text(r.Error)));
    return false;
  }
  // Pending live packets are drained into the old model before it is replaced; later drains skip
  // the model while the file is shown.
  DrainTap();
  FModel.Load(std::move(store));
  treeFields->clear();
  memoHex->clear();
  FFileName = QFileInfo(path).fileName();
  FFileProblem.clear();
  // Live is offered only when there is a tap to go back to.
  btnLive->setVisible(FTap != nullptr);
  if (r.OtherDevices > 0)
    FFileProblem = QStringLiteral("%1 packets of other devices left out").arg(r.OtherDevices);
  // Following stops and the view starts at the file's first packet.
  SetFollow(false);
  FScrolling = true;
  tblFrames->scrollToTop();
  FScrolling = false;
  UpdateStatus();
  if (!r.Ok) {
    FFileProblem = "damaged: " + Text(r.Error);
    UpdateStatus();
    ShowErrorBox(windowTitle(), QStringLiteral("%1 is damaged: %2.\nThe %3 packets before the damage are shown.")
                                    .arg(path, Text(r.Error))
                                    .arg(FModel.Store().Size()));
    return false;
  }
  return true;
}

// Drops the file's packets; live ones appear from the next drain, with following turned on.
void TFramesWidget::ShowLive() {
  FFileName.clear();
  FFileProblem.clear();
  btnLive->setVisible(false);
  Clear();
  SetFollow(true);
}

bool TFramesWidget::SaveFile(const QString& path) {
  std::string error;
  const capture::TFrameStore& store = FModel.Store();
  // Saves every stored packet, including those hidden by the filter or waiting while paused.
  if (!capture::SaveCapture(path.toStdString(), store, store.Begin(), store.End(), error)) {
    ShowErrorBox(windowTitle(), "The packets could not be saved: " + Text(error));
    return false;
  }
  return true;
}

bool TFramesWidget::StartRecording(const QString& path) {
  // Any open recording is closed first, so only one file is written at a time.
  StopRecording();
  if (!FRecorder.Open(path.toStdString())) {
    const QString error = Text(FRecorder.Error());
    ShowErrorBox(windowTitle(), "Recording cannot start: " + error);
    const QSignalBlocker block(btnRecord);
    btnRecord->setChecked(false);
    return false;
  }
  FRecordPath = path;
  const QSignalBlocker block(btnRecord);
  // The button mirrors whether recording is on, also when this is called directly rather than from
  // the button.
  btnRecord->setChecked(true);
  btnRecord->setText("Stop recording");
  UpdateStatus();
  return true;
}

void TFramesWidget::StopRecording() {
  // Draining first lets packets already in the tap reach the file before it is closed.
  if (!FRecorder.IsOpen()) return;
  DrainTap();
  // The error box is shown only when ShowErrorBox is set.
  if (!FRecorder.Close() && ShowErrorBox)
    ShowErrorBox(windowTitle(), "The recording " + FRecordPath + " is incomplete: " + Text(FRecorder.Error()));
  const QSignalBlocker block(btnRecord);
  btnRecord->setChecked(false);
  btnRecord->setText("Record...");
  UpdateStatus();
}

void TFramesWidget::OpenClicked() {
  const QString path = ChooseOpenFile("Open a capture");
  if (!path.isEmpty()) OpenFile(path);
}

void TFramesWidget::SaveClicked() {
  const QString path = ChooseSaveFile("Save the packets");
  if (!path.isEmpty()) SaveFile(path);
}

// on is the button's new checked state; cancelling the file choice unchecks it again.
void TFramesWidget::RecordClicked(bool on) {
  if (!on) {
    StopRecording();
    return;
  }
  const QString path = ChooseSaveFile("Record the packets to");
  if (path.isEmpty()) {
    const QSignalBlocker block(btnRecord);
    btnRecord->setChecked(false);
    return;
  }
  StartRecording(path);
}

// ---------------------------------------------------------------------------
// Filter, search, copy

void TFramesWidget::ApplyFilter() {
  // Builds a fresh filter from every control. Direction index 0 keeps both directions, 1 only host
  // to unit, and 2 only unit to host. Pipes is a bitmask in checkbox order, so 0x01, 0x81, 0x02
  // and 0x82 map to bits 0x01, 0x02, 0x04 and 0x08. Example: only 0x81 and 0x82 ticked gives 0x0A.
  FFilterDelay.stop();
  capture::TFrameFilter filter;
  filter.HostToUnit = cmbDirection->currentIndex() != 2;
  filter.UnitToHost = cmbDirection->currentIndex() != 1;
  filter.Pipes = static_cast<std::uint8_t>((chkPipe01->isChecked() ? 0x01 : 0) | (chkPipe81->isChecked() ? 0x02 : 0) |
                                           (chkPipe02->isChecked() ? 0x04 : 0) | (chkPipe82->isChecked() ? 0x08 : 0));
  filter.Metering = chkMetering->isChecked();
  filter.Text = editText->text().trimmed().toStdString();
  const QString opcode = editOpcode->text().trimmed();
  editOpcode->setStyleSheet({});
  // The opcode goes through the filter's own term parser as an op= term. On failure the box turns
  // red, its tooltip shows the error, and the model keeps its current filter.
  if (!opcode.isEmpty()) {
    std::string error;
    if (!filter.ParseTerm("op=" + opcode.toStdString(), error)) {
      editOpcode->setStyleSheet("background: #ffd0d0");
      editOpcode->setToolTip(Text(error));
      return;
    }
  }
  // The current packet is remembered by number, because rows shift when the filter changes; all
  // ones stands for none.
  const std::uint64_t current =
      tblFrames->currentIndex().isValid() ? FModel.FrameAt(tblFrames->currentIndex().row()) : ~std::uint64_t{0};
  // The rebuild may decode every stored packet, so a wait cursor is shown while it runs.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FModel.SetFilter(filter);
  QApplication::restoreOverrideCursor();
  // The packet that was selected stays selected when it is still shown.
  const int row = current == ~std::uint64_t{0} ? -1 : FModel.RowOf(current);
  if (row >= 0) {
    tblFrames->setCurrentIndex(FModel.index(row, 0));
    FScrolling = true;
    tblFrames->scrollTo(FModel.index(row, 0));
    FScrolling = false;
  } else if (FFollow) {
    SetFollow(true);
  }
  UpdateStatus();
}

bool TFramesWidget::FindNext(bool forward) {
  const QString text = editFind->text().trimmed();
  // Without a current row, a forward search starts at -1 so row 0 is checked first, and a backward
  // search starts at 0 so the last row is checked first.
  const int from = tblFrames->currentIndex().isValid() ? tblFrames->currentIndex().row() : (forward ? -1 : 0);
  const int row = FModel.Find(text, from, forward);
  // Empty text finds nothing and clears the red mark.
  editFind->setStyleSheet(row < 0 && !text.isEmpty() ? "background: #ffd0d0" : "");
  if (row < 0) return false;
  // A hit stops following so the next drain does not scroll away from it.
  SetFollow(false);
  tblFrames->setCurrentIndex(FModel.index(row, 0));
  FScrolling = true;
  tblFrames->scrollTo(FModel.index(row, 0));
  FScrolling = false;
  return true;
}

QString TFramesWidget::SelectedText() const {
  QList<int> rows;
  for (const QModelIndex& i : tblFrames->selectionModel()->selectedRows()) rows << i.row();
  // Sorted so the copied lines follow table order, whatever order the rows were selected in.
  std::sort(rows.begin(), rows.end());
  QStringList lines;
  for (int r : rows) lines << FModel.RowText(r);
  return lines.join('\n');
}

void TFramesWidget::CopySelection() const {
  const QString text = SelectedText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

bool TFramesWidget::eventFilter(QObject* watched, QEvent* event) {
  // The copy shortcut on the table is handled here and consumed, so it goes no further.
  if (watched == tblFrames && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    CopySelection();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Detail pane and status

void TFramesWidget::ShowDetail() {
  // Everything is cleared first, so a lost current row leaves the pane empty. FDetail keeps the
  // decoded packet for CurrentFieldName.
  treeFields->clear();
  memoHex->clear();
  FDetail.reset();
  actPlotField->setEnabled(false);
  const QModelIndex current = tblFrames->currentIndex();
  if (!current.isValid()) return;
  const std::uint64_t frame = FModel.FrameAt(current.row());
  const capture::StoredFrame& f = FModel.Store().At(frame);
  const auto bytes = FModel.Bytes(frame, FScratch);
  // The hex dump is shown even for failed transfers, which then get only an error line in the
  // tree.
  memoHex->setPlainText(HexDump(bytes));

  // Each item stores its byte offset and size in UserRole and UserRole + 1, which HighlightField
  // reads.
  auto item = [](QTreeWidgetItem* parent, const QString& name, const QString& value, std::size_t offset,
                 std::size_t size, const QString& note) {
    auto* i = new QTreeWidgetItem(parent, {name, value, QString::number(offset), QString::number(size), note});
    i->setData(0, Qt::UserRole, static_cast<qulonglong>(offset));
    i->setData(0, Qt::UserRole + 1, static_cast<qulonglong>(size));
    return i;
  };
  const std::string status = capture::StatusText(f);
  if (!status.empty()) {
    auto* i = new QTreeWidgetItem(treeFields, {"Error", Text(status)});
    i->setForeground(1, QBrush(QColor(190, 20, 20)));
    return;
  }
  FDetail = DecodePacket(f.Endpoint, bytes);
  const DecodedFrame& d = *FDetail;
  auto* root = new QTreeWidgetItem(treeFields, {Text(d.Name), d.Record.empty() ? QString() : Text(d.Record)});
  // The root spans the whole packet, so selecting it marks every byte in the dump, up to
  // HighlightField's cap.
  root->setData(0, Qt::UserRole, qulonglong{0});
  root->setData(0, Qt::UserRole + 1, static_cast<qulonglong>(bytes.size()));
  // Fixed header: opcode in byte 0, revision in byte 1, and PayloadLen in bytes 2 and 3.
  if (d.HasHeader) {
    item(root, "Opcode", QStringLiteral("0x%1 (%2)").arg(d.Opcode, 2, 16, QChar(u'0')).arg(d.Opcode), 0, 1, {});
    item(root, "Revision", QString::number(d.Revision), 1, 1, {});
    item(root, "PayloadLen", QString::number(d.PayloadLen), 2, 2, {});
  }
  // Fields follow their parents, one level deeper.
  std::vector<QTreeWidgetItem*> parents{root};
  // parents[k] holds the parent for a field of depth k. Resizing to Depth + 1 drops the deeper
  // items left by earlier siblings, and each new item is pushed as the parent for depth Depth + 1.
  // Example: depths 0, 1, 1, 0 put both depth-1 fields under the first field and the last one back
  // under the root.
  for (std::size_t index = 0; index < d.Fields.size(); ++index) {
    const DecodedField& field = d.Fields[index];
    parents.resize(static_cast<std::size_t>(field.Depth) + 1);
    // Records and arrays only group their children, so their value cell stays empty.
    const bool group = field.Kind == DecodedField::Type::Record || field.Kind == DecodedField::Type::Array;
    QString note = Text(field.Note);
    // A missing field's note replaces any other; bytes past PayloadLen are noted only on packets
    // from the unit.
    if (field.Missing) note = "not in the packet";
    else if (field.PastPayloadLen && !d.FromHost) note = note.isEmpty() ? "after PayloadLen" : note + ", after PayloadLen";
    QTreeWidgetItem* i = item(parents.back(), Text(field.Name), group ? QString() : Text(field.Text), field.Offset,
                              field.Size, note);
    if (field.Missing) i->setForeground(1, QBrush(Qt::gray));
    // The index into d.Fields, which CurrentFieldName passes to NameOfField.
    i->setData(0, kFieldIndexRole, static_cast<qulonglong>(index));
    parents.push_back(i);
  }
  // Problems become top-level red items after the packet's tree.
  for (const std::string& p : d.Problems) {
    auto* i = new QTreeWidgetItem(treeFields, {"Problem", Text(p)});
    i->setForeground(1, QBrush(QColor(190, 20, 20)));
  }
  root->setExpanded(true);
}

std::optional<QString> TFramesWidget::CurrentFieldName() const {
  const QTreeWidgetItem* current = treeFields->currentItem();
  // Only items built from d.Fields carry kFieldIndexRole, so the root, header, error and problem
  // items give no name; NameOfField may also return none.
  if (!FDetail || !current || !current->data(0, kFieldIndexRole).isValid()) return std::nullopt;
  const auto name = capture::NameOfField(*FDetail, current->data(0, kFieldIndexRole).toULongLong());
  if (!name) return std::nullopt;
  return QString::fromStdString(name->Text());
}

void TFramesWidget::PlotCurrentField() {
  if (const auto name = CurrentFieldName()) emit PlotFieldRequested(*name);
}

void TFramesWidget::HighlightField() {
  actPlotField->setEnabled(CurrentFieldName().has_value());
  QList<QTextEdit::ExtraSelection> marks;
  QTreeWidgetItem* current = treeFields->currentItem();
  // Items without offset data, such as error and problem lines, just clear the marks.
  if (current && current->data(0, Qt::UserRole).isValid()) {
    const std::size_t offset = current->data(0, Qt::UserRole).toULongLong();
    const std::size_t size = current->data(0, Qt::UserRole + 1).toULongLong();
    QTextDocument* doc = memoHex->document();
    // Marks the two hex digits of each byte of the current item, capped at 4096 bytes, and stops
    // at the first line past the end of the dump.
    for (std::size_t b = offset; b < offset + size && b < offset + 4096; ++b) {
      const auto [line, column] = HexPosition(b);
      const QTextBlock block = doc->findBlockByNumber(line);
      if (!block.isValid()) break;
      QTextEdit::ExtraSelection mark;
      mark.cursor = QTextCursor(block);
      mark.cursor.setPosition(block.position() + column);
      // Selects exactly the two digits, not the space after them.
      mark.cursor.setPosition(block.position() + column + 2, QTextCursor::KeepAnchor);
      mark.format.setBackground(QColor(255, 230, 140));
      marks << mark;
    }
  }
  memoHex->setExtraSelections(marks);
}

QString TFramesWidget::StatusText() const {
  QStringList parts;
  const auto& store = FModel.Store();
  // The packet count is always shown; every later part appears only when it has something to
  // report.
  parts << QStringLiteral("%1 packets, %2 shown").arg(store.Size()).arg(FModel.rowCount());
  if (FModel.HiddenMeteringCount() > 0) parts << QStringLiteral("%1 metering blocks hidden").arg(FModel.HiddenMeteringCount());
  if (FModel.Held()) parts << QStringLiteral("%1 frames while paused").arg(FModel.HeldCount());
  // Only losses since the tap was attached are counted.
  if (FTap && FTap->Dropped() > FDroppedBefore)
    parts << QStringLiteral("%1 lost (the table fell behind)").arg(FTap->Dropped() - FDroppedBefore);
  if (store.Evicted() > 0) parts << QStringLiteral("%1 oldest dropped").arg(store.Evicted());
  if (ShowingFile()) parts << "file " + FFileName + (FFileProblem.isEmpty() ? QString() : " (" + FFileProblem + ")");
  if (FRecorder.IsOpen()) parts << QStringLiteral("recording to %1 (%2 packets)").arg(FRecordPath).arg(FRecorder.Written());
  return parts.join(" | ");
}

void TFramesWidget::UpdateStatus() {
  // Restarting the clock here also restarts Publish's half-second throttle, whoever calls this;
  // the label is set only when its text changes.
  FStatusClock.start();
  const QString text = StatusText();
  if (lblStatus->text() != text) lblStatus->setText(text);
}

}  // namespace mpu::monitor
