// A bounded log of items numbered in arrival order, written by the loop
// thread and read by any number of readers, each with its own position. A
// reader that falls more than the capacity behind loses the oldest items
// and is told how many.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace mpu::py {

template <class T>
class SeqLog {
 public:
  explicit SeqLog(std::size_t capacity) : FCapacity(capacity) {}

  void Push(T item) {
    {
      std::lock_guard lock(FMutex);
      FItems.push_back(std::move(item));
      ++FNext;
      if (FItems.size() > FCapacity) {
        FItems.pop_front();
        ++FFirst;
      }
    }
    FCondition.notify_all();
  }

  // The number the next item will get: a position that sees only what
  // arrives from now on.
  std::uint64_t Next() const {
    std::lock_guard lock(FMutex);
    return FNext;
  }

  // Up to `max` items from position `from` on; `end` is the position after
  // them, `lost` the items before them that are no longer kept.
  std::vector<T> Since(std::uint64_t from, std::size_t max, std::uint64_t& end, std::uint64_t& lost) const {
    std::lock_guard lock(FMutex);
    lost = from < FFirst ? FFirst - from : 0;
    std::uint64_t at = from < FFirst ? FFirst : from;
    std::vector<T> out;
    while (at < FNext && out.size() < max) {
      out.push_back(FItems[static_cast<std::size_t>(at - FFirst)]);
      ++at;
    }
    end = at;
    return out;
  }

  // Waits up to `wait` for an item at or after `from`; true when there is one
  // (or Wake was called).
  bool WaitFor(std::uint64_t from, std::chrono::milliseconds wait) {
    std::unique_lock lock(FMutex);
    const std::uint64_t woken = FWakes;
    return FCondition.wait_for(lock, wait, [&] { return FNext > from || FWakes != woken; });
  }

  // Ends every wait at once (the unit closed).
  void Wake() {
    {
      std::lock_guard lock(FMutex);
      ++FWakes;
    }
    FCondition.notify_all();
  }

 private:
  const std::size_t FCapacity;
  mutable std::mutex FMutex;
  std::condition_variable FCondition;
  std::deque<T> FItems;
  std::uint64_t FFirst = 0;  // position of FItems.front()
  std::uint64_t FNext = 0;
  std::uint64_t FWakes = 0;
};

}  // namespace mpu::py
