#pragma once
// Keychain stand-in: generic-password items by access group, service and account.
// The file backend keeps one folder per access group under $XDG_DATA_HOME/larkspire/keychain/
// (mode 0700), one file per item (mode 0600, written to a temporary name and renamed), so two
// processes entitled to one group share its items. Values are never logged.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class KeychainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Keychain {
 public:
  // The group an app uses when it names none.
  static constexpr std::string_view defaultGroup = "default";

  virtual ~Keychain() = default;

  // Returns nullopt when the item does not exist; throws KeychainError on any other failure.
  virtual std::optional<std::string> get(std::string_view service, std::string_view account,
                                         std::string_view group = defaultGroup) const = 0;
  // Adds or replaces the item; one there that can't be read (damaged) is kept aside first, as
  // keepAside() keeps it, never written over. Throws KeychainError when it could not be stored,
  // with the cause nested (std::throw_with_nested) when there is one.
  virtual void set(std::string_view service, std::string_view account, std::string_view value,
                   std::string_view group = defaultGroup) = 0;
  // Keeps the item aside, where get() no longer finds it but its bytes stay (the file backend
  // renames its file, as platform::keepAside does), for a caller that can't read what it holds
  // and is about to store a new value: gives where it is kept, as a person finds it; none when
  // there is no such item. Throws KeychainError when it could not be kept (this one keeps none).
  virtual std::optional<std::string> keepAside(std::string_view service, std::string_view account,
                                               std::string_view group = defaultGroup);
  // Deletes the item; deleting a missing item is not an error. Throws KeychainError otherwise.
  virtual void remove(std::string_view service, std::string_view account,
                      std::string_view group = defaultGroup) = 0;

  static std::unique_ptr<Keychain> inMemory();
  static std::unique_ptr<Keychain> files(std::filesystem::path root);

  // The app's keychain: files under $XDG_DATA_HOME/larkspire/keychain unless replaced.
  static Keychain& standard();
  static void setStandard(Keychain* keychain);  // nullptr restores the file-backed one
};

}  // namespace platform
