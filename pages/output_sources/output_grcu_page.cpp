/*
 * Builds the GRCU headphone sub-page: for each headphone output a two-state group slider and a
 * volume adjustment editor, plus one send source list per group. Each control gets its monitor id
 * when it is created and sends through Commands unless the update guard is up. The Show methods
 * route reports back by monitor id and ignore ids outside their range. Refresh asks for all
 * monitor parameters in one request.
 */
#include "pages/output_sources/output_grcu_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include "pages/kit/page_host.h"
#include "pages/kit/spin_edit.h"
#include "pages/kit/two_state_slider.h"

namespace mpu::pages {

TOutputGRCUPage::TOutputGRCUPage(TPageHost& host, QWidget* parent)
    : TOutputSubPage(host, "tabOutputSourcesGRCU", parent) {
  auto* properties = new QGroupBox(" Properties ", this);
  properties->setObjectName("grpGRCUProperties");
  auto* grid = new QGridLayout(properties);
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  grid->addWidget(new QLabel("GROUP", properties), 0, 1, Qt::AlignHCenter);
  grid->addWidget(new QLabel("VOL. ADJ.", properties), 0, 2, Qt::AlignHCenter);
  for (int tag = 0; tag < kGRCUCount; ++tag) {
    const auto i = static_cast<std::size_t>(tag);
    // Row tag serves monitor kFirstGRCUMonitor + tag, so tag 0 is HP 1 on the first GRCU monitor;
    // both handlers capture this id.
    const auto monitor = static_cast<std::uint16_t>(kFirstGRCUMonitor + tag);
    auto* slider = new TTwoStateSlider("A", "B", properties);
    slider->setObjectName(QStringLiteral("STHPSelector%1").arg(tag + 1));
    slider->SetTag(tag);
    // Sliders start on "A" until a report arrives.
    slider->setChecked(true);
    STHPSelector[i] = slider;
    auto* adjust = new TSpinEdit(properties);
    adjust->setObjectName(QStringLiteral("editGRCU%1VolumeAdjustment").arg(tag + 1));
    adjust->setToolTip("Volume adjustment");
    adjust->setProperty("Tag", tag);
    editGRCUVolumeAdjustment[i] = adjust;
    grid->addWidget(new QLabel(QStringLiteral("HP %1").arg(tag + 1), properties), tag + 1, 0);
    grid->addWidget(slider, tag + 1, 1, Qt::AlignHCenter);
    grid->addWidget(adjust, tag + 1, 2);
    // "B" (off) puts the headphone output into group B.
    connect(slider, &TTwoStateSlider::toggled, this, [this, monitor](bool groupA) {
      // groupA true sends Member false. ShowGroup inverts the same way, so a report of group B
      // unchecks the slider.
      if (!Updating()) Commands.SetMonitorGRCUGroup(monitor, !groupA);
    });
    connect(adjust, &QSpinBox::valueChanged, this, [this, monitor](int v) {
      if (!Updating()) Commands.SetMonitorVolumeAdjust(monitor, v);
    });
  }

  auto* sources = new QGroupBox(" Group Send Source ", this);
  sources->setObjectName("grpGRCUGroupSendSource");
  cmbSTHPASendSource = ListCombo("cmbSTHPASendSource", GroupSendSourceList(), sources);
  cmbSTHPBSendSource = ListCombo("cmbSTHPBSendSource", GroupSendSourceList(), sources);
  auto* rows = new QGridLayout(sources);
  rows->setHorizontalSpacing(10);
  AddRows(rows, 0, {{"Group A", cmbSTHPASendSource}, {"Group B", cmbSTHPBSendSource}});
  for (auto [combo, monitor] : {std::pair{cmbSTHPASendSource, MPU_MONITOR_HPA}, std::pair{cmbSTHPBSendSource, MPU_MONITOR_HPB}}) {
    combo->setMinimumWidth(240);
    // The structured binding is copied into its own capture so that each handler keeps its group's
    // monitor.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, monitor = monitor](int item) {
      // Item -1 (an empty selection) sends nothing; a source id of 0 is also stopped inside
      // SetMonitorSendSource.
      if (!Updating() && item >= 0) Commands.SetMonitorSendSource(monitor, GroupSendSourceList().IdOfItem(item));
    });
  }

  LayOutColumns({properties, sources});
}

// One request covers every monitor; the replies come back through the Show methods.
void TOutputGRCUPage::Refresh() { Host.MPU().RequestMonitorParams(); }

void TOutputGRCUPage::ShowVolumeAdjust(std::uint16_t monitor, int gain) {
  // Example: monitor kFirstGRCUMonitor + 2 sets the third editor; ids below or past the range are
  // dropped.
  if (monitor >= kFirstGRCUMonitor && monitor < kFirstGRCUMonitor + kGRCUCount)
    editGRCUVolumeAdjustment[monitor - kFirstGRCUMonitor]->setValue(gain);
}

void TOutputGRCUPage::ShowGroup(std::uint16_t monitor, bool groupB) {
  if (monitor >= kFirstGRCUMonitor && monitor < kFirstGRCUMonitor + kGRCUCount)
    STHPSelector[monitor - kFirstGRCUMonitor]->setChecked(!groupB);
}

void TOutputGRCUPage::ShowGroupSendSource(std::uint16_t monitor, std::uint8_t source) {
  // Only the two group monitors have a list; any other id gives nullptr and is ignored.
  QComboBox* combo = monitor == MPU_MONITOR_HPA ? cmbSTHPASendSource
                     : monitor == MPU_MONITOR_HPB ? cmbSTHPBSendSource
                                                  : nullptr;
  if (combo) combo->setCurrentIndex(GroupSendSourceList().ItemOfId(source));
}

}  // namespace mpu::pages
