/*
 * Builds a simulated unit profile from JSON. ParseProfileJson copies a named built-in profile (the
 * "base" key, "default" when absent) and then overlays each key that is given; the section readers
 * write straight into its SimulatorConfig. Reader checks types, ranges and unknown keys, and keeps
 * only the first problem, with a dotted path to the value. CheckConfig then judges the finished
 * config as a whole. LoadProfileFile reads a file under a size cap, and ResolveProfile tries a
 * built-in name before a file.
 */
#include "simulator/profile_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <set>

#include "protocol/mixer_types.h"
#include "protocol/opcodes.h"

namespace mpu::sim {
namespace {

// Reads one JSON document into a config, remembering the first problem
// with the path of the value ("consoles.list[2].strips").
class Reader {
 public:
  // Only the first failure is kept. Readers go on after a failure, but ParseProfileJson discards
  // the result whenever Error is set.
  QString Error;

  bool Failed() const { return !Error.isEmpty(); }

  void Fail(const QString& where, const QString& what) {
    // A later problem never replaces the first, so the message names the earliest problem found in
    // reading order.
    if (Error.isEmpty()) Error = where + ": " + what;
  }

  // Refuses keys the object may not have.
  void OnlyKeys(const QJsonObject& o, const QString& where, const QStringList& keys) {
    // Every unknown key goes through Fail, but only the first of them is reported.
    for (const QString& k : o.keys())
      if (!keys.contains(k)) Fail(Join(where, k), "unknown key (allowed: " + keys.join(", ") + ")");
  }

  static QString Join(const QString& where, const QString& key) {
    // Top-level reads pass an empty path, so their errors name the key alone, such as "seed".
    // Nested ones read like "consoles.list[2].strips".
    return where.isEmpty() ? key : where + "." + key;
  }

  // An integer in [lo, hi]; `out` untouched when the key is absent.
  template <class T>
  void Int(const QJsonObject& o, const QString& where, const QString& key, long long lo,
           long long hi, T& out) {
    // An absent key leaves out unchanged. A present one must be a JSON number that is whole and
    // within [lo, hi]: 3.5, "7" and true are refused, while 1e2 is taken as 100. The cast to T
    // happens only after the range check.
    if (!o.contains(key)) return;
    const QJsonValue v = o.value(key);
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::floor(d) != d || d < static_cast<double>(lo) ||
        d > static_cast<double>(hi)) {
      Fail(Join(where, key),
           QStringLiteral("an integer from %1 to %2 is expected").arg(lo).arg(hi));
      return;
    }
    out = static_cast<T>(d);
  }

  void Millis(const QJsonObject& o, const QString& where, const QString& key, long long hi,
              std::chrono::milliseconds& out) {
    // The current value is passed in, so an absent key keeps the base profile's duration.
    long long ms = out.count();
    Int(o, where, key, 0, hi, ms);
    out = std::chrono::milliseconds(ms);
  }

  // A string of at most `max` characters, Latin-1 when `latin1`, else
  // printable ASCII.
  bool Text(const QJsonObject& o, const QString& where, const QString& key, int max, bool latin1,
            QString& out) {
    // Returns true only when the key is present and valid, and callers use that to decide whether
    // to overwrite. An absent key returns false without any failure. The length limit is counted
    // in QString characters.
    if (!o.contains(key)) return false;
    const QJsonValue v = o.value(key);
    if (!v.isString()) {
      Fail(Join(where, key), "a string is expected");
      return false;
    }
    const QString s = v.toString();
    if (s.size() > max) {
      Fail(Join(where, key), QStringLiteral("at most %1 characters").arg(max));
      return false;
    }
    for (const QChar c : s) {
      // In the Latin-1 form, 0x20..0xFF is allowed except 0x7F. The ASCII form allows 0x20..0x7E.
      const bool ok = latin1 ? (c.unicode() >= 0x20 && c.unicode() <= 0xFF && c.unicode() != 0x7F)
                             : (c.unicode() >= 0x20 && c.unicode() < 0x7F);
      if (!ok) {
        Fail(Join(where, key),
             latin1 ? "only ISO 8859-1 characters" : "only printable ASCII characters");
        return false;
      }
    }
    out = s;
    return true;
  }

  // A value that is one of `names` (its index) or a number below names.size().
  template <class T>
  void Choice(const QJsonObject& o, const QString& where, const QString& key,
              const QStringList& names, T& out) {
    // A string is lower-cased and matched against the names, which are all lower case, so "LAN"
    // chooses index 1 in {"serial", "lan", "usb"}. A number must be an integer from 0 to the last
    // index.
    if (!o.contains(key)) return;
    const QJsonValue v = o.value(key);
    if (v.isString()) {
      const int i = names.indexOf(v.toString().toLower());
      if (i < 0) return Fail(Join(where, key), "one of " + names.join(", ") + " is expected");
      out = static_cast<T>(i);
      return;
    }
    Int(o, where, key, 0, names.size() - 1, out);
  }

  QJsonObject Object(const QJsonValue& v, const QString& where) {
    // A non-object fails but still yields an empty object, so the reads that follow find no keys
    // and change nothing.
    if (!v.isObject()) Fail(where, "an object is expected");
    return v.toObject();
  }

  QJsonArray Array(const QJsonValue& v, const QString& where, int max) {
    if (!v.isArray()) {
      Fail(where, "a list is expected");
      return {};
    }
    const QJsonArray a = v.toArray();
    // An overlong list fails but is still returned. The callers' loops stop once Failed() is true.
    if (a.size() > max) Fail(where, QStringLiteral("at most %1 entries").arg(max));
    return a;
  }
};

// "0x" plus hex digits, or decimal digits, is read as a number, and any number above 255 is
// refused rather than looked up as a name. Otherwise only a catalogue's full name matches,
// compared without regard to case.
std::optional<std::uint8_t> Opcode(const QString& text) {
  bool ok = false;
  const uint n = text.startsWith("0x", Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                            : text.toUInt(&ok, 10);
  if (ok)
    return n <= 255 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(n)) : std::nullopt;
  for (const OpcodeInfo& info : OpcodeCatalogue())
    if (text.compare(QLatin1String(info.Name.data(), static_cast<qsizetype>(info.Name.size())),
                     Qt::CaseInsensitive) == 0)
      return info.Number;
  return std::nullopt;
}

template <std::size_t N>
void PutText(wire::Chars<N>& field, const QString& text) {
  // The field is cleared first, and at most N - 1 bytes are copied, so at least the last byte
  // stays zero. A longer text is cut short.
  field = {};
  const QByteArray bytes = text.toLatin1();
  std::memcpy(field.data(), bytes.constData(),
              std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), N - 1));
}

// A "firmware" key replaces the base profile's whole list: it is cleared before the entries are
// read. Each entry needs an id of 1..255 and a version "A.B.C". The pair (id, device) must be
// unique.
void ReadFirmware(Reader& r, const QJsonValue& value, SimulatorConfig& c) {
  const QJsonArray list = r.Array(
      value, "firmware", TMPUFirmwareInfoMsg::kMaxFirmwares + TMPUConsoleListMessage::kMaxEntries);
  c.Firmware.clear();
  std::set<std::pair<int, int>> seen;
  for (qsizetype i = 0; i < list.size() && !r.Failed(); ++i) {
    const QString where = QStringLiteral("firmware[%1]").arg(i);
    const QJsonObject o = r.Object(list[i], where);
    r.OnlyKeys(o, where, {"id", "device", "version"});
    FirmwareModule m;
    // An absent id would leave the module's default, so its absence is an error of its own.
    if (!o.contains("id")) r.Fail(where, "\"id\" is missing");
    r.Int(o, where, "id", 1, 255, m.FirmwareId);
    r.Int(o, where, "device", 0, TMPUConsoleListMessage::kMaxEntries - 1, m.Device);
    QString version;
    if (!r.Text(o, where, "version", 20, false, version)) {
      // When Text has already failed on a bad version, this second Fail is ignored and the first
      // message stands.
      r.Fail(where, "\"version\" (A.B.C) is missing");
      continue;
    }
    // "2.10.300" gives Major 2, Minor 10 and Build 300. "2.10" is refused for having two parts,
    // "1.2.70000" because C exceeds 65535, and an empty or non-numeric part because toUInt fails.
    const QStringList parts = version.split('.');
    bool ok = parts.size() == 3;
    const uint limits[3] = {255, 255, 65535};
    uint values[3] = {};
    for (int k = 0; ok && k < 3; ++k) {
      values[k] = parts[k].toUInt(&ok, 10);
      ok = ok && values[k] <= limits[k];
    }
    if (!ok) {
      r.Fail(where + ".version", "A.B.C with A, B 0..255 and C 0..65535 is expected");
      continue;
    }
    m.Major = static_cast<std::uint8_t>(values[0]);
    m.Minor = static_cast<std::uint8_t>(values[1]);
    m.Build = static_cast<std::uint16_t>(values[2]);
    // A duplicate is still appended, but the failure stops the loop and makes the whole parse
    // fail.
    if (!seen.insert({m.FirmwareId, m.Device}).second)
      r.Fail(where, "this firmware and device are listed twice");
    c.Firmware.push_back(m);
  }
}

// Builds a fresh list and replaces the base profile's board tags with it at the end. Each entry
// needs a board; its text fields are Latin-1 and limited to their wire widths.
void ReadBoardTags(Reader& r, const QJsonValue& value, SimulatorConfig& c) {
  const QJsonArray list = r.Array(value, "board_tags", 64);
  std::vector<TMPUBoardTagMessage> tags;
  for (qsizetype i = 0; i < list.size() && !r.Failed(); ++i) {
    const QString where = QStringLiteral("board_tags[%1]").arg(i);
    const QJsonObject o = r.Object(list[i], where);
    r.OnlyKeys(
        o, where,
        {"board", "device", "serial", "revision", "batch", "manufacturer", "quality", "time"});
    TMPUBoardTagMessage t;
    if (!o.contains("board")) r.Fail(where, "\"board\" is missing");
    r.Int(o, where, "board", 0, kMaxBoardId, t.BoardId);
    r.Int(o, where, "device", 0, 255, t.DeviceId);
    QString s;
    if (r.Text(o, where, "serial", TMPUBoardTagMessage::kSerialNoChars, true, s))
      PutText(t.SerialNo, s);
    if (r.Text(o, where, "revision", TMPUBoardTagMessage::kRevisionChars, true, s))
      PutText(t.Revision, s);
    if (r.Text(o, where, "batch", TMPUBoardTagMessage::kBatchChars, true, s)) PutText(t.Batch, s);
    if (r.Text(o, where, "manufacturer", TMPUBoardTagMessage::kManufacturerChars, true, s))
      PutText(t.Manufacturer, s);
    if (r.Text(o, where, "quality", TMPUBoardTagMessage::kQualityCheckChars, true, s))
      PutText(t.QualityCheck, s);
    // Nineteen characters is exactly "YYYY-MM-DDTHH:MM:SS", so a time with a zone or fractions is
    // refused for its length before it is parsed. The final byte of the stamp is always 0.
    if (r.Text(o, where, "time", 19, false, s)) {
      const QDateTime when = QDateTime::fromString(s, Qt::ISODate);
      if (!when.isValid() || when.date().year() < 1 || when.date().year() > 9999) {
        r.Fail(where + ".time", "YYYY-MM-DDTHH:MM:SS is expected");
      } else {
        t.TimeStamp = {static_cast<std::uint16_t>(when.date().year()),
                       static_cast<std::uint8_t>(when.date().month()),
                       static_cast<std::uint8_t>(when.date().day()),
                       static_cast<std::uint8_t>(when.time().hour()),
                       static_cast<std::uint8_t>(when.time().minute()),
                       static_cast<std::uint8_t>(when.time().second()),
                       0};
      }
    }
    // A linear scan is enough for at most 64 tags. A duplicate (board, device) pair fails the
    // parse.
    for (const TMPUBoardTagMessage& other : tags)
      if (other.BoardId == t.BoardId && other.DeviceId == t.DeviceId)
        r.Fail(where, "this board and device are listed twice");
    tags.push_back(t);
  }
  c.BoardTags = std::move(tags);
}

// A "consoles" object replaces the base profile's console list. It starts from a new message with
// 4 consoles and 32 strips as maximums, rather than from the base. Each entry's ConsoleId is its
// index in the list.
void ReadConsoles(Reader& r, const QJsonValue& value, SimulatorConfig& c) {
  const QJsonObject o = r.Object(value, "consoles");
  r.OnlyKeys(o, "consoles", {"max_consoles", "max_strips", "count", "strip_count", "list"});
  TMPUConsoleListMessage l;
  l.MaxConsoles = 4;
  l.MaxStrips = 32;
  r.Int(o, "consoles", "max_consoles", 0, 255, l.MaxConsoles);
  r.Int(o, "consoles", "max_strips", 0, 255, l.MaxStrips);
  const QJsonArray list = o.contains("list") ? r.Array(o.value("list"), "consoles.list",
                                                       TMPUConsoleListMessage::kMaxEntries)
                                             : QJsonArray{};
  unsigned strips = 0;
  for (qsizetype i = 0; i < list.size() && !r.Failed(); ++i) {
    const QString where = QStringLiteral("consoles.list[%1]").arg(i);
    const QJsonObject e = r.Object(list[i], where);
    r.OnlyKeys(e, where, {"strips", "location", "interface", "port", "type", "brightness"});
    TMPUConsoleEntry entry;
    entry.ConsoleId = static_cast<std::uint8_t>(i);
    r.Int(e, where, "strips", 0, 255, entry.StripCount);
    r.Choice(e, where, "location", {"cr1", "st1", "cr2", "st2"}, entry.Location);
    r.Choice(e, where, "interface", {"serial", "lan", "usb"}, entry.Interface);
    r.Int(e, where, "port", 0, 65535, entry.PortNumber);
    r.Choice(e, where, "type", {"none", "vestrel", "fendral"}, entry.ConsoleType);
    r.Int(e, where, "brightness", 0, 7, entry.Brightness);
    // Each entry adds at most 255, and there are at most kMaxEntries entries, so the unsigned sum
    // stays small.
    strips += entry.StripCount;
    l.Consoles[static_cast<std::size_t>(i)] = entry;
  }
  // The header may announce more consoles or strips than the list holds,
  // as a unit that gets it wrong does.
  l.ConsoleCount = static_cast<std::uint8_t>(list.size());
  // The computed totals are clamped to one byte: strips of 200 and 100 give 255, not 300. count
  // and strip_count, read next, override them, so a unit that gets its header wrong can be
  // modelled.
  l.StripCount = static_cast<std::uint8_t>(std::min(strips, 255u));
  r.Int(o, "consoles", "count", 0, 255, l.ConsoleCount);
  r.Int(o, "consoles", "strip_count", 0, 255, l.StripCount);
  c.Consoles = l;
}

// The packet sizes: pages of the control, data and auxiliary packets (the
// data packet also as a size in bytes).
void ReadPackets(Reader& r, const QJsonObject& o, SimulatorConfig& c) {
  // The page size is read first, so data_packet_size is divided by the new page size when one is
  // given, or else by the base profile's.
  r.Int(o, {}, "packet_page_size", 1, 255, c.PacketPageSize);
  r.Int(o, {}, "control_pages", 1, 255, c.ControlPages);
  r.Int(o, {}, "aux_pages", 0, 255, c.AuxPages);
  if (o.contains("data_pages") && o.contains("data_packet_size"))
    r.Fail("data_packet_size", "give data_pages or data_packet_size, not both");
  r.Int(o, {}, "data_pages", 1, 255, c.DataPages);
  // With a page size of 64, a size of 512 gives 8 data pages. A size of 500 is refused, and so is
  // any size that would need more than 255 pages.
  if (o.contains("data_packet_size")) {
    unsigned bytes = 0;
    r.Int(o, {}, "data_packet_size", static_cast<long long>(kMinDataPacketSize),
          static_cast<long long>(kMaxPacketSize), bytes);
    // Skipped after any earlier failure, because the size may not have been read.
    if (!r.Failed()) {
      if (bytes % c.PacketPageSize != 0 || bytes / c.PacketPageSize > 255)
        r.Fail("data_packet_size",
               QStringLiteral("must be a multiple of the page size %1").arg(c.PacketPageSize));
      else
        c.DataPages = static_cast<std::uint8_t>(bytes / c.PacketPageSize);
    }
  }
}

// The frame revision of the unit's reports, and of single opcodes.
void ReadRevisions(Reader& r, const QJsonObject& o, SimulatorConfig& c) {
  // The overall revision comes first. A "report_revisions" object then replaces the base profile's
  // overrides entirely, with one entry per key, mapping an opcode number or name to a revision of
  // 1..3.
  r.Int(o, {}, "report_revision", 1, 3, c.ReportRevision);
  if (o.contains("report_revisions")) {
    const QJsonObject revs = r.Object(o.value("report_revisions"), "report_revisions");
    // An object with more than 256 keys fails, and the loop then stops at its first turn.
    if (revs.size() > 256) r.Fail("report_revisions", "at most 256 entries");
    c.RevisionOverrides.clear();
    for (const QString& key : revs.keys()) {
      if (r.Failed()) break;
      const std::optional<std::uint8_t> op = Opcode(key);
      if (!op) {
        r.Fail("report_revisions." + key, "not an opcode number or name");
        break;
      }
      // The value is read from the same object under its own key, so a non-integer or out-of-range
      // revision fails with the path "report_revisions.KEY".
      std::uint8_t revision = 1;
      r.Int(revs, "report_revisions", key, 1, 3, revision);
      c.RevisionOverrides.emplace_back(*op, revision);
    }
  }
}

// The unit's timing and its random seed.
void ReadTimes(Reader& r, const QJsonObject& o, SimulatorConfig& c) {
  // Each duration is bounded by its own limit and keeps the base profile's value when absent. The
  // seed may be any 32-bit unsigned value.
  r.Millis(o, {}, "answer_latency_ms", kMaxAnswerLatency.count(), c.AnswerLatency);
  r.Millis(o, {}, "program_erase_ms", kMaxEraseTime.count(), c.ProgramEraseTime);
  r.Millis(o, {}, "program_block_ms", kMaxBlockTime.count(), c.ProgramBlockTime);
  r.Millis(o, {}, "metering_interval_ms", 10000, c.MeteringInterval);
  r.Millis(o, {}, "session_lease_ms", kMaxLease.count(), c.SessionLease);
  r.Millis(o, {}, "mass_update_lease_ms", kMaxLease.count(), c.MassUpdateLease);
  r.Millis(o, {}, "reboot_delay_ms", kMaxLease.count(), c.RebootDelay);
  r.Int(o, {}, "seed", 0, 0xFFFFFFFFLL, c.Seed);
}

}  // namespace

// The size cap is checked here as well, for callers that pass bytes rather than a file. JSON
// errors report the byte offset of the problem. Unknown top-level keys fail, and base is resolved
// before anything else, because every other key overlays a copy of it.
std::optional<UnitProfile> ParseProfileJson(const QByteArray& json, const QString& sourceName,
                                            QString& error) {
  if (json.size() > kMaxProfileFileBytes) {
    error = QStringLiteral("%1: larger than %2 bytes").arg(sourceName).arg(kMaxProfileFileBytes);
    return std::nullopt;
  }
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = QStringLiteral("%1: not JSON: %2 at byte %3")
                .arg(sourceName, parse.errorString())
                .arg(parse.offset);
    return std::nullopt;
  }
  if (!doc.isObject()) {
    error = sourceName + ": a JSON object is expected";
    return std::nullopt;
  }
  const QJsonObject o = doc.object();
  Reader r;
  r.OnlyKeys(o, {},
             {"name",
              "summary",
              "base",
              "serial",
              "packet_page_size",
              "control_pages",
              "data_pages",
              "aux_pages",
              "data_packet_size",
              "report_revision",
              "report_revisions",
              "firmware",
              "board_tags",
              "consoles",
              "answer_latency_ms",
              "program_erase_ms",
              "program_block_ms",
              "metering_interval_ms",
              "session_lease_ms",
              "mass_update_lease_ms",
              "reboot_delay_ms",
              "seed"});

  QString base = "default";
  r.Text(o, {}, "base", 64, false, base);
  const UnitProfile* start = FindNamedProfile(base.toStdString());
  if (!start && !r.Failed()) r.Fail("base", "no profile named \"" + base + "\"");
  // Returns before *start is read, whether the base is missing or an earlier key or base text
  // failed, so a null start is never dereferenced.
  if (r.Failed()) {
    error = sourceName + ": " + r.Error;
    return std::nullopt;
  }
  UnitProfile p = *start;
  // The default name is the file name without its last suffix: "fast.profile.json" becomes
  // "fast.profile". A "name" key replaces it.
  p.Name = QFileInfo(sourceName).completeBaseName().toStdString();
  p.Summary = "from " + sourceName.toStdString() + ", based on " + start->Name;
  QString s;
  if (r.Text(o, {}, "name", 64, false, s)) p.Name = s.toStdString();
  if (r.Text(o, {}, "summary", 200, true, s)) p.Summary = s.toStdString();
  SimulatorConfig& c = p.Config;
  if (r.Text(o, {}, "serial", static_cast<int>(kMaxSerialNumberChars), false, s))
    c.SerialNumber = s.toStdString();
  ReadPackets(r, o, c);
  ReadRevisions(r, o, c);
  if (o.contains("firmware")) ReadFirmware(r, o.value("firmware"), c);
  if (o.contains("board_tags")) ReadBoardTags(r, o.value("board_tags"), c);
  if (o.contains("consoles")) ReadConsoles(r, o.value("consoles"), c);
  ReadTimes(r, o, c);
  // CheckConfig runs only when every field is valid by itself. Its message is reported under the
  // path "profile".
  if (!r.Failed()) {
    const std::string problem = CheckConfig(c);
    if (!problem.empty()) r.Fail("profile", QString::fromStdString(problem));
  }
  if (r.Failed()) {
    error = sourceName + ": " + r.Error;
    return std::nullopt;
  }
  error.clear();
  return p;
}

// A folder is refused before it is opened, with a message of its own.
std::optional<UnitProfile> LoadProfileFile(const QString& path, QString& error) {
  QFile file(path);
  const QFileInfo info(path);
  if (info.isDir()) {
    error = path + ": is a folder, not a profile file";
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    error = path + ": " + file.errorString();
    return std::nullopt;
  }
  // Read one byte more than allowed, so that a larger file (or a device
  // that never ends) is refused without reading it all.
  const QByteArray data = file.read(kMaxProfileFileBytes + 1);
  if (data.size() > kMaxProfileFileBytes) {
    error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxProfileFileBytes);
    return std::nullopt;
  }
  return ParseProfileJson(data, path, error);
}

// A built-in name wins over a file of the same name, so such a file must be given as a path like
// "./default". When neither exists, the error lists the built-in names.
std::optional<UnitProfile> ResolveProfile(const QString& nameOrFile, QString& error) {
  if (const UnitProfile* named = FindNamedProfile(nameOrFile.toStdString())) {
    error.clear();
    return *named;
  }
  if (!QFileInfo::exists(nameOrFile)) {
    QStringList names;
    for (const UnitProfile& p : NamedProfiles()) names << QString::fromStdString(p.Name);
    error = "no profile named \"" + nameOrFile +
            "\" and no such file (profiles: " + names.join(", ") + ")";
    return std::nullopt;
  }
  return LoadProfileFile(nameOrFile, error);
}

// One line per built-in profile: the name padded to 12 columns (a longer name is not cut), two
// spaces, then the summary.
QStringList ProfileLines() {
  QStringList lines;
  for (const UnitProfile& p : NamedProfiles())
    lines << QString::fromStdString(p.Name).leftJustified(12) + "  " +
                 QString::fromStdString(p.Summary);
  return lines;
}

QString ProfileHelpText() {
  QStringList names;
  for (const UnitProfile& p : NamedProfiles()) names << QString::fromStdString(p.Name);
  return "NAME is one of " + names.join(", ") + ", or FILE a JSON profile file";
}

}  // namespace mpu::sim
