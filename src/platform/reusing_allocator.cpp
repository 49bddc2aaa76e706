#include "platform/reusing_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace quizora::platform {
namespace {

// A large block starts with its own size, ahead of what the caller gets; the gap keeps the
// caller's part aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(std::size_t);

struct Kept {
  std::mutex lock;
  void* block = nullptr;  // the start of the block, its header
};

Kept& kept() {
  static Kept* instance = new Kept;  // never destroyed: blocks are given back during exit too
  return *instance;
}

std::size_t& size_of(void* block) { return *static_cast<std::size_t*>(block); }

// Gives the pages of the block's caller part past kKeptResident back to the system; the next
// user finds zeros there, and fresh pages as it writes.
void trim(void* block) {
  const std::size_t size = size_of(block);
  if (size <= kKeptResident) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = reinterpret_cast<std::uintptr_t>(block) + kHeader + kKeptResident;
  first = (first + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + kHeader + size) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace

void* allocate_reusing(std::size_t bytes) {
  if (bytes < kLargeBlock) return ::operator new(bytes);
  {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    if (k.block && size_of(k.block) >= bytes && size_of(k.block) / 4 <= bytes) {
      return static_cast<char*>(std::exchange(k.block, nullptr)) + kHeader;
    }
  }
  void* block = ::operator new(bytes + kHeader);
  size_of(block) = bytes;
  return static_cast<char*>(block) + kHeader;
}

void release_reusing(void* p, std::size_t bytes) noexcept {
  if (bytes < kLargeBlock) {
    ::operator delete(p);
    return;
  }
  void* block = static_cast<char*>(p) - kHeader;
  void* freed = block;
  {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    if (size_of(block) <= kLargestKept && (!k.block || size_of(k.block) < size_of(block))) {
      trim(block);  // before anyone can take it
      freed = std::exchange(k.block, block);
    }
  }
  if (freed) ::operator delete(freed);
}

}  // namespace quizora::platform
