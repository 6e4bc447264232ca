/*
 * Holds the model-manager document together with the catalog parsed from it; adopt() replaces
 * both, for reads and for action replies alike. The public actions only assemble a body and a
 * success message and pass them to send(), which posts, adopts a reply that is itself a manager
 * document, and reads again. `saving` lets one action through at a time.
 */
#include "LarkspireCar/Tools/ModelsStore.h"

#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "platform/Task.h"

#include <utility>

namespace larkspire::car {

std::vector<DrivingModel> ModelsStore::catalog(const JSONValue& document) {
  std::vector<DrivingModel> out;
  if (auto list = document["models"])
    for (const JSONValue& entry : list->array())
      if (auto model = DrivingModel::from(entry)) out.push_back(std::move(*model));
  return out;
}

std::optional<JSONValue> ModelsStore::torvane() const { return raw ? (*raw)["torvane"] : std::nullopt; }
std::optional<JSONValue> ModelsStore::capabilities() const { return raw ? (*raw)["capabilities"] : std::nullopt; }

// Anything unknown counts as allowed: no document yet, no such entry, or an entry without a
// boolean reading. Only a readable false forbids.
bool ModelsStore::capable(std::string_view key) const {
  const auto caps = capabilities();
  if (!caps) return true;
  const auto entry = (*caps)[key];
  if (!entry) return true;
  return entry->boolValue().value_or(true);
}

std::optional<std::string> ModelsStore::label(const std::optional<std::string>& id) const {
  if (!id || id->empty()) return std::nullopt;
  for (const DrivingModel& m : models)
    if (m.id == *id) return m.label;
  // An id the catalog doesn't list is returned unchanged, so the caller still has a name to show.
  return id;
}

std::vector<std::string> ModelsStore::favouritesWith(const DrivingModel& model, bool on) const {
  std::vector<std::string> ids;
  // The model is skipped here whatever its present mark, so it cannot appear twice. With a, b and
  // c marked, turning b on gives a, c, b and turning it off gives a, c.
  for (const DrivingModel& m : models)
    if (m.userFavorite && m.id != model.id) ids.push_back(m.id);
  if (on) ids.push_back(model.id);
  return ids;
}

void ModelsStore::adopt(JSONValue document) {
  // An identical document ends here, which spares observers a notification when a read brings
  // nothing new.
  if (raw && *raw == document) return;
  // Parsing must come before the move on the next line, which leaves `document` without its
  // content. Observers are told only once both members are replaced.
  auto parsed = catalog(document);
  raw = std::move(document);
  models = std::move(parsed);
  changed();
}

platform::Async<void> ModelsStore::load() { return load(ToolsDevice::current()); }

platform::Async<void> ModelsStore::load(ToolsDevice device) {
  try {
    JSONValue document = co_await device.get("models/manager");
    adopt(std::move(document));
    set(error, std::optional<std::string>());
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
}

platform::Async<void> ModelsStore::send(ToolsDevice device, std::string action, JSONValue::Object body,
                                        std::string done) {
  // Nothing suspends between this test and raising the flag, so on the main loop two actions
  // cannot both pass. The later one ends without a toast or an error.
  if (saving) co_return;
  set(saving, true);
  // Clearing in a destructor covers cancellation as well, and keeps the flag up until the closing
  // read has finished.
  struct Clear {
    ModelsStore* store;
    ~Clear() { store->set(store->saving, false); }
  } clear{this};
  // The document's view overrides a "view" already in the body; without a document the body goes
  // out as given.
  if (raw)
    if (auto view = tText((*raw)["view"])) body.insert_or_assign("view", JSONValue(*view));
  try {
    JSONValue reply = co_await device.post("models/" + action, std::move(body));
    // Both members must be present before the reply is taken as a manager document. Adopting some
    // other reply would replace the catalog with an empty one.
    if (reply["schemaVersion"] && reply["models"]) adopt(std::move(reply));
    set(toast, std::optional<std::string>(std::move(done)));
    set(error, std::optional<std::string>());
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
  co_await load(device);
}

// The model is taken by value, since a reference could dangle once the coroutine suspends.
platform::Async<void> ModelsStore::select(DrivingModel model, bool big, ToolsDevice device) {
  co_await send(device, "active", {{"profile", JSONValue(big ? "big" : "small")}, {"model", JSONValue(model.id)}},
                model.label + " selected. It loads the next time the model starts.");
}

platform::Async<void> ModelsStore::download(DrivingModel model, ToolsDevice device) {
  co_await send(device, "download", {{"model", JSONValue(model.id)}, {"allowGpuWithoutGpu", JSONValue(false)}},
                "Downloading " + model.label);
}

platform::Async<void> ModelsStore::cancel(ToolsDevice device) {
  co_await send(device, "cancel", {}, "Download cancelled");
}

platform::Async<void> ModelsStore::setFavorite(DrivingModel model, bool on, ToolsDevice device) {
  JSONValue::Array ids;
  // The complete list is sent, not just the change, so it is worked out from the catalog as it
  // stands when the action starts.
  for (std::string& id : favouritesWith(model, on)) ids.emplace_back(std::move(id));
  co_await send(device, "preferences", {{"userFavorites", JSONValue(std::move(ids))}},
                on ? "Added to favourites" : "Removed from favourites");
}

platform::Async<void> ModelsStore::setTorvane(std::string mode, bool chargePhone, ToolsDevice device) {
  co_await send(device, "torvane", {{"mode", JSONValue(std::move(mode))}, {"chargePhone", JSONValue(chargePhone)}},
                "Torvane updated");
}

}  // namespace larkspire::car
