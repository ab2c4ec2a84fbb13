// The Wireshark dissector against the tool's own decoder: frames built from
// the records alone, written to pcapng and read by tshark with the
// generated dissector. Each packet must show what the decoder shows: the
// fields a frame's revision carries, Latin-1 text as whole characters,
// scaled values in their unit, a metering block's length and a short block
// marked.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "capture/pcapng.h"
#include "protocol/data_packets.h"
#include "protocol/frame_decoder.h"
#include "protocol/frames.h"

namespace mpu::capture {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// One frame to write: the endpoint it travels on and the bytes that make up the frame.
struct Packet {
  std::uint8_t Endpoint;
  ByteVec Bytes;
};

// Copies the first n bytes of a built frame; n must not exceed the frame's size, since the
// iterator arithmetic is not checked.
ByteVec Head(const auto& frame, std::size_t n) { return ByteVec(frame.Bytes().begin(), frame.Bytes().begin() + n); }

// Builds mixer settings at a given revision, so the dissector has to show only the fields that
// revision carries; host frames are cut to 512 bytes and unit frames to 128.
ByteVec MixerSettings(bool fromHost, std::uint8_t revision) {
  TMPUMixerSettingsMessage m;
  m.SignalOnThreshold = -7;
  m.TempWarning = 455;
  m.VideoTallyOptions = 5;
  m.ClockSource = 1;
  TMPUCommandMsg msg = TMPUCommandMsg::Make(MPU_OP_MIXER_SETTINGS, m);
  msg.SetRevision(revision);
  return Head(msg, fromHost ? 512 : 128);
}

// Row i of tshark's output is compared with element i of this list, so the order pushed here is
// the order checked.
std::vector<Packet> Packets() {
  std::vector<Packet> p;
  // Each of the three revisions goes out once from the host on 0x01 and once from the unit on
  // 0x81, which makes six packets.
  for (std::uint8_t rev : {1, 2, 3}) {
    p.push_back({0x01, MixerSettings(true, rev)});
    p.push_back({0x81, MixerSettings(false, rev)});
  }
  TMPUBoardTagMessage tag;
  // The text holds a byte above 0x7F, so the dissector must read it as Latin-1 and show one whole
  // character where the decoder does.
  const std::string maker = "M\xFCller GmbH";
  std::copy(maker.begin(), maker.end(), tag.Manufacturer.begin());
  tag.Batch[0] = 'D';
  tag.Batch[1] = 0xF6;
  tag.SerialNo[0] = 0xC4;  // a text of one non-ASCII character
  // The board tag answer goes out on 0x81 and is cut to 128 bytes, like the other unit frames.
  p.push_back({0x81, Head(TMPUResponseMsg::Make(MPU_OP_BOARD_TAG_READ, tag, 1, 123), 128)});
  TMPUHealthInfo h;
  h.Host_VDD120 = 12050;
  h.Host_Temp = 425;
  h.PSU_Info[0].Kind = 2;
  h.PSU_Info[0].Temperature = -15;
  h.PSU_Info[0].Humidity = 551;
  // Scaled values and a negative PSU temperature check that the dissector applies the same unit
  // and sign as the decoder.
  p.push_back({0x81, Head(TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h, 1, 57), 128)});
  TMPUSourceSystemGainMessage g;
  g.SourceID = 3;
  g.GainLeft = -25;
  p.push_back({0x01, Head(TMPUCommandMsg::Make(MPU_OP_INSRC_CALIBRATION, g), 512)});
  // The same gain record is sent under two opcodes, so each name and field list must come from the
  // opcode and not from the record.
  p.push_back({0x01, Head(TMPUCommandMsg::Make(MPU_OP_INSRC_SYSTEM_GAIN, g), 512)});
  // Metering: a whole block of 208 meters, and one that says 208 but holds 100.
  std::array<std::uint8_t, 256> block{};
  // Every meter starts as kMeterNoData, and only the first one is given a level.
  block.fill(kMeterNoData);
  block[0] = static_cast<std::uint8_t>(-24);
  ByteVec metering(4 + 208);
  std::copy_n(block.begin(), 208, metering.begin() + 4);
  metering[0] = MPU_PKT_METERING;
  // Byte 2 gives the block's meter count; for metering rows, the block length the dissector shows
  // is compared with this byte.
  metering[2] = 208;
  p.push_back({0x82, metering});
  // The shrink keeps byte 2 at 208 while only 100 meters follow, so this packet is the short block
  // that both sides must flag as a problem.
  metering.resize(4 + 100);
  p.push_back({0x82, metering});
  return p;
}

// Splits text at newlines; a trailing newline adds no empty last line, because getline finds
// nothing after it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Dissector, ShowsWhatTheToolsDecoderShows) {
  // Putting the process id in the name keeps runs that happen at the same time from sharing a
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("mpu-dissector-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "frames.pcapng").string();
  const std::vector<Packet> packets = Packets();
  {
    // The writer lives in its own scope, so the file is closed before tshark reads it.
    TPcapngWriter writer;
    ASSERT_TRUE(writer.Open(file)) << writer.Error();
    std::int64_t t = 1'700'000'000'000'000;
    for (const Packet& p : packets) {
      UsbPacket u;
      u.TimeUs = t += 1000;
      // Unit-to-host endpoints (bit 0x80 set) are written as completions, and host-to-unit ones as
      // submissions.
      u.Event = (p.Endpoint & 0x80) ? 'C' : 'S';
      u.Endpoint = p.Endpoint;
      u.Bus = 1;
      u.Device = 4;
      u.UrbLength = static_cast<std::uint32_t>(p.Bytes.size());
      u.Data = p.Bytes;
      ASSERT_TRUE(writer.Write(u));
    }
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }

  QProcess tshark;
  // Fields output gives one line per packet, with tab-separated columns in the order name, fields,
  // block_length, expert message; repeated values are joined by '|'.
  tshark.start("tshark", {"-r", QString::fromStdString(file), "-X", "lua_script:" MPU_DISSECTOR, "-T", "fields",
                          "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=|", "-e", "aldrane_mpu.name",
                          "-e", "aldrane_mpu.fields", "-e", "aldrane_mpu.block_length", "-e", "_ws.expert.message"});
  ASSERT_TRUE(tshark.waitForStarted(10000)) << "tshark is not installed (scripts/setup installs it)";
  ASSERT_TRUE(tshark.waitForFinished(60000));
  const std::string err = tshark.readAllStandardError().toStdString();
  // A Lua error in the dissector shows up on stderr even when tshark still prints rows.
  EXPECT_EQ(err.find("Lua: Error"), std::string::npos) << err;
  const std::vector<std::string> rows = Lines(tshark.readAllStandardOutput().toStdString());
  // Exactly one row per packet means no packet was dropped or split.
  ASSERT_EQ(rows.size(), packets.size()) << err;

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DecodedFrame d = DecodePacket(packets[i].Endpoint, packets[i].Bytes);
    SCOPED_TRACE(std::to_string(i) + ": " + d.Summary());
    // Pads to four cells, so the indexing below stays in range when a row has fewer tab-separated
    // cells.
    QStringList cells = QString::fromUtf8(rows[i]).split('\t');
    while (cells.size() < 4) cells << QString();
    EXPECT_EQ(cells[0].toStdString(), std::string(d.Name));
    if (d.Kind == PacketKind::Metering) {
      // For both metering packets this is "208", the claimed count, even for the short one.
      EXPECT_EQ(cells[2].toStdString(), std::to_string(packets[i].Bytes[2]));
      // A short block is marked with the decoder's words.
      const std::string problems = d.Problems.empty() ? "" : d.Problems.front();
      // Only the decoder's first problem is compared, and an empty cell is expected when the
      // decoder found none.
      EXPECT_EQ(cells[3].toStdString(), problems);
    } else {
      EXPECT_EQ(cells[1].toStdString(), d.FieldsText());
    }
  }
  // On failure the directory is left in place, so the pcapng can be inspected.
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mpu::capture
