// IPC clients driving the main window: requests through real client
// sockets to the window's server, the frames it writes to the recording fake
// unit, the answers, and what the pages show and send to on-air clients.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QComboBox>
#include <QTabWidget>

#include "controls/sr_speed_button.h"
#include "ipc/aldrane_ipc_client.h"
#include "pages/channel_strips/channel_strips_page.h"
#include "pages/gpio/gpio_page.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/input_sources/input_sources_page.h"
#include "pages/window/ipc_host.h"
#include "pages/window/notice_box.h"
#include "pages/misc_controls/misc_controls_page.h"
#include "pages/output_sources/output_source_tables.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/page_fixture.h"
#include "protocol/id_tables.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

using namespace std::chrono_literals;
using namespace ipc;
using Frames = std::vector<TAldraneIPCServerMsg>;

// One command frame as a line, for the frames these requests cause.
std::string Line(const test::Packet& packet) {
  // Decodes one recorded unit command into a short line, so tests compare readable strings.
  // Payload fields are read at byte offsets: word reads an unsigned 16-bit little-endian value and
  // sword a signed one. Fader, trim and pan use sword, so a negative level prints as, for example,
  // "fader 21=-10".
  const TMPUCommandMsg m = CommandOf(packet);
  const auto n = [](auto v) { return std::to_string(v); };
  const auto word = [&](std::size_t at) { return wire::GetLE<std::uint16_t>(&m.Payload()[at]); };
  const auto sword = [&](std::size_t at) { return wire::GetLE<std::int16_t>(&m.Payload()[at]); };
  switch (m.Opcode()) {
    case MPU_OP_INSRC_ON: return "on " + n(word(0)) + "=" + n(word(2));
    case MPU_OP_INSRC_BUS_ROUTING: return "route " + n(word(0)) + "/" + n(word(2)) + "=" + n(word(4));
    case MPU_OP_INSRC_FADER: return "fader " + n(word(0)) + "=" + n(sword(2));
    case MPU_OP_INSRC_GAIN_TRIM: return "trim " + n(word(0)) + "=" + n(sword(2));
    case MPU_OP_INSRC_PAN: return "pan " + n(word(0)) + "=" + n(sword(2));
    case MPU_OP_OUTSRC_SEND_SOURCE: return "send " + n(word(0)) + "=" + n(word(2)) + "/" + n(word(4));
    case MPU_OP_MONITOR_SEND_SOURCE: return "monitor " + n(word(0)) + "=" + n(word(2));
    case MPU_OP_CR_PRESET_SOURCE: return "preset " + n(word(0)) + "=" + n(word(2));
    // Only the word at byte 2 is printed, so a preview request sent as fields {0, 3} shows as
    // "preview 1" with the first word dropped.
    case MPU_OP_CR_MONITOR_PREVIEW: return "preview " + n(word(2));
    // Tally and the soft function value are single bytes, not 16-bit words.
    case MPU_OP_MCS_TALLY: return "tally " + n(m.Payload()[0]) + "=" + n(m.Payload()[1]);
    case MPU_OP_STRIP_EDIT_MODE: return "edit " + n(word(0)) + "=" + n(word(2));
    case MPU_OP_SOFTFUNC_CONTROL: return "softfunc " + n(word(0)) + "=" + n(m.Payload()[2]);
    case MPU_OP_MARKER: {
      // Markers are read through their record view. Param1 and Param2 print in order, so a record
      // preset marker reads "marker 512 <pipe handle> <preset>".
      const auto r = m.View<TMPUMarkerMessage>();
      return "marker " + n(r.MarkerId) + " " + n(r.Param1) + " " + n(r.Param2);
    }
    case MPU_OP_MIXER_STATS: return "stats";
    case MPU_OP_MONITOR_PARAMS: return "monitor params";
    case MPU_OP_GET_SOFTFUNC_IN_STATUS: return "softfunc in " + n(word(0));
    case MPU_OP_INSRC_STRIP_ID: return "strip id " + n(word(0));
    // Any opcode without a case still gives a distinct line, so an unexpected frame makes a
    // comparison fail visibly instead of vanishing.
    default: return "op " + n(m.Opcode());
  }
}

// Builds a request from signed test values. Each one is cast to 32 bits, so -1 goes on the wire as
// 0xFFFFFFFF and -10 as its two's complement. This lets the cases state negative faders, pans and
// menu ids directly.
TAldraneIPCServerMsg Fields(std::uint32_t opcode, std::initializer_list<std::int64_t> fields) {
  std::vector<std::uint32_t> words;
  for (std::int64_t f : fields) words.push_back(static_cast<std::uint32_t>(f));
  return RequestFromFields(opcode, words);
}

// Reads a frame as the control record used by strip edit, delay status and on-air status frames,
// each 40 bytes on the wire in these tests.
TAldraneServerControlMsg ControlRecord(const TAldraneIPCServerMsg& m) { return m.View<TAldraneServerControlMsg>(); }

// Builds on the page-on-fake-unit fixture and adds recorders for the window's log lines, client
// window activations and notices. Tests can then check what the window did without real dialogs or
// other applications.
class IPCRequests : public PageOnFakeUnit {
 protected:
  void SetUp() override {
    PageOnFakeUnit::SetUp();
    // Every LogLine the window emits is kept until Logs() hands it out.
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { logLines << line; });
    // Activation requests are recorded instead of touching the display. The answer is
    // activateResult, so a test sets it false to play a handle that cannot be raised.
    form->IPCHost().ActivateClientWindow = [this](std::uint32_t handle) {
      activated.push_back(handle);
      return activateResult;
    };
    // Notices are recorded; the test closes them as the user would.
    windowNotice = form->ShowNotice;
    // Only the text is kept. The closed callback replaces any earlier one, so CloseNotice always
    // acts on the latest notice.
    form->ShowNotice = [this](const QString&, const QString& text, std::function<void()> closed) {
      notices.push_back(text);
      closeNotice = std::move(closed);
    };
  }
  void CloseNotice() {
    // std::exchange clears the stored callback before it runs, so a second CloseNotice does
    // nothing. A callback that shows a new notice also keeps the new one's callback.
    if (auto closed = std::exchange(closeNotice, nullptr)) closed();
  }

  // A bare connection to the window's server that has not logged on. Tests call such a pipe
  // "anonymous".
  TAldraneIPCClient Connect() { return TAldraneIPCClient::Connect(form->MPUServer().Names().PipeName); }

  // The window's server answers from the event loop, so the receive runs while events are
  // processed. Otherwise a blocking wait would starve the server it waits on.
  std::optional<TAldraneIPCServerMsg> Next(TAldraneIPCClient& c, std::chrono::milliseconds t = 5s) {
    return test::WhileEventsRun([&] { return c.Receive(t); });
  }

  // The frames a client got up to now: a probe that is always answered
  // (metering setup of an unknown type) marks the end; every request sent
  // before it has been handled by then.
  Frames Drain(TAldraneIPCClient& c) {
    Frames frames;
    // A failed send gives an empty result, and callers then see "no frames".
    if (!c.Send(NotifySetupRequest(IPC_MSG_METERING_SETUP, 99))) return frames;
    for (;;) {
      auto f = Next(c);
      // No frame within Next's five seconds means the probe was lost. The frames gathered so far
      // are returned so the test can still report them.
      if (!f) {
        ADD_FAILURE() << "the probe was not answered";
        return frames;
      }
      // The probe's answer is told apart by opcode and notification type 99. A metering setup
      // answer of any other type is a real frame and is kept.
      if (f->Opcode() == IPC_MSG_METERING_SETUP && f->View<TAldraneServerNotifySetupMsg>().NotificationType == 99)
        return frames;
      frames.push_back(*f);
    }
  }
  // Sends a request and returns what came back for it.
  Frames Exchange(TAldraneIPCClient& c, const TAldraneIPCServerMsg& request) {
    // Unsolicited frames that arrive before the probe answer, such as connection status after a
    // disconnect, also land in the result.
    EXPECT_TRUE(c.Send(request));
    return Drain(c);
  }
  TAldraneIPCClient LogOn(std::uint32_t type, std::uint32_t broadcast = 1, std::uint32_t appHandle = 0) {
    auto c = Connect();
    // The log-on frame carries the client type, the broadcast value and the application handle
    // that later window activations use.
    EXPECT_TRUE(c.Send(LogOnRequest(type, broadcast, appHandle)));
    const Frames f = Drain(c);
    // A log-on yields exactly two frames, and the first must carry error code 0.
    EXPECT_EQ(f.size(), 2u);  // the answer and the status
    EXPECT_TRUE(!f.empty() && f[0].ErrorCode() == 0);
    return c;
  }

  // The unit frames since the last call, as lines.
  Lines Unit() {
    Lines lines;
    // Each recorded unit frame becomes a Line, in the order the unit received them.
    for (const auto& p : NewFrames()) lines.push_back(Line(p));
    return lines;
  }
  // The log lines since the last call.
  QStringList Logs() {
    // Pumping first delivers log lines from work still in the event queue, so they are not counted
    // toward the next call instead.
    test::Pump(5);
    QStringList l = logLines;
    logLines.clear();
    return l;
  }

  // A report the server sees before the window (a marker's echo), then a
  // sync: everything before it has been handled.
  void Echo(const TMPUResponseMsg& msg) {
    // Marker id 600 only marks the end of the batch. The wrapper swallows it, so pages never see
    // it.
    constexpr std::uint32_t kSync = 600;
    bool synced = false;
    // The current handler is saved and wrapped. Reports other than the sync marker pass through
    // unchanged.
    auto previous = form->MPU().OnReceiveMixerMessage;
    form->MPU().OnReceiveMixerMessage = [&](TAldraneMPU& m, const TMPUResponseMsg& r) {
      if (r.Opcode() == MPU_OP_MARKER && r.Marker().MarkerId == kSync) synced = true;
      else previous(m, r);
    };
    // Report delivers the message as if the unit sent it, before the window's own handling.
    Report(msg);
    Report(TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{kSync, 0, 0}));
    EXPECT_TRUE(test::WaitFor([&] { return synced; }));
    // The handler must be restored before returning, because the wrapper captures synced and
    // previous by reference to this frame's locals.
    form->MPU().OnReceiveMixerMessage = previous;
  }
  // The next frame with this opcode, skipping others.
  std::optional<TAldraneIPCServerMsg> NextOf(TAldraneIPCClient& c, std::uint32_t opcode) {
    // Frames with other opcodes are consumed, such as the connection status that precedes an
    // answer after a disconnect.
    return test::WhileEventsRun([&] { return c.ReceiveOpcode(opcode, 5s); });
  }

  // A strip on a console carrying a source.
  void ShowStrip(std::uint8_t strip, std::uint16_t source, bool editing = false) {
    // Feeds the window a strip parameters report for the strip, with the source and the editing
    // flag. The other fields keep the values shown.
    ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS,
                                       TMPUStripParamsMessage{strip, 1, 0, 0, source, static_cast<std::uint8_t>(editing)})});
  }

  // qobject_cast gives null if the page at that index is of another type.
  TMiscControlsPage* Misc() { return qobject_cast<TMiscControlsPage*>(form->Page(TMainForm::pgMiscControls)); }
  TChannelStripsPage* Strips() { return qobject_cast<TChannelStripsPage*>(form->Page(TMainForm::pgChannelStrips)); }

  QStringList logLines;
  std::vector<std::uint32_t> activated;
  // Returned by the activation recorder; true unless a test plays a window that cannot be raised.
  bool activateResult = true;
  std::vector<QString> notices;
  std::function<void()> closeNotice;
  // The window's original ShowNotice, saved in SetUp before the recorder replaces it.
  std::function<void(const QString&, const QString&, std::function<void()>)> windowNotice;
};

// ---------------------------------------------------------------------------

TEST_F(IPCRequests, EachRequestHasItsPreconditions) {
  struct Case {
    const char* name;
    TAldraneIPCServerMsg request;
    // True when only a logged-on client may send the request. An anonymous pipe then reaches the
    // unit only for cases marked false.
    bool needsClient;
    Lines sent;
  };
  // The expected lines show how values are normalised. Input on 5 becomes 1, and -1 becomes 0. PFL
  // routes source 44 to bus 12. A fader of 0x1FFFB, whose low 16 bits would read as -5, is clamped
  // to 10. Pan -30 is clamped to -20.
  const Case cases[] = {
      {"statistics", Fields(IPC_MSG_MIXER_STATS, {}), false, {"stats"}},
      {"monitor parameters", Fields(IPC_MSG_CR_MONITOR_PARAMS, {}), false, {"monitor params"}},
      {"on-air status", Fields(IPC_MSG_REQUEST_ONAIR_STATUS, {}), false, {"softfunc in 11"}},
      {"strip id", Fields(IPC_MSG_REQUEST_STRIP_ID, {21}), false, {"strip id 21"}},
      {"preview", Fields(IPC_MSG_SET_PREVIEW, {0, 3}), true, {"preview 1"}},
      {"input on", Fields(IPC_MSG_INSOURCE_ON, {21, 5}), true, {"on 21=1"}},
      {"input off", Fields(IPC_MSG_INSOURCE_ON, {21, -1}), true, {"on 21=0"}},
      {"pfl", Fields(IPC_MSG_INSOURCE_PFL, {44, 1}), true, {"route 44/12=1"}},
      {"fader", Fields(IPC_MSG_INSOURCE_FADER, {21, -10}), true, {"fader 21=-10"}},
      {"fader, clamped rather than cut to 16 bits", Fields(IPC_MSG_INSOURCE_FADER, {21, 0x1FFFB}), true,
       {"fader 21=10"}},
      {"gain trim", Fields(IPC_MSG_INSOURCE_GAIN_TRIM, {62, 6}), true, {"trim 62=6"}},
      {"pan, clamped to full left", Fields(IPC_MSG_INSOURCE_PAN, {1, -30}), true, {"pan 1=-20"}},
  };
  auto anonymous = Connect();
  auto client = LogOn(pctSchedulingEnt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The anonymous pipe never gets an answer, whatever it asks.
    EXPECT_TRUE(Exchange(anonymous, c.request).empty());
    // Status requests reach the unit even from the anonymous pipe. Control requests from it send
    // nothing.
    EXPECT_EQ(Unit(), c.needsClient ? Lines{} : c.sent) << "from a pipe that never logged on";
    EXPECT_TRUE(Exchange(client, c.request).empty()) << "none of them is answered";
    EXPECT_EQ(Unit(), c.sent);
  }
  // The unit link closes. Each request below then reaches no unit, logged on or not.
  Disconnect();
  Settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange(client, c.request);
    EXPECT_EQ(Unit(), Lines{}) << "the link is closed";
  }
}

TEST_F(IPCRequests, ClientValuesOutsideTheirRangeNeverReachTheUnit) {
  auto client = LogOn(pctOnAirEnt);
  // Logging on and holding the menu keys gives tally group 2 a holder. The tally cases below then
  // fail on their values, not for want of a holder.
  ASSERT_EQ(Exchange(client, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, IPC_NOTIFY_PIPE_MESSAGE)).size(), 1u);
  // Clears the log-on lines, so each case below must add exactly one log line.
  Logs();
  struct Case {
    const char* name;
    TAldraneIPCServerMsg request;
  };
  // The "low byte only" cases show that the whole 32-bit field is checked. 258 is 0x102, 0x105 and
  // 0x112 also have valid low bytes, and all are refused instead of being cut down.
  const Case cases[] = {
      {"input on, no source", Fields(IPC_MSG_INSOURCE_ON, {0, 1})},
      {"input on, a bus", Fields(IPC_MSG_INSOURCE_ON, {128, 1})},
      {"fader, LINE1 in the low byte only", Fields(IPC_MSG_INSOURCE_FADER, {0x115, 0})},
      {"pan, past PC8", Fields(IPC_MSG_INSOURCE_PAN, {63, 0})},
      {"strip id of a bus", Fields(IPC_MSG_REQUEST_STRIP_ID, {130})},
      {"tally mode 3", Fields(IPC_MSG_SET_TALLY, {2, 3})},
      {"tally mode 258 (2 in the low byte)", Fields(IPC_MSG_SET_TALLY, {2, 258})},
      {"tally of no group", Fields(IPC_MSG_SET_TALLY, {11, 1})},
      {"monitor 8", Fields(IPC_MSG_SET_MONITOR_SEND_SOURCE, {8, 21})},
      {"monitor 5 in the low byte only", Fields(IPC_MSG_SET_MONITOR_SEND_SOURCE, {0x105, 21})},
      {"a send source the lists do not have", Fields(IPC_MSG_SET_MONITOR_SEND_SOURCE, {5, 99})},
      {"delay function 4", Fields(IPC_MSG_DELAY_FUNCTION, {4, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Exchange(client, c.request).empty());
    EXPECT_EQ(Unit(), Lines{});
    const QStringList logs = Logs();
    ASSERT_EQ(logs.size(), 1);
    // A refusal leaves one log line containing "ignored" and neither a frame to the unit nor an
    // answer.
    EXPECT_TRUE(logs[0].contains("ignored")) << logs[0].toStdString();
  }

  // A channel menu for a channel that is no strip: answered with an error
  // where the menu would have been answered, never an edit mode frame.
  const Frames leave = Exchange(client, Fields(IPC_MSG_CHANNEL_MENU, {3, 0, 4, 32}));
  ASSERT_EQ(leave.size(), 1u);
  EXPECT_EQ(leave[0].Opcode(), IPC_MSG_ENTER_SOFT_MENU);
  EXPECT_EQ(leave[0].ErrorCode(), IPC_ERR_VALUE_RANGE);
  EXPECT_EQ(leave[0].WireSize(), 48u);
  // Channel 0xFFFFFFFF with menu 1 is refused without any answer.
  EXPECT_TRUE(Exchange(client, Fields(IPC_MSG_CHANNEL_MENU, {3, 1, 4, 0xFFFFFFFF})).empty());
  EXPECT_EQ(Unit(), Lines{});
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->EditModeChannelId(), kNoStrip);
  // Both channel menu refusals are logged, one line each.
  EXPECT_EQ(Logs().size(), 2);
}

TEST_F(IPCRequests, TalliesNeedTheirGroupsHolder) {
  // Two clients each hold one key group: menu keys and preview keys.
  auto menu = LogOn(pctOnAirEnt);
  auto preview = LogOn(pctSchedulingPro);
  ASSERT_EQ(Exchange(menu, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, IPC_NOTIFY_PIPE_MESSAGE)).size(), 1u);
  ASSERT_EQ(Exchange(preview, NotifySetupRequest(IPC_MSG_PREVIEW_KEYS_SETUP, IPC_NOTIFY_PIPE_MESSAGE)).size(), 1u);
  // Tally 2 lies in the menu key group, so the preview keys holder cannot set it.
  Exchange(preview, Fields(IPC_MSG_SET_TALLY, {2, 1}));
  EXPECT_EQ(Unit(), Lines{}) << "tally 2 belongs to the menu keys";
  Exchange(menu, Fields(IPC_MSG_SET_TALLY, {2, MPU_TALLY_BLINK}));
  Exchange(preview, Fields(IPC_MSG_SET_TALLY, {9, MPU_TALLY_ON}));
  Exchange(menu, Fields(IPC_MSG_SET_TALLY, {9, MPU_TALLY_ON}));
  // Only one tally 9 line appears although two clients asked. The group holder's request went out
  // and the other was refused. MPU_TALLY_BLINK prints as 2.
  EXPECT_EQ(Unit(), (Lines{"tally 2=2", "tally 9=1"}));
}

// ---------------------------------------------------------------------------
// Record presets

TEST_F(IPCRequests, RecordPresetsAreCheckedRoutedAndAnsweredAfterTheUnitConfirms) {
  auto anonymous = Connect();
  auto ent = LogOn(pctOnAirEnt);
  // A start from a pipe that never logged on gets no answer at all.
  EXPECT_TRUE(Exchange(anonymous, RecordPresetRequest(18, 144, true)).empty());

  // Refused at once; an enterprise on-air client first sees its record
  // control.
  struct Refusal {
    const char* name;
    TAldraneIPCServerMsg request;
    std::int32_t error;
    // Whether the refusal is preceded by a GUI control frame that shows the record control. The
    // output check comes first, so output refusals never show it.
    bool guiControl;
  };
  const Refusal refusals[] = {
      {"output 15", RecordPresetRequest(15, 5, true), IPC_ERR_OUTPUT_SOURCE, false},
      {"output 18 in the low byte only", RecordPresetRequest(0x112, 5, true), IPC_ERR_OUTPUT_SOURCE, false},
      {"preset 20", RecordPresetRequest(18, 20, true), IPC_ERR_PRESET_ID, true},
      {"preset 147", RecordPresetRequest(18, 147, true), IPC_ERR_PRESET_ID, true},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Frames f = Exchange(ent, r.request);
    ASSERT_EQ(f.size(), r.guiControl ? 2u : 1u);
    if (r.guiControl) {
      EXPECT_EQ(f[0].Opcode(), IPC_MSG_GUI_CONTROL);
      EXPECT_EQ(f[0].View<TAldraneServerGUIControlMsg>().Visible, 1);
    }
    EXPECT_EQ(f.back().Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
    // Record preset status frames are 266 bytes on the wire.
    EXPECT_EQ(f.back().WireSize(), 266u);
    EXPECT_EQ(f.back().ErrorCode(), r.error);
    EXPECT_EQ(Unit(), Lines{});
  }

  // Preset 144 records AES2 (44): routed now, answered when the marker
  // comes back.
  const auto pipe = std::to_string(form->MPUServer().GetClient(0)->PipeHandle());
  // A valid start is answered only with the GUI control, visible and enabled. The status waits for
  // the unit.
  const Frames started = Exchange(ent, RecordPresetRequest(18, 144, true));
  ASSERT_EQ(started.size(), 1u);
  const auto gui = started[0].View<TAldraneServerGUIControlMsg>();
  EXPECT_EQ(started[0].Opcode(), IPC_MSG_GUI_CONTROL);
  EXPECT_EQ(gui.GUIElementId, 1u);
  EXPECT_EQ(gui.Visible, 1);
  EXPECT_EQ(gui.Enabled, 1);
  const auto frames = NewFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Line(frames[0]), "send 18=44/44");
  // The output is routed first, then a marker 512 carries the pipe handle and preset 144 to the
  // unit.
  EXPECT_EQ(Line(frames[1]), "marker 512 " + pipe + " 144");
  // The unit echoes the marker.
  TMPUResponseMsg echo;
  // The echo is built from the bytes of the marker command itself, so its fields match what was
  // sent.
  std::copy_n(frames[1].begin(), echo.Bytes().size(), echo.Bytes().begin());
  Echo(echo);
  Frames answer = Drain(ent);
  ASSERT_EQ(answer.size(), 1u);
  auto r = answer[0].View<TAldraneServerRecordPresetMsg>();
  EXPECT_EQ(answer[0].ErrorCode(), 0);
  EXPECT_EQ(r.SourceID, 18u);
  EXPECT_EQ(r.PresetId, 144);
  EXPECT_EQ(r.Active, 1u);
  EXPECT_EQ(r.SendSourceId, 44u);
  // A second echo is not answered again.
  Echo(echo);
  EXPECT_TRUE(Drain(ent).empty());

  // The server's own presets: 13 is PGM2 PROC (113).
  ASSERT_EQ(Exchange(ent, RecordPresetRequest(24, 13, true)).size(), 1u);
  // Preset 13 maps to source 113 for output 24.
  EXPECT_EQ(Unit()[0], "send 24=113/113");

  // Stop: answered at once, the output back on REC (130). The start still
  // waiting is answered first: the unit never confirmed it.
  const Frames stopped = Exchange(ent, RecordPresetRequest(24, 13, false));
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[0].Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(stopped[0].ErrorCode(), IPC_ERR_MPU_NO_ANSWER);
  EXPECT_EQ(stopped[0].View<TAldraneServerRecordPresetMsg>().Active, 1u);
  EXPECT_EQ(stopped[0].View<TAldraneServerRecordPresetMsg>().PresetId, 13);
  EXPECT_EQ(stopped[1].View<TAldraneServerGUIControlMsg>().Visible, 0);
  EXPECT_EQ(stopped[2].Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(stopped[2].ErrorCode(), 0);
  EXPECT_EQ(stopped[2].View<TAldraneServerRecordPresetMsg>().Active, 0u);
  EXPECT_EQ(Unit(), Lines{"send 24=130/130"});
  // An echo for the start that the stop replaced finds no pending request and is ignored.
  Echo(TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{512, static_cast<std::uint32_t>(std::stoul(pipe)), 13}));
  // 2.5 seconds passes the two-second time-out, so a stray time-out answer would show up in the
  // drain below.
  test::Pump(2500);  // past the time-out of the replaced start: nothing more
  EXPECT_TRUE(Drain(ent).empty());

  // A professional client gets no record control frames.
  auto pro = LogOn(pctOnAirPro);
  // A professional on-air client's stop yields only the status frame, with no GUI control before
  // it.
  const Frames proStop = Exchange(pro, RecordPresetRequest(16, 0, false));
  ASSERT_EQ(proStop.size(), 1u);
  EXPECT_EQ(proStop[0].Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(Unit(), Lines{"send 16=130/130"});
}

TEST_F(IPCRequests, ARecordPresetTheUnitNeverConfirmsIsAnsweredWithAnErrorAfterTwoSeconds) {
  auto c = LogOn(pctOnAirPro);
  // The unit is connected but silent: "no answer".
  ASSERT_TRUE(Exchange(c, RecordPresetRequest(18, 2, true)).empty());
  // The routing and the marker both reach the unit, but no echo ever comes back.
  EXPECT_EQ(Unit().size(), 2u);
  auto answer = Next(c, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(answer->ErrorCode(), IPC_ERR_MPU_NO_ANSWER);
  EXPECT_EQ(answer->View<TAldraneServerRecordPresetMsg>().PresetId, 2);
  // After the time-out answer the client's record preset state is back to 0, so a new start can
  // follow.
  EXPECT_EQ(form->MPUServer().GetClient(0)->RecordPresetInfo.FStatus, 0);

  // The link drops while the unit works on it: "MPU not open".
  ASSERT_TRUE(Exchange(c, RecordPresetRequest(19, 3, true)).empty());
  Disconnect();
  // The pending start is failed by the disconnect itself, with IPC_ERR_MPU_NOT_OPEN, not by the
  // time-out.
  answer = NextOf(c, IPC_MSG_RECORD_PRESET_STATUS);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(answer->ErrorCode(), IPC_ERR_MPU_NOT_OPEN);
  // Both unconfirmed starts, the timed-out one and the one cut by the disconnect, are logged.
  EXPECT_EQ(Logs().filter("did not confirm").size(), 2);

  // With the link closed a request is refused at once.
  const Frames refused = Exchange(c, RecordPresetRequest(18, 2, true));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].ErrorCode(), IPC_ERR_MPU_NOT_OPEN);
}

// ---------------------------------------------------------------------------
// Alias controls

TEST_F(IPCRequests, AliasControlsDriveLineOneOrAreRefused) {
  auto anonymous = Connect();
  auto c = LogOn(pctSchedulingEnt);
  EXPECT_TRUE(Exchange(anonymous, AliasControlRequest(u"Guest", 1, true)).empty());
  struct Case {
    const char* name;
    TAldraneIPCServerMsg request;
    std::int32_t error;
    Lines sent;
  };
  // Type 2 and an empty name are refused with distinct codes and send nothing. Activating sets
  // input 21's fader to 0 before switching it on. Deactivating only switches it off.
  const Case cases[] = {
      {"type 2", AliasControlRequest(u"Guest", 2, true), IPC_ERR_ALIAS_TYPE, {}},
      {"no name", AliasControlRequest(u"", 1, true), IPC_ERR_ALIAS_REFUSED, {}},
      {"activate", AliasControlRequest(u"Guest", 1, true), 0, {"fader 21=0", "on 21=1"}},
      {"deactivate", AliasControlRequest(u"Guest", 1, false), 0, {"on 21=0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Frames f = Exchange(c, k.request);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].Opcode(), IPC_MSG_ALIAS_CONTROL_STATUS);
    // Alias status frames are 250 bytes on the wire.
    EXPECT_EQ(f[0].WireSize(), 250u);
    EXPECT_EQ(f[0].ErrorCode(), k.error);
    const auto a = f[0].View<TAldraneServerAliasControlMsg>();
    // The answer repeats the requested alias type and name, also on refusals.
    EXPECT_EQ(a.AliasType, k.request.View<TAldraneServerAliasControlMsg>().AliasType);
    EXPECT_EQ(WideText(a.AliasName), WideText(k.request.View<TAldraneServerAliasControlMsg>().AliasName));
    EXPECT_EQ(Unit(), k.sent);
  }
  Disconnect();
  const Frames closed = Exchange(c, AliasControlRequest(u"Guest", 1, true));
  // The disconnect first broadcasts a connection status, so the alias answer is the second frame.
  ASSERT_EQ(closed.size(), 2u);  // the connection status, the answer
  EXPECT_EQ(closed[1].Opcode(), IPC_MSG_ALIAS_CONTROL_STATUS);
  EXPECT_EQ(closed[1].ErrorCode(), IPC_ERR_MPU_NOT_OPEN);
}

// ---------------------------------------------------------------------------
// Menus

TEST_F(IPCRequests, SoftMenusAreAnsweredWithTheirButtons) {
  auto c = LogOn(pctOnAirPro);
  struct Case {
    const char* name;
    std::uint32_t opcode;
    std::int32_t group, menu;
    bool answered;
    std::int32_t answerMenu, buttons;
  };
  // Entering answers with the same menu if it exists (menus 1 and 2 of groups 1 and 2 have four
  // buttons each). Menu 3 and group 3 are not answered. Exiting answers with the menu one below: 1
  // gives 0, 3 gives 2, and 5 gives 4 with no buttons.
  const Case cases[] = {
      {"enter 1/1", IPC_MSG_ENTER_SOFT_MENU, 1, 1, true, 1, 4},
      {"enter 1/2", IPC_MSG_ENTER_SOFT_MENU, 1, 2, true, 2, 4},
      {"enter 1/3", IPC_MSG_ENTER_SOFT_MENU, 1, 3, false, 0, 0},
      {"enter 1/0", IPC_MSG_ENTER_SOFT_MENU, 1, 0, true, 0, 0},
      {"enter 1/-1", IPC_MSG_ENTER_SOFT_MENU, 1, -1, true, -1, 0},
      {"enter 2/-1", IPC_MSG_ENTER_SOFT_MENU, 2, -1, true, 0, 0},
      {"enter 2/2", IPC_MSG_ENTER_SOFT_MENU, 2, 2, true, 2, 4},
      {"enter group 3", IPC_MSG_ENTER_SOFT_MENU, 3, 1, false, 0, 0},
      {"exit 1/1", IPC_MSG_EXIT_SOFT_MENU, 1, 1, true, 0, 0},
      {"exit 1/3", IPC_MSG_EXIT_SOFT_MENU, 1, 3, true, 2, 4},
      {"exit 2/2", IPC_MSG_EXIT_SOFT_MENU, 2, 2, true, 1, 4},
      {"exit 1/5", IPC_MSG_EXIT_SOFT_MENU, 1, 5, true, 4, 0},
      {"exit group 0", IPC_MSG_EXIT_SOFT_MENU, 0, 2, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Frames f = Exchange(c, Fields(k.opcode, {k.group, k.menu, 4}));
    ASSERT_EQ(f.size(), k.answered ? 1u : 0u);
    if (!k.answered) continue;
    const auto m = f[0].View<TAldraneServerSoftMenuMsg>();
    EXPECT_EQ(f[0].Opcode(), IPC_MSG_ENTER_SOFT_MENU);
    // Each button takes 484 payload bytes after a 16-byte head. Four buttons give 16 + 4 × 484 =
    // 1952.
    EXPECT_EQ(f[0].PayloadLen(), 16u + 484u * static_cast<unsigned>(k.buttons));
    EXPECT_EQ(m.GroupId, k.group);
    EXPECT_EQ(m.MenuId, k.answerMenu);
    EXPECT_EQ(m.ButtonCount, k.buttons);
  }
  EXPECT_EQ(Exchange(c, Fields(IPC_MSG_ENTER_SOFT_MENU, {1, 1, 4}))[0].PayloadLen(), 1952u);
  // Menu requests never send anything to the unit.
  EXPECT_EQ(Unit(), Lines{});

  // The quick record buttons can be used while the unit is open.
  auto enabled = [&] {
    // back() skips the connection status frame that arrives before the menu answer after the
    // disconnect.
    const auto m = Exchange(c, Fields(IPC_MSG_ENTER_SOFT_MENU, {2, 2, 4})).back().View<TAldraneServerSoftMenuMsg>();
    return std::vector<std::uint32_t>{m.Buttons[0].Enabled, m.Buttons[1].Enabled, m.Buttons[2].Enabled,
                                      m.Buttons[3].Enabled};
  };
  EXPECT_EQ(enabled(), (std::vector<std::uint32_t>{1, 1, 1, 1}));
  Disconnect();
  // With the unit link closed, only the first button of menu 2/2 stays enabled.
  EXPECT_EQ(enabled(), (std::vector<std::uint32_t>{1, 0, 0, 0}));
}

TEST_F(IPCRequests, AChannelMenuPutsTheStripIntoEditModeAndOffersWhatItsSourceHas) {
  auto c = LogOn(pctOnAirEnt);
  ShowStrip(5, 3);           // MIC3
  ShowStrip(6, kSrcLine1);   // LINE1
  // Discards the frames caused by showing the strips.
  Unit();
  struct Case {
    std::uint32_t channel;
    std::vector<std::uint32_t> enabled;  // EQ, DYNAMICS, FADER, SOURCE
  };
  // A strip carrying MIC3 offers all four functions. LINE1 offers only fader and source. Strip 7,
  // which shows no source, offers only source.
  for (const Case& k : {Case{5, {1, 1, 1, 1}}, Case{6, {0, 0, 1, 1}}, Case{7, {0, 0, 0, 1}}}) {
    SCOPED_TRACE(k.channel);
    const Frames f = Exchange(c, Fields(IPC_MSG_CHANNEL_MENU, {3, 1, 8, k.channel}));
    ASSERT_EQ(f.size(), 1u);
    const auto m = f[0].View<TAldraneServerSoftMenuMsg>();
    EXPECT_EQ(m.GroupId, 3);
    EXPECT_EQ(m.MenuId, 1);
    ASSERT_EQ(m.ButtonCount, 4);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(m.Buttons[i].Enabled, k.enabled[i]) << i;
      EXPECT_EQ(m.Buttons[i].Param, k.channel);
    }
    // Each menu puts its own strip into edit mode with one frame. Moving from strip 5 to 6 sends
    // no leave frame for 5.
    EXPECT_EQ(Unit(), Lines{"edit " + std::to_string(k.channel) + "=1"});
    EXPECT_EQ(form->PageOf<TChannelStripsPage>()->EditModeChannelId(), k.channel);
  }
  // Menu -1 leaves edit mode: the answer has menu -1 and no buttons, and the unit is told the
  // strip is no longer edited.
  const Frames left = Exchange(c, Fields(IPC_MSG_CHANNEL_MENU, {3, -1, 8, 7}));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].View<TAldraneServerSoftMenuMsg>().MenuId, -1);
  EXPECT_EQ(left[0].View<TAldraneServerSoftMenuMsg>().ButtonCount, 0);
  EXPECT_EQ(Unit(), Lines{"edit 7=0"});
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->EditModeChannelId(), kNoStrip);
  // Other groups and menus: nothing.
  EXPECT_TRUE(Exchange(c, Fields(IPC_MSG_CHANNEL_MENU, {2, 1, 8, 5})).empty());
  EXPECT_TRUE(Exchange(c, Fields(IPC_MSG_CHANNEL_MENU, {3, 2, 8, 5})).empty());
  EXPECT_EQ(Unit(), Lines{});
}

// ---------------------------------------------------------------------------
// Strips in edit mode, remote procedures, editors and monitors

TEST_F(IPCRequests, AStripEnteringEditModeGoesToTheFirstOnAirClientOnly) {
  form->PageControl()->setCurrentIndex(TMainForm::pgChannelStrips);
  Settle();
  ShowStrip(4, 3);
  Unit();
  // The strip number button toggles edit mode for strip 4.
  TSRSpeedButton* number = StripRow(*Strips(), 4).btnStripNumber;

  // Without on-air clients the unit is told.
  auto scheduling = LogOn(pctSchedulingEnt);
  // With only a scheduling client logged on, the click goes straight to the unit.
  QTest::mouseClick(number, Qt::LeftButton);
  EXPECT_EQ(Unit(), Lines{"edit 4=1"});

  auto first = LogOn(pctOnAirPro);
  auto second = LogOn(pctOnAirEnt);
  // Once on-air clients are logged on, the click goes only to the first of them as a 40-byte strip
  // edit frame, and the unit is not told.
  QTest::mouseClick(number, Qt::LeftButton);
  EXPECT_EQ(Unit(), Lines{}) << "the first on-air client edits the strip";
  const Frames f = Drain(first);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Opcode(), IPC_MSG_STRIP_EDIT);
  EXPECT_EQ(f[0].WireSize(), 40u);
  EXPECT_EQ(ControlRecord(f[0]).ControlId, 4u);
  EXPECT_EQ(ControlRecord(f[0]).Value, 1);
  EXPECT_TRUE(Drain(second).empty());
  EXPECT_TRUE(Drain(scheduling).empty());

  // Leaving: every on-air client, then the unit.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{4, 1})});
  ASSERT_TRUE(number->Checked());
  QTest::mouseClick(number, Qt::LeftButton);
  // Both on-air clients get the leave with value 0, not only the first.
  for (TAldraneIPCClient* c : {&first, &second}) {
    const Frames leave = Drain(*c);
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(ControlRecord(leave[0]).Value, 0);
  }
  EXPECT_TRUE(Drain(scheduling).empty());
  EXPECT_EQ(Unit(), Lines{"edit 4=0"});
  EXPECT_EQ(form->PageOf<TChannelStripsPage>()->EditModeChannelId(), kNoStrip);

  // The console's strip edit key takes the same road.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{4, 0})});
  // With edit mode reset by the unit, the console key report enters edit mode the same way as the
  // click: one frame to the first client, none to the unit.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{4, 1})});
  EXPECT_EQ(Drain(first).size(), 1u);
  EXPECT_EQ(Unit(), Lines{});
}

TEST_F(IPCRequests, RemoteProceduresOpenTheEditorOfAStripsSource) {
  auto c = LogOn(pctOnAirEnt);
  ShowStrip(2, kSrcAES1 + 1);  // AES2
  ShowStrip(3, kSrcTBUB);
  // Strip 9 carries source 0, which counts as no source below.
  ShowStrip(9, 0);
  TInputSourcesPage* inputs = form->PageOf<TInputSourcesPage>();
  struct Case {
    std::int32_t procedure, strip;
    InputFamily family;
    int entry;
  };
  // Procedure 1 on AES2 opens the AES tab at entry 1. Procedure 4 on the talkback source opens the
  // TBU tab at entry 1.
  for (const Case& k : {Case{1, 2, InputFamily::AES, 1}, Case{4, 3, InputFamily::TBU, 1}}) {
    SCOPED_TRACE(k.procedure);
    form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
    Exchange(c, Fields(IPC_MSG_REMOTE_PROCEDURE, {k.procedure, k.strip}));
    EXPECT_EQ(form->ActivePageIndex(), TMainForm::pgInputSources);
    EXPECT_EQ(Control<QTabWidget>(inputs, "pcInputSources")->currentIndex(), static_cast<int>(k.family));
    EXPECT_EQ(inputs->FamilyPage(k.family)->SelectedItem(), k.entry);
  }
  // A strip without a source, or no strip at all: the page stays.
  for (std::int32_t strip : {9, 32, -1}) {
    form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
    Exchange(c, Fields(IPC_MSG_REMOTE_PROCEDURE, {2, strip}));
    EXPECT_EQ(form->ActivePageIndex(), TMainForm::pgSystem) << strip;
  }

  // 3: the strip's source list.
  Exchange(c, Fields(IPC_MSG_REMOTE_PROCEDURE, {3, 9}));
  EXPECT_EQ(form->ActivePageIndex(), TMainForm::pgChannelStrips);
  EXPECT_EQ(form->focusWidget(), StripRow(*Strips(), 9).cmbStripAssignSource);

  // Another procedure is only shown.
  Settle();
  Exchange(c, Fields(IPC_MSG_REMOTE_PROCEDURE, {7, 2}));
  // The notice names the client by its type and quotes the procedure number. The recorder keeps it
  // from becoming an info box.
  EXPECT_EQ(notices, std::vector<QString>{"Client OnAir Enterprise requests to execute function #7"});
  EXPECT_TRUE(infoBoxes.empty());
  EXPECT_EQ(Unit(), Lines{});
}

TEST_F(IPCRequests, EditorRequestsBringTheWindowForwardOnTheirPage) {
  auto anonymous = Connect();
  // Application handle 0x3a00007 is the window that later activations must raise.
  auto c = LogOn(pctOnAirPro, 2, 0x3a00007);
  // An anonymous pipe's editor request leaves the system page shown.
  Exchange(anonymous, Fields(IPC_MSG_EDIT_SOURCE_PROPERTIES, {}));
  EXPECT_EQ(form->ActivePageIndex(), TMainForm::pgSystem);

  const std::pair<std::uint32_t, int> pages[] = {
      {IPC_MSG_EDIT_SOURCE_PROPERTIES, TMainForm::pgInputSources},
      {IPC_MSG_ASSIGN_SOURCE, TMainForm::pgChannelStrips},
      {IPC_MSG_EDIT_MONITOR, TMainForm::pgOutputSources},
  };
  for (const auto& [opcode, page] : pages) {
    // Each editor request must both restore a minimised window and switch to its page.
    form->showMinimized();
    Exchange(c, Fields(opcode, {}));
    EXPECT_EQ(form->ActivePageIndex(), page) << opcode;
    EXPECT_FALSE(form->isMinimized()) << opcode;
  }

  // Mixer presets: a notice, then, once it is closed, the client's own
  // window.
  Exchange(c, Fields(IPC_MSG_LOAD_MIXER_PRESET, {}));
  EXPECT_EQ(notices, std::vector<QString>{"Client OnAir Professional requests to open mixer presets."});
  // The client window is raised only after the operator closes the notice.
  EXPECT_TRUE(activated.empty());
  CloseNotice();
  EXPECT_EQ(activated, std::vector<std::uint32_t>{0x3a00007});
  // A handle that is no window of the display is only logged.
  activateResult = false;
  // The failed activation is still recorded, which makes two entries below.
  Exchange(c, Fields(IPC_MSG_LOAD_MIXER_PRESET, {}));
  CloseNotice();
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(Logs().filter("cannot be raised").size(), 1);
  // Without a handle nothing is raised.
  auto noWindow = LogOn(pctSchedulingPro);
  Exchange(noWindow, Fields(IPC_MSG_LOAD_MIXER_PRESET, {}));
  CloseNotice();
  EXPECT_EQ(notices.size(), 3u);
  EXPECT_EQ(activated.size(), 2u);
  EXPECT_TRUE(infoBoxes.empty());
}

// What clients ask the operator to see never stacks boxes and never blocks
// the window: one notice that does not wait, the later requests counted in
// it, every request in the trace log.
TEST_F(IPCRequests, ClientNoticesNeverNestAndNeverBlock) {
  // Puts back the window's real notice box, so this test sees actual widgets.
  form->ShowNotice = windowNotice;
  auto c = LogOn(pctOnAirEnt);
  Logs();
  constexpr int kRequests = 1000;
  // Sent from a helper thread while the window's event loop serves them.
  ASSERT_TRUE(test::WhileEventsRun([&] {
    // Even requests open mixer presets, odd ones ask for function 100 + i. The last, i = 999, is
    // function #1099.
    for (int i = 0; i < kRequests; ++i)
      if (!c.Send(i % 2 == 0 ? Fields(IPC_MSG_LOAD_MIXER_PRESET, {}) : Fields(IPC_MSG_REMOTE_PROCEDURE, {100 + i, 0})))
        return false;
    return true;
  }));
  // The probe is answered only after all 1000 requests were handled, so the box's text is final
  // here.
  Drain(c);  // the probe is answered after every request was handled
  const QList<TNoticeBox*> boxes = form->findChildren<TNoticeBox*>();
  ASSERT_EQ(boxes.size(), 1);
  TNoticeBox* notice = boxes[0];
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(notice->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The first request's text stays at the top. The other 999 are only counted, with the latest
  // quoted.
  EXPECT_EQ(notice->text(), QStringLiteral("Client OnAir Enterprise requests to open mixer presets.\n\n"
                                           "999 further client requests since, the last: \"Client OnAir Enterprise "
                                           "requests to execute function #1099\"\nEvery request is in the trace log."));
  EXPECT_TRUE(infoBoxes.empty());
  // Every request, shown or only counted, leaves one trace log line.
  EXPECT_EQ(Logs().filter("IPC client request: ").size(), kRequests);

  // Closed by the user, the next request opens it afresh.
  notice->button(QMessageBox::Close)->click();
  EXPECT_FALSE(notice->isVisible());
  // After closing, the same box is reused. Its text starts fresh with the new request and no
  // count.
  Exchange(c, Fields(IPC_MSG_REMOTE_PROCEDURE, {9, 0}));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "Client OnAir Enterprise requests to execute function #9");
  EXPECT_EQ(form->findChildren<TNoticeBox*>().size(), 1);
}

TEST_F(IPCRequests, MonitorSendSourcesGoToTheUnitOrOpenTheMonitorPages) {
  auto c = LogOn(pctSchedulingEnt);
  struct Case {
    std::uint32_t monitor, source;
    Lines sent;
  };
  // Each monitor goes to its own unit command and number: the MISC control room preset goes as
  // preset 4, the studio speaker as monitor 2, the headphones as monitors 20 and 21. Source 44 for
  // the PGM1 preset sends nothing.
  const Case cases[] = {
      {pmoCRPresetMISC, 44, {"preset 4=44"}}, {pmoStudioSpeaker, 21, {"monitor 2=21"}},
      {pmoHeadphonesA, 130, {"monitor 20=130"}}, {pmoHeadphonesB, 1, {"monitor 21=1"}},
      {pmoCRPresetPGM1, 44, {}},
  };
  for (const Case& k : cases) {
    Exchange(c, Fields(IPC_MSG_SET_MONITOR_SEND_SOURCE, {k.monitor, k.source}));
    EXPECT_EQ(Unit(), k.sent) << k.monitor;
  }
  // Sends with a real source never switch pages.
  EXPECT_EQ(form->ActivePageIndex(), TMainForm::pgSystem);
  // 0 opens the editor instead (the page then asks for what it shows).
  Exchange(c, Fields(IPC_MSG_SET_MONITOR_SEND_SOURCE, {pmoStudioSpeaker, 0}));
  EXPECT_EQ(form->ActivePageIndex(), TMainForm::pgOutputSources);
  EXPECT_EQ(Control<QTabWidget>(form->PageOf<TOutputSourcesPage>(), "pcOutputSources")->currentIndex(), spOutMonitors);
  // Opening the monitors tab makes the page ask for monitor parameters, which is the only unit
  // frame.
  EXPECT_EQ(Unit(), Lines{"monitor params"}) << "only the page's own request, no send source";
  Exchange(c, Fields(IPC_MSG_SET_MONITOR_SEND_SOURCE, {pmoHeadphonesB, 0}));
  EXPECT_EQ(Control<QTabWidget>(form->PageOf<TOutputSourcesPage>(), "pcOutputSources")->currentIndex(), spOutGRCU);
  // Headphones B with source 0 opens the GRCU tab. No monitor send frame may come with it.
  for (const std::string& line : Unit()) EXPECT_EQ(line.rfind("monitor ", 0) == 0 && line != "monitor params", false) << line;
}

// ---------------------------------------------------------------------------
// Held states, key groups, the delay unit, the on-air status

TEST_F(IPCRequests, DTXModeAndLiveLogStayOnWhileAnyClientHoldsThem) {
  TGpioPage* gpio = form->PageOf<TGpioPage>();
  struct State {
    const char* name;
    std::uint32_t opcode;
    TSRSpeedButton* button;
    int function;
  };
  // Each state is driven by its own request opcode and soft function number, and shown by its own
  // button on the GPIO page.
  const State states[] = {{"DTX", IPC_MSG_DTX_MODE, Control<TSRSpeedButton>(gpio, "btnDTXMode"), MPU_SOFTFUNC_DTX_ACTIVE},
                          {"live log", IPC_MSG_LIVE_LOG, Control<TSRSpeedButton>(gpio, "btnCTAGPOutputLog"), MPU_SOFTFUNC_CTA_LIVELOG}};
  auto a = LogOn(pctOnAirEnt);
  auto b = LogOn(pctOnAirPro);
  std::optional<TAldraneIPCClient> scheduling = LogOn(pctSchedulingEnt);
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    const std::string on = "softfunc " + std::to_string(s.function) + "=1";
    const std::string off = "softfunc " + std::to_string(s.function) + "=0";
    // Field 1 is the hold flag: 1 holds and 0 releases.
    Exchange(a, Fields(s.opcode, {0, 1}));
    EXPECT_TRUE(s.button->Checked());
    EXPECT_EQ(Unit(), Lines{on});
    Exchange(b, Fields(s.opcode, {0, 1}));
    Exchange(a, Fields(s.opcode, {0, 0}));
    EXPECT_TRUE(s.button->Checked()) << "b still holds it";
    EXPECT_NE(s.button->Tag(), 0);
    // Each on-air client's hold sends the function on again. A's release sends nothing while b
    // still holds.
    EXPECT_EQ(Unit(), (Lines{on, on}));
    // While held, the page's button sends nothing.
    QTest::mouseClick(s.button, Qt::LeftButton);
    EXPECT_EQ(Unit(), Lines{});
    Exchange(*scheduling, Fields(s.opcode, {0, 1}));
    EXPECT_EQ(Unit(), Lines{}) << "a scheduling client does not drive the unit";
    Exchange(b, Fields(s.opcode, {0, 0}));
    EXPECT_TRUE(s.button->Checked()) << "the scheduling client holds it";
    // B's release switches the unit off because no on-air client holds it any more. The button
    // stays lit for the scheduling holder.
    EXPECT_EQ(Unit(), Lines{off});
    Exchange(*scheduling, Fields(s.opcode, {0, 0}));
    EXPECT_FALSE(s.button->Checked());
    // Tag returns to 0 only when no client holds the state.
    EXPECT_EQ(s.button->Tag(), 0);
  }
  // A client that goes releases what it held.
  Exchange(*scheduling, Fields(IPC_MSG_DTX_MODE, {0, 1}));
  EXPECT_TRUE(Control<TSRSpeedButton>(gpio, "btnDTXMode")->Checked());
  // Destroying the client closes its pipe. Once the server counts two clients, its hold is gone.
  scheduling.reset();
  ASSERT_TRUE(test::WaitFor([&] { return form->MPUServer().ClientCount() == 2; }));
  EXPECT_FALSE(Control<TSRSpeedButton>(gpio, "btnDTXMode")->Checked());
}

TEST_F(IPCRequests, AHeldKeyGroupDisablesItsKeysOnThePage) {
  TMiscControlsPage* misc = Misc();
  auto enabledKeys = [&] {
    std::string s;
    // One character per key, '1' for enabled.
    for (int k = 0; k < MPU_MCSTALLY_COUNT; ++k) s += misc->KeyButton(k)->isEnabled() ? '1' : '0';
    return s;
  };
  ASSERT_EQ(enabledKeys(), "11111111111");
  auto a = LogOn(pctOnAirEnt);
  auto b = LogOn(pctSchedulingEnt);
  Exchange(a, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, IPC_NOTIFY_PIPE_MESSAGE));
  // The menu key group covers the first four keys.
  EXPECT_EQ(enabledKeys(), "00001111111");
  Exchange(b, NotifySetupRequest(IPC_MSG_PREVIEW_KEYS_SETUP, IPC_NOTIFY_WINDOW_MESSAGE, 77));
  // The preview key group covers the other seven, here held by a window message subscription.
  EXPECT_EQ(enabledKeys(), "00000000000");
  Exchange(a, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, IPC_NOTIFY_NONE));
  // Releasing the menu keys frees only their four keys. The preview holder keeps the rest
  // disabled.
  EXPECT_EQ(enabledKeys(), "11110000000");
  // The shell's enabling rule makes every key usable again.
  form->UpdateControlStates();
  EXPECT_EQ(enabledKeys(), "11111111111");
}

TEST_F(IPCRequests, TheDelayUnitTellsOnAirClientsAndLightsFromTheirReports) {
  TMiscControlsPage* misc = Misc();
  auto onAir = LogOn(pctOnAirEnt);
  auto scheduling = LogOn(pctSchedulingPro);
  using Values = std::vector<std::pair<std::uint32_t, std::int32_t>>;
  auto delays = [&](TAldraneIPCClient& c) {
    Values v;
    for (const auto& f : Drain(c)) {
      EXPECT_EQ(f.Opcode(), IPC_MSG_DELAY_FUNCTION_STATUS);
      EXPECT_EQ(f.WireSize(), 40u);
      v.emplace_back(ControlRecord(f).ControlId, ControlRecord(f).Value);
    }
    return v;
  };
  // A click sends all three delay statuses to on-air clients, with only the clicked function set
  // to 1.
  QTest::mouseClick(Control<TSRSpeedButton>(misc, "btnDelayControlOut"), Qt::LeftButton);
  EXPECT_EQ(delays(onAir), (Values{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_TRUE(delays(scheduling).empty());
  EXPECT_FALSE(Control<TSRSpeedButton>(misc, "btnDelayControlOut")->Checked()) << "lit only by a client's report";
  QTest::mouseClick(Control<TSRSpeedButton>(misc, "btnDelayControlDump"), Qt::LeftButton);
  EXPECT_EQ(delays(onAir), (Values{{1, 0}, {2, 0}, {3, 1}}));

  // A client's report lights the matching button.
  Exchange(onAir, Fields(IPC_MSG_DELAY_FUNCTION, {pdfDelayIn, 1}));
  Exchange(onAir, Fields(IPC_MSG_DELAY_FUNCTION, {pdfDelayDump, 1}));
  EXPECT_TRUE(Control<TSRSpeedButton>(misc, "btnDelayControlIn")->Checked());
  EXPECT_TRUE(Control<TSRSpeedButton>(misc, "btnDelayControlDump")->Checked());
  // Value 2 is not 1, so the In button goes dark.
  Exchange(onAir, Fields(IPC_MSG_DELAY_FUNCTION, {pdfDelayIn, 2}));
  Exchange(scheduling, Fields(IPC_MSG_DELAY_FUNCTION, {pdfDelayOut, 1}));
  EXPECT_FALSE(Control<TSRSpeedButton>(misc, "btnDelayControlIn")->Checked());
  EXPECT_FALSE(Control<TSRSpeedButton>(misc, "btnDelayControlOut")->Checked()) << "only on-air clients report delays";

  // "Show Controls" and "Enable Controls": element 2 with both boxes.
  QTest::mouseClick(Control<QCheckBox>(misc, "chkDelayControlsEnable"), Qt::LeftButton);
  const Frames gui = Drain(onAir);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(gui[0].Opcode(), IPC_MSG_GUI_CONTROL);
  EXPECT_EQ(gui[0].View<TAldraneServerGUIControlMsg>().GUIElementId, 2u);
  EXPECT_EQ(gui[0].View<TAldraneServerGUIControlMsg>().Visible, 0);
  EXPECT_EQ(gui[0].View<TAldraneServerGUIControlMsg>().Enabled, 0);
  EXPECT_TRUE(Drain(scheduling).empty());
}

TEST_F(IPCRequests, TheOnAirStatusGoesToOnAirClientsOnly) {
  auto ent = LogOn(pctOnAirEnt);
  auto scheduling = LogOn(pctSchedulingEnt);
  auto pro = LogOn(pctOnAirPro);
  // Soft function 11 is the on-air input; the status request earlier in this file asked for the
  // same number.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{11, 1})});
  for (TAldraneIPCClient* c : {&ent, &pro}) {
    const Frames f = Drain(*c);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].Opcode(), IPC_MSG_ONAIR_STATUS);
    EXPECT_EQ(f[0].WireSize(), 40u);
    // The on-air status frame always names control 0 and carries the function's value.
    EXPECT_EQ(ControlRecord(f[0]).ControlId, 0u);
    EXPECT_EQ(ControlRecord(f[0]).Value, 1);
  }
  EXPECT_TRUE(Drain(scheduling).empty());
  // Other soft functions are not the on-air status.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{3, 1})});
  EXPECT_TRUE(Drain(ent).empty());
}

}  // namespace
}  // namespace mpu::pages
