// The collector reads every setting of the catalogue from the answers of a
// snapshot's requests, each from its own record field (the element of its
// member where a record holds several), and a path the catalogue does not
// hold is refused by name.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"
#include "snapshot/catalogue.h"
#include "snapshot/collector.h"

namespace mpu::snapshot {

// A value as a failed expectation shows it.
inline void PrintTo(const Value& v, std::ostream* os) {
  // Texts print in quotes and numbers bare, so a failure shows "1" and 1 apart. gtest finds
  // PrintTo by argument-dependent lookup, which does not look into the unnamed namespace, so the
  // function stays outside it.
  if (v.IsText) *os << '"' << v.Text << '"';
  else *os << v.Number;
}

namespace {

// A whole answer to `request` of the newest revision: every payload byte
// set, the id the request asks for in its place; the console list says
// eight consoles and 254 strips.
TMPUResponseMsg WholeAnswer(const TRequest& request) {
  std::vector<std::uint8_t> packet(TMPUResponseMsg::kSize);
  // The header holds the answer's opcode, revision 3 and the payload size; the payload begins at
  // byte 4.
  packet[0] = request.Answer;
  packet[1] = 3;
  packet[2] = TMPUResponseMsg::kPayloadSize;
  // The fill changes from byte to byte (byte 4 gets 31 and byte 5 gets 38), so neighbouring fields
  // hold different values.
  for (std::size_t i = 4; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint8_t* payload = packet.data() + 4;
  // The member's key goes where each record keeps its id. Strip parameters take one byte at the
  // start. Board tags take the high byte first and the low byte at payload 122. All other records
  // take two bytes, low byte first.
  if (request.Answer == MPU_OP_STRIP_PARAMS) {
    payload[0] = static_cast<std::uint8_t>(request.Key);
  } else if (request.Answer == MPU_OP_BOARD_TAG_READ) {
    payload[0] = static_cast<std::uint8_t>(request.Key >> 8);
    payload[122] = static_cast<std::uint8_t>(request.Key);
  } else {
    payload[0] = static_cast<std::uint8_t>(request.Key);
    payload[1] = static_cast<std::uint8_t>(request.Key >> 8);
  }
  TMPUResponseMsg answer = *TMPUResponseMsg::FromPacket(packet);
  // The counts are set explicitly rather than left to the fill pattern: eight consoles out of
  // eight, and kMaxStrips strips.
  if (request.Answer == MPU_OP_CONSOLE_LIST) {
    TMPUConsoleListMessage list = answer.ConsoleList();
    list.ConsoleCount = list.MaxConsoles = 8;
    list.MaxStrips = kMaxStrips;
    answer.SetConsoleList(list);
  }
  return answer;
}

// Each step runs Begin, then one Feed per returned request, then End, in kSteps order; Take then
// yields the snapshot.
TEST(SnapshotCollector, EverySettingOfTheCatalogueIsReadFromItsMembersAnswer) {
  TSnapshotCollector collector;
  for (Step step : kSteps) {
    for (const TRequest& request : collector.Begin(step))
      ASSERT_TRUE(collector.Feed(WholeAnswer(request))) << request.Member;
    collector.End("");
  }
  const Snapshot s = collector.Take();
  const Catalogue& cat = Catalogue::Get();
  std::vector<std::string> unread;
  for (std::size_t i = 0; i < cat.Size(); ++i)
    if (!s.Values[i]) unread.push_back(cat.Setting(i).Path);
  // gtest builds the message only when the expectation fails, that is when unread is not empty, so
  // front() never sees an empty vector.
  EXPECT_TRUE(unread.empty()) << unread.size() << " settings not read, the first " << unread.front();
  for (Family f : kFamilies) EXPECT_TRUE(s.State(f).Complete) << FamilyKey(f);
}

// One answer fed in its step; the value the setting then holds.
std::optional<Value> ReadFrom(Step step, const TMPUResponseMsg& answer, const char* path) {
  // A fresh collector per call keeps the values of earlier cases out. The requests Begin returns
  // are not used; only the one answer is fed.
  TSnapshotCollector collector;
  collector.Begin(step);
  EXPECT_TRUE(collector.Feed(answer)) << path;
  collector.End("");
  // Index throws out_of_range on an unknown path, so a misspelt case path fails loudly instead of
  // reading some other setting.
  return collector.Result().Values[Catalogue::Get().Index(path)];
}

TEST(SnapshotCollector, EachSettingComesFromItsOwnFieldAndElement) {
  // Each element gets its own value, so the expected number shows which element a setting was read
  // from.
  TMPUInsourceStandardParamsMessage input;
  // This is MIC 2's id, matching the "inputs/MIC 2/..." paths below.
  input.SourceID = kSrcMic1 + 1;
  // Triggers 0, 1 and 2 get 0x0100, 0x0101 and 0x0102; the cases expect PGM1 from element 0 and
  // REC from element 2.
  for (std::uint16_t m = 0; m < 3; ++m) input.BusTriggers[m].RoutingOn = static_cast<std::uint16_t>(0x0100 + m);
  // Only this option bit is set, so "restart stop" reads 1 and "prime" reads 0.
  input.ControlOptions = kCtrlRestartStop;

  TMPUInsourceProcessingParamsMessage processing;
  processing.SourceID = kSrcTBUA;
  // Band b gets frequency 1000+b and quality 70+b. HPF at 1000 is band 0, MF's q of 72 is band 2,
  // and HF's q of 73 is band 3.
  for (std::uint16_t b = 0; b < 4; ++b) {
    processing.FilterBands[b].Frequency = static_cast<std::uint16_t>(1000 + b);
    processing.FilterBands[b].Quality = static_cast<std::uint16_t>(70 + b);
  }
  processing.Compressor.Ratio = 3;

  TMPUMonitorParamsMessage monitors;
  // GRCUn is bit n-1 of the mask: bit 2 makes GRCU3 read 1, while GRCU2 (bit 1) reads 0.
  monitors.GRCUGroups = 1u << 2;  // GRCU3
  // Send source i gets 130+i. HPB reads element kSendSourceHPB, and the presets' AUX source reads
  // 133, which is element 3 of the same array.
  for (std::size_t i = 0; i < monitors.SendSources.size(); ++i)
    monitors.SendSources[i] = static_cast<std::uint16_t>(130 + i);
  // Volume adjust i gets -i, so GRCU3's -6 comes from element 6.
  for (int i = 0; i < static_cast<int>(monitors.VolumeAdj.size()); ++i)
    monitors.VolumeAdj[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(-i);

  TMPUConsoleListMessage consoles;
  consoles.ConsoleCount = 2;
  consoles.Consoles[0].Brightness = 3;
  consoles.Consoles[1].Brightness = 6;
  consoles.Consoles[2].Brightness = 7;  // beyond the list's count

  TMPUMixerSettingsMessage settings;
  settings.VideoTallyOptions = kVideoTallyOnPGM1Only;
  settings.ClockSource = 1;

  const auto answer = [](std::uint8_t op, const auto& record, std::uint8_t revision = 1,
                         std::optional<std::uint16_t> length = std::nullopt) {
    return TMPUResponseMsg::Make(op, record, revision, length);
  };
  const auto I = [](std::int64_t v) { return std::optional<Value>(Value::Int(v)); };
  struct Case {
    const char* Path;
    Step In;
    TMPUResponseMsg Answer;
    std::optional<Value> Expected;  // nullopt: the answer does not carry it
  };
  // Console 2 is element 1 (brightness 6). Console 3 is element 2, outside the count of 2, so its
  // 7 is not read. Revision 2 with length 17 carries the video tally but not the clock source.
  // Revision 1 with length 16 carries neither. Revision 3 with length 18 carries the clock source.
  const Case cases[] = {
      {"inputs/MIC 2/trigger/REC/on routing", Step::Inputs, answer(MPU_OP_INSRC_STANDARD_PARAMS, input), I(0x0102)},
      {"inputs/MIC 2/trigger/PGM1/on routing", Step::Inputs, answer(MPU_OP_INSRC_STANDARD_PARAMS, input), I(0x0100)},
      {"inputs/MIC 2/options/restart stop", Step::Inputs, answer(MPU_OP_INSRC_STANDARD_PARAMS, input), I(1)},
      {"inputs/MIC 2/options/prime", Step::Inputs, answer(MPU_OP_INSRC_STANDARD_PARAMS, input), I(0)},
      {"inputs/TBU A/filter/HPF/frequency", Step::Inputs, answer(MPU_OP_INSRC_PROCESSING_PARAMS, processing), I(1000)},
      {"inputs/TBU A/filter/MF/q", Step::Inputs, answer(MPU_OP_INSRC_PROCESSING_PARAMS, processing), I(72)},
      {"inputs/TBU A/filter/HF/q", Step::Inputs, answer(MPU_OP_INSRC_PROCESSING_PARAMS, processing), I(73)},
      {"inputs/TBU A/compressor/ratio", Step::Inputs, answer(MPU_OP_INSRC_PROCESSING_PARAMS, processing), I(3)},
      {"monitors/GRCU3/group", Step::Monitors, answer(MPU_OP_MONITOR_PARAMS, monitors), I(1)},
      {"monitors/GRCU2/group", Step::Monitors, answer(MPU_OP_MONITOR_PARAMS, monitors), I(0)},
      {"monitors/GRCU3/volume adjust", Step::Monitors, answer(MPU_OP_MONITOR_PARAMS, monitors), I(-6)},
      {"monitors/HPB/send", Step::Monitors, answer(MPU_OP_MONITOR_PARAMS, monitors),
       I(130 + TMPUMonitorParamsMessage::kSendSourceHPB)},
      // The same answer read in the presets' step holds the presets only.
      {"presets/AUX/source", Step::Presets, answer(MPU_OP_MONITOR_PARAMS, monitors), I(133)},
      {"monitors/HPB/send", Step::Presets, answer(MPU_OP_MONITOR_PARAMS, monitors), std::nullopt},
      {"consoles/2/brightness", Step::Consoles, answer(MPU_OP_CONSOLE_LIST, consoles), I(6)},
      {"consoles/3/brightness", Step::Consoles, answer(MPU_OP_CONSOLE_LIST, consoles), std::nullopt},
      // The mixer settings' tail only in the revision that brought it.
      {"mixer/video tally/on PGM1 only", Step::Mixer, answer(MPU_OP_MIXER_SETTINGS, settings, 2, 17), I(1)},
      {"mixer/clock source", Step::Mixer, answer(MPU_OP_MIXER_SETTINGS, settings, 2, 17), std::nullopt},
      {"mixer/video tally/on PGM1 only", Step::Mixer, answer(MPU_OP_MIXER_SETTINGS, settings, 1, 16), std::nullopt},
      {"mixer/clock source", Step::Mixer, answer(MPU_OP_MIXER_SETTINGS, settings, 3, 18), I(1)},
  };
  // A failing case prints both optionals through PrintTo above.
  for (const Case& c : cases) EXPECT_EQ(ReadFrom(c.In, c.Answer, c.Path), c.Expected) << c.Path;
}

TEST(SnapshotCatalogue, APathItDoesNotHoldIsAnErrorThatNamesIt) {
  const Catalogue& cat = Catalogue::Get();
  // For a known path, Index and Find give the same index; for an unknown one, Find returns an
  // empty optional where Index throws.
  EXPECT_EQ(cat.Index("inputs/MIC 1/gain/left"), cat.Find("inputs/MIC 1/gain/left"));
  // These cover a misspelt segment, a group path, a strip number the catalogue does not hold, and
  // the empty path.
  for (const char* path : {"inputs/MIC 1/gian/left", "inputs/MIC 1/gain", "strips/255/source", ""}) {
    try {
      // The result is discarded; only whether the call throws matters.
      cat.Index(path);
      ADD_FAILURE() << "no error for \"" << path << "\"";
    } catch (const std::out_of_range& e) {
      // The message must hold the path in double quotes; for the empty path that is a pair of
      // quotes.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + path + "\""), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace mpu::snapshot
