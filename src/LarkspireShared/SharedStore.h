#pragma once
// The car configuration and the last car snapshot, kept as JSON items in the keychain access
// group that the app shares with its widget extension, so both processes read the same values.
// Uses platform::Keychain::standard().
#include "LarkspireShared/ElantraConfig.h"
#include "LarkspireShared/ElantraSnapshot.h"

#include <optional>
#include <stdexcept>
#include <string_view>

namespace larkspire::shared {

// A save that did not reach the keychain (its cause nested); the stored item is unchanged.
// what() never holds a token or any other stored value.
class SharedStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedStore {
 public:
  SharedStore() = delete;

  static constexpr std::string_view accessGroup = "X4R7Q2M9KD.io.tarnwick.shared";

  // The stored configuration; the default configuration when none is stored or it cannot be
  // read or decoded.
  static ElantraConfig loadConfig();
  // Replaces the stored configuration. Throws SharedStoreError when it could not be stored,
  // so a caller never refreshes widgets over stale data.
  static void saveConfig(const ElantraConfig& config);
  // The stored snapshot; none when absent, unreadable or not decodable.
  static std::optional<ElantraSnapshot> loadSnapshot();
  // Replaces the stored snapshot. Throws SharedStoreError when it could not be encoded (a
  // time that is not finite) or stored.
  static void saveSnapshot(const ElantraSnapshot& snapshot);
};

}  // namespace larkspire::shared
