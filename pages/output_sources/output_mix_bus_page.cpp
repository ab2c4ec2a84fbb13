/*
 * Builds the mix bus sub-page: a mode list for each clean feed bus and one limiter panel whose
 * check box sits in its group box title. A mode list sends its bus's mode as soon as it changes.
 * The limiter sends threshold, decay and on/off together, so its controls are enabled only after
 * ShowMixBusLimiter has shown the chosen bus. Choosing another bus clears that state and emits
 * LimiterBusSelected for the page. Reports enter through ShowMixBusParams, which routes bus ids
 * below kFirstModeBus to the limiter and the rest to the mode lists.
 */
#include "pages/output_sources/output_mix_bus_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include "pages/kit/disabled_reason.h"
#include "pages/kit/page_host.h"
#include "pages/kit/spin_edit.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// A group box with a check box in its title: the title leaves room for
// it with leading blanks, and the box is kept on the title's left end.
class TTitleCheckGroupBox : public QGroupBox {
 public:
  // The box becomes a child of the group box, so it is drawn and moved with it.
  TTitleCheckGroupBox(const QString& title, QCheckBox* box, QWidget* parent) : QGroupBox(title, parent), FBox(box) {
    FBox->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QGroupBox::resizeEvent(event);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // The style supplies the title's label rectangle, so the box follows the title wherever the
    // style draws it.
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const QSize size = FBox->sizeHint();
    // The box sits at the label's left edge over the title's leading blanks, centred on the label
    // one pixel lower; raise keeps it above the frame.
    FBox->setGeometry(label.left(), label.center().y() - size.height() / 2 + 1, size.width(), size.height());
    FBox->raise();
  }

 private:
  QCheckBox* FBox;
};

}  // namespace

TOutputMixBusPage::TOutputMixBusPage(TPageHost& host, QWidget* parent)
    : TOutputSubPage(host, "tabOutputSourcesMixBuses", parent) {
  grpBusMode = new QGroupBox(" Bus Mode ", this);
  grpBusMode->setObjectName("grpMixBusMode");
  auto* modes = new QGridLayout(grpBusMode);
  modes->setHorizontalSpacing(10);
  for (std::size_t tag = 0; tag < kBusModes.size(); ++tag) {
    auto* combo = new QComboBox(grpBusMode);
    combo->setObjectName(TableText(kBusModes[tag].Name));
    for (const char* item : kBusModeItems) combo->addItem(item);
    // Starts with no item; the -1 is never sent, because it is set before the connection and
    // SetMixBusConfig rejects modes outside 0 to 3.
    combo->setCurrentIndex(-1);
    combo->setProperty("Tag", static_cast<int>(tag));
    combo->setMinimumWidth(140);
    cmbMixBusMode[tag] = combo;
    AddRows(modes, static_cast<int>(tag), {{TableText(kBusModes[tag].Caption), combo}});
    // Combo tag maps to bus kFirstModeBus + tag.
    const auto bus = static_cast<std::uint16_t>(kFirstModeBus + tag);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, bus](int item) {
      if (!Updating()) Commands.SetMixBusConfig(bus, item);
    });
  }

  chkMainLimiter = new QCheckBox;
  chkMainLimiter->setObjectName("chkMainLimiter");
  // The leading blanks leave room for the check box placed over the title.
  grpMainLimiter = new TTitleCheckGroupBox("     Main Output Limiter ", chkMainLimiter, this);
  grpMainLimiter->setObjectName("grpMainLimiter");
  cmbMainLimiterMixBusSelect = new QComboBox(grpMainLimiter);
  cmbMainLimiterMixBusSelect->setObjectName("cmbMainLimiterMixBusSelect");
  for (const char* item : kLimiterBusItems) cmbMainLimiterMixBusSelect->addItem(item);
  cmbMainLimiterMixBusSelect->setCurrentIndex(-1);
  cmbMainLimiterMixBusSelect->setMinimumWidth(120);
  editMainLimiterThreshold = new TSpinEdit(grpMainLimiter);
  editMainLimiterThreshold->setObjectName("editMainLimiterThreshold");
  editMainLimiterDecay = new TSpinEdit(grpMainLimiter);
  editMainLimiterDecay->setObjectName("editMainLimiterDecay");
  auto* limiter = new QGridLayout(grpMainLimiter);
  limiter->setHorizontalSpacing(10);
  AddRows(limiter, 0,
          {{"Mix Bus", cmbMainLimiterMixBusSelect},
           {"Threshold (dB)", editMainLimiterThreshold},
           {"Decay", editMainLimiterDecay}});

  LayOutColumns({grpBusMode, grpMainLimiter});
  // Disabled until a bus is chosen and its limiter reported.
  SetLimiterShown(false);

  connect(cmbMainLimiterMixBusSelect, &QComboBox::currentIndexChanged, this, [this] {
    // The limiter shown belongs to the bus chosen before.
    SetLimiterShown(false);
    emit LimiterBusSelected();
  });
  // Each of the three limiter controls resends the whole record through SendLimiter.
  connect(chkMainLimiter, &QCheckBox::clicked, this, [this] { SendLimiter(); });
  for (TSpinEdit* edit : {editMainLimiterThreshold, editMainLimiterDecay})
    connect(edit, &QSpinBox::valueChanged, this, [this] { SendLimiter(); });
}

std::uint16_t TOutputMixBusPage::LimiterBus() const {
  const int item = cmbMainLimiterMixBusSelect->currentIndex();
  // The item index is the bus id, so item 0 is bus 0; no item (-1) gives kNoMixBus.
  return item >= 0 && item < static_cast<int>(kLimiterBusItems.size()) ? static_cast<std::uint16_t>(item)
                                                                          : kNoMixBus;
}

void TOutputMixBusPage::SetConnected(bool connected) {
  // After a connection change the limiter values shown may be stale, so they must be reported
  // again.
  if (connected != Connected()) FLimiterShown = false;
  TOutputSubPage::SetConnected(connected);
  SetLimiterShown(FLimiterShown);
}

void TOutputMixBusPage::SetLimiterShown(bool shown) {
  FLimiterShown = shown;
  // The reason passed to SetEnabledOr depends on whether any bus is chosen.
  const QString why = LimiterBus() == kNoMixBus ? QStringLiteral("choose a mix bus first")
                                                : QStringLiteral("waiting for the MPU to report the bus's limiter");
  for (QWidget* w : std::initializer_list<QWidget*>{chkMainLimiter, editMainLimiterThreshold, editMainLimiterDecay})
    SetEnabledOr(w, shown, why);
}

void TOutputMixBusPage::Refresh() {
  SetLimiterShown(false);
  // Asks every bus, both limiter and mode buses; the limiter controls stay disabled until the
  // chosen bus replies.
  for (std::uint16_t bus = 0; bus < kMixBusCount; ++bus) Host.MPU().RequestMixBusParams(bus);
}

void TOutputMixBusPage::SendLimiter() {
  // The record carries all three values: only the chosen bus's, once shown.
  if (Updating() || !FLimiterShown) return;
  // FLimiterShown becomes true only after ShowMixBusLimiter matched LimiterBus, and choosing
  // another bus clears it, so the bus sent here is the one whose values are shown.
  Commands.SetMixBusLimiter(LimiterBus(), editMainLimiterThreshold->value(), chkMainLimiter->isChecked(),
                        editMainLimiterDecay->value());
}

void TOutputMixBusPage::ShowMixBusLimiter(std::uint16_t bus, const TMPULimiterParamsMessage& r) {
  // Reports for other buses are dropped: a reply for bus 3 while bus 1 is chosen changes nothing.
  if (bus == kNoMixBus || bus != LimiterBus()) return;
  editMainLimiterThreshold->setValue(r.Threshold);
  editMainLimiterDecay->setValue(r.Decay);
  chkMainLimiter->setChecked(r.Active != 0);
  // Enabled after the values are set, so their change signals find FLimiterShown false and send
  // nothing.
  SetLimiterShown(true);
}

void TOutputMixBusPage::ShowMixBusConfig(std::uint16_t bus, std::uint16_t mode) {
  // Bus ids outside the mode range are ignored; BusModeItem maps the reported mode to a list item.
  if (bus < kFirstModeBus || bus >= kFirstModeBus + cmbMixBusMode.size()) return;
  cmbMixBusMode[bus - kFirstModeBus]->setCurrentIndex(BusModeItem(mode));
}

void TOutputMixBusPage::ShowMixBusParams(const TMPUMixBusParamsMessage& r) {
  if (r.MixBusId < kFirstModeBus) ShowMixBusLimiter(r.MixBusId, r.Limiter);
  else ShowMixBusConfig(r.MixBusId, r.Mode);
}

}  // namespace mpu::pages
