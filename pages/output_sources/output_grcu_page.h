// The GRCU HEADPHONES sub-page of "Output Sources": the group (A or B) and
// volume adjustment of the eight headphone outputs HP 1..HP 8 (monitors
// 4..11), and the send source of each group.
#pragma once

#include <array>
#include <cstdint>

#include "pages/output_sources/output_source_tables.h"
#include "pages/output_sources/output_sub_page.h"

class QComboBox;

namespace mpu::pages {

class TSpinEdit;
class TTwoStateSlider;

class TOutputGRCUPage : public TOutputSubPage {
  Q_OBJECT

 public:
  explicit TOutputGRCUPage(TPageHost& host, QWidget* parent = nullptr);

  void Refresh() override;

  // Reports (the update guard is raised by the caller); other monitors are
  // ignored.
  void ShowVolumeAdjust(std::uint16_t monitor, int gain);
  void ShowGroup(std::uint16_t monitor, bool groupB);
  void ShowGroupSendSource(std::uint16_t monitor, std::uint8_t source);

 private:
  // Controls (object names as the controls are known).
  // ----- controls (object names as the controls are known) -----
  std::array<TTwoStateSlider*, kGRCUCount> STHPSelector{};  // "A" on, "B" off
  std::array<TSpinEdit*, kGRCUCount> editGRCUVolumeAdjustment{};
  QComboBox* cmbSTHPASendSource = nullptr;
  QComboBox* cmbSTHPBSendSource = nullptr;
};

}  // namespace mpu::pages
