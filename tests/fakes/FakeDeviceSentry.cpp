/*
 * Serves a list of sentry events, their pictures, camera snapshots and the notification state, and
 * lets a request delete events. Events are kept as JSON, and the image route looks into the same
 * list, so a deleted event loses its pictures too. Pictures are drawn and compressed on first use
 * and then kept. Scripted replies for deletes and snapshots are looked at before the built-in
 * handling. One mutex guards the state, and the delete callback runs while it is held.
 */
#include "fakes/FakeDeviceSentry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace fakes {

using nlohmann::json;

// Draws and compresses the picture row by row, so just one uncompressed row is held. `rgb` is
// packed as 0xRRGGBB; both sizes must be above zero.
std::string sampleJpeg(int width, int height, std::uint32_t rgb, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before the compressor is created, since creating it can
  // already report an error. The standard handler ends the process on a fatal one.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // Starting from null and 0 makes libjpeg allocate the buffer itself and grow it as needed; it is
  // then ours to free.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs the input colour space set above. Quality and progressive mode must come after it,
  // because it resets them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  // jpeg_write_scanlines raises next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      // Diagonal bands, darker toward the bottom, so a picture shows it is one.
      const double shade = (((x + y) / 24) % 2 ? 1.0 : 0.8) * (1.0 - 0.5 * y / height);
      // Takes red, green and blue in turn by shifts of 16, 8 and 0. In the top row of 0x3f7fd0 the
      // first 24 pixels have shade 0.8, so red 63 becomes 50. The shade is never above 1, so a
      // byte can't overflow.
      for (int c = 0; c < 3; ++c)
        row[static_cast<std::size_t>(x) * 3 + c] = static_cast<unsigned char>(((rgb >> (16 - 8 * c)) & 0xff) * shade);
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  // `out` and `size` are final only after this call, so the copy has to follow it.
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  // Destroying the compressor doesn't release the output buffer.
  std::free(out);
  return bytes;
}

namespace {

const std::string orrery = "/v1/orrery/api/";

// One colour per camera lets a test or a viewer tell the pictures apart; an unknown name gets the
// last colour.
std::uint32_t cameraColour(const std::string& camera) {
  if (camera == "wide") return 0x3f7fd0;
  if (camera == "cabin" || camera == "driver") return 0xd08a3f;
  if (camera == "narrow" || camera == "road") return 0x3fa060;
  return 0x8a5fc0;
}

// One path segment with its percent-encoding undone (a malformed escape stays as sent).
std::string decoded(std::string_view segment) {
  // The cast matters: isxdigit is undefined for a negative char, which bytes above 127 can be.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // "evt%2F1" gives "evt/1". Both digits are checked first, so std::stoi can't throw.
    if (segment[i] == '%' && i + 2 < segment.size() && hex(segment[i + 1]) && hex(segment[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(segment.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

Reply jsonReply(int status, std::string body) { return Reply::text(status, std::move(body), "application/json"); }

}  // namespace

struct FakeSentry::State {
  std::mutex mutex;
  json events = json::parse(sampleEvents());
  // While set, it answers every delete and the events stay untouched.
  std::optional<Reply> deleteReply;
  std::chrono::milliseconds deleteDelay{0};
  // Called with the mutex held, so it must not call back into this FakeSentry, which would lock
  // the same mutex again.
  std::function<void(const std::string&)> deleted;
  std::string notifications = sampleNotifications();
  std::map<std::string, Reply> snapshots;
  std::map<std::string, std::string> jpegs;  // by camera, made once

  // Keyed by camera and width, as in "wide320" and "wide480". The height is not in the key, so a
  // width must go with one height: 320 with 180, 480 with 270. The caller holds the mutex.
  const std::string& jpeg(const std::string& camera, int width, int height) {
    auto [it, fresh] = jpegs.try_emplace(camera + std::to_string(width));
    if (fresh) it->second = sampleJpeg(width, height, cameraColour(camera));
    return it->second;
  }
};

// The third event has neither a time nor images, so readers meet the missing keys, and every image
// request for it answers 404.
std::string FakeSentry::sampleEvents() {
  return json{{"events",
               {{{"eventId", "evt-bump-1"}, {"kind", "bump"}, {"systemTimeMs", 1797490800000.0}, {"images", {"cabin"}}},
                {{"eventId", "evt-alarm-2"},
                 {"kind", "alarm"},
                 {"systemTimeMs", 1797494400000.0},
                 {"images", {"cabin", "wide", "narrow"}}},
                {{"eventId", "evt-quiet-3"}, {"kind", "motion"}}}},
              {"storageBytes", 1.5e9},
              {"capacity", 50}}
      .dump();
}

// One channel delivers, one is switched off, one is waiting to retry with an error and a pending
// count, one isn't configured and one is null. The text is served without being parsed.
std::string FakeSentry::sampleNotifications() {
  return R"({"channels":{"appPush":{"enabled":true,"configured":true,"lastState":"delivered"},)"
         R"("webPush":{"enabled":false,"configured":true},)"
         R"("ntfy":{"enabled":true,"configured":true,"lastState":"retry_wait","lastError":"HTTP 502 from ntfy.sh","pending":2},)"
         R"("webhook":{"enabled":false,"configured":false},"discord":null},)"
         R"("queueFull":false,"appSubscriptions":[{"label":"Mara's phone","appId":"app.cindervale.bt",)"
         R"("lastResult":"rejected","lastAt":1797490000}],"relayEnrollment":{"state":"not_enrolled"},"subscriptionCount":1})";
}

FakeSentry::FakeSentry(FakeDevice& device) : state_(std::make_shared<State>()) {
  auto state = state_;
  device.route("GET", orrery + "sentry/events", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return jsonReply(200, state->events.dump());
  });
  device.route("POST", orrery + "sentry/events/delete", [state](const RecordedRequest& request) {
    std::chrono::milliseconds delay;
    {
      // The first lock covers just the scripted reply and the delay. A scripted reply skips the
      // body check, the callback and the delay.
      std::lock_guard lock(state->mutex);
      if (state->deleteReply) return *state->deleteReply;
      delay = state->deleteDelay;
    }
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return jsonReply(400, R"({"error":"Expected a JSON object."})");
    std::lock_guard lock(state->mutex);
    // setEvents accepts any JSON, so the document and its list are first brought into a shape that
    // can be edited. This happens even when the request is refused afterwards.
    if (!state->events.is_object()) state->events = json::object();
    json& list = state->events["events"];
    if (!list.is_array()) list = json::array();
    Reply reply;
    std::string removed;
    // Deleting all needs both flags as true and wins over an eventId in the same body.
    if (body.value("all", false) == true && body.value("confirmed", false) == true) {
      list = json::array();
      removed = "all";
      reply = jsonReply(200, R"({"ok":true,"deleted":"all"})");
    } else if (body.contains("eventId") && body["eventId"].is_string()) {
      const std::string id = body["eventId"];
      // The size before tells whether anything matched. All events with the id go; one without an
      // eventId compares as null and is kept.
      const auto before = list.size();
      list.erase(std::remove_if(list.begin(), list.end(), [&](const json& e) { return e.is_object() && e.value("eventId", json()) == id; }),
                 list.end());
      // Leaves before the callback, which hears of successful deletes alone.
      if (list.size() == before) return jsonReply(404, R"({"error":"No such event."})");
      removed = id;
      reply = jsonReply(200, R"({"ok":true})");
    } else {
      return jsonReply(400, R"({"error":"Name an event or confirm deleting all."})");
    }
    // Told either the event's id or "all", after the list has changed.
    if (state->deleted) state->deleted(removed);
    // The delay is put on the reply; nothing sleeps here while the mutex is held.
    reply.delay = delay;
    return reply;
  });
  device.routePrefix("GET", orrery + "sentry/image/", [state](const RecordedRequest& request) {
    // 13 is the length of "sentry/image/"; what is left is "<id>/<camera>".
    const std::string rest = request.path().substr(orrery.size() + 13);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return jsonReply(404, R"({"error":"No such image."})");
    // Split at the slash before decoding, so an escaped slash stays inside the id: "a%2Fb/wide"
    // means event "a/b" and camera "wide".
    const std::string id = decoded(rest.substr(0, slash)), camera = decoded(rest.substr(slash + 1));
    std::lock_guard lock(state->mutex);
    if (!state->events.is_object()) return jsonReply(404, R"({"error":"No such image."})");
    // A picture is served only if the event itself lists the camera, under whatever name the list
    // gives it.
    for (const json& e : state->events.value("events", json::array()))
      if (e.is_object() && e.value("eventId", json()) == id && e.contains("images") && e["images"].is_array())
        for (const json& c : e["images"])
          if (c == camera) return Reply::text(200, state->jpeg(camera, 320, 180), "image/jpeg");
    return jsonReply(404, R"({"error":"No such image."})");
  });
  device.route("GET", orrery + "sentry/notifications", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return jsonReply(200, state->notifications);
  });
  device.route("POST", orrery + "cameras/snapshot", [state](const RecordedRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("camera") || !body["camera"].is_string())
      return jsonReply(400, R"({"error":"Name a camera."})");
    const std::string camera = body["camera"];
    std::lock_guard lock(state->mutex);
    // Looked up before the names are checked, so a scripted reply also works for a camera the next
    // line would refuse.
    if (auto it = state->snapshots.find(camera); it != state->snapshots.end()) return it->second;
    if (camera != "wide" && camera != "narrow" && camera != "cabin") return jsonReply(404, R"({"error":"No such camera."})");
    return Reply::text(200, state->jpeg(camera, 480, 270), "image/jpeg");
  });
}

// Malformed text throws and leaves the old events in place.
void FakeSentry::setEvents(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->events = json::parse(text);
}

std::string FakeSentry::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events.dump();
}

// An empty optional brings the built-in deleting back.
void FakeSentry::setDeleteReply(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->deleteReply = std::move(reply);
}

void FakeSentry::setDeleteDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->deleteDelay = delay;
}

// An empty function turns the call off.
void FakeSentry::onDelete(std::function<void(const std::string&)> told) {
  std::lock_guard lock(state_->mutex);
  state_->deleted = std::move(told);
}

void FakeSentry::setNotifications(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->notifications = std::move(text);
}

// An empty optional removes the scripted reply, and the camera goes back to its drawn picture or,
// for an unknown name, to the 404.
void FakeSentry::setSnapshotReply(std::string camera, std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  if (reply)
    state_->snapshots.insert_or_assign(std::move(camera), std::move(*reply));
  else
    state_->snapshots.erase(camera);
}

}  // namespace fakes
