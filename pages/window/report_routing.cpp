// Which page shows which report: source and mixer reports go, by the range
// their opcode falls in, to the pages in the table below, inside the update
// guard so that nothing is echoed back to the unit. Each page's
// HandleReport then shows what concerns it (its selection, whether it is on
// screen). The metering block moves the meters of the page on screen only.
// Every control frame also goes to Command Assembly, which shows the
// answers to the frame it sent.
#include "pages/window/main_form.h"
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

void TMainForm::RouteReport(const TMPUResponseMsg& report) {
  const std::uint8_t op = report.Opcode();
  TUpdateGuard guard(Host());
  for (const TReportRoute& route : kReportRoutes)
    if (op >= route.First && op <= route.Last) Page(route.Page)->HandleReport(report);
}

void TMainForm::RouteResponse(const TMPUResponseMsg& frame) {
  // Command Assembly shows the answers to the frame it sent, whatever
  // their opcode (system answers included, which the device component
  // handles itself).
  TUpdateGuard guard(Host());
  Page(pgCommandAssembly)->HandleReport(frame);
}

void TMainForm::RouteMeters(std::span<const std::int8_t, 256> block) {
  if (TMainPage* page = Page(ActivePageIndex())) page->ShowMeters(block);
}

}  // namespace mpu::pages
