/*
 * Serves three independent documents: sounds, held as parsed JSON because commands change it, and
 * networks and Bluetooth, sent back as the text they were given. A download post only queues a
 * job; later GETs of the sounds carry it through downloading and verifying to complete, one step
 * each, so polling sets the pace. A cancel ends a running job where it stands.
 */
#include "fakes/FakeDeviceStatusTools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

namespace fakes {

using nlohmann::json;

namespace {

Reply jsonReply(int status, const json& body) { return Reply::text(status, body.dump(), "application/json"); }

// Null, a missing or non-text state, "complete" and "cancelled" count as not running. The checks
// come first because indexing a const json by an absent key is undefined.
bool running(const json& job) {
  if (!job.is_object() || !job.contains("state") || !job["state"].is_string()) return false;
  const std::string state = job["state"];
  return state == "queued" || state == "downloading" || state == "verifying";
}

}  // namespace

struct FakeStatusTools::State {
  std::mutex mutex;
  Options options;
  json sounds;
  std::string networks = sampleNetworks();
  std::string bluetooth = sampleBluetooth();
  long long nextJob = 42;
  bool moving = false;  // a job this fake started moves on; one that was set stays as it is

  // One read of "sounds": a running job moves on by one step.
  void advance() {
    if (!moving || !sounds.is_object() || !running(sounds.value("job", json()))) return;
    json& job = sounds["job"];
    const long long total = job.value("total", 0LL);
    const std::string state = job["state"];
    if (state == "verifying") {
      // The pack becomes installed only here; "complete" no longer counts as running, so later
      // reads leave the job alone.
      job["state"] = "complete";
      for (json& pack : sounds["packs"])
        if (pack.is_object() && pack.value("id", json()) == job.value("pack", json())) pack["installed"] = true;
      return;
    }
    // At 3,200,000 bytes in 5 steps each read adds 640,000: the fifth reaches the total and turns
    // to "verifying", the sixth completes. The inner max avoids dividing by zero, the outer one
    // keeps a tiny total moving. A remainder costs extra reads: 11 bytes in 5 steps go by 2 and
    // need six.
    const long long step = std::max(1LL, total / std::max(1, options.downloadSteps));
    const long long bytes = std::min(total, job.value("bytes", 0LL) + step);
    job["bytes"] = bytes;
    job["state"] = bytes >= total ? "verifying" : "downloading";
  }

  // Checks run from a bad body (400) through not parked and already busy (409) to an unknown pack
  // (404), so the 404 shows only when parked and idle. An installed pack may be downloaded again.
  Reply download(const json& body) {
    if (!body.is_object() || !body.contains("pack") || !body["pack"].is_string())
      return jsonReply(400, {{"error", "pack missing"}});
    if (!sounds.value("parked", false)) return jsonReply(409, {{"error", "Park the car to download sound packs."}});
    // A running job placed by setSounds() blocks this too, and as it does not move on by itself it
    // has to be cancelled first.
    if (running(sounds.value("job", json()))) return jsonReply(409, {{"error", "A download is already running."}});
    const json& packs = sounds.value("packs", json::array());
    const bool known = std::any_of(packs.begin(), packs.end(), [&](const json& p) {
      return p.is_object() && p.value("id", json()) == body["pack"];
    });
    if (!known) return jsonReply(404, {{"error", "No such sound pack."}});
    moving = true;
    sounds["job"] = {{"id", nextJob++}, {"pack", body["pack"]}, {"state", "queued"}, {"bytes", 0}, {"total", options.packBytes}};
    return jsonReply(200, {{"ok", true}, {"job", sounds["job"]["id"]}});
  }

  Reply cancel(const json& body) {
    // A null id is refused early because a job without an id also reads as null below and would
    // match.
    if (!body.is_object() || !body.contains("job") || body["job"].is_null()) return jsonReply(400, {{"error", "job missing"}});
    json& job = sounds["job"];
    // running() goes first, since value() throws on a job that is not an object. Ids compare as
    // JSON values: 42 matches 42 but not "42".
    if (!running(job) || job.value("id", json()) != body["job"]) return jsonReply(404, {{"error", "No such job."}});
    job["state"] = "cancelled";
    return jsonReply(200, {{"ok", true}});
  }
};

FakeStatusTools::FakeStatusTools(FakeDevice& device) : FakeStatusTools(device, Options{}) {}

FakeStatusTools::FakeStatusTools(FakeDevice& device, Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  state_->sounds = json::parse(sampleSounds(options.parked));
  auto state = state_;
  device.route("GET", "/v1/orrery/api/sounds", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    // Moves first and replies after, so the first read after a download already shows its bytes,
    // not "queued".
    state->advance();
    return Reply::text(200, state->sounds.dump(), "application/json");
  });
  device.route("POST", "/v1/orrery/api/sounds/download", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    return state->download(json::parse(request.body, nullptr, false));
  });
  device.route("POST", "/v1/orrery/api/sounds/cancel", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    return state->cancel(json::parse(request.body, nullptr, false));
  });
  device.route("GET", "/v1/orrery/api/orrery/networks", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return Reply::text(200, state->networks, "application/json");
  });
  device.route("GET", "/v1/orrery/api/bluetooth/status", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return Reply::text(200, state->bluetooth, "application/json");
  });
}

void FakeStatusTools::setSounds(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->sounds = json::parse(text);
  // Freezes the job in the new document. It comes after the parse, so text that throws leaves
  // document and flag as they were.
  state_->moving = false;
}

std::string FakeStatusTools::sounds() const {
  std::lock_guard lock(state_->mutex);
  return state_->sounds.dump();
}

void FakeStatusTools::setParked(bool parked) {
  std::lock_guard lock(state_->mutex);
  // Decides only whether new downloads are accepted; a running job moves on whether parked or not.
  state_->sounds["parked"] = parked;
}

void FakeStatusTools::setNetworks(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->networks = std::move(text);
}

void FakeStatusTools::setBluetooth(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->bluetooth = std::move(text);
}

std::string FakeStatusTools::sampleSounds(bool parked) {
  // The third pack has no "installed" member, so readers meet an absent flag as well as true and
  // false.
  return json{{"parked", parked},
              {"packs", json::array({{{"id", "classic"}, {"name", "Classic"}, {"installed", true}},
                                     {{"id", "retro"}, {"name", "Retro Arcade"}, {"installed", false}},
                                     {{"id", "chime"}, {"name", "Soft Chime"}}})},
              {"job", nullptr}}
      .dump();
}

std::string FakeStatusTools::sampleNetworks() {
  // Signals come as 82, 47.6 and the text "12", and the last nearby network has no "ssid", so a
  // reader has to cope with each form.
  return json{{"link", {{"link", "wifi"}}},
              {"prefer", "wifi"},
              {"cellular", {{"operator", "Tele2"}, {"enabled", true}, {"connected", false}, {"type", "lte"}}},
              {"pauseHotspot", true},
              {"networks", json::array({{{"name", "Home"}, {"connected", true}, {"autoJoin", true}},
                                        {{"name", "Phone hotspot"}, {"autoJoin", true}, {"whileDriving", true}, {"metered", "yes"}},
                                        {{"name", "Office"}}})},
              {"available", json::array({{{"ssid", "Home"}, {"security", "wpa2"}, {"signal", 82}},
                                         {{"ssid", "Cafe guest"}, {"security", "open"}, {"signal", 47.6}},
                                         {{"security", "wpa3"}, {"signal", "12"}}})}}
      .dump();
}

std::string FakeStatusTools::sampleBluetooth() {
  return json{{"powered", true},
              {"adapterName", "zavod-hci0"},
              {"discovering", true},
              {"devices", json::array({{{"name", "Elantra Audio"}, {"address", "A4:C1:38:22:9F:01"}, {"connected", true},
                                        {"paired", true}, {"audioSink", true}},
                                       {{"name", "Pixel Buds"}, {"address", "F8:0F:F9:10:33:7C"}, {"paired", true}, {"audioSink", true}},
                                       {{"name", "OBD link"}, {"address", "00:1D:A5:68:98:8B"}}})}}
      .dump();
}

}  // namespace fakes
