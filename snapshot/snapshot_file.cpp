/*
 * Turns a Snapshot into its JSON file text and back, and loads or saves such files. Writing builds
 * the text by hand, so keys come in a fixed order and layout. Reading first makes a raw pass that
 * bounds nesting and counts keys, then parses with Qt. Small helpers check each field and throw
 * FileError with a dotted path such as "unit.firmware[2].version". ReadSnapshot catches that error
 * and returns it as text, so a caller gets either a Snapshot or one error message, never both.
 * LoadSnapshotFile and SaveSnapshotFile wrap the two directions with file access and a size bound.
 */
#include "snapshot/snapshot_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <cstdio>

#include "protocol/opcodes.h"
#include "protocol/system_records.h"
#include "snapshot/catalogue.h"

namespace mpu::snapshot {

namespace {

// ---------------------------------------------------------------------------
// Writing.

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

std::string Number(double v) {
  char buf[40];
  // %.15g writes at most 15 significant digits and drops trailing zeros, so 12 gives "12" and 0.5
  // gives "0.5".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string Bool(bool b) { return b ? "true" : "false"; }

std::string Version(const FirmwareVersion& f) {
  char buf[32];
  // Major 1, minor 2, build 34 gives "1.02.0034"; ReadFirmware parses this form back.
  std::snprintf(buf, sizeof buf, "%u.%02u.%04u", unsigned{f.Major}, unsigned{f.Minor}, unsigned{f.Build});
  return buf;
}

std::string StringList(const std::vector<std::string>& list, const std::string& indent) {
  // An empty list stays on one line as "[]". Otherwise each entry goes on its own line, two spaces
  // past indent, and the closing bracket lines up with indent.
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i)
    out += indent + "  " + Quote(list[i]) + (i + 1 < list.size() ? ",\n" : "\n");
  return out + indent + "]";
}

// ---------------------------------------------------------------------------
// Reading: every check throws a FileError naming where it failed.

struct FileError {
  std::string Text;
};

[[noreturn]] void Throw(const QString& where, const QString& what) {
  // An empty where gives the bare message, used for errors about the whole document.
  throw FileError{(where.isEmpty() ? what : where + ": " + what).toStdString()};
}

void OnlyKeys(const QJsonObject& o, const QString& where, const QStringList& keys) {
  // Rejects the first key not in keys and names its full path, e.g. "unit.colour". Listed keys
  // that are absent are left to the callers.
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!keys.contains(it.key()))
      Throw(where.isEmpty() ? it.key() : where + "." + it.key(), "unknown key (known: " + keys.join(", ") + ")");
}

QJsonObject Object(const QJsonValue& v, const QString& where) {
  if (!v.isObject()) Throw(where, "must be an object");
  return v.toObject();
}

QJsonArray Array(const QJsonValue& v, const QString& where, qsizetype maxItems) {
  if (!v.isArray()) Throw(where, "must be a list");
  const QJsonArray a = v.toArray();
  if (a.size() > maxItems) Throw(where, QStringLiteral("more than %1 entries").arg(maxItems));
  return a;
}

std::string String(const QJsonValue& v, const QString& where, qsizetype maxChars) {
  if (!v.isString()) Throw(where, "must be a string");
  const QString s = v.toString();
  if (s.size() > maxChars) Throw(where, QStringLiteral("longer than %1 characters").arg(maxChars));
  return s.toStdString();
}

bool Boolean(const QJsonValue& v, const QString& where) {
  if (!v.isBool()) Throw(where, "must be true or false");
  return v.toBool();
}

long long Integer(const QJsonValue& v, const QString& where, long long min, long long max) {
  // A missing key reads as an undefined value and so fails here with "must be a number". Required
  // numeric fields rely on this, and Object, Array, String and Boolean refuse an absent value the
  // same way.
  if (!v.isDouble()) Throw(where, "must be a number");
  const double d = v.toDouble();
  // JSON numbers arrive as doubles: 2.5 and infinities are refused here, while 3.0 passes and
  // becomes 3.
  if (!std::isfinite(d) || d != std::floor(d)) Throw(where, "must be a whole number");
  if (d < static_cast<double>(min) || d > static_cast<double>(max))
    Throw(where, QStringLiteral("must be within %1..%2").arg(min).arg(max));
  return static_cast<long long>(d);
}

// Objects and lists nested deeper than the layout goes are refused before
// the parser builds them.
// A first pass over the text, before the parser: how deep objects and
// lists nest (nullopt beyond `limit`) and how many keys the objects hold in
// all. The parser keeps one value of a key that appears twice; comparing
// this count with the parsed objects' sizes finds such a file.
std::optional<std::size_t> ScanKeys(std::string_view bytes, int limit) {
  std::vector<char> open;  // '{' or '[' of each level
  bool inString = false, escaped = false, expectKey = false;
  std::size_t keys = 0;
  // Inside a string only the escape state matters, so an escaped quote does not end it, and
  // brackets or commas in text are ignored.
  for (const char c : bytes) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      // A string counts as a key only when it opens an object member, right after "{" or after a
      // comma inside an object; values and list entries are not counted. {"a": 1, "a": 2} scans as
      // 2 keys while the parsed object holds 1, and ReadSnapshot reports that difference as a
      // repeated key.
      if (expectKey && !open.empty() && open.back() == '{') ++keys;
      expectKey = false;
    } else if (c == '{' || c == '[') {
      open.push_back(c);
      if (static_cast<int>(open.size()) > limit) return std::nullopt;
      expectKey = c == '{';
    } else if (c == '}' || c == ']') {
      // Closing brackets are not matched against their opener; text that does not parse is refused
      // afterwards by ReadSnapshot.
      if (!open.empty()) open.pop_back();
      expectKey = false;
    } else if (c == ',') {
      expectKey = !open.empty() && open.back() == '{';
    }
  }
  return keys;
}

// The keys of every object in `v`, nested ones included.
std::size_t CountKeys(const QJsonValue& v) {
  // Counts the same thing as ScanKeys, but on the parsed tree, where a repeated key has already
  // collapsed to one entry.
  std::size_t n = 0;
  if (v.isObject()) {
    const QJsonObject o = v.toObject();
    n += static_cast<std::size_t>(o.size());
    for (auto it = o.begin(); it != o.end(); ++it) n += CountKeys(it.value());
  } else if (v.isArray()) {
    for (const QJsonValue& e : v.toArray()) n += CountKeys(e);
  }
  return n;
}

std::optional<std::uint8_t> OpcodeByName(const std::string& name) {
  // Searches opcodes 1..255 in turn for the name ReportOpcodeName gives, the same name
  // WriteSnapshot writes as the key. Opcode 0 is never matched.
  for (int op = 1; op < 256; ++op)
    if (ReportOpcodeName(static_cast<std::uint8_t>(op)) == name) return static_cast<std::uint8_t>(op);
  return std::nullopt;
}

FirmwareVersion ReadFirmware(const QJsonValue& v, const QString& where) {
  const QJsonObject o = Object(v, where);
  OnlyKeys(o, where, {"id", "device", "version"});
  FirmwareVersion f;
  f.Id = static_cast<std::uint8_t>(Integer(o["id"], where + ".id", 0, 255));
  f.Device = static_cast<std::uint8_t>(Integer(o["device"], where + ".device", 0, 255));
  const std::string text = String(o["version"], where + ".version", 16);
  unsigned major = 0, minor = 0, build = 0;
  char tail = 0;
  // sscanf must fill exactly the three numbers. A fourth conversion means text follows the build
  // ("1.2.3x" gives 4), and fewer means a part is missing. The widths cap the parts at 3, 3 and 5
  // digits before the range checks.
  if (std::sscanf(text.c_str(), "%3u.%3u.%5u%c", &major, &minor, &build, &tail) != 3 || major > 255 || minor > 255 ||
      build > 65535)
    Throw(where + ".version", "must be MAJOR.MINOR.BUILD");
  f.Major = static_cast<std::uint8_t>(major);
  f.Minor = static_cast<std::uint8_t>(minor);
  f.Build = static_cast<std::uint16_t>(build);
  return f;
}

BoardTag ReadTag(const QJsonValue& v, const QString& where) {
  const QJsonObject o = Object(v, where);
  OnlyKeys(o, where, {"board", "device", "serial", "revision", "batch", "manufacturer", "quality_check", "tested"});
  BoardTag t;
  t.Board = static_cast<std::uint8_t>(Integer(o["board"], where + ".board", 0, 255));
  t.Device = static_cast<std::uint8_t>(Integer(o["device"], where + ".device", 0, 255));
  t.Serial = String(o["serial"], where + ".serial", TMPUBoardTagMessage::kSerialNoChars);
  t.Revision = String(o["revision"], where + ".revision", TMPUBoardTagMessage::kRevisionChars);
  t.Batch = String(o["batch"], where + ".batch", TMPUBoardTagMessage::kBatchChars);
  t.Manufacturer = String(o["manufacturer"], where + ".manufacturer", TMPUBoardTagMessage::kManufacturerChars);
  t.QualityCheck = String(o["quality_check"], where + ".quality_check", TMPUBoardTagMessage::kQualityCheckChars);
  // tested is optional because WriteSnapshot leaves it out when the tag has no date. The other
  // fields are required, and the board tag message's field sizes bound their lengths.
  if (o.contains("tested")) t.Tested = String(o["tested"], where + ".tested", 32);
  return t;
}

Identity ReadUnit(const QJsonValue& v) {
  const QString where = "unit";
  const QJsonObject o = Object(v, where);
  OnlyKeys(o, where,
           {"type", "usb_serial", "serial", "max_consoles", "max_strips", "firmware", "board_tags",
            "board_tags_complete", "revisions"});
  Identity u;
  // type, max_consoles, max_strips, firmware, board_tags, board_tags_complete and revisions are
  // required, since absent values fail the type checks. Only usb_serial and serial may be left
  // out.
  u.Type = String(o["type"], "unit.type", 200);
  if (o.contains("usb_serial")) u.UsbSerial = String(o["usb_serial"], "unit.usb_serial", 200);
  if (o.contains("serial")) u.Serial = String(o["serial"], "unit.serial", TMPUBoardTagMessage::kSerialNoChars);
  // -1 is allowed because Identity uses it for a console or strip count that never came.
  u.MaxConsoles = static_cast<int>(Integer(o["max_consoles"], "unit.max_consoles", -1, 255));
  u.MaxStrips = static_cast<int>(Integer(o["max_strips"], "unit.max_strips", -1, 255));
  const QJsonArray fw = Array(o["firmware"], "unit.firmware", TMPUFirmwareInfoMsg::kMaxFirmwares);
  for (qsizetype i = 0; i < fw.size(); ++i) u.Firmware.push_back(ReadFirmware(fw[i], QStringLiteral("unit.firmware[%1]").arg(i)));
  // Host, USB audio and audio board, and the consoles.
  const QJsonArray tags = Array(o["board_tags"], "unit.board_tags", 3 + kMaxConsoles);
  for (qsizetype i = 0; i < tags.size(); ++i) u.BoardTags.push_back(ReadTag(tags[i], QStringLiteral("unit.board_tags[%1]").arg(i)));
  u.TagsComplete = Boolean(o["board_tags_complete"], "unit.board_tags_complete");
  const QJsonObject revisions = Object(o["revisions"], "unit.revisions");
  // At most 64 opcodes. OpcodeByName turns each key back into its opcode, and the revision must
  // fit in a byte.
  if (revisions.size() > 64) Throw("unit.revisions", "more than 64 entries");
  for (auto it = revisions.begin(); it != revisions.end(); ++it) {
    const QString key = "unit.revisions." + it.key();
    const auto op = OpcodeByName(it.key().toStdString());
    if (!op) Throw(key, "not a report opcode's name");
    u.Revisions[*op] = static_cast<std::uint8_t>(Integer(it.value(), key, 0, 255));
  }
  return u;
}

FamilyState ReadFamily(const QJsonValue& v, const QString& where) {
  const QJsonObject o = Object(v, where);
  OnlyKeys(o, where, {"asked", "complete", "note", "missing", "not_readable"});
  FamilyState s;
  // An absent asked means true, matching WriteSnapshot, which writes asked only when it is false.
  s.Asked = o.contains("asked") ? Boolean(o["asked"], where + ".asked") : true;
  s.Complete = Boolean(o["complete"], where + ".complete");
  if (s.Complete && !s.Asked) Throw(where, "complete but not asked");
  if (o.contains("note")) s.Note = String(o["note"], where + ".note", 500);
  if (o.contains("missing")) {
    // At most one entry per request of the largest family.
    const QJsonArray a = Array(o["missing"], where + ".missing", 512);
    for (qsizetype i = 0; i < a.size(); ++i)
      s.Missing.push_back(String(a[i], QStringLiteral("%1.missing[%2]").arg(where).arg(i), 100));
  }
  // The entries are checked for type and length only and then dropped; WriteSnapshot writes
  // NotReadable(f) in their place.
  if (o.contains("not_readable")) {
    const QJsonArray a = Array(o["not_readable"], where + ".not_readable", 16);
    for (qsizetype i = 0; i < a.size(); ++i) String(a[i], QStringLiteral("%1.not_readable[%2]").arg(where).arg(i), 300);
  }
  return s;
}

void ReadSettings(const QJsonValue& v, Snapshot& snap) {
  const Catalogue& cat = Catalogue::Get();
  const QJsonObject o = Object(v, "settings");
  // Keys are distinct and each must be a catalogue path, so more entries than the catalogue's size
  // are refused before any lookup.
  if (static_cast<std::size_t>(o.size()) > cat.Size())
    Throw("settings", QStringLiteral("more than %1 entries").arg(cat.Size()));
  for (auto it = o.begin(); it != o.end(); ++it) {
    const std::string path = it.key().toStdString();
    const QString where = "settings.\"" + it.key() + "\"";
    const auto index = cat.Find(path);
    if (!index) Throw(where, "unknown setting");
    const SettingDef& def = cat.Setting(*index);
    const QJsonValue value = it.value();
    Value out;
    // Values are stored in the unit's own integer form. Bool becomes 1 or 0, and Text is kept once
    // Fits accepts it against def.Max. Int goes through FromFileNumber, and a nullopt result is
    // refused as not a value of the setting.
    switch (def.Kind) {
      case ValueKind::Bool:
        out = Value::Int(Boolean(value, where) ? 1 : 0);
        break;
      case ValueKind::Text:
        out = Value::Str(String(value, where, def.Max));
        if (!Fits(def, out))
          Throw(where, QStringLiteral("must be at most %1 ISO 8859-1 characters without NUL").arg(def.Max));
        break;
      case ValueKind::Int: {
        if (!value.isDouble()) Throw(where, "must be a number");
        const auto n = FromFileNumber(def, value.toDouble());
        if (!n)
          Throw(where, QStringLiteral("%1 is not a value of this setting (%2 .. %3%4)")
                           .arg(value.toDouble())
                           .arg(FileNumber(def, def.Min))
                           .arg(FileNumber(def, def.Max))
                           .arg(def.Scale > 1 ? QStringLiteral(" in steps of %1").arg(1.0 / def.Scale) : QString()));
        out = Value::Int(*n);
        break;
      }
    }
    snap.Values[*index] = std::move(out);
  }
}

}  // namespace

// Settings of a family that the unit does not report. They are written under not_readable for each
// family, and only Monitors has any.
std::vector<std::string> NotReadable(Family family) {
  switch (family) {
    case Family::Monitors:
      return {"monitors/*/volume: the unit reports no monitor volume (the volume command has no answer)",
              "monitors/HPA/volume adjust, monitors/HPB/volume adjust: the monitor parameters carry the adjustment of "
              "monitors CRHP..GRCU16 only"};
    default:
      return {};
  }
}

// Keys come in a fixed order: families in kFamilies order, revisions by ascending opcode as the
// std::map holds them, and settings in catalogue order with unread slots left out. Every family is
// written; asked appears only when it is false.
std::string WriteSnapshot(const Snapshot& s) {
  const Catalogue& cat = Catalogue::Get();
  std::string out = "{\n";
  out += "  \"schema_version\": " + std::to_string(s.SchemaVersion) + ",\n";
  out += "  \"tool\": " + Quote(s.Tool) + ",\n";
  out += "  \"tool_version\": " + Quote(s.ToolVersion) + ",\n";
  out += "  \"taken\": " + Quote(s.Taken) + ",\n";

  const Identity& u = s.Unit;
  out += "  \"unit\": {\n";
  out += "    \"type\": " + Quote(u.Type) + ",\n";
  out += "    \"usb_serial\": " + Quote(u.UsbSerial) + ",\n";
  out += "    \"serial\": " + Quote(u.Serial) + ",\n";
  out += "    \"max_consoles\": " + std::to_string(u.MaxConsoles) + ",\n";
  out += "    \"max_strips\": " + std::to_string(u.MaxStrips) + ",\n";
  out += "    \"firmware\": [";
  for (std::size_t i = 0; i < u.Firmware.size(); ++i) {
    const FirmwareVersion& f = u.Firmware[i];
    out += std::string(i ? ",\n" : "\n") + "      {\"id\": " + std::to_string(f.Id) +
           ", \"device\": " + std::to_string(f.Device) + ", \"version\": " + Quote(Version(f)) + "}";
  }
  out += u.Firmware.empty() ? "],\n" : "\n    ],\n";
  out += "    \"board_tags\": [";
  for (std::size_t i = 0; i < u.BoardTags.size(); ++i) {
    const BoardTag& t = u.BoardTags[i];
    out += std::string(i ? ",\n" : "\n") + "      {\"board\": " + std::to_string(t.Board) +
           ", \"device\": " + std::to_string(t.Device) + ", \"serial\": " + Quote(t.Serial) +
           ", \"revision\": " + Quote(t.Revision) + ", \"batch\": " + Quote(t.Batch) +
           ", \"manufacturer\": " + Quote(t.Manufacturer) + ", \"quality_check\": " + Quote(t.QualityCheck) +
           (t.Tested.empty() ? std::string() : ", \"tested\": " + Quote(t.Tested)) + "}";
  }
  out += u.BoardTags.empty() ? "],\n" : "\n    ],\n";
  out += "    \"board_tags_complete\": " + Bool(u.TagsComplete) + ",\n";
  out += "    \"revisions\": {";
  bool first = true;
  for (const auto& [op, revision] : u.Revisions) {
    out += std::string(first ? "" : ", ") + Quote(ReportOpcodeName(op)) + ": " + std::to_string(revision);
    first = false;
  }
  out += "}\n  },\n";

  out += "  \"families\": {\n";
  for (std::size_t i = 0; i < kFamilies.size(); ++i) {
    const Family f = kFamilies[i];
    const FamilyState& st = s.State(f);
    out += "    " + Quote(FamilyKey(f)) + ": {";
    if (!st.Asked) out += "\"asked\": false, ";
    out += "\"complete\": " + Bool(st.Complete);
    if (!st.Note.empty()) out += ", \"note\": " + Quote(st.Note);
    if (!st.Missing.empty()) out += ", \"missing\": " + StringList(st.Missing, "    ");
    if (const auto nr = NotReadable(f); !nr.empty()) out += ", \"not_readable\": " + StringList(nr, "    ");
    out += i + 1 < kFamilies.size() ? "},\n" : "}\n";
  }
  out += "  },\n";

  out += "  \"settings\": {";
  first = true;
  // Stops at the shorter of the catalogue and Values; a snapshot built by the constructor has both
  // the same size.
  for (std::size_t i = 0; i < cat.Size() && i < s.Values.size(); ++i) {
    if (!s.Values[i]) continue;
    const SettingDef& def = cat.Setting(i);
    const Value& v = *s.Values[i];
    std::string text;
    switch (def.Kind) {
      case ValueKind::Bool: text = Bool(v.Number != 0); break;
      case ValueKind::Text: text = Quote(v.Text); break;
      // Int values are written through FileNumber and read back through FromFileNumber in
      // ReadSettings.
      case ValueKind::Int: text = Number(FileNumber(def, v.Number)); break;
    }
    out += std::string(first ? "\n" : ",\n") + "    " + Quote(def.Path) + ": " + text;
    first = false;
  }
  // With no settings the object closes on the same line, as "{}".
  out += first ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

// Checks run cheapest first: size, the nesting and key scan, parsing, then the repeated-key
// comparison and the field checks. The first failure ends reading with only Error set, and Snap is
// set only when every check passed.
ReadResult ReadSnapshot(std::string_view bytes) {
  ReadResult result;
  if (bytes.size() > kMaxFileBytes) {
    result.Error = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return result;
  }
  const std::optional<std::size_t> keys = ScanKeys(bytes, kMaxNesting);
  if (!keys) {
    result.Error = "objects or lists nested deeper than " + std::to_string(kMaxNesting) + " levels";
    return result;
  }
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    result.Error = "not JSON: " + error.errorString().toStdString() + " at byte " + std::to_string(error.offset);
    return result;
  }
  try {
    if (!doc.isObject()) Throw("", "must be a JSON object");
    if (CountKeys(doc.object()) != *keys) Throw("", "a key appears twice in one object");
    const QJsonObject root = doc.object();
    OnlyKeys(root, "", {"schema_version", "tool", "tool_version", "taken", "unit", "families", "settings"});
    Snapshot snap;
    if (!root.contains("schema_version")) Throw("schema_version", "missing: not a snapshot file");
    snap.SchemaVersion = static_cast<int>(Integer(root["schema_version"], "schema_version", 1, 1000000));
    // Older schema versions from 1 up are read with this same code; only newer ones are refused.
    if (snap.SchemaVersion > kSchemaVersion)
      Throw("schema_version", QStringLiteral("%1 was written by a newer program; this one reads up to %2")
                                  .arg(snap.SchemaVersion)
                                  .arg(kSchemaVersion));
    if (root.contains("tool")) snap.Tool = String(root["tool"], "tool", 100);
    if (root.contains("tool_version")) snap.ToolVersion = String(root["tool_version"], "tool_version", 100);
    if (root.contains("taken")) snap.Taken = String(root["taken"], "taken", 64);
    snap.Unit = ReadUnit(root["unit"]);
    // Families absent from the file keep the constructor's state, not asked and not complete, and
    // absent settings keep an empty slot.
    const QJsonObject families = Object(root["families"], "families");
    for (auto it = families.begin(); it != families.end(); ++it) {
      const auto f = FamilyFromKey(it.key().toStdString());
      if (!f) Throw("families." + it.key(), "unknown family");
      snap.State(*f) = ReadFamily(it.value(), "families." + it.key());
    }
    ReadSettings(root["settings"], snap);
    result.Snap = std::move(snap);
  } catch (const FileError& e) {
    result.Error = e.Text;
  }
  return result;
}

ReadResult LoadSnapshotFile(const std::string& path) {
  ReadResult result;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    result.Error = "cannot open: " + file.errorString().toStdString();
    return result;
  }
  // One byte more than the bound tells a file that is too large.
  const QByteArray bytes = file.read(static_cast<qint64>(kMaxFileBytes) + 1);
  if (bytes.size() > static_cast<qsizetype>(kMaxFileBytes)) {
    result.Error = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return result;
  }
  // ReadSnapshot repeats the size check, so bytes handed to it directly are bounded too.
  return ReadSnapshot(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string SaveSnapshotFile(const std::string& path, const Snapshot& snapshot) {
  // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write or
  // commit leaves any existing file as it was. The result is empty on success and an error text
  // otherwise.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return "cannot write " + path + ": " + file.errorString().toStdString();
  const std::string text = WriteSnapshot(snapshot);
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
    return "cannot write " + path + ": " + file.errorString().toStdString();
  return {};
}

}  // namespace mpu::snapshot
