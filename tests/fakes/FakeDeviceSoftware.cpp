/*
 * Plays a software updater whose state is one JSON document: posted actions edit it and status
 * reads serve it. Check and download take effect at once, while install and rollback only mark a
 * restart as pending. The status reads that follow use up the outage and then bring in the new
 * instance, so polling, not a clock, moves the restart on. The route handlers share ownership of
 * State, so it lives as long as any of them does.
 */
#include "fakes/FakeDeviceSoftware.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

namespace fakes {

using nlohmann::json;

// The methods take no lock themselves: handlers hold the mutex around act() and read(), and the
// constructor calls build() before it adds a route.
struct FakeSoftware::State {
  std::mutex mutex;
  Options options;
  json doc;
  int instance = 1;
  int outage = 0;            // reads still to refuse; -1 for ever
  // Needed beside the counter, since an outage of 0 with this set means the next read completes
  // the restart.
  bool restartPending = false;
  std::string report = sampleReport();
  std::optional<Reply> acceptReply;

  // Makes a stable 40-digit hex name, 8 digits plus 32, so the same n means the same commit
  // throughout; the 41st byte holds the terminator. For n = 100 it starts with 5eed0064 and ends
  // in c155c.
  static std::string hash(int n) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032x", 0x5eed0000 + n, n * 7919);
    return buf;
  }

  void build() {
    json recent = json::array();
    // Newest first: with 14 commits the entries run from hash(100), step 14, to hash(87), step 1,
    // and the installed hash(98) is the third. Days stay within 10 to 16, so they need no zero
    // padding.
    for (int i = 0; i < options.commits; ++i)
      recent.push_back({{"hash", hash(100 - i)},
                        {"subject", "Steering: smoother unwind, step " + std::to_string(options.commits - i)},
                        {"date", "2026-12-" + std::to_string(10 + i % 7) + "T08:00:00Z"}});
    doc = {
        {"schemaVersion", 3},
        {"instance", "svc-1"},
        {"installed", {{"version", "0.9.4"}, {"displayVersion", "v0.9.4"}, {"branch", "release"}, {"commit", hash(98)}}},
        {"updater", {{"state", "idle"}, {"lastCheckedAt", "2026-12-17T07:00:00Z"}, {"finalizedUpdateReady", false}}},
        {"operations",
         {{"parked", options.parked},
          {"canCheck", true},
          {"canDownload", false},
          {"canInstall", false},
          {"canRollback", true},
          {"automaticDownloads", true},
          {"automaticInstalls", true},
          {"restartSchedule", "0 3 * * *"},
          {"restartTimezone", "UTC"},
          {"nextRestartAt", "2026-12-18T03:00:00Z"},
          {"request", nullptr},
          {"history", {{"recent", {{"branch", "release"}, {"entries", recent}}}, {"downloadedCommits", json::array()}}}}},
    };
  }

  // Flags such as canInstall are not consulted here, so an action posted out of turn still takes
  // effect. An unknown action changes nothing.
  void act(const std::string& action) {
    json& ops = doc["operations"];
    json& up = doc["updater"];
    if (action == "check") {
      up["lastCheckedAt"] = "2026-12-17T09:00:00Z";
      up["targetChangeFound"] = true;
      ops["canDownload"] = true;
      ops["request"] = {{"action", "check"}, {"state", "done"}};
    } else if (action == "download") {
      up["finalizedUpdateReady"] = true;
      up["lastFetchAt"] = "2026-12-17T09:01:00Z";
      ops["canDownload"] = false;
      ops["canInstall"] = true;
      ops["preparedCommit"] = hash(100);
      ops["history"]["downloadedCommits"] = json::array({hash(100), hash(99)});
      ops["request"] = {{"action", "download"}, {"state", "done"}};
    } else if (action == "install" || action == "rollback") {
      restartPending = true;
      outage = options.restartOutage;
      ops["request"] = {{"action", "install"}, {"state", "pending"}};
    }
  }

  // One read of the status: refused while the service restarts, then the new instance.
  std::optional<json> read() {
    if (restartPending) {
      if (outage != 0) {
        // With 3, three reads are refused and the fourth completes the restart; -1 is never
        // counted down, so the refusals go on.
        if (outage > 0) --outage;
        return std::nullopt;
      }
      restartPending = false;
      doc["instance"] = "svc-" + std::to_string(++instance);
      doc["installed"] = {{"version", "0.9.5"}, {"displayVersion", "v0.9.5"}, {"branch", "release"}, {"commit", hash(100)}};
      doc["updater"] = {{"state", "idle"}, {"lastCheckedAt", "2026-12-17T09:00:00Z"}};
      doc["operations"]["canInstall"] = false;
      // Erasing an absent key does nothing, so a rollback without a download passes here too.
      doc["operations"].erase("preparedCommit");
      doc["operations"]["request"] = nullptr;
    }
    return doc;
  }
};

FakeSoftware::FakeSoftware(FakeDevice& device) : FakeSoftware(device, Options{}) {}

FakeSoftware::FakeSoftware(FakeDevice& device, Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  // build() reads the parked flag and the commit count, so the options must be in place first.
  state_->build();
  auto state = state_;
  if (options.serveStatus) device.route("GET", "/v1/orrery/api/software/status", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    // read() returns a copy, so dropping the history below leaves the stored document whole.
    auto doc = state->read();
    if (!doc) return Reply::text(503, R"({"error":"The zavod is restarting."})", "application/json");
    const bool withHistory = state->options.history && request.target.find("history=0") == std::string::npos;
    if (!withHistory) (*doc)["operations"].erase("history");
    return Reply::text(200, doc->dump(), "application/json");
  });
  device.route("POST", "/v1/orrery/api/software/action", [state](const RecordedRequest& request) {
    // With exceptions off, malformed text parses to a discarded value, which fails the object test
    // and gets a 400.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
      return Reply::text(400, R"({"error":"action missing"})", "application/json");
    std::lock_guard lock(state->mutex);
    state->act(body["action"].get<std::string>());
    return Reply::text(200, R"({"ok":true})", "application/json");
  });
  device.route("GET", "/v1/orrery/api/flm/training-results", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return Reply::text(200, state->report, "application/json");
  });
  device.route("POST", "/v1/orrery/api/settings/flm-finding/accept", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    // A scripted reply comes before the body is checked, so even a malformed accept gets it.
    if (state->acceptReply) return *state->acceptReply;
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("parameter"))
      return Reply::text(400, R"({"error":"parameter missing"})", "application/json");
    return Reply::text(200, json{{"status", "saved"}, {"parameter", body["parameter"]}}.dump(), "application/json");
  });
}

// Reads the document directly, so it neither uses up the outage nor is refused during it.
std::string FakeSoftware::status(bool withHistory) const {
  std::lock_guard lock(state_->mutex);
  json doc = state_->doc;
  if (!withHistory) doc["operations"].erase("history");
  return doc.dump();
}

void FakeSoftware::setStatus(std::string text) {
  std::lock_guard lock(state_->mutex);
  // Malformed text throws before the assignment, leaving the old document. A pending restart stays
  // pending.
  state_->doc = json::parse(text);
}

void FakeSoftware::setParked(bool parked) {
  std::lock_guard lock(state_->mutex);
  state_->doc["operations"]["parked"] = parked;
}

void FakeSoftware::setReport(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->report = std::move(text);
}

void FakeSoftware::setAcceptReply(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->acceptReply = std::move(reply);
}

std::string FakeSoftware::sampleReport(bool parked, int points) {
  const std::string hashA(64, 'a');
  json samples = json::array();
  const double start = 1.7e18;
  for (int i = 0; i < points; ++i) {
    const double t = i * 0.05;
    const double requested = 12 * std::sin(t / 3);
    // Each sample is a time, the request, and 93% of the request with a ripple of up to 0.4. The
    // time grows by 5e7 a point, far above the spacing of doubles near 1.7e18 (256), so the times
    // stay distinct.
    samples.push_back({start + t * 1e9, requested, requested * 0.93 + 0.4 * std::sin(t * 2)});
  }
  // The inner lists need json::array, because nlohmann would turn a plain brace list of
  // string-first pairs into an object. Of the three recommendations, only ff_gain_left also has an
  // assessment and a source.
  json report = {
      {"current",
       {{"status", "qualified"},
        {"fresh", true},
        {"reason", "recorded_provisional_suggestion"},
        {"progress", {{"blocks", 18}, {"requiredBlocks", 24}, {"samples", 48210}}},
        {"application", {{"applied", false}, {"reason", "saved_configuration_is_not_current_application"}}},
        {"fit", {{"rmse", 0.12}, {"maxError", 1}}},
        {"details",
         {{"Offroad assessment hash", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
          {"Recorded suggestion assessments", json::array({json::array({"ff_gain_left", hashA})})},
          {"Recorded suggestion sources", json::array({json::array({"ff_gain_left", "route-42"})})},
          {"Recorded coordinate recommendations",
           json::array({json::array({"ff_gain_left", 0.42, 0.47, 12, "recorded_provisional_suggestion"}),
                        json::array({"unwind_taper_right", 0.3, 0.27, 7, "observed_unwind_too_slow_right"}),
                        json::array({"center_taper_max", 0.2, 0.25, 4, "controller_checks_did_not_support_change"})})},
          {"Recorded steering response",
           {{"points", samples}, {"domain", "steering_angle"}, {"route", "route-42"}, {"segment", 3}, {"error_rms", 0.84}, {"windows", 12}}},
          {"Analyzed at", "2026-12-17T08:40:00Z"},
          {"Segment", 3},
          {"mode", "steady_state"}}}}},
      {"preference", {{"enabled", true}, {"parked", parked}, {"vehicle", "Elantra N"}, {"controller", "torque_ff-v2"}}},
  };
  return report.dump();
}

std::string FakeSoftware::hostileReport() {
  // JSON has no NaN or infinity, and nlohmann would write such a double as null, so these go in as
  // strings; 1e300 is a valid number.
  json report = {
      {"current",
       {{"status", "waiting_for_the_vehicle_to_finish_its_very_long_calibration_before_any_review"},
        {"fresh", false},
        {"progress", {{"blocks", -3}, {"requiredBlocks", 24}, {"samples", 1e300}}},
        {"fit", {{"maxError", "nan"}, {"rmse", 1e300}, {"spread", "inf"}}},
        {"details",
         {{"Recorded coordinate recommendations",
           json::array({json::array({"ff_gain_left", 0.42, 1e-300, 12, "recorded_provisional_suggestion"}),
                        json::array({"ff_gain_right", 1e300, 0.5, -5, "recorded_provisional_suggestion"})})},
          {"Offroad assessment hash", std::string(64, 'b')},
          {"Score", 1e300},
          {"Noise", "nan"}}}}},
      {"preference", {{"enabled", true}, {"parked", true}}},
  };
  return report.dump();
}

}  // namespace fakes
