// Builders of capture files for the tests: the blocks of pcapng (either
// byte order) and classic pcap, with usbmon packets as a capture tool on a
// usbmon interface writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpu::capture::test {

using ByteVec = std::vector<std::uint8_t>;

// Bytes appends integers in one byte order chosen at construction; every appender returns the
// builder, so writes chain.
class Bytes {
 public:
  explicit Bytes(bool big = false) : big_(big) {}
  Bytes& U8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Bytes& U16(std::uint16_t v) { return Int(v, 2); }
  Bytes& U32(std::uint32_t v) { return Int(v, 4); }
  Bytes& U64(std::uint64_t v) { return Int(v, 8); }
  Bytes& Raw(const ByteVec& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  // Pads with zeros to a multiple of four bytes, the alignment pcapng bodies need.
  Bytes& Pad4() {
    while (out_.size() % 4) out_.push_back(0);
    return *this;
  }
  const ByteVec& Get() const { return out_; }
  std::size_t Size() const { return out_.size(); }

 private:
  Bytes& Int(std::uint64_t v, int n) {
    // Byte i takes the shift 8*i for little endian and 8*(n-1-i) for big endian: U16(0x1234) gives
    // 34 12, or 12 34 when big.
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * (big_ ? n - 1 - i : i))));
    return *this;
  }
  bool big_;
  ByteVec out_;
};

struct Usbmon {
  std::uint64_t Urb = 1;
  char Event = 'C';
  std::uint8_t Transfer = 3;
  std::uint8_t Endpoint = 0x81;
  std::uint8_t Device = 5;
  std::uint16_t Bus = 2;
  std::int32_t Status = 0;
  std::uint32_t Length = 0;  // 0: the data's size
  ByteVec Data;
  // When set, the 16 bytes after the header's last 64-bit field are left out, so the header is 48
  // bytes instead of 64.
  bool Header48 = false;  // link type 189
};

inline ByteVec UsbmonPacket(const Usbmon& u, bool big) {
  Bytes b(big);
  // A Length of 0 stands for the data's size; a larger Length makes the original length exceed the
  // captured bytes.
  const auto length = u.Length ? u.Length : static_cast<std::uint32_t>(u.Data.size());
  b.U64(u.Urb).U8(static_cast<std::uint8_t>(u.Event)).U8(u.Transfer).U8(u.Endpoint).U8(u.Device).U16(u.Bus);
  // The data flag is '<' only when Data is empty; the timestamp seconds and microseconds are the
  // same in every packet.
  b.U8('-').U8(u.Data.empty() ? '<' : 0).U64(1700000000).U32(250000).U32(static_cast<std::uint32_t>(u.Status));
  b.U32(length).U32(static_cast<std::uint32_t>(u.Data.size())).U64(0);
  if (!u.Header48) b.U32(0).U32(0).U32(0).U32(0);
  return b.Raw(u.Data).Get();
}

// A pcapng file built block by block.
class Pcapng {
 public:
  explicit Pcapng(bool big = false) : big_(big) {}

  Pcapng& Block(std::uint32_t type, const ByteVec& body) {
    Bytes b(big_);
    // The total length, 12 plus the body, is written both before and after the body; the body must
    // already be padded to four bytes.
    b.U32(type).U32(static_cast<std::uint32_t>(12 + body.size())).Raw(body).U32(static_cast<std::uint32_t>(12 + body.size()));
    boundaries_.push_back(out_.size());
    out_.insert(out_.end(), b.Get().begin(), b.Get().end());
    return *this;
  }
  Pcapng& Section() {
    Bytes b(big_);
    // The byte-order magic is written in the builder's order, so a reader learns the order from
    // it; the section length of all ones means unknown.
    b.U32(0x1A2B3C4D).U16(1).U16(0).U64(~0ull).U32(0);
    return Block(0x0A0D0D0A, b.Get());
  }
  // tsresol: 6 = microseconds, 9 = nanoseconds.
  Pcapng& Interface(std::uint16_t linkType, std::uint8_t tsresol = 6) {
    Bytes b(big_);
    b.U16(linkType).U16(0).U32(262144);
    // Option 9 with length 1 carries tsresol, padded to four bytes, then a zero option ends the
    // list.
    b.U16(9).U16(1).U8(tsresol).Pad4();
    b.U16(0).U16(0);
    return Block(1, b.Get());
  }
  Pcapng& Packet(std::uint32_t iface, std::uint64_t ts, const ByteVec& data) {
    Bytes b(big_);
    // The 64-bit timestamp is split into its high and low 32-bit halves; captured and original
    // lengths are both the data's size.
    b.U32(iface).U32(static_cast<std::uint32_t>(ts >> 32)).U32(static_cast<std::uint32_t>(ts));
    b.U32(static_cast<std::uint32_t>(data.size())).U32(static_cast<std::uint32_t>(data.size())).Raw(data).Pad4();
    return Block(6, b.Get());
  }
  Pcapng& Usb(std::uint32_t iface, std::uint64_t ts, const Usbmon& u) { return Packet(iface, ts, UsbmonPacket(u, big_)); }

  const ByteVec& Get() const { return out_; }
  // Offsets where blocks start, and the file's end.
  std::vector<std::size_t> Boundaries() const {
    // With n blocks this returns n+1 offsets, so each neighbouring pair bounds one block, and
    // cutting at one leaves only whole blocks.
    auto b = boundaries_;
    b.push_back(out_.size());
    return b;
  }

 private:
  bool big_;
  ByteVec out_;
  std::vector<std::size_t> boundaries_;
};

}  // namespace mpu::capture::test
