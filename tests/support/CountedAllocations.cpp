/*
 * Replaces the global operator new and delete so that heap allocations can be counted. The new
 * operators go through allocate, which adds to one atomic counter before it asks the C allocator
 * for memory. Nothing resets the counter, so a test measures by the difference between two count()
 * calls.
 */
#include "support/CountedAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::thread::id> only{};
std::atomic<std::int64_t> counted{0};

void* allocate(std::size_t n, std::size_t align = 0) {
  const std::thread::id thread = only.load(std::memory_order_relaxed);
  if (thread == std::thread::id() || thread == std::this_thread::get_id()) counted.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may give null, which would be taken for a failure below.
  if (n == 0) n = 1;
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 =
  // 128.
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace testing_support::allocations {

void countOnly(std::thread::id thread) { only.store(thread); }
std::int64_t count() { return counted.load(); }

}  // namespace testing_support::allocations

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
// free takes back memory from malloc and aligned_alloc alike, so size and alignment can be
// ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
