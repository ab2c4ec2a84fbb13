/*
 * Reads the credentials of the process at the other end of an AF_UNIX socket and applies the
 * pipe's access rules to them. PeerAllowed is the server's rule: root or this process's effective
 * user always pass, and with a group set, a peer whose primary gid or one of its supplementary
 * groups (read from the kernel) is that group. ServerPeerAccepted is the client's rule. It also
 * accepts a server of another user when the pipe's folder is that user's, grants its group search,
 * and that group is one of this process's. LookUpGroup turns a group name or decimal id into the
 * gid these checks take.
 */
#include "ipc/peer_access.h"

#include "ipc/ipc_place.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace mpu::ipc {

// SO_PEERCRED reports what the kernel recorded at connect time; a returned length other than
// sizeof(ucred) is treated as unreadable too.
std::optional<TPipePeer> PeerOf(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return std::nullopt;
  return TPipePeer{cred.pid, cred.uid, cred.gid};
}

namespace {

// The supplementary groups of the peer of `fd` (empty when they cannot be
// read).
std::vector<gid_t> PeerGroups(int fd) {
  // Starts with room for 64 groups. On ERANGE the kernel has written the size it needs into
  // length, and the vector grows to that or to double its size, whichever is larger (100 groups:
  // length 400, size max(100, 128) = 128). After four attempts or any other error the result is
  // empty, so only the primary gid is matched.
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    // The kernel said how much room it needs.
    groups.resize(std::max<std::size_t>(length / sizeof(gid_t), groups.size() * 2));
  }
  return {};
}

}  // namespace

bool PeerAllowed(int fd, const TPipePeer& peer, std::optional<gid_t> group) {
  // Root and the same effective user pass before any group is looked at, so they are accepted even
  // when no group is set.
  if (peer.Uid == 0 || peer.Uid == ::geteuid()) return true;
  if (!group) return false;
  // A matching primary gid makes reading the supplementary list unnecessary.
  if (peer.Gid == *group) return true;
  const std::vector<gid_t> groups = PeerGroups(fd);
  return std::find(groups.begin(), groups.end(), *group) != groups.end();
}

bool CanGiveToGroup(gid_t group) { return ::geteuid() == 0 || ProcessInGroup(group); }

bool ProcessInGroup(gid_t group) {
  if (::getegid() == group) return true;
  // getgroups(0, nullptr) only returns the count; the second call may return fewer entries, so
  // only the first `got` are searched.
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

bool ServerPeerAccepted(const TPipePeer& peer, const std::string& dir, std::string& why) {
  if (peer.Uid == ::geteuid() || peer.Uid == 0) return true;
  std::string folderWhy;
  // InspectPlace already rejects a folder that its group or others may write. S_IXGRP is the
  // search right a 0710 folder gives its group. The folder's reason is discarded, because `why` is
  // set only on refusal.
  if (const auto place = InspectPlace(dir, folderWhy);
      place && place->Owner == peer.Uid && (place->Mode & S_IXGRP) != 0 && ProcessInGroup(place->Group))
    return true;
  why = "it runs as user " + std::to_string(peer.Uid) + " (process " + std::to_string(peer.Pid) +
        "), neither this user (" + std::to_string(::geteuid()) +
        ") nor root nor the owner of a folder shared with one of this user's groups";
  return false;
}

std::optional<gid_t> LookUpGroup(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<char> buffer(4096);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 4096 bytes up to a 1 MiB cap. Past the cap, on another error or when
    // no group has that name, the text is tried as a number.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found != nullptr) return found->gr_gid;
    break;
  }
  // A number names the group with that id, whether or not it has a name.
  unsigned long id = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // Only an all-digit string counts, so "1000x" is rejected and "1000" gives gid 1000 unless a
  // group is named "1000". Ids below (gid_t)-1 pass, which excludes the all-ones value that
  // TPipePeer uses as its unset Gid.
  if (ec == std::errc() && end == name.data() + name.size() && id < static_cast<gid_t>(-1))
    return static_cast<gid_t>(id);
  return std::nullopt;
}

}  // namespace mpu::ipc
