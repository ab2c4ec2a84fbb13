// Command composition: each guarded operation and builder, the bytes it
// queues, and the guard that stops it.
#include <functional>

#include "pages/form_fixture.h"
#include "pages/gpio/gpio_page.h"
#include "pages/input_sources/input_commands.h"
#include "pages/output_sources/output_commands.h"
#include "pages/talkback/talkback_page.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"

namespace mpu::pages {
namespace {

// The Set operations of the input and output pages, on the window's host.
TInputCommands In(TMainForm& f) { return TInputCommands(f.Host()); }
TOutputCommands Out(TMainForm& f) { return TOutputCommands(f.Host()); }
// A builder's frame through the window's command sink.
void Send(TMainForm& f, const TMPUCommandMsg& frame) { f.Host().SendCommand(frame); }

using Bytes = std::vector<std::uint8_t>;

// One row of the composition table: a name that SCOPED_TRACE prints when the row fails, the call
// that should queue exactly one frame on the given form, and the bytes that frame must begin with.
struct Op {
  const char* What;
  std::function<void(TMainForm&)> Call;
  Bytes Head;  // the frame's first bytes; every later byte of the packet is zero
};

// Fixture on the fake unit; form and NewFrames come from FormOnFakeUnit, and these tests rely on
// NewFrames returning only the frames queued since its previous call.
class Composition : public FormOnFakeUnit {
 protected:
  // Checks one row. It runs the call, requires exactly one new frame of 128 bytes, compares the
  // frame's leading bytes with Head, then requires every later byte to be zero. For the phantom
  // row Head holds 8 bytes, so bytes 8 through 127 must all be zero.
  void ExpectFrame(const Op& op) {
    // Without this trace a failure inside the shared helper would not say which row of the table
    // produced it.
    SCOPED_TRACE(op.What);
    op.Call(*form);
    const auto frames = NewFrames();
    // A fatal assertion here returns from ExpectFrame only, so the test's loop still goes on to
    // the next row instead of stopping at the first bad one.
    ASSERT_EQ(frames.size(), 1u);
    const test::Packet& p = frames[0];
    ASSERT_EQ(p.size(), 128u);
    // The frame's prefix, as long as Head, is copied into a vector so that a mismatch prints both
    // byte lists whole.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + static_cast<long>(op.Head.size())), op.Head);
    // ASSERT stops at the first nonzero byte, so a bad tail is reported once with its index rather
    // than once per stray byte.
    for (std::size_t i = op.Head.size(); i < p.size(); ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
  }
};

// Every operation and builder is run in turn on the same form, each expected to queue its own
// single frame.
TEST_F(Composition, EveryOperationQueuesItsFrame) {
  // In every row the third byte equals how many bytes follow the fourth, zeros of the tail
  // included: 4 for phantom, 18 for clock source, of which only the first is listed. Numbers are
  // little-endian two's complement. The fader's -12.9 gives 0xF4 0xFF, which is -12, so it is
  // truncated toward zero. The output calibration's -1.5 and 0.25 give -15 and 2, ten times each
  // value with 2.5 rounded to the even 2. The input calibration's -0.25 and 0.75 likewise give -2
  // and 8.
  const std::vector<Op> ops = {
      {"label", [](TMainForm& f) { In(f).SetInSourceLabel(5, QString::fromUtf8("Mic Fiv\u00d6"), "Presenter desk"); },
       [] {
         // The short name has eight characters and its last, Ö, is outside ASCII; it is expected
         // as '_' with two zero bytes after it, and the long label follows byte by byte.
         Bytes b = {0x01, 1, 46, 0, 5, 0, 'M', 'i', 'c', ' ', 'F', 'i', 'v', '_', 0, 0};
         const char* longLabel = "Presenter desk";
         // No terminator is pushed; the bytes after the long label fall in the zero tail that
         // ExpectFrame checks.
         for (const char* c = longLabel; *c; ++c) b.push_back(static_cast<std::uint8_t>(*c));
         return b;
       }()},
      {"system gain", [](TMainForm& f) { In(f).SetInSourceSystemGain(1, 40, 42); }, {0x02, 1, 6, 0, 1, 0, 40, 0, 42, 0}},
      {"calibration ties to even", [](TMainForm& f) { In(f).SetInSourceCalibration(1, -0.25, 0.75); },
       {0x03, 1, 6, 0, 1, 0, 0xFE, 0xFF, 8, 0}},
      {"channel mode", [](TMainForm& f) { In(f).SetInSourceChannelMode(21, 2, true, false); },
       {0x04, 1, 6, 0, 21, 0, 2, 0, 1, 0}},
      {"phantom", [](TMainForm& f) { In(f).SetInSourcePhantom(3, true); }, {0x05, 1, 4, 0, 3, 0, 1, 0}},
      {"location", [](TMainForm& f) { In(f).SetInSourceLocation(3, MPU_LOCATION_ST2); }, {0x06, 1, 4, 0, 3, 0, 3, 0}},
      {"high-pass", [](TMainForm& f) { In(f).SetInSourceHPFilter(2, 120, true); },
       {0x07, 1, 10, 0, 2, 0, 0, 1, 0, 0, 120, 0, 10, 0}},
      {"LF band", [](TMainForm& f) { In(f).SetInSourceBandFilter(2, FilterBand::LF, 250, true, true, 1.25, -6); },
       {0x07, 1, 10, 0, 2, 0, 1, 3, 0xFA, 0xFF, 250, 0, 12, 0}},
      {"MF band", [](TMainForm& f) { In(f).SetInSourceBandFilter(2, FilterBand::MF, 1000, false, false, 0.5, 3); },
       {0x07, 1, 10, 0, 2, 0, 2, 0, 3, 0, 0xE8, 0x03, 5, 0}},
      {"HF band", [](TMainForm& f) { In(f).SetInSourceBandFilter(2, FilterBand::HF, 8000, true, false, 3.0, 10); },
       {0x07, 1, 10, 0, 2, 0, 3, 1, 10, 0, 0x40, 0x1F, 30, 0}},
      {"routing trigger", [](TMainForm& f) { In(f).SetInSourceRoutingTrigger(4, 1, 2, 0x0003, 1, 0x0FFF); },
       {0x08, 1, 13, 0, 4, 0, 1, 2, 3, 0, 0, 0, 1, 0xFF, 0x0F, 0, 0}},
      {"fader truncated", [](TMainForm& f) { In(f).SetInSourceFader(3, -12.9); }, {0x09, 1, 5, 0, 3, 0, 0xF4, 0xFF, 0}},
      {"gain trim", [](TMainForm& f) { In(f).SetInSourceGainTrim(3, -12); }, {0x0A, 1, 5, 0, 3, 0, 0xF4, 0xFF, 0}},
      {"pan", [](TMainForm& f) { In(f).SetInSourcePan(3, 20); }, {0x0B, 1, 5, 0, 3, 0, 20, 0, 0}},
      {"aux send", [](TMainForm& f) { In(f).SetInSourceAuxSend(3, -50, 1); }, {0x0C, 1, 6, 0, 3, 0, 0xCE, 0xFF, 1, 0}},
      {"bus routing", [](TMainForm& f) { In(f).SetInSourceBusRouting(3, 5, true); },
       {0x0D, 1, 6, 0, 3, 0, 5, 0, 1, 0}},
      {"PFL", [](TMainForm& f) { In(f).SetInSourcePFL(5, true); }, {0x0D, 1, 6, 0, 5, 0, 12, 0, 1, 0}},
      {"routing mask", [](TMainForm& f) { In(f).SetInSourceRoutingMask(5, 0x0FFF); },
       {0x0E, 1, 6, 0, 5, 0, 0, 0, 0xFF, 0x0F}},
      {"on", [](TMainForm& f) { In(f).SetInSourceOn(7, true); }, {0x0F, 1, 4, 0, 7, 0, 1, 0}},
      {"control options", [](TMainForm& f) { In(f).SetInSourceControlOptions(7, true, true, false, true, false, true); },
       {0x10, 1, 4, 0, 7, 0, 0x2D, 0}},
      {"limiter", [](TMainForm& f) { In(f).SetInSourceLimiter(7, 20, true, 3); }, {0x11, 1, 6, 0, 7, 0, 20, 0, 3, 1}},
      {"compressor ratio 1:1", [](TMainForm& f) { In(f).SetInSourceCompressor(7, -20, true, 4, 1, 2, 5); },
       {0x12, 1, 9, 0, 7, 0, 0xEC, 0xFF, 2, 5, 0, 4, 1}},
      {"indicator", [](TMainForm& f) { In(f).SetInSourceIndicator(7, 1); }, {0x13, 1, 4, 0, 7, 0, 1, 0}},
      {"source mode", [](TMainForm& f) { In(f).SetInSourceSourceMode(47, MPU_ISRC_MODE_VESTREL); },
       {0x14, 1, 4, 0, 47, 0, 4, 0}},
      {"output gain", [](TMainForm& f) { Out(f).SetOutSourceGain(10, -3, 2); }, {0x30, 1, 6, 0, 10, 0, 0xFD, 0xFF, 2, 0}},
      {"output calibration", [](TMainForm& f) { Out(f).SetOutSourceCalibration(16, -1.5, 0.25); },
       {0x31, 1, 6, 0, 16, 0, 0xF1, 0xFF, 2, 0}},
      {"output send source", [](TMainForm& f) { Out(f).SetOutSourceSendSource(4, 128, 112); },
       {0x32, 1, 6, 0, 4, 0, 128, 0, 112, 0}},
      {"format options", [](TMainForm& f) { Out(f).SendOutSourceFormatOptionsMsg(24, 3); }, {0x33, 1, 4, 0, 24, 0, 3, 0}},
      {"talkback config", [](TMainForm& f) { Send(f, cmd::TalkbackConfig(18, true, 0x6FF, 12, -30, -6, -15)); },
       {0x40, 1, 15, 0, 18, 0, 0xFA, 0xFF, 0xE2, 0xFF, 12, 0, 0xFF, 0x06, 0, 0, 1, 0xF1, 0xFF}},
      {"bus talkback", [](TMainForm& f) { f.PageOf<TTalkbackPage>()->SetMixBusTalkback(4, true); }, {0x41, 1, 5, 0, 2, 0, 4, 0, 1}},
      {"monitor talkback", [](TMainForm& f) { f.PageOf<TTalkbackPage>()->SetMonitorTalkback(MPU_MONITOR_HPA, true); },
       {0x41, 1, 5, 0, 3, 0, 20, 0, 1}},
      {"output talkback", [](TMainForm& f) { Send(f, cmd::OTBControl(OTBTarget::OutputSource, 3, false)); },
       {0x41, 1, 5, 0, 1, 0, 3, 0, 0}},
      {"monitor TB config", [](TMainForm& f) { f.PageOf<TTalkbackPage>()->SetMonitorTBConfig(MPU_MONITOR_CRLS, -6, true, -30); },
       {0x42, 1, 7, 0, 1, 0, 0xFA, 0xFF, 0xE2, 0xFF, 1}},
      {"monitor volume", [](TMainForm& f) { Out(f).SetMonitorVolume(0, -20); }, {0x43, 1, 4, 0, 0, 0, 0xEC, 0xFF}},
      {"monitor adjust", [](TMainForm& f) { Out(f).SetMonitorVolumeAdjust(4, 3); }, {0x44, 1, 4, 0, 4, 0, 3, 0}},
      {"monitor send source", [](TMainForm& f) { Out(f).SetMonitorSendSource(MPU_MONITOR_STLS, 130); },
       {0x45, 1, 4, 0, 2, 0, 130, 0}},
      {"GRCU group", [](TMainForm& f) { Out(f).SetMonitorGRCUGroup(5, true); }, {0x46, 1, 4, 0, 5, 0, 1, 0}},
      {"CR select", [](TMainForm& f) { Out(f).SendCRMonitorSelectMsg(4); }, {0x47, 1, 4, 0, 4, 0, 0, 0}},
      {"APF", [](TMainForm& f) { Out(f).SendCRMonitorAPFMsg(true); }, {0x48, 1, 4, 0, 1, 0, 1, 0}},
      {"split", [](TMainForm& f) { Out(f).SendCRMonitorSplitMsg(true); }, {0x49, 1, 4, 0, 0, 0, 1, 0}},
      {"preview", [](TMainForm& f) { Out(f).SendCRMonitorPreviewMsg(true); }, {0x4A, 1, 4, 0, 0, 0, 1, 0}},
      {"preset source", [](TMainForm& f) { Out(f).SetCRPresetSource(4, 34); }, {0x4B, 1, 4, 0, 4, 0, 34, 0}},
      {"bus limiter", [](TMainForm& f) { Out(f).SetMixBusLimiter(0, 6, true, 7); }, {0x4C, 1, 6, 0, 0, 0, 6, 0, 7, 1}},
      {"bus config", [](TMainForm& f) { Out(f).SetMixBusConfig(6, 1); },
       {0x4E, 1, 10, 0, 6, 0, 1, 0, 0x00, 0x01, 0, 0, 0, 0}},
      {"strip edit", [](TMainForm& f) { Send(f, cmd::StripEditMode(31, true)); }, {0x51, 1, 4, 0, 31, 0, 1, 0}},
      {"strip source", [](TMainForm& f) { Send(f, cmd::StripAssignSource(2, 21)); }, {0x52, 1, 4, 0, 2, 0, 21, 0}},
      {"mixer settings", [](TMainForm& f) { Send(f, cmd::MixerSettings(-3, 10, 5, 6, -3, 3, 45, 55, 65, 80, 5, 1)); },
       {0x59, 3, 18, 0, 0xFA, 20, 5, 6, 0xFD, 0xFF, 3, 0, 0xC2, 0x01, 0x26, 0x02, 0x8A, 0x02, 0x20, 0x03, 5, 1}},
      {"clock source", [](TMainForm& f) { Send(f, cmd::ClockSource(true)); }, {0x5B, 1, 18, 0, 1}},
      {"GPI", [](TMainForm& f) { f.PageOf<TGpioPage>()->SetGPIConfig(20, 43, true, false, 5); },
       {0x60, 1, 11, 0, 20, 0, 43, 0, 5, 0, 0, 0, 1, 0, 0}},
      {"GPO of AUX2's second circuit", [](TMainForm& f) { f.PageOf<TGpioPage>()->SetGPOConfig(39, 0, 300, true, true, true, 128); },
       {0x61, 1, 12, 0, 39, 0, 0, 0, 128, 0, 0x2C, 0x01, 1, 1, 1, 0}},
      {"soft function", [](TMainForm& f) { Send(f, cmd::SoftFunction(MPU_SOFTFUNC_DTX_ACTIVE, true)); },
       {0x64, 1, 3, 0, 9, 0, 1}},
      {"power rail", [](TMainForm& f) { Send(f, cmd::PowerRail(1, 3, false)); }, {0xD0, 1, 3, 0, 1, 3, 0}},
  };
  // Rows are checked in table order, each one seeing only the frame its own call queued.
  for (const Op& op : ops) ExpectFrame(op);
}

// Every refused call names an id or value the operation rejects, and each must queue nothing.
// Afterwards the update guard, and then a closed connection, are shown to stop a call that is
// otherwise sent.
TEST_F(Composition, TheGuardSendsNothing) {
  const std::pair<const char*, std::function<void(TMainForm&)>> refused[] = {
      {"source 0", [](TMainForm& f) { In(f).SetInSourceFader(0, -10); }},
      {"output 255", [](TMainForm& f) { Out(f).SetOutSourceGain(kNoOutput, 0, 0); }},
      {"bus 256 limiter", [](TMainForm& f) { Out(f).SetMixBusLimiter(kNoMixBus, 0, true, 0); }},
      {"bus 256 talkback", [](TMainForm& f) { f.PageOf<TTalkbackPage>()->SetMixBusTalkback(kNoMixBus, true); }},
      {"monitor 22", [](TMainForm& f) { f.PageOf<TTalkbackPage>()->SetMonitorTalkback(MPU_MONITOR_COUNT, true); }},
      {"circuit 255", [](TMainForm& f) { f.PageOf<TGpioPage>()->SetGPIConfig(kNoCircuit, 21, false, false, 1); }},
      {"bus mode 4", [](TMainForm& f) { Out(f).SetMixBusConfig(4, 4); }},
      {"monitor send source 0", [](TMainForm& f) { Out(f).SetMonitorSendSource(2, 0); }},
  };
  // The label is streamed into the failure message, so a call that does send names itself.
  for (const auto& [what, call] : refused) {
    call(*form);
    EXPECT_TRUE(NewFrames().empty()) << what;
  }

  {
    // While the guard lives the host is updating and the send is held back; leaving the block must
    // lower the flag again, which the check after the block confirms.
    TUpdateGuard guard(form->Host());
    In(*form).SetInSourceOn(1, true);
    EXPECT_TRUE(NewFrames().empty()) << "update guard raised";
  }
  EXPECT_FALSE(form->Host().Updating());
  // The same call outside the guard queues one frame, so the silence inside the block came from
  // the guard and not from the call.
  In(*form).SetInSourceOn(1, true);
  EXPECT_EQ(NewFrames().size(), 1u);

  ASSERT_TRUE(form->MPU().Disconnect());
  In(*form).SetInSourceOn(1, true);
  EXPECT_EQ(Unit().WrittenCount(0x01), sent) << "connection closed";
}

// Two calls in a row come out as two frames in call order, the fader's before the on switch.
TEST_F(Composition, TwoSendsKeepTheirOrder) {
  In(*form).SetInSourceFader(1, -5);
  In(*form).SetInSourceOn(1, true);
  const auto frames = NewFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][0], MPU_OP_INSRC_FADER);
  EXPECT_EQ(frames[1][0], MPU_OP_INSRC_ON);
}

// Send source index 0 maps to 128, 72 to 124, and -1 to 130, the value the monitor send source row
// writes. kSrcTBUB with true gives circuit 43, the second value the GPI row writes, while kSrcMic1
// with false has no circuit.
TEST(Lookups, SendSourcesAndCircuits) {
  EXPECT_EQ(SendSourceFromIndex(0), 128);
  EXPECT_EQ(SendSourceFromIndex(72), 124);
  EXPECT_EQ(SendSourceFromIndex(-1), 130);
  EXPECT_EQ(GpioCircuitForSource(kSrcTBUB, true), 43);
  EXPECT_EQ(GpioCircuitForSource(kSrcMic1, false), kNoCircuit);
}

}  // namespace
}  // namespace mpu::pages
