/*
 * Decodes one packet captured on one of the unit's four pipes into a DecodedFrame: a name, the
 * header values, a flat field list and the problems found. DecodePacket picks the direction from
 * the endpoint and passes control pipes to DecodeControlFrame and data pipes to DecodeDataPacket.
 * Control frames are checked against the opcode catalogue. VisitFrameRecord then supplies the
 * record type, which EmitRecord decodes from a zero-padded copy. The Emitter walks it into
 * parent-first fields, each marked when it lies past the packet or past the announced length.
 * Integer fields listed in kScales get a scaled value and unit beside the raw one, and Summary and
 * FieldsText fold the fields into one line.
 */
#include "protocol/frame_decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>

#include "protocol/data_packets.h"
#include "protocol/frame_records.h"
#include "protocol/frames.h"
#include "protocol/scaling.h"

namespace mpu {
namespace {

using Field = DecodedField;

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(const std::uint8_t* p, std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    // Below 0x80 a Latin-1 byte is the same byte in UTF-8; above it the byte splits into a
    // two-byte sequence, so 0xE9 becomes C3 A9.
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

// A byte array that holds text: printable bytes up to a NUL, zeros after.
template <std::size_t N>
std::optional<std::string> AsText(const std::array<std::uint8_t, N>& bytes) {
  // The text must be non-empty, have no control byte or DEL before the first NUL, and hold only
  // zeros after it; an array with no NUL counts as text over its full length. Anything else gives
  // nullopt, and the caller shows the bytes as an array.
  std::size_t len = 0;
  while (len < N && bytes[len] != 0) {
    if (bytes[len] < 0x20 || bytes[len] == 0x7F) return std::nullopt;
    ++len;
  }
  if (len == 0) return std::nullopt;
  for (std::size_t i = len; i < N; ++i)
    if (bytes[i] != 0) return std::nullopt;
  return Latin1ToUtf8(bytes.data(), len);
}

// Lowercase hex pairs separated by spaces, at most `max` of them; a longer span ends in " ...", so
// 40 bytes with max 32 give 32 pairs and the marker.
std::string Hex(wire::Bytes bytes, std::size_t max = SIZE_MAX) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  const std::size_t n = std::min(bytes.size(), max);
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 15]);
  }
  if (n < bytes.size()) s += " ...";
  return s;
}

// snprintf cuts any output longer than the 160-byte buffer, so the result is always a terminated
// string of at most 159 characters.
std::string Format(const char* fmt, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

constexpr std::string_view kDegrees = "\xC2\xB0" "C";

// Opcode lists of FieldScale::Opcodes.
constexpr char kCalibrationOps[] = {static_cast<char>(MPU_OP_INSRC_CALIBRATION),
                                    static_cast<char>(MPU_OP_OUTSRC_CALIBRATION)};

// Each entry names a record and a field, the factor applied to the raw integer, the unit, the
// number of decimals shown and, when the list is non-empty, the only opcodes it applies to.
// Host_VDD33 at raw 3300 shows "3.300 V", and SignalOnThreshold at raw -20 shows "-10.0 dBu".
constexpr FieldScale kScales[] = {
    {"TMPUHealthInfo", "Host_VDD120", 0.001, "V", 3, {}},
    {"TMPUHealthInfo", "Host_VDD50", 0.001, "V", 3, {}},
    {"TMPUHealthInfo", "Host_VDD33", 0.001, "V", 3, {}},
    {"TMPUHealthInfo", "XMOS_VDD10", 0.001, "V", 3, {}},
    {"TMPUHealthInfo", "XMOS_VDD18", 0.001, "V", 3, {}},
    {"TMPUHealthInfo", "Host_Temp", 0.1, kDegrees, 1, {}},
    {"TMPUHealthInfo", "Temperature", 0.1, kDegrees, 1, {}},
    {"TMPUHealthInfo", "Humidity", 0.1, "%", 1, {}},
    {"TMPUMixerSettingsMessage", "SignalOnThreshold", 0.5, "dBu", 1, {}},
    {"TMPUMixerSettingsMessage", "SignalOvlThreshold", 0.5, "dBu", 1, {}},
    {"TMPUMixerSettingsMessage", "TempElevated", 0.1, kDegrees, 1, {}},
    {"TMPUMixerSettingsMessage", "TempWarning", 0.1, kDegrees, 1, {}},
    {"TMPUMixerSettingsMessage", "TempCritical", 0.1, kDegrees, 1, {}},
    {"TMPUMixerSettingsMessage", "HumWarning", 0.1, "%", 1, {}},
    {"TMPUInsourceStandardParamsMessage", "InputCalLeft", 0.1, "dB", 1, {}},
    {"TMPUInsourceStandardParamsMessage", "InputCalRight", 0.1, "dB", 1, {}},
    {"TMPUInSourceFilterParamsMessage", "Quality", 0.1, "", 1, {}},
    {"TMPUSourceSystemGainMessage", "GainLeft", 0.1, "dB", 1, {kCalibrationOps, sizeof kCalibrationOps}},
    {"TMPUSourceSystemGainMessage", "GainRight", 0.1, "dB", 1, {kCalibrationOps, sizeof kCalibrationOps}},
};

// The value with its scaled text beside it, as the one-line texts show it.
std::string ShownText(const Field& f) { return f.Scaled && !f.Missing ? f.Text + " (" + f.Note + ")" : f.Text; }

// Walks a record's fields into the flat, parent-first field list. The
// record was decoded from a zero-padded copy; `present` and `announced`
// (offsets in the packet) tell which fields the packet really holds.
struct Emitter {
  // Fields are appended in visiting order, each parent before its children, so a group's children
  // follow it directly.
  std::vector<Field>& Out;
  std::size_t Base;       // packet offset of the record
  std::size_t Present;    // bytes in the packet
  std::size_t Announced;  // end of the announced payload in the packet
  int Depth = 0;
  // Bit i selects the i-th top-level field, and kAllFields turns the filter off; masking and
  // revision filtering apply only at depth 0.
  FieldMask Mask = kAllFields;
  // Counts top-level fields as they are visited, skipped ones included, so each mask bit keeps its
  // field's position in the record.
  int Index = 0;
  std::string_view Record;  // the frame's record (scales are looked up by it)
  std::uint8_t Opcode = 0;
  // With the default 0xFF no field is dropped, because FieldFirstRevision never returns more than
  // 0xFF.
  std::uint8_t Revision = 0xFF;  // fields of later revisions are left out

  template <class T>
  void operator()(std::size_t offset, const char* name, const T& field) {
    const int index = Index++;
    if (Depth == 0 && Mask != kAllFields && (Mask & (FieldMask{1} << index)) == 0) return;
    // When a frame carries an older Revision, tail fields first brought by a later revision are
    // not emitted at all rather than shown as zero.
    if (Depth == 0 && FieldFirstRevision(Record, name) > Revision) return;
    // Base + offset makes every emitted offset a packet offset, which Add compares with Present
    // and Announced.
    Emit(name, Base + offset, Depth, field);
  }

  Field& Add(std::string name, std::size_t offset, std::size_t size, int depth, Field::Type kind) {
    Field& f = Out.emplace_back();
    f.Name = std::move(name);
    f.Depth = depth;
    f.Offset = offset;
    f.Size = size;
    f.Kind = kind;
    // Missing means the field ends beyond the bytes actually captured, and PastPayloadLen means it
    // ends beyond the header plus PayloadLen; a field can be present and still lie past the
    // payload length.
    f.Missing = offset + size > Present;
    f.PastPayloadLen = offset + size > Announced;
    return f;
  }

  // The compact text of a group from its direct children.
  void Compose(std::size_t at, bool record) {
    std::string text = record ? "{" : "[";
    bool first = true;
    bool allMissing = true;
    // Only direct children are listed, because deeper entries are already folded into their own
    // parent's text. Scanning to the end is right because Compose runs straight after the group's
    // children are emitted, before any sibling.
    for (std::size_t i = at + 1; i < Out.size(); ++i) {
      if (Out[i].Depth != Out[at].Depth + 1) continue;
      if (!first) text += ", ";
      first = false;
      if (record) text += Out[i].Name + "=";
      text += ShownText(Out[i]);
      allMissing = allMissing && Out[i].Missing;
    }
    text += record ? "}" : "]";
    Out[at].Text = std::move(text);
    // A group counts as missing only when it has entries and every direct child is missing, so a
    // partly cut record still shows its present values.
    Out[at].Missing = allMissing && Out.size() > at + 1;
  }

  template <class T>
  void Emit(std::string name, std::size_t offset, int depth, const T& field) {
    constexpr std::size_t size = wire::WireSize<T>();
    if constexpr (std::is_same_v<T, bool>) {
      Field& f = Add(std::move(name), offset, size, depth, Field::Type::Boolean);
      f.Value = field ? 1 : 0;
      // A missing field keeps the value decoded from the zero-padded copy in Value but shows "?"
      // as its text.
      f.Text = f.Missing ? "?" : (field ? "1" : "0");
    } else if constexpr (wire::WireInteger<T>) {
      Field& f = Add(std::move(name), offset, size, depth, Field::Type::Integer);
      f.Signed = std::is_signed_v<T>;
      f.Value = static_cast<std::int64_t>(field);
      f.Text = f.Missing ? "?" : std::to_string(f.Value);
      // Only present integers are scaled: Humidity at raw 455 gets ScaledValue 45.5, Unit "%" and
      // Note "45.5 %".
      if (const FieldScale* scale = FindFieldScale(Opcode, Record, f.Name); scale && !f.Missing) {
        f.Scaled = true;
        f.ScaledValue = static_cast<double>(f.Value) * scale->Factor;
        f.Unit = scale->Unit;
        f.Note = ScaledText(*scale, f.Value);
      }
    } else if constexpr (wire::Record<T>) {
      const std::size_t at = Out.size();
      Add(std::move(name), offset, size, depth, Field::Type::Record);
      // The nested walk starts its own index at 0 with every field and depth + 1; its Base is the
      // record's packet offset, so child offsets stay absolute.
      Emitter inner{Out, offset, Present, Announced, depth + 1, kAllFields, 0, Record, Opcode};
      T::fields(inner, field);
      Compose(at, true);
    } else {
      using E = typename T::value_type;
      // A byte array that lies wholly inside the packet and reads as text becomes one Text field
      // holding the quoted string; any other array falls through to a list of its elements.
      if constexpr (std::is_same_v<E, std::uint8_t>) {
        if (offset + size <= Present) {
          if (auto text = AsText(field)) {
            Field& f = Add(std::move(name), offset, size, depth, Field::Type::Text);
            f.Text = "\"" + *text + "\"";
            f.String = std::move(*text);
            return;
          }
        }
      }
      const std::size_t at = Out.size();
      Add(std::move(name), offset, size, depth, Field::Type::Array);
      constexpr std::size_t stride = wire::WireSize<E>();
      for (std::size_t i = 0; i < field.size(); ++i)
        Emit("[" + std::to_string(i) + "]", offset + i * stride, depth + 1, field[i]);
      Compose(at, false);
    }
  }
};

// Decodes record R from the packet bytes at `base` (zero-padded where the
// packet ends) into fields.
template <class R>
void EmitRecord(std::vector<Field>& out, wire::Bytes packet, std::size_t base, std::size_t announcedEnd,
                FieldMask mask, std::string_view record, std::uint8_t opcode, std::uint8_t revision = 0xFF) {
  // The record is always decoded from a full-size zeroed buffer, so the decode cannot fall short.
  // Bytes past the packet's end read as zero, and Add marks those fields Missing; if base lies at
  // or past the end, every field is missing.
  std::array<std::uint8_t, R::kSize> bytes{};
  if (base < packet.size())
    std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(base), std::min(packet.size() - base, R::kSize),
                bytes.begin());
  const R decoded = *wire::Decode<R>(bytes);
  // Present is the whole packet length, while announcedEnd bounds the payload the header claims.
  Emitter e{out, base, packet.size(), announcedEnd, 0, mask, 0, record, opcode, revision};
  R::fields(e, decoded);
}

// Adds one field read outside any record; past the packet's end its value is forced to 0 and its
// text to "?".
void AddInteger(std::vector<Field>& out, std::string name, std::size_t offset, std::size_t size,
                std::int64_t value, std::size_t present, bool isSigned = false) {
  Field& f = out.emplace_back();
  f.Name = std::move(name);
  f.Offset = offset;
  f.Size = size;
  f.Signed = isSigned;
  f.Missing = offset + size > present;
  f.Value = f.Missing ? 0 : value;
  f.Text = f.Missing ? "?" : std::to_string(f.Value);
}

// Names of packets that are not opcodes: "DATA 0x00" .. "DATA 0xFF".
struct DataNames {
  // 256 fixed names built once, each nine characters plus a NUL; type 0x3F gives "DATA 0x3F".
  std::array<std::array<char, 10>, 256> Text{};
  DataNames() {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) Text[i] = {'D', 'A', 'T', 'A', ' ', '0', 'x', digits[i >> 4], digits[i & 15], 0};
  }
  // The view leaves out the NUL and points into static storage, so it outlives any decoded frame
  // that holds it.
  std::string_view operator[](std::uint8_t i) const { return {Text[i].data(), 9}; }
};

// A function-local static is built on first use, so the table exists whenever a caller first asks
// for it, whatever the order of static initialisation.
const DataNames& DataName() {
  static const DataNames names;
  return names;
}

constexpr std::string_view kShortName = "SHORT";
constexpr std::string_view kEmptyName = "EMPTY";
constexpr std::string_view kMeteringName = "METERING";
constexpr std::string_view kFirmwareDataName = "FIRMWARE_DATA";
constexpr std::string_view kUnknownPipeName = "UNKNOWN PIPE";

std::string MeterLevel(std::int8_t v) {
  // The no-data marker is compared as a byte before any scaling; other values count half-dB steps,
  // so -12 shows "-6.0 dB".
  if (static_cast<std::uint8_t>(v) == kMeterNoData) return "no data";
  return Format("%.1f dB", v / 2.0);
}

}  // namespace

std::span<const FieldScale> FieldScales() { return kScales; }

const FieldScale* FindFieldScale(std::uint8_t opcode, std::string_view record, std::string_view field) {
  for (const FieldScale& s : kScales) {
    if (s.Record != record || s.Field != field) continue;
    // An entry with an opcode list applies only to those opcodes. The GainLeft and GainRight
    // scales apply only under the calibration opcodes, so the same record under any other opcode
    // keeps its raw numbers; the first matching entry in table order wins.
    if (!s.Opcodes.empty() && s.Opcodes.find(static_cast<char>(opcode)) == std::string_view::npos) continue;
    return &s;
  }
  return nullptr;
}

// Multiplies the raw value by the factor, prints it with the entry's decimals and adds the unit
// after a space when there is one, so Temperature at raw 235 gives "23.5" and the degree unit.
std::string ScaledText(const FieldScale& scale, std::int64_t raw) {
  std::string s = Format("%.*f", scale.Decimals, static_cast<double>(raw) * scale.Factor);
  if (!scale.Unit.empty()) s += " " + std::string(scale.Unit);
  return s;
}

// Only VideoTallyOptions and ClockSource of TMPUMixerSettingsMessage can have a first revision
// above 0. It is the lowest of all 256 revisions for which the record's Has predicate is true, or
// 0xFF when none is; every other field counts as present from revision 0.
std::uint8_t FieldFirstRevision(std::string_view record, std::string_view field) {
  // The record says which revision brought each field of its tail.
  auto first = [](bool (*has)(std::uint8_t)) {
    for (unsigned r = 0; r < 256; ++r)
      if (has(static_cast<std::uint8_t>(r))) return static_cast<std::uint8_t>(r);
    return std::uint8_t{0xFF};
  };
  if (record == "TMPUMixerSettingsMessage") {
    if (field == "VideoTallyOptions") return first(&TMPUMixerSettingsMessage::HasVideoTallyOptions);
    if (field == "ClockSource") return first(&TMPUMixerSettingsMessage::HasClockSource);
  }
  return 0;
}

// Endpoints 0x01 and 0x02 carry packets from the host, and 0x81 and 0x82 packets from the unit;
// any other endpoint is not one of the unit's pipes.
std::optional<bool> PipeFromHost(std::uint8_t endpoint) {
  switch (endpoint) {
    case 0x01:
    case 0x02: return true;
    case 0x81:
    case 0x82: return false;
    default: return std::nullopt;
  }
}

// The two control endpoints carry command and response frames; 0x02 and 0x82 carry data packets.
bool IsControlPipe(std::uint8_t endpoint) { return endpoint == 0x01 || endpoint == 0x81; }

// Lists only top-level fields, as Name=text separated by single spaces; nested values already
// appear inside their parent's braces or brackets.
std::string DecodedFrame::FieldsText() const {
  std::string s;
  for (const Field& f : Fields) {
    if (f.Depth != 0) continue;
    if (!s.empty()) s += ' ';
    s += f.Name + "=" + ShownText(f);
  }
  return s;
}

// Metering packets sum up as a count of present meter fields, firmware data as its block position
// and size, and everything else as the field list. Problems follow in brackets, or stand alone
// when there is no other text.
std::string DecodedFrame::Summary() const {
  std::string s;
  if (Kind == PacketKind::Metering) {
    std::size_t meters = 0;
    for (const Field& f : Fields)
      if (f.Offset >= kMeteringHeaderSize && !f.Missing) ++meters;
    s = Format("%zu meters", meters);
  } else if (Kind == PacketKind::FirmwareData) {
    std::int64_t id = 0, count = 0, size = 0, firmware = 0;
    for (const Field& f : Fields) {
      if (f.Depth != 0) continue;
      if (f.Name == "BlockId") id = f.Value;
      else if (f.Name == "BlockCount") count = f.Value;
      else if (f.Name == "BlockSize") size = f.Value;
      else if (f.Name == "FirmwareId") firmware = f.Value;
    }
    // Any of the four values not found stays 0.
    s = Format("firmware %lld block %lld of %lld, %lld bytes", static_cast<long long>(firmware),
               static_cast<long long>(id), static_cast<long long>(count), static_cast<long long>(size));
  } else if (!Fields.empty()) {
    s = FieldsText();
  }
  if (!Problems.empty()) {
    std::string p;
    for (const std::string& problem : Problems) p += (p.empty() ? "" : "; ") + problem;
    s = s.empty() ? p : s + " [" + p + "]";
  }
  return s;
}

DecodedFrame DecodeControlFrame(bool fromHost, wire::Bytes frame) {
  DecodedFrame d;
  d.Kind = fromHost ? PacketKind::Command : PacketKind::Response;
  d.FromHost = fromHost;
  d.Endpoint = fromHost ? 0x01 : 0x81;
  d.Length = frame.size();
  // A frame shorter than the header is not decoded at all: it gets the SHORT name and one problem.
  if (frame.size() < kFrameHeaderSize) {
    d.Name = kShortName;
    d.Problems.push_back(Format("short frame: %zu bytes, no header", frame.size()));
    return d;
  }
  d.HasHeader = true;
  d.Opcode = frame[0];
  d.Revision = frame[1];
  // PayloadLen is little-endian in bytes 2 and 3 of the header.
  d.PayloadLen = wire::GetLE<std::uint16_t>(frame.data() + 2);
  d.Name = fromHost ? CommandOpcodeName(d.Opcode) : ReportOpcodeName(d.Opcode);

  const OpcodeInfo* info = fromHost ? FindCommandOpcode(d.Opcode) : FindReportOpcode(d.Opcode);
  if (!info) {
    // An opcode known only in the other direction is reported as sent the wrong way, which tells a
    // command seen on the response pipe apart from a byte that is no opcode at all.
    const bool other = (fromHost ? FindReportOpcode(d.Opcode) : FindCommandOpcode(d.Opcode)) != nullptr;
    d.Problems.push_back(other ? (fromHost ? "the host does not send this opcode" : "the unit does not send this opcode")
                               : "unknown opcode");
  }
  // The frame's capacity: a command frame holds 508 payload bytes, a
  // response 124 (of which the packet may carry fewer).
  const std::size_t capacity = (fromHost ? TMPUCommandMsg::kPayloadSize : TMPUResponseMsg::kPayloadSize);
  const std::size_t present = frame.size() - kFrameHeaderSize;
  // Only one length problem is reported, and exceeding the frame's capacity takes precedence over
  // a packet that ends early.
  if (d.PayloadLen > capacity)
    d.Problems.push_back(Format("PayloadLen %u exceeds the frame's %zu payload bytes", d.PayloadLen, capacity));
  else if (d.PayloadLen > present)
    d.Problems.push_back(Format("packet ends after %zu of %u payload bytes", present, unsigned{d.PayloadLen}));
  if (fromHost && info) {
    // A negative catalogue PayloadLen leaves the length unchecked; otherwise a host command must
    // match the catalogue's PayloadLen exactly, and its Revision always must.
    if (info->PayloadLen >= 0 && d.PayloadLen != info->PayloadLen)
      d.Problems.push_back(Format("PayloadLen %u, the opcode's is %d", d.PayloadLen, info->PayloadLen));
    if (d.Revision != info->Revision)
      d.Problems.push_back(Format("revision %u, the opcode's is %u", d.Revision, unsigned{info->Revision}));
  }
  if (!fromHost) {
    // An answer may be longer than the least the host accepts, but never shorter.
    const std::uint16_t least = MinAnswerPayloadLen(d.Opcode);
    if (d.PayloadLen < least)
      d.Problems.push_back(Format("PayloadLen %u below the %u the host accepts", d.PayloadLen, unsigned{least}));
  }

  // announcedEnd is a packet offset: the header plus PayloadLen.
  const std::size_t announcedEnd = kFrameHeaderSize + d.PayloadLen;
  // Fields are decoded only when the opcode is catalogued and VisitFrameRecord returns true after
  // handing the lambda the record type, its name and the field mask.
  const bool known = info != nullptr && VisitFrameRecord(d.Opcode, fromHost, [&]<class R>(std::string_view name, FieldMask mask) {
    d.Record = name;
    EmitRecord<R>(d.Fields, frame, kFrameHeaderSize, announcedEnd, mask, name, d.Opcode, d.Revision);
    if (mask != kAllFields) {
      // A request names only its key fields; the rest must stay zero.
      std::size_t keyEnd = kFrameHeaderSize;
      for (const Field& f : d.Fields)
        if (f.Depth == 0) keyEnd = std::max(keyEnd, f.Offset + f.Size);
      // The check covers the record's span up to the packet's end; any nonzero byte there that
      // lies in no top-level key field is reported, once per frame.
      const std::size_t end = std::min(frame.size(), kFrameHeaderSize + R::kSize);
      bool extra = false;
      for (std::size_t i = kFrameHeaderSize; i < end; ++i) {
        const bool key = std::any_of(d.Fields.begin(), d.Fields.end(), [&](const Field& f) {
          return f.Depth == 0 && i >= f.Offset && i < f.Offset + f.Size;
        });
        if (!key && frame[i] != 0) extra = true;
      }
      if (extra) d.Problems.push_back("bytes set beside the request's key fields");
    }
  });
  if (known) {
    // A cut record is reported once for the whole packet, not once per missing field.
    const bool cut = std::any_of(d.Fields.begin(), d.Fields.end(), [](const Field& f) { return f.Missing; });
    if (cut) d.Problems.push_back(Format("packet ends inside the record (%zu bytes)", frame.size()));
    else if (!fromHost) {
      const bool beyond =
          std::any_of(d.Fields.begin(), d.Fields.end(), [](const Field& f) { return f.Depth == 0 && f.PastPayloadLen; });
      // Only unit answers get this check, since a command's PayloadLen was already compared with
      // the catalogue.
      if (beyond && d.PayloadLen <= capacity) d.Problems.push_back("fields after the announced PayloadLen");
    }
  } else if (d.PayloadLen > 0) {
    // No record: the announced bytes as they are.
    const std::size_t n = std::min<std::size_t>(d.PayloadLen, present);
    // Without a record, the payload becomes one Bytes field limited to the bytes present, its text
    // at most 32 hex pairs.
    Field& f = d.Fields.emplace_back();
    f.Name = "Payload";
    f.Offset = kFrameHeaderSize;
    f.Size = n;
    f.Kind = Field::Type::Bytes;
    f.Text = Hex(frame.subspan(kFrameHeaderSize, n), 32);
  }
  return d;
}

DecodedFrame DecodeDataPacket(bool fromHost, wire::Bytes packet) {
  DecodedFrame d;
  d.FromHost = fromHost;
  d.Endpoint = fromHost ? 0x02 : 0x82;
  d.Length = packet.size();
  d.Kind = PacketKind::DataPacket;
  if (packet.empty()) {
    d.Name = kEmptyName;
    d.Problems.push_back("empty packet");
    return d;
  }
  const std::size_t n = packet.size();
  const std::uint8_t type = packet[0];
  // Data packets are told apart by their first byte; metering is recognised only when it comes
  // from the unit, and firmware data in either direction.
  if (type == MPU_PKT_METERING && !fromHost) {
    d.Kind = PacketKind::Metering;
    d.Name = kMeteringName;
    AddInteger(d.Fields, "PacketType", 0, 1, type, n);
    AddInteger(d.Fields, "Unused", 1, 1, n > 1 ? packet[1] : 0, n);
    // BlockLength is read only when both of its bytes are present; in a shorter packet AddInteger
    // shows it as "?".
    const std::uint16_t length = n >= 4 ? wire::GetLE<std::uint16_t>(packet.data() + 2) : 0;
    AddInteger(d.Fields, "BlockLength", 2, 2, length, n);
    if (n < kMeteringHeaderSize) {
      d.Problems.push_back(Format("packet ends inside the header (%zu bytes)", n));
      return d;
    }
    const std::size_t present = n - kMeteringHeaderSize;
    if (length > present) d.Problems.push_back(Format("block length %u, only %zu bytes present", unsigned{length}, present));
    // The meter count is the smaller of BlockLength and the bytes present, so a block announced
    // longer than the packet still decodes what arrived.
    const std::size_t meters = std::min<std::size_t>(length, present);
    for (std::size_t i = 0; i < meters; ++i) {
      const std::string_view name = MeterName(static_cast<int>(i));
      // Meter indexes without a name are skipped, and their bytes are not shown.
      if (name.empty()) continue;
      const auto v = static_cast<std::int8_t>(packet[kMeteringHeaderSize + i]);
      AddInteger(d.Fields, std::string(name), kMeteringHeaderSize + i, 1, v, n, true);
      Field& meter = d.Fields.back();
      meter.Note = MeterLevel(v);
      // Each meter byte is a signed level; a byte equal to kMeterNoData keeps only its "no data"
      // note and gets no scaled value.
      if (static_cast<std::uint8_t>(v) != kMeterNoData) {
        meter.Scaled = true;
        meter.ScaledValue = MeterLevelDb(static_cast<std::uint8_t>(v));
        meter.Unit = "dB";
      }
    }
    return d;
  }
  if (type == MPU_PKT_FIRMWARE_DATA) {
    d.Kind = PacketKind::FirmwareData;
    d.Name = kFirmwareDataName;
    d.Record = "TMPUFirmwareXferInfo";
    AddInteger(d.Fields, "PacketType", 0, 1, type, n);
    AddInteger(d.Fields, "Version", 1, 1, n > 1 ? packet[1] : 0, n);
    // The info record is decoded with no payload bound, so none of its fields is ever flagged past
    // PayloadLen.
    EmitRecord<TMPUFirmwareXferInfo>(d.Fields, packet, kFirmwareInfoOffset, SIZE_MAX, kAllFields, d.Record, 0);
    // The header fields are emitted before this check, so a cut packet still shows what arrived,
    // with the rest as "?".
    if (n < kFirmwareDataOffset) {
      d.Problems.push_back(Format("packet ends inside the header (%zu bytes)", n));
      return d;
    }
    const std::uint16_t blockSize = wire::GetLE<std::uint16_t>(packet.data() + kFirmwareInfoOffset + 12);
    const std::size_t present = n - kFirmwareDataOffset;
    if (blockSize > present) d.Problems.push_back(Format("BlockSize %u, only %zu bytes present", unsigned{blockSize}, present));
    Field& f = d.Fields.emplace_back();
    f.Name = "Data";
    f.Offset = kFirmwareDataOffset;
    // The Data field covers the smaller of BlockSize and the bytes present; its text gives only
    // the byte count, not the contents.
    f.Size = std::min<std::size_t>(blockSize, present);
    f.Kind = Field::Type::Bytes;
    f.Text = Format("%zu bytes", f.Size);
    return d;
  }
  // Any other first byte is named by its value and reported, with wording that depends on the
  // direction.
  d.Name = DataName()[type];
  d.Problems.push_back(fromHost ? Format("data packet of type 0x%02X (the host sends 0xAA)", type)
                                : Format("data packet of unknown type 0x%02X", type));
  return d;
}

DecodedFrame DecodePacket(std::uint8_t endpoint, wire::Bytes packet) {
  const std::optional<bool> fromHost = PipeFromHost(endpoint);
  if (!fromHost) {
    DecodedFrame d;
    d.Endpoint = endpoint;
    d.Length = packet.size();
    // For an endpoint outside the pipes, the direction comes from bit 7 alone: a clear bit means
    // from the host.
    d.FromHost = (endpoint & 0x80) == 0;
    d.Name = kUnknownPipeName;
    d.Problems.push_back(Format("endpoint 0x%02X is not one of the unit's pipes", endpoint));
    return d;
  }
  // Both decoders set their pipe's default endpoint, which is replaced by the one passed in.
  DecodedFrame d = IsControlPipe(endpoint) ? DecodeControlFrame(*fromHost, packet) : DecodeDataPacket(*fromHost, packet);
  d.Endpoint = endpoint;
  return d;
}

// Gives the same name DecodePacket would give, reading at most the first byte and neither decoding
// fields nor checking anything.
std::string_view PacketName(std::uint8_t endpoint, wire::Bytes packet) {
  const std::optional<bool> fromHost = PipeFromHost(endpoint);
  if (!fromHost) return kUnknownPipeName;
  if (IsControlPipe(endpoint)) {
    if (packet.size() < kFrameHeaderSize) return kShortName;
    return *fromHost ? CommandOpcodeName(packet[0]) : ReportOpcodeName(packet[0]);
  }
  if (packet.empty()) return kEmptyName;
  if (packet[0] == MPU_PKT_METERING && !*fromHost) return kMeteringName;
  if (packet[0] == MPU_PKT_FIRMWARE_DATA) return kFirmwareDataName;
  return DataName()[packet[0]];
}

}  // namespace mpu
