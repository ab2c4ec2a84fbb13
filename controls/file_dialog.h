// The program's file dialogs: the toolkit's own dialog in its detail view,
// at a size where the name, size, type and date columns show whole (the
// name column takes what is left), never larger than the screen.
#pragma once

class QFileDialog;

namespace mpu {

void PrepareFileDialog(QFileDialog& dialog);

}  // namespace mpu
