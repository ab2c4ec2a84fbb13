#include "pages/window/report_routing.h"

#include "pages/kit/main_page.h"

namespace mpu::pages {

namespace {

struct TReportRoute {
  std::uint8_t First;
  std::uint8_t Last;
  PageIndex Page;
};

constexpr TReportRoute kReportRoutes[] = {
    {MPU_OP_INSRC_LABEL, 47, pgInputSources},                            // input sources
    {MPU_OP_OUTSRC_GAIN, 63, pgOutputSources},                           // output sources
    {MPU_OP_TALKBACK_CONFIG, MPU_OP_MONITOR_TB_CONFIG, pgTalkback},      // talkback
    {MPU_OP_MONITOR_VOLUME_ADJUST, MPU_OP_MIXBUS_PARAMS, pgOutputSources},  // monitors, control room, buses
    {MPU_OP_MIXBUS_PARAMS, MPU_OP_MIXBUS_PARAMS, pgTalkback},            // a bus's talkback lights its key
    {MPU_OP_STRIP_EDIT_KEY, MPU_OP_STRIP_PARAMS, pgChannelStrips},       // strips
    {MPU_OP_MCS_KEY, MPU_OP_MCS_ENCODER, pgMiscControls},                // MCS keys and encoders
    {MPU_OP_MONITOR_PARAMS, MPU_OP_MONITOR_PARAMS, pgOutputSources},
    {MPU_OP_MIXER_SETTINGS, MPU_OP_MIXER_SETTINGS, pgSystem},
    {MPU_OP_CR_PRESET_EDIT, MPU_OP_CR_PRESET_EDIT, pgOutputSources},
    {MPU_OP_GPI_CONFIG, MPU_OP_SOFTFUNC_OUT_STATUS, pgGPIO},              // circuits, soft functions
};

}  // namespace

void RouteReport(const TPages& pages, TPageHost& host, const TMPUResponseMsg& report) {
  const std::uint8_t op = report.Opcode();
  TUpdateGuard guard(host);
  for (const TReportRoute& route : kReportRoutes)
    if (op >= route.First && op <= route.Last) pages[static_cast<std::size_t>(route.Page)]->HandleReport(report);
}

void RouteResponse(const TPages& pages, TPageHost& host, const TMPUResponseMsg& frame) {
  // Command Assembly shows the answers to the frame it sent, whatever
  // their opcode (system answers included, which the device component
  // handles itself).
  TUpdateGuard guard(host);
  pages[pgCommandAssembly]->HandleReport(frame);
}

void RouteMeters(const TPages& pages, int activePage, std::span<const std::int8_t, 256> block) {
  if (activePage < 0 || activePage >= kPageCount) return;
  if (TMainPage* page = pages[static_cast<std::size_t>(activePage)]) page->ShowMeters(block);
}

}  // namespace mpu::pages
