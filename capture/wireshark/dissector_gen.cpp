// Writes the Wireshark dissector of the unit's packets: the Lua template
// with the protocol's tables put in at "--@TABLES@": opcode names by
// direction, the header values a host sends, and for every opcode and
// sender the payload record with each field's name, offset and type, as
// the records' own field lists give them. Run at build time, so the
// dissector never describes a layout of its own.
//
//   mpu_dissector_gen TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "protocol/data_packets.h"
#include "protocol/frame_decoder.h"
#include "protocol/frame_records.h"
#include "protocol/opcodes.h"

namespace {

using namespace mpu;

std::string Quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// A double as Lua reads it back to the same value.
std::string Number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The names of integer fields, and of byte arrays (text or bytes).
std::set<std::string> gIntegerNames;
std::set<std::string> gTextNames;

template <class T>
std::string TypeOf(const std::string& name);

// A field: {name, offset, type[, first revision that carries it]}.
struct FieldList {
  std::string& Out;
  std::string_view Record;  // top-level fields of this record may depend on the revision
  template <class T>
  void operator()(std::size_t offset, const char* name, const T&) {
    Out += "{" + Quote(name) + "," + std::to_string(offset) + "," + TypeOf<T>(name);
    if (const std::uint8_t rev = FieldFirstRevision(Record, name)) Out += "," + std::to_string(rev);
    Out += "},";
  }
};

template <class T>
std::string TypeOf(const std::string& name) {
  constexpr std::size_t size = wire::WireSize<T>();
  if constexpr (std::is_same_v<T, bool>) {
    if (!name.empty()) gIntegerNames.insert(name);
    return "{k=\"b\",s=1}";
  } else if constexpr (wire::WireInteger<T>) {
    if (!name.empty()) gIntegerNames.insert(name);
    return std::string("{k=\"") + (std::is_signed_v<T> ? "i" : "u") + "\",s=" + std::to_string(size) + "}";
  } else if constexpr (wire::Record<T>) {
    std::string fields;
    T record{};
    T::fields(FieldList{fields, {}}, record);
    return "{k=\"r\",s=" + std::to_string(size) + ",f={" + fields + "}}";
  } else {
    using E = typename T::value_type;
    // Byte arrays are text or raw bytes; other arrays' elements carry the
    // array's name.
    constexpr bool bytes = std::is_same_v<E, std::uint8_t>;
    if (bytes) gTextNames.insert(name);
    return "{k=\"a\",s=" + std::to_string(size) + ",n=" + std::to_string(std::tuple_size_v<T>) +
           ",e=" + TypeOf<E>(bytes ? std::string() : name) + "}";
  }
}

std::string Records(bool fromHost) {
  std::string out;
  for (int op = 0; op < 256; ++op) {
    VisitFrameRecord(static_cast<std::uint8_t>(op), fromHost, [&]<class R>(std::string_view name, FieldMask mask) {
      std::string fields;
      R record{};
      R::fields(FieldList{fields, name}, record);
      out += "  [" + std::to_string(op) + "]={name=" + Quote(name) + ",size=" + std::to_string(R::kSize) +
             ",mask=" + std::to_string(mask) + ",f={" + fields + "}},\n";
    });
  }
  return out;
}

std::string Tables() {
  std::ostringstream s;
  s << "-- Generated from the protocol's descriptions; do not edit.\n";
  s << "local CMD_NAMES = {\n";
  for (int op = 0; op < 256; ++op)
    if (const OpcodeInfo* i = FindCommandOpcode(static_cast<std::uint8_t>(op)))
      s << "  [" << op << "]=" << Quote(i->Name) << ",\n";
  s << "}\nlocal RSP_NAMES = {\n";
  for (int op = 0; op < 256; ++op)
    if (const OpcodeInfo* i = FindReportOpcode(static_cast<std::uint8_t>(op)))
      s << "  [" << op << "]=" << Quote(i->Name) << ",\n";
  s << "}\n-- PayloadLen and revision a host sends.\nlocal CMD_HEADER = {\n";
  for (int op = 0; op < 256; ++op)
    if (const OpcodeInfo* i = FindCommandOpcode(static_cast<std::uint8_t>(op)))
      s << "  [" << op << "]={len=" << i->PayloadLen << ",rev=" << int{i->Revision} << "},\n";
  s << "}\n-- The least PayloadLen of an answer the host accepts.\nlocal RSP_MIN_LEN = {\n";
  for (int op = 0; op < 256; ++op)
    if (const std::uint16_t n = MinAnswerPayloadLen(static_cast<std::uint8_t>(op))) s << "  [" << op << "]=" << n << ",\n";
  const std::string cmd = Records(true), rsp = Records(false);
  s << "}\nlocal CMD_RECORDS = {\n" << cmd << "}\nlocal RSP_RECORDS = {\n" << rsp << "}\n";
  s << "local FIRMWARE_INFO = " << [] {
    std::string fields;
    TMPUFirmwareXferInfo r{};
    TMPUFirmwareXferInfo::fields(FieldList{fields, {}}, r);
    return "{name=\"TMPUFirmwareXferInfo\",size=" + std::to_string(TMPUFirmwareXferInfo::kSize) + ",f={" + fields + "}}";
  }() << "\n";
  // Fields that count in steps of a unit, by record and field name:
  // {factor, unit, decimals[, ops = the only opcodes it applies to]}.
  s << "local SCALES = {\n";
  for (const FieldScale& f : FieldScales()) {
    s << "  [" << Quote(std::string(f.Record) + "." + std::string(f.Field)) << "]={f=" << Number(f.Factor)
      << ",u=" << Quote(f.Unit) << ",d=" << f.Decimals;
    if (!f.Opcodes.empty()) {
      s << ",ops={";
      for (char op : f.Opcodes) s << "[" << int{static_cast<std::uint8_t>(op)} << "]=true,";
      s << "}";
    }
    s << "},\n";
  }
  s << "}\n";
  s << "local METER_NAMES = {\n";
  for (int i = 0; i < 256; ++i)
    if (const std::string_view n = MeterName(i); !n.empty()) s << "  [" << i << "]=" << Quote(n) << ",\n";
  s << "}\nlocal INTEGER_FIELDS = {";
  for (const std::string& n : gIntegerNames) s << Quote(n) << ",";
  s << "}\nlocal TEXT_FIELDS = {";
  for (const std::string& n : gTextNames) s << Quote(n) << ",";
  s << "}\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mpu_dissector_gen TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  const std::string marker = "--@TABLES@";
  const auto at = text.find(marker);
  if (at == std::string::npos) {
    std::cerr << argv[1] << ": no " << marker << " line\n";
    return 1;
  }
  text.replace(at, marker.size(), Tables());
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    if (!out) {
      std::cerr << tmp << ": cannot write\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
