#include "LarkspireShared/SharedStore.h"

#include "platform/Json.h"
#include "platform/Keychain.h"
#include "platform/Logger.h"

#include <exception>
#include <string>

namespace larkspire::shared {

namespace {

constexpr std::string_view service = "io.tarnwick.dovrin.elantra";
constexpr std::string_view configAccount = "config";
constexpr std::string_view snapshotAccount = "snapshot";

const platform::Logger& logger() {
  static const platform::Logger instance("io.tarnwick.larkspire", "SharedStore");
  return instance;
}

// The item's bytes, or none when it is absent or the keychain cannot be read.
std::optional<std::string> read(std::string_view account) {
  try {
    return platform::Keychain::standard().get(service, account, SharedStore::accessGroup);
  } catch (const platform::KeychainError& e) {
    logger().warning("could not read the {} item: {}", account, e.what());
    return std::nullopt;
  }
}

// Stores `bytes` as the item of `account`, a `Record`'s JSON: an item there whose bytes are no
// `Record` (the widgets read it as none) is kept aside first, never written over.
template <class Record>
void write(std::string_view bytes, std::string_view account) {
  try {
    auto& keychain = platform::Keychain::standard();
    if (auto stored = read(account)) {
      try {
        Record::fromJsonText(*stored);
      } catch (const platform::json::DecodingError& e) {
        if (const auto kept = keychain.keepAside(service, account, SharedStore::accessGroup))
          logger().error("The car {} in the keychain can't be read ({}), so it is kept as {}; the new one takes its "
                         "place.",
                         account, e.what(), *kept);
      }
    }
    keychain.set(service, account, bytes, SharedStore::accessGroup);
  } catch (const platform::KeychainError& e) {
    std::throw_with_nested(SharedStoreError("Could not save the car " + std::string(account) + ": " + e.what()));
  }
}

}  // namespace

ElantraConfig SharedStore::loadConfig() {
  if (auto bytes = read(configAccount)) {
    try {
      return ElantraConfig::fromJsonText(*bytes);
    } catch (const platform::json::DecodingError&) {
      // A damaged item reads as the defaults until the next save keeps it aside and replaces it.
    }
  }
  return ElantraConfig();
}

void SharedStore::saveConfig(const ElantraConfig& config) { write<ElantraConfig>(config.toJsonText(), configAccount); }

std::optional<ElantraSnapshot> SharedStore::loadSnapshot() {
  auto bytes = read(snapshotAccount);
  if (!bytes) return std::nullopt;
  try {
    return ElantraSnapshot::fromJsonText(*bytes);
  } catch (const platform::json::DecodingError&) {
    return std::nullopt;
  }
}

void SharedStore::saveSnapshot(const ElantraSnapshot& snapshot) {
  std::string bytes;
  try {
    bytes = snapshot.toJsonText();
  } catch (const std::invalid_argument& e) {
    throw SharedStoreError(std::string("Could not save the car snapshot: ") + e.what());
  }
  write<ElantraSnapshot>(bytes, snapshotAccount);
}

}  // namespace larkspire::shared
