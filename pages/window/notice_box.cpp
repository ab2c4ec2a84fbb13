/*
 * A non-modal message box reused for every notice. Post swaps its title, text and close callback,
 * and shows the box only if it is hidden.
 */
#include "pages/window/notice_box.h"

#include <utility>

namespace mpu::pages {

TNoticeBox::TNoticeBox(QWidget* parent) : QMessageBox(parent) {
  setObjectName("NoticeBox");
  setIcon(QMessageBox::Information);
  setStandardButtons(QMessageBox::Close);
  setWindowModality(Qt::NonModal);
  setModal(false);
  connect(this, &QMessageBox::finished, this, [this] {
    // The callback is cleared before it runs, so a callback that posts again keeps its new
    // callback.
    if (auto closed = std::exchange(FClosed, nullptr)) closed();
  });
}

void TNoticeBox::Post(const QString& title, const QString& text, std::function<void()> closed) {
  setWindowTitle(title);
  setText(text);
  FClosed = std::move(closed);
  if (!isVisible()) show();
}

}  // namespace mpu::pages
