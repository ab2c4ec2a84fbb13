// Reads a fuzz input as a sequence of small decisions and byte strings.
// Reading past the end yields zeros and empty strings, so every input is a
// complete run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mpu::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  bool Empty() const { return at_ >= data_.size(); }
  std::size_t Left() const { return data_.size() - std::min(at_, data_.size()); }

  std::uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }

  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }

  // The next `n` bytes, fewer at the end of the input.
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t from = std::min(at_, data_.size());
    const std::size_t count = std::min(n, data_.size() - from);
    at_ = from + count;
    return data_.subspan(from, count);
  }

  // `size` bytes: the next ones of the input, zeros where it ended.
  std::vector<std::uint8_t> Packet(std::size_t size) {
    std::vector<std::uint8_t> p(size, 0);
    const auto bytes = Take(size);
    std::copy(bytes.begin(), bytes.end(), p.begin());
    return p;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace mpu::fuzz
