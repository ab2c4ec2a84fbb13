// The soft menus the main window offers IPC clients: the soft functions
// (group 1), quick record (group 2) and a channel strip's menu (group 3),
// each of at most eight buttons. ipc::SoftMenuMessage makes the frame that
// carries one to a client.
#pragma once

#include <cstdint>

#include "ipc/aldrane_ipc_server_types.h"

namespace mpu::pages {

inline constexpr std::int32_t kSoftFunctionMenuGroup = 1;
inline constexpr std::int32_t kQuickRecordMenuGroup = 2;
inline constexpr std::int32_t kChannelMenuGroup = 3;

// Group 1, menus 1 and 2; any other menu id has no buttons.
ipc::TAldraneServerSoftMenuMsg BuildSoftFunctionMenu(std::int32_t MenuId);
// Group 2, menus 1 and 2; the record buttons are usable while the unit is
// open.
ipc::TAldraneServerSoftMenuMsg BuildQuickRecordMenu(std::int32_t MenuId, bool MPUOpen);
// Group 3, menu 1 of a strip carrying `StripSource` (0: none): EQ and
// DYNAMICS for MIC1..12 and TBU A/B, FADER for any source; every button
// carries the channel id.
ipc::TAldraneServerSoftMenuMsg BuildChannelMenu(std::uint32_t ChannelId, std::uint16_t StripSource);
}  // namespace mpu::pages
