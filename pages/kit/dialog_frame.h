// The frame of the program's dialogs: modal, a fixed border with a title
// and a close button, nothing to minimise or maximise.
#pragma once

#include <QDialog>

namespace mpu::pages {

inline void SetUpDialogFrame(QDialog& dialog, const char* objectName, const QString& caption) {
  dialog.setObjectName(objectName);
  dialog.setWindowTitle(caption);
  dialog.setModal(true);
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

}  // namespace mpu::pages
