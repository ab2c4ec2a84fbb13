// The "Channel Strips" page (tabChannelStrips): the 32 strips of the
// consoles in four panels of eight rows. Each row shows whether the strip
// exists, its console and location, its source and whether it is in edit
// mode; the user assigns sources and toggles edit mode. The rows are also
// the window's record of the strip assignment (GetStripSource).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pages/kit/main_page.h"
#include "pages/channel_strips/strip_sources.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace mpu {
class TSRSpeedButton;
}

namespace mpu::pages {

class TChannelStripsPage : public TMainPage {
  Q_OBJECT

 public:
  // Asked before "Clear All Strips" takes every source off the strips.
  static constexpr const char* kClearAllQuestion =
      "Take the source off every channel strip of every console?\r\n\r\nDo you want to continue?";

  TChannelStripsPage(TPageHost& host, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;
  // The strips' edit keys, edit modes, sources and parameters.
  void HandleReport(const TMPUResponseMsg& report) override;

  // The strip's number button: whether it can be used and whether it is lit.
  bool StripButtonEnabled(std::uint16_t strip) const;
  bool StripButtonChecked(std::uint16_t strip) const;
  // The source id of the strip's selected item; 0 when the strip is unused
  // (its button disabled) or does not exist.
  std::uint16_t GetStripSource(std::uint16_t strip) const;
  // The source id of the strip's selected item, enabled or not.
  std::uint16_t StripSource(std::uint16_t strip) const;

  // A strip enters or leaves edit mode at the user's or the console's
  // request: the on-air clients are offered it first (OfferEditModeToClients
  // returns true when one of them took the strip over); otherwise the unit
  // is told.
  void SetStripEditMode(std::uint16_t strip, bool enter);
  // The unit part of it: records the strip in EditModeChannelId (255 when
  // leaving) and sends the edit mode.
  void SetUnitStripEditMode(std::uint16_t strip, bool enter);
  std::uint16_t EditModeChannelId() const { return FEditModeChannelId; }
  std::function<bool(std::uint16_t Strip, bool Enter)> OfferEditModeToClients;
  // Puts the focus on strip `strip`'s source list (0..kStripCount-1; any
  // other does nothing), where a client asked to assign it.
  void FocusStripSource(int strip);

  // The text of a console location (0..3), "??" for any other.
  static QString LocationText(unsigned location);

 private:
  // The controls of row 0..31.
  struct Row {
    TSRSpeedButton* btnStripNumber = nullptr;
    QComboBox* cmbStripAssignSource = nullptr;
    QLabel* lblStripConsole = nullptr;
    QLabel* lblStripLocation = nullptr;
  };
  const Row& StripRow(int strip) const { return FRows[static_cast<std::size_t>(strip)]; }

  // Controls (object names as the controls are known).
  QPushButton* btnStripClearAll = nullptr;

  QWidget* BuildPanel(int firstStrip);
  // Back to the look of an absent strip; `whyNot` says why it cannot be
  // used (empty: the page's default, the connection).
  void ResetRow(Row& row, const QString& whyNot = QString());
  void ClearAllStripsClick();
  void ShowSource(int strip, std::uint16_t source);
  bool CanAct() const;
  void StripEditKeyChanged(std::uint16_t strip, bool down);
  void ShowStripEditMode(std::uint16_t strip, bool on);
  void ShowStripParams(const TMPUStripParamsMessage& record);

  std::array<Row, kStripCount> FRows{};
  std::uint16_t FEditModeChannelId = 255;
};

}  // namespace mpu::pages
