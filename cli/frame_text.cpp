/*
 * Turns a received response frame into one readable line or a JSON object. Both renderings decode
 * the frame's bytes once, take opcode, revision and length from the header, and show either the
 * decoder's fields, when it names a record, or the payload as hex cut to the announced length.
 * FieldValue rebuilds the decoder's flat field list, where children follow their parent at a
 * greater Depth, into nested JSON.
 */
#include "cli/frame_text.h"
#include "cli/unit_names.h"

#include <algorithm>

namespace mpu::cli {
namespace {

// The payload bytes the header announces, at most those the frame holds.
wire::Bytes AnnouncedPayload(const TMPUResponseMsg& frame) {
  // Example: a header announcing 57 bytes on a frame that holds 40 yields those 40 bytes.
  const auto payload = frame.Payload();
  return wire::Bytes(payload.data(), std::min<std::size_t>(frame.PayloadLen(), payload.size()));
}

// Two zero-padded hex digits per byte, separated by spaces; no bytes give an empty string.
QString Hex(wire::Bytes bytes) {
  QString s;
  for (std::uint8_t b : bytes) s += QStringLiteral("%1 ").arg(b, 2, 16, QChar(u'0'));
  return s.trimmed();
}

// The value of the field at `i` (and its children, which follow it), moving
// `i` past them.
QJsonValue FieldValue(const std::vector<DecodedField>& fields, std::size_t& i) {
  // Each call consumes at least this field, so the child loops always end. With fields A (Record,
  // depth 0), B and C (depth 1) and D (depth 0), the call at i=0 returns {B, C} and leaves i at 3.
  const DecodedField& f = fields[i++];
  auto children = [&](auto&& add) {
    while (i < fields.size() && fields[i].Depth > f.Depth) add(fields[i].Name);
  };
  switch (f.Kind) {
    // A field marked Missing gives JSON null rather than zero or false.
    case DecodedField::Type::Integer: return f.Missing ? QJsonValue() : QJsonValue(static_cast<qint64>(f.Value));
    case DecodedField::Type::Boolean: return f.Missing ? QJsonValue() : QJsonValue(f.Value != 0);
    case DecodedField::Type::Text: return Utf8(f.String);
    case DecodedField::Type::Bytes: return Utf8(f.Text);
    case DecodedField::Type::Record: {
      QJsonObject o;
      children([&](const std::string& name) { o.insert(Utf8(name), FieldValue(fields, i)); });
      return o;
    }
    case DecodedField::Type::Array: {
      QJsonArray a;
      children([&](const std::string&) { a.append(FieldValue(fields, i)); });
      return a;
    }
  }
  return {};
}

}  // namespace

QJsonObject FieldsJson(const DecodedFrame& frame) {
  QJsonObject o;
  // No increment here: FieldValue moves i past each top-level field and its children. A repeated
  // name replaces the earlier value.
  for (std::size_t i = 0; i < frame.Fields.size();) {
    const std::string& name = frame.Fields[i].Name;
    o.insert(Utf8(name), FieldValue(frame.Fields, i));
  }
  return o;
}

QJsonArray ProblemsJson(const DecodedFrame& frame) {
  QJsonArray a;
  for (const std::string& p : frame.Problems) a.append(Utf8(p));
  return a;
}

QJsonObject FrameJson(const TMPUResponseMsg& frame) {
  const DecodedFrame d = DecodeControlFrame(false, frame.Bytes());
  QJsonObject o{{"opcode", frame.Opcode()},
                {"name", Utf8(d.Name)},
                {"revision", frame.Revision()},
                {"payload_len", frame.PayloadLen()},
                {"payload", Hex(AnnouncedPayload(frame))}};
  if (!d.Record.empty()) {
    o.insert("record", Utf8(d.Record));
    o.insert("fields", FieldsJson(d));
  }
  if (!d.Problems.empty()) o.insert("problems", ProblemsJson(d));
  return o;
}

QString FrameText(const TMPUResponseMsg& frame) {
  const DecodedFrame d = DecodeControlFrame(false, frame.Bytes());
  const wire::Bytes payload = AnnouncedPayload(frame);
  QString s = QStringLiteral("0x%1 %2 rev %3, %4 bytes")
                  .arg(frame.Opcode(), 2, 16, QChar(u'0'))
                  .arg(Utf8(d.Name))
                  .arg(frame.Revision())
                  .arg(frame.PayloadLen());
  QString detail = !d.Record.empty() ? Utf8(d.FieldsText()) : Hex(payload);
  if (!d.Problems.empty()) {
    QStringList problems;
    for (const std::string& p : d.Problems) problems << Utf8(p);
    // Problems "a" and "b" after field text give " [a; b]"; with no detail, the brackets start the
    // text.
    detail += (detail.isEmpty() ? "[" : " [") + problems.join("; ") + "]";
  }
  return detail.isEmpty() ? s : s + ": " + detail;
}

}  // namespace mpu::cli
