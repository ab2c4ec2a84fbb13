// The frame store (trailing zeros, the ring limit across byte chunks) and
// the frame filter (its terms and what they let through).
#include <gmock/gmock.h>

#include <vector>

#include "capture/frame_filter.h"
#include "capture/frame_store.h"

namespace mpu::capture {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Bytes is given a scratch buffer it may fill; the result is copied into a ByteVec before that
// buffer goes out of scope.
ByteVec Get(const TFrameStore& s, std::uint64_t n) {
  std::vector<std::uint8_t> scratch;
  const auto b = s.Bytes(n, scratch);
  return ByteVec(b.begin(), b.end());
}

// A stored frame with only its endpoint set, which is all the store and the filter tests need.
StoredFrame At(std::uint8_t endpoint) {
  StoredFrame f;
  f.Endpoint = endpoint;
  return f;
}

TEST(FrameStore, KeepsBytesWithoutTrailingZerosAndGivesThemBack) {
  TFrameStore s;
  ByteVec frame(128, 0);
  frame[0] = 0xC2;
  frame[1] = 1;
  // Only the first two bytes are non-zero, so Kept is 2 while Length stays 128, and reading it
  // back restores the 126 zeros.
  s.Append(At(0x01), frame);
  s.Append(At(0x81), ByteVec(128, 0));
  // An empty frame is stored as well and gives back no bytes.
  s.Append(At(0x81), ByteVec{});
  ASSERT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.At(0).Kept, 2u);
  EXPECT_EQ(s.At(0).Length, 128u);
  EXPECT_EQ(Get(s, 0), frame);
  EXPECT_EQ(Get(s, 1), ByteVec(128, 0));
  EXPECT_TRUE(Get(s, 2).empty());
  std::vector<std::uint8_t> scratch;
  // Head restores zeros past the kept bytes, up to the requested 4; on the empty frame it gives
  // nothing, since the frame holds no bytes.
  EXPECT_EQ(ByteVec(s.Head(0, 4, scratch).begin(), s.Head(0, 4, scratch).end()), ByteVec({0xC2, 1, 0, 0}));
  EXPECT_EQ(s.Head(2, 4, scratch).size(), 0u);

  // Numbering goes on after a clear.
  s.Clear();
  EXPECT_TRUE(s.Empty());
  s.Append(At(0x01), frame);
  // Frame numbers are not reused: after three appends and a Clear, the next frame is number 3.
  EXPECT_EQ(s.Begin(), 3u);
  EXPECT_EQ(Get(s, 3), frame);
}

TEST(FrameStore, TheLimitDropsTheOldestAndTheirChunks) {
  TFrameStore s;
  // The limit counts frames, not bytes.
  s.SetLimit(1000);
  ByteVec packet(512);
  for (std::uint32_t i = 0; i < 5000; ++i) {  // 2.5 MB: several chunks
    // Each byte depends on both the frame number and the byte position, so frame n starts with n+1
    // and ends with n+512 (mod 256), and a wrong frame or a shifted chunk shows up.
    for (std::size_t j = 0; j < packet.size(); ++j) packet[j] = static_cast<std::uint8_t>(i + j + 1);
    s.Append(At(0x82), packet);
  }
  // The oldest go a batch at a time: 1000 are kept, up to 31 more held.
  EXPECT_GE(s.Size(), 1000u);
  // With 5000 appended and 1000 kept, at least 3969 of the first frames are evicted, and Begin
  // equals that count.
  EXPECT_LE(s.Size(), 1031u);
  EXPECT_EQ(s.End(), 5000u);
  EXPECT_EQ(s.Evicted(), s.Begin());
  // The bound allows the kept frame records plus two 1 MiB chunks of bytes.
  EXPECT_LE(s.MemoryBytes(), 1000u * sizeof(StoredFrame) + (2u << 20));  // at most two chunks of 1 MiB
  // Checks the first, a middle and the last kept frame, across chunk boundaries.
  for (std::uint64_t n : {s.Begin(), s.Begin() + 500, s.End() - 1}) {
    const ByteVec b = Get(s, n);
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(b[0], static_cast<std::uint8_t>(n + 1));
    EXPECT_EQ(b[511], static_cast<std::uint8_t>(n + 512));
  }
}

TEST(FrameFilter, TermsOfTheCommandLine) {
  struct Case {
    const char* Term;
    bool Ok;
    const char* Error;
  };
  const Case cases[] = {
      {"dir=in", true, ""},
      {"dir=sideways", false, "dir takes in or out"},
      {"ep=0x81,0x82", true, ""},
      {"ep=0x83", false, "ep takes the pipes"},
      {"op=0x20", true, ""},
      {"op=$20-$2F", true, ""},
      {"op=MPU_OP_HEALTH_INFO", true, ""},
      {"op=health_info", true, ""},
      {"op=0x30-0x20", false, "op takes"},
      {"op=256", false, "op takes"},
      {"metering=no", true, ""},
      {"metering=perhaps", false, "metering takes yes or no"},
      {"text=MIC", true, ""},
      {"colour=red", false, "unknown filter 'colour'"},
      {"dir", false, "is not KEY=VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Term);
    TFrameFilter f;
    std::string error;
    // Acceptance must match, and the error must contain the given text; for accepted terms the
    // empty substring matches any error.
    EXPECT_EQ(f.ParseTerm(c.Term, error), c.Ok);
    EXPECT_THAT(error, ::testing::HasSubstr(c.Error));
  }
  TFrameFilter f;
  std::string error;
  ASSERT_TRUE(f.ParseTerm("op=health_info", error));
  // A lower-case name without the prefix resolves to opcode 0xC2, stored as a range of one.
  EXPECT_EQ(f.Opcodes, std::pair(std::uint8_t{0xC2}, std::uint8_t{0xC2}));
}

TEST(FrameFilter, WhatEachSettingLetsThrough) {
  // Each frame begins with its opcode byte: 0xC2 goes out on 0x01, 0x09 comes back on 0x81, and
  // the 0x55 block comes on 0x82.
  const ByteVec health = {0xC2, 1, 0, 0};
  const ByteVec fader = {0x09, 1, 5, 0, 1, 0, 0xF6, 0xFF, 200};
  const ByteVec meter = {0x55, 0, 1, 0, 0xE8};
  struct Case {
    const char* What;
    std::function<void(TFrameFilter&)> Set;
    std::vector<bool> Shown;  // health out, fader in, metering, a short frame
  };
  const Case cases[] = {
      {"everything", [](TFrameFilter&) {}, {true, true, true, true}},
      {"no metering", [](TFrameFilter& f) { f.Metering = false; }, {true, true, false, true}},
      {"host to unit", [](TFrameFilter& f) { f.UnitToHost = false; }, {true, false, false, false}},
      {"pipe 0x82 only", [](TFrameFilter& f) { f.Pipes = TFrameFilter::PipeBit(0x82); }, {false, false, true, false}},
      {"opcodes 0x01-0x0F", [](TFrameFilter& f) { f.Opcodes = std::pair<std::uint8_t, std::uint8_t>(1, 15); },
       {false, true, false, false}},
      {"text, any case", [](TFrameFilter& f) { f.Text = "value=-10"; }, {false, true, false, false}},
      {"text in the name", [](TFrameFilter& f) { f.Text = "health"; }, {true, false, false, false}},
      {"text in a problem", [](TFrameFilter& f) { f.Text = "short frame"; }, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TFrameFilter f;
    c.Set(f);
    EXPECT_EQ(f.Matches(At(0x01), health), c.Shown[0]);
    EXPECT_EQ(f.Matches(At(0x81), fader), c.Shown[1]);
    EXPECT_EQ(f.Matches(At(0x82), meter), c.Shown[2]);
    // A two-byte frame that is too short to decode carries a "short frame" problem, which the text
    // filter can match.
    EXPECT_EQ(f.Matches(At(0x81), ByteVec{0x09, 1}), c.Shown[3]);
  }
}

}  // namespace
}  // namespace mpu::capture
