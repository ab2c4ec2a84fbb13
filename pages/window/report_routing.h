// Which page shows which report: source and mixer reports go, by the range
// their opcode falls in, to the pages of a table, inside the update guard
// so that nothing is echoed back to the unit; each page's HandleReport then
// shows what concerns it. The metering block moves the meters of the page
// on screen only. Every control frame also goes to Command Assembly, which
// shows the answers to the frame it sent.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pages/kit/page_host.h"
#include "protocol/frames.h"

namespace mpu::pages {

class TMainPage;

// The pages in tab order.
using TPages = std::array<TMainPage*, kPageCount>;

void RouteReport(const TPages& pages, TPageHost& host, const TMPUResponseMsg& report);
void RouteResponse(const TPages& pages, TPageHost& host, const TMPUResponseMsg& frame);
void RouteMeters(const TPages& pages, int activePage, std::span<const std::int8_t, 256> block);

}  // namespace mpu::pages
