#pragma once
// User defaults stand-in: typed values by key, kept in a JSON file replaced atomically
// ($XDG_CONFIG_HOME/larkspire/defaults.json by default), or in memory for tests.
// Reading a value stored under another type follows the platform: numbers and bools convert
// into each other, numeric strings ("12", "1.5", "true"/"YES") convert to numbers and bools;
// anything else reads as absent.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class UserDefaults {
 public:
  // In memory only (tests).
  static std::unique_ptr<UserDefaults> inMemory();
  // Backed by a JSON file; a missing one starts empty, and so does one that is damaged or can't be
  // read, once it is kept aside (keepAside, logged). Throws when such a file can't be kept aside
  // (its sentence says what to do), and PrivateFolderError when its folder fails the check:
  // nothing is written over it.
  static std::unique_ptr<UserDefaults> file(std::filesystem::path path);
  // The app's defaults: the file under $XDG_CONFIG_HOME/larkspire/ unless replaced.
  static UserDefaults& standard();
  static void setStandard(UserDefaults* defaults);  // nullptr restores the file-backed one

  ~UserDefaults();

  bool contains(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  // The stored value as a JSON text (for records kept as JSON documents).
  std::optional<std::string> json(std::string_view key) const;

  // Each setter writes through to the file; a failed write throws std::system_error with
  // the reason (ENOSPC on a full disk), and the in-memory value is left unchanged.
  void set(std::string_view key, bool value);
  void set(std::string_view key, std::int64_t value);
  void set(std::string_view key, int value) { set(key, static_cast<std::int64_t>(value)); }
  void set(std::string_view key, double value);
  void set(std::string_view key, std::string value);
  void set(std::string_view key, const char* value) { set(key, std::string(value)); }
  void setData(std::string_view key, std::vector<std::uint8_t> value);
  void setStringArray(std::string_view key, std::vector<std::string> value);
  // Stores a JSON document given as text (throws std::invalid_argument if it does not parse).
  void setJson(std::string_view key, std::string_view jsonText);
  void remove(std::string_view key);

 private:
  struct Impl;
  explicit UserDefaults(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
