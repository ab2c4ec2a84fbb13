// TGetVersionInfoDialog ("Supply Firmware Version Info"): asks for the
// version of an image before it is downloaded. "Continue" accepts, "Abort
// Update" rejects. The three values start at the version proposed before
// it is shown (the image's file name, or what the unit runs), else at 0,
// and a line says where they come from.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;

namespace mpu::pages {

class TGetVersionInfoDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Supply Firmware Version Info";

  explicit TGetVersionInfoDialog(QWidget* parent = nullptr);

  // The values the next showing starts from, and what they are
  // ("from the file name"); taken once, then back to 0.
  void ProposeVersion(int major, int minor, int build, const QString& origin);

  int VersionMajor() const;
  int VersionMinor() const;
  int VersionBuild() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Controls (object names as the controls are known).
  QSpinBox* editVersionMajor = nullptr;
  QSpinBox* editVersionMinor = nullptr;
  QSpinBox* editVersionBuild = nullptr;
  QLabel* lblVersionOrigin = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  int FMajor = 0, FMinor = 0, FBuild = 0;
  QString FOrigin;
};

}  // namespace mpu::pages
