/*
 * Answers the recordings requests from drives, summaries and clips held in memory as JSON and
 * bytes. The constructor hands the device one handler per endpoint, and the handlers share a
 * single State with the setters, under its mutex. Lookups go by decoded names: routeId for drives,
 * segment name for summaries and clips, and the three stores are not tied together, so deleting a
 * drive leaves its summaries and clips in place. A POST changes the same drives that the next list
 * or detail reads. Setters may be called before or between requests, and loadSample fills the
 * stores through them.
 */
#include "fakes/FakeDeviceDrives.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>
#include <mutex>

namespace fakes {

namespace {

using Json = nlohmann::ordered_json;

Reply json(const Json& body, int status = 200) {
  Reply r = Reply::text(status, body.dump(), "application/json");
  return r;
}

// The body is {"error": text} whatever the status, so the 202 for a clip in preparation carries it
// too.
Reply error(int status, std::string text) { return json(Json{{"error", std::move(text)}}, status); }

// `text` with its %XX escapes decoded; in a query value "+" is a blank too, in a path it is itself.
std::string percentDecoded(std::string_view text, bool plusIsBlank) {
  // "a%2Fb" gives "a/b". An escape cut short or with a digit that isn't hexadecimal is copied as
  // it stands, so "50%" stays "50%".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits are checked before std::stoi sees them, since it throws on text with no number
    // in it.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else {
      out += plusIsBlank && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The value of `name` in the request's query, decoded.
std::string queryValue(const RecordedRequest& request, std::string_view name) {
  // The first pair with this name wins. A missing name and an empty value both give "", so callers
  // can't tell them apart.
  auto q = request.target.find('?');
  if (q == std::string::npos) return {};
  std::string_view query = std::string_view(request.target).substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The "=" must follow the name directly, so "routeIdX=1" doesn't match "routeId". Names are
    // compared as sent; the value alone is decoded.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
      return percentDecoded(pair.substr(name.size() + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

// Shared by the route handlers and the FakeDrives object. The mutex guards all members, and find()
// expects its caller to hold it.
struct FakeDrives::State {
  std::mutex mutex;
  Json drives = Json::array();
  Json flags = Json::object();
  // By segment name; the text is served as it was set, without being parsed.
  std::map<std::string, std::string> summaries;
  struct Clip {
    std::string bytes;
    // How many 202 replies are left before the bytes are served.
    int preparing = 0;
  };
  std::map<std::string, Clip> clips;

  // The pointer leads into `drives`, so it holds only until the array is changed or replaced, and
  // only under the lock. A drive without a routeId counts as having "".
  Json* find(const std::string& routeId) {
    for (auto& d : drives)
      if (d.value("routeId", "") == routeId) return &d;
    return nullptr;
  }
};

FakeDrives::FakeDrives(FakeDevice& device) : state_(std::make_shared<State>()) {
  const std::string root = "/v1/orrery/api/recordings/";
  // The handlers capture this copy of the pointer and not `this`, which keeps the state alive
  // after the FakeDrives object is gone.
  auto state = state_;
  device.route("GET", root + "local", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    Json routes = Json::array();
    for (const auto& d : state->drives) {
      Json r = Json::object();
      // Keys a drive lacks are left out of its entry and not sent as null, so a reader meets both
      // drives with a displayName and drives without one.
      for (const char* key : {"routeId", "displayName", "segmentCount", "startTime", "fileTime", "preserved", "connectUrl"})
        if (d.contains(key)) r[key] = d[key];
      routes.push_back(std::move(r));
    }
    Json reply{{"routes", std::move(routes)}};
    // Flags go in after the routes, so a flag named "routes" would replace the list itself.
    for (const auto& [k, v] : state->flags.items()) reply[k] = v;
    return json(reply);
  });
  device.route("GET", root + "detail", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    Json* d = state->find(queryValue(request, "routeId"));
    if (!d) return error(404, "No such drive on the zavod.");
    // A copy, so that dropping connectUrl here doesn't take it from the list.
    Json detail = *d;
    detail.erase("connectUrl");
    return json(Json{{"route", std::move(detail)}});
  });
  device.route("GET", root + "segment-summary", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    auto it = state->summaries.find(queryValue(request, "segmentName"));
    if (it == state->summaries.end()) return error(404, "No log for this segment.");
    return Reply::text(200, it->second, "application/json");
  });
  device.route("POST", root + "action", [state](const RecordedRequest& request) {
    // With exceptions off, malformed text gives a discarded value, which is no object and so ends
    // in the 400 below.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("routeId") || !body["routeId"].is_string())
      return error(400, "Bad action.");
    std::lock_guard lock(state->mutex);
    const std::string routeId = body["routeId"];
    Json* d = state->find(routeId);
    if (!d) return error(404, "No such drive on the zavod.");
    const std::string action = body.value("action", "");
    if (action == "rename" && body.contains("name") && body["name"].is_string()) {
      (*d)["displayName"] = body["name"];
    } else if (action == "preserve" && body.contains("preserved") && body["preserved"].is_boolean()) {
      (*d)["preserved"] = body["preserved"];
    } else if (action == "delete" && body.value("confirmed", false) == true) {
      // Erasing needs an iterator, which find() doesn't give. The loop must stop right after the
      // erase, because `it` and `d` are no longer valid then; a second drive with the same id
      // would stay.
      auto& list = state->drives;
      for (auto it = list.begin(); it != list.end(); ++it)
        if (it->value("routeId", "") == routeId) {
          list.erase(it);
          break;
        }
    } else {
      // Also the answer to a delete without "confirmed": true and to a rename or preserve whose
      // value has the wrong type; the drive is unchanged in these cases.
      return error(400, "Bad action.");
    }
    return json(Json{{"ok", true}});
  });
  device.routePrefix("GET", root + "media/", [state, root](const RecordedRequest& request) {
    // 6 is the length of "media/". The rest of the path is the segment name, in which "+" stays a
    // plus.
    std::string name = percentDecoded(request.path().substr(root.size() + 6), false);
    std::lock_guard lock(state->mutex);
    auto it = state->clips.find(name);
    if (it == state->clips.end()) return error(404, "No video for this segment.");
    // Each request uses up one 202: with preparing = 2 the first two are told to wait and the
    // third gets the clip.
    if (it->second.preparing > 0) {
      --it->second.preparing;
      return error(202, "Preparing.");
    }
    Reply r = rangedReply(request, it->second.bytes);
    r.headers.emplace_back("Content-Type", "video/mp4");
    return r;
  });
}

// The text must be an array of objects. Malformed text throws before the assignment, so the
// earlier drives stay.
void FakeDrives::setDrives(std::string jsonArray) {
  std::lock_guard lock(state_->mutex);
  state_->drives = Json::parse(jsonArray);
}

// Replaces the earlier flags as a whole; nothing is merged.
void FakeDrives::setListFlags(std::string jsonObject) {
  std::lock_guard lock(state_->mutex);
  state_->flags = Json::parse(jsonObject);
}

void FakeDrives::setSummary(std::string segmentName, std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->summaries.insert_or_assign(std::move(segmentName), std::move(json));
}

// Setting a clip again replaces its bytes and starts its count of 202 replies afresh.
void FakeDrives::setClip(std::string segmentName, std::string bytes, int preparing) {
  std::lock_guard lock(state_->mutex);
  state_->clips.insert_or_assign(std::move(segmentName), State::Clip{std::move(bytes), preparing});
}

// Replaces the drives, but summaries and clips set earlier under other names remain.
void FakeDrives::loadSample(std::string clip, int preparing) {
  // The first drive is the one the sample statistics cover ("2026-12-16--08-00").
  Json drives = Json::array();
  // Makes `count` segments named routeId--0, routeId--1 and so on. Even numbers have an ecamera
  // file, and segment 3 gets an rlog of 48'003'000 bytes, so rows can be told apart.
  auto segments = [](const std::string& routeId, int count, bool video) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back({{"segmentName", routeId + "--" + std::to_string(i)},
                      {"number", i},
                      {"files", {{"fcamera", true}, {"ecamera", i % 2 == 0}, {"qcamera", video}}},
                      {"logBytes", {{"rlog", 48'000'000 + i * 1000}, {"qlog", 1'200'000}}}});
    }
    return list;
  };
  drives.push_back({{"routeId", "2026-12-16--08-00"},
                    {"startTime", 1797400800},
                    {"segmentCount", 4},
                    {"availability", "ready"},
                    {"videoBytes", {{"qcamera", 36'000'000}, {"fcamera", 2'400'000'000}}},
                    {"segments", segments("2026-12-16--08-00", 4, true)},
                    {"connectUrl", "https://connect.example/2026-12-16--08-00"}});
  drives.push_back({{"routeId", "2026-12-14--17-30"},
                    {"displayName", "Coast road"},
                    {"startTime", 1797226200},
                    {"segmentCount", 2},
                    {"preserved", true},
                    {"availability", "ready"},
                    {"segments", segments("2026-12-14--17-30", 2, true)}});
  // The drive with gaps in its data: no startTime but a fileTime, no previews, and warnings in two
  // shapes, a plain string and an object with a "message".
  drives.push_back({{"routeId", "2026-12-10--07-15"},
                    {"fileTime", 1796886900},
                    {"segmentCount", 3},
                    {"availability", "uploading_logs"},
                    {"warnings", {"One camera file is damaged.", {{"message", "The log ends early."}}}},
                    {"segments", segments("2026-12-10--07-15", 3, false)}});
  {
    // The lock ends with this block, because setSummary and setClip below take the same mutex,
    // which can't be locked twice by one thread.
    std::lock_guard lock(state_->mutex);
    state_->drives = std::move(drives);
  }
  for (const char* route : {"2026-12-16--08-00", "2026-12-14--17-30", "2026-12-10--07-15"}) {
    // Four names for each drive, whatever its segment count, so "2026-12-14--17-30--3" has a
    // summary although that drive lists two segments.
    for (int i = 0; i < 4; ++i) {
      const std::string name = std::string(route) + "--" + std::to_string(i);
      // Segment 1 is the odd one out, with a GPS gap of 2 seconds and incomplete coverage.
      // Distances run from 1180 to 1210 metres.
      setSummary(name, Json{{"segmentName", name},
                            {"source", "qlog"},
                            {"observedCarSpanSeconds", 59.5},
                            {"estimatedDistanceMeters", 1180 + 10 * i},
                            {"observedLatActiveSeconds", 51},
                            {"observedLongActiveSeconds", 44},
                            {"gaps", {{"gps", i == 1 ? 2.0 : 0.0}, {"carState", 0.0}}},
                            {"sampleCoverageComplete", i != 1}}
                           .dump());
      // An empty clip sets nothing, so media requests answer 404 unless a clip was set before. The
      // last drive is left out to match its segments, which have no qcamera.
      if (!clip.empty() && std::string(route) != "2026-12-10--07-15") setClip(name, clip, preparing);
    }
  }
}

}  // namespace fakes
