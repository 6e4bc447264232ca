/*
 * Plays a model manager whose whole state is one JSON document, changed by the POST actions and
 * sent back by GET. A download has no timer or thread: it moves on by one step whenever the
 * manager is read through the device, so a test decides its pace by its reads. Handlers and
 * setters lock the State's mutex, and the State's own methods rely on that. The live plot is
 * separate from the document and is computed from the time since the State was made, unless a
 * fixed text was set.
 */
#include "fakes/FakeDeviceModels.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace fakes {

using nlohmann::json;

namespace {

Reply jsonReply(int status, const json& body) { return Reply::text(status, body.dump(), "application/json"); }
Reply ok() { return jsonReply(200, {{"ok", true}}); }
Reply refused(int status, std::string text) { return jsonReply(status, {{"error", std::move(text)}}); }

// Returns a pointer into `doc`, valid until the models change, or null when the list is missing or
// no model has the id. Entries that aren't objects are skipped first, since value() throws on
// them.
json* findModel(json& doc, const std::string& id) {
  if (!doc.contains("models") || !doc["models"].is_array()) return nullptr;
  for (json& m : doc["models"])
    if (m.is_object() && m.value("value", json()).is_string() && m["value"] == id) return &m;
  return nullptr;
}

}  // namespace

// The methods here don't lock; the handlers call them with the mutex held.
struct FakeModels::State {
  std::mutex mutex;
  Options options;
  json doc = json::parse(sampleManager());
  // Reads seen by the current download; a new download sets it back to 0.
  int downloadStep = 0;
  // Empty means that the moving signal is served.
  std::string live;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // Works the summary out again from the models; a model without "installed" counts as not
  // installed. When "aspen-v2" is downloaded in the sample, 3 of 6 becomes 4 of 6.
  void countInstalled() {
    int installed = 0, total = 0;
    for (const json& m : doc["models"]) {
      ++total;
      if (m.value("installed", false)) ++installed;
    }
    doc["summary"] = {{"installed", installed}, {"total", total}};
  }

  // The progress keys are erased and not set to null, because read() takes the presence of
  // "downloadProgress" as part of the sign that a download runs.
  void endDownload() {
    doc["downloading"] = false;
    doc["cancelRequested"] = false;
    doc.erase("downloadProgress");
    doc.erase("modelToDownload");
    doc.erase("progress");
  }

  // One read: a running download moves on by one step.
  json read() {
    // Both keys are needed. A document set with "downloading" alone stays as it is at every read.
    if (doc.value("downloading", false) && doc.contains("downloadProgress")) {
      // A cancel takes effect here, at the read after the request, and that read already shows the
      // download gone. The model is left as it was.
      if (doc.value("cancelRequested", false)) {
        endDownload();
      } else {
        // A reference into the document: it dangles once endDownload() erases the progress, so the
        // model is looked up before that call.
        json& p = doc["downloadProgress"];
        const double total = p.value("total", 0.0);
        // With 4 reads and a total of 53400000, the first three show 13350000, 26700000 and
        // 40050000 received, and the fourth installs the model. A downloadReads of 1 or less ends
        // at the first read, so the division below never meets a zero.
        if (++downloadStep >= options.downloadReads) {
          if (json* m = findModel(doc, p.value("model", ""))) {
            (*m)["installed"] = true;
            (*m)["selectable"] = true;
            (*m)["downloadAvailable"] = false;
          }
          endDownload();
          countInstalled();
        } else {
          p["received"] = total * downloadStep / options.downloadReads;
          doc["progress"] = "Downloading";
        }
      }
    }
    return doc;
  }

  // Expects `body` to be an object, which the route checks, and the mutex to be held.
  Reply act(const std::string& action, const json& body) {
    if (action == "active") {
      const std::string id = body.value("model", "");
      json* m = findModel(doc, id);
      // A model without "selectable" is refused as well. In the sample "aspen-v2" can't be made
      // active until its download has finished and set that key.
      if (!m || !m->value("selectable", false)) return refused(400, "That model can't be selected.");
      // Any profile but "big", a missing one included, means the small model.
      doc[body.value("profile", "small") == "big" ? "activeBigModel" : "activeSmallModel"] = id;
      return ok();
    }
    if (action == "download") {
      if (doc.value("downloading", false)) return refused(409, "A download is already running.");
      const std::string id = body.value("model", "");
      json* m = findModel(doc, id);
      if (!m) return refused(400, "Unknown model.");
      const double total = m->value("artifactSize", 0.0);
      // Without this a second download would carry on from the step where the last one stopped.
      downloadStep = 0;
      doc["downloading"] = true;
      doc["cancelRequested"] = false;
      doc["modelToDownload"] = id;
      // Seen through manager() only, as the first GET already moves the download on and changes
      // the text or ends it.
      doc["progress"] = "Starting download";
      doc["downloadProgress"] = {{"model", id}, {"received", 0}, {"total", total}, {"rate", total / 8}};
      return ok();
    }
    if (action == "cancel") {
      // Only a request is noted here; read() does the ending. With no download running the answer
      // is still ok.
      if (doc.value("downloading", false)) doc["cancelRequested"] = true;
      return ok();
    }
    if (action == "preferences") {
      // The list is the complete new set: a model it doesn't name loses its mark, and ids that
      // match no model are ignored.
      const json favourites = body.value("userFavorites", json::array());
      for (json& m : doc["models"]) {
        bool on = false;
        for (const json& f : favourites)
          if (f == m["value"]) on = true;
        m["userFavorite"] = on;
      }
      // Sends the document without read(), so saving favourites doesn't move a download on.
      return jsonReply(200, doc);
    }
    if (action == "torvane") {
      const std::string mode = body.value("mode", "off");
      json& t = doc["torvane"];
      t["mode"] = mode;
      t["chargePhone"] = body.value("chargePhone", false);
      t["active"] = false;
      t["present"] = mode == "usb";
      // Every mode other than "off" and "usb" is treated as the phone connection, here and below.
      t["state"] = mode == "off" ? "idle" : mode == "usb" ? "waiting_for_handshake" : "waiting_for_phone";
      // Drops what an earlier mode left, so that "off" shows neither a transport nor a reason.
      if (mode == "off") {
        t.erase("transport");
        t.erase("reason");
      } else {
        t["transport"] = mode == "usb" ? "USB Ethernet" : "USB (phone)";
        t["reason"] = mode == "usb" ? "The computer hasn't answered yet." : "No phone is plugged in.";
      }
      return ok();
    }
    return refused(404, "Unknown action.");
  }

  json liveSample() const {
    // Seconds as a fraction. The index below is ten times this, cut to a whole number: 2.35 s
    // gives 23. Two reads within the same tenth share an index though their values differ
    // slightly.
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Swings between -1.2 and 1.2 about every 12.6 seconds. The actual value follows at 94 percent
    // with a small ripple, and the longitudinal one trails its target by 0.4 seconds, so the two
    // curves of a plot stay apart.
    const double desiredLat = 1.2 * std::sin(t / 2);
    const double desiredLong = 0.8 * std::sin(t / 5);
    return {
        {"state", "current"},
        {"bootStabilizing", false},
        {"sessionId", "session-1"},
        {"sampleIndex", static_cast<long long>(t * 10)},
        {"values",
         {{"desiredLateralAccel", desiredLat},
          {"actualLateralAccel", desiredLat * 0.94 + 0.06 * std::sin(t * 3)},
          {"desiredLongitudinalAccel", desiredLong},
          {"actualLongitudinalAccel", 0.8 * std::sin((t - 0.4) / 5) + 0.05 * std::sin(t * 2)},
          {"speedMps", 22 + 2 * std::sin(t / 10)},
          {"lateralControlActive", true},
          {"longitudinalControlActive", true},
          {"controlsActive", true},
          {"controlsFresh", true},
          {"poseFresh", true},
          {"lateralP", 0.12 + 0.01 * std::sin(t)},
          {"lateralI", 0.021},
          {"lateralD", -0.004},
          {"lateralF", 0.87},
          {"longitudinalP", 0.35},
          {"longitudinalI", 0.052 + 0.01 * std::cos(t)},
          {"longitudinalF", 1.0}}},
    };
  }
};

FakeModels::FakeModels(FakeDevice& device) : FakeModels(device, Options{}) {}

FakeModels::FakeModels(FakeDevice& device, Options options) : state_(std::make_shared<State>()) {
  // Set before any route is added, so no request can meet the default options.
  state_->options = options;
  auto state = state_;
  device.route("GET", "/v1/orrery/api/models/manager", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return jsonReply(200, state->read());
  });
  for (const char* action : {"active", "download", "cancel", "preferences", "torvane"}) {
    // Each handler owns its action name as a string, and one handler body serves all five paths.
    device.route("POST", std::string("/v1/orrery/api/models/") + action, [state, action = std::string(action)](const RecordedRequest& request) {
      // Malformed text doesn't throw here but gives a value that is no object, hence the 400.
      json body = json::parse(request.body, nullptr, false);
      if (!body.is_object()) return refused(400, "The body is not a JSON object.");
      std::lock_guard lock(state->mutex);
      return state->act(action, body);
    });
  }
  device.route("GET", "/v1/orrery/api/plots/live", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    // Sent as set, without being parsed, so a test can also serve text that isn't JSON.
    if (!state->live.empty()) return Reply::text(200, state->live, "application/json");
    return jsonReply(200, state->liveSample());
  });
}

std::string FakeModels::manager() const {
  std::lock_guard lock(state_->mutex);
  return state_->doc.dump();
}

// Malformed text throws before the assignment, and the old document stays.
void FakeModels::setManager(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->doc = json::parse(text);
}

void FakeModels::setLive(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->live = std::move(text);
}

std::string FakeModels::sampleManager() {
  // The fixed keys come first, then `extra` is merged over them. Flags a model lacks are read as
  // false by the code above.
  auto model = [](std::string id, std::string label, json extra) {
    json m = {{"value", std::move(id)}, {"label", std::move(label)}};
    m.update(extra);
    return m;
  };
  json models = json::array({
      model("cedar-v3", "Cedar", {{"version", "3.2"}, {"series", "Cedar"}, {"released", "2026-10"}, {"installed", true},
                                  {"builtin", true}, {"selectable", true}, {"artifactSize", 48200000}, {"userFavorite", true}}),
      model("juniper-v1", "Juniper", {{"version", "1.4"}, {"series", "Juniper"}, {"released", "2026-11"}, {"installed", true},
                                      {"selectable", true}, {"artifactSize", 51700000}, {"communityFavorite", true}}),
      model("aspen-v2", "Aspen", {{"version", "2.0"}, {"series", "Aspen"}, {"released", "2026-12"}, {"downloadAvailable", true},
                                  {"artifactSize", 53400000}, {"communityFavorite", true}}),
      model("sequoia-xl", "Sequoia XL", {{"version", "1.0"}, {"series", "Sequoia"}, {"small", false}, {"installed", true},
                                         {"selectable", true}, {"artifactSize", 812000000}}),
      model("redwood-xl", "Redwood XL", {{"version", "0.9"}, {"series", "Redwood"}, {"small", false}, {"downloadAvailable", true},
                                         {"requiresGpu", true}, {"gpuAvailable", false}, {"artifactSize", 1460000000},
                                         {"unavailableReason", "Needs a GPU this zavod doesn't have."}}),
      model("birch-v1", "Birch", {{"version", "1.1"}, {"series", "Birch"}, {"released", "2026-09"}, {"downloadAvailable", true},
                                  {"artifactSize", 47100000}}),
  });
  // The summary and the active model are written by hand here, so they must be kept in step with
  // the list above: three models with "installed", and "cedar-v3" among them.
  json doc = {
      {"schemaVersion", 2},
      {"view", "models"},
      {"capabilities", {{"select", true}, {"download", true}, {"favorites", true}, {"cancel", true}, {"torvane", true}}},
      {"torvane", {{"supported", true}, {"mode", "off"}, {"chargePhone", false}, {"active", false}, {"present", false}, {"state", "idle"}}},
      {"downloading", false},
      {"refreshing", false},
      {"activeSmallModel", "cedar-v3"},
      {"activeBigModel", ""},
      {"bigNoneLabel", "None"},
      {"summary", {{"installed", 3}, {"total", 6}}},
      {"isOnroad", false},
      {"models", models},
  };
  return doc.dump();
}

}  // namespace fakes
