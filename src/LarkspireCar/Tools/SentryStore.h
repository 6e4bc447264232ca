#pragma once
// The sentry events of the device, shared by the events grid and the event screen so that a
// deletion on one shows on the other and the last list shows at once on return: the list
// (newest first, undated last), the storage and capacity figures, whether a list has come, the
// last failure and a transient message after a deletion. Main loop only; loads may overlap and
// the last to finish decides. A deletion of an event already being deleted, or a second
// "delete all" while one runs, sends nothing.
#include "LarkspireCar/Tools/SentryEvent.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/ZavodConnection.h"
#include "platform/Async.h"
#include "platform/Observable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace larkspire::car {

class SentryStore : public platform::Observable {
 public:
  // The app's one store, made on first use.
  static SentryStore& shared();

  std::vector<SentryEvent> events;
  std::optional<double> storageBytes;
  std::optional<std::int64_t> capacity;
  bool loaded = false;
  std::optional<std::string> error;
  std::optional<std::string> toast;

  // The ids whose deletion is on its way, and whether all are being deleted.
  const std::set<std::string>& deleting() const { return deleting_; }
  bool deletingAll() const { return deletingAll_; }

  // Reads the list; a failure only sets `error`.
  platform::Async<void> load();
  // Takes the list's reply as a load does.
  void receive(const JSONValue& reply);
  // Asks `device` (the one the person confirmed the deletion for) to delete `event`; on
  // success drops it from the list, says so and reloads from it (true once the reload has
  // ended, whatever it gave). False when the device refused (the reason in `error`) or when
  // that event's deletion is already on its way; cancelled once another device is in use.
  platform::Async<bool> deleteEvent(SentryEvent event, ToolsDevice device = ToolsDevice::current());
  // Asks `device` to delete every event; on success empties the list, says so and reloads.
  platform::Async<void> deleteAll(ToolsDevice device = ToolsDevice::current());

  // The events of a reply in display order: readable ones only, newest first, undated last,
  // the device's order kept among equal dates.
  static std::vector<SentryEvent> readEvents(const JSONValue& reply);

  // Follows the connection the tools ask (ToolsAPI::use): a new device setting empties the
  // store, and a deletion asked of the device before leaves it alone from then on.
  void follow(ZavodConnection& connection);

 private:
  platform::Async<void> load(ToolsDevice device);
  void forgetDevice();
  // The connection's generation, 0 while the store follows none.
  std::uint64_t generation() const { return connection_ ? connection_->generation() : 0; }

  std::set<std::string> deleting_;
  bool deletingAll_ = false;
  ZavodConnection* connection_ = nullptr;
  std::unique_ptr<ConnectionFollower> follower_;
};

}  // namespace larkspire::car
