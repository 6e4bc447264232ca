/*
 * Stores text values under an access group, a service and an account, in a map or in files, and
 * picks which store the app uses. The file store turns the three names into a path, and each file
 * repeats its service and account in its JSON, so a read can check that it got the right item.
 * Before a new value goes in, whatever sits at the path is read the same way and moved aside if it
 * doesn't read. File errors reach callers as KeychainError; a missing item is an empty result or,
 * on removal, success.
 */
#include "platform/Keychain.h"

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/JsonDecode.h"
#include "platform/Sha256.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Its items last only as long as the object. One mutex covers both the map and the kept values, so
// threads can share an instance.
class MemoryKeychain final : public Keychain {
 public:
  std::optional<std::string> get(std::string_view service, std::string_view account,
                                 std::string_view group) const override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(Key(group, service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view service, std::string_view account, std::string_view value,
           std::string_view group) override {
    std::lock_guard lock(mutex_);
    items_[Key(group, service, account)] = std::string(value);
  }
  void remove(std::string_view service, std::string_view account, std::string_view group) override {
    std::lock_guard lock(mutex_);
    items_.erase(Key(group, service, account));
  }
  std::optional<std::string> keepAside(std::string_view service, std::string_view account,
                                       std::string_view group) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(Key(group, service, account));
    if (it == items_.end()) return std::nullopt;
    // The value has to move out before the erase, which destroys the node it sits in.
    kept_.push_back(std::move(it->second));
    items_.erase(it);
    return "memory";
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::vector<std::string> kept_;
};

// The value an item's file holds, when it is the item of `service` and `account`; throws
// json::DecodingError otherwise.
std::string valueOf(const std::string& text, std::string_view service, std::string_view account) {
  json::Value document = json::parse(text);
  json::Reader item(document);
  // The file's name is only a hash of these two, so a file copied onto another item's path would
  // still parse; comparing the names stored inside catches it.
  if (item.string("service") != service || item.string("account") != account) {
    throw json::DecodingError("the item belongs to another service or account");
  }
  auto value = base64Decode(item.string("value"));
  if (!value) throw json::DecodingError("value: not base64");
  return *value;
}

// An item's file that is there but does not read as the item (damaged, or unreadable) is kept
// aside before a new value takes its name.
void keepUnreadable(const fs::path& path, std::string_view service, std::string_view account) {
  std::string why;
  try {
    // Only the outcome of the read counts. A good item returns here, so an ordinary replacement
    // leaves no copy behind; a failure other than a missing file puts its reason in `why` and goes
    // on to the move.
    valueOf(readFile(path), service, account);
    return;
  } catch (const std::system_error& e) {
    if (isMissingFile(e)) return;
    why = e.code().message();
  } catch (const json::DecodingError& e) {
    why = e.what();
  }
  keepAsideAndSay(path, "The keychain item", why, "a new value takes its place");
}

// A group names a folder, so it is limited to a safe alphabet; services and accounts are
// free text and only ever reach the file system as a hash.
bool isValidGroup(std::string_view group) {
  // Refusing a leading dot rules out "." and "..", and the alphabet below has no slash, so the
  // group stays a single folder name: "a.b" passes, "../a" and "a/b" don't.
  if (group.empty() || group.size() > 200 || group.front() == '.') return false;
  for (char c : group) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

class FileKeychain final : public Keychain {
 public:
  explicit FileKeychain(fs::path root) : root_(std::move(root)) {}

  std::optional<std::string> get(std::string_view service, std::string_view account,
                                 std::string_view group) const override {
    const fs::path path = itemPath(service, account, group);
    std::string text;
    try {
      text = readFile(path);
    } catch (const std::exception& e) {
      std::error_code ec;
      // Only a clean "not there" counts as no item. If the check itself fails, say in a folder
      // that can't be searched, ec is set and the read error is thrown, so a caller doesn't take
      // an unreachable item for an absent one.
      if (!fs::exists(path, ec) && !ec) return std::nullopt;
      throw KeychainError(std::string("Could not read a keychain item: ") + e.what());
    }
    try {
      return valueOf(text, service, account);
    } catch (const json::DecodingError& e) {
      throw KeychainError("The keychain item " + shownPath(path) + " is damaged: " + e.what());
    }
  }

  void set(std::string_view service, std::string_view account, std::string_view value,
           std::string_view group) override {
    const fs::path path = itemPath(service, account, group);
    json::Value item = json::Value::object();
    item["service"] = std::string(service);
    item["account"] = std::string(account);
    item["value"] = base64Encode(value);
    // The cause stays nested in the error, so a full disk can be told from other failures.
    try {
      // The group's folder sits inside the root, so the root comes first. The old file is dealt
      // with before the write, which would replace it.
      ensurePrivateFolder(root_);
      ensurePrivateFolder(path.parent_path());
      keepUnreadable(path, service, account);
      writeFileAtomically(path, json::write(item), 0600);
    } catch (const KeychainError&) {
      // Passed on as it is: a KeychainError is a std::exception too, and the next handler would
      // wrap it a second time.
      throw;
    } catch (const std::exception& e) {
      std::throw_with_nested(KeychainError(std::string("Could not store a keychain item: ") + e.what()));
    }
  }

  void remove(std::string_view service, std::string_view account, std::string_view group) override {
    const fs::path path = itemPath(service, account, group);
    // ENOENT also covers a group folder that was never made, so removing from an unused group
    // succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw KeychainError("Could not delete the keychain item " + shownPath(path) + ": " + std::strerror(errno));
    }
  }

  std::optional<std::string> keepAside(std::string_view service, std::string_view account,
                                       std::string_view group) override {
    const fs::path path = itemPath(service, account, group);
    try {
      if (auto kept = platform::keepAside(path)) return shownPath(*kept);
      return std::nullopt;
    } catch (const std::system_error& e) {
      if (isMissingFile(e)) return std::nullopt;
      std::throw_with_nested(KeychainError(std::string("Could not keep a keychain item aside: ") + e.what()));
    }
  }

 private:
  fs::path itemPath(std::string_view service, std::string_view account, std::string_view group) const {
    if (!isValidGroup(group)) throw KeychainError("Invalid keychain access group");
    // Length-prefixed so ("ab", "c") and ("a", "bc") name different items.
    Sha256 hash;
    // Only the service needs its length, as the account is all that follows: ("ab", "c") hashes
    // "2:abc" and ("a", "bc") hashes "1:abc". Changing what is hashed would leave items already
    // stored under names that get() no longer looks for.
    std::string prefix = std::to_string(service.size()) + ":";
    hash.update(prefix);
    hash.update(service);
    hash.update(account);
    return root_ / std::string(group) / (hash.hexDigest() + ".item");
  }

  fs::path root_;
};

// Not owned: whoever sets it keeps the object alive for as long as callers may still use it.
std::atomic<Keychain*> replacementKeychain{nullptr};

}  // namespace

// A backend that doesn't override this throws, so a caller about to store a new value isn't led to
// believe the old one was kept.
std::optional<std::string> Keychain::keepAside(std::string_view, std::string_view, std::string_view) {
  throw KeychainError("This keychain keeps no item aside");
}

std::unique_ptr<Keychain> Keychain::inMemory() { return std::make_unique<MemoryKeychain>(); }

std::unique_ptr<Keychain> Keychain::files(fs::path root) { return std::make_unique<FileKeychain>(std::move(root)); }

Keychain& Keychain::standard() {
  if (Keychain* replacement = replacementKeychain.load()) return *replacement;
  // Built once, on the first call that finds no replacement, and used again whenever a replacement
  // is cleared.
  static const std::unique_ptr<Keychain> fileBacked = files(appFolder(AppFolder::data) / "keychain");
  return *fileBacked;
}

void Keychain::setStandard(Keychain* keychain) { replacementKeychain.store(keychain); }

}  // namespace platform
