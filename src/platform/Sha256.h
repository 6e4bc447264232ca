#pragma once
// SHA-256 on OpenSSL: incremental, with a lowercase hex digest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Finishes the hash; the object may not be updated afterwards.
  std::array<std::uint8_t, 32> digest();
  std::string hexDigest();

  static std::string hex(std::string_view bytes);
  // Hash of a whole file, read in blocks; throws std::runtime_error when it cannot be read.
  static std::string hexOfFile(const std::filesystem::path& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
