#include "pages/command_assembly/command_assembly_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>

#include "pages/kit/spin_edit.h"
#include "protocol/commands.h"
#include "protocol/formats.h"
#include "protocol/frame_decoder.h"

namespace mpu::pages {

std::optional<std::int32_t> ParseGridInteger(const QString& text) {
  return ParseInteger(text.trimmed().toStdString());
}

namespace {

constexpr int kFieldColumn = 0;
constexpr int kValueColumn = 1;

// The value editor of both grids: control keys pass, "$", "X", "x", digits
// and "A".."F" are typed, "a".."f" are typed in upper case, every other
// character is swallowed. It opens with its text selected, and the first
// click into it keeps it so: what is typed next replaces the value.
class TGridValueEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    FFresh = false;
    const QString text = event->text();
    if (text.size() != 1 || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F) {
      QLineEdit::keyPressEvent(event);
      return;
    }
    const QChar c = text[0];
    if (c.isDigit() && c.unicode() < 0x80) {
      QLineEdit::keyPressEvent(event);
    } else if (c == u'$' || c == u'X' || c == u'x' || (c >= u'A' && c <= u'F')) {
      QLineEdit::keyPressEvent(event);
    } else if (c >= u'a' && c <= u'f') {
      insert(QString(c.toUpper()));
      event->accept();
    } else {
      event->accept();  // rejected, and not passed on to the grid
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (FFresh && event->button() == Qt::LeftButton) {
      FFresh = false;
      selectAll();
      event->accept();
      return;
    }
    QLineEdit::mousePressEvent(event);
  }

 private:
  bool FFresh = true;
};

// Why a text is refused as a value.
QString RefusalText(const QString& text) {
  return QStringLiteral("\u201C%1\u201D is not a number: type a decimal number, or hex with a leading $ or 0x. "
                        "The cell keeps its value.")
      .arg(text);
}

// Edits the value column only. A value that is no integer is refused: the
// cell keeps what it held, and Refused says why; Enter leaves the editor
// open on such a text.
class TGridValueDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  std::function<void(const QString& why)> Refused;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    if (index.column() != kValueColumn) return nullptr;
    auto* edit = new TGridValueEdit(parent);
    edit->setFrame(false);
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* edit = static_cast<QLineEdit*>(editor);
    edit->setText(index.data(Qt::EditRole).toString());
    edit->selectAll();
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    const QString text = static_cast<QLineEdit*>(editor)->text();
    if (!ParseGridInteger(text)) {
      if (Refused) Refused(RefusalText(text));
      return;
    }
    if (Refused) Refused(QString());
    model->setData(index, text.trimmed(), Qt::EditRole);
  }

  // Stores and closes an editor that is still open, so that a button
  // reached by its shortcut reads what was typed. False when its text was
  // refused; the editor stays open on it.
  bool FinishEditing(QTableView* grid) {
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    if (!editor) return true;
    if (!ParseGridInteger(editor->text())) {
      if (Refused) Refused(RefusalText(editor->text()));
      editor->setFocus();
      editor->selectAll();
      return false;
    }
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Enter on a refused text: the reason shows and the editor stays.
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      auto* editor = qobject_cast<QLineEdit*>(object);
      if (editor && (key == Qt::Key_Return || key == Qt::Key_Enter) && !ParseGridInteger(editor->text())) {
        if (Refused) Refused(RefusalText(editor->text()));
        editor->selectAll();
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }
};

// The look and editing rules shared by every grid view: two fixed columns,
// values edited in place. A click on a value cell opens its editor at once
// (not after the double-click time, when keys typed meanwhile would be
// lost), and any key typed on a cell opens the editor with that key.
void SetUpGridView(QTableView* view) {
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setStretchLastSection(true);
  view->horizontalHeader()->setSectionsClickable(false);
  const QFontMetrics metrics = view->fontMetrics();
  const int fieldWidth = metrics.horizontalAdvance("Payload Length") + 24;
  const int valueWidth = metrics.horizontalAdvance("0xFFFFFFFF") + 32;
  view->setColumnWidth(kFieldColumn, fieldWidth);
  view->setColumnWidth(kValueColumn, valueWidth);
  view->setFixedWidth(fieldWidth + valueWidth + 2 * view->frameWidth());
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  view->setItemDelegate(new TGridValueDelegate(view));
  QObject::connect(view, &QAbstractItemView::pressed, view, [view](const QModelIndex& index) {
    if (index.column() == kValueColumn && !view->indexWidget(index)) view->edit(index);
  });
}

QTableWidget* MakeGrid(QWidget* parent, const char* name, const QStringList& fields, const QStringList& values) {
  auto* grid = new QTableWidget(static_cast<int>(fields.size()), 2, parent);
  grid->setObjectName(name);
  grid->setHorizontalHeaderLabels({"Field", "Value"});
  SetUpGridView(grid);
  const QBrush fieldBrush = grid->palette().brush(QPalette::Button);
  for (int row = 0; row < fields.size(); ++row) {
    auto* field = new QTableWidgetItem(fields[row]);
    field->setFlags(Qt::ItemIsEnabled);
    field->setBackground(fieldBrush);
    grid->setItem(row, kFieldColumn, field);
    grid->setItem(row, kValueColumn, new QTableWidgetItem(values[row]));
  }
  return grid;
}

// A second view on the rows from `first` on of `grid`, which then shows
// only the rows before it: a long grid in two columns.
QTableView* SplitGrid(QTableWidget* grid, int first, const char* name) {
  auto* view = new QTableView(grid->parentWidget());
  view->setObjectName(name);
  view->setModel(grid->model());
  SetUpGridView(view);
  for (int row = 0; row < grid->rowCount(); ++row) {
    view->setRowHidden(row, row < first);
    grid->setRowHidden(row, row >= first);
  }
  return view;
}

// The height that shows every visible row of the view.
int FullHeight(const QTableView* view) {
  int rows = 0;
  for (int row = 0; row < view->model()->rowCount(); ++row) rows += view->isRowHidden(row) ? 0 : 1;
  return view->horizontalHeader()->sizeHint().height() + rows * view->verticalHeader()->defaultSectionSize() +
         2 * view->frameWidth();
}

QStringList DataFields(int count) {
  QStringList fields;
  for (int i = 1; i <= count; ++i) fields << QStringLiteral("Data #%1").arg(i);
  return fields;
}

TGridValueDelegate* Delegate(QTableView* grid) { return static_cast<TGridValueDelegate*>(grid->itemDelegate()); }

std::int32_t CellValue(const QTableWidget* grid, int row, std::int32_t fallback) {
  return ParseGridInteger(grid->item(row, kValueColumn)->text()).value_or(fallback);
}

void SetCell(QTableWidget* grid, int row, const QString& text) { grid->item(row, kValueColumn)->setText(text); }

QString Hex4(std::uint16_t value) { return QStringLiteral("$%1").arg(value, 4, 16, QChar('0')).toUpper(); }

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setMinimumWidth(96);
  return b;
}

}  // namespace

TCommandAssemblyPage::TCommandAssemblyPage(TPageHost& host, QWidget* parent)
    : TMainPage(host, "tabRawCommands", parent) {
  QGroupBox* usbGroup = BuildUSBGroup();
  QGroupBox* abGroup = BuildABGroup();
  auto* note = new QLabel("Note: Use a leading '$' or '0x' for hex values\nExample: $AA or 0xFF", this);
  note->setObjectName("lblHexNote");
  lblValueRefused = new QLabel(this);
  lblValueRefused->setObjectName("lblValueRefused");
  lblValueRefused->setWordWrap(true);
  QPalette refusedPalette = lblValueRefused->palette();
  refusedPalette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  lblValueRefused->setPalette(refusedPalette);
  for (QTableView* grid : std::initializer_list<QTableView*>{editUSBCommand, editABCommand, editABCommandUpper})
    Delegate(grid)->Refused = [this](const QString& why) { ShowRefusal(why); };
  QGroupBox* answersGroup = BuildAnswersGroup();

  auto* left = new QVBoxLayout;
  left->addWidget(usbGroup);
  left->addSpacing(8);
  left->addWidget(note);
  left->addWidget(lblValueRefused);
  left->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addSpacing(8);
  // The answers under the audio-board commands, taking the room that is left.
  auto* right = new QVBoxLayout;
  right->addWidget(abGroup);
  right->addWidget(answersGroup, 1);
  layout->addLayout(right, 1);

  connect(btnUSBMsgClear, &QPushButton::clicked, this, [this] { USBMsgClearClick(); });
  connect(btnUSBMsgExecute, &QPushButton::clicked, this, [this] { USBMsgExecuteClick(); });
  connect(btnABMsgClear, &QPushButton::clicked, this, [this] { ABMsgClearClick(); });
  connect(btnABMsgRead, &QPushButton::clicked, this, [this] { ABMsgReadClick(); });
  connect(btnABMsgWrite, &QPushButton::clicked, this, [this] { ABMsgWriteClick(); });
  connect(editABClockSpeed, &QSpinBox::valueChanged, this, [this](int kHz) { ABClockSpeedChange(kHz); });
}

QGroupBox* TCommandAssemblyPage::BuildUSBGroup() {
  // The command frame's grid (opcode, revision, payload length, data) with
  // Clear and Execute.
  auto* usbGroup = new QGroupBox("USB COMMANDS", this);
  usbGroup->setObjectName("grpUSBCommands");
  QStringList usbFields = {"Opcode", "Revision", "Payload Length"};
  usbFields << DataFields(kUSBDataRows);
  QStringList usbValues(usbFields.size(), "0");
  usbValues[kUSBRevisionRow] = "1";
  editUSBCommand = MakeGrid(usbGroup, "editUSBCommand", usbFields, usbValues);
  btnUSBMsgClear = MakeButton(usbGroup, "btnUSBMsgClear", "Clear");
  btnUSBMsgExecute = MakeButton(usbGroup, "btnUSBMsgExecute", "&Execute");
  editUSBCommand->setFixedHeight(FullHeight(editUSBCommand));
  auto* usbButtons = new QVBoxLayout;
  usbButtons->addWidget(btnUSBMsgClear);
  usbButtons->addWidget(btnUSBMsgExecute);
  usbButtons->addStretch(1);
  auto* usbLayout = new QHBoxLayout(usbGroup);
  usbLayout->addWidget(editUSBCommand);
  usbLayout->addLayout(usbButtons);
  return usbGroup;
}

QGroupBox* TCommandAssemblyPage::BuildABGroup() {
  // The audio board's register grid (address, length, 32 data bytes in two
  // columns), Clear, Write, Read, Multi-HAM, the SPI clock and logging.
  auto* abGroup = new QGroupBox("AUDIO BOARD COMMANDS", this);
  abGroup->setObjectName("grpABCommands");
  QStringList abFields = {"Address", "Data length"};
  abFields << DataFields(kABDataRows);
  editABCommand = MakeGrid(abGroup, "editABCommand", abFields, QStringList(abFields.size(), "0"));
  // Data #17 to #32 beside the others, so that every row shows on the page.
  editABCommandUpper = SplitGrid(editABCommand, kABFirstDataRow + kABDataRows / 2, "editABCommandUpper");
  editABCommand->setFixedHeight(FullHeight(editABCommand));
  editABCommandUpper->setFixedHeight(FullHeight(editABCommandUpper));
  btnABMsgClear = MakeButton(abGroup, "btnABMsgClear", "Clear");
  btnABMsgWrite = MakeButton(abGroup, "btnABMsgWrite", "&Write");
  btnABMsgRead = MakeButton(abGroup, "btnABMsgRead", "&Read");
  chkABMultiHAMEnable = new QCheckBox("Multi-HAM r/w", abGroup);
  chkABMultiHAMEnable->setObjectName("chkABMultiHAMEnable");
  auto* clockLabel = new QLabel("SPI Clock (kHz)", abGroup);
  auto* clock = new TSpinEdit(abGroup);
  editABClockSpeed = clock;
  editABClockSpeed->setObjectName("editABClockSpeed");
  editABClockSpeed->setRange(1000, 6000);
  editABClockSpeed->setSingleStep(100);
  clock->SetPageStep(1000);
  editABClockSpeed->setValue(5000);
  editABClockSpeed->setMinimumWidth(96);
  clockLabel->setBuddy(editABClockSpeed);
  chkABLogSourceControlMsgs = new QCheckBox("Log Messages from Source Control", abGroup);
  chkABLogSourceControlMsgs->setObjectName("chkABLogSourceControlMsgs");
  auto* abControls = new QVBoxLayout;
  abControls->addWidget(btnABMsgClear, 0, Qt::AlignLeft);
  abControls->addWidget(btnABMsgWrite, 0, Qt::AlignLeft);
  abControls->addWidget(btnABMsgRead, 0, Qt::AlignLeft);
  abControls->addSpacing(12);
  abControls->addWidget(chkABMultiHAMEnable);
  abControls->addSpacing(12);
  abControls->addWidget(clockLabel);
  abControls->addWidget(editABClockSpeed, 0, Qt::AlignLeft);
  abControls->addSpacing(12);
  abControls->addWidget(chkABLogSourceControlMsgs);
  abControls->addStretch(1);
  auto* abLayout = new QHBoxLayout(abGroup);
  abLayout->addWidget(editABCommand, 0, Qt::AlignTop);
  abLayout->addWidget(editABCommandUpper, 0, Qt::AlignTop);
  abLayout->addLayout(abControls);
  return abGroup;
}

QGroupBox* TCommandAssemblyPage::BuildAnswersGroup() {
  // The answers to Execute, and the window in which they count as such.
  auto* answersGroup = new QGroupBox("ANSWERS", this);
  answersGroup->setObjectName("grpUSBAnswers");
  lblUSBRoundTrip = new QLabel("Execute a command to see what the MPU sends back.", answersGroup);
  lblUSBRoundTrip->setObjectName("lblUSBRoundTrip");
  lstUSBAnswers = new QTreeWidget(answersGroup);
  lstUSBAnswers->setObjectName("lstUSBAnswers");
  lstUSBAnswers->setColumnCount(3);
  lstUSBAnswers->setHeaderLabels({"After", "Frame", "Fields"});
  lstUSBAnswers->setUniformRowHeights(true);
  lstUSBAnswers->setMinimumHeight(80);
  // Whatever the grids above leave, not a height of its own.
  lstUSBAnswers->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  lstUSBAnswers->header()->setStretchLastSection(true);
  const QFontMetrics metrics = lstUSBAnswers->fontMetrics();
  lstUSBAnswers->setColumnWidth(0, metrics.horizontalAdvance("+0000.00 ms") + 24);
  lstUSBAnswers->setColumnWidth(1, metrics.horizontalAdvance("MPU_OP_INSRC_STANDARD_PARAMS") + 16);
  auto* answersLayout = new QVBoxLayout(answersGroup);
  answersLayout->addWidget(lblUSBRoundTrip);
  answersLayout->addWidget(lstUSBAnswers, 1);
  FAnswerWindow = new QTimer(this);
  FAnswerWindow->setObjectName("AnswerWindow");
  FAnswerWindow->setSingleShot(true);
  FAnswerWindow->setInterval(kAnswerWindowMs);
  connect(FAnswerWindow, &QTimer::timeout, this, [this] { AnswerWindowEnded(); });
  return answersGroup;
}

void TCommandAssemblyPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  const bool open = connection == csOpened;
  btnUSBMsgExecute->setEnabled(open);
  btnABMsgRead->setEnabled(open);
  btnABMsgWrite->setEnabled(open);
  editABClockSpeed->setEnabled(open);
}

// ---------------------------------------------------------------------------
// USB COMMANDS

bool TCommandAssemblyPage::FinishEditing(QTableView* grid) { return Delegate(grid)->FinishEditing(grid); }

void TCommandAssemblyPage::ShowRefusal(const QString& text) { lblValueRefused->setText(text); }

void TCommandAssemblyPage::USBMsgClearClick() {
  // Clearing needs no typed value: an edit still open is dropped.
  if (QWidget* editor = editUSBCommand->indexWidget(editUSBCommand->currentIndex()))
    emit Delegate(editUSBCommand)->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  ShowRefusal(QString());
  for (int row = 0; row < editUSBCommand->rowCount(); ++row) SetCell(editUSBCommand, row, "0");
  SetCell(editUSBCommand, kUSBRevisionRow, "1");
}

void TCommandAssemblyPage::USBMsgExecuteClick() {
  if (!FinishEditing(editUSBCommand)) return;
  // Opcode 0 is no command: nothing goes out for it, also when a larger
  // value has a zero low byte.
  const auto opcode = static_cast<std::uint8_t>(CellValue(editUSBCommand, kUSBOpcodeRow, 0));
  if (opcode == 0) return;
  // A raw frame: the header goes out as typed, not from the catalogue.
  TMPUCommandMsg msg;
  msg.SetOpcode(opcode);
  msg.SetRevision(static_cast<std::uint8_t>(CellValue(editUSBCommand, kUSBRevisionRow, 1)));
  const auto length = static_cast<std::uint16_t>(CellValue(editUSBCommand, kUSBPayloadLengthRow, 0));
  msg.SetPayloadLen(length);
  // The length goes out as typed (a test of the unit may want a wrong one);
  // the bytes behind the last data row stay zero.
  const auto payload = msg.Payload();
  const int bytes = std::min<int>(length, kUSBDataRows);
  for (int i = 0; i < bytes; ++i)
    payload[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(CellValue(editUSBCommand, kUSBFirstDataRow + i, 0));
  if (Host.SendCommand(msg)) StartAnswers(opcode);
}

// ---------------------------------------------------------------------------
// The answers to Execute. The unit's frames are not paired with requests:
// what arrives within kAnswerWindowMs after Execute is shown, each with its
// time since Execute; the round trip is the time to the first of them. The
// times are taken on the user-interface thread, as the window sees the
// frames.

void TCommandAssemblyPage::StartAnswers(std::uint8_t opcode) {
  FExecuteClock.start();
  FCollecting = true;
  FExecutedOpcode = opcode;
  FAnswerCount = 0;
  FAnswersLeftOut = 0;
  FFirstAnswerNs = -1;
  lstUSBAnswers->clear();
  FAnswerWindow->start();
  ShowRoundTrip();
}

void TCommandAssemblyPage::HandleReport(const TMPUResponseMsg& frame) {
  if (!FCollecting) return;
  const qint64 ns = FExecuteClock.nsecsElapsed();
  if (FFirstAnswerNs < 0) FFirstAnswerNs = ns;
  if (FAnswerCount >= kMaxAnswers) {
    ++FAnswersLeftOut;
    ShowRoundTrip();
    return;
  }
  ++FAnswerCount;
  const DecodedFrame d = DecodeControlFrame(false, frame.Bytes());
  auto* row = new QTreeWidgetItem(lstUSBAnswers);
  row->setText(0, QStringLiteral("+%1 ms").arg(static_cast<double>(ns) / 1e6, 0, 'f', 2));
  row->setText(1, QString::fromUtf8(d.Name.data(), static_cast<qsizetype>(d.Name.size())));
  row->setText(2, QString::fromStdString(d.Summary()));
  row->setToolTip(1, QStringLiteral("Opcode $%1, revision %2, payload %3 bytes")
                         .arg(QString::number(d.Opcode, 16).toUpper().rightJustified(2, '0'))
                         .arg(d.Revision)
                         .arg(d.PayloadLen));
  // The frame's own opcode stands out.
  if (d.Opcode == FExecutedOpcode) {
    QFont bold = row->font(1);
    bold.setBold(true);
    row->setFont(1, bold);
  }
  auto* header = new QTreeWidgetItem(row);
  header->setText(1, "Header");
  header->setText(2, QStringLiteral("Opcode=%1 Revision=%2 PayloadLen=%3").arg(d.Opcode).arg(d.Revision).arg(d.PayloadLen));
  // Fields come parent first, children after with a greater depth.
  std::vector<QTreeWidgetItem*> parents{row};
  for (const DecodedField& f : d.Fields) {
    const std::size_t depth = static_cast<std::size_t>(std::max(0, f.Depth));
    parents.resize(std::min(parents.size(), depth + 1));
    auto* item = new QTreeWidgetItem(parents.back());
    item->setText(1, QString::fromStdString(f.Name));
    QString value = QString::fromStdString(f.Text);
    if (!f.Note.empty()) value += QStringLiteral("  (%1)").arg(QString::fromStdString(f.Note));
    if (f.Missing) value += QStringLiteral("  (missing)");
    item->setText(2, value);
    parents.push_back(item);
  }
  for (const std::string& problem : d.Problems) {
    auto* item = new QTreeWidgetItem(row);
    item->setText(1, "Problem");
    item->setText(2, QString::fromStdString(problem));
    item->setForeground(2, QColor(200, 0, 0));
  }
  if (FAnswerCount == 1) row->setExpanded(true);
  ShowRoundTrip();
}

void TCommandAssemblyPage::ShowRoundTrip() {
  const QString op = QStringLiteral("$") + QString::number(FExecutedOpcode, 16).toUpper().rightJustified(2, '0');
  if (FFirstAnswerNs < 0) {
    lblUSBRoundTrip->setText(FCollecting ? QStringLiteral("Opcode %1 sent; waiting for the MPU's answer...").arg(op)
                                         : QStringLiteral("Opcode %1: no answer from the MPU within %2 s")
                                               .arg(op)
                                               .arg(kAnswerWindowMs / 1000.0));
    return;
  }
  const int frames = FAnswerCount + FAnswersLeftOut;
  QString text = QStringLiteral("Opcode %1: round trip %2 ms to the first answer; %3 frame%4 within %5 s")
                     .arg(op)
                     .arg(static_cast<double>(FFirstAnswerNs) / 1e6, 0, 'f', 2)
                     .arg(frames)
                     .arg(frames == 1 ? "" : "s")
                     .arg(kAnswerWindowMs / 1000.0);
  if (FAnswersLeftOut > 0) text += QStringLiteral(" (%1 not listed)").arg(FAnswersLeftOut);
  lblUSBRoundTrip->setText(text);
}

void TCommandAssemblyPage::AnswerWindowEnded() {
  FCollecting = false;
  ShowRoundTrip();
}

// ---------------------------------------------------------------------------
// AUDIO BOARD COMMANDS

void TCommandAssemblyPage::ABMsgClearClick() {
  for (QTableView* grid : std::initializer_list<QTableView*>{editABCommand, editABCommandUpper})
    if (QWidget* editor = grid->indexWidget(grid->currentIndex()))
      emit Delegate(grid)->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  ShowRefusal(QString());
  for (int row = 0; row < editABCommand->rowCount(); ++row) SetCell(editABCommand, row, "0");
}

bool TCommandAssemblyPage::FinishABEditing() {
  return FinishEditing(editABCommand) && FinishEditing(editABCommandUpper);
}

int TCommandAssemblyPage::ABDataLength() {
  const std::int32_t n = CellValue(editABCommand, kABDataLengthRow, 0);
  if (n <= 0) return 0;
  if (n > kABDataRows) {
    SetCell(editABCommand, kABDataLengthRow, QString::number(kABDataRows));
    return kABDataRows;
  }
  return n;
}

void TCommandAssemblyPage::ABMsgReadClick() {
  if (!FinishABEditing()) return;
  const int n = ABDataLength();
  if (n == 0) return;
  TMPUABDirectMessage request;
  std::uint32_t address = static_cast<std::uint32_t>(CellValue(editABCommand, kABAddressRow, 0)) & 0x7FFF;
  if (chkABMultiHAMEnable->isChecked()) address |= 0x4000;
  request.Address = static_cast<std::uint16_t>(address);
  request.Count = static_cast<std::uint8_t>(n);
  if (!Host.SendCommand(cmd::ABDirectRead(request))) return;
  // The answer fills the values in.
  for (int i = 0; i < kABDataRows; ++i) SetCell(editABCommand, kABFirstDataRow + i, "0");
}

void TCommandAssemblyPage::ABMsgWriteClick() {
  if (!FinishABEditing()) return;
  const int n = ABDataLength();
  if (n == 0) return;
  TMPUABDirectMessage request;
  std::uint32_t address = static_cast<std::uint32_t>(CellValue(editABCommand, kABAddressRow, 0)) | 0x8000;
  if (chkABMultiHAMEnable->isChecked()) address |= 0x4000;
  request.Address = static_cast<std::uint16_t>(address);
  request.Count = static_cast<std::uint8_t>(n);
  for (int i = 0; i < n; ++i)
    request.Values[static_cast<std::size_t>(i)] =
        static_cast<std::uint16_t>(CellValue(editABCommand, kABFirstDataRow + i, 0));
  Host.SendCommand(cmd::ABDirectWrite(request));
}

void TCommandAssemblyPage::ABClockSpeedChange(int kHz) {
  if (Host.Updating()) return;
  TMPUABDirectMessage request;
  request.Address = kABClockSpeedAddress;
  request.Count = 1;
  request.Values[0] = static_cast<std::uint16_t>(kHz);
  Host.SendCommand(cmd::ABDirectWrite(request));
}

void TCommandAssemblyPage::Execute() { PressAsUser(btnUSBMsgExecute); }

bool TCommandAssemblyPage::CanExecute() const { return btnUSBMsgExecute->isEnabled(); }

void TCommandAssemblyPage::MPUReceiveABMessage(const TMPUABDirectMessage& msg) {
  // Count comes from the wire: only the values the record holds are read.
  const int count = std::min<int>(msg.Count, kABDataRows);
  {
    TUpdateGuard guard(Host);
    SetCell(editABCommand, kABAddressRow, Hex4(msg.Address));
    SetCell(editABCommand, kABDataLengthRow, QString::number(msg.Count));
    for (int k = 0; k < count; ++k)
      SetCell(editABCommand, kABFirstDataRow + k, Hex4(msg.Values[static_cast<std::size_t>(k)]));
  }

  if (!chkABLogSourceControlMsgs->isChecked()) return;
  // The log line carries the time already; the values the answer holds
  // follow, without filler for the ones it does not.
  QString line = "Audio board: " + Hex4(msg.Address) + ' ' + QString::number(msg.Count) + " count";
  for (int k = 0; k < count; ++k) line += ' ' + Hex4(msg.Values[static_cast<std::size_t>(k)]);
  Host.LogMessage(line);
}

}  // namespace mpu::pages
