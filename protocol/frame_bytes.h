// The bytes of a fixed-size frame: a header and a payload that is read and
// written as payload records. The MPU command and response frames and the
// IPC frame are built on it; each adds the accessors of its own header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/wire.h"

namespace mpu::wire {

template <std::size_t N, std::size_t HeaderSize>
class FrameBytes {
 public:
  static_assert(HeaderSize < N);
  static constexpr std::size_t kSize = N;
  static constexpr std::size_t kHeaderSize = HeaderSize;
  static constexpr std::size_t kPayloadSize = N - HeaderSize;

  // All bytes zero.
  void Clear() { Bytes_.fill(0); }

  std::span<std::uint8_t, N> Bytes() { return Bytes_; }
  std::span<const std::uint8_t, N> Bytes() const { return Bytes_; }
  std::span<std::uint8_t, kPayloadSize> Payload() {
    return std::span(Bytes_).template subspan<HeaderSize>();
  }
  std::span<const std::uint8_t, kPayloadSize> Payload() const {
    return std::span(Bytes_).template subspan<HeaderSize>();
  }

  // The payload read as record R. A record larger than the payload does not
  // compile.
  template <Record R>
  R View() const {
    static_assert(R::kSize <= kPayloadSize);
    return *Decode<R>(Payload());
  }

  // Writes record R at the start of the payload; the rest stays as it is.
  template <Record R>
  void SetView(const R& record) {
    static_assert(R::kSize <= kPayloadSize);
    Encode(record, Payload());
  }

  friend bool operator==(const FrameBytes&, const FrameBytes&) = default;

 protected:
  std::array<std::uint8_t, N> Bytes_{};
};

}  // namespace mpu::wire
