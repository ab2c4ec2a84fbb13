/*
 * Parses, prints and resolves field names. Parser walks the text once with a position and writes
 * the first failure into the caller's error string. Text and PathText write a FieldName back,
 * quoting only what NeedsQuotes flags. Resolution works on the flat DecodedFrame::Fields list,
 * where a field's children follow it with greater Depth: NameMatchesFrame checks direction, frame
 * and keys, FindNamedField descends one step at a time, and NameOfField climbs from an index to
 * build a name.
 */
#include "capture/field_name.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>

#include "protocol/data_packets.h"
#include "protocol/frame_records.h"
#include "protocol/opcodes.h"

namespace mpu::capture {
namespace {

// Characters with a meaning in the grammar; a name holding any of them must be quoted. Blank is
// not among them, so inner blanks stay bare.
constexpr std::string_view kSpecial = ".[]:=,\"";

bool NeedsQuotes(std::string_view s) {
  // Blanks at either end need quotes, because the bare reader skips leading blanks and trims
  // trailing ones.
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return true;
  return s.find_first_of(kSpecial) != std::string_view::npos;
}

class Parser {
 public:
  // Keeps a reference to error, so the caller's string must outlive the parser.
  Parser(std::string_view text, std::string& error) : s_(text), error_(error) {}

  std::optional<FieldName> Parse() {
    FieldName name;
    SkipSpace();
    // An optional direction.
    for (auto [prefix, host] : {std::pair{std::string_view("in:"), false}, std::pair{std::string_view("out:"), true}}) {
      if (s_.substr(pos_, prefix.size()) == prefix) {
        name.FromHost = host;
        pos_ += prefix.size();
        break;
      }
    }
    if (!Ident(name.Frame, "a packet name (MPU_OP_HEALTH_INFO, TMPUHealthInfo, METERING)")) return std::nullopt;
    if (Peek('[')) {
      ++pos_;
      do {
        FieldKey key;
        if (!Ident(key.Name, "a key field")) return std::nullopt;
        if (!Expect('=')) return std::nullopt;
        if (!Number(key.Value)) return std::nullopt;
        name.Keys.push_back(std::move(key));
      } while (Accept(','));
      if (!Expect(']')) return std::nullopt;
    }
    // At least one step is required; a name ending after the frame or its keys fails here.
    if (!Peek('.')) return Fail("'.' and a field after the packet name");
    while (Accept('.')) {
      FieldStep step;
      if (!Ident(step.Name, "a field name")) return std::nullopt;
      while (Peek('[')) {
        ++pos_;
        std::int64_t index = 0;
        if (!Number(index)) return std::nullopt;
        // The range is checked on the signed value, so a negative index is rejected rather than
        // wrapped by the size_t cast.
        if (index < 0 || index > 65535) return Fail("an index 0..65535");
        step.Indexes.push_back(static_cast<std::size_t>(index));
        if (!Expect(']')) return std::nullopt;
      }
      name.Steps.push_back(std::move(step));
    }
    SkipSpace();
    // Leftover text fails here. For "A.b]", ']' ends the ident "b" and matches nothing, so the
    // error reads "expected the end of the name at character 4".
    if (pos_ != s_.size()) return Fail("the end of the name");
    return name;
  }

 private:
  std::nullopt_t Fail(const std::string& expected) {
    // Positions count from 1 and point where parsing stopped; returning nullopt lets Parse return
    // the call directly.
    error_ = "expected " + expected + " at character " + std::to_string(pos_ + 1) + " of \"" + std::string(s_) + "\"";
    return std::nullopt;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool Peek(char c) {
    SkipSpace();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool Accept(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // The comma expression runs Fail for its message and then yields false.
  bool Expect(char c) { return Accept(c) || (Fail(std::string("'") + c + "'"), false); }

  // A bare name (up to a special character, blanks inside kept: meter
  // names have them) or a quoted one.
  bool Ident(std::string& out, const char* what) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '"') {
      // A quoted name ends at the next quote with no escape, so it cannot contain '"'; an empty
      // quoted name fails.
      const auto end = s_.find('"', pos_ + 1);
      if (end == std::string_view::npos) return (Fail("a closing '\"'"), false);
      out = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      if (out.empty()) return (Fail(what), false);
      return true;
    }
    const std::size_t start = pos_;
    while (pos_ < s_.size() && kSpecial.find(s_[pos_]) == std::string_view::npos) ++pos_;
    std::string_view v = s_.substr(start, pos_ - start);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    // When nothing is left after trimming, pos_ goes back to start so the error points where the
    // name should begin.
    if (v.empty()) {
      pos_ = start;
      return (Fail(what), false);
    }
    out = std::string(v);
    return true;
  }
  // Reads an optional '-' then decimal or 0x hex; the magnitude is parsed unsigned and must fit
  // INT64_MAX, so INT64_MIN is rejected. "-0x10" gives -16. On failure pos_ goes back to start for
  // the message.
  bool Number(std::int64_t& out) {
    SkipSpace();
    std::size_t start = pos_;
    bool negative = false;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int base = 10;
    if (s_.substr(pos_, 2) == "0x" || s_.substr(pos_, 2) == "0X") {
      base = 16;
      pos_ += 2;
    }
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), v, base);
    if (ec != std::errc() || end == s_.data() + pos_ || v > static_cast<std::uint64_t>(INT64_MAX)) {
      pos_ = start;
      return (Fail("a number"), false);
    }
    pos_ = static_cast<std::size_t>(end - s_.data());
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
  }

  std::string_view s_;
  std::string& error_;
  std::size_t pos_ = 0;
};

std::string Quoted(const std::string& s) { return NeedsQuotes(s) ? "\"" + s + "\"" : s; }

// Where the subtree of the field at i ends.
std::size_t SubtreeEnd(const std::vector<DecodedField>& f, std::size_t i) {
  // Example: depths [0,1,2,1,0] from i=0 give 4.
  std::size_t j = i + 1;
  while (j < f.size() && f[j].Depth > f[i].Depth) ++j;
  return j;
}

std::optional<std::size_t> Child(const std::vector<DecodedField>& f, std::size_t begin, std::size_t end, int depth,
                                 std::string_view name) {
  // Only [begin, end) at exactly the given depth is searched, so deeper fields of the same name
  // are skipped; the first match wins.
  for (std::size_t i = begin; i < end; ++i)
    if (f[i].Depth == depth && f[i].Name == name) return i;
  return std::nullopt;
}

bool IsThingKey(std::string_view name) {
  // Names longer than two characters ending in ID or Id, so "ID" alone is not a key.
  return name.size() > 2 && (name.ends_with("ID") || name.ends_with("Id"));
}

// Integer leaves of a record as paths ("PSU_Info[1].Temperature").
struct LeafNames {
  std::vector<std::string>& Out;
  std::string Prefix;

  template <class T>
  void Leaf(const std::string& path) {
    // Bools and wire integers are leaves; records recurse through their fields visitor on a
    // default instance with a dotted prefix; anything else is walked as an array, one "[i]" per
    // element.
    if constexpr (std::is_same_v<T, bool> || wire::WireInteger<T>) {
      Out.push_back(path);
    } else if constexpr (wire::Record<T>) {
      T inner{};
      T::fields(LeafNames{Out, path + "."}, inner);
    } else {
      using E = typename T::value_type;
      // Byte arrays hold text or raw bytes, not values to plot.
      if constexpr (!std::is_same_v<E, std::uint8_t>) {
        for (std::size_t i = 0; i < std::tuple_size_v<T>; ++i) Leaf<E>(path + "[" + std::to_string(i) + "]");
      }
    }
  }

  template <class T>
  void operator()(std::size_t, const char* name, const T&) {
    // Fields whose names start with Reserved are left out.
    if (std::string_view(name).starts_with("Reserved")) return;
    Leaf<T>(Prefix + name);
  }
};

}  // namespace

std::optional<FieldName> ParseFieldName(std::string_view text, std::string& error) {
  return Parser(text, error).Parse();
}

// For steps {PSU_Info,[1]} and {Temperature} this gives "PSU_Info[1].Temperature".
std::string FieldName::PathText() const {
  std::string s;
  for (const FieldStep& step : Steps) {
    if (!s.empty()) s += '.';
    s += Quoted(step.Name);
    for (std::size_t i : step.Indexes) s += "[" + std::to_string(i) + "]";
  }
  return s;
}

std::string FieldName::Text() const {
  // "in:" is never written, so "in:X.a" comes back as "X.a"; key values are always written in
  // decimal, even when parsed as hex.
  std::string s = FromHost ? "out:" : "";
  s += Quoted(Frame);
  if (!Keys.empty()) {
    s += '[';
    for (std::size_t i = 0; i < Keys.size(); ++i) {
      if (i) s += ',';
      s += Quoted(Keys[i].Name) + "=" + std::to_string(Keys[i].Value);
    }
    s += ']';
  }
  return s + "." + PathText();
}

bool NameMatchesFrame(const FieldName& name, const DecodedFrame& frame) {
  if (frame.FromHost != name.FromHost) return false;
  // A frame matches by either its decoded Name or its Record name.
  if (frame.Name != name.Frame && frame.Record != name.Frame) return false;
  // Each key must be a top-level field that is present, an integer or boolean, and equal to the
  // value; a frame lacking the key does not match.
  for (const FieldKey& key : name.Keys) {
    const auto at = Child(frame.Fields, 0, frame.Fields.size(), 0, key.Name);
    if (!at) return false;
    const DecodedField& f = frame.Fields[*at];
    if (f.Missing || (f.Kind != DecodedField::Type::Integer && f.Kind != DecodedField::Type::Boolean) ||
        f.Value != key.Value)
      return false;
  }
  return true;
}

const DecodedField* FindNamedField(const FieldName& name, const DecodedFrame& frame) {
  if (!NameMatchesFrame(name, frame) || name.Steps.empty()) return nullptr;
  const std::vector<DecodedField>& f = frame.Fields;
  std::size_t begin = 0, end = f.size();
  int depth = 0;
  std::optional<std::size_t> at;
  // begin, end and depth narrow each step to the subtree of the previous match. Each index goes
  // one level deeper to the element named "[n]" inside the array's subtree.
  for (std::size_t s = 0; s < name.Steps.size(); ++s) {
    const FieldStep& step = name.Steps[s];
    at = Child(f, begin, end, depth, step.Name);
    if (!at) return nullptr;
    for (std::size_t index : step.Indexes) {
      if (f[*at].Kind != DecodedField::Type::Array) return nullptr;
      at = Child(f, *at + 1, SubtreeEnd(f, *at), depth + 1, "[" + std::to_string(index) + "]");
      if (!at) return nullptr;
      ++depth;
    }
    begin = *at + 1;
    end = SubtreeEnd(f, *at);
    ++depth;
  }
  return &f[*at];
}

std::optional<FieldReading> ReadField(const FieldName& name, const DecodedFrame& frame) {
  const DecodedField* f = FindNamedField(name, frame);
  if (!f || f->Missing) return std::nullopt;
  if (f->Kind != DecodedField::Type::Integer && f->Kind != DecodedField::Type::Boolean) return std::nullopt;
  if (frame.Kind == PacketKind::Metering && !f->Scaled) return std::nullopt;  // no data
  FieldReading r;
  r.Raw = f->Value;
  // Value is ScaledValue when scaled, else the raw integer as a double.
  r.Value = f->Scaled ? f->ScaledValue : static_cast<double>(f->Value);
  r.Unit = f->Unit;
  return r;
}

std::optional<FieldName> NameOfField(const DecodedFrame& frame, std::size_t fieldIndex, bool keyed) {
  const std::vector<DecodedField>& f = frame.Fields;
  if (fieldIndex >= f.size()) return std::nullopt;
  if (f[fieldIndex].Kind != DecodedField::Type::Integer && f[fieldIndex].Kind != DecodedField::Type::Boolean)
    return std::nullopt;
  // The chain of parents, outermost first.
  std::vector<std::size_t> chain{fieldIndex};
  // Each parent is the nearest earlier field with smaller depth; if it is not exactly one level
  // up, no name is given. From depths [0,1,2] at index 2 the chain becomes [0,1,2].
  for (std::size_t i = fieldIndex; f[i].Depth > 0;) {
    std::size_t p = i;
    while (p > 0 && f[p].Depth >= f[i].Depth) --p;
    if (f[p].Depth != f[i].Depth - 1) return std::nullopt;
    chain.insert(chain.begin(), p);
    i = p;
  }
  FieldName name;
  name.FromHost = frame.FromHost;
  name.Frame = std::string(frame.Name);
  for (std::size_t i : chain) {
    const std::string& n = f[i].Name;
    // Array elements named "[n]" are folded into the preceding step's indexes.
    if (n.size() > 2 && n.front() == '[' && n.back() == ']' && !name.Steps.empty()) {
      name.Steps.back().Indexes.push_back(std::stoul(n.substr(1, n.size() - 2)));
    } else {
      name.Steps.push_back({n, {}});
    }
  }
  // The key is added only when the first field is top-level, is not the chain's root itself, looks
  // like a thing key, is present and is an integer. Metering frames never get one.
  if (keyed && frame.Kind != PacketKind::Metering && !f.empty() && f[0].Depth == 0 && chain.front() != 0 &&
      IsThingKey(f[0].Name) && !f[0].Missing && f[0].Kind == DecodedField::Type::Integer)
    name.Keys.push_back({f[0].Name, f[0].Value});
  return name;
}

std::vector<std::string> PlottableFieldNames() {
  std::vector<std::string> names;
  // Each opcode FindReportOpcode knows has its record's leaves listed under the opcode's name.
  for (int op = 0; op < 256; ++op) {
    const OpcodeInfo* info = FindReportOpcode(static_cast<std::uint8_t>(op));
    if (!info) continue;
    VisitFrameRecord(static_cast<std::uint8_t>(op), false, [&]<class R>(std::string_view, FieldMask) {
      std::vector<std::string> leaves;
      R record{};
      R::fields(LeafNames{leaves, {}}, record);
      for (const std::string& leaf : leaves) names.push_back(std::string(info->Name) + "." + leaf);
    });
  }
  // Meter slots with an empty name are skipped; names with blanks at either end or grammar
  // characters are quoted.
  for (int i = 0; i < static_cast<int>(kMeteringStoreSize); ++i)
    if (const std::string_view meter = MeterName(i); !meter.empty())
      names.push_back("METERING." + Quoted(std::string(meter)));
  return names;
}

}  // namespace mpu::capture
