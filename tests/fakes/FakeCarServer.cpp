/*
 * Answers three HTTP routes from state held in memory, so a test can play the car's side of a
 * conversation. Requests arrive through `server_`, pass the bearer check, and then take either a
 * scripted reply or one built from the telemetry and history. Commands change that same state, so
 * a later status request shows their effect. Test calls and request handlers share the fields
 * under `mutex_`, while `options_` is read without it.
 */
#include "fakes/FakeCarServer.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace fakes {

namespace {
const Reply unauthorised = Reply::text(401, R"({"detail":"Not authenticated"})", "application/json");
}  // namespace

Reply FakeCarServer::failure(Failure kind) {
  switch (kind) {
    case Failure::errorStatus: return Reply::text(500, "Car server is restarting");
    case Failure::emptyBody: return Reply::text(503, "");
    // The length is given because it counts raw bytes: three that can't start or form valid UTF-8,
    // then the four of " bad", 7 in all.
    case Failure::notUtf8: return Reply::text(502, std::string("\xff\xfe\x80 bad", 7));
    case Failure::silent: {
      Reply reply;
      reply.silent = true;
      return reply;
    }
    case Failure::notJson: return Reply::text(200, "<html><body>Login</body></html>", "text/html");
    // `hv_soc` is a bare 80 here, while live telemetry is a map of strings and sends "78" in
    // quotes.
    case Failure::numberTelemetry:
      return Reply::text(200, R"({"last_seen_age":3,"telemetry":{"hv_soc":80}})", "application/json");
  }
  return Reply::text(500, "unknown failure");
}

FakeCarServer::FakeCarServer() : FakeCarServer(Options{}) {}

// `options_` is declared before `server_`, so it is already filled when the server's address and
// port are read from it.
FakeCarServer::FakeCarServer(Options options)
    : options_(std::move(options)),
      telemetry_{{"boot_mode_name", "NORMAL"}, {"door_lock", "Unlocked"}, {"engine", "off"},
                 {"ign", "off"},                {"hv_soc", "78"},          {"odometer", "12408"},
                 {"ambient_f", "64"},           {"batt_12v_warn", "0"},    {"trunk", "Closed"},
                 {"park_ac", "off"},            {"lat", "37.7793"},        {"lon", "-122.4193"}},
      server_(FakeHttpServer::Options{.address = options_.address, .port = options_.port}) {
  // The handlers keep `this`; the mutex member makes the object neither copyable nor movable, so
  // the pointer holds for its lifetime.
  server_.route("GET", "/api/status", [this](const RecordedRequest& r) { return status(r); });
  server_.route("POST", "/api/cmd", [this](const RecordedRequest& r) { return command(r); });
  server_.route("POST", "/api/wake", [this](const RecordedRequest& r) { return wake(r); });
}

std::string FakeCarServer::baseURL() const {
  std::string url = server_.url("/");
  url.pop_back();
  return url;
}

bool FakeCarServer::authorised(const RecordedRequest& request) const {
  return request.header("Authorization") == "Bearer " + options_.token;
}

void FakeCarServer::setTelemetry(std::map<std::string, std::string> telemetry) {
  std::lock_guard lock(mutex_);
  telemetry_ = std::move(telemetry);
}

void FakeCarServer::setTelemetryValue(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  telemetry_[key] = value;
}

// With `nullopt` the status reply leaves out `last_seen_age` altogether instead of sending null.
void FakeCarServer::setLastSeenAge(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  lastSeenAge_ = seconds;
}

void FakeCarServer::queueStatus(Reply reply) {
  std::lock_guard lock(mutex_);
  statusQueue_.push_back(std::move(reply));
}

void FakeCarServer::queueCommandReply(Reply reply) {
  std::lock_guard lock(mutex_);
  commandQueue_.push_back(std::move(reply));
}

void FakeCarServer::setWakeBody(std::string body) {
  std::lock_guard lock(mutex_);
  wakeBody_ = std::move(body);
}

std::size_t FakeCarServer::commandCount() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

// Takes `mutex_` itself, and the mutex is not recursive, so no caller may hold it.
std::string FakeCarServer::statusBody() const {
  std::lock_guard lock(mutex_);
  nlohmann::json reply = nlohmann::json::object();
  if (lastSeenAge_) reply["last_seen_age"] = *lastSeenAge_;
  reply["telemetry"] = telemetry_;
  nlohmann::json commands = nlohmann::json::array();
  // Entries are stored as text; parsing them back nests them as objects, not as quoted strings.
  for (const auto& entry : history_) commands.push_back(nlohmann::json::parse(entry));
  reply["commands"] = std::move(commands);
  return reply.dump();
}

Reply FakeCarServer::status(const RecordedRequest& request) {
  if (!authorised(request)) return unauthorised;
  {
    // This scope releases the lock before `statusBody()` below takes it again; without it the
    // handler would deadlock.
    std::lock_guard lock(mutex_);
    if (!statusQueue_.empty()) {
      Reply reply = std::move(statusQueue_.front());
      statusQueue_.pop_front();
      return reply;
    }
  }
  return Reply::text(200, statusBody(), "application/json");
}

Reply FakeCarServer::command(const RecordedRequest& request) {
  if (!authorised(request)) return unauthorised;
  // With exceptions off, malformed JSON gives a discarded value, which fails `is_object()` and so
  // ends in 422.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
    return Reply::text(422, R"({"detail":"cmd is required"})", "application/json");
  std::lock_guard lock(mutex_);
  // A scripted reply leaves the count, history and telemetry untouched. Requests refused above
  // with 401 or 422 don't use one up.
  if (!commandQueue_.empty()) {
    Reply reply = std::move(commandQueue_.front());
    commandQueue_.pop_front();
    return reply;
  }
  const std::string cmd = body["cmd"];
  // Braced initialisers run left to right, so the increment comes before `ts` reads the count: the
  // first command gets "c1" and 1700000001.
  nlohmann::json entry = {{"id", "c" + std::to_string(++commands_)},
                          {"ts", 1.7e9 + static_cast<double>(commands_)},
                          {"cmd", cmd},
                          {"state", "queued"}};
  for (const char* arg : {"arg1", "arg2"})
    if (body.contains(arg)) entry[arg] = body[arg];
  history_.insert(history_.begin(), entry.dump());
  // The car does what it was told by the next report.
  if (cmd == "lock") telemetry_["door_lock"] = "Locked";
  if (cmd == "unlock") telemetry_["door_lock"] = "Unlocked";
  // Commands not matched in these checks are still recorded and answered with 200, but change no
  // telemetry.
  if (cmd == "start" || cmd == "winter_start") {
    telemetry_["engine"] = "running";
    telemetry_["ign"] = "on";
  }
  if (cmd == "stop") {
    telemetry_["engine"] = "off";
    telemetry_["ign"] = "off";
  }
  return Reply::text(200, nlohmann::json{{"ok", true}, {"id", entry["id"]}}.dump(), "application/json");
}

Reply FakeCarServer::wake(const RecordedRequest& request) {
  if (!authorised(request)) return unauthorised;
  std::lock_guard lock(mutex_);
  return Reply::text(200, wakeBody_, "application/json");
}

}  // namespace fakes
