// The tool's place: the file a name stands for, and the folders that are
// used, made or refused.
#include "ipc/ipc_place.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/ipc/ipc_test_support.h"

namespace mpu::ipc {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr gid_t kGroup = 60123;

TEST(IpcPlace, NamesBecomeFilesOfTheFolderThatCannotLeaveIt) {
  const std::string dir = "/tmp/aldrane-mpu-tool-1000";
  const struct {
    std::string name, path;
  } cases[] = {
      {"$ALDR_MPU_IPCSRV$", dir + "/$ALDR_MPU_IPCSRV$"},
      {"a/b", dir + "/a%2Fb"},
      {"..", dir + "/%2E."},
      {".hidden", dir + "/%2Ehidden"},
      {"50%", dir + "/50%25"},
      {std::string("line\nbreak"), dir + "/line%0Abreak"},
      {"/elsewhere/pipe", "/elsewhere/pipe"},  // an absolute name is a path
  };
  for (const auto& c : cases) EXPECT_EQ(NamePath(c.name, dir), c.path) << c.name;

  // Too long for a socket address: cut, with a hash that keeps names apart.
  const std::string longA = std::string(200, 'n') + "a", longB = std::string(200, 'n') + "b";
  const std::string a = NamePath(longA, dir), b = NamePath(longB, dir);
  EXPECT_LE(a.size(), kMaxSocketPath);
  EXPECT_EQ(a.substr(0, dir.size() + 1), dir + "/");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), b.size());

  EXPECT_EQ(MeteringPath("/$ALDR_SRV_METERDATA$", dir), dir + "/$ALDR_SRV_METERDATA$.shm");
  EXPECT_EQ(MeteringPath("meters", dir), dir + "/meters.shm");
  EXPECT_EQ(MeteringPath("/other/folder/meters", dir), "/other/folder/meters");
  EXPECT_EQ(FolderOf(dir + "/x"), dir);
}

TEST(IpcPlace, TheRuntimeDirectoryIsUsedOnlyWhenNobodyElseCanWriteIt) {
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  test::TTestFolder runtime(0700), open(0777);
  ASSERT_EQ(::chmod(open.Path().c_str(), 0777), 0);

  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  EXPECT_EQ(RuntimePlace(), runtime.Path() + "/aldrane-mpu-tool");
  EXPECT_EQ(ServerPlace(false), runtime.Path() + "/aldrane-mpu-tool");
  EXPECT_EQ(ServerPlace(true), SharedPlace(::geteuid()));  // a group cannot reach into it
  EXPECT_EQ(ClientPlaces().front(), runtime.Path() + "/aldrane-mpu-tool");
  EXPECT_EQ(ClientPlaces().back(), SharedPlace(::geteuid()));

  ::setenv("XDG_RUNTIME_DIR", open.Path().c_str(), 1);
  EXPECT_NE(RuntimePlace(), open.Path() + "/aldrane-mpu-tool");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ClientPlaces().back(), "/tmp/aldrane-mpu-tool-" + std::to_string(::geteuid()));
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

TEST(IpcPlace, AFolderIsMadeForThisUserAndOneOfAnyoneElseIsNeverUsedOrTouched) {
  test::TTestFolder tmp(01777);
  ASSERT_EQ(::chmod(tmp.Path().c_str(), 01777), 0);
  std::string why;
  struct stat st {};

  // Made, and opened to the group when one is allowed.
  const std::string mine = tmp.File("mine");
  ASSERT_TRUE(PreparePlace(mine, std::nullopt, why)) << why;
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  if (::geteuid() == 0) {
    ASSERT_TRUE(PreparePlace(mine, kGroup, why)) << why;
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0710u);
    EXPECT_EQ(st.st_gid, kGroup);
    // Without a group it is not narrowed for a server that lets one in.
    ASSERT_TRUE(PreparePlace(mine, std::nullopt, why)) << why;
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0710u);
  }
  // One of this user that others could write is closed.
  ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
  EXPECT_FALSE(InspectPlace(mine, why));
  ASSERT_TRUE(PreparePlace(mine, std::nullopt, why)) << why;
  EXPECT_TRUE(InspectPlace(mine, why)) << why;

  // What is not a folder of this user is refused as it is.
  const std::string link = tmp.File("link"), file = tmp.File("file");
  ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  EXPECT_FALSE(PreparePlace(link, std::nullopt, why));
  EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
  EXPECT_FALSE(PreparePlace(file, std::nullopt, why));
  EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder as another user (uid 65534)";
  const std::string theirs = tmp.File("theirs");
  ASSERT_EQ(test::RunAsUser(kNobody, kNoGroup, {}, [&] { return ::mkdir(theirs.c_str(), 0777) == 0 ? 0 : 1; }), 0);
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  const mode_t before = st.st_mode;
  EXPECT_FALSE(PreparePlace(theirs, std::nullopt, why));
  EXPECT_NE(why.find("belongs to user 65534"), std::string::npos) << why;
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, before);
  EXPECT_EQ(st.st_uid, kNobody);
}

}  // namespace
}  // namespace mpu::ipc
