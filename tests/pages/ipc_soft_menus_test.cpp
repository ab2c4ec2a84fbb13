// The soft menus the window offers IPC clients, as a client reads them.
#include <gtest/gtest.h>

#include "ipc/aldrane_ipc_client.h"
#include "pages/window/ipc_soft_menus.h"
#include "protocol/id_tables.h"

namespace mpu::pages {
namespace {

using ipc::TAldraneServerSoftMenuMsg;

// Wraps the menu in the soft-menu server message and renders it with the one-line server-frame
// description, so each case checks group, menu, button count and every button against a single
// string.
QString Described(const TAldraneServerSoftMenuMsg& menu) { return ipc::DescribeServerFrame(ipc::SoftMenuMessage(menu)); }

// Reads only the first ButtonCount entries of Buttons and converts each Hint through WideText, so
// a menu with 0 buttons gives an empty vector, as in the "soft functions 3" case.
std::vector<std::u16string> Hints(const TAldraneServerSoftMenuMsg& menu) {
  std::vector<std::u16string> hints;
  for (int i = 0; i < menu.ButtonCount; ++i) hints.push_back(ipc::WideText(menu.Buttons[static_cast<std::size_t>(i)].Hint));
  return hints;
}

// Each case pairs a built menu with its expected line and hints; the second argument of
// BuildQuickRecordMenu (false) turns buttons 1 to 3 disabled, and channel 0 on source 13 disables
// EQ and DYNAMICS while FADER and SOURCE stay enabled.
TEST(IPCSoftMenus, EveryMenuHasItsButtons) {
  const struct {
    const char* name;
    TAldraneServerSoftMenuMsg menu;
    const char* line;
    std::vector<std::u16string> hints;
  } cases[] = {
      {"soft functions 1", BuildSoftFunctionMenu(1),
       "soft menu group 1 menu 1, 4 buttons [0 function 1001 \"SOFT_F1\"] [1 function 1002 \"SOFT_F2\" disabled] "
       "[2 empty] [3 menu 2 \"NEXT >\"]",
       {u"Executes Soft Function 1", u"Executes Soft Function 2", u"", u"Enter sub-menu 2"}},
      {"soft functions 2", BuildSoftFunctionMenu(2),
       "soft menu group 1 menu 2, 4 buttons [0 function 1003 \"SOFT_F3\"] [1 function 1004 \"SOFT_F4\"] "
       "[2 function 1005 \"SOFT_F5\"] [3 menu 1 \"< PREV\"]",
       {u"Executes Soft Function 3", u"Executes Soft Function 4", u"Executes Soft Function 5",
        u"Return to previous menu"}},
      {"quick record 1, unit open", BuildQuickRecordMenu(1, true),
       "soft menu group 2 menu 1, 4 buttons [0 record 2 \"REC MIX\" short \"REC MIX\" colour 0x0000ff] "
       "[1 record 0 \"PGM1 MIX\" short \"PGM1 MIX\" colour 0x00ff00] "
       "[2 record 3 \"AUX MIX\" short \"AUX MIX\" colour 0x00ffff] [3 menu 2 \"MORE >\"]",
       {u"Record from Record Mix Bus", u"Record from PGM1 Mix Bus", u"Record from AUX Mix Bus", u"Enter sub-menu 2"}},
      {"quick record 2, unit closed", BuildQuickRecordMenu(2, false),
       "soft menu group 2 menu 2, 4 buttons [0 menu -1 \"CLOSE\"] "
       "[1 record -1 \"SELECT\" short \"SELECT\" colour 0x000000 disabled] "
       "[2 record 200 \"TELREC 1\" short \"TELREC1\" colour 0xffff00 disabled] "
       "[3 record 144 \"AES 2\" short \"AES2\" colour 0xffff00 disabled]",
       {u"Close Quick Record", u"Open select dialog", u"Setup TELREC 1 Preset", u"Record AES2 input"}},
      {"channel 5 on TBU B", BuildChannelMenu(5, kSrcTBUB),
       "soft menu group 3 menu 1, 4 buttons [0 function 1 \"EQ\" channel 5] [1 function 2 \"DYNAMICS\" channel 5] "
       "[2 function 4 \"FADER\" channel 5] [3 function 3 \"SOURCE\" channel 5]",
       {u"Edit EQ properties", u"Edit Dynamics properties", u"Edit control options", u"Assign source"}},
      {"channel 0 on MIC13", BuildChannelMenu(0, 13),
       "soft menu group 3 menu 1, 4 buttons [0 function 1 \"EQ\" channel 0 disabled] "
       "[1 function 2 \"DYNAMICS\" channel 0 disabled] [2 function 4 \"FADER\" channel 0] "
       "[3 function 3 \"SOURCE\" channel 0]",
       {u"Edit EQ properties", u"Edit Dynamics properties", u"Edit control options", u"Assign source"}},
      {"soft functions 3", BuildSoftFunctionMenu(3), "soft menu group 1 menu 3, 0 buttons", {}},
  };
  // SCOPED_TRACE puts the case name on every failure, so a mismatch names its menu.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Described(c.menu).toStdString(), c.line);
    EXPECT_EQ(Hints(c.menu), c.hints);
  }
  // The described line shows no disabled mark for this button, so its raw Enabled value of 2 is
  // pinned here directly.
  EXPECT_EQ(BuildSoftFunctionMenu(2).Buttons[2].Enabled, 2u);
  // Pins the wire size of the framed message for menu 1 as the sum of two fixed parts, so any
  // change to the message layout fails this check.
  EXPECT_EQ(ipc::SoftMenuMessage(BuildSoftFunctionMenu(1)).WireSize(), 32u + 1952u);
}

}  // namespace
}  // namespace mpu::pages
