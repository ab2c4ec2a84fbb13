// The "Output Sources" page: physical outputs, mix buses, monitors, GRCU
// headphones and the video camera tally options, one sub-page each on the
// sub-pager pcOutputSources.
#pragma once

#include "pages/main_page.h"

class QTabWidget;

namespace mpu::pages {

class TOutputVideoTallyPage;

class TOutputSourcesPage : public TMainPage {
  Q_OBJECT

 public:
  TOutputSourcesPage(TMainForm& main, QWidget* parent = nullptr);

  void RefreshPage() override;

  TOutputVideoTallyPage* VideoTallyPage() const { return FVideoTallyPage; }

  QTabWidget* pcOutputSources;

 private:
  TOutputVideoTallyPage* FVideoTallyPage;
};

}  // namespace mpu::pages
