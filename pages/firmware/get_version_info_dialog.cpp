#include "pages/firmware/get_version_info_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "pages/window/dialog_frame.h"

namespace mpu::pages {

TGetVersionInfoDialog::TGetVersionInfoDialog(QWidget* parent) : QDialog(parent) {
  SetUpDialogFrame(*this, "GetVersionInfoDialog", "Supply Firmware Version Info");

  auto spin = [this](const char* name, int maximum) {
    auto* s = new QSpinBox(this);
    s->setObjectName(name);
    s->setRange(0, maximum);
    s->setMinimumWidth(110);
    return s;
  };
  editVersionMajor = spin("editVersionMajor", 255);
  editVersionMinor = spin("editVersionMinor", 255);
  editVersionBuild = spin("editVersionBuild", 65535);

  btnOk = new QPushButton("Continue", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Abort Update", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow("Version major:", editVersionMajor);
  form->addRow("Version minor:", editVersionMinor);
  form->addRow("Version build:", editVersionBuild);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  setFixedSize(sizeHint());
}

int TGetVersionInfoDialog::VersionMajor() const { return editVersionMajor->value(); }
int TGetVersionInfoDialog::VersionMinor() const { return editVersionMinor->value(); }
int TGetVersionInfoDialog::VersionBuild() const { return editVersionBuild->value(); }

void TGetVersionInfoDialog::showEvent(QShowEvent* event) {
  editVersionMajor->setValue(0);
  editVersionMinor->setValue(0);
  editVersionBuild->setValue(0);
  editVersionMajor->setFocus();
  editVersionMajor->selectAll();
  QDialog::showEvent(event);
}

}  // namespace mpu::pages
