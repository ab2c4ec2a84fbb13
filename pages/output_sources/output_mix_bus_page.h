// The MIX BUSES sub-page of "Output Sources": the mode of the eight clean
// feed buses and the main output limiter of the bus chosen in "Mix Bus".
//
// A limiter change sends threshold, decay and the limiter box together, so
// the limiter controls wait until the chosen bus's limiter was shown; until
// a bus is chosen nothing is sent at all.
#pragma once

#include <array>
#include <cstdint>

#include "pages/output_sources/output_source_tables.h"
#include "pages/output_sources/output_sub_page.h"
#include "protocol/frames.h"

class QCheckBox;
class QComboBox;
class QGroupBox;

namespace mpu::pages {

class TSpinEdit;

class TOutputMixBusPage : public TOutputSubPage {
  Q_OBJECT

 public:
  explicit TOutputMixBusPage(TPageHost& host, QWidget* parent = nullptr);

  // The bus chosen for the limiter, kNoMixBus when none.
  std::uint16_t LimiterBus() const;
  // True once the chosen bus's limiter was shown.
  bool LimiterShown() const { return FLimiterShown; }

  void SetConnected(bool connected) override;
  // Asks for the parameters of all 12 buses.
  void Refresh() override;

  void ShowMixBusLimiter(std::uint16_t bus, const TMPULimiterParamsMessage& record);
  void ShowMixBusConfig(std::uint16_t bus, std::uint16_t mode);
  void ShowMixBusParams(const TMPUMixBusParamsMessage& record);

 signals:
  // Another limiter bus was chosen; the page refreshes when this sub-page
  // is on screen.
  void LimiterBusSelected();

 private:
  // Controls (object names as the controls are known).
  // ----- controls (object names as the controls are known) -----
  QGroupBox* grpBusMode = nullptr;
  std::array<QComboBox*, kBusModes.size()> cmbMixBusMode{};  // CFA, CFB, CF1..CF6
  QGroupBox* grpMainLimiter = nullptr;
  QCheckBox* chkMainLimiter = nullptr;
  QComboBox* cmbMainLimiterMixBusSelect = nullptr;
  TSpinEdit* editMainLimiterThreshold = nullptr;
  TSpinEdit* editMainLimiterDecay = nullptr;

  void SetLimiterShown(bool shown);
  void SendLimiter();

  bool FLimiterShown = false;
};

}  // namespace mpu::pages
