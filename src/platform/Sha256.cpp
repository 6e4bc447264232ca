/*
 * Hashes bytes through an OpenSSL digest context, fed in pieces by update and finished once by
 * digest. hexDigest spells the 32 bytes of digest as 64 characters, while hex and hexOfFile run
 * the whole sequence on a local object. A successful digest frees the context, and the null impl_
 * then marks the object as finished.
 */
#include "platform/Sha256.h"

#include "platform/Files.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace platform {

struct Sha256::Impl {
  EVP_MD_CTX* context = nullptr;
  Impl() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      // A constructor that throws gets no destructor call, so the context is freed here;
      // EVP_MD_CTX_free accepts null.
      EVP_MD_CTX_free(context);
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  ~Impl() { EVP_MD_CTX_free(context); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (!impl_) throw std::logic_error("Sha256 used after its digest was taken");
  // An empty piece leaves the hash as it was, and its data pointer may be null.
  if (size == 0) return;
  if (EVP_DigestUpdate(impl_->context, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::array<std::uint8_t, 32> Sha256::digest() {
  if (!impl_) throw std::logic_error("Sha256 used after its digest was taken");
  std::array<std::uint8_t, 32> result{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(impl_->context, result.data(), &length) != 1 || length != result.size()) {
    throw std::runtime_error("SHA-256 final failed");
  }
  impl_.reset();
  return result;
}

std::string Sha256::hexDigest() {
  auto bytes = digest();
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High four bits first: 0x3f becomes "3f".
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return text;
}

std::string Sha256::hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

std::string Sha256::hexOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open " + shownPath(path));
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet the bytes it did get belong
    // to the hash.
    if (in.gcount() > 0) hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also stops the loop, so bad() is what tells a read error from a complete
  // file.
  if (in.bad()) throw std::runtime_error("Could not read " + shownPath(path));
  return hash.hexDigest();
}

}  // namespace platform
