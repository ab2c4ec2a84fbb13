// A reported value on a list: the item that shows it, or, when the list
// holds none, no selection with the value named in its place, never a
// blank.
#pragma once

#include <QComboBox>
#include <QString>

namespace mpu::pages {

inline void ShowReportedItem(QComboBox* list, int item, const QString& missing) {
  list->setPlaceholderText(item < 0 ? missing : QString());
  list->setCurrentIndex(item);
}

}  // namespace mpu::pages
