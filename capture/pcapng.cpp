/*
 * Writes usbmon events as pcapng and reads pcapng or classic pcap captures back into usbmon
 * events. The writer builds each block in memory as little-endian bytes, then appends it to a
 * buffered stdio file; it keeps an error text for later calls to report. The reader pulls bytes
 * through Input, which keeps a whole block or record contiguous in memory. It chooses pcapng or
 * pcap from the first four bytes, then tracks byte order and per-section interfaces. Each record
 * of a usbmon link type goes to Packet, which decodes the header and calls the sink. Reading stops
 * at the first malformed structure, recorded once by Fail.
 */
#include "capture/pcapng.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace mpu::capture {
namespace {

// Its bytes read the same in either order, so a section header can be found before its byte order
// is known.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kObsoletePacket = 2;
constexpr std::uint32_t kSimplePacket = 3;
constexpr std::uint32_t kEnhancedPacket = 6;
// Read at the start of a section header body to decide that section's byte order.
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
// The largest block read: far above any USB packet, bounding memory.
constexpr std::size_t kMaxBlock = std::size_t{16} << 20;
// Header size for link type 189.
constexpr std::size_t kUsbLinuxHeaderSize = 48;
// Declared in the written interface and the most data bytes written per packet.
constexpr std::uint32_t kSnapLen = 262144;

// ---------------------------------------------------------------------------
// Little-endian writing.

void Put8(std::string& s, std::uint8_t v) { s.push_back(static_cast<char>(v)); }
// Each wider put writes its low half first, so Put32 of 0x1A2B3C4D yields 4D 3C 2B 1A.
void Put16(std::string& s, std::uint16_t v) {
  Put8(s, static_cast<std::uint8_t>(v));
  Put8(s, static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}
// Pads relative to the start of s; bodies start at 0 and Block adds 8 bytes, so alignment holds
// inside the block.
void Pad4(std::string& s) {
  while (s.size() % 4 != 0) Put8(s, 0);
}
// The length field holds the unpadded size: "usbmon" takes 4 + 6 + 2 padding = 12 bytes.
void PutOption(std::string& s, std::uint16_t code, const std::string& value) {
  Put16(s, code);
  Put16(s, static_cast<std::uint16_t>(value.size()));
  s += value;
  Pad4(s);
}
// A block: type, total length, body, total length.
std::string Block(std::uint32_t type, const std::string& body) {
  std::string s;
  // 12 bytes are the type and the two length fields.
  const auto total = static_cast<std::uint32_t>(12 + body.size());
  Put32(s, type);
  Put32(s, total);
  s += body;
  Put32(s, total);
  return s;
}

// ---------------------------------------------------------------------------
// Reading in either byte order.

struct Order {
  bool Big = false;
  std::uint16_t U16(const std::uint8_t* p) const {
    return Big ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t U32(const std::uint8_t* p) const {
    return Big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
               : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
  }
  std::uint64_t U64(const std::uint8_t* p) const {
    // Two 32-bit halves, high first in big-endian; used for if_tsoffset and URB ids.
    const std::uint64_t a = U32(p), b = U32(p + 4);
    return Big ? (a << 32 | b) : (b << 32 | a);
  }
};

// Buffered input with bounded look-ahead.
class Input {
 public:
  // Starts at 1 MiB and grows to the largest Need.
  explicit Input(std::FILE* f) : file_(f), buf_(std::size_t{1} << 20) {}

  // Makes `n` bytes available at Data(); false when the file ends first.
  bool Need(std::size_t n) {
    if (len_ - pos_ >= n) return true;
    // Moves unread bytes to the front so new reads append after them.
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    // Growth is bounded by callers, which check block and record lengths against kMaxBlock first.
    if (n > buf_.size()) buf_.resize(n);
    // fread may return fewer bytes than asked; zero marks end of file, and ferror tells a failure
    // from a clean end.
    while (len_ < n && !eof_) {
      const std::size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, file_);
      len_ += got;
      if (got == 0) {
        eof_ = true;
        error_ = std::ferror(file_) != 0;
      }
    }
    // On false, Available reports how much was present, which the error messages quote.
    return len_ >= n;
  }
  std::size_t Available() const { return len_ - pos_; }
  const std::uint8_t* Data() const { return buf_.data() + pos_; }
  // Precondition: n is at most Available; offset_ is the absolute file position used in messages.
  void Skip(std::size_t n) {
    pos_ += n;
    offset_ += n;
  }
  std::uint64_t Offset() const { return offset_; }
  bool ReadError() const { return error_; }

 private:
  std::FILE* file_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

std::string At(std::uint64_t offset) { return " at byte " + std::to_string(offset); }

struct Interface {
  std::uint16_t LinkType = 0;
  std::uint32_t SnapLen = 0;
  // Exp 6 by default, so an interface without if_tsresol counts microseconds.
  bool Pow2 = false;  // time stamp resolution 2^-Exp (else 10^-Exp) seconds
  std::uint8_t Exp = 6;
  std::int64_t OffsetSeconds = 0;
};

// Time stamp units to microseconds (saturating, never overflowing).
std::int64_t ToMicroseconds(std::uint64_t units, const Interface& i) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t us;
  if (i.Pow2) {
    // Exponents of 64 or more give 0.
    const long double v = i.Exp >= 64 ? 0.0L : static_cast<long double>(units) * 1e6L / std::ldexp(1.0L, i.Exp);
    us = v >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(v);
  } else if (i.Exp >= 6) {
    us = units;
    // Stops dividing once nothing is left.
    for (int k = 6; k < i.Exp && us != 0; ++k) us /= 10;
  } else {
    us = units;
    // Saturating multiply: anything above kMax/10 becomes kMax.
    for (int k = i.Exp; k < 6; ++k) us = us > kMax / 10 ? kMax : us * 10;
  }
  std::int64_t result = static_cast<std::int64_t>(std::min(us, kMax));
  // Clamping to ±9e12 s keeps the product within ±9e18, below INT64_MAX.
  const std::int64_t offset = std::clamp<std::int64_t>(i.OffsetSeconds, -9000000000000, 9000000000000) * 1000000;
  // Only a positive offset can overflow, because result is never negative.
  if (offset > 0 && result > INT64_MAX - offset) return INT64_MAX;
  return result + offset;
}

class Reader {
 public:
  Reader(std::FILE* f, const UsbPacketSink& sink) : in_(f), sink_(sink) {}

  CaptureReadResult Run() {
    if (!in_.Need(4)) {
      if (in_.Available() == 0) return Fail("the file is empty");
      return Fail("the file is too short to be a capture (" + std::to_string(in_.Available()) + " bytes)");
    }
    const std::uint8_t* p = in_.Data();
    // Reading the magic both ways tells pcap's byte order; 0xA1B23C4D marks nanosecond time
    // stamps.
    const std::uint32_t le = Order{false}.U32(p), be = Order{true}.U32(p);
    if (le == kSectionHeader) RunPcapng();
    else if (le == 0xA1B2C3D4 || le == 0xA1B23C4D || be == 0xA1B2C3D4 || be == 0xA1B23C4D) RunPcap();
    else {
      char head[40];
      std::snprintf(head, sizeof head, "%02x %02x %02x %02x", p[0], p[1], p[2], p[3]);
      Fail(std::string("not a pcapng or pcap file (it starts with ") + head + ")");
    }
    // A read failure that ended input early is reported even when every block read was whole.
    if (result_.Ok && in_.ReadError()) Fail("the file could not be read" + At(in_.Offset()));
    return result_;
  }

 private:
  // Only the first error is kept; later calls leave it.
  CaptureReadResult Fail(std::string error) {
    if (result_.Ok) {
      result_.Ok = false;
      result_.Error = std::move(error);
    }
    return result_;
  }

  // ----- pcapng -----
  void RunPcapng() {
    // Set only by a valid section header, which must come first.
    bool inSection = false;
    for (;;) {
      const std::uint64_t offset = in_.Offset();
      // No byte left means the file ended cleanly at a block boundary.
      if (!in_.Need(1)) return;  // the file ends after a whole block
      if (!in_.Need(12)) {
        Fail("the file ends inside the header of the block" + At(offset));
        return;
      }
      const std::uint8_t* p = in_.Data();
      // Before any section header, order_ is little-endian, but the check below does not depend on
      // it.
      std::uint32_t type = order_.U32(p);
      if (Order{false}.U32(p) == kSectionHeader) {
        const std::uint32_t magic = Order{false}.U32(p + 8);
        // The order chosen here applies to this block and every block until the next section
        // header.
        if (magic == kByteOrderMagic) order_.Big = false;
        else if (Order{true}.U32(p + 8) == kByteOrderMagic) order_.Big = true;
        else {
          Fail("the section header" + At(offset) + " has no valid byte-order magic");
          return;
        }
        type = kSectionHeader;
      } else if (!inSection) {
        Fail("the file does not begin with a section header");
        return;
      }
      const std::uint32_t length = order_.U32(p + 4);
      // 12 bytes is an empty block; the kMaxBlock bound limits how far Need grows the buffer.
      if (length < 12 || length % 4 != 0 || length > kMaxBlock) {
        Fail("the block" + At(offset) + " has an invalid length (" + std::to_string(length) + ")");
        return;
      }
      if (!in_.Need(length)) {
        Fail("the file ends inside the block" + At(offset) + " (" + std::to_string(in_.Available()) + " of " +
             std::to_string(length) + " bytes present)");
        return;
      }
      p = in_.Data();
      // The trailing copy of the length must match, which catches a corrupt length field.
      if (order_.U32(p + length - 4) != length) {
        Fail("the block" + At(offset) + " ends with a length that differs from its start (" +
             std::to_string(order_.U32(p + length - 4)) + " and " + std::to_string(length) + ")");
        return;
      }
      // The body excludes the type and both length fields.
      const std::span<const std::uint8_t> body(p + 8, length - 12);
      bool ok = true;
      switch (type) {
        case kSectionHeader: ok = SectionHeader(body, offset); inSection = ok; break;
        case kInterfaceDescription: ok = InterfaceDescription(body, offset); break;
        case kEnhancedPacket: ok = EnhancedPacket(body, offset, false); break;
        case kObsoletePacket: ok = EnhancedPacket(body, offset, true); break;
        case kSimplePacket: ok = SimplePacket(body, offset); break;
        default: break;  // name resolution, statistics, custom blocks
      }
      // The handler has already recorded the failure; the block is left unskipped and reading
      // ends.
      if (!ok) return;
      in_.Skip(length);
    }
  }

  // Body: byte-order magic (4), major (2), minor (2), section length (8).
  bool SectionHeader(std::span<const std::uint8_t> body, std::uint64_t offset) {
    if (body.size() < 16) {
      Fail("the section header" + At(offset) + " is too short");
      return false;
    }
    const std::uint16_t major = order_.U16(body.data() + 4);
    if (major != 1) {
      Fail("the section header" + At(offset) + " has pcapng version " + std::to_string(major) + " (1 is known)");
      return false;
    }
    // Interface numbers restart in each section.
    interfaces_.clear();
    return true;
  }

  // Body: link type (2), reserved (2), snap length (4), then options.
  bool InterfaceDescription(std::span<const std::uint8_t> body, std::uint64_t offset) {
    if (body.size() < 8) {
      Fail("the interface description" + At(offset) + " is too short");
      return false;
    }
    if (interfaces_.size() >= 65536) {
      Fail("more than 65536 interfaces in one section" + At(offset));
      return false;
    }
    Interface i;
    i.LinkType = order_.U16(body.data());
    i.SnapLen = order_.U32(body.data() + 4);
    // Options: code, length, value padded to 4 bytes; a malformed option
    // ends them (the interface stays usable with its defaults).
    std::size_t at = 8;
    while (at + 4 <= body.size()) {
      const std::uint16_t code = order_.U16(body.data() + at);
      const std::uint16_t len = order_.U16(body.data() + at + 2);
      // Code 0 ends the options; a value running past the body stops parsing and keeps what was
      // set.
      if (code == 0 || at + 4 + len > body.size()) break;
      const std::uint8_t* v = body.data() + at + 4;
      // if_tsresol: the high bit picks base 2, the low seven bits the exponent, so 6 means 10^-6 s
      // and 0x8A means 2^-10 s.
      if (code == 9 && len >= 1) {
        i.Pow2 = (v[0] & 0x80) != 0;
        i.Exp = static_cast<std::uint8_t>(v[0] & 0x7F);
      } else if (code == 14 && len >= 8) {
        i.OffsetSeconds = static_cast<std::int64_t>(order_.U64(v));
      }
      // Skips the padded value: length 5 advances 4 + 8 = 12 bytes.
      at += 4 + ((len + 3u) & ~3u);
    }
    interfaces_.push_back(i);
    return true;
  }

  // Body: interface (4), time stamp high and low words (4 each), captured length, original length,
  // data. The obsolete block packs a 16-bit interface and a 16-bit drop count into the first four
  // bytes.
  bool EnhancedPacket(std::span<const std::uint8_t> body, std::uint64_t offset, bool obsolete) {
    if (body.size() < 20) {
      Fail("the packet block" + At(offset) + " is too short");
      return false;
    }
    const std::uint32_t iface = obsolete ? order_.U16(body.data()) : order_.U32(body.data());
    const std::uint64_t ts = std::uint64_t{order_.U32(body.data() + 4)} << 32 | order_.U32(body.data() + 8);
    const std::uint32_t caplen = order_.U32(body.data() + 12);
    // The body holds at least 20 bytes here, so the subtraction cannot wrap.
    if (caplen > body.size() - 20) {
      Fail("the packet" + At(offset) + " claims " + std::to_string(caplen) + " bytes, its block holds " +
           std::to_string(body.size() - 20));
      return false;
    }
    if (iface >= interfaces_.size()) {
      Fail("the packet" + At(offset) + " names interface " + std::to_string(iface) +
           ", which the section does not describe");
      return false;
    }
    const Interface& i = interfaces_[iface];
    return Packet(i.LinkType, ToMicroseconds(ts, i), body.subspan(20, caplen), offset);
  }

  // The block has no interface number or time stamp, so interface 0 and time 0 are used. The
  // captured size is the original length, limited by the block's room and the snap length.
  bool SimplePacket(std::span<const std::uint8_t> body, std::uint64_t offset) {
    if (body.size() < 4 || interfaces_.empty()) {
      Fail("the simple packet" + At(offset) + (body.size() < 4 ? " is too short" : " has no interface"));
      return false;
    }
    const std::uint32_t original = order_.U32(body.data());
    std::size_t caplen = std::min<std::size_t>(original, body.size() - 4);
    if (interfaces_[0].SnapLen != 0) caplen = std::min<std::size_t>(caplen, interfaces_[0].SnapLen);
    return Packet(interfaces_[0].LinkType, 0, body.subspan(4, caplen), offset);
  }

  // ----- pcap -----
  void RunPcap() {
    // Global header: magic, version major and minor, zone, accuracy, snap length, link type.
    if (!in_.Need(24)) {
      Fail("the file ends inside the pcap file header");
      return;
    }
    const std::uint8_t* p = in_.Data();
    order_.Big = Order{true}.U32(p) == 0xA1B2C3D4 || Order{true}.U32(p) == 0xA1B23C4D;
    // Read in the order just chosen, so either byte order matches.
    const bool nanoseconds = order_.U32(p) == 0xA1B23C4D;
    const std::uint16_t major = order_.U16(p + 4);
    if (major != 2) {
      Fail("pcap version " + std::to_string(major) + " (2 is known)");
      return;
    }
    Interface i;
    // Only the low 16 bits of the link-type field are kept.
    i.LinkType = static_cast<std::uint16_t>(order_.U32(p + 20) & 0xFFFF);
    i.Exp = nanoseconds ? 9 : 6;
    in_.Skip(24);
    for (;;) {
      const std::uint64_t offset = in_.Offset();
      if (!in_.Need(1)) return;
      if (!in_.Need(16)) {
        Fail("the file ends inside the header of the packet" + At(offset));
        return;
      }
      p = in_.Data();
      // Record header: seconds, fraction, captured length, original length.
      const std::uint32_t caplen = order_.U32(p + 8);
      // Bounding the length also bounds the buffer growth in Need.
      if (caplen > kMaxBlock) {
        Fail("the packet" + At(offset) + " has an invalid length (" + std::to_string(caplen) + ")");
        return;
      }
      if (!in_.Need(16 + std::size_t{caplen})) {
        Fail("the file ends inside the packet" + At(offset));
        return;
      }
      p = in_.Data();
      // Seconds are scaled into fraction units: 2 s and 500000000 ns give 2500000000 units, which
      // ToMicroseconds turns into 2500000 µs.
      const std::uint64_t units = std::uint64_t{order_.U32(p)} * (nanoseconds ? 1000000000ull : 1000000ull) +
                                  order_.U32(p + 4);
      if (!Packet(i.LinkType, ToMicroseconds(units, i), std::span(p + 16, caplen), offset)) return;
      in_.Skip(16 + std::size_t{caplen});
    }
  }

  // ----- usbmon -----
  bool Packet(std::uint16_t linkType, std::int64_t timeUs, std::span<const std::uint8_t> data, std::uint64_t offset) {
    const std::size_t header = linkType == kLinkTypeUsbLinuxMmapped ? kUsbmonHeaderSize
                               : linkType == kLinkTypeUsbLinux     ? kUsbLinuxHeaderSize
                                                                   : 0;
    // Other link types are counted in Skipped, and reading goes on.
    if (header == 0) {
      ++result_.Skipped;
      return true;
    }
    if (data.size() < header) {
      Fail("the packet" + At(offset) + " is shorter than its usbmon header (" + std::to_string(data.size()) +
           " bytes)");
      return false;
    }
    const std::uint8_t* h = data.data();
    UsbPacket u;
    u.TimeUs = timeUs;
    // usbmon header: id at 0, event, type, endpoint, device at 8–11, bus at 12, status at 28, URB
    // length at 32, captured length at 36.
    u.UrbId = order_.U64(h);
    u.Event = static_cast<char>(h[8]);
    u.TransferType = h[9];
    u.Endpoint = h[10];
    u.Device = h[11];
    u.Bus = order_.U16(h + 12);
    u.Status = static_cast<std::int32_t>(order_.U32(h + 28));
    u.UrbLength = order_.U32(h + 32);
    const std::uint32_t captured = order_.U32(h + 36);
    std::size_t start = header;
    // Isochronous transfers carry their descriptors before the data.
    if (header == kUsbmonHeaderSize && u.TransferType == 0)
      start += std::size_t{16} * std::min<std::uint32_t>(order_.U32(h + 60), 4096);
    // Clamped so a short record yields empty Data instead of running past the end.
    start = std::min(start, data.size());
    // Data points into the reader's buffer, which the next Need may move, so a sink must copy any
    // bytes it keeps.
    u.Data = data.subspan(start, std::min<std::size_t>(captured, data.size() - start));
    ++result_.Packets;
    sink_(u);
    return true;
  }

  Input in_;
  const UsbPacketSink& sink_;
  CaptureReadResult result_;
  Order order_;
  std::vector<Interface> interfaces_;
};

}  // namespace

// ---------------------------------------------------------------------------

TPcapngWriter::~TPcapngWriter() { Close(); }

// Section header body: version 1.0, section length all ones (unknown), an application-name option,
// end of options.
std::string TPcapngWriter::FileHeader() {
  std::string shb;
  Put32(shb, kByteOrderMagic);
  Put16(shb, 1);
  Put16(shb, 0);
  Put64(shb, ~std::uint64_t{0});  // section length not given
  PutOption(shb, 4, "aldrane-mpu-tool");  // shb_userappl
  Put32(shb, 0);                          // opt_endofopt
  // Interface description: link type 220, reserved, snap length, then name, description and
  // resolution options.
  std::string idb;
  Put16(idb, kLinkTypeUsbLinuxMmapped);
  Put16(idb, 0);
  Put32(idb, kSnapLen);
  PutOption(idb, 2, "usbmon");                      // if_name
  PutOption(idb, 3, "MPU pipes 0x01 0x81 0x02 0x82");  // if_description
  // 10^-6 s, so TimeUs is written as is.
  PutOption(idb, 9, std::string(1, '\x06'));       // if_tsresol: microseconds
  Put32(idb, 0);
  return Block(kSectionHeader, shb) + Block(kInterfaceDescription, idb);
}

std::string TPcapngWriter::PacketBlock(const UsbPacket& packet) {
  const bool in = (packet.Endpoint & 0x80) != 0;
  const auto captured = static_cast<std::uint32_t>(std::min<std::size_t>(packet.Data.size(), kSnapLen));
  const std::uint32_t length = static_cast<std::uint32_t>(kUsbmonHeaderSize) + captured;
  // 28 = block header 8 + packet fields 20, then padded data and the trailing length; 10 data
  // bytes give length 74, padded to 76, total 108.
  const std::uint32_t total = 28 + ((length + 3u) & ~3u) + 4;
  // Written in place: this runs for every packet recorded.
  std::string block(total, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(block.data());
  // Writes the low n bytes of v, least significant first, advancing p.
  auto put = [&p](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto ts = static_cast<std::uint64_t>(packet.TimeUs);
  put(kEnhancedPacket, 4);
  put(total, 4);
  put(0, 4);  // interface
  put(ts >> 32, 4);
  put(ts & 0xFFFFFFFFu, 4);
  put(length, 4);  // captured
  put(length, 4);  // on the wire
  // The usbmon header.
  put(packet.UrbId, 8);
  put(static_cast<std::uint8_t>(packet.Event), 1);
  put(packet.TransferType, 1);
  put(packet.Endpoint, 1);
  put(packet.Device, 1);
  put(packet.Bus, 2);
  put('-', 1);  // no setup packet
  // Data flag: 0 when data follows, otherwise '<' for IN or '>' for OUT.
  put(captured > 0 ? 0 : (in ? '<' : '>'), 1);
  // Floor division: -1 µs gives -1 s and 999999 µs.
  const std::int64_t sec = packet.TimeUs >= 0 ? packet.TimeUs / 1000000 : (packet.TimeUs - 999999) / 1000000;
  put(static_cast<std::uint64_t>(sec), 8);
  put(static_cast<std::uint32_t>(packet.TimeUs - sec * 1000000), 4);
  put(static_cast<std::uint32_t>(packet.Status), 4);
  // The URB length is never less than the bytes written.
  put(std::max<std::uint32_t>(packet.UrbLength, captured), 4);
  put(captured, 4);
  // Bytes 40 to 63 of the header stay zero.
  p += 24;  // setup bytes, interval, start frame, transfer flags, iso descriptors: zero
  if (captured > 0) std::memcpy(p, packet.Data.data(), captured);
  // The trailing length goes at the end of the padded block, after any padding.
  p = reinterpret_cast<std::uint8_t*>(block.data()) + total - 4;
  put(total, 4);
  return block;
}

bool TPcapngWriter::Open(const std::string& path) {
  // Releases any file already open; the error text and count restart.
  Close();
  error_.clear();
  written_ = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  // Must come before any other use of the stream.
  std::setvbuf(file_, nullptr, _IOFBF, std::size_t{256} << 10);
  if (!Put(FileHeader())) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool TPcapngWriter::Put(const std::string& bytes) {
  if (!file_) {
    // An earlier error text is kept instead of being replaced.
    if (error_.empty()) error_ = "no file is open";
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool TPcapngWriter::Write(const UsbPacket& packet) {
  UsbPacket p = packet;
  // Events without an id get one that grows by 64 with each packet written.
  if (p.UrbId == 0) p.UrbId = 0xffff880000000000ull + written_ * 64;
  if (!Put(PacketBlock(p))) return false;
  ++written_;
  return true;
}

bool TPcapngWriter::Flush() {
  if (!file_) return false;
  if (std::fflush(file_) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool TPcapngWriter::Close() {
  // With no file open, an earlier error still makes this false.
  if (!file_) return error_.empty();
  const bool flushed = std::fflush(file_) == 0;
  // errno is saved because fclose may change it.
  const int flushError = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    if (error_.empty()) error_ = std::strerror(flushed ? errno : flushError);
    return false;
  }
  return error_.empty();
}

CaptureReadResult ReadCapture(std::FILE* file, const UsbPacketSink& sink) { return Reader(file, sink).Run(); }

CaptureReadResult ReadCaptureFile(const std::string& path, const UsbPacketSink& sink) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    CaptureReadResult r;
    r.Ok = false;
    r.Error = path + ": " + std::strerror(errno);
    return r;
  }
  CaptureReadResult r = ReadCapture(f, sink);
  std::fclose(f);
  return r;
}

CaptureReadResult ReadCaptureBytes(std::span<const std::uint8_t> bytes, const UsbPacketSink& sink) {
  // Empty bytes are reported like an empty file without opening a stream.
  if (bytes.empty()) {
    CaptureReadResult r;
    r.Ok = false;
    r.Error = "the file is empty";
    return r;
  }
  // The stream is opened read-only, so the buffer is only read.
  std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!f) {
    CaptureReadResult r;
    r.Ok = false;
    r.Error = std::strerror(errno);
    return r;
  }
  CaptureReadResult r = ReadCapture(f, sink);
  std::fclose(f);
  return r;
}

}  // namespace mpu::capture
