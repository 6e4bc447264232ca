#pragma once
// The embedded model server's settings a person chooses, each kept in the user defaults under
// its own key: the listener's port and the developer switch that opens it, the processor
// profile, the keep-warm switches, keep-screen-on, and the model index and stores. Main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TorvaneORT/OrtProfile.h"
#include "TorvaneRegistry/LFS.h"
#include "platform/Logger.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"

namespace larkspire::car {

class PhoneSettings final : public platform::Observable {
 public:
  // `available`: the profiles the linked runtime runs; a stored profile outside it falls back
  // to the first of them.
  explicit PhoneSettings(platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                         std::vector<torvane::ort::OrtProfile> available = torvane::ort::Profiles::available());

  std::uint16_t port() const { return port_; }
  bool developer() const { return developer_; }
  torvane::ort::OrtProfile device() const { return device_; }
  bool keepGPUAwake() const { return keepGPUAwake_; }
  bool keepCPUWarm() const { return keepCPUWarm_; }
  bool keepScreenOn() const { return keepScreenOn_; }
  // Where the registry finds the model index and the model files.
  torvane::registry::StoreSettings stores() const { return stores_; }
  const std::vector<torvane::ort::OrtProfile>& availableProfiles() const { return available_; }

  // Each setter writes the value at once and notifies only on a change. A value that could not
  // be stored changes nothing: saveFailure() then holds the sentence a person reads (the cause
  // goes to the log) until clearSaveFailure().
  void setPort(std::uint16_t port);
  void setDeveloper(bool on);
  void setDevice(torvane::ort::OrtProfile profile);
  void setKeepGPUAwake(bool on);
  void setKeepCPUWarm(bool on);
  void setKeepScreenOn(bool on);
  const std::optional<std::string>& saveFailure() const { return saveFailure_; }
  void clearSaveFailure();
  // Writes only what differs from the stored addresses, and keeps them for this run even when
  // they could not be stored; returns the sentence that says so then.
  std::optional<std::string> setStores(torvane::registry::StoreSettings stores);

  // The model server's cache root: "Torvane/cache" in the app's data folder (XDG).
  static std::filesystem::path cacheDirectory();
  // A typed port: decimal digits only, 1 to 65535, checked before it can overflow; otherwise
  // the sentence that says why not.
  static std::variant<std::uint16_t, std::string> parsePort(std::string_view text);

 private:
  // Stores `value` under `key`; false (and saveFailure() set) when it could not.
  template <class T>
  bool store(std::string_view key, const T& value, std::string_view thing);

  platform::UserDefaults& defaults_;
  platform::Logger log_{"io.tarnwick.larkspire", "PhoneSettings"};
  std::optional<std::string> saveFailure_;
  std::vector<torvane::ort::OrtProfile> available_;
  std::uint16_t port_;
  bool developer_;
  torvane::ort::OrtProfile device_;
  bool keepGPUAwake_;
  bool keepCPUWarm_;
  bool keepScreenOn_;
  torvane::registry::StoreSettings stores_;
};

// What the screens call a processor profile: "Neural Engine + GPU", "GPU", "CPU", else its raw
// text.
std::string title(torvane::ort::OrtProfile profile);

}  // namespace larkspire::car
