#pragma once
// An owned, aligned, zero-filled byte buffer that can be replaced by a larger one.
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace torvane::server {

class AlignedBuffer {
 public:
  AlignedBuffer(std::int64_t size, std::size_t alignment) : alignment_(alignment) { allocate(size); }
  ~AlignedBuffer() { release(); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::int64_t size() const { return size_; }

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
    data_ = static_cast<std::uint8_t*>(::operator new(static_cast<std::size_t>(size), std::align_val_t(alignment_)));
    std::memset(data_, 0, static_cast<std::size_t>(size));
    size_ = size;
  }
  void release() {
    ::operator delete(data_, std::align_val_t(alignment_));
    data_ = nullptr;
    size_ = 0;
  }

  std::size_t alignment_;
  std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0;
};

}  // namespace torvane::server
