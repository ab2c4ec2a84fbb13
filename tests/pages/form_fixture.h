// A main window on the scripted fake driver, connected: what the window
// sends is read back packet by packet, and reports are pushed as the unit
// would send them.
#pragma once

#include <gtest/gtest.h>

#include <QAction>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "fixtures/event_loop.h"
#include "fixtures/fake_usb.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "pages/control.h"
#include "pages/window/main_form.h"
#include "pages/misc_controls/misc_controls_page.h"
#include "protocol/frames.h"

namespace mpu::pages {

// A packet the window wrote, as the command frame it carries.
inline TMPUCommandMsg CommandOf(const test::Packet& packet) {
  TMPUCommandMsg m;
  std::copy_n(packet.begin(), std::min(packet.size(), m.Bytes().size()), m.Bytes().begin());
  return m;
}

// The View menu's palette choice `choice` (TMainForm::TPaletteChoice order).
inline QAction* actPalette(const TMainForm& form, int choice) {
  static constexpr const char* kNames[] = {"actPaletteDesktop", "actPaletteLight", "actPaletteDark"};
  return Control<QAction>(form, kNames[choice]);
}

class FormOnFakeUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_shared<test::FakeDriver>();
    form = test::TToolWindow(driver, test::UniqueIPCServerNames());
    // Boxes are recorded; a question nobody expected answers No and a file
    // choice nobody expected is cancelled.
    form->ShowErrorBox = [this](const QString&, const QString& text) { errorBoxes.push_back(text); };
    form->ShowInfoBox = [this](const QString&, const QString& text) { infoBoxes.push_back(text); };
    form->AskYesNo = [this](const QString&, const QString& text) {
      questions.push_back(text);
      return answerYes;
    };
    form->GetOpenFileName = [this](const QString&, const QString&, const QString&) { return openFileAnswer; };
    form->GetSaveFileName = [this](const QString&, const QString&, const QString&) { return saveFileAnswer; };
    form->PageOf<TMiscControlsPage>()->InjectKey = [this](int vk, bool down) { injectedKeys.emplace_back(vk, down); };
    form->show();
    ASSERT_TRUE(form->MPU().Connect());
    ASSERT_TRUE(Unit().WaitWritten(0x01, 1, std::chrono::seconds(3)));
    Report(TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, Handshake()));
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    Settle();
  }

  void TearDown() override {
    form->MPU().SetActive(false);
    form.reset();
  }

  test::FakeUnit& Unit() { return *driver->unit; }

  // The fake unit's handshake answer: 128-, 320- and 128-byte packets and
  // host firmware 1.42.
  static TMPUFirmwareInfoMsg Handshake() {
    TMPUFirmwareInfoMsg info;
    info.Signature = TMPUFirmwareInfoMsg::kSignature;
    info.PacketPageSize = 64;
    info.ControlPacketSize = 2;
    info.DataPacketSize = 5;
    info.AuxPacketSize = 2;
    info.FirmwareCount = 1;
    info.Firmwares[0] = {1, 1, 42, 0, 0, {}};
    return info;
  }

  void Report(const TMPUResponseMsg& msg) {
    test::Packet p(128, 0);
    std::copy_n(msg.Bytes().begin(), 128, p.begin());
    Unit().Push(0x81, p);
  }

  // Pushes the reports, then a marker the shell ignores, and waits until it
  // came through: everything before it has been handled.
  void ShowReports(std::initializer_list<TMPUResponseMsg> reports) {
    bool synced = false;
    auto previous = form->MPU().OnReceiveMixerMessage;
    form->MPU().OnReceiveMixerMessage = [&](TAldraneMPU& m, const TMPUResponseMsg& msg) {
      if (msg.Opcode() == MPU_OP_MARKER) synced = true;
      else previous(m, msg);
    };
    for (const auto& r : reports) Report(r);
    Report(TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{600, 0, 0}));
    EXPECT_TRUE(test::WaitFor([&] { return synced; }));
    form->MPU().OnReceiveMixerMessage = previous;
  }

  // Waits until the transmit queue is empty and remembers how many frames
  // went out so far.
  void Settle() {
    test::WaitFor([&] { return form->MPU().TxControlMsgsQueued() == 0; });
    test::Pump(10);
    sent = Unit().WrittenCount(0x01);
  }

  // The frames written since the last Settle.
  std::vector<test::Packet> NewFrames() {
    test::WaitFor([&] { return form->MPU().TxControlMsgsQueued() == 0; });
    const auto all = Unit().Written(0x01);
    std::vector<test::Packet> fresh(all.begin() + static_cast<long>(std::min(sent, all.size())), all.end());
    sent = all.size();
    return fresh;
  }

  std::shared_ptr<test::FakeDriver> driver;
  test::TToolWindow form;
  std::size_t sent = 0;
  std::vector<std::pair<int, bool>> injectedKeys;
  std::vector<QString> errorBoxes, infoBoxes, questions;
  bool answerYes = false;
  QString openFileAnswer, saveFileAnswer;
};

}  // namespace mpu::pages
