// Who may use the pipe: the peer of a connected socket, and the rule the
// server applies to it. Processes of the server's own user and root are
// accepted; members of one chosen group as well when one is set.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace mpu::ipc {

// The process at the other end of a socket, as the kernel recorded it when
// it connected.
struct TPipePeer {
  pid_t Pid = 0;
  uid_t Uid = static_cast<uid_t>(-1);
  gid_t Gid = static_cast<gid_t>(-1);
};

// The peer of a connected AF_UNIX socket; nullopt when it cannot be read.
std::optional<TPipePeer> PeerOf(int fd);

// True when the peer of `fd` is root, runs as the effective user of this
// process, or (with `group`) has that group as its own or as one of its
// supplementary groups.
bool PeerAllowed(int fd, const TPipePeer& peer, std::optional<gid_t> group);

// True when this process has the group as its effective or one of its
// supplementary groups.
bool ProcessInGroup(gid_t group);
// True when this process may give its files to the group: root, or a
// member.
bool CanGiveToGroup(gid_t group);

// A client's side: whether the process at the other end of its connection
// may be the server it wants. It must run as this process's user or root,
// or as the owner of `dir`, the pipe's folder, when that folder is one
// nobody else may write and belongs to one of this process's groups (a
// server that lets that group in). `why` tells who it is otherwise.
bool ServerPeerAccepted(const TPipePeer& peer, const std::string& dir, std::string& why);

// The id of a group by its name (or by its number given as decimal text);
// nullopt when there is no such group.
std::optional<gid_t> LookUpGroup(const std::string& name);

}  // namespace mpu::ipc
