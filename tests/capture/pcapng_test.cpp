// pcapng and pcap: the usbmon packet the writer lays out byte for byte, a
// round trip through a file, files cut or damaged anywhere, and what a
// capture tool writes on a usbmon interface.
#include <gmock/gmock.h>

#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "capture/pcapng.h"
#include "capture_fixture.h"
#include "protocol/frames.h"

namespace mpu::capture {
namespace {

using ::testing::HasSubstr;
using test::ByteVec;

// The writer returns blocks as std::string, and this turns one into bytes for indexing.
ByteVec ToBytes(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// Reads a little-endian 32-bit value at an offset; the top byte is widened first, so the shift by
// 24 cannot overflow a signed int.
std::uint32_t LE32(const ByteVec& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Holds what a read returned, the packets handed to the callback, and a copy of each packet's
// bytes taken inside the callback.
struct Collected {
  CaptureReadResult Result;
  std::vector<UsbPacket> Packets;
  std::vector<ByteVec> Data;
};

Collected Read(const ByteVec& bytes) {
  Collected c;
  c.Result = ReadCaptureBytes(bytes, [&](const UsbPacket& p) {
    c.Packets.push_back(p);
    c.Data.emplace_back(p.Data.begin(), p.Data.end());
  });
  return c;
}

// A host submission on 0x01 carrying a 9-byte frame, still in progress, with a fixed time and URB
// id so that every byte can be checked.
UsbPacket Fader() {
  static const ByteVec frame = {0x09, 1, 5, 0, 1, 0, 0xF6, 0xFF, 200};
  UsbPacket p;
  p.TimeUs = 1700000000123456;
  p.UrbId = 0x1122;
  p.Event = 'S';
  p.Endpoint = 0x01;
  p.Device = 3;
  p.Bus = 1;
  p.Status = kStatusInProgress;
  p.UrbLength = 9;
  p.Data = frame;
  return p;
}

TEST(Pcapng, WriterLaysOutTheUsbmonPacketByteForByte) {
  const ByteVec b = ToBytes(TPcapngWriter::PacketBlock(Fader()));
  // Block header and packet fields, usbmon header, 9 bytes padded to 12, trailing length.
  ASSERT_EQ(b.size(), 28u + 64u + 12u + 4u);
  // Block type 6 is the pcapng enhanced packet block; its total length appears both at the start
  // and in the last four bytes.
  EXPECT_EQ(LE32(b, 0), 6u);             // enhanced packet block
  EXPECT_EQ(LE32(b, 4), b.size());
  EXPECT_EQ(LE32(b, b.size() - 4), b.size());
  EXPECT_EQ(LE32(b, 8), 0u);  // interface
  // The 64-bit time stamp is stored high word first (offset 12), then low word (offset 16).
  const std::uint64_t ts = std::uint64_t{LE32(b, 12)} << 32 | LE32(b, 16);
  EXPECT_EQ(ts, 1700000000123456u);
  // 73 is the 64-byte usbmon header plus 9 data bytes; the 3 padding bytes are not counted.
  EXPECT_EQ(LE32(b, 20), 73u);  // captured
  EXPECT_EQ(LE32(b, 24), 73u);  // on the wire
  // The usbmon header starts after the block's 28 bytes of header and packet fields.
  const std::size_t h = 28;
  EXPECT_EQ(LE32(b, h + 0), 0x1122u);  // URB id
  EXPECT_EQ(b[h + 8], 'S');
  EXPECT_EQ(b[h + 9], 3);     // bulk
  EXPECT_EQ(b[h + 10], 0x01);  // endpoint with direction bit
  EXPECT_EQ(b[h + 11], 3);     // device
  EXPECT_EQ(b[h + 12] | b[h + 13] << 8, 1);  // bus
  // '-' marks that there is no setup packet, and a zero data flag marks that data follows.
  EXPECT_EQ(b[h + 14], '-');   // no setup packet
  EXPECT_EQ(b[h + 15], 0);     // data present
  // TimeUs 1700000000123456 is split into 1700000000 seconds and 123456 microseconds.
  EXPECT_EQ(LE32(b, h + 16), 1700000000u);  // seconds
  EXPECT_EQ(LE32(b, h + 24), 123456u);      // microseconds
  // kStatusInProgress is written as -115.
  EXPECT_EQ(static_cast<std::int32_t>(LE32(b, h + 28)), -115);
  EXPECT_EQ(LE32(b, h + 32), 9u);  // length
  EXPECT_EQ(LE32(b, h + 36), 9u);  // captured length
  EXPECT_EQ(ByteVec(b.begin() + h + 64, b.begin() + h + 73), ByteVec({0x09, 1, 5, 0, 1, 0, 0xF6, 0xFF, 200}));

  // A failed OUT write: a completion without data, its errno as status.
  UsbPacket failed = Fader();
  failed.Event = 'C';
  failed.Status = -110;
  failed.Data = {};
  // With no data, the data flag becomes '>' and the captured length is 0, while the status carries
  // the errno.
  const ByteVec e = ToBytes(TPcapngWriter::PacketBlock(failed));
  EXPECT_EQ(e[h + 15], '>');
  EXPECT_EQ(static_cast<std::int32_t>(LE32(e, h + 28)), -110);
  EXPECT_EQ(LE32(e, h + 36), 0u);

  // The file starts with a section header (little-endian) and a USB interface.
  const ByteVec head = ToBytes(TPcapngWriter::FileHeader());
  // 0x0A0D0D0A is the section header block type, and 0x1A2B3C4D at offset 8 is the byte-order
  // magic, read back unchanged because it was written little-endian.
  EXPECT_EQ(LE32(head, 0), 0x0A0D0D0Au);
  EXPECT_EQ(LE32(head, 8), 0x1A2B3C4Du);
  // The section header's length at offset 4 is where the interface block (type 1) begins; its link
  // type at offset 8 is 220.
  const std::size_t idb = LE32(head, 4);
  EXPECT_EQ(LE32(head, idb), 1u);
  EXPECT_EQ(head[idb + 8] | head[idb + 9] << 8, 220);
}

TEST(Pcapng, RoundTripThroughAFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("round.pcapng").toStdString();
  const ByteVec answer(128, 0x42);
  std::vector<UsbPacket> sent = {Fader()};
  // The unit's answer: a completion on 0x81, 250 µs after the request, with 128 bytes of data.
  UsbPacket in = Fader();
  in.Event = 'C';
  in.Endpoint = 0x81;
  in.Status = 0;
  in.TimeUs += 250;
  in.Data = answer;
  in.UrbLength = 128;
  sent.push_back(in);
  // A failed write on 0x02 with status -19, no data and a URB length of 0 must come back with its
  // status and empty data.
  UsbPacket failed = in;
  failed.Endpoint = 0x02;
  failed.Status = -19;
  failed.Data = {};
  failed.UrbLength = 0;
  sent.push_back(failed);

  TPcapngWriter writer;
  ASSERT_TRUE(writer.Open(path)) << writer.Error();
  for (const UsbPacket& p : sent) ASSERT_TRUE(writer.Write(p));
  ASSERT_TRUE(writer.Close()) << writer.Error();

  std::vector<UsbPacket> got;
  std::vector<ByteVec> data;
  const CaptureReadResult r = ReadCaptureFile(path, [&](const UsbPacket& p) {
    got.push_back(p);
    data.emplace_back(p.Data.begin(), p.Data.end());
  });
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].TimeUs, sent[i].TimeUs);
    EXPECT_EQ(got[i].Event, sent[i].Event);
    EXPECT_EQ(got[i].Endpoint, sent[i].Endpoint);
    EXPECT_EQ(got[i].Bus, sent[i].Bus);
    EXPECT_EQ(got[i].Device, sent[i].Device);
    EXPECT_EQ(got[i].Status, sent[i].Status);
    EXPECT_EQ(data[i], ByteVec(sent[i].Data.begin(), sent[i].Data.end()));
  }

  TPcapngWriter bad;
  // Opening in a directory that doesn't exist must fail, with the system's message in Error.
  EXPECT_FALSE(bad.Open(dir.filePath("missing/x.pcapng").toStdString()));
  EXPECT_THAT(bad.Error(), HasSubstr("No such file"));
}

// A file of five packets cut at every length: packets before the cut are
// read; a cut inside a block is an error; nothing is read past the cut.
TEST(Pcapng, CutAnywhereKeepsThePacketsBefore) {
  // The file is the header (section and interface) followed by five packet blocks; ends records
  // the offset after each one.
  ByteVec file = ToBytes(TPcapngWriter::FileHeader());
  std::vector<std::size_t> ends;  // where each packet block ends
  const std::size_t headerEnd = file.size();
  for (int i = 0; i < 5; ++i) {
    UsbPacket p = Fader();
    p.TimeUs += i;
    const std::string block = TPcapngWriter::PacketBlock(p);
    file.insert(file.end(), block.begin(), block.end());
    ends.push_back(file.size());
  }
  // Cuts run from 0, the empty file, up to the whole file.
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ByteVec part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    const Collected c = Read(part);
    // The packets expected are those whose block ends at or before the cut.
    const std::size_t whole = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= cut; }));
    EXPECT_EQ(c.Packets.size(), whole);
    // A read succeeds only when the cut falls on a block boundary: after the section header alone
    // (its length at offset 4), after the interface block, or after a packet. Cut 0 is an error,
    // since an empty file is refused.
    const bool boundary = cut == headerEnd || std::find(ends.begin(), ends.end(), cut) != ends.end() ||
                          cut == static_cast<std::size_t>(LE32(file, 4));  // after the section header
    EXPECT_EQ(c.Result.Ok, boundary) << c.Result.Error;
    if (!c.Result.Ok) {
      EXPECT_FALSE(c.Result.Error.empty());
    }
  }
}

TEST(Pcapng, DamagedFilesAreErrorsWithThePacketsBefore) {
  test::Pcapng good;
  good.Section().Interface(220);
  test::Usbmon u;
  u.Data = ByteVec(128, 1);
  good.Usb(0, 1, u).Usb(0, 2, u);
  // Boundaries gives the start of each block and the end of the file, so at[2] and at[3] are where
  // packets 1 and 2 begin.
  const std::vector<std::size_t> at = good.Boundaries();  // SHB, IDB, packet 1, packet 2, end
  const std::size_t second = at[3];

  struct Case {
    const char* What;
    std::function<void(ByteVec&)> Damage;
    std::size_t Packets;
    const char* Error;
  };
  // Writes v little-endian, the order in which this builder writes the file.
  auto put32 = [](ByteVec& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Packet 2's block is damaged through offsets from its start (4 total length, 8 interface id, 20
  // captured length, 24 length on the wire), so packet 1 is still read; damage to the header or
  // interface gives no packets.
  const Case cases[] = {
      {"wrong magic", [](ByteVec& b) { b[0] = 'X'; }, 0, "not a pcapng or pcap file"},
      {"wrong byte-order magic", [](ByteVec& b) { b[8] = 0; }, 0, "no valid byte-order magic"},
      {"pcapng version 2", [](ByteVec& b) { b[12] = 2; }, 0, "version 2"},
      {"length not a multiple of 4", [&](ByteVec& b) { put32(b, second + 4, 150); }, 1, "invalid length (150)"},
      {"length below a block's least", [&](ByteVec& b) { put32(b, second + 4, 8); }, 1, "invalid length (8)"},
      {"length of 2 GB", [&](ByteVec& b) { put32(b, second + 4, 0x7FFFFFF0); }, 1, "invalid length"},
      {"length past the file", [&](ByteVec& b) { put32(b, second + 4, 4096); }, 1, "ends inside the block"},
      {"trailing length differs", [&](ByteVec& b) { put32(b, at[4] - 4, 12); }, 1, "differs from its start"},
      {"packet longer than its block", [&](ByteVec& b) { put32(b, second + 20, 4000); }, 1, "claims 4000 bytes"},
      {"unknown interface", [&](ByteVec& b) { put32(b, second + 8, 7); }, 1, "names interface 7"},
      {"packet shorter than a usbmon header",
       [&](ByteVec& b) {
         // Both lengths are set to 10, below the usbmon header, so the only error is the short
         // header.
         put32(b, second + 20, 10);
         put32(b, second + 24, 10);
       },
       1, "shorter than its usbmon header"},
      {"no section header", [&](ByteVec& b) { b.erase(b.begin(), b.begin() + static_cast<long>(at[1])); }, 0,
       "not a pcapng or pcap file (it starts with 01 00 00 00)"},
      {"packet before any interface",
       [&](ByteVec& b) { b.erase(b.begin() + static_cast<long>(at[1]), b.begin() + static_cast<long>(at[2])); }, 0,
       "names interface 0"},
      {"empty file", [](ByteVec& b) { b.clear(); }, 0, "empty"},
      {"three bytes", [](ByteVec& b) { b.resize(3); }, 0, "too short"},
  };
  // Each case damages a fresh copy of the good file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ByteVec file = good.Get();
    c.Damage(file);
    const Collected r = Read(file);
    EXPECT_FALSE(r.Result.Ok);
    EXPECT_THAT(r.Result.Error, HasSubstr(c.Error));
    EXPECT_EQ(r.Packets.size(), c.Packets);
  }
}

// What a capture tool writes on a usbmon interface: a big-endian section,
// nanosecond time stamps, other link types and blocks, both usbmon header
// sizes, submissions and completions, control transfers and other devices.
TEST(Pcapng, ReadsWhatAUsbmonCaptureHolds) {
  // A big-endian section. Interface 0 has link type 220 and takes nanosecond times, as t0 shows;
  // interface 1 has link type 1, and interface 2 has link type 189 with microsecond times.
  test::Pcapng f(/*big=*/true);
  f.Section().Interface(220, 9).Interface(1).Interface(189);
  // The handshake answer: opcode, 1, 94, then the firmware signature from byte 4 in 128 bytes.
  const ByteVec handshake = [] {
    ByteVec b(128, 0);
    b[0] = MPU_OP_FIRMWARE_INFO;
    b[1] = 1;
    b[2] = 94;
    const auto& sig = TMPUFirmwareInfoMsg::kSignature;
    std::copy(sig.begin(), sig.end(), b.begin() + 4);
    return b;
  }();
  // Events without data claim a 128-byte URB length; events with data claim 0. Transfer defaults
  // to 3 (bulk).
  auto usb = [](char event, std::uint8_t ep, std::uint8_t dev, ByteVec data, std::uint8_t transfer = 3) {
    test::Usbmon u;
    u.Event = event;
    u.Endpoint = ep;
    u.Device = dev;
    u.Transfer = transfer;
    u.Length = data.empty() ? 128 : 0;
    u.Data = std::move(data);
    return u;
  };
  const std::uint64_t t0 = 1700000000123456789ull;  // nanoseconds
  f.Usb(0, t0, usb('S', 0x01, 5, ByteVec{0xC1, 1, 0, 0}));   // handshake request
  f.Usb(0, t0 + 1000, usb('C', 0x01, 5, {}));                // its completion: no data
  f.Usb(0, t0 + 2000, usb('S', 0x81, 5, {}));                // read submitted: no data
  f.Usb(0, t0 + 3000, usb('C', 0x81, 5, handshake));         // the answer
  f.Packet(1, 5, ByteVec(60, 0xEE));                         // an Ethernet frame
  f.Block(4, ByteVec(8, 0));                                  // name resolution
  f.Block(0x40000BAD, ByteVec(4, 0));                         // a custom block
  f.Usb(0, t0 + 4000, usb('C', 0x80, 5, ByteVec(18, 1), 2));  // a control transfer
  f.Usb(0, t0 + 5000, usb('C', 0x81, 9, ByteVec(64, 7)));     // another device on 0x81
  test::Usbmon meter = usb('C', 0x82, 5, ByteVec{0x55, 0, 2, 0, 0xF0, 0xE8});
  meter.Header48 = true;
  f.Usb(2, 77, meter);  // microsecond interface, 48-byte header

  // Only the seven usbmon packets reach the callback. The Ethernet frame is counted as skipped,
  // while the name-resolution and custom blocks are passed over without being counted.
  const Collected all = Read(f.Get());
  ASSERT_TRUE(all.Result.Ok) << all.Result.Error;
  EXPECT_EQ(all.Packets.size(), 7u);
  EXPECT_EQ(all.Result.Skipped, 1u);  // the Ethernet frame
  // 1700000000123456789 ns is cut to 1700000000123456 µs.
  EXPECT_EQ(all.Packets[0].TimeUs, 1700000000123456);
  EXPECT_EQ(all.Packets[0].Bus, 2);
  EXPECT_EQ(all.Data[3], handshake);
  // Interface 2 records its time of 77 as microseconds, so it comes back unchanged.
  EXPECT_EQ(all.Packets[6].TimeUs, 77);
  EXPECT_EQ(all.Data[6], ByteVec({0x55, 0, 2, 0, 0xF0, 0xE8}));

  TFrameStore store;
  // Loading keeps the frames with data from the device that answered the handshake. The completion
  // and read submission without data, the control transfer on 0x80, and device 9's packet are
  // dropped, and device 9 is counted as another device.
  const LoadResult r = LoadCaptureBytes(f.Get(), store);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Device, 5);  // the device that answered the handshake
  EXPECT_EQ(r.OtherDevices, 1u);
  ASSERT_EQ(store.Size(), 3u);  // request, answer, metering block
  std::vector<std::uint8_t> scratch;
  EXPECT_EQ(store.At(store.Begin()).Endpoint, 0x01);
  EXPECT_EQ(ByteVec(store.Bytes(store.Begin() + 1, scratch).begin(), store.Bytes(store.Begin() + 1, scratch).end()),
            handshake);
  EXPECT_EQ(store.At(store.Begin() + 2).Endpoint, 0x82);
}

TEST(Pcapng, ClassicPcapInEitherByteOrder) {
  for (const bool big : {false, true}) {
    for (const bool nano : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big" : "little") + (nano ? " ns" : " us"));
      test::Bytes b(big);
      // The classic pcap header: the magic (0xA1B2C3D4 for microseconds, 0xA1B23C4D for
      // nanoseconds), version 2.4, two zero fields, a snapshot length of 262144 and link type 220.
      b.U32(nano ? 0xA1B23C4D : 0xA1B2C3D4).U16(2).U16(4).U32(0).U32(0).U32(262144).U32(220);
      test::Usbmon u;
      u.Data = {0xC2, 1, 57, 0};
      const ByteVec packet = test::UsbmonPacket(u, big);
      // The record header: seconds, then a fraction of 5 µs (5000 ns in the nanosecond case), then
      // captured and original lengths, then the usbmon packet.
      b.U32(1700000000).U32(nano ? 5000 : 5).U32(static_cast<std::uint32_t>(packet.size()))
          .U32(static_cast<std::uint32_t>(packet.size())).Raw(packet);
      const Collected c = Read(b.Get());
      ASSERT_TRUE(c.Result.Ok) << c.Result.Error;
      ASSERT_EQ(c.Packets.size(), 1u);
      // Both resolutions read back as 1700000000 s plus 5 µs.
      EXPECT_EQ(c.Packets[0].TimeUs, 1700000000000005);
      EXPECT_EQ(c.Data[0], u.Data);
      // Cut inside the packet record.
      ByteVec cut = b.Get();
      // Dropping the last 3 bytes leaves the record header claiming more than the file holds.
      cut.resize(cut.size() - 3);
      const Collected d = Read(cut);
      EXPECT_FALSE(d.Result.Ok);
      EXPECT_THAT(d.Result.Error, HasSubstr("ends inside the packet"));
    }
  }
}

}  // namespace
}  // namespace mpu::capture
