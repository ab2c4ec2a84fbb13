// Where the tool's local names live. The pipe, the shared meters and the
// single-instance guard are files in a folder that only the tool's user can
// create in (and, when the IPC server allows one, a group can reach), never
// names in a namespace every local user shares: another user can neither
// take a name first nor stand in for the tool.
//
// The folder ("place") of a user:
//   - the runtime place: "aldrane-mpu-tool" in $XDG_RUNTIME_DIR, or in
//     /run/user/<uid> when the variable is missing, each only when it is a
//     real folder of this user that nobody else may write;
//   - the shared place: /tmp/aldrane-mpu-tool-<uid>, used when there is no
//     runtime place and by a server that lets a group in (a runtime
//     directory is private to its user, so a group cannot reach into it).
// A place is used only when it is a real folder (no symbolic link) of its
// user that nobody else may write; the server makes it 0700, or 0710 owned
// by the allowed group.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mpu::ipc {

inline constexpr const char* kPlaceFolderName = "aldrane-mpu-tool";
// Room for a socket's path (sun_path less its terminating NUL).
inline constexpr std::size_t kMaxSocketPath = 107;

// The runtime place of this process's user, or nullopt when it has no
// trustworthy runtime directory.
std::optional<std::string> RuntimePlace();
// The shared place of user `uid`.
std::string SharedPlace(uid_t uid);
// The folder this user's server uses: the runtime place, or the shared
// place when there is none or a group is allowed.
std::string ServerPlace(bool groupAllowed);
// Where this user's clients look for a server, in order (runtime place
// first).
std::vector<std::string> ClientPlaces();

// Owner, group and mode of a folder that only its owner may change: a real
// directory, not writable by its group or others. nullopt with `why`.
struct TPlaceInfo {
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;
};
std::optional<TPlaceInfo> InspectPlace(const std::string& dir, std::string& why);
// Makes the folder (its last component) when missing and checks that it is
// this user's; then sets it to 0710 owned by `group`, or without a group
// takes away every right of others (a group's stays, for a server that
// lets one in). False with `why` otherwise (a folder of another user is
// never touched).
bool PreparePlace(const std::string& dir, std::optional<gid_t> group, std::string& why);

// The path a name stands for: an absolute path as it is; a bare name as a
// file of `dir`. In the file name '/', '%', control characters and a
// leading '.' are written as %XX; a path longer than a socket address holds
// keeps the start of the name, '#' and 16 hex digits of the 64-bit FNV-1a
// hash of the whole name.
std::string NamePath(std::string_view name, const std::string& dir);
// The path of a shared memory name beside a pipe in `dir`: "/NAME" (the
// shared memory convention) and "NAME" are the file NAME.shm of `dir` (the
// suffix keeps it apart from a pipe of the same name); a name with more
// than one component is an absolute path.
inline constexpr const char* kMeteringSuffix = ".shm";
std::string MeteringPath(std::string_view name, const std::string& dir);
// The folder part of a path ("/" for a file of the root).
std::string FolderOf(const std::string& path);

}  // namespace mpu::ipc
