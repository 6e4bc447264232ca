#pragma once
// Foundation's UUID: 128 random bits with the canonical 36-character text form.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Uuid {
 public:
  // The nil UUID (all zero bits); use random() for a fresh identity.
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A fresh version-4 (random) UUID.
  static Uuid random();
  // Reads the 8-4-4-4-12 hexadecimal form, either letter case; nullopt for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  // The 8-4-4-4-12 form in upper case, as uuidString gives it.
  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform

template <>
struct std::hash<platform::Uuid> {
  std::size_t operator()(const platform::Uuid& id) const noexcept {
    std::size_t h = 0;
    for (auto b : id.bytes()) h = h * 131 + b;
    return h;
  }
};
