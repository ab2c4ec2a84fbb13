// TEditBoardTagDialog ("Edit / View Board Tag"): shows the identification
// tag of one board and lets the user write a new one.
//
// Shown, it is inactive (nothing to edit, Write disabled, Cancel enabled)
// with empty texts and the current time. The tag from the unit fills it
// when it concerns this dialog's board and device; it becomes editable only
// while no session is running. Write is enabled while the dialog is active
// and the user changed something.
#pragma once

#include <QDateTime>
#include <QDialog>

#include <cstdint>
#include <functional>

#include "protocol/frames.h"

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace mpu::pages {

class TEditBoardTagDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TEditBoardTagDialog(QWidget* parent = nullptr);

  bool Active() const { return FActive; }
  void SetActive(bool active);
  bool Modified() const { return FModified; }

  std::uint8_t BoardId() const { return FBoardId; }
  void SetBoardId(std::uint8_t id) { FBoardId = id; }
  std::uint8_t DeviceId() const { return FDeviceId; }
  void SetDeviceId(std::uint8_t id) { FDeviceId = id; }

  // Texts are trimmed of surrounding blanks when set and when read.
  // The board the tag describes, as the dialog names it.
  QString BoardDescription() const;
  QString SerialNumber() const;
  void SetSerialNumber(const QString& text);
  QString HardwareRevision() const;
  void SetHardwareRevision(const QString& text);
  QString ProductionBatch() const;
  void SetProductionBatch(const QString& text);
  QString Manufacturer() const;
  void SetManufacturer(const QString& text);
  QString QualityCheck() const;
  void SetQualityCheck(const QString& text);
  // The date of the date picker with the time of the time picker.
  QDateTime TimeChecked() const;
  void SetTimeChecked(const QDateTime& when);

  // A tag from the unit. Shown only while this dialog is open for the same
  // board and device; it becomes active when `canEdit` (no session). True
  // when the tag was taken.
  bool ShowBoardTag(const TMPUBoardTagMessage& tag, bool canEdit);

  // The timestamp of a tag as a local date and time; invalid when the tag
  // carries none (a zero date, or a time out of range).
  static QDateTime TagTimestamp(const TMPUTimestampTag& stamp);

  // Asked when Write is clicked; false keeps the dialog open with its edits
  // (the on-air protection asks here). Unset: Write writes.
  std::function<bool()> ConfirmWrite;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Controls (object names as the controls are known).
  QLineEdit* editBoardDescription = nullptr;
  QLineEdit* editSerialNo = nullptr;
  QLineEdit* editRevision = nullptr;
  QLineEdit* editBatch = nullptr;
  QLineEdit* editManufacturer = nullptr;
  QLineEdit* editTester = nullptr;
  QDateEdit* editDate = nullptr;
  QTimeEdit* editTime = nullptr;
  QPushButton* btnNow = nullptr;
  QPushButton* btnGuid = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  // The user changed something.
  void Changed();
  void UpdateWrite();

  bool FModified = false;
  bool FActive = false;
  QString FInactiveReason;  // why nothing can be edited while inactive
  bool FFilling = false;  // the program fills the fields
  std::uint8_t FBoardId = 0;
  std::uint8_t FDeviceId = 0;
};

}  // namespace mpu::pages
