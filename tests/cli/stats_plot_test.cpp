// stats and plot on files: a scripted exchange with known answer times and
// metering intervals, written as pcapng, in figures (text and JSON) and as
// pictures (SVG and PNG, checked byte for byte where it counts); CSV input;
// usage and file errors.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <gmock/gmock.h>

#include "capture/pcapng.h"
#include "cli_fixture.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;

// Capture start in microseconds. Every packet time below is an offset from it.
constexpr std::int64_t kStart = 1'767'225'600'000'000;  // 2026-01-01T00:00:00Z

// The fixture writes one pcapng capture whose counts, answer times and intervals are known in
// advance, so the stats and plot figures can be checked exactly.
class CliStatsPlotTest : public CliFixture {
 protected:
  // Ten health requests answered after 1..10 ms (the answers carry
  // Host_Temp 400 + i tenths), an eleventh never; a metering block every
  // 40 ms; a marker at 5 s.
  void WriteExchange(const std::string& path) {
    // Each put writes one packet for bus 1 and device 2. Endpoints with the high bit set (0x81,
    // 0x82) are recorded as completions 'C', and 0x01 as submissions 'S'.
    capture::TPcapngWriter w;
    ASSERT_TRUE(w.Open(path)) << w.Error();
    auto put = [&](std::int64_t t, std::uint8_t ep, const std::vector<std::uint8_t>& bytes) {
      capture::UsbPacket p;
      p.TimeUs = t;
      p.Event = (ep & 0x80) ? 'C' : 'S';
      p.Endpoint = ep;
      p.Bus = 1;
      p.Device = 2;
      p.UrbLength = static_cast<std::uint32_t>(bytes.size());
      p.Data = bytes;
      ASSERT_TRUE(w.Write(p));
    };
    const TMPUCommandMsg request = TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO);
    // Only the first 128 bytes of the request message are written to the capture.
    const std::vector<std::uint8_t> req(request.Bytes().begin(), request.Bytes().begin() + 128);
    std::int64_t t = kStart;
    // Request i goes out at (i-1) × 100 ms and is answered i ms later, giving answer times of 1 to
    // 10 ms. The 11th request is written and the loop breaks before its answer.
    for (int i = 1; i <= 11; ++i, t += 100'000) {
      put(t, 0x01, req);
      if (i == 11) break;
      TMPUHealthInfo h;
      h.Host_Temp = static_cast<std::uint16_t>(400 + i);
      h.Host_VDD120 = 12000;
      const TMPUResponseMsg answer = TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h, 1, 57);
      put(t + i * 1000, 0x81, std::vector<std::uint8_t>(answer.Bytes().begin(), answer.Bytes().end()));
    }
    // 26 blocks, 40 ms apart, fill 25 intervals of exactly 40 ms, which gives 25 per s and zero
    // jitter. Each block is a 4-byte header plus 208 bytes, 212 in all.
    for (int b = 0; b < 26; ++b) {
      std::vector<std::uint8_t> block(4 + 208, 0);
      block[0] = MPU_PKT_METERING;
      block[2] = 208;
      block[4] = static_cast<std::uint8_t>(-2 * b);  // PGM1 L falls by 1 dB a block
      put(kStart + b * 40'000, 0x82, block);
    }
    // Four seconds after the last request: it has timed out.
    const TMPUCommandMsg marker = TMPUCommandMsg::Make(MPU_OP_MARKER);
    // With the marker, the capture holds 11 + 10 + 26 + 1 = 48 packets over 5 s.
    put(kStart + 5'000'000, 0x01, std::vector<std::uint8_t>(marker.Bytes().begin(), marker.Bytes().begin() + 128));
    ASSERT_TRUE(w.Close()) << w.Error();
  }
};

TEST_F(CliStatsPlotTest, StatsOfAScriptedExchange) {
  WriteExchange(Path("x.pcapng"));
  const CliResult text = Run({"stats", QPath("x.pcapng")});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_THAT(text.Out, HasSubstr("48 packets in 5.000 s (2026-01-01T00:00:00.000000Z .. 2026-01-01T00:00:05.000000Z)"));
  // The 11 requests have 10 answers at 1 to 10 ms, giving a p50 of 5 ms and a max of 10 ms. The
  // 11th request counts as a time-out because the marker comes 4 s later.
  EXPECT_THAT(text.Out, ::testing::ContainsRegex("MPU_OP_HEALTH_INFO +OUT +11 .* 10 +5\\.000 +10\\.000 +10\\.000 1 time-outs"));
  EXPECT_THAT(text.Out, HasSubstr("metering: 26 blocks, 25.00 per s, interval 40.000 ms, jitter 0.000 ms"));
  // 26 blocks × 212 bytes = 5512 bytes.
  EXPECT_THAT(text.Out, HasSubstr("pipe 0x82 IN : 26 packets, 5512 bytes"));
  EXPECT_THAT(text.Out, HasSubstr("0 error answers, 1 requests unanswered"));

  const CliResult json = Run({"--json", "stats", QPath("x.pcapng")});
  ASSERT_EQ(json.Code, 0) << json.Err;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).object();
  EXPECT_EQ(o["packets"].toInt(), 48);
  EXPECT_EQ(o["timeouts"].toInt(), 1);
  QJsonObject health;
  for (const QJsonValue& row : o["packets_by_opcode"].toArray())
    if (row["name"] == "MPU_OP_HEALTH_INFO" && row["dir"] == "out") health = row.toObject();
  EXPECT_EQ(health["count"].toInt(), 11);
  const QJsonObject latency = health["latency"].toObject();
  EXPECT_EQ(latency["answered"].toInt(), 10);
  EXPECT_DOUBLE_EQ(latency["p50_ms"].toDouble(), 5.0);
  EXPECT_DOUBLE_EQ(latency["max_ms"].toDouble(), 10.0);
  // The mean of 1 to 10 ms is 5.5 ms.
  EXPECT_DOUBLE_EQ(latency["mean_ms"].toDouble(), 5.5);
  EXPECT_DOUBLE_EQ(o["metering"].toObject()["per_second"].toDouble(), 25.0);
  EXPECT_EQ(o["pipes"].toArray().size(), 4);

  // Cut inside its last block: the figures of the packets before, exit code 1.
  const auto bytes = ReadFile(Path("x.pcapng"));
  // Dropping the last 20 bytes damages the marker's block. The capture then ends at the 11th
  // request, so that request is still waiting rather than timed out, and the exit code is 1.
  WriteFile(Path("cut.pcapng"), std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 20));
  const CliResult cut = Run({"stats", QPath("cut.pcapng")});
  EXPECT_EQ(cut.Code, 1);
  EXPECT_THAT(cut.Out, HasSubstr("47 packets"));
  EXPECT_THAT(cut.Out, HasSubstr("1 requests still waiting for their answer when the capture ends"));
  EXPECT_THAT(cut.Err, HasSubstr("the figures are of the 47 packets before the damage"));
}

// The scene drawn as SVG and as PNG: the series with their values in their
// unit, and a PNG whose chunks are sound and whose pixels show the lines.
TEST_F(CliStatsPlotTest, PlotsNamedValuesAsSvgAndPng) {
  WriteExchange(Path("x.pcapng"));
  const CliResult svg = Run({"plot", QPath("x.pcapng"), "--field", "MPU_OP_HEALTH_INFO.Host_Temp", "-F",
                             "METERING.PGM1 L", "-o", QPath("g.svg"), "--title", "Soak"});
  ASSERT_EQ(svg.Code, 0) << svg.Err;
  const auto svgBytes = ReadFile(Path("g.svg"));
  const std::string doc(svgBytes.begin(), svgBytes.end());
  EXPECT_THAT(doc, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"600\""));
  EXPECT_THAT(doc, HasSubstr(">Soak</text>"));
  EXPECT_THAT(doc, HasSubstr(">MPU_OP_HEALTH_INFO.Host_Temp</text>"));
  // Tenths of a degree drawn as degrees, meters in dB.
  EXPECT_THAT(doc, HasSubstr(">min 40.1  max 41  mean 40.55 \xC2\xB0" "C</text>"));
  EXPECT_THAT(doc, HasSubstr(">min -25  max 0  mean -12.5 dB</text>"));
  EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n') > 10, true);
  EXPECT_THAT(doc, HasSubstr("<polyline fill=\"none\" stroke=\"#1f77b4\""));  // the first series' colour

  const CliResult png = Run({"--json", "plot", QPath("x.pcapng"), "--field", "MPU_OP_HEALTH_INFO.Host_Temp", "-o",
                             QPath("g.png"), "--width", "400", "--height", "200"});
  ASSERT_EQ(png.Code, 0) << png.Err;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(png.Out)).object();
  // Only the 10 answers carry Host_Temp, so 10 points are drawn.
  EXPECT_EQ(o["points"].toObject()["MPU_OP_HEALTH_INFO.Host_Temp"].toInt(), 10);
  const std::vector<std::uint8_t> file = ReadFile(Path("g.png"));
  // The signature (8 bytes), IHDR (25), IEND (12) and an IDAT chunk header (12) add up to 57
  // bytes. A larger file means the IDAT chunk holds data.
  ASSERT_GT(file.size(), 57u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Chunks: length, type, data, CRC (checked with QtCore's zlib).
  std::size_t at = 8;
  QByteArray idat;
  int width = 0, height = 0;
  auto be32 = [&](std::size_t i) {
    return std::uint32_t{file[i]} << 24 | std::uint32_t{file[i + 1]} << 16 | std::uint32_t{file[i + 2]} << 8 | file[i + 3];
  };
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so the
  // next chunk starts 12 + length bytes later.
  while (at + 12 <= file.size()) {
    const std::uint32_t length = be32(at);
    const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
    ASSERT_LE(at + 12 + length, file.size());
    // IHDR data starts at at + 8 with width, then height, then bit depth and colour type.
    if (type == "IHDR") {
      width = static_cast<int>(be32(at + 8));
      height = static_cast<int>(be32(at + 12));
      EXPECT_EQ(file[at + 16], 8);  // bits
      EXPECT_EQ(file[at + 17], 2);  // RGB
    }
    if (type == "IDAT") idat.append(reinterpret_cast<const char*>(file.data() + at + 8), length);
    at += 12 + length;
    if (type == "IEND") break;
  }
  // Reaching the end exactly means IEND is the last chunk and nothing follows it.
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 200);
  // qUncompress wants the length in front of the zlib stream.
  const std::uint32_t rawSize = static_cast<std::uint32_t>(height * (width * 3 + 1));
  QByteArray z;
  // The 4-byte length goes in big-endian order, then the IDAT data joined as one zlib stream.
  for (int i = 3; i >= 0; --i) z.append(static_cast<char>(rawSize >> (8 * i)));
  const QByteArray raw = qUncompress(z + idat);
  ASSERT_EQ(raw.size(), static_cast<qsizetype>(rawSize));
  int blue = 0;
  for (int y = 0; y < height; ++y) {
    EXPECT_EQ(raw[y * (width * 3 + 1)], 0);  // filter: none
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(raw.constData()) + y * (width * 3 + 1) + 1 + x * 3;
      // 31, 119, 180 is #1f77b4, the first series' colour, written as decimal RGB.
      if (p[0] == 31 && p[1] == 119 && p[2] == 180) ++blue;
    }
  }
  EXPECT_GT(blue, 100);  // the line and the legend's swatch
}

TEST_F(CliStatsPlotTest, PlotsColumnsOfACsvFile) {
  // The quoted header holds a comma, the second row has an empty Rail cell, and the third row has
  // a fractional second.
  WriteText(Path("v.csv"),
            "time,Temp,\"Rail, 12 V\"\n"
            "2026-01-01T00:00:00.000000Z,40.5,12.01\n"
            "2026-01-01T01:00:00+01:00,41,\n"  // the same instant as the first row's, in another zone
            "2026-01-01T00:00:02.5Z,42,12.03\n");
  const CliResult r = Run({"plot", QPath("v.csv"), "--field", "Temp", "--field", "Rail, 12 V", "-o", QPath("v.svg")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const auto bytes = ReadFile(Path("v.svg"));
  const std::string doc(bytes.begin(), bytes.end());
  // Temp averages (40.5 + 41 + 42) / 3 = 41.17. Rail averages only its two values, because the
  // empty cell adds no point.
  EXPECT_THAT(doc, HasSubstr(">min 40.5  max 42  mean 41.17</text>"));
  EXPECT_THAT(doc, HasSubstr(">min 12.01  max 12.03  mean 12.02</text>"));
  EXPECT_THAT(doc, HasSubstr(">2.0 s</text>"));

  // A time that cannot be parsed fails with the line number and exit code 1.
  WriteText(Path("bad.csv"), "time,Temp\nyesterday,1\n");
  const CliResult bad = Run({"plot", QPath("bad.csv"), "--field", "Temp", "-o", QPath("b.svg")});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_THAT(bad.Err, HasSubstr("line 2: \"yesterday\" is not a time"));
}

TEST_F(CliStatsPlotTest, UsageAndFileErrors) {
  WriteExchange(Path("x.pcapng"));
  WriteText(Path("v.csv"), "time,Temp\n2026-01-01T00:00:00Z,1\n");
  struct Case {
    QStringList Args;
    int Code;
    const char* Err;
  };
  // Argument errors exit 2 and data or file errors exit 1. With field A.B, "nothing to plot" comes
  // before the unwritable output is noticed, so "cannot be written" needs a field that has values.
  const Case cases[] = {
      {{"plot", QPath("x.pcapng"), "-o", QPath("a.svg")}, 2, "at least one --field"},
      {{"plot", QPath("x.pcapng"), "--field", "MPU_OP_HEALTH_INFO.Host_Temp"}, 2, "-o OUT.svg or -o OUT.png"},
      {{"plot", QPath("x.pcapng"), "--field", "A.B", "-o", QPath("a.pdf")}, 2, "must end in .svg or .png"},
      {{"plot", QPath("x.pcapng"), "--field", "MPU_OP_HEALTH_INFO", "-o", QPath("a.svg")}, 2,
       "--field: expected '.' and a field after the packet name"},
      {{"plot", QPath("x.pcapng"), "--field", "A.B", "-o", QPath("a.svg"), "--width", "10"}, 2, "--width takes"},
      {{"plot", QPath("x.pcapng"), "--field", "MPU_OP_MIXER_SETTINGS.ClockSource", "-o", QPath("a.svg")}, 1,
       "nothing to plot"},
      {{"plot", QPath("v.csv"), "--field", "Rail", "-o", QPath("a.svg")}, 1, "no column \"Rail\" (the file has: Temp)"},
      {{"plot", QPath("missing.pcapng"), "--field", "A.B", "-o", QPath("a.svg")}, 1, "No such file"},
      {{"plot", QPath("x.pcapng"), "--field", "A.B", "-o", QPath("no/dir/a.svg")}, 1, "nothing to plot"},
      {{"plot", QPath("x.pcapng"), "--field", "MPU_OP_HEALTH_INFO.Host_Temp", "-o", QPath("no/dir/a.svg")}, 1,
       "cannot be written"},
      {{"stats", QPath("missing.pcapng")}, 1, "No such file"},
      {{"stats"}, 2, "missing arguments"},
      {{"--trace", QPath("t.pcapng"), "stats", QPath("t.pcapng")}, 2, "stats opens no unit"},
      {{"--trace", QPath("t.pcapng"), "plot", QPath("t.pcapng")}, 2, "plot opens no unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const CliResult r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_THAT(r.Err, HasSubstr(c.Err));
  }
  // No failing case left an output behind. --trace was refused before its capture file was
  // created.
  EXPECT_FALSE(std::filesystem::exists(Path("a.svg")));
  EXPECT_FALSE(std::filesystem::exists(Path("t.pcapng")));
  // One field of two without values: named, the other drawn.
  const CliResult some = Run({"plot", QPath("x.pcapng"), "--field", "MPU_OP_HEALTH_INFO.Host_Temp", "--field",
                              "out:MPU_OP_INSRC_FADER.Value", "-o", QPath("s.svg")});
  // A field without values is named on stderr while the other is still drawn, and the exit code
  // stays 0.
  EXPECT_EQ(some.Code, 0);
  EXPECT_THAT(some.Err, HasSubstr("out:MPU_OP_INSRC_FADER.Value: no values in"));
  EXPECT_THAT(some.Out, HasSubstr("s.svg written: 1 series"));
}

}  // namespace
}  // namespace mpu::test
