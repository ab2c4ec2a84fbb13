// The "Device Info" page: what the USB layer knows of the opened unit.
#pragma once

#include <QStringList>

#include "pages/kit/main_page.h"

class QPlainTextEdit;

namespace mpu::pages {

// The device component's information lines as Linux names them: fields
// that only another platform fills are left out while empty, and the ones
// Linux fills carry Linux's names (port path, device node, sysfs path,
// kernel driver). Other lines pass unchanged.
QStringList LinuxDeviceInfoLines(const QStringList& lines);

class TDeviceInfoPage : public TMainPage {
  Q_OBJECT

 public:
  TDeviceInfoPage(TPageHost& host, QWidget* parent = nullptr);

  // Replaces the memo's lines (LinuxDeviceInfoLines).
  void SetLines(const QStringList& lines);
  QStringList Lines() const;

 private:
  // Controls (object names as the controls are known).
  QPlainTextEdit* memoDeviceInfo;
};

}  // namespace mpu::pages
