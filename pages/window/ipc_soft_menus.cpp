/*
 * Builds the soft menu messages for IPC clients from fixed tables of four button definitions: two
 * soft function menus, two quick record menus and one channel menu. Each public builder picks a
 * table by menu id and passes it to Build, together with the conditions that decide each button's
 * enabled value: the connection state for quick record and the strip's source for the channel
 * menu. Build copies kind, action id, captions and hints into the message's slots, but gives empty
 * slots only their position and kind. A menu id with no table gives a message with no buttons.
 */
#include "pages/window/ipc_soft_menus.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "protocol/id_tables.h"

namespace mpu::pages {

namespace {

using ipc::TAldraneServerSoftMenuButton;
using ipc::TAldraneServerSoftMenuMsg;

// Written unchanged into each button's Kind; only bkEmpty and bkRecordPreset change what Build
// copies.
enum ButtonKind : std::uint32_t { bkEmpty = 0, bkNavigation = 1, bkFunction = 2, bkRecordPreset = 3 };

// When a button can be used.
enum class Usable { On, Off, Two, WhenOpen, WhenMicOrTBU, WhenSource };

// ShortLabel and Color are copied only for record preset buttons; Build ignores them for every
// other kind.
struct ButtonDef {
  ButtonKind Kind;
  std::int32_t ActionId;
  Usable Enabled;
  std::u16string_view Caption;
  std::u16string_view Hint;
  std::u16string_view ShortLabel;  // record preset buttons
  std::uint32_t Color;             // record preset buttons, 0x00BBGGRR
};

using MenuDef = std::array<ButtonDef, 4>;

// An unused slot: Build writes its position and kind and then moves on to the next slot.
constexpr ButtonDef kEmpty{bkEmpty, 0, Usable::Off, u"", u"", u"", 0};

constexpr MenuDef kSoftFunctionMenu1 = {{
    {bkFunction, 1001, Usable::On, u"SOFT_F1", u"Executes Soft Function 1", u"", 0},
    {bkFunction, 1002, Usable::Off, u"SOFT_F2", u"Executes Soft Function 2", u"", 0},
    kEmpty,
    {bkNavigation, 2, Usable::On, u"NEXT >", u"Enter sub-menu 2", u"", 0},
}};
constexpr MenuDef kSoftFunctionMenu2 = {{
    {bkFunction, 1003, Usable::On, u"SOFT_F3", u"Executes Soft Function 3", u"", 0},
    {bkFunction, 1004, Usable::On, u"SOFT_F4", u"Executes Soft Function 4", u"", 0},
    {bkFunction, 1005, Usable::Two, u"SOFT_F5", u"Executes Soft Function 5", u"", 0},
    {bkNavigation, 1, Usable::On, u"< PREV", u"Return to previous menu", u"", 0},
}};
// Every record preset button here is WhenOpen, so all of them are disabled while the unit is not
// connected, while the MORE button stays usable.
constexpr MenuDef kQuickRecordMenu1 = {{
    {bkRecordPreset, 2, Usable::WhenOpen, u"REC MIX", u"Record from Record Mix Bus", u"REC MIX", 255},
    {bkRecordPreset, 0, Usable::WhenOpen, u"PGM1 MIX", u"Record from PGM1 Mix Bus", u"PGM1 MIX", 65280},
    {bkRecordPreset, 3, Usable::WhenOpen, u"AUX MIX", u"Record from AUX Mix Bus", u"AUX MIX", 0xFFFF},
    {bkNavigation, 2, Usable::On, u"MORE >", u"Enter sub-menu 2", u"", 0},
}};
constexpr MenuDef kQuickRecordMenu2 = {{
    {bkNavigation, -1, Usable::On, u"CLOSE", u"Close Quick Record", u"", 0},
    {bkRecordPreset, -1, Usable::WhenOpen, u"SELECT", u"Open select dialog", u"SELECT", 0},
    {bkRecordPreset, 200, Usable::WhenOpen, u"TELREC 1", u"Setup TELREC 1 Preset", u"TELREC1", 0xFFFF00},
    {bkRecordPreset, 144, Usable::WhenOpen, u"AES 2", u"Record AES2 input", u"AES2", 0xFFFF00},
}};
// BuildChannelMenu sets each button's Param to the channel id; EQ and DYNAMICS need a mic or TBU
// source on the strip, FADER needs any assigned source, and SOURCE is always usable.
constexpr MenuDef kChannelMenu = {{
    {bkFunction, 1, Usable::WhenMicOrTBU, u"EQ", u"Edit EQ properties", u"", 0},
    {bkFunction, 2, Usable::WhenMicOrTBU, u"DYNAMICS", u"Edit Dynamics properties", u"", 0},
    {bkFunction, 4, Usable::WhenSource, u"FADER", u"Edit control options", u"", 0},
    {bkFunction, 3, Usable::On, u"SOURCE", u"Assign source", u"", 0},
}};

// What decides the enabled state of a menu's buttons.
struct Conditions {
  bool MPUOpen = false;
  std::uint16_t StripSource = 0;
};

// Maps a button's rule to the value put into Enabled: 0 or 1, or 2 for Usable::Two.
std::uint32_t EnabledValue(Usable usable, const Conditions& c) {
  switch (usable) {
    case Usable::On: return 1;
    case Usable::Off: return 0;
    case Usable::Two: return 2;
    case Usable::WhenOpen: return c.MPUOpen ? 1 : 0;
    case Usable::WhenMicOrTBU: {
      const std::uint16_t s = c.StripSource;
      // Twelve ids starting at kSrcMic1 count, plus the two TBU sources; e.g. kSrcMic1 + 11 gives
      // 1, while kSrcMic1 + 12 gives 0 unless it is one of the TBU ids.
      return (s >= kSrcMic1 && s < kSrcMic1 + 12) || s == kSrcTBUA || s == kSrcTBUB ? 1 : 0;
    }
    case Usable::WhenSource: return c.StripSource != 0 ? 1 : 0;
  }
  // Reached only for a value outside the enum.
  return 0;
}

TAldraneServerSoftMenuMsg Build(std::int32_t group, std::int32_t menuId, const MenuDef* def, const Conditions& c,
                                std::uint32_t param) {
  TAldraneServerSoftMenuMsg menu{group, menuId};
  if (def == nullptr) return menu;
  // The count is capped at the message's kMaxButtons, so a message with fewer slots drops the last
  // definitions rather than writing past Buttons.
  const std::size_t count = std::min(def->size(), TAldraneServerSoftMenuMsg::kMaxButtons);
  for (std::size_t i = 0; i < count; ++i) {
    const ButtonDef& d = (*def)[i];
    TAldraneServerSoftMenuButton& b = menu.Buttons[i];
    b.Position = static_cast<std::uint32_t>(i);
    b.Kind = d.Kind;
    if (d.Kind == bkEmpty) continue;
    b.ActionId = d.ActionId;
    b.Enabled = EnabledValue(d.Enabled, c);
    b.Param = param;
    if (d.Kind == bkRecordPreset) {
      b.Color = d.Color;
      ipc::SetWideText(b.ShortLabel, d.ShortLabel);
    }
    ipc::SetWideText(b.Caption, d.Caption);
    ipc::SetWideText(b.Hint, d.Hint);
  }
  // Empty slots are counted too; e.g. soft function menu 1 reports 4 buttons, with slot 2 empty.
  menu.ButtonCount = static_cast<std::int32_t>(count);
  return menu;
}

}  // namespace

TAldraneServerSoftMenuMsg BuildSoftFunctionMenu(std::int32_t MenuId) {
  const MenuDef* def = MenuId == 1 ? &kSoftFunctionMenu1 : MenuId == 2 ? &kSoftFunctionMenu2 : nullptr;
  return Build(kSoftFunctionMenuGroup, MenuId, def, {}, 0);
}

TAldraneServerSoftMenuMsg BuildQuickRecordMenu(std::int32_t MenuId, bool MPUOpen) {
  const MenuDef* def = MenuId == 1 ? &kQuickRecordMenu1 : MenuId == 2 ? &kQuickRecordMenu2 : nullptr;
  // The strip source plays no part in quick record menus; only the connection state does.
  return Build(kQuickRecordMenuGroup, MenuId, def, {MPUOpen, 0}, 0);
}

TAldraneServerSoftMenuMsg BuildChannelMenu(std::uint32_t ChannelId, std::uint16_t StripSource) {
  // The channel menu's id is always 1, and its connection state is left false, which none of the
  // channel buttons reads.
  return Build(kChannelMenuGroup, 1, &kChannelMenu, {false, StripSource}, ChannelId);
}

}  // namespace mpu::pages
