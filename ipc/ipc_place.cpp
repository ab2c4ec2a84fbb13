/*
 * Chooses and prepares the folders that hold the IPC sockets, and maps names to socket paths
 * inside them. A per-user runtime folder is preferred when its base passes an ownership and
 * permission check. When no base passes, or when a server admits a group, a per-uid folder under
 * /tmp is used instead. PreparePlace creates and tightens a folder through one descriptor,
 * InspectPlace only checks it, and NamePath escapes and, when needed, shortens a name so the path
 * fits kMaxSocketPath.
 */
#include "ipc/ipc_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mpu::ipc {
namespace {

// A 64-bit FNV-1a hash over the raw bytes of the name, used only to tag shortened file names.
std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// A runtime directory that only this user controls.
bool TrustedRuntimeDir(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder is refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string Why(const std::string& dir, const std::string& what) { return "\"" + dir + "\" " + what; }

}  // namespace

std::optional<std::string> RuntimePlace() {
  // Room for the folder and a name of some length within a socket address.
  constexpr std::size_t kMaxBase = 64;
  std::vector<std::string> bases;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') bases.emplace_back(xdg);
  bases.push_back("/run/user/" + std::to_string(::geteuid()));
  for (std::string base : bases) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.size() <= kMaxBase && TrustedRuntimeDir(base)) return base + "/" + kPlaceFolderName;
  }
  return std::nullopt;
}

std::string SharedPlace(uid_t uid) { return "/tmp/" + std::string(kPlaceFolderName) + "-" + std::to_string(uid); }

std::string ServerPlace(bool groupAllowed) {
  // With groupAllowed the runtime folder is skipped and the per-uid /tmp folder is always used.
  if (!groupAllowed)
    if (auto runtime = RuntimePlace()) return *runtime;
  return SharedPlace(::geteuid());
}

std::vector<std::string> ClientPlaces() {
  std::vector<std::string> places;
  if (auto runtime = RuntimePlace()) places.push_back(*runtime);
  // Clients try the runtime folder first, then the /tmp one, the two places ServerPlace can pick.
  places.push_back(SharedPlace(::geteuid()));
  return places;
}

std::optional<TPlaceInfo> InspectPlace(const std::string& dir, std::string& why) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    why = Why(dir, std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = Why(dir, "is not a folder");
    return std::nullopt;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = Why(dir, "may be written by others than its owner");
    return std::nullopt;
  }
  return TPlaceInfo{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

bool PreparePlace(const std::string& dir, std::optional<gid_t> group, std::string& why) {
  // An existing entry is accepted here and checked below through the opened descriptor.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = Why(dir, std::string("cannot be made: ") + std::strerror(errno));
    return false;
  }
  // Opened without following a link, so that what is checked is what is
  // changed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = Why(dir, errno == ELOOP || errno == ENOTDIR ? "is not a folder" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    why = Why(dir, std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    why = Why(dir, "belongs to user " + std::to_string(st.st_uid) +
                       ", not to this user: remove it, or start the tool with a runtime directory "
                       "(XDG_RUNTIME_DIR)");
    ok = false;
  } else if (group && st.st_gid != *group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
    why = Why(dir, "cannot be given to group " + std::to_string(*group) + ": " + std::strerror(errno));
    ok = false;
  } else if (const mode_t want = group ? 0710 : 0700 | (st.st_mode & 0050);
             (st.st_mode & 07777) != want && ::fchmod(fd, want) != 0) {
    // Without a group the folder is never narrowed for one that a server
    // lets in meanwhile.
    why = Why(dir, std::string("cannot be protected: ") + std::strerror(errno));
    ok = false;
  }
  ::close(fd);
  return ok;
}

std::string NamePath(std::string_view name, const std::string& dir) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string file;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Example: ".a/b" becomes "%2Ea%2Fb"; a leading dot, slashes, percent signs and control
    // characters are escaped so the name stays one non-hidden entry in dir.
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      file += hex;
    } else {
      file += static_cast<char>(c);
    }
  }
  if (file.empty()) file = "%00";
  const std::size_t used = dir.size() + 1;
  // A name that is too long keeps its first part and ends in "#" plus 16 hex digits of the
  // unescaped name's hash, so the end still depends on the whole name; this happens only if at
  // least 8 name characters still fit.
  if (used + file.size() > kMaxSocketPath && used + 17 + 8 <= kMaxSocketPath) {
    char hash[18];
    std::snprintf(hash, sizeof hash, "#%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
    file = file.substr(0, kMaxSocketPath - used - 17) + hash;
  }
  return dir + "/" + file;
}

std::string MeteringPath(std::string_view name, const std::string& dir) {
  if (!name.empty() && name.front() == '/') {
    // An absolute path with a further slash is used unchanged, without the suffix; "/name" is
    // treated as the plain name.
    if (name.find('/', 1) != std::string_view::npos) return std::string(name);
    name.remove_prefix(1);
  }
  return NamePath(std::string(name) + kMeteringSuffix, dir);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Examples: "a/b" gives "a", "/x" gives "/", and "x" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace mpu::ipc
