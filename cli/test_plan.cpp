/*
 * Parses a JSON test plan into a TestPlan, checking each value as it reads it and stopping at the
 * first problem with the dotted path of that value. The small helpers each check one type or bound
 * and throw PlanError on failure. The section parsers build on them, and Parse walks the top-level
 * keys in a fixed order. ParseTestPlan is the only place that catches PlanError, turning it into
 * an error string. LoadTestPlan adds file reading with a size cap and resolves firmware file names
 * against the plan's folder. A parsed plan carries the SHA-256 of its exact input bytes.
 */
#include "cli/test_plan.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "cli/board_tags.h"
#include "cli/commands.h"
#include "device/firmware_engine.h"
#include "protocol/data_packets.h"
#include "protocol/id_tables.h"

namespace mpu::cli {

// DefaultPlanJson builds a QByteArray from this text, which reads up to its terminating NUL.
extern const char kDefaultPlanText[];  // plans/default.json, generated into the build

namespace {

// Parse errors carry the path of the offending value ("limits.Host +5V Supply.low").
struct PlanError {
  // The whole message, path first: Throw joins where and what with ": ".
  QString Text;
};

// Parsing unwinds by exception so each helper can return a plain value; nothing below
// ParseTestPlan catches it.
[[noreturn]] void Throw(const QString& where, const QString& what) { throw PlanError{where + ": " + what}; }

// Rejects any key not in `keys`, so a misspelt key is an error rather than being silently ignored.
// At the top level (empty where), the path is the bare key, e.g. "colour" rather than ".colour".
void OnlyKeys(const QJsonObject& o, const QString& where, const QStringList& keys) {
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!keys.contains(it.key())) Throw(where.isEmpty() ? it.key() : where + "." + it.key(), "unknown key (known: " + keys.join(", ") + ")");
}

QString String(const QJsonValue& v, const QString& where, int maxChars = 200) {
  if (!v.isString()) Throw(where, "must be a string");
  const QString s = v.toString();
  if (s.size() > maxChars) Throw(where, QStringLiteral("longer than %1 characters").arg(maxChars));
  return s;
}

// Refuses non-numbers and non-finite values, then checks the inclusive range min..max.
double Number(const QJsonValue& v, const QString& where, double min, double max) {
  if (!v.isDouble() || !std::isfinite(v.toDouble())) Throw(where, "must be a number");
  const double d = v.toDouble();
  if (d < min || d > max) Throw(where, QStringLiteral("must be within %1..%2").arg(min).arg(max));
  return d;
}

// The range is checked on the double before the whole-number test, so the int cast stays within
// min..max. With 1..255, 2.5 gives "must be a whole number" and 300 gives the range message.
int Integer(const QJsonValue& v, const QString& where, int min, int max) {
  const double d = Number(v, where, min, max);
  if (d != std::floor(d)) Throw(where, "must be a whole number");
  return static_cast<int>(d);
}

QJsonArray Array(const QJsonValue& v, const QString& where, int maxItems = 256) {
  if (!v.isArray()) Throw(where, "must be a list");
  const QJsonArray a = v.toArray();
  if (a.size() > maxItems) Throw(where, QStringLiteral("more than %1 entries").arg(maxItems));
  return a;
}

QJsonObject Object(const QJsonValue& v, const QString& where) {
  if (!v.isObject()) Throw(where, "must be an object");
  return v.toObject();
}

// Each element's error path carries its index, e.g. "skip[2]".
QStringList Strings(const QJsonValue& v, const QString& where) {
  QStringList list;
  const QJsonArray a = Array(v, where);
  for (qsizetype i = 0; i < a.size(); ++i) list << String(a[i], QStringLiteral("%1[%2]").arg(where).arg(i));
  return list;
}

// Allowed values of the enum-like fields. QStringList::contains compares case-sensitively here, so
// "High" does not match "high".
const QStringList kTagFields = {"serial", "revision", "batch", "manufacturer", "quality"};
const QStringList kSpeeds = {"low", "full", "high", "super"};
const QStringList kConsoleTypes = {"NONE", "VESTREL", "FENDRAL"};
const QStringList kInterfaces = {"SERIAL", "LAN", "USB"};

// Version is required for every entry. The console firmware must name its console 1..4 and must
// not give a device; its wire device is console - 1, so console 3 becomes device 2. Other ids take
// an optional device 0..255, default 0.
PlanFirmware ParseFirmware(const QJsonObject& o, const QString& where, const QString& baseDir) {
  OnlyKeys(o, where, {"id", "console", "device", "version", "file"});
  if (!o.contains("id") || !o.contains("version")) Throw(where, "needs id and version");
  PlanFirmware f;
  // Bounded to 1..255 before the cast, so the uint8 value is exact.
  f.Id = static_cast<std::uint8_t>(Integer(o["id"], where + ".id", 1, 255));
  const bool console = f.Id == static_cast<std::uint8_t>(FirmwareId::Console);
  if (o.contains("console")) {
    if (!console) Throw(where + ".console", "only the console firmware (65) has consoles");
    f.Console = Integer(o["console"], where + ".console", 1, 4);
    f.Device = static_cast<std::uint8_t>(f.Console - 1);
  } else if (console) {
    Throw(where, "the console firmware (65) needs \"console\": 1..4");
  }
  if (o.contains("device")) {
    if (console) Throw(where + ".device", "use \"console\" for the console firmware");
    f.Device = static_cast<std::uint8_t>(Integer(o["device"], where + ".device", 0, 255));
  }
  if (!ParseVersion(String(o["version"], where + ".version").toStdString(), f.Major, f.Minor, f.Build))
    Throw(where + ".version", "must be A.B.C (0..255, 0..255, 0..65535)");
  if (o.contains("file")) {
    const QString name = String(o["file"], where + ".file", 4096);
    // A relative name resolves against baseDir. QDir::filePath returns an absolute name unchanged.
    f.File = QDir(baseDir).filePath(name);
    QFile file(f.File);
    if (!file.open(QIODevice::ReadOnly)) Throw(where + ".file", "cannot read \"" + f.File + "\": " + file.errorString());
    // The size is checked before reading, and the read is still capped one byte past the limit. A
    // file that grows in between is caught, and at most the limit plus one byte is ever loaded.
    if (file.size() > static_cast<qint64>(kMaxFirmwareImageSize)) Throw(where + ".file", "larger than a firmware image can be (4 MiB)");
    const QByteArray bytes = file.read(static_cast<qint64>(kMaxFirmwareImageSize) + 1);
    if (bytes.size() > static_cast<qsizetype>(kMaxFirmwareImageSize)) Throw(where + ".file", "larger than a firmware image can be (4 MiB)");
    f.FileSize = bytes.size();
    f.FileSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  }
  return f;
}

// The board text must be accepted by ParseBoard; its ids are stored along with the text as
// written. At least one of equals and pattern is required, and both may be given.
PlanBoardTag ParseBoardTag(const QJsonObject& o, const QString& where) {
  OnlyKeys(o, where, {"board", "field", "equals", "pattern"});
  if (!o.contains("board") || !o.contains("field")) Throw(where, "needs board and field");
  PlanBoardTag t;
  t.Board = String(o["board"], where + ".board");
  const std::optional<BoardRef> board = ParseBoard(t.Board.toStdString());
  if (!board) Throw(where + ".board", "unknown board '" + t.Board + "'");
  t.BoardId = board->BoardId;
  t.DeviceId = board->DeviceId;
  t.Field = String(o["field"], where + ".field");
  if (!kTagFields.contains(t.Field)) Throw(where + ".field", "must be one of " + kTagFields.join(", "));
  if (o.contains("equals")) t.Equals = String(o["equals"], where + ".equals");
  if (o.contains("pattern")) {
    // An invalid expression is rejected here, when the plan loads, not later when a unit is
    // compared.
    QRegularExpression re(String(o["pattern"], where + ".pattern"));
    if (!re.isValid()) Throw(where + ".pattern", "not a valid regular expression: " + re.errorString());
    t.Pattern = re;
  }
  if (!t.Equals && !t.Pattern) Throw(where, "needs equals or pattern");
  return t;
}

// "limits": the plan's limits by measurement name.
void ParseLimits(const QJsonValue& v, TestPlan& plan) {
  const QJsonObject limits = Object(v, "limits");
  if (limits.size() > 512) Throw("limits", "more than 512 entries");
  for (auto it = limits.begin(); it != limits.end(); ++it) {
    const QString where = "limits." + it.key();
    const QJsonObject l = Object(it.value(), where);
    OnlyKeys(l, where, {"low", "high", "unit"});
    PlanLimit limit;
    if (l.contains("low")) limit.Low = Number(l["low"], where + ".low", -1e9, 1e9);
    if (l.contains("high")) limit.High = Number(l["high"], where + ".high", -1e9, 1e9);
    // A limit may be one-sided but not empty. Low may equal high, since both are inclusive. The
    // unit is mandatory and at most 16 characters.
    if (!limit.Low && !limit.High) Throw(where, "needs low or high");
    if (limit.Low && limit.High && *limit.Low > *limit.High) Throw(where, "low is above high");
    if (!l.contains("unit")) Throw(where, "needs the unit of its limits");
    limit.Unit = String(l["unit"], where + ".unit", 16);
    // Keyed by the measurement name exactly as written, spaces and case included.
    plan.Limits[it.key()] = limit;
  }
}

// Every field is optional; an empty object leaves Type and Interface empty, which match any
// console.
PlanConsole ParseConsole(const QJsonObject& c, const QString& where) {
  OnlyKeys(c, where, {"type", "interface", "strips"});
  PlanConsole console;
  if (c.contains("type")) {
    console.Type = String(c["type"], where + ".type");
    if (!kConsoleTypes.contains(console.Type)) Throw(where + ".type", "must be one of " + kConsoleTypes.join(", "));
  }
  if (c.contains("interface")) {
    console.Interface = String(c["interface"], where + ".interface");
    if (!kInterfaces.contains(console.Interface)) Throw(where + ".interface", "must be one of " + kInterfaces.join(", "));
  }
  if (c.contains("strips")) console.Strips = Integer(c["strips"], where + ".strips", 0, 255);
  return console;
}

PlanAudioPath ParseAudioPath(const QJsonObject& s, const QString& where) {
  OnlyKeys(s, where, {"name", "meter", "low_db", "high_db", "blocks"});
  if (!s.contains("meter") || !s.contains("low_db") || !s.contains("high_db"))
    Throw(where, "needs meter, low_db and high_db");
  PlanAudioPath step;
  step.MeterName = String(s["meter"], where + ".meter");
  const std::optional<int> meter = FindMeter(step.MeterName);
  if (!meter) Throw(where + ".meter", "unknown meter '" + step.MeterName + "'");
  step.Meter = *meter;
  // Without a name, the step is called "Audio path " plus the meter name as written in the plan.
  step.Name = s.contains("name") ? String(s["name"], where + ".name") : "Audio path " + step.MeterName;
  // Both window edges lie within -64..64 dB with low not above high; blocks keeps the struct
  // default of 10 when absent.
  step.LowDb = Number(s["low_db"], where + ".low_db", -64, 64);
  step.HighDb = Number(s["high_db"], where + ".high_db", -64, 64);
  if (step.LowDb > step.HighDb) Throw(where, "low_db is above high_db");
  if (s.contains("blocks")) step.Blocks = Integer(s["blocks"], where + ".blocks", 1, 10000);
  return step;
}

TestPlan Parse(const QByteArray& json, const QString& baseDir) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    Throw(QStringLiteral("offset %1").arg(parseError.offset), parseError.errorString());
  if (!doc.isObject()) Throw("plan", "must be a JSON object");
  const QJsonObject o = doc.object();
  // The empty where makes unknown top-level keys report by their bare name.
  OnlyKeys(o, {}, {"name", "version", "groups", "skip", "voltage_tolerance_pct", "limits", "firmware", "board_tags",
                   "usb_speed", "consoles", "metering", "audio_path"});
  TestPlan plan;
  if (!o.contains("name") || !o.contains("version")) Throw("plan", "needs a name and a version");
  plan.Name = String(o["name"], "name");
  plan.Version = String(o["version"], "version");
  // Without "groups", every known group runs.
  plan.RunGroups = TestPlan::Groups();
  if (o.contains("groups")) {
    // The plan's own order is kept and unknown names fail; handshake is put in front when the list
    // leaves it out.
    plan.RunGroups = Strings(o["groups"], "groups");
    for (const QString& g : plan.RunGroups)
      if (!TestPlan::Groups().contains(g)) Throw("groups", "unknown group '" + g + "' (known: " + TestPlan::Groups().join(", ") + ")");
    // The handshake opens the unit: every plan runs it.
    if (!plan.RunGroups.contains("handshake")) plan.RunGroups.prepend("handshake");
  }
  // Skip entries are not checked against the group list, because Skips also matches single step
  // names. Only handshake is refused.
  if (o.contains("skip")) plan.Skip = Strings(o["skip"], "skip");
  if (plan.Skip.contains("handshake")) Throw("skip", "the handshake cannot be skipped");
  if (o.contains("voltage_tolerance_pct"))
    plan.VoltageTolerance = Number(o["voltage_tolerance_pct"], "voltage_tolerance_pct", 0, 50) / 100.0;
  if (o.contains("limits")) ParseLimits(o["limits"], plan);
  if (o.contains("firmware")) {
    const QJsonArray a = Array(o["firmware"], "firmware");
    for (qsizetype i = 0; i < a.size(); ++i) {
      const QString where = QStringLiteral("firmware[%1]").arg(i);
      plan.Firmware.push_back(ParseFirmware(Object(a[i], where), where, baseDir));
    }
  }
  if (o.contains("board_tags")) {
    const QJsonArray a = Array(o["board_tags"], "board_tags");
    for (qsizetype i = 0; i < a.size(); ++i) {
      const QString where = QStringLiteral("board_tags[%1]").arg(i);
      plan.BoardTags.push_back(ParseBoardTag(Object(a[i], where), where));
    }
  }
  // A null usb_speed counts as absent: the speed stays empty and is not checked.
  if (o.contains("usb_speed") && !o["usb_speed"].isNull()) {
    plan.UsbSpeed = String(o["usb_speed"], "usb_speed");
    if (!kSpeeds.contains(plan.UsbSpeed)) Throw("usb_speed", "must be one of " + kSpeeds.join(", "));
  }
  // Null or absent leaves Consoles unset, while [] sets it to an empty list, so the two stay
  // distinguishable. At most 4 entries are allowed.
  if (o.contains("consoles") && !o["consoles"].isNull()) {
    std::vector<PlanConsole> consoles;
    const QJsonArray a = Array(o["consoles"], "consoles", 4);
    for (qsizetype i = 0; i < a.size(); ++i) {
      const QString where = QStringLiteral("consoles[%1]").arg(i);
      consoles.push_back(ParseConsole(Object(a[i], where), where));
    }
    plan.Consoles = consoles;
  }
  if (o.contains("metering")) {
    const QJsonObject m = Object(o["metering"], "metering");
    OnlyKeys(m, "metering", {"blocks", "within_ms"});
    if (m.contains("blocks")) plan.MeterBlocks = Integer(m["blocks"], "metering.blocks", 1, 10000);
    if (m.contains("within_ms")) plan.MeterWindowMs = Integer(m["within_ms"], "metering.within_ms", 100, 600000);
  }
  if (o.contains("audio_path")) {
    const QJsonArray a = Array(o["audio_path"], "audio_path", 64);
    for (qsizetype i = 0; i < a.size(); ++i) {
      const QString where = QStringLiteral("audio_path[%1]").arg(i);
      plan.AudioPath.push_back(ParseAudioPath(Object(a[i], where), where));
    }
  }
  // Hashed over the exact input bytes, not the parsed result, so reformatting the file changes the
  // digest.
  plan.Sha256 = QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
  return plan;
}

}  // namespace

// A function-local static, built on first use and shared by every caller.
const QStringList& TestPlan::Groups() {
  static const QStringList groups = {"handshake", "identity",   "firmware",   "usb",      "consoles", "power",
                                     "environment", "selftest", "audioboard", "metering", "audiopath"};
  return groups;
}

// Scans every slot of the metering store and skips slots with an empty name. The first
// case-insensitive match wins.
std::optional<int> FindMeter(const QString& name) {
  for (int i = 0; i < static_cast<int>(kMeteringStoreSize); ++i) {
    const std::string_view n = MeterName(i);
    if (!n.empty() && name.compare(QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size())), Qt::CaseInsensitive) == 0)
      return i;
  }
  return std::nullopt;
}

QByteArray DefaultPlanJson() { return QByteArray(kDefaultPlanText); }

// On success the plan is returned and error is left as it was.
std::optional<TestPlan> ParseTestPlan(const QByteArray& json, const QString& baseDir, QString& error) {
  try {
    return Parse(json, baseDir);
  } catch (const PlanError& e) {
    error = e.Text;
    return std::nullopt;
  }
}

std::optional<TestPlan> LoadTestPlan(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read the plan \"" + path + "\": " + file.errorString();
    return std::nullopt;
  }
  // Reads at most one byte past kMaxPlanFileSize, enough to tell an oversize file from one of
  // exactly that size.
  const QByteArray json = file.read(kMaxPlanFileSize + 1);
  if (json.size() > kMaxPlanFileSize) {
    error = "the plan \"" + path + "\" is larger than 1 MiB";
    return std::nullopt;
  }
  // Relative firmware names resolve against the plan file's folder. On failure the plan path is
  // put in front of the parser's message; on success File keeps the path as given.
  std::optional<TestPlan> plan = ParseTestPlan(json, QFileInfo(path).absolutePath(), error);
  if (!plan) error = "plan \"" + path + "\": " + error;
  else plan->File = path;
  return plan;
}

}  // namespace mpu::cli
