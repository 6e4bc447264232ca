#pragma once
// A whole file mapped read-only into memory. A zero-byte file is an empty view (a mapping of
// length 0 is not possible).
#include <cstdint>
#include <filesystem>
#include <span>

namespace torvane::onnx {

class MappedFile {
 public:
  // Throws std::system_error when the file cannot be opened or mapped.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace torvane::onnx
