/*
 * These tests cover the byte streams. The memory stream's capacity growth is checked directly, and
 * the behaviour both kinds share runs once per kind through a parameterized suite. For the
 * temporary file stream, they check that its file is unlinked at once and that bytes written into
 * its mapping through AppendRoom then Appended become part of the stream.
 */
#include "ipc/byte_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "tests/ipc/ipc_test_support.h"

namespace mpu::ipc {
namespace {

// Below 65536, the capacity is the request plus 65535: 1 → 65536, 4096 → 69631, 65535 → 131070.
// From 65536 up it is the request times 1.25: 65536 → 81920, 200000 → 250000.
TEST(FastMemStream, GrowsByAFixedStepForSmallRequestsAndByAQuarterForLargeOnes) {
  struct Case {
    std::size_t request, capacity;
  };
  for (const Case c : {Case{1, 65536}, Case{4096, 69631}, Case{65535, 131070}, Case{65536, 81920},
                       Case{200000, 250000}}) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(TFastMemStream::GrownCapacity(c.request), c.capacity);
    TFastMemStream s;
    s.SetCapacity(c.request);
    EXPECT_EQ(s.Capacity(), c.capacity);
  }
}

TEST(FastMemStream, KeepsItsBlockForSmallerRequestsAndFreesItForZero) {
  TFastMemStream s;
  s.SetCapacity(100);
  const std::uint8_t* block = s.Data();
  s.SetCapacity(50);
  EXPECT_EQ(s.Data(), block);
  // 65635 is the earlier request of 100 plus 65535. The smaller request of 50 kept both the block
  // and the capacity.
  EXPECT_EQ(s.Capacity(), 65635u);
  s.SetCapacity(0);
  EXPECT_EQ(s.Data(), nullptr);
  EXPECT_EQ(s.Capacity(), 0u);
}

// SetSize(70000) goes past the first block's 66535 bytes of capacity. The first 1000 bytes survive
// and bytes 1000 to 69999 read as zero.
TEST(FastMemStream, GrowingKeepsTheContentAndZeroFillsTheRest) {
  TFastMemStream s;
  const auto first = test::Pattern(1000, 3);
  s.Write(first);
  s.SetSize(70000);  // beyond the first block
  const auto all = s.ReadAll();
  ASSERT_EQ(all.size(), 70000u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 1000, all.end(), [](std::uint8_t b) { return b == 0; }));
}

// The behaviour both stream kinds share.
class ByteStreamKinds : public ::testing::TestWithParam<const char*> {
 protected:
  std::unique_ptr<TByteStream> Make() {
    if (std::string(GetParam()) == "memory") return std::make_unique<TFastMemStream>();
    auto file = TTempFileStream::Create();
    // Creating the file can fail and return null. The caller's ASSERT_NE stops the test in that
    // case.
    EXPECT_NE(file, nullptr);
    return file;
  }
};

TEST_P(ByteStreamKinds, WritesReadsAndSeeks) {
  auto s = Make();
  ASSERT_NE(s, nullptr);
  const auto data = test::Pattern(150000, 9);
  // The data is written in two parts so the second write has to grow the stream past 100000 bytes.
  s->Write(std::span(data).first(100000));
  s->Write(std::span(data).subspan(100000));
  EXPECT_EQ(s->Size(), data.size());
  EXPECT_EQ(s->Position(), data.size());
  EXPECT_EQ(s->ReadAll(), data);

  s->Seek(10);
  std::array<std::uint8_t, 4> four{};
  EXPECT_EQ(s->Read(four), 4u);
  EXPECT_EQ(four[0], data[10]);
  const std::array<std::uint8_t, 2> over{0xAA, 0xBB};
  s->Seek(12);
  s->Write(over);  // overwrites in place
  EXPECT_EQ(s->Size(), data.size());
  // A seek past the end stops at Size(), and a read from there returns 0 bytes.
  s->Seek(s->Size() + 100);  // clamped to the end
  EXPECT_EQ(s->Position(), data.size());
  EXPECT_EQ(s->Read(four), 0u);

  s->Seek(0);
  auto all = s->ReadAll();
  EXPECT_EQ(all[12], 0xAA);
  EXPECT_EQ(all[13], 0xBB);

  s->Clear();
  EXPECT_EQ(s->Size(), 0u);
  EXPECT_TRUE(s->ReadAll().empty());
}

INSTANTIATE_TEST_SUITE_P(Both, ByteStreamKinds, ::testing::Values("memory", "file"));

TEST(TempFileStream, HasNoNameAndFailsCleanlyWithoutADirectory) {
  auto s = TTempFileStream::Create();
  ASSERT_NE(s, nullptr);
  struct stat st {};
  ASSERT_EQ(::fstat(s->Handle(), &st), 0);
  // A link count of 0 means the file was unlinked right after creation and lives only through the
  // open handle.
  EXPECT_EQ(st.st_nlink, 0u);  // gone from the file system already

  EXPECT_EQ(TTempFileStream::CreateIn("/nonexistent-dir-for-ipc-tests"), nullptr);
}

// AppendRoom(n) returns n writable bytes at the end of the stream, and Appended(n) makes them part
// of it. The 3 MiB pattern is copied in chunks of 65534 bytes, which forces the mapping to grow.
TEST(TempFileStream, BytesReceivedIntoItsMappingJoinTheStreamAndARewoundFileIsOverwritten) {
  auto s = TTempFileStream::Create();
  ASSERT_NE(s, nullptr);
  const auto first = test::Pattern(3 << 20, 1);  // past the first mapping: it grows
  std::size_t done = 0;
  while (done < first.size()) {
    const std::size_t n = std::min<std::size_t>(65534, first.size() - done);
    const auto room = s->AppendRoom(n);
    ASSERT_EQ(room.size(), n);
    std::copy_n(first.begin() + static_cast<std::ptrdiff_t>(done), n, room.begin());
    s->Appended(n);
    done += n;
  }
  const auto tail = test::Pattern(10, 2);
  s->Write(tail);  // written the other way, after them
  EXPECT_EQ(s->Size(), first.size() + tail.size());
  auto all = s->ReadAll();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + static_cast<std::ptrdiff_t>(first.size())));

  // Used again: only the new bytes are the stream, the file keeps its blocks.
  const std::uint64_t length = s->FileSize();
  // Rewind sets Size to 0 but keeps the file's length. The later check shows FileSize is unchanged
  // after new bytes are appended.
  s->Rewind();
  EXPECT_EQ(s->Size(), 0u);
  const auto second = test::Pattern(5000, 3);
  const auto room = s->AppendRoom(second.size());
  ASSERT_EQ(room.size(), second.size());
  std::copy(second.begin(), second.end(), room.begin());
  s->Appended(second.size());
  EXPECT_EQ(s->ReadAll(), second);
  EXPECT_EQ(s->FileSize(), length);

  s->Clear();
  // Clear, unlike Rewind, truncates the file to 0 bytes.
  EXPECT_EQ(s->FileSize(), 0u);
  EXPECT_TRUE(s->ReadAll().empty());
}

}  // namespace
}  // namespace mpu::ipc
