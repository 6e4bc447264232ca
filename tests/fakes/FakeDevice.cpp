/*
 * Answers HTTP requests as a small device whose replies tests can change while it runs. The
 * constructor registers the built-in routes, and the guarded handlers share one State through a
 * shared_ptr, so what a setter writes shows in the next reply. route() and routePrefix() wrap each
 * handler in the token check before the server gets it. A settings change takes two requests:
 * preview or reset-default stores an intent and returns its token, then confirm uses up that
 * intent and rewrites the stored page, from which later page and non-defaults replies are made.
 */
#include "fakes/FakeDevice.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace fakes {

// Everything the handlers read or change, behind one mutex that is not recursive. read(), write(),
// refusal() and preview() lock it themselves and must be called without it; pageWithView(),
// confirm() and changedRows() expect the caller to hold it.
struct FakeDevice::State {
  mutable std::mutex mutex;
  std::string token;
  std::string status{FakeDevice::defaultStatus};
  std::string config{FakeDevice::defaultConfig};
  std::string events{FakeDevice::defaultEvents};
  // A hex escape runs on for as long as hex digits follow, so the text right after \xe0 must not
  // begin with 0-9 or a-f.
  std::string photo = "\xff\xd8\xff\xe0photo";
  std::string snapshot = "\xff\xd8\xff\xe0snapshot";
  std::map<std::string, std::string, std::less<>> pages;
  // Previewed changes by their intent token, until confirmed.
  struct Intent {
    std::string view;
    std::int64_t row = 0;
    enum class Kind { value, press, reset } kind = Kind::value;
    std::string value;
  };
  std::map<std::string, Intent, std::less<>> intents;
  int nextIntent = 1;
  std::optional<std::string> nonDefaults;  // worked out from the pages unless set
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
       R"("week":{"distanceMeters":31200,"durationSeconds":3300,"engagedPercent":76,"aolPercent":12,"drives":3,)"
       R"("days":[{"date":"2026-12-14","distanceMeters":8600},{"date":"2026-12-15"},)"
       R"({"date":"2026-12-16","distanceMeters":22600}]},)"
       R"("lastDrive":{"routeId":"2026-12-16--08-00","startTime":1797400800,"distanceMeters":12400,)"
       R"("durationSeconds":1500,"engagedPercent":80,"aolPercent":10,"aolSeconds":150,"complete":true,)"
       R"("model":"North Star","distractedMoments":0,"unresponsiveMoments":0},)"
       R"("recentDrives":[{"routeId":"2026-12-16--08-00","startTime":1797400800,"distanceMeters":12400,)"
       R"("durationSeconds":1500,"engagedPercent":80}]})"},
  };
  Reply live = Reply::hold();
  std::string sentryEvents = R"({"events":[]})";
  std::string locationReply = R"({"ok":true})";

  // The page (name and JSON) whose "view" is `view`, parsed; lock held.
  std::optional<std::pair<std::string, nlohmann::json>> pageWithView(std::string_view view) const {
    // Pages are tried in name order, so the first match wins when two share a view. The pair holds
    // a parsed copy: a change to it reaches later replies only when it is dumped back into pages,
    // as confirm() does.
    for (const auto& [name, text] : pages) {
      auto page = nlohmann::json::parse(text, nullptr, false);
      auto named = page.is_object() ? page.find("view") : page.end();
      if (named != page.end() && named->is_string() && *named == view) return std::pair{name, std::move(page)};
    }
    return std::nullopt;
  }
  static nlohmann::json* rowOf(nlohmann::json& page, std::int64_t row) {
    auto rows = page.find("rows");
    // Valid rows are 0 to size - 1: with three rows, 2 is the last, and 3 or -1 gives null. The
    // pointer leads into `page` and must not outlive it.
    if (rows == page.end() || !rows->is_array() || row < 0 || row >= static_cast<std::int64_t>(rows->size())) return nullptr;
    return &(*rows)[static_cast<std::size_t>(row)];
  }
  // Strings come back bare and other values as JSON text, so the number 5 and the string "5"
  // compare equal; missing and null both give the empty string.
  static std::string text(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
  }

  // The "refusal" text of the row a preview names, when it has one: the device refuses every
  // change of that row with it (a 400).
  std::optional<std::string> refusal(const nlohmann::json& body) const {
    std::lock_guard lock(mutex);
    if (!body.is_object()) return std::nullopt;
    auto view = body.find("view");
    auto row = body.find("row");
    if (view == body.end() || !view->is_string() || row == body.end() || !row->is_number_integer()) return std::nullopt;
    auto page = pageWithView(view->get<std::string>());
    const nlohmann::json* found = page ? rowOf(page->second, row->get<std::int64_t>()) : nullptr;
    if (found == nullptr) return std::nullopt;
    auto text = found->find("refusal");
    if (text == found->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
  }

  // A new intent for the change the preview asks for, with the row's question ("question" in
  // the row) or one made from the request.
  std::string preview(const nlohmann::json& body, Intent::Kind kind) {
    std::lock_guard lock(mutex);
    Intent intent;
    intent.kind = kind;
    if (body.is_object()) {
      if (auto view = body.find("view"); view != body.end() && view->is_string()) intent.view = *view;
      if (auto row = body.find("row"); row != body.end() && row->is_number_integer()) intent.row = *row;
      if (auto value = body.find("value"); value != body.end()) intent.value = value->is_string() ? value->get<std::string>() : value->dump();
    }
    std::string question = "Change it?";
    // A view or row that is not found still gets an intent, with the default question; if it is
    // still missing at the confirm, that succeeds and changes nothing.
    if (auto page = pageWithView(intent.view)) {
      if (const nlohmann::json* row = rowOf(page->second, intent.row)) {
        const std::string label = text(*row, "label");
        if (kind == Intent::Kind::reset) {
          // A reset ignores any value in the request. With label "Volume" and defaultValue 5 the
          // question reads "Reset Volume to 5?".
          intent.value = text(*row, "defaultValue");
          question = "Reset " + label + " to " + intent.value + "?";
        } else if (kind == Intent::Kind::press) {
          // Without a repairValue this is empty, and confirm() then leaves the page alone.
          intent.value = text(*row, "repairValue");
          question = label + "?";
        } else {
          question = "Set " + label + " to " + intent.value + "?";
        }
        if (auto asked = row->find("question"); asked != row->end() && asked->is_string()) question = *asked;
      }
    }
    std::string token = "intent-" + std::to_string(nextIntent++);
    intents.emplace(token, intent);
    return nlohmann::json{{"intent", token}, {"question", question}, {"proposed", intent.value}}.dump();
  }

  // Applies a previewed change to its page; false for an intent never issued or already used.
  // Lock held.
  bool confirm(std::string_view token) {
    auto it = intents.find(token);
    if (it == intents.end()) return false;
    // Copied first, because erasing destroys the entry. It is erased before the change is applied,
    // so a second confirm of the same token returns false even when the first had nothing to
    // change.
    Intent intent = it->second;
    intents.erase(it);
    auto page = pageWithView(intent.view);
    if (!page) return true;
    nlohmann::json* row = rowOf(page->second, intent.row);
    if (row == nullptr || (intent.kind == Intent::Kind::press && intent.value.empty())) return true;
    (*row)["value"] = intent.value;
    // The value is now a string, whatever type it had; changedRows() compares texts, so "5" still
    // equals a default of 5. Without this write the change would be lost, since the row belongs to
    // a parsed copy.
    pages[page->first] = page->second.dump();
    return true;
  }

  // The rows whose value differs from their default, as the non-defaults reply. Lock held.
  std::string changedRows() const {
    // An explicit array, so that no differences give "rows":[] and not null.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [name, text] : pages) {
      auto page = nlohmann::json::parse(text, nullptr, false);
      if (!page.is_object() || !page.contains("rows") || !page["rows"].is_array() || name == "hub") continue;
      std::int64_t index = 0;
      for (const auto& row : page["rows"]) {
        const std::string fallback = State::text(row, "defaultValue");
        // Compared as text: value 7 with default 5 is listed, value "5" with default 5 is not, and
        // a row without a default is never listed.
        if (row.is_object() && !fallback.empty() && State::text(row, "value") != fallback) {
          const auto reset = row.find("resetAvailable");
          rows.push_back({{"id", index},
                          {"page", name},
                          {"label", State::text(row, "label")},
                          {"current", State::text(row, "value")},
                          {"default", fallback},
                          {"resetAvailable", reset != row.end() && reset->is_boolean() && reset->get<bool>()}});
        }
        // Counted for skipped rows too, so "id" is the row's position in its own page: if only the
        // third row differs, its id is 2, the number a preview would send as "row".
        ++index;
      }
    }
    return nlohmann::json{{"rows", rows}}.dump();
  }

  // Returns a copy, so the lock is already released when the reply is built from it.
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

}  // namespace

FakeDevice::FakeDevice() : FakeDevice(Options{}) {}

FakeDevice::FakeDevice(Options options)
    : state_(std::make_shared<State>()),
      server_(std::make_unique<FakeHttpServer>(FakeHttpServer::Options{.address = options.address, .port = options.port})) {
  // Set before the routes exist, so no handler compares against the empty token that State starts
  // with.
  state_->token = std::move(options.token);
  addBuiltInRoutes();
}

FakeDevice::~FakeDevice() = default;

// The token is read on each request, not captured, so setToken() also applies to routes already
// registered. A missing header counts as an empty one, which does not equal "Bearer", and gets the
// 401 without running the handler.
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
  // Echoes the body as raw text and stores nothing: {"a":1} gives
  // {"applied":{"a":1},"rejected":[]}, and a later GET of the config is unchanged.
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
    // 6 is the length of "pages/", so a path ending in pages/hub gives "hub".
    std::string name = request.path().substr(settings.size() + 6);
    std::lock_guard lock(state->mutex);
    auto it = state->pages.find(name);
    if (it == state->pages.end()) return json(R"({"error":"no such page"})", 404);
    return json(it->second);
  });
  route("POST", settings + "preview", [state](const RecordedRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    // The refusal is checked first, so a refused change issues no intent and uses up no token
    // number.
    if (auto refused = state->refusal(body)) return json(nlohmann::json{{"error", *refused}}.dump(), 400);
    return json(state->preview(body, body.contains("direction") ? State::Intent::Kind::press : State::Intent::Kind::value));
  });
  route("POST", settings + "reset-default", [state](const RecordedRequest& request) {
    return json(state->preview(nlohmann::json::parse(request.body, nullptr, false), State::Intent::Kind::reset));
  });
  route("POST", settings + "confirm", [state](const RecordedRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    auto member = [&body](const char* key) {
      auto it = body.is_object() ? body.find(key) : body.end();
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string token = member("intent");
    std::string name = member("page");
    // One lock covers the change and the page lookup, so the reply shows the page as this confirm
    // left it.
    std::lock_guard lock(state->mutex);
    // A missing or non-string "intent" reads as an empty token, which is never issued, so it gets
    // the 409 too.
    if (!state->confirm(token)) return json(R"({"error":"This change is no longer current."})", 409);
    // The reply's page is chosen by the request's "page" name, while the change went to the page
    // found by the intent's view. An unknown name gets a minimal page holding just that name.
    auto it = state->pages.find(name);
    std::string page = it == state->pages.end() ? nlohmann::json{{"page", name}}.dump() : it->second;
    return json(R"({"ok":true,"page":)" + page + "}");
  });
  route("GET", settings + "non-defaults", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->nonDefaults ? *state->nonDefaults : state->changedRows());
  });

  const std::string orrery = "/v1/orrery/api/";
  // Each route looks its source up when asked, so setDashboard() works after registration. The
  // names here must match the keys of State::dashboard, as operator[] would add an empty reply for
  // a missing one.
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
// Once set, the text stays in force, and later confirms no longer show in this reply.
void FakeDevice::setNonDefaults(std::string json) { state_->write(&State::nonDefaults, std::optional(std::move(json))); }

// A source outside the list in addBuiltInRoutes() is stored but gets no route from this call.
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

// The reply is copied for each request, so it answers repeatedly and not just once.
void FakeDevice::script(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Built-in routes come through here too, which is why their handlers do no token check of their
// own.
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
