#include "fakes/FakeDevice.h"

namespace fakes {

struct FakeDevice::State {
  mutable std::mutex mutex;
  std::string token;
  std::string status{FakeDevice::defaultStatus};
  std::string config{FakeDevice::defaultConfig};
  std::string events{FakeDevice::defaultEvents};
  std::string photo = "\xff\xd8\xff\xe0photo";
  std::string snapshot = "\xff\xd8\xff\xe0snapshot";
  std::map<std::string, std::string, std::less<>> pages;
  std::string intent = R"({"intent":"intent-1","question":"Change it?","proposed":"On"})";
  std::string nonDefaults = R"({"rows":[]})";
  std::map<std::string, std::string, std::less<>> dashboard{
      {"system/monitor",
       R"({"cpuPercent":23.5,"memory":{"percent":41},"batteryVoltage":12.6,)"
       R"("storage":{"usedGiB":40,"totalGiB":128,"freeGiB":88},"uptimeSeconds":5400})"},
      {"device/state", R"({"state":"parked"})"},
      {"models/status",
       R"({"catalog":[{"id":"m1","name":"North Star"}],"requestedId":"m1","loadedId":"m1","health":"active"})"},
      {"weather", R"({"status":"ok","temperatureC":18.5})"},
      {"software/status",
       R"({"installed":{"version":"0.9.8-release","displayVersion":"0.9.8","branch":"release","commit":"4f2a9c1d0e"},)"
       R"("updater":{"state":"idle","finalizedUpdateReady":false}})"},
      {"drives/stats",
       R"({"isMetric":true,"totals":{"distanceMeters":120500,"durationSeconds":7200,"engagedSeconds":5400,"drives":4},)"
       R"("recentDrives":[{"routeId":"2026-12-16--08-00","startTime":1797400800,"distanceMeters":12400,)"
       R"("durationSeconds":1500,"engagedPercent":80}]})"},
  };
  Reply live = Reply::hold();
  std::string sentryEvents = R"({"events":[]})";
  std::string locationReply = R"({"ok":true})";

  template <class T>
  T read(T State::*field) const {
    std::lock_guard lock(mutex);
    return this->*field;
  }
  template <class T>
  void write(T State::*field, T value) {
    std::lock_guard lock(mutex);
    this->*field = std::move(value);
  }
};

namespace {

Reply json(std::string body, int status = 200) { return Reply::text(status, std::move(body), "application/json"); }

// The text of a string member in a small JSON object written by the client ("page":"x").
std::string stringMember(const std::string& body, std::string_view name) {
  std::string key = "\"" + std::string(name) + "\":\"";
  auto start = body.find(key);
  if (start == std::string::npos) return {};
  start += key.size();
  auto end = body.find('"', start);
  return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

}  // namespace

FakeDevice::FakeDevice() : FakeDevice(Options{}) {}

FakeDevice::FakeDevice(Options options)
    : state_(std::make_shared<State>()),
      server_(std::make_unique<FakeHttpServer>(FakeHttpServer::Options{.address = options.address, .port = options.port})) {
  state_->token = std::move(options.token);
  addBuiltInRoutes();
}

FakeDevice::~FakeDevice() = default;

Handler FakeDevice::guarded(Handler handler) const {
  return [state = state_, handler = std::move(handler)](const RecordedRequest& request) {
    // A header value loses its trailing blanks on the wire: "Bearer " with an empty token
    // arrives as "Bearer".
    auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    if (trimmed(request.header("Authorization").value_or("")) != trimmed("Bearer " + state->read(&State::token))) {
      return Reply::text(401, "unauthorized");
    }
    return handler(request);
  };
}

void FakeDevice::addBuiltInRoutes() {
  auto state = state_;
  route("GET", "/v1/status", [state](const RecordedRequest&) { return json(state->read(&State::status)); });
  route("GET", "/v1/config", [state](const RecordedRequest&) { return json(state->read(&State::config)); });
  route("PATCH", "/v1/config", [](const RecordedRequest& request) {
    return json(R"({"applied":)" + (request.body.empty() ? std::string("{}") : request.body) + R"(,"rejected":[]})");
  });
  route("GET", "/v1/events", [state](const RecordedRequest&) { return json(state->read(&State::events)); });
  routePrefix("GET", "/v1/events/", [state](const RecordedRequest& request) {
    if (request.path().ends_with("/photo")) return Reply::text(200, state->read(&State::photo), "image/jpeg");
    return Reply::text(404, "not found");
  });
  route("GET", "/v1/camera/snapshot",
        [state](const RecordedRequest&) { return Reply::text(200, state->read(&State::snapshot), "image/jpeg"); });
  routePrefix("POST", "/v1/control/", [](const RecordedRequest&) { return json(R"({"ok":true,"accepted":true})"); });
  route("GET", "/v1/live", [state](const RecordedRequest&) { return state->read(&State::live); });

  const std::string settings = "/v1/orrery/api/settings/";
  routePrefix("GET", settings + "pages/", [state, settings](const RecordedRequest& request) {
    std::string name = request.path().substr(settings.size() + 6);
    std::lock_guard lock(state->mutex);
    auto it = state->pages.find(name);
    if (it == state->pages.end()) return json(R"({"error":"no such page"})", 404);
    return json(it->second);
  });
  route("POST", settings + "preview", [state](const RecordedRequest&) { return json(state->read(&State::intent)); });
  route("POST", settings + "reset-default",
        [state](const RecordedRequest&) { return json(state->read(&State::intent)); });
  route("POST", settings + "confirm", [state](const RecordedRequest& request) {
    std::string name = stringMember(request.body, "page");
    std::lock_guard lock(state->mutex);
    auto it = state->pages.find(name);
    std::string page = it == state->pages.end() ? R"({"page":")" + name + R"("})" : it->second;
    return json(R"({"ok":true,"page":)" + page + "}");
  });
  route("GET", settings + "non-defaults", [state](const RecordedRequest&) { return json(state->read(&State::nonDefaults)); });

  const std::string orrery = "/v1/orrery/api/";
  for (const char* source : {"system/monitor", "device/state", "models/status", "weather", "software/status", "drives/stats"}) {
    route("GET", orrery + source, [state, source = std::string(source)](const RecordedRequest&) {
      std::lock_guard lock(state->mutex);
      return json(state->dashboard[source]);
    });
  }
  route("POST", orrery + "drives/ignore", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->dashboard["drives/stats"]);
  });
  route("GET", orrery + "sentry/events",
        [state](const RecordedRequest&) { return json(state->read(&State::sentryEvents)); });
  route("POST", orrery + "companion/location",
        [state](const RecordedRequest&) { return json(state->read(&State::locationReply)); });
}

void FakeDevice::setToken(std::string token) { state_->write(&State::token, std::move(token)); }
void FakeDevice::setStatus(std::string json) { state_->write(&State::status, std::move(json)); }
void FakeDevice::setConfig(std::string json) { state_->write(&State::config, std::move(json)); }
void FakeDevice::setEvents(std::string json) { state_->write(&State::events, std::move(json)); }
void FakeDevice::setPhoto(std::string bytes) { state_->write(&State::photo, std::move(bytes)); }
void FakeDevice::setSnapshot(std::string bytes) { state_->write(&State::snapshot, std::move(bytes)); }
void FakeDevice::setIntent(std::string json) { state_->write(&State::intent, std::move(json)); }
void FakeDevice::setNonDefaults(std::string json) { state_->write(&State::nonDefaults, std::move(json)); }

void FakeDevice::setDashboard(std::string source, std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->dashboard.insert_or_assign(std::move(source), std::move(json));
}

void FakeDevice::setPage(std::string name, std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->pages.insert_or_assign(std::move(name), std::move(json));
}

void FakeDevice::setLive(std::vector<Piece> pieces, Reply::Ending ending) {
  Reply reply = Reply::chunked(std::move(pieces), ending);
  reply.headers.emplace_back("Content-Type", "application/x-ndjson");
  state_->write(&State::live, std::move(reply));
}

void FakeDevice::setSentryEvents(std::string json) { state_->write(&State::sentryEvents, std::move(json)); }

void FakeDevice::script(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeDevice::route(std::string method, std::string path, Handler handler) {
  server_->route(std::move(method), std::move(path), guarded(std::move(handler)));
}

void FakeDevice::routePrefix(std::string method, std::string prefix, Handler handler) {
  server_->routePrefix(std::move(method), std::move(prefix), guarded(std::move(handler)));
}

std::vector<RecordedRequest> FakeDevice::requestsFor(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_->requests()) {
    if (request.path() == path) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace fakes
