#pragma once
// An owned, aligned, zero-filled byte buffer that can be replaced by a larger one.
//
// Buffers of `mappedFrom` bytes and more are anonymous mappings of their own: the system hands
// out zero pages only as they are first touched, and unmapping gives them back at once. A
// connection's large read buffer therefore costs only what its frames touch, and the memory of
// closed connections never piles up in the allocator's free lists.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace torvane::server {

class AlignedBuffer {
 public:
  static constexpr std::int64_t mappedFrom = 65536;

  // `alignment` is at most the page size for mapped buffers.
  AlignedBuffer(std::int64_t size, std::size_t alignment) : alignment_(alignment) { allocate(size); }
  ~AlignedBuffer() { release(); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::int64_t size() const { return size_; }
  bool mapped() const { return size_ >= mappedFrom; }

  void swap(AlignedBuffer& other) noexcept {
    std::swap(alignment_, other.alignment_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  // Frees the bytes and allocates `size` new zero bytes; nothing is kept.
  void replace(std::int64_t size) {
    release();
    allocate(size);
  }

 private:
  void allocate(std::int64_t size) {
    if (size >= mappedFrom) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
      if (at == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<std::uint8_t*>(at);
    } else {
      data_ = static_cast<std::uint8_t*>(::operator new(static_cast<std::size_t>(size), std::align_val_t(alignment_)));
      std::memset(data_, 0, static_cast<std::size_t>(size));
    }
    size_ = size;
  }
  void release() {
    if (data_ != nullptr) {
      if (mapped()) ::munmap(data_, static_cast<std::size_t>(size_));
      else ::operator delete(data_, std::align_val_t(alignment_));
    }
    data_ = nullptr;
    size_ = 0;
  }

  std::size_t alignment_;
  std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0;
};

}  // namespace torvane::server
