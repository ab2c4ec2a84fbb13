/*
 * Tests the firmware file helpers: default file names per id and which uploads are saved,
 * stripping of trailing 0xFF bytes, saving an image by replacing the file, and loading with a size
 * limit and typed error statuses. The fixture gives each test its own temporary folder and removes
 * it afterwards. Tests that change the umask, the file size limit or the user run that part in a
 * forked child, since these settings belong to the whole process.
 */
#include "device/firmware_files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace mpu {
namespace {

namespace fs = std::filesystem;

// The build number is padded to three digits (7 gives 007, 1234 stays). Id 0x31 has no default
// name yet its uploads are still saved; 0x01 has neither.
TEST(FirmwareFiles, DefaultNames) {
  struct Case {
    std::uint8_t id;
    unsigned major, minor, build;
    const char* name;
  } cases[] = {
      {0x11, 1, 2, 7, "XMOS_FIRMWARE_V1_2_build_007"},
      {0x21, 3, 14, 1234, "ABMAIN_FIRMWARE_V3_14_build_1234"},
      {0x21, 0, 0, 0, "ABMAIN_FIRMWARE_V0_0_build_000"},
      {0x31, 1, 0, 1, ""},
      {0x01, 1, 40, 12, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultFirmwareFileName(c.id, c.major, c.minor, c.build), c.name) << int(c.id);
  EXPECT_TRUE(FirmwareUploadIsSaved(0x11));
  EXPECT_TRUE(FirmwareUploadIsSaved(0x21));
  EXPECT_TRUE(FirmwareUploadIsSaved(0x31));
  EXPECT_FALSE(FirmwareUploadIsSaved(0x01));
  EXPECT_FALSE(FirmwareUploadIsSaved(0x41));
}

// Only the final run of 0xFF counts: 1000 bytes ending in 200 of them give 800. Once the last byte
// is 0x00, that run is inside the image and the length is 1000 again. All 0xFF and empty both give
// 0.
TEST(FirmwareFiles, StrippedLength) {
  std::vector<std::uint8_t> image(1000, 0x5A);
  std::fill(image.end() - 200, image.end(), 0xFF);
  EXPECT_EQ(StrippedFirmwareLength(image), 800u);
  image[999] = 0x00;  // 0xFF inside the image stays
  EXPECT_EQ(StrippedFirmwareLength(image), 1000u);
  EXPECT_EQ(StrippedFirmwareLength(std::vector<std::uint8_t>(64, 0xFF)), 0u);
  EXPECT_EQ(StrippedFirmwareLength({}), 0u);
}

class FirmwareFileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    std::string pattern = (fs::temp_directory_path() / "fwfiles.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // Owner rights come back first because a test leaves the folder without write permission,
    // which would stop remove_all from deleting its entries.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  static std::vector<std::uint8_t> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir;
};

TEST_F(FirmwareFileFolder, SaveReplacesAndLoadReadsBack) {
  const fs::path file = dir / "image.bin";
  std::string error;
  const std::vector<std::uint8_t> first(10, 1), second{1, 2, 3, 0xFF};
  // The second, shorter image must replace the first whole, with none of the first's ten bytes
  // left after it.
  ASSERT_TRUE(SaveFirmwareImage(file.string(), first, error)) << error;
  ASSERT_TRUE(SaveFirmwareImage(file.string(), second, error)) << error;
  EXPECT_EQ(Read(file), second);
  // Only the file itself is left, no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // 4 << 20 is a 4 MiB load limit, far above the four bytes saved.
  const FirmwareImageLoad load = LoadFirmwareImage(file.string(), 4 << 20);
  EXPECT_EQ(load.Result, FirmwareImageLoad::Status::Ok);
  EXPECT_EQ(load.Data, second);
}

// Runs `save` in a child process, as an unprivileged user when the test
// runs as root (root writes into read-only folders), with `fileSizeLimit`
// bytes as the largest file it may write. Returns the child's exit code.
int SaveInChild(const std::function<bool()>& save, rlim_t fileSizeLimit = RLIM_INFINITY) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // an oversized write fails with EFBIG instead
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    // Soft and hard limits are set alike; exit codes 3 and 4 tell a failed setup apart from a
    // failed save (1).
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
    ::_exit(save() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which never matches the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A new image file gets the permissions the user's umask allows (as any
// file the user creates); a file that existed keeps its own.
TEST_F(FirmwareFileFolder, NewFilesHonourTheUmaskOldOnesKeepTheirMode) {
  struct Case {
    mode_t Umask;
    mode_t Mode;
  };
  // A new file's mode is 0666 without the umask bits: 0666 with 022 cleared is 0644, with 077
  // cleared 0600.
  const Case cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {027, 0640}};
  for (const Case& c : cases) {
    // The name holds the umask in decimal, so umask 022 gives new-18.bin.
    const fs::path file = dir / ("new-" + std::to_string(c.Umask) + ".bin");
    // In a child: the umask is the whole process's.
    const pid_t child = ::fork();
    if (child == 0) {
      ::umask(c.Umask);
      std::string error;
      ::_exit(SaveFirmwareImage(file.string(), std::vector<std::uint8_t>(8, 1), error) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.Mode) << std::oct << "umask " << c.Umask;
  }
  // After chmod to 0604, a save must keep 0604 rather than take the umask-derived 0644.
  const fs::path kept = dir / "new-18.bin";  // made under umask 022: 0644
  ::chmod(kept.c_str(), 0604);
  std::string error;
  ASSERT_TRUE(SaveFirmwareImage(kept.string(), std::vector<std::uint8_t>(4, 2), error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST_F(FirmwareFileFolder, FailedSaveKeepsTheOldFile) {
  const fs::path file = dir / "image.bin";
  std::string error;
  ASSERT_TRUE(SaveFirmwareImage(file.string(), std::vector<std::uint8_t>(16, 7), error));
  // The folder may be entered by anybody but written by nobody.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file, fs::perms::all);
  // The child exits 0 only when the save fails and reports the EACCES message.
  EXPECT_EQ(SaveInChild([&] {
              std::string reason;
              return !SaveFirmwareImage(file.string(), std::vector<std::uint8_t>(3, 9), reason) &&
                     reason == std::strerror(EACCES);
            }),
            0);
  EXPECT_EQ(Read(file), std::vector<std::uint8_t>(16, 7));
}

TEST_F(FirmwareFileFolder, FailedWriteKeepsTheOldFile) {
  const fs::path file = dir / "image.bin";
  std::string error;
  ASSERT_TRUE(SaveFirmwareImage(file.string(), std::vector<std::uint8_t>(16, 7), error));
  fs::permissions(dir, fs::perms::all);
  fs::permissions(file, fs::perms::all);
  // The new image does not fit under the file size limit: the write fails
  // half way, and neither the old file nor a temporary is left changed.
  EXPECT_EQ(SaveInChild(
                [&] {
                  std::string reason;
                  // 4096 bytes exceed the 1024 byte limit; with SIGXFSZ ignored the write returns
                  // EFBIG instead of ending the child.
                  return !SaveFirmwareImage(file.string(), std::vector<std::uint8_t>(4096, 9), reason) &&
                         reason == std::strerror(EFBIG);
                },
                1024),
            0);
  EXPECT_EQ(Read(file), std::vector<std::uint8_t>(16, 7));
  // One entry in the folder means no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FirmwareFileFolder, SaveIntoAMissingFolderFails) {
  std::string error;
  // A missing parent folder fails with the ENOENT message; saving onto the folder's own path also
  // fails and leaves the folder in place.
  EXPECT_FALSE(SaveFirmwareImage((dir / "none" / "x.bin").string(), std::vector<std::uint8_t>(3, 9), error));
  EXPECT_EQ(error, std::strerror(ENOENT));
  EXPECT_FALSE(SaveFirmwareImage(dir.string(), std::vector<std::uint8_t>(3, 9), error));
  EXPECT_TRUE(fs::is_directory(dir));
}

// The limit is inclusive: 101 bytes with limit 100 is TooLarge, reports FileSize 101 and returns
// no data, while limit 101 loads. A zero-byte file is Empty, and opening a folder reports EISDIR.
TEST_F(FirmwareFileFolder, LoadErrors) {
  const fs::path empty = dir / "empty.bin", big = dir / "big.bin";
  std::ofstream(empty).close();
  std::ofstream(big, std::ios::binary) << std::string(101, 'x');

  FirmwareImageLoad load = LoadFirmwareImage((dir / "missing.bin").string(), 100);
  EXPECT_EQ(load.Result, FirmwareImageLoad::Status::OpenFailed);
  EXPECT_EQ(load.SystemError, ENOENT);

  load = LoadFirmwareImage(dir.string(), 100);
  EXPECT_EQ(load.Result, FirmwareImageLoad::Status::OpenFailed);
  EXPECT_EQ(load.SystemError, EISDIR);

  EXPECT_EQ(LoadFirmwareImage(empty.string(), 100).Result, FirmwareImageLoad::Status::Empty);

  load = LoadFirmwareImage(big.string(), 100);
  EXPECT_EQ(load.Result, FirmwareImageLoad::Status::TooLarge);
  EXPECT_EQ(load.FileSize, 101u);
  EXPECT_TRUE(load.Data.empty());
  EXPECT_EQ(LoadFirmwareImage(big.string(), 101).Result, FirmwareImageLoad::Status::Ok);
}

}  // namespace
}  // namespace mpu
