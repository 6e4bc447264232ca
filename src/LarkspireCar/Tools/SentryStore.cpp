/*
 * Reads the device's sentry events and keeps the list that the screens share. A reply goes from
 * load() through receive() and readEvents() to SentryEvent::read, and replaces the previous list.
 * Deletions mark themselves as running, ask the device, drop the events locally and then reload
 * from the same device. Each deletion remembers the connection's generation, so one begun for an
 * earlier device does not touch the marks of the present one.
 */
#include "LarkspireCar/Tools/SentryStore.h"

#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "platform/Task.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace larkspire::car {

std::optional<SentryEvent> SentryEvent::read(const JSONValue& object) {
  // The id names the event in image paths and in delete requests, so an object without one is
  // dropped, not listed with a blank id.
  auto id = tText(object["eventId"]);
  if (!id) return std::nullopt;
  SentryEvent event{std::move(*id), tText(object["kind"]).value_or("event"),
                    ToolsFormat::dateMs(tNumber(object["systemTimeMs"])), {}};
  if (auto images = object["images"])
    for (const JSONValue& camera : images->array())
      if (auto name = tText(camera)) event.images.push_back(std::move(*name));
  return event;
}

std::optional<std::string> SentryEvent::thumbnailCamera() const {
  // For "narrow", "wide" this gives "wide"; for "cabin", "road" it gives "cabin", the first
  // listed.
  if (std::find(images.begin(), images.end(), "wide") != images.end()) return "wide";
  if (images.empty()) return std::nullopt;
  return images.front();
}

std::string SentryEvent::imagePath(std::string_view camera) const {
  return "sentry/image/" + ToolsAPI::encode(id) + "/" + ToolsAPI::encode(camera);
}

std::string SentryEvent::kindLabel() const { return ToolsFormat::humanize(kind); }

platform::ui::Color SentryEvent::kindColor() const {
  if (kind == "alarm" || kind == "critical" || kind == "alert") return ToolsColor::critical();
  if (kind == "warning") return ToolsColor::warning();
  return ToolsColor::info();
}

std::string SentryEvent::cameraLabel(std::string_view camera) {
  if (camera == "wide") return "Road (wide)";
  if (camera == "cabin" || camera == "driver") return "Cabin";
  if (camera == "narrow" || camera == "road") return "Road";
  return ToolsFormat::humanize(std::string(camera));
}

SentryStore& SentryStore::shared() {
  static SentryStore store;
  return store;
}

void SentryStore::follow(ZavodConnection& connection) {
  // The old follower goes first, so it is gone before connection_ points elsewhere. The connection
  // is kept as a plain pointer and must outlive its use here.
  follower_.reset();
  connection_ = &connection;
  follower_ = std::make_unique<ConnectionFollower>(connection, [this] { forgetDevice(); });
}

void SentryStore::forgetDevice() {
  events.clear();
  storageBytes.reset();
  capacity.reset();
  loaded = false;
  error.reset();
  toast.reset();
  deleting_.clear();
  deletingAll_ = false;
  // The fields above are assigned directly, so one notice covers them all once the store is
  // consistently empty.
  changed();
}

std::vector<SentryEvent> SentryStore::readEvents(const JSONValue& reply) {
  std::vector<SentryEvent> events;
  if (auto list = reply["events"])
    for (const JSONValue& element : list->array())
      if (auto event = SentryEvent::read(element)) events.push_back(std::move(*event));
  // Dates are finite (the reader drops the rest), so the order is strict and total.
  auto key = [](const SentryEvent& e) { return e.date ? e.date->since1970() : -std::numeric_limits<double>::infinity(); };
  // An undated event sorts as minus infinity: dates 300, none, 500 come out as 500, 300, none.
  // header() in the events screen relies on the first entry being the newest.
  std::stable_sort(events.begin(), events.end(), [&](const SentryEvent& a, const SentryEvent& b) { return key(a) > key(b); });
  return events;
}

// A reply without an "events" list still counts as loaded, with no events, and clears the last
// error.
void SentryStore::receive(const JSONValue& reply) {
  set(events, readEvents(reply));
  set(storageBytes, tNumber(reply["storageBytes"]));
  set(capacity, tInt(reply["capacity"]));
  set(loaded, true);
  set(error, std::optional<std::string>());
}

platform::Async<void> SentryStore::load() { return load(ToolsDevice::current()); }

platform::Async<void> SentryStore::load(ToolsDevice device) {
  try {
    receive(co_await device.get("sentry/events"));
  } catch (const platform::CancellationError&) {
    // Cancellation is passed on ahead of the general handler, so it never shows up as an error
    // message.
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
}

platform::Async<bool> SentryStore::deleteEvent(SentryEvent event, ToolsDevice device) {
  if (deleting_.contains(event.id)) co_return false;
  deleting_.insert(event.id);
  changed();
  // Clears the mark on every way out, including refusal and cancellation. After a change of
  // generation it does nothing, since the same id could by then be marked for the new device.
  struct Done {
    SentryStore* store;
    std::string id;
    std::uint64_t device;
    ~Done() {
      if (store->generation() != device) return;
      store->deleting_.erase(id);
      store->changed();
    }
  } done{this, event.id, generation()};
  try {
    co_await device.post("sentry/events/delete", {{"eventId", JSONValue(event.id)}});
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
    co_return false;
  }
  // Starts from the list as it is now, because a load may have replaced it while the request was
  // under way.
  std::vector<SentryEvent> left = events;
  std::erase_if(left, [&](const SentryEvent& e) { return e.id == event.id; });
  set(events, std::move(left));
  set(toast, std::optional<std::string>("Event deleted"));
  // The id stays marked until this reload ends. A failed reload sets `error`, yet the result is
  // still true because the deletion itself succeeded.
  co_await load(device);
  co_return true;
}

platform::Async<void> SentryStore::deleteAll(ToolsDevice device) {
  if (deletingAll_) co_return;
  set(deletingAll_, true);
  // As in deleteEvent(), the flag falls on every way out, after the reload on success, unless the
  // generation has changed.
  struct Done {
    SentryStore* store;
    std::uint64_t device;
    ~Done() {
      if (store->generation() == device) store->set(store->deletingAll_, false);
    }
  } done{this, generation()};
  try {
    co_await device.post("sentry/events/delete", {{"all", JSONValue(true)}, {"confirmed", JSONValue(true)}});
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
    co_return;
  }
  set(events, std::vector<SentryEvent>());
  set(toast, std::optional<std::string>("All events deleted"));
  co_await load(device);
}

}  // namespace larkspire::car
