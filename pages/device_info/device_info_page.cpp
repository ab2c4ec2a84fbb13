/*
 * Renames the device component's information lines to their Linux terms and shows them in a
 * read-only, unwrapped, fixed-pitch text box. SetLines passes incoming lines through
 * LinuxDeviceInfoLines before display, so Lines returns the renamed text split at newlines, not
 * the lines that were given.
 */
#include "pages/device_info/device_info_page.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <iterator>

namespace mpu::pages {

// Each line is tried against the table from the entry after the last hit onward, so fields are
// recognised only in table order; this is how two "Instance ID: " lines become "Bus Port Path:
// 1-2" and then "Device ID: 1-2:1.0".
QStringList LinuxDeviceInfoLines(const QStringList& lines) {
  struct Field {
    const char* Key;      // as the device component writes it
    const char* Name;     // as it is shown; null: left out while empty
    bool DropWhenEmpty;
  };
  // "Instance ID" comes twice: the port path first, then the device id.
  static const Field kFields[] = {
      {"Instance ID: ", "Bus Port Path: ", true},
      {"Driver ID: 0", nullptr, true},
      {"Device Interface GUID: ", nullptr, true},
      {"Instance ID: ", "Device ID: ", true},
      {"ClassGUID: ", nullptr, true},
      {"Service: ", "Kernel Driver: ", false},
      {"Symbolic Link: ", "Device Node: ", true},
      {"Device Path: ", "Sysfs Path: ", true},
  };
  QStringList out;
  std::size_t next = 0;  // fields are matched in their order
  for (const QString& line : lines) {
    std::size_t hit = std::size(kFields);
    for (std::size_t i = next; i < std::size(kFields); ++i) {
      const QLatin1StringView key(kFields[i].Key);
      // A key ending in a blank is a prefix before a value; any other key must equal the whole
      // line, and its value is then empty.
      if (key.endsWith(' ') ? line.startsWith(key) : line == key) {
        hit = i;
        break;
      }
    }
    // A line that no later entry matches passes unchanged and leaves next where it was.
    if (hit == std::size(kFields)) {
      out << line;
      continue;
    }
    next = hit + 1;
    const Field& f = kFields[hit];
    const QLatin1StringView key(f.Key);
    const QString value = key.endsWith(' ') ? line.mid(key.size()).trimmed() : QString();
    if (value.isEmpty()) {
      // Of the table's entries only the service is kept while empty, as "Kernel Driver: none";
      // every other empty field is dropped.
      if (!f.DropWhenEmpty && f.Name) out << QLatin1StringView(f.Name) + QStringLiteral("none");
      continue;
    }
    // Entries without a Linux name keep the line as it came, with its key and its untrimmed value.
    out << (f.Name ? QLatin1StringView(f.Name) + value : line);
  }
  return out;
}

TDeviceInfoPage::TDeviceInfoPage(TPageHost& host, QWidget* parent) : TMainPage(host, "tabInfo", parent) {
  memoDeviceInfo = new QPlainTextEdit(this);
  memoDeviceInfo->setObjectName("memoDeviceInfo");
  memoDeviceInfo->setReadOnly(true);
  memoDeviceInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoDeviceInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memoDeviceInfo);
}

void TDeviceInfoPage::SetLines(const QStringList& lines) {
  memoDeviceInfo->setPlainText(LinuxDeviceInfoLines(lines).join('\n'));
}

QStringList TDeviceInfoPage::Lines() const { return memoDeviceInfo->toPlainText().split('\n'); }

}  // namespace mpu::pages
