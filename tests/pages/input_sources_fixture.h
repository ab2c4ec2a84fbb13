// The "Input Sources" page on a recording fake unit: the fixture of its
// tests, with the frames they expect and a standard-parameters record to
// fill a sub-page with.
#pragma once

#include <QComboBox>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "pages/form_fixture.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/input_sources/input_mono_page.h"
#include "pages/input_sources/input_sources_page.h"
#include "pages/input_sources/input_stereo_page.h"
#include "protocol/mixer_types.h"
#include "pages/family_controls.h"

namespace mpu::pages {

using test::Packet;

// A command frame as the unit reads it from the pipe.
template <class R>
inline Packet Frame(std::uint8_t opcode, const R& record) {
  const TMPUCommandMsg msg = TMPUCommandMsg::Make(opcode, record);
  return Packet(msg.Bytes().begin(), msg.Bytes().begin() + 128);
}

// "op S" for every frame, to show requests and sends in order.
inline std::vector<std::string> Summary(const std::vector<Packet>& frames) {
  std::vector<std::string> out;
  for (const Packet& p : frames) out.push_back(std::to_string(p[0]) + " " + std::to_string(p[4] | (p[5] << 8)));
  return out;
}

// Item 2 of every selector: Mic 3, TBU B (item 1), Line 3, USB 3, AES 3, AoIP 3.
inline int TestItem(InputFamily f) { return f == InputFamily::TBU ? 1 : 2; }
inline std::uint16_t TestSource(InputFamily f) { return SourceOfItem(f, TestItem(f)); }

inline TMPUInsourceStandardParamsMessage Standard(InputFamily f, std::uint16_t S) {
  TMPUInsourceStandardParamsMessage r;
  r.SourceID = S;
  r.SourceType = FamilyInfo(f).SourceType;
  r.SourceStatus = 2;
  r.SourceMode = MPU_ISRC_MODE_NORMAL;
  r.InputGainLeft = f == InputFamily::Mic ? 40 : 0;
  r.AuxGain = -20;
  r.AuxMode = 1;
  r.FaderGain = -23;
  r.BusRouting = 0x0001;
  r.StripNo = 255;
  return r;
}

class InputSources : public FormOnFakeUnit {
 protected:
  void SetUp() override {
    FormOnFakeUnit::SetUp();
    page = form->PageOf<TInputSourcesPage>();
    ASSERT_NE(page, nullptr);
    form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
    Settle();
  }

  TInputFamilyPage& Sub(InputFamily f) { return *page->FamilyPage(f); }
  TInputStereoPage& Stereo(InputFamily f) { return *dynamic_cast<TInputStereoPage*>(page->FamilyPage(f)); }
  TInputMonoPage& Mono(InputFamily f) { return *dynamic_cast<TInputMonoPage*>(page->FamilyPage(f)); }

  // Shows the family's sub-page with `item` selected and fills it with
  // `record` (the standard parameters of that source).
  TInputFamilyPage& Open(InputFamily f, const std::function<void(TMPUInsourceStandardParamsMessage&)>& edit = {}) {
    TInputFamilyPage& sub = Sub(f);
    Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(static_cast<int>(f));
    cmbSelect(sub)->setCurrentIndex(TestItem(f));
    form->RefreshActivePage();
    EXPECT_FALSE(sub.Filled());
    TMPUInsourceStandardParamsMessage r = Standard(f, TestSource(f));
    if (edit) edit(r);
    Report(TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, r));
    EXPECT_TRUE(test::WaitFor([&] { return sub.Filled(); }));
    Settle();
    return sub;
  }

  // Picks item `item` of a combo box as the user does, with the keyboard.
  static void Pick(QComboBox* box, int item) {
    while (box->currentIndex() < item) QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > item) QTest::keyClick(box, Qt::Key_Up);
  }

  TInputSourcesPage* page = nullptr;
};

}  // namespace mpu::pages
