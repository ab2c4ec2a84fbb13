// Captures of USB traffic as files: pcapng written and read, each packet a
// 64-byte usbmon header (link type 220, LINKTYPE_USB_LINUX_MMAPPED) and the
// transfer's bytes, as the kernel's usbmon shows them. Such files open in
// the usual capture tools as USB traffic without a plug-in.
//
// The reader also takes what a capture tool wrote on a usbmon interface:
// pcapng in either byte order, several sections and interfaces, the
// 48-byte header of link type 189, and classic pcap files. It reads block
// by block with bounded memory and stops at the first damage, with the
// packets before it delivered and the damage described.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace mpu::capture {

inline constexpr std::uint16_t kLinkTypeUsbLinux = 189;         // 48-byte usbmon header
inline constexpr std::uint16_t kLinkTypeUsbLinuxMmapped = 220;  // 64-byte usbmon header
inline constexpr std::size_t kUsbmonHeaderSize = 64;
inline constexpr std::uint8_t kTransferBulk = 3;
// Status of a submission event as usbmon writes it (-EINPROGRESS).
inline constexpr std::int32_t kStatusInProgress = -115;

// One usbmon event.
struct UsbPacket {
  std::int64_t TimeUs = 0;  // wall clock, microseconds since 1970
  std::uint64_t UrbId = 0;
  char Event = 'C';  // 'S' submission, 'C' completion, 'E' error
  std::uint8_t TransferType = kTransferBulk;
  std::uint8_t Endpoint = 0;  // with the direction bit (0x80 = IN)
  std::uint8_t Device = 0;
  std::uint16_t Bus = 0;
  std::int32_t Status = 0;
  std::uint32_t UrbLength = 0;  // bytes of the transfer
  std::span<const std::uint8_t> Data;  // bytes captured (at most UrbLength)
};

// Writes a pcapng file: section header, one USB interface, one enhanced
// packet block per event.
class TPcapngWriter {
 public:
  TPcapngWriter() = default;
  ~TPcapngWriter();
  TPcapngWriter(const TPcapngWriter&) = delete;
  TPcapngWriter& operator=(const TPcapngWriter&) = delete;

  // Creates (or truncates) the file and writes the headers.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  bool Write(const UsbPacket& packet);
  // Flushes buffered packets to the file.
  bool Flush();
  // Flushes and closes; false when anything could not be written.
  bool Close();
  const std::string& Error() const { return error_; }
  std::uint64_t Written() const { return written_; }

  // The bytes of one enhanced packet block (for tests and the fuzz seeds).
  static std::string PacketBlock(const UsbPacket& packet);
  // The section header and interface description blocks.
  static std::string FileHeader();

 private:
  bool Put(const std::string& bytes);

  std::FILE* file_ = nullptr;
  std::string error_;
  std::uint64_t written_ = 0;
};

struct CaptureReadResult {
  bool Ok = true;            // the whole file was read
  std::string Error;         // what was wrong, and where
  std::uint64_t Packets = 0;  // usbmon packets delivered
  std::uint64_t Skipped = 0;  // packets of other link types
};

using UsbPacketSink = std::function<void(const UsbPacket&)>;

// Reads a capture from an open file (pcapng or pcap, found by its first
// bytes), delivering every usbmon packet in file order.
CaptureReadResult ReadCapture(std::FILE* file, const UsbPacketSink& sink);
CaptureReadResult ReadCaptureFile(const std::string& path, const UsbPacketSink& sink);
// The same from bytes in memory.
CaptureReadResult ReadCaptureBytes(std::span<const std::uint8_t> bytes, const UsbPacketSink& sink);

}  // namespace mpu::capture
