/*
 * Shows one board's identification tag and collects a new one to write. Each showing clears the
 * fields, names the board from the board id set beforehand, and stays inactive until ShowBoardTag
 * brings the unit's tag for the same board and device; that tag activates the fields only when the
 * caller allows editing. User edits set the modified flag through Changed, while fills by the
 * program raise FFilling so they do not count. Write is enabled only while active and modified;
 * after exec returns Accepted the caller reads the trimmed texts and TimeChecked.
 */
#include "pages/firmware/edit_board_tag_dialog.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QUuid>
#include <QVBoxLayout>

#include "pages/kit/dialog_frame.h"
#include "pages/kit/disabled_reason.h"
#include "protocol/id_tables.h"
#include "protocol/labels.h"

namespace mpu::pages {

namespace {

// Tag fields are fixed-size Latin-1 byte arrays; ReadLatin1Field turns one into the UTF-16 text
// QString is built from.
QString FieldText(std::span<const std::uint8_t> field) { return QString::fromStdU16String(ReadLatin1Field(field)); }

constexpr const char* kWaitingReason = "waiting for the board tag from the MPU";
constexpr const char* kSessionReason = "a session is open: the MPU takes no board tags during a session";

}  // namespace

TEditBoardTagDialog::TEditBoardTagDialog(QWidget* parent) : QDialog(parent) {
  SetUpDialogFrame(*this, "EditBoardTagDialog", "Edit / View Board Tag");
  InstallDisabledReasonTips();

  // A max length of 0 keeps QLineEdit's default limit. textEdited fires for the user's typing, not
  // for setText, so filling a field from the tag never marks the dialog modified.
  auto edit = [this](const char* name, int maxLength) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    if (maxLength > 0) e->setMaxLength(maxLength);
    connect(e, &QLineEdit::textEdited, this, [this] { Changed(); });
    return e;
  };
  editBoardDescription = edit("editBoardDescription", 0);
  // The board name comes from the board id in showEvent, not from the tag, and is never edited;
  // SetActive leaves it out of its list.
  editBoardDescription->setReadOnly(true);
  editBoardDescription->setFocusPolicy(Qt::NoFocus);
  editSerialNo = edit("editSerialNo", static_cast<int>(TMPUBoardTagMessage::kSerialNoChars));
  editRevision = edit("editRevision", static_cast<int>(TMPUBoardTagMessage::kRevisionChars));
  editBatch = edit("editBatch", static_cast<int>(TMPUBoardTagMessage::kBatchChars));
  editManufacturer = edit("editManufacturer", static_cast<int>(TMPUBoardTagMessage::kManufacturerChars));
  editTester = edit("editTester", static_cast<int>(TMPUBoardTagMessage::kQualityCheckChars));
  // Room for a GUID in the serial number.
  editSerialNo->setMinimumWidth(editSerialNo->fontMetrics().horizontalAdvance(QString(37, 'D')));

  editDate = new QDateEdit(this);
  editDate->setObjectName("editDate");
  editDate->setCalendarPopup(true);
  editDate->setDisplayFormat("yyyy-MM-dd");
  editTime = new QTimeEdit(this);
  editTime->setObjectName("editTime");
  editTime->setDisplayFormat("HH:mm:ss");
  // Unlike textEdited, these signals also fire when the program sets the pickers, which is why
  // SetTimeChecked raises FFilling around its calls.
  connect(editDate, &QDateEdit::dateChanged, this, [this] { Changed(); });
  connect(editTime, &QTimeEdit::timeChanged, this, [this] { Changed(); });

  btnNow = new QPushButton("Now", this);
  btnNow->setObjectName("btnNow");
  // No button is auto-default, so Enter in a field presses neither Write nor Cancel.
  btnNow->setAutoDefault(false);
  btnNow->setToolTip("Set the timestamp to the current date and time");
  // The new time goes in through SetTimeChecked, which suppresses the pickers' change signals, so
  // Changed is called here to count it as an edit.
  connect(btnNow, &QPushButton::clicked, this, [this] {
    SetTimeChecked(QDateTime::currentDateTime());
    Changed();
  });
  btnGuid = new QPushButton("Guid", this);
  btnGuid->setObjectName("btnGuid");
  btnGuid->setAutoDefault(false);
  btnGuid->setToolTip("Replace the serial number with a new random GUID (Ctrl+Z in the field brings it back)");
  connect(btnGuid, &QPushButton::clicked, this, [this] {
    // Typed into the field, so that its undo (Ctrl+Z) brings the old number back.
    editSerialNo->setFocus();
    editSerialNo->selectAll();
    editSerialNo->insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    Changed();
  });
  btnOk = new QPushButton("Write", this);
  btnOk->setObjectName("btnOk");
  btnOk->setAutoDefault(false);
  btnOk->setToolTip("Write the tag to the board");
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  connect(btnOk, &QPushButton::clicked, this, [this] {
    // Write closes the dialog only when active, modified and confirmed, or when ConfirmWrite is
    // unset; a refusal leaves the dialog open with its edits.
    if (FActive && FModified && (!ConfirmWrite || ConfirmWrite())) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  int row = 0;
  // A field without an extra widget also spans the button column, so every field reaches the same
  // right edge.
  auto addRow = [&](const char* caption, QWidget* field, QWidget* extra = nullptr) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
    if (extra) grid->addWidget(extra, row, 2);
    ++row;
  };
  addRow("Board/Module", editBoardDescription);
  addRow("Serial Number", editSerialNo, btnGuid);
  addRow("Hardware Revision", editRevision);
  addRow("Production Batch", editBatch);
  addRow("Manufacturer", editManufacturer);
  addRow("Quality Check", editTester);
  auto* stamp = new QWidget(this);
  auto* stampRow = new QHBoxLayout(stamp);
  stampRow->setContentsMargins(0, 0, 0, 0);
  stampRow->addWidget(editDate, 1);
  stampRow->addWidget(editTime, 1);
  addRow("Timestamp", stamp, btnNow);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  // The size is fixed to the finished layout's hint, so the dialog cannot be resized.
  setFixedSize(sizeHint());
  // Starts inactive; showEvent sets the reason the disabled controls give.
  SetActive(false);
}

// Enables or disables the editable controls, giving FInactiveReason for the disabled ones; Cancel
// stays enabled either way, and Write follows through UpdateWrite.
void TEditBoardTagDialog::SetActive(bool active) {
  FActive = active;
  for (QWidget* w : std::initializer_list<QWidget*>{editSerialNo, editRevision, editBatch, editManufacturer, editTester,
                                                     editDate, editTime, btnNow, btnGuid})
    SetEnabledOr(w, active, FInactiveReason);
  btnCancel->setEnabled(true);
  UpdateWrite();
}

void TEditBoardTagDialog::Changed() {
  // Ignored while the program fills the fields.
  if (FFilling) return;
  FModified = true;
  UpdateWrite();
}

void TEditBoardTagDialog::UpdateWrite() {
  // While active, Write is disabled only for lack of changes; while inactive it gives the same
  // reason as the fields.
  SetEnabledOr(btnOk, FActive && FModified, FActive ? QStringLiteral("nothing was changed") : FInactiveReason);
}

QString TEditBoardTagDialog::BoardDescription() const { return editBoardDescription->text(); }

QString TEditBoardTagDialog::SerialNumber() const { return editSerialNo->text().trimmed(); }
void TEditBoardTagDialog::SetSerialNumber(const QString& text) { editSerialNo->setText(text.trimmed()); }
QString TEditBoardTagDialog::HardwareRevision() const { return editRevision->text().trimmed(); }
void TEditBoardTagDialog::SetHardwareRevision(const QString& text) { editRevision->setText(text.trimmed()); }
QString TEditBoardTagDialog::ProductionBatch() const { return editBatch->text().trimmed(); }
void TEditBoardTagDialog::SetProductionBatch(const QString& text) { editBatch->setText(text.trimmed()); }
QString TEditBoardTagDialog::Manufacturer() const { return editManufacturer->text().trimmed(); }
void TEditBoardTagDialog::SetManufacturer(const QString& text) { editManufacturer->setText(text.trimmed()); }
QString TEditBoardTagDialog::QualityCheck() const { return editTester->text().trimmed(); }
void TEditBoardTagDialog::SetQualityCheck(const QString& text) { editTester->setText(text.trimmed()); }

// Joins the date picker's date with the time picker's time.
QDateTime TEditBoardTagDialog::TimeChecked() const { return QDateTime(editDate->date(), editTime->time()); }

void TEditBoardTagDialog::SetTimeChecked(const QDateTime& when) {
  // The previous flag is restored rather than cleared, so a call made during a running fill leaves
  // that fill's flag as it found it.
  const bool filling = FFilling;
  FFilling = true;
  editDate->setDate(when.date());
  editTime->setTime(when.time());
  FFilling = filling;
}

QDateTime TEditBoardTagDialog::TagTimestamp(const TMPUTimestampTag& s) {
  // Zero date parts and out-of-range times give an invalid QDateTime. Day 30 with Month 2 passes
  // this test, so QDate itself is asked below.
  if (s.Year == 0 || s.Month == 0 || s.Day == 0 || s.Hour >= 24 || s.Minute >= 60 || s.Second >= 60) return {};
  const QDate date(s.Year, s.Month, s.Day);  // invalid for a month or day out of range
  if (!date.isValid()) return {};
  return QDateTime(date, QTime(s.Hour, s.Minute, s.Second));
}

bool TEditBoardTagDialog::ShowBoardTag(const TMPUBoardTagMessage& tag, bool canEdit) {
  // A tag for another board or device, or one arriving while the dialog is hidden, is refused and
  // changes nothing.
  if (!isVisible() || tag.BoardId != FBoardId || tag.DeviceId != FDeviceId) return false;
  FFilling = true;
  SetSerialNumber(FieldText(tag.SerialNo));
  SetHardwareRevision(FieldText(tag.Revision));
  SetProductionBatch(FieldText(tag.Batch));
  SetManufacturer(FieldText(tag.Manufacturer));
  SetQualityCheck(FieldText(tag.QualityCheck));
  const QDateTime stamp = TagTimestamp(tag.TimeStamp);
  // Without a valid stamp the pickers keep the current time set when the dialog was shown.
  if (stamp.isValid()) SetTimeChecked(stamp);
  FFilling = false;
  // What the unit holds is what the fields show: nothing to write yet.
  FModified = false;
  // Once the tag is shown, a refusal of editing is explained by the session.
  FInactiveReason = kSessionReason;
  SetActive(canEdit);
  return true;
}

void TEditBoardTagDialog::showEvent(QShowEvent* event) {
  FFilling = true;
  // Every showing starts empty with the current time, so the fields of an earlier board are not
  // shown while the new tag is awaited.
  for (QLineEdit* e : {editSerialNo, editRevision, editBatch, editManufacturer, editTester}) e->clear();
  SetTimeChecked(QDateTime::currentDateTime());
  // The board name is looked up from FBoardId, so SetBoardId must come before the dialog is shown.
  editBoardDescription->setText(QString::fromUtf8(BoardName(FBoardId).data(),
                                                  static_cast<qsizetype>(BoardName(FBoardId).size())));
  FFilling = false;
  FModified = false;
  FInactiveReason = kWaitingReason;
  SetActive(false);
  // Focus goes to Cancel, the one focusable control that stays enabled while inactive.
  btnCancel->setFocus();
  QDialog::showEvent(event);
}

}  // namespace mpu::pages
