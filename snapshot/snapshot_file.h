// Snapshot files: JSON with a schema version (layout in README.md). The
// writer puts the settings in catalogue order, one per line; the reader
// (QtCore's JSON parser) takes nothing on trust: the file's size, nesting,
// list lengths, every key and every value are checked, and anything wrong
// refuses the whole file with a message that names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "snapshot/snapshot.h"

namespace mpu::snapshot {

// The largest file read (a full snapshot of the largest unit is far below).
inline constexpr std::size_t kMaxFileBytes = 4u << 20;
// The deepest nesting of objects and lists the layout has, with room.
inline constexpr int kMaxNesting = 8;

std::string WriteSnapshot(const Snapshot& snapshot);

struct ReadResult {
  std::optional<Snapshot> Snap;
  std::string Error;  // why the file was refused
};
ReadResult ReadSnapshot(std::string_view bytes);

// The file at `path`, read with the size bound.
ReadResult LoadSnapshotFile(const std::string& path);
// Writes the file in one piece: a failed write leaves an older file as it
// was. Returns the error, empty on success.
std::string SaveSnapshotFile(const std::string& path, const Snapshot& snapshot);

// What the file marks as not readable, by family (the unit has no request
// that reports it).
std::vector<std::string> NotReadable(Family family);

}  // namespace mpu::snapshot
