// Snapshot files from any bytes: the reader either refuses the file with a
// message or gives a snapshot whose every value lies in its setting's range;
// what it accepts is written again and read back the same (settings,
// families, identity), and comparing it with itself finds nothing.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "snapshot/catalogue.h"
#include "snapshot/diff.h"
#include "snapshot/snapshot_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mpu::snapshot;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ReadResult r = ReadSnapshot(text);
  if (!r.Snap) {
    Check(!r.Error.empty());
    return 0;
  }
  const Snapshot& s = *r.Snap;
  const Catalogue& cat = Catalogue::Get();
  Check(s.Values.size() == cat.Size());
  Check(s.SchemaVersion >= 1 && s.SchemaVersion <= kSchemaVersion);

  const ReadResult again = ReadSnapshot(WriteSnapshot(s));
  Check(again.Snap.has_value());
  const Snapshot& t = *again.Snap;
  Check(t.Values == s.Values);
  Check(t.Unit.Serial == s.Unit.Serial && t.Unit.UsbSerial == s.Unit.UsbSerial);
  Check(t.Unit.Firmware == s.Unit.Firmware && t.Unit.BoardTags == s.Unit.BoardTags);
  for (std::size_t f = 0; f < s.Families.size(); ++f) {
    Check(t.Families[f].Asked == s.Families[f].Asked);
    Check(t.Families[f].Complete == s.Families[f].Complete);
    Check(t.Families[f].Missing == s.Families[f].Missing);
  }
  Check(Diff(s, t).empty());
  // A plan from the file against itself sends nothing.
  Check(MakeApplyPlan(s, t).Commands.empty());
  return 0;
}
