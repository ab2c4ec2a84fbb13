/*
 * Asks for an image's version as major, minor and build numbers before an update goes on. A caller
 * stores a proposal with ProposeVersion, and showEvent copies it into the spin edits and the
 * origin label. It then clears the proposal, so a later showing without a new proposal starts at
 * 0.0.0 with the "No version known" text. After the dialog is accepted, the caller reads the
 * edited values through VersionMajor, VersionMinor and VersionBuild.
 */
#include "pages/firmware/get_version_info_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "pages/kit/dialog_frame.h"
#include "pages/kit/spin_edit.h"

namespace mpu::pages {

TGetVersionInfoDialog::TGetVersionInfoDialog(QWidget* parent) : QDialog(parent) {
  SetUpDialogFrame(*this, "GetVersionInfoDialog", kCaption);

  // Each spin edit ranges from 0 to `maximum`: 255 for major and minor, 65535 for build.
  auto spin = [this](const char* name, int maximum) {
    auto* s = new TSpinEdit(this);
    s->setObjectName(name);
    s->setRange(0, maximum);
    s->SetPageStep(10);
    s->setMinimumWidth(110);
    return s;
  };
  editVersionMajor = spin("editVersionMajor", 255);
  editVersionMinor = spin("editVersionMinor", 255);
  editVersionBuild = spin("editVersionBuild", 65535);
  lblVersionOrigin = new QLabel(this);
  lblVersionOrigin->setObjectName("lblVersionOrigin");

  btnOk = new QPushButton("Continue", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Abort Update", this);
  btnCancel->setObjectName("btnCancel");
  // Continue is the default button and Abort Update is not auto-default, so Enter continues rather
  // than aborts.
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
  layout->addWidget(lblVersionOrigin);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  // Wide enough for the whole title beside the frame's buttons.
  QFont title = font();
  title.setBold(true);
  const int titleWidth = QFontMetrics(title).horizontalAdvance(kCaption) + 120;
  // The fixed size takes the wider of the layout's hint and the title width, and the hint's
  // height.
  setFixedSize(std::max(sizeHint().width(), titleWidth), sizeHint().height());
}

// Only stores the values; the controls take them when the dialog is next shown.
void TGetVersionInfoDialog::ProposeVersion(int major, int minor, int build, const QString& origin) {
  FMajor = major;
  FMinor = minor;
  FBuild = build;
  FOrigin = origin;
}

// These read the spin edits, so they return what the user left there, not the proposal.
int TGetVersionInfoDialog::VersionMajor() const { return editVersionMajor->value(); }
int TGetVersionInfoDialog::VersionMinor() const { return editVersionMinor->value(); }
int TGetVersionInfoDialog::VersionBuild() const { return editVersionBuild->value(); }

void TGetVersionInfoDialog::showEvent(QShowEvent* event) {
  editVersionMajor->setValue(FMajor);
  editVersionMinor->setValue(FMinor);
  editVersionBuild->setValue(FBuild);
  lblVersionOrigin->setText(FOrigin.isEmpty() ? QStringLiteral("No version known: enter the image's version")
                                              : FOrigin);
  // Clearing the proposal keeps it from carrying over to a later showing.
  ProposeVersion(0, 0, 0, {});
  editVersionMajor->setFocus();
  editVersionMajor->selectAll();
  QDialog::showEvent(event);
}

}  // namespace mpu::pages
