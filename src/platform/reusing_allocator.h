#pragma once

// Memory for large byte buffers that come and go one after another (request bodies, raw
// answers). The last freed block of kLargeBlock bytes or more is kept and handed to the next
// large allocation it fits, so that back-to-back large bodies reuse memory whose pages are
// already there. A fresh block is a fresh mapping every time, and the kernel clears each of its
// pages as it is first touched; on a machine whose memory has not been touched yet that costs
// several times what reading the body does.

#include <cstddef>

namespace quizora::platform {

inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
// The largest block kept: enough for the bodies of everyday calls.
inline constexpr std::size_t kLargestKept = std::size_t{64} << 20;
// How much of the kept block keeps its pages: past that, they go back to the system, so that
// one huge body does not stay resident until the next.
inline constexpr std::size_t kKeptResident = std::size_t{24} << 20;

// At least `bytes` bytes, aligned for any type. A large request takes the kept block when it
// is big enough and not four times bigger than asked for.
void* allocate_reusing(std::size_t bytes);
// Gives back what allocate_reusing(bytes) returned. A large block up to kLargestKept is kept
// (its pages past kKeptResident given back) unless a larger one is kept already; the one not
// kept is freed.
void release_reusing(void* block, std::size_t bytes) noexcept;

template <class T>
struct ReusingAllocator {
  using value_type = T;

  ReusingAllocator() = default;
  template <class U>
  ReusingAllocator(const ReusingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_reusing(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { release_reusing(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const ReusingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quizora::platform
