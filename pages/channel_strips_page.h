// The "Channel Strips" page (tabChannelStrips): the 32 strips of the
// consoles in four panels of eight rows. Each row shows whether the strip
// exists, its console and location, its source and whether it is in edit
// mode; the user assigns sources and toggles edit mode. The rows are also
// the host's record of the strip assignment (GetStripSource).
#pragma once

#include <array>
#include <cstdint>

#include "pages/main_page.h"
#include "pages/page_displays.h"
#include "pages/strip_sources.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace mpu {
class TSRSpeedButton;
}

namespace mpu::pages {

class TChannelStripsPage : public TMainPage, public TChannelStripsDisplay {
  Q_OBJECT

 public:
  TChannelStripsPage(TMainForm& main, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;

  // TChannelStripsDisplay
  bool StripButtonEnabled(std::uint16_t strip) const override;
  bool StripButtonChecked(std::uint16_t strip) const override;
  std::uint16_t StripSource(std::uint16_t strip) const override;
  void ShowStripEditMode(std::uint16_t strip, bool on) override;
  void ShowStripAssignSource(std::uint16_t strip, std::uint8_t source) override;
  void ShowStripParams(const TMPUStripParamsMessage& record) override;

  // The controls of row 0..31.
  struct Row {
    TSRSpeedButton* btnStripNumber = nullptr;
    QComboBox* cmbStripAssignSource = nullptr;
    QLabel* lblStripConsole = nullptr;
    QLabel* lblStripLocation = nullptr;
  };
  const Row& StripRow(int strip) const { return FRows[static_cast<std::size_t>(strip)]; }

  QPushButton* btnStripClearAll = nullptr;

  // The text of a console location (0..3), "??" for any other.
  static QString LocationText(unsigned location);

 private:
  QWidget* BuildPanel(int firstStrip);
  void ResetRow(Row& row);
  void ShowSource(int strip, std::uint16_t source);
  bool CanAct() const;

  std::array<Row, kStripCount> FRows{};
};

}  // namespace mpu::pages
