#pragma once
// The software screen's store: the device's software status document (kept whole), the commit
// history that came with one (kept while later documents leave it out), the last failure, a
// transient message, the running action, and the device's identity while the store follows
// the restart an install or a roll-back causes. Main loop only; loads may overlap and the reply
// that arrives last is shown; a second action while one runs sends nothing.
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/JSONValue.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Observable.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

class SoftwareStore : public platform::Observable {
 public:
  // The device's identity before a restart: its service instance and installed commit.
  struct Baseline {
    std::string instance;
    std::string commit;
    bool operator==(const Baseline&) const = default;
  };

  // How long the store follows a restart before it gives up and says so.
  static constexpr std::chrono::minutes restartLimit{10};
  static constexpr std::string_view restartLost =
      "The zavod hasn't come back after 10 minutes. Check its power and connection, then pull to refresh.";

  std::optional<JSONValue> status;
  std::optional<JSONValue> history;
  std::optional<std::string> error;
  std::optional<std::string> toast;
  bool acting = false;

  const std::optional<Baseline>& restartBaseline() const { return baseline_; }

  // Reads the status document: the full one until a history has come, then without history.
  platform::Async<void> load();
  // Takes a status document as a load does (its history, when it has one, and the end of a
  // restart being followed).
  void receive(JSONValue reply);
  // Sends an updater action ("check", "download", "install", "rollback"); without a branch the
  // body has no "branch". With `restarts` the store follows the device through its restart.
  // The action and the read after it go to `device`, the one the action was asked of.
  platform::Async<void> act(std::string action, std::optional<std::string> branch, bool restarts = false,
                            ToolsDevice device = ToolsDevice::current());

  std::optional<JSONValue> installed() const;
  std::optional<JSONValue> updater() const;
  std::optional<JSONValue> operations() const;
  std::optional<JSONValue> progress() const;
  std::optional<JSONValue> request() const;
  bool parked() const;
  bool restarting() const { return baseline_.has_value(); }
  bool busy() const;
  platform::Duration pollInterval() const;
  // Whether the screen may offer the operation of `operations` named `key` ("canInstall").
  bool can(std::string_view key) const;
  std::optional<std::string> requestMessage() const;

 private:
  platform::Async<void> load(ToolsDevice device);
  void setBaseline(std::optional<Baseline> baseline);
  Baseline identity() const;

  std::optional<Baseline> baseline_;
  platform::Duration followingSince_{};
};

// Lenient readings of device documents shared by the software and tune screens.
namespace docread {
// The member `key` of an object; none for a missing key or a value that is not an object, so a
// chain of lookups stays none once a parent is missing.
std::optional<JSONValue> member(const std::optional<JSONValue>& value, std::string_view key);
// The flag reading: true only for what JSONValue reads as true (a missing value is false).
bool flag(const std::optional<JSONValue>& value);
// The text reading, or "" when it is missing.
std::string textOr(const std::optional<JSONValue>& value, std::string fallback = {});
}  // namespace docread

}  // namespace larkspire::car
