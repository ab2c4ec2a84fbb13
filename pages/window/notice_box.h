// TNoticeBox: the window's one notice that does not wait for the user. It
// is shown without a modal loop and returns at once; a notice that comes
// while it is open replaces its text, so there is never more than one, and
// nothing a client of the IPC server asks for can stack boxes or block the
// window.
#pragma once

#include <QMessageBox>

#include <functional>

namespace mpu::pages {

class TNoticeBox : public QMessageBox {
  Q_OBJECT

 public:
  explicit TNoticeBox(QWidget* parent);

  // Shows `text` (or puts it in place of what an open notice shows).
  // `closed` runs once when the user closes the notice; a later Post
  // replaces the callback of the notice still open.
  void Post(const QString& title, const QString& text, std::function<void()> closed);

 private:
  std::function<void()> FClosed;
};

}  // namespace mpu::pages
