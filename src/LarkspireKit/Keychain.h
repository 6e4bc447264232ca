#pragma once
// The app's short secrets (API tokens) as generic-password items of the platform keychain,
// one item per account under the app's own service.
#include <optional>
#include <string>
#include <string_view>

namespace larkspire {

class Keychain {
 public:
  Keychain() = delete;

  // The service of every item; read on every operation.
  static inline std::string service = "io.tarnwick.larkspire";
  // The access group of every item; nullopt is the app's default group.
  static inline std::optional<std::string> accessGroup;

  // Stores `value` for `account`, replacing any previous value. False when the keychain could
  // not store it; the previous item, if any, is then left as it was.
  static bool set(std::string_view value, std::string_view account);
  // The stored text; nullopt when there is none, when the keychain fails, and when the stored
  // bytes are not UTF-8.
  static std::optional<std::string> get(std::string_view account);
  // Deletes the item; false when the keychain failed (a missing item is not a failure).
  static bool remove(std::string_view account);
  // As set() and remove(), throwing platform::KeychainError (which keeps the cause) on failure.
  static void store(std::string_view value, std::string_view account);
  static void erase(std::string_view account);
};

}  // namespace larkspire
