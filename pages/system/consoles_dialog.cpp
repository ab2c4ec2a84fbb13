/*
 * Edits a copy of the unit's console list in a table, with a one-row footer that sums the strip
 * counts, and writes a list to the mixer through CommitConsoleListCopy. Open copies the consoles
 * and keeps a callback, which done calls once with whether the dialog was accepted.
 * TConsoleCellDelegate hands each finished cell edit to the dialog's *Edited methods, which change
 * the copy, refill the row and keep the write button in step with FListModified. Brightness edits
 * made before any list change go to the unit at once and are recorded, so that done can send the
 * first values back when the dialog is discarded. While the dialog is shown and the list is
 * unchanged, ConsoleListChanged replaces the copy with the unit's list.
 */
#include "pages/system/consoles_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "device/aldrane_mpu.h"
#include "device/device_texts.h"
#include "pages/kit/disabled_reason.h"
#include "pages/kit/page_host.h"
#include "pages/kit/spin_edit.h"
#include "protocol/frames.h"

namespace mpu::pages {

namespace {

// Given to an added console, and to any console whose type is changed.
constexpr int kNewConsoleStrips = 8;
constexpr int kNewConsoleBrightness = 5;

// The order is the combo index: ConsoleTypeItem and ConsoleTypeEdited map index 0 and 1 to these
// two types.
const char* const kConsoleTypeItems[] = {"Vestrel", "Fendral"};
const char* const kInterfaceItems[] = {"Serial"};

// Any other type gives -1, which FillRow shows through UnknownItem.
int ConsoleTypeItem(TMPU_CONSOLE_TYPE type) {
  return type == MPU_CONSOLE_TYPE_VESTREL ? 0 : type == MPU_CONSOLE_TYPE_FENDRAL ? 1 : -1;
}

// A value the lists do not hold is shown as what it is, never as a blank.
QString UnknownItem(unsigned value) { return QStringLiteral("unknown (%1)").arg(value); }

// The interface list offers only "Serial"; the others the unit reports are
// still named.
QString InterfaceText(unsigned value) {
  switch (value) {
    case MPU_CONSOLE_INTF_SERIAL: return kInterfaceItems[0];
    case MPU_CONSOLE_INTF_LAN: return QStringLiteral("LAN");
    case MPU_CONSOLE_INTF_USB: return QStringLiteral("USB");
    default: return UnknownItem(value);
  }
}

// The cell editors: the type and interface lists, the strip count (4 or 8)
// and the brightness (1..8). Whatever an editor ends with goes to the
// dialog, which changes its copy of the console and shows the row again.
class TConsoleCellDelegate : public QStyledItemDelegate {
 public:
  // The delegate is parented to the table, so it lives as long as the table does.
  TConsoleCellDelegate(TConsolesDialog& dialog, QObject* parent) : QStyledItemDelegate(parent), FDialog(dialog) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    // Returning no editor keeps the cell closed, for example the number column or the strip count
    // of a console that is not a Fendral.
    if (!FDialog.CanEditCell(index.row(), index.column())) return nullptr;
    switch (index.column()) {
      case TConsolesDialog::lcConsoleType:
      case TConsolesDialog::lcInterfaceType: {
        // The combo's index numbering is the one FillRow stores in the cell's UserRole.
        auto* combo = new QComboBox(parent);
        if (index.column() == TConsolesDialog::lcConsoleType) {
          for (const char* item : kConsoleTypeItems) combo->addItem(item);
        } else {
          for (const char* item : kInterfaceItems) combo->addItem(item);
        }
        return combo;
      }
      case TConsolesDialog::lcStripCount: {
        auto* spin = new TSpinEdit(parent);
        spin->setRange(4, 8);
        // With steps of 4 in 4..8, the box has just two values.
        spin->setSingleStep(4);
        spin->SetStepsOnly(true);  // 4 or 8
        return spin;
      }
      case TConsolesDialog::lcBrightness: {
        auto* spin = new TSpinEdit(parent);
        spin->setRange(1, 8);
        return spin;
      }
      default: return nullptr;
    }
  }

  // UserRole holds what FillRow stored: a list index for the list columns, and the number itself
  // for strips and brightness.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const int value = index.data(Qt::UserRole).toInt();
    // A value outside the editor's range (a console of 16 strips) shows
    // as the nearest one the editor has; it must not come back as a change
    // unless the user changes what the editor shows.
    editor->setProperty(kCellValueProperty, value);
    // Both the cell's value and the value the editor settled on are kept on the editor so that
    // setModelData can compare them.
    editor->setProperty(kShownValueProperty, SetEditorValue(editor, value));
  }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    const int shown = editor->property(kShownValueProperty).toInt();
    // An edit is dropped only when the editor was forced off the cell's value and still shows that
    // forced value. Example: a cell of 16 strips opens the spin at 8; closing at 8 reports
    // nothing, while stepping to 4 reports StripCountEdited(row, 4). A blank combo (cell -1) gives
    // -1 on both sides, so its edit passes on and ConsoleTypeEdited keeps the type.
    if (shown != editor->property(kCellValueProperty).toInt() && EditorValue(editor) == shown) return;
    const int row = index.row();
    switch (index.column()) {
      case TConsolesDialog::lcConsoleType:
        FDialog.ConsoleTypeEdited(row, static_cast<QComboBox*>(editor)->currentIndex());
        break;
      case TConsolesDialog::lcStripCount: FDialog.StripCountEdited(row, static_cast<QSpinBox*>(editor)->value()); break;
      case TConsolesDialog::lcBrightness: FDialog.BrightnessEdited(row, static_cast<QSpinBox*>(editor)->value()); break;
      default: break;  // the interface can be chosen, but changes nothing
    }
  }

 private:
  static constexpr const char* kCellValueProperty = "cellValue";
  static constexpr const char* kShownValueProperty = "cellValueShown";

  // Sets the editor to `value`; what it shows (its nearest value).
  static int SetEditorValue(QWidget* editor, int value) {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentIndex(value);
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) spin->setValue(value);
    // The value is read back after setting, so it reflects the spin box's clamping or a combo
    // index it rejected.
    return EditorValue(editor);
  }
  static int EditorValue(const QWidget* editor) {
    if (auto* combo = qobject_cast<const QComboBox*>(editor)) return combo->currentIndex();
    if (auto* spin = qobject_cast<const QSpinBox*>(editor)) return spin->value();
    // Any other kind of editor reads as -1.
    return -1;
  }

  TConsolesDialog& FDialog;
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  return b;
}

}  // namespace

// Returns an empty text on success and otherwise a message for the user. The checks run in order:
// empty list, closed connection, then size. Example: a unit reporting 12 consoles gives a limit of
// 8, so a list of 9 is refused with "at most 8".
QString CommitConsoleListCopy(TAldraneMPU& mixer, const std::vector<TMPUConsole>& list) {
  if (list.empty()) return "The console list is empty: nothing was written.";
  if (mixer.ConnectionStatus() != csOpened)
    return "The console list was not written: the connection to the MPU is closed.";
  // The write frame carries at most eight consoles.
  const int most = std::min<int>(mixer.ConsoleMaxCount(), static_cast<int>(TMPUConsoleListMessage::kMaxEntries));
  if (static_cast<int>(list.size()) > most)
    return QStringLiteral("The console list was not written: the MPU takes at most %1 consoles.").arg(most);
  // The mixer's list is rebuilt from nothing, so after the loop it holds exactly `list`, in its
  // order, before the commit.
  mixer.ClearConsoleList();
  for (const TMPUConsole& c : list)
    mixer.AddConsole(c.ConsoleType(), c.InterfaceType(), c.PortNo(), c.Location(), c.StripCount(), c.Brightness());
  if (!mixer.CommitConsoleList()) {
    const QString reason = DeviceErrorText(mixer.LastError(), 1);
    // A failure that DeviceErrorText gives no text for is reported as a full command queue.
    return "The console list was not written: " +
           (reason.isEmpty() ? QStringLiteral("the command queue is full.") : reason);
  }
  return {};
}

TConsolesDialog::TConsolesDialog(TPageHost& host, QWidget* parent) : QDialog(parent), Host(host) {
  setObjectName("ConsolesDialog");
  setWindowTitle(kCaption);
  InstallDisabledReasonTips();
  BuildGrids();

  // The legend of the key-property colour.
  auto* swatch = new QFrame(this);
  swatch->setObjectName("shpKeyPropertyLegend");
  swatch->setFixedSize(14, 14);
  swatch->setFrameShape(QFrame::Box);
  swatch->setAutoFillBackground(true);
  QPalette swatchPalette = swatch->palette();
  swatchPalette.setColor(QPalette::Window, kKeyPropertyColor);
  swatch->setPalette(swatchPalette);
  auto* legend = new QLabel("= changing key properties requires a console list re-write + mixer reboot", this);
  legend->setObjectName("lblKeyPropertyLegend");

  cmdAddConsole = MakeButton(this, "cmdAddConsole", "Add", "Add new console to list");
  cmdDeleteConsole = MakeButton(this, "cmdDeleteConsole", "Delete", "Delete the selected console");
  btnMoveUp = MakeButton(this, "btnMoveUp", "Up", "");
  btnMoveDown = MakeButton(this, "btnMoveDown", "Down", "");
  btnMoveUp->hide();
  btnMoveDown->hide();
  btnOk = MakeButton(this, "btnOk", "Write List + Reboot Mixer", "Re-write console list and issue a mixer reboot");
  // Starts disabled; UpdateOkButton enables it once the list is changed and not empty.
  btnOk->setEnabled(false);
  btnCancel = MakeButton(this, "btnCancel", "Close + Discard Changes", "Discard any changes and close dialog");
  // Neither button is auto-default, so Enter pressed in the table presses neither of them.
  btnCancel->setAutoDefault(false);
  btnOk->setAutoDefault(false);

  auto* side = new QVBoxLayout;
  side->addWidget(cmdAddConsole);
  side->addWidget(cmdDeleteConsole);
  side->addWidget(btnMoveUp);
  side->addWidget(btnMoveDown);
  side->addStretch(1);
  auto* gridColumn = new QVBoxLayout;
  gridColumn->setSpacing(0);
  gridColumn->addWidget(lvConsoles, 1);
  gridColumn->addWidget(lvConsolesFooter);
  auto* top = new QHBoxLayout;
  top->addLayout(gridColumn);
  top->addLayout(side);
  auto* legendRow = new QHBoxLayout;
  legendRow->addWidget(swatch);
  legendRow->addWidget(legend, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(legendRow);
  layout->addLayout(bottom);

  connect(cmdAddConsole, &QPushButton::clicked, this, [this] { AddConsoleClick(); });
  connect(cmdDeleteConsole, &QPushButton::clicked, this, [this] { DeleteConsoleClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] {
    // The dialog stays open unless ConfirmOnAirAction agrees.
    if (ConfirmOnAirAction(Host, kWriteQuestion)) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TConsolesDialog::BuildGrids() {
  // The console list, its columns as wide as their captions need, and the
  // footer under it with the strip column's sum.
  lvConsoles = new QTableWidget(0, kColumnCount, this);
  lvConsoles->setObjectName("lvConsoles");
  lvConsoles->setHorizontalHeaderLabels({"#", "Console Type", "Interface Type", "Channel Strips", "Brightness"});
  lvConsoles->verticalHeader()->hide();
  lvConsoles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvConsoles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvConsoles->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                              QAbstractItemView::EditKeyPressed);
  lvConsoles->setItemDelegate(new TConsoleCellDelegate(*this, lvConsoles));
  lvConsoles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QFontMetrics metrics = fontMetrics();
  const int widths[kColumnCount] = {metrics.horizontalAdvance("###") + 16,
                                    metrics.horizontalAdvance("Interface Type") + 40,
                                    metrics.horizontalAdvance("Interface Type") + 40,
                                    metrics.horizontalAdvance("Channel Strips") + 32,
                                    metrics.horizontalAdvance("Brightness") + 40};
  int total = 0;
  for (int c = 0; c < kColumnCount; ++c) {
    lvConsoles->setColumnWidth(c, widths[c]);
    total += widths[c];
  }
  lvConsoles->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvConsoles->horizontalHeader()->setSectionsClickable(false);
  // The table's width is the sum of the fixed columns plus its frame on both sides, so no
  // horizontal scrolling is needed.
  lvConsoles->setFixedWidth(total + 2 * lvConsoles->frameWidth());
  const int rowHeight = lvConsoles->verticalHeader()->defaultSectionSize();
  // The minimum height fits the header and eight rows, the most consoles the write frame carries.
  lvConsoles->setMinimumHeight(lvConsoles->horizontalHeader()->sizeHint().height() + 8 * rowHeight + 4);

  // The footer: "Total:" and the sum of the strip column.
  lvConsolesFooter = new QTableWidget(1, kColumnCount, this);
  lvConsolesFooter->setObjectName("lvConsolesFooter");
  lvConsolesFooter->horizontalHeader()->hide();
  lvConsolesFooter->verticalHeader()->hide();
  lvConsolesFooter->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvConsolesFooter->setSelectionMode(QAbstractItemView::NoSelection);
  lvConsolesFooter->setFocusPolicy(Qt::NoFocus);
  lvConsolesFooter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvConsolesFooter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int c = 0; c < kColumnCount; ++c) {
    lvConsolesFooter->setColumnWidth(c, widths[c]);
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled);
    lvConsolesFooter->setItem(0, c, item);
  }
  lvConsolesFooter->item(0, lcInterfaceType)->setText("Total:");
  lvConsolesFooter->item(0, lcInterfaceType)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The footer matches the table's width and is one row high plus its frame.
  lvConsolesFooter->setFixedSize(lvConsoles->width(), rowHeight + 2 * lvConsolesFooter->frameWidth());
}

// Every opening starts from the unit's list: the copy, the modified flag and the record of sent
// brightness are all reset. open() shows the dialog window-modal and returns at once, so the
// result comes through `closed`.
void TConsolesDialog::Open(TAldraneMPU& mixer, std::function<void(bool)> closed) {
  FMixer = &mixer;
  FClosed = std::move(closed);
  FConsoles.clear();
  for (int i = 0; i < mixer.ConsoleCount(); ++i) FConsoles.push_back(*mixer.Consoles(i));
  FListModified = false;
  FBrightnessSent.clear();
  FillGrid();
  open();
}

void TConsolesDialog::done(int result) {
  // The base done runs first; the brightness restore and the callback follow it.
  QDialog::done(result);
  // Brightness goes out at once: discarding the edits sends back what the
  // consoles had when the dialog opened.
  if (result != QDialog::Accepted && FMixer && FMixer->ConnectionStatus() == csOpened)
    for (const auto& [id, brightness] : FBrightnessSent)
      FMixer->SetConsoleBrightness(static_cast<std::uint32_t>(id), brightness);
  FBrightnessSent.clear();
  // Once per opening, also when the dialog is closed twice.
  if (auto closed = std::exchange(FClosed, nullptr)) closed(result == QDialog::Accepted);
}

int TConsolesDialog::MaxCount() const {
  // The write frame carries at most eight consoles.
  const int unitMax = FMixer ? FMixer->ConsoleMaxCount() : 0;
  return std::min<int>(unitMax, static_cast<int>(TMPUConsoleListMessage::kMaxEntries));
}

TMPUConsole* TConsolesDialog::RowConsole(int row) {
  // Out-of-range rows give null, which every edit handler treats as nothing to do.
  if (row < 0 || row >= static_cast<int>(FConsoles.size())) return nullptr;
  return &FConsoles[static_cast<std::size_t>(row)];
}

void TConsolesDialog::ConsoleListChanged() {
  // Nothing happens while the dialog is hidden or has never been opened.
  if (!isVisible() || !FMixer) return;
  // Edits waiting to be written stay; an unchanged list follows the unit.
  if (FListModified) return;
  FConsoles.clear();
  for (int i = 0; i < FMixer->ConsoleCount(); ++i) FConsoles.push_back(*FMixer->Consoles(i));
  FillGrid();
}

void TConsolesDialog::ConnectionClosed() {
  if (!isVisible()) return;
  // reject() goes through done with a rejection; the connection is no longer open, so no
  // brightness is sent back.
  reject();
  // Said once the device event that closed the connection is over.
  QTimer::singleShot(0, this, [this] { Host.Hooks().ShowInfoBox(kCaption, kConnectionClosedText); });
}

// ---------------------------------------------------------------------------
// The grid

void TConsolesDialog::FillGrid() {
  // Clearing the rows first drops every old item, so no row keeps items or editors from the last
  // fill.
  lvConsoles->setRowCount(0);
  lvConsoles->setRowCount(static_cast<int>(FConsoles.size()));
  for (int row = 0; row < lvConsoles->rowCount(); ++row) FillRow(row);
  UpdateFooter();
  UpdateOkButton();
}

void TConsolesDialog::FillRow(int row) {
  const TMPUConsole& c = FConsoles[static_cast<std::size_t>(row)];
  const int typeItem = ConsoleTypeItem(c.ConsoleType());
  // Only Serial has a list index; LAN, USB and unknown values store -1, so the Serial-only combo
  // opens blank for them.
  const int interfaceItem = c.InterfaceType() == MPU_CONSOLE_INTF_SERIAL ? 0 : -1;
  const struct {
    QString text;
    int value;
  } cells[kColumnCount] = {
      {QString::number(row + 1), row + 1},
      {typeItem < 0 ? UnknownItem(c.ConsoleType()) : kConsoleTypeItems[typeItem], typeItem},
      {InterfaceText(c.InterfaceType()), interfaceItem},
      {QString::number(c.StripCount()), static_cast<int>(c.StripCount())},
      {QString::number(c.Brightness() + 1), static_cast<int>(c.Brightness() + 1)},
  };
  for (int column = 0; column < kColumnCount; ++column) {
    auto* item = new QTableWidgetItem(cells[column].text);
    item->setData(Qt::UserRole, cells[column].value);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The editable flag follows CanEditCell, so the strip cell of a Vestrel console cannot be
    // opened.
    if (CanEditCell(row, column)) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    // The three key-property columns, from type to strip count, get the legend's colour.
    if (column >= lcConsoleType && column <= lcStripCount) item->setBackground(kKeyPropertyColor);
    if (column != colNumber) item->setTextAlignment(Qt::AlignCenter);
    lvConsoles->setItem(row, column, item);
  }
}

void TConsolesDialog::UpdateFooter() {
  // The sum is a long long because it adds unsigned strip counts over the whole list.
  long long strips = 0;
  for (const TMPUConsole& c : FConsoles) strips += c.StripCount();
  lvConsolesFooter->item(0, lcStripCount)->setText(QString::number(strips));
  lvConsolesFooter->item(0, lcStripCount)->setTextAlignment(Qt::AlignCenter);
}

void TConsolesDialog::UpdateOkButton() {
  // The reason for the disabled button names the empty list first and the unchanged list
  // otherwise.
  SetEnabledOr(btnOk, FListModified && !FConsoles.empty(),
               FConsoles.empty() ? QStringLiteral("the list is empty") : QStringLiteral("the list was not changed"));
}

bool TConsolesDialog::CanEditCell(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(FConsoles.size())) return false;
  switch (column) {
    case lcConsoleType:
    case lcInterfaceType:
    case lcBrightness: return true;
    // Only a Fendral's strip count can be changed.
    case lcStripCount: return FConsoles[static_cast<std::size_t>(row)].ConsoleType() == MPU_CONSOLE_TYPE_FENDRAL;
    default: return false;
  }
}

void TConsolesDialog::ConsoleTypeEdited(int row, int item) {
  TMPUConsole* c = RowConsole(row);
  if (!c) return;
  // An index other than 0 or 1, such as -1 from a blank combo, keeps the current type.
  const TMPU_CONSOLE_TYPE wanted = item == 0   ? MPU_CONSOLE_TYPE_VESTREL
                                   : item == 1 ? MPU_CONSOLE_TYPE_FENDRAL
                                               : c->ConsoleType();
  if (wanted != c->ConsoleType()) {
    c->SetConsoleType(wanted);
    // A console given a new type always starts again with 8 strips.
    c->SetStripCount(kNewConsoleStrips);
  }
  // A change of one console never undoes a change of the list.
  FListModified = FListModified || c->Modified();
  FillRow(row);
  // The footer is refreshed because a type change can change the strip count.
  UpdateFooter();
  UpdateOkButton();
}

void TConsolesDialog::StripCountEdited(int row, int value) {
  TMPUConsole* c = RowConsole(row);
  // A negative value is refused before the cast to unsigned.
  if (!c || !CanEditCell(row, lcStripCount) || value < 0) return;
  if (static_cast<std::uint32_t>(value) != c->StripCount()) {
    c->SetStripCount(static_cast<std::uint32_t>(value));
    FListModified = FListModified || c->Modified();
  }
  FillRow(row);
  UpdateFooter();
  UpdateOkButton();
}

void TConsolesDialog::BrightnessEdited(int row, int value) {
  TMPUConsole* c = RowConsole(row);
  // Only the editor's range of 1..8 is taken.
  if (!c || value < 1 || value > 8) return;
  // The shown value goes back to the stored scale: 6 becomes 5.
  const auto brightness = static_cast<std::uint32_t>(value - 1);
  if (brightness != c->Brightness()) {
    if (!FListModified && FMixer) {
      // Sent at once; it is no change of the list. The first value is kept
      // to be sent back if the edits are discarded.
      FBrightnessSent.emplace(c->Id(), c->Brightness());
      c->ReportedBrightness(brightness);
      FMixer->SetConsoleBrightness(static_cast<std::uint32_t>(c->Id()), brightness);
    } else {
      // Goes out with the list.
      c->SetBrightness(brightness);
    }
  }
  // FListModified does not change in this method, so the footer and the write button need no
  // refresh.
  FillRow(row);
}

void TConsolesDialog::AddConsoleClick() {
  // The limit is checked first; the question below is asked only before the first change of the
  // list.
  if (static_cast<int>(FConsoles.size()) >= MaxCount()) {
    Host.Hooks().ShowErrorBox(kCaption, "Cannot add more consoles. Total number already matches maximum possible");
    return;
  }
  if (!FListModified && !Host.Hooks().AskYesNo(kCaption, kAddQuestion)) return;
  if (!FMixer || FMixer->ConnectionStatus() != csOpened) {
    Host.Hooks().ShowErrorBox(kCaption, "Failed to add a new console");
    return;
  }
  // The new console's id is the list's size before the add; it is a Fendral on Serial port 0 at
  // MPU_LOCATION_CR1, with 8 strips.
  FConsoles.emplace_back(static_cast<int>(FConsoles.size()), MPU_CONSOLE_TYPE_FENDRAL, MPU_CONSOLE_INTF_SERIAL, 0,
                         MPU_LOCATION_CR1, kNewConsoleStrips, kNewConsoleBrightness);
  FListModified = true;
  FillGrid();
  // The new console is the last row, and it is selected.
  lvConsoles->selectRow(static_cast<int>(FConsoles.size()) - 1);
}

void TConsolesDialog::DeleteConsoleClick() {
  const int row = lvConsoles->currentRow();
  // A console is deleted only when there is a current row and that row is also selected.
  if (!RowConsole(row) || !lvConsoles->selectionModel()->isRowSelected(row, {})) return;
  if (!FListModified && !Host.Hooks().AskYesNo(kCaption, kDeleteQuestion)) return;
  if (!FMixer || FMixer->ConnectionStatus() != csOpened) {
    Host.Hooks().ShowErrorBox(kCaption, "Failed to remove the console");
    return;
  }
  // The others keep their ids.
  FConsoles.erase(FConsoles.begin() + row);
  FListModified = true;
  // FillGrid renumbers the rows, and the footer and the write button follow the shorter list.
  FillGrid();
}

}  // namespace mpu::pages
