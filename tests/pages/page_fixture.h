// A connected main window seen through one page: on the scripted fake unit,
// where reports go straight into the window's mixer dispatcher and the frames
// the window writes come back as short readable lines ("otb 2/8=1"); or on
// the simulated unit, which answers and reports as the real one.
#pragma once

#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "pages/form_fixture.h"
#include "pages/kit/main_page.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::pages {

using Lines = std::vector<std::string>;

// One command frame as a line: what it does and to what.
inline std::string Describe(const test::Packet& packet) {
  const TMPUCommandMsg m = CommandOf(packet);
  const auto n = [](auto v) { return std::to_string(v); };
  switch (m.Opcode()) {
    case MPU_OP_OTB_CONTROL: {
      const auto r = m.OTBControl();
      return "otb " + n(r.TargetType) + "/" + n(r.TargetID) + "=" + n(r.Active);
    }
    case MPU_OP_MCS_TALLY: {
      const auto r = m.TallyControl();
      return "tally " + n(r.TallyId) + "=" + n(r.Value);
    }
    case MPU_OP_STRIP_EDIT_MODE:
    case MPU_OP_STRIP_ASSIGN_SOURCE: {
      const auto r = m.View<TMPUStripControlMessage>();
      return std::string(m.Opcode() == MPU_OP_STRIP_EDIT_MODE ? "edit " : "assign ") +
             n(r.StripId) + "=" + n(r.Value);
    }
    case MPU_OP_TALKBACK_CONFIG: {
      const auto r = m.TalkbackConfig();
      char mask[16];
      std::snprintf(mask, sizeof mask, "%04X", r.RTBMask);
      return "tb src=" + n(r.SendSourceID) + " on=" + n(r.SWTBOn) + " gain=" + n(r.OTBGain) +
             " duck=" + n(r.MixBusGain) + " thr=" + n(r.RTBThreshold) + " boost=" + n(r.RTBGain) +
             " mask=" + mask;
    }
    case MPU_OP_MONITOR_TB_CONFIG: {
      const auto r = m.MonitorTBConfig();
      return "mtb " + n(r.MonitorID) + " max=" + n(r.MaxGain) + " min=" + n(r.MinGain) +
             " duck=" + n(r.Ducked);
    }
    default:
      return "op " + n(m.Opcode());
  }
}

class PageOnFakeUnit : public FormOnFakeUnit {
 protected:
  // Makes `index` the active page; its refresh requests are not counted.
  template <class Page>
  Page* Show(int index) {
    form->PageControl()->setCurrentIndex(index);
    Settle();
    return qobject_cast<Page*>(form->Page(index));
  }

  // A mixer report as the device component raises it.
  template <class R>
  void Mixer(std::uint8_t opcode, const R& record) {
    form->MPU().OnReceiveMixerMessage(form->MPU(), TMPUResponseMsg::Make(opcode, record));
  }

  // The frames written since the last call (or Settle), as lines.
  Lines Sent() {
    Lines lines;
    for (const auto& p : NewFrames()) lines.push_back(Describe(p));
    return lines;
  }

  void Disconnect() {
    Control<QPushButton>(form, "btnDisconnect")->click();
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
  }
};

// The main window on the simulated unit (no meters unless the config
// asks), with one page in front.
class PageOnSimulatedUnit : public ::testing::Test {
 protected:
  static sim::SimulatorConfig QuietUnit() {
    sim::SimulatorConfig config;
    config.MeteringInterval = std::chrono::milliseconds(0);
    return config;
  }
  void Open(int pageIndex, const sim::SimulatorConfig& config = QuietUnit()) {
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    form->ShowErrorBox = [](const QString&, const QString&) {};
    form->PageOf<TMiscControlsPage>()->InjectKey = [this](int vk, bool down) { injectedKeys.emplace_back(vk, down); };
    form->show();
    form->PageControl()->setCurrentIndex(pageIndex);
    ASSERT_TRUE(form->MPU().Connect());
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
  }
  void TearDown() override {
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  std::vector<std::pair<int, bool>> injectedKeys;
};

}  // namespace mpu::pages
