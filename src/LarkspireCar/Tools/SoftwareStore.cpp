/*
 * Reads the device's software status, sends updater actions to it and answers the screen's
 * questions about both. A load or an accepted action puts a document in `status`, and the
 * accessors look their parts up in it at each call, so no derived value can go stale. An action
 * that restarts the device also records the identity seen before it, and later loads compare
 * against that until it changes or the time limit passes. While that baseline is set the store
 * counts as busy, which shortens the poll interval and makes can() refuse further operations.
 */
#include "LarkspireCar/Tools/SoftwareStore.h"

#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"

#include <utility>

namespace larkspire::car {

namespace docread {

std::optional<JSONValue> member(const std::optional<JSONValue>& value, std::string_view key) {
  if (!value) return std::nullopt;
  return (*value)[key];
}

bool flag(const std::optional<JSONValue>& value) { return value && value->boolValue().value_or(false); }

std::string textOr(const std::optional<JSONValue>& value, std::string fallback) {
  return tText(value).value_or(std::move(fallback));
}

}  // namespace docread

using docread::flag;
using docread::member;
using docread::textOr;

namespace {

// A null "history" counts as absent, so such a reply neither replaces the commits already held nor
// stops the next load from asking for the full document.
bool hasHistory(const JSONValue& reply) {
  auto history = member(member(reply, "operations"), "history");
  return history && !tNull(*history);
}

}  // namespace

std::optional<JSONValue> SoftwareStore::installed() const { return member(status, "installed"); }
std::optional<JSONValue> SoftwareStore::updater() const { return member(status, "updater"); }
std::optional<JSONValue> SoftwareStore::operations() const { return member(status, "operations"); }
std::optional<JSONValue> SoftwareStore::progress() const { return member(operations(), "progress"); }
std::optional<JSONValue> SoftwareStore::request() const { return member(operations(), "request"); }
bool SoftwareStore::parked() const { return flag(member(operations(), "parked")); }

bool SoftwareStore::busy() const {
  // The store's own flags come first because they hold before any document from the device reports
  // the work.
  if (acting || restarting()) return true;
  if (tText(member(request(), "state")) == "pending") return true;
  if (tText(member(progress(), "stage"))) return true;
  const std::string state = textOr(member(updater(), "state"));
  return state == "checking" || state == "downloading" || state == "finalizing" || state == "fetching";
}

platform::Duration SoftwareStore::pollInterval() const {
  return busy() ? platform::Duration(std::chrono::seconds(1)) : platform::Duration(std::chrono::seconds(5));
}

bool SoftwareStore::can(std::string_view key) const { return flag(member(operations(), key)) && parked() && !busy(); }

std::optional<std::string> SoftwareStore::requestMessage() const {
  const auto req = request();
  if (!req || tNull(*req)) return std::nullopt;
  const auto action = tText(member(req, "action"));
  if (!action) return std::nullopt;
  const std::string state = textOr(member(req, "state"));
  const std::string target = textOr(member(req, "target"), "the branch");
  // Tested before the kind of action, so a failed request of any kind shows the device's own error
  // text when there is one.
  if (state == "failed") return textOr(member(req, "error"), "The update request failed.");
  const bool pending = state == "pending";
  const std::string& a = *action;
  if (a == "update" || a == "fast" || a == "rollback" || a == "version") {
    if (pending) return "Updating " + target + "\u2026";
    if (tText(member(req, "outcome")) == "up_to_date") return "Already up to date. No restart needed.";
    return "Update installed. Waiting for the zavod to come back.";
  }
  if (a == "download-version")
    return pending ? "Downloading the selected version\u2026" : "Downloaded \u00b7 ready to install";
  if (a == "versions") return pending ? std::optional<std::string>("Loading recent versions\u2026") : std::nullopt;
  if (a == "install") return "Restart requested. Waiting for the zavod to come back.";
  if (a == "check") return pending ? "Checking for updates\u2026" : "Update check finished.";
  if (a == "download") return pending ? "Downloading and preparing the update\u2026" : "Downloaded \u00b7 ready to install";
  return pending ? std::optional<std::string>("Working\u2026") : std::nullopt;
}

void SoftwareStore::setBaseline(std::optional<Baseline> baseline) {
  baseline_ = std::move(baseline);
  // The time limit counts from here; clearing the baseline leaves the old time, which load()
  // ignores without a baseline.
  if (baseline_) followingSince_ = platform::Clock::current().continuous();
  changed();
}

SoftwareStore::Baseline SoftwareStore::identity() const {
  return {textOr(member(status, "instance")), textOr(member(installed(), "commit"))};
}

void SoftwareStore::receive(JSONValue reply) {
  if (hasHistory(reply)) set(history, member(member(reply, "operations"), "history"));
  set(status, std::optional<JSONValue>(std::move(reply)));
  set(error, std::optional<std::string>());
  // Either half is enough: a new instance on the same commit also ends the wait. The history is
  // then dropped, even one that came with this reply, so the next load requests the full document.
  if (baseline_ && identity() != *baseline_) {
    setBaseline(std::nullopt);
    set(history, std::optional<JSONValue>());
    set(toast, std::optional<std::string>("The zavod is back on " +
                                          textOr(member(installed(), "displayVersion"), "the new version")));
  }
}

platform::Async<void> SoftwareStore::load() { return load(ToolsDevice::current()); }

platform::Async<void> SoftwareStore::load(ToolsDevice device) {
  const std::string path = history ? "software/status?history=0" : "software/status";
  try {
    receive(co_await device.get(path));
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    // Failed reads are expected while the device restarts, so they stay quiet until the limit is
    // reached.
    if (!baseline_) set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
  // A device that never comes back is not followed for ever.
  if (baseline_ && platform::Clock::current().continuous() - followingSince_ >= restartLimit) {
    setBaseline(std::nullopt);
    set(error, std::optional<std::string>(restartLost));
  }
}

platform::Async<void> SoftwareStore::act(std::string action, std::optional<std::string> branch, bool restarts,
                                         ToolsDevice device) {
  if (acting) co_return;
  set(acting, true);
  // Clears the flag on every way out, exceptions included, and only after the closing load, so the
  // screen stays busy until the fresh status is in.
  struct Clear {
    SoftwareStore* store;
    ~Clear() { store->set(store->acting, false); }
  } clear{this};
  JSONValue::Object body{{"action", JSONValue(action)}};
  if (branch) body.emplace("branch", JSONValue(*branch));
  // Must be read before the request: the reply may replace `status`, and the baseline has to hold
  // the identity from before the restart.
  const Baseline before = identity();
  try {
    JSONValue reply = co_await device.post("software/action", std::move(body), std::chrono::seconds(30));
    // A reply without "schemaVersion" is not taken as a status document, so the last one stays on
    // screen.
    if (reply["schemaVersion"]) set(status, std::optional<JSONValue>(reply));
    if (hasHistory(reply)) set(history, member(member(reply, "operations"), "history"));
    set(error, std::optional<std::string>());
    if (restarts) {
      setBaseline(before);
      set(toast, std::optional<std::string>("Restarting the zavod\u2026"));
    } else {
      set(toast, std::optional<std::string>(action == "check" ? "Checking for updates\u2026" : "Downloading the update\u2026"));
    }
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
  // After a restarting action the regular poll does the following; the others read at once to show
  // their effect.
  if (!restarts) co_await load(device);
}

}  // namespace larkspire::car
