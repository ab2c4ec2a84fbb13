// TGetVersionInfoDialog ("Supply Firmware Version Info"): asks for the
// version of an image before it is downloaded. "Continue" accepts, "Abort
// Update" rejects; the three values start at 0 every time it is shown.
#pragma once

#include <QDialog>

class QPushButton;
class QSpinBox;

namespace mpu::pages {

class TGetVersionInfoDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TGetVersionInfoDialog(QWidget* parent = nullptr);

  int VersionMajor() const;
  int VersionMinor() const;
  int VersionBuild() const;

  QSpinBox* editVersionMajor = nullptr;
  QSpinBox* editVersionMinor = nullptr;
  QSpinBox* editVersionBuild = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace mpu::pages
