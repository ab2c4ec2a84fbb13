#include "pages/output_sources_page.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "pages/main_form.h"
#include "pages/output_video_tally_page.h"
#include "pages/system_page.h"

namespace mpu::pages {

TOutputSourcesPage::TOutputSourcesPage(TMainForm& main, QWidget* parent)
    : TMainPage(main, "tabOutputSources", parent) {
  pcOutputSources = new QTabWidget(this);
  pcOutputSources->setObjectName("pcOutputSources");
  FVideoTallyPage = new TOutputVideoTallyPage(main, pcOutputSources);
  pcOutputSources->addTab(FVideoTallyPage, "VIDEO CAMERA");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pcOutputSources);
  connect(pcOutputSources, &QTabWidget::currentChanged, this, [this] { Main.RefreshActivePage(); });
}

void TOutputSourcesPage::RefreshPage() {
  QWidget* subPage = pcOutputSources->currentWidget();
  if (subPage == FVideoTallyPage) {
    // The tally options can be changed only once the unit's own mixer
    // settings are shown; ask for them if no report has come yet.
    if (!Main.SystemPage()->MixerSettingsKnown()) Main.MPU().RequestMixerProperties();
  }
}

}  // namespace mpu::pages
