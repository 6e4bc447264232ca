/*
 * Talks to the car server and keeps what the screens, the widgets and the Live Activity show.
 * `sendCommand`, `wakeServer` and `refresh` go through `request`, which builds the address, adds
 * the token and turns a refusal into an exception; the callers turn that into `error_`. An
 * accepted command is followed by a status read, and a status that is taken over is also saved for
 * the widgets and passed to the activity. Reads may overlap, so they are numbered, and
 * `outdatedUpTo_` decides which replies still count.
 */
#include "LarkspireCar/Elantra/ElantraStore.h"

#include "LarkspireCar/Elantra/StatusPayload.h"
#include "LarkspireKit/Text.h"
#include "LarkspireKit/URL.h"
#include "LarkspireShared/ElantraActivity.h"
#include "LarkspireShared/SharedStore.h"
#include "platform/JsonDecode.h"
#include "platform/Logger.h"
#include "platform/Clock.h"
#include "platform/OpenURL.h"
#include "platform/SaveFailure.h"
#include "platform/Utf8.h"
#include "platform/activity/ActivityManager.h"
#include "platform/activity/WidgetCenter.h"
#include "platform/net/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace larkspire::car {

namespace {

using platform::Date;
using platform::activity::ActivityContent;
using platform::activity::ActivityManager;
using shared::ElantraActivityAttributes;

const platform::Logger& logger() {
  static const platform::Logger instance("io.tarnwick.larkspire", "ElantraStore");
  return instance;
}

// One client serves all requests; its body limit bounds how much of a reply is held in memory.
platform::net::HttpClient& carServerClient() {
  static platform::net::HttpClient client(
      platform::net::HttpClient::Options{.maxBodyBytes = ElantraStore::maximumReplyBytes});
  return client;
}

// A failure the store detects itself: code -1 (address), -2 (not HTTP) or the HTTP status.
class ElantraStoreError : public std::runtime_error {
 public:
  ElantraStoreError(int code, const std::string& description) : std::runtime_error(description), code(code) {}
  int code;
};

// The text of a refused request: the body when it is readable text, else "HTTP <status>".
std::string statusFailureText(int status, const std::string& body) {
  if (body.empty() || !platform::utf8::isValid(body)) return "HTTP " + std::to_string(status);
  return body;
}

// The base address without slashes and spaces at either end, then the path. Only an http or
// https address with a host and no blanks or control characters counts as a URL.
std::optional<std::string> endpoint(const std::string& baseURL, std::string_view path) {
  // An address made only of slashes and spaces gives none. Cutting the slashes at the end keeps
  // the appended path, which brings its own leading slash, from doubling it.
  std::size_t from = baseURL.find_first_not_of("/ ");
  if (from == std::string::npos) return std::nullopt;
  std::size_t to = baseURL.find_last_not_of("/ ");
  std::string url = baseURL.substr(from, to - from + 1);
  // The lower-case copy serves only to recognize the scheme; the result keeps the letters as
  // typed.
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t hostStart = 0;
  if (lower.starts_with("http://")) hostStart = 7;
  else if (lower.starts_with("https://")) hostStart = 8;
  else return std::nullopt;
  // Nothing, a slash or a colon straight after the scheme means that the host is missing.
  if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == ':') return std::nullopt;
  // Bytes from 0x7F up are refused as well, so a host name has to be typed in its ASCII form.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  return url + std::string(path);
}

// Percent-encodes a text for a link's query: letters, digits and - . _ ~ ! $ ' ( ) * , ; : @ /
// stay; everything else, "&", "=", "+", "?" and "#" included, becomes %XX.
std::string encodeQueryText(std::string_view text) {
  static constexpr std::string_view kept = "-._~!$'()*,;:@/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes are needed twice: isalnum is undefined for negative values, and the shift has
  // to give an index from 0 to 15. "Tom & Co" becomes "Tom%20%26%20Co".
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// The reply's member `key` when the reply is a JSON object holding text there, as a short
// excerpt.
std::optional<std::string> textMember(const std::string& reply, std::string_view key) {
  // Whatever parsing or reading throws becomes none. The text is only for a banner, so an odd
  // reply can't turn an accepted command into a failure.
  try {
    const auto json = platform::json::parse(reply);
    if (!json.is_object()) return std::nullopt;
    const auto text = platform::json::Reader(json).lenientString(key);
    if (!text) return std::nullopt;
    return platform::utf8::excerpt(*text, ElantraStore::maximumErrorLength);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The stale time counts from `now`, so each update made with this pushes it further on.
ActivityContent content(const ElantraActivityAttributes::ContentState& state, Date now) {
  return ActivityContent{state.toJsonText(), Date{now.sinceReferenceDate + ElantraStore::activityStaleAfter}, 0};
}

// Clears `loading` as the last step of a read, however it ends: the first of two overlapping
// reads to end clears it.
class ReadInFlight {
 public:
  ReadInFlight(bool& loading, std::function<void()> ended) : loading_(loading), ended_(std::move(ended)) {}
  ~ReadInFlight() {
    loading_ = false;
    ended_();
  }
  // A copy would report the end a second time.
  ReadInFlight(const ReadInFlight&) = delete;
  ReadInFlight& operator=(const ReadInFlight&) = delete;

 private:
  bool& loading_;
  std::function<void()> ended_;
};

// Clears the command in flight when a command or wake ends.
class CommandInFlight {
 public:
  explicit CommandInFlight(std::function<void()> ended) : ended_(std::move(ended)) {}
  ~CommandInFlight() { ended_(); }
  CommandInFlight(const CommandInFlight&) = delete;
  CommandInFlight& operator=(const CommandInFlight&) = delete;

 private:
  std::function<void()> ended_;
};

}  // namespace

ElantraStore::ElantraStore(Options options)
    : options_(std::move(options)),
      config_(shared::SharedStore::loadConfig()),
      snapshot_(shared::SharedStore::loadSnapshot()) {
  // An empty hook gets the platform's own function here, so the calls further down need no check.
  if (!options_.openURL) options_.openURL = [](const std::string& url) { platform::openURL(url); };
  if (!options_.reloadWidgets) options_.reloadWidgets = platform::activity::WidgetCenter::reloadAllTimelines;
  // An activity can outlive the app's run. Adopting the first active one lets later commands
  // update or end it instead of adding a second beside it.
  for (const auto& activity : ActivityManager::current().activities(activityKind)) {
    if (activity.state != platform::activity::ActivityState::active) continue;
    climateActivity_ = activity.id;
    break;
  }
}

// Looks at the token alone; a missing or malformed address shows only when `request` builds the
// URL.
bool ElantraStore::isConfigured() const { return !text::trimSpacesAndLineBreaks(config_.uiToken).empty(); }

void ElantraStore::fail(std::string description) {
  set(error_, std::optional(platform::utf8::excerpt(description, maximumErrorLength)));
}

// Stores first and changes the copy in memory only on success, so after a failure requests go on
// using the old setup, and the returned text says why.
std::optional<std::string> ElantraStore::saveConfig(shared::ElantraConfig config) {
  try {
    shared::SharedStore::saveConfig(config);
  } catch (const shared::SharedStoreError& e) {
    return platform::saveFailure("the car server's setup", e, logger());
  }
  set(config_, std::move(config));
  options_.reloadWidgets();
  return std::nullopt;
}

// Counts from the moment the person acted when that is known, otherwise from now: a command made 3
// s ago has 3 s less left to be sent. The clock is monotonic, so setting the computer's time
// doesn't stretch or shorten this.
std::chrono::steady_clock::time_point ElantraStore::sendByFor(MadeAt madeAt) {
  return madeAt.value_or(platform::Clock::current().monotonic()) + commandFreshness;
}

// The texts are taken by value because the coroutine is suspended while the request runs, and
// references to a caller's temporaries could dangle by then.
platform::Async<std::string> ElantraStore::request(std::string method, std::string path,
                                                   std::optional<std::string> body, MadeAt sendBy) {
  auto url = endpoint(config_.baseURL, path);
  if (!url) throw ElantraStoreError(-1, "Invalid server URL");
  platform::net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(*url);
  request.timeout = requestTimeout;
  request.deadline = requestTimeout;  // a server that trickles its reply is given up on too
  // The client takes a span, not a point in time, so the rest is worked out here. A moment already
  // past gives zero rather than a negative span. Status reads pass no limit.
  if (sendBy)
    request.sendWithin = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *sendBy - platform::Clock::current().monotonic()),
                                  std::chrono::milliseconds::zero());
  // The token is stored as typed, and a line break pasted along with it would not belong in a
  // header, so it is trimmed here.
  request.headers.add("Authorization", "Bearer " + text::trimSpacesAndLineBreaks(config_.uiToken));
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(*body);
  }
  auto response = co_await carServerClient().send(std::move(request));
  // Anything outside 200 to 299 is a failure, redirects that reach this point included.
  if (response.status < 200 || response.status > 299)
    throw ElantraStoreError(response.status, statusFailureText(response.status, response.body));
  co_return std::move(response.body);
}

platform::Async<void> ElantraStore::refresh() {
  if (!isConfigured()) co_return;
  // Numbers rise in the order reads start. A reply counts only while its number is above
  // `outdatedUpTo_`: if read 2 ends before read 1, the mark becomes 2 and the reply to read 1 is
  // dropped.
  const std::uint64_t number = ++readsStarted_;
  set(loading_, true);
  ReadInFlight inFlight(loading_, [this] { changed(); });

  StatusPayload payload;
  try {
    const std::string reply = co_await request("GET", "/api/status", std::nullopt);
    // The new exception is thrown inside the outer try, so the handler below picks it up and shows
    // its text like any other failure.
    try {
      payload = StatusPayload::decode(reply);
    } catch (const StatusDecodeError& e) {
      // What was wrong goes to the log; the person reads the app's sentence.
      logger().info("a status of {} bytes was not read: {}", reply.size(), e.what());
      throw StatusDecodeError(std::string(unreadableStatus));
    }
  } catch (const platform::CancellationError&) {
    co_return;  // the screen that asked has gone; nothing failed
  } catch (const std::exception& e) {
    // A read overtaken by a newer one or by a command stays silent, so its failure can't replace
    // newer news. A failed read doesn't move the mark, so an older one still under way may yet
    // deliver.
    if (number > outdatedUpTo_) fail(e.what());
    co_return;
  }
  if (number <= outdatedUpTo_) co_return;
  outdatedUpTo_ = number;

  // A reply without telemetry is read as an empty one: the fields below are overwritten with its
  // defaults and don't keep values from an earlier status.
  const auto telemetry = payload.telemetry.value_or(TelemetryPayload{});
  shared::ElantraSnapshot fresh(payload.last_seen, payload.last_seen_age, telemetry.boot_mode_name,
                                telemetry.door_lock, telemetry.engine, telemetry.ign, telemetry.hv_soc,
                                telemetry.odometer, telemetry.ambient_f, telemetry.batt_12v_warn, telemetry.lat,
                                telemetry.lon, Date::now());
  set(snapshot_, std::optional(fresh));
  set(doorStatus_, telemetry.door_status);
  set(trunk_, telemetry.trunk);
  set(hood_, telemetry.hood);
  set(drvSeatHeat_, telemetry.drv_seat_heat);
  set(astSeatHeat_, telemetry.ast_seat_heat);
  set(parkAc_, telemetry.park_ac);
  set(commands_, payload.commands.value_or(std::vector<ElantraCommandEntry>{}));
  set(error_, std::optional<std::string>());
  // Comes after the error was cleared, so a failed save stays visible. The screens already have
  // the new status then, and the activity is still brought up to date.
  try {
    shared::SharedStore::saveSnapshot(fresh);
    options_.reloadWidgets();
  } catch (const shared::SharedStoreError& e) {
    // The widgets keep the last snapshot that was stored.
    fail(platform::saveFailure("the car's status for the widgets", e, logger()));
  }
  syncClimateActivity(fresh);
}

// Returns true once the server has taken the command. The read that follows may still fail, which
// shows in `error_` but doesn't change the result.
platform::Async<bool> ElantraStore::sendCommand(std::string cmd, std::optional<std::string> arg1,
                                                std::optional<std::string> arg2, MadeAt madeAt) {
  // Fixed before the first suspension, so waiting for the connection counts against the command's
  // freshness.
  const auto sendBy = sendByFor(madeAt);
  if (!isConfigured()) {
    fail(std::string(notConfiguredMessage));
    co_return false;
  }
  set(sendingCmd_, std::optional(cmd));
  CommandInFlight inFlight([this] { set(sendingCmd_, std::optional<std::string>()); });

  platform::json::Value object = platform::json::Value::object();
  // Arguments that aren't given are left out of the object, not sent as null.
  object["cmd"] = cmd;
  if (arg1) object["arg1"] = *arg1;
  if (arg2) object["arg2"] = *arg2;
  std::string reply;
  try {
    reply = co_await request("POST", "/api/cmd", platform::json::write(object), sendBy);
  } catch (const platform::CancellationError&) {
    // Cancellation leaves the banner and the last error as they were.
    co_return false;
  } catch (const std::exception& e) {
    fail(e.what());
    co_return false;
  }
  set(banner_, std::optional(commandBanner(cmd, reply)));
  set(error_, std::optional<std::string>());
  // Reads begun before the server took the command describe the car before it.
  outdatedUpTo_ = readsStarted_;
  // Only these three commands touch the activity. This comes before the read, so the activity
  // already exists when `refresh` syncs it.
  if (cmd == "start") startClimateActivity("Remote Start");
  else if (cmd == "winter_start") startClimateActivity("Winter Start");
  else if (cmd == "stop") endClimateActivity();
  // The command still counts as in flight during this read, because `inFlight` lives until the
  // coroutine ends. The read gets a number above the mark set before, so its reply is taken.
  co_await refresh();
  co_return true;
}

// Sends an empty JSON object. Unlike a command, a wake starts no read and doesn't outdate the ones
// under way.
platform::Async<void> ElantraStore::wakeServer(MadeAt madeAt) {
  const auto sendBy = sendByFor(madeAt);
  if (!isConfigured()) {
    fail(std::string(notConfiguredMessage));
    co_return;
  }
  set(sendingCmd_, std::optional<std::string>("wake"));
  CommandInFlight inFlight([this] { set(sendingCmd_, std::optional<std::string>()); });
  std::string reply;
  try {
    reply = co_await request("POST", "/api/wake", std::string("{}"), sendBy);
  } catch (const platform::CancellationError&) {
    co_return;
  } catch (const std::exception& e) {
    fail(e.what());
    co_return;
  }
  set(banner_, std::optional(wakeBanner(reply)));
  set(error_, std::optional<std::string>());
}

std::string ElantraStore::commandBanner(const std::string& cmd, const std::string& reply) {
  // An empty `wake_sms` is treated like a missing one. With the text "sent", the command "start"
  // gives "Queued start · wake SMS: sent".
  const auto wakeSms = textMember(reply, "wake_sms");
  return wakeSms && !wakeSms->empty() ? "Queued " + cmd + " \u00B7 wake SMS: " + *wakeSms : "Queued " + cmd;
}

std::string ElantraStore::wakeBanner(const std::string& reply) {
  const auto detail = textMember(reply, "detail");
  return detail ? "Server wake: " + *detail : std::string("Wake SMS requested");
}

std::optional<std::string> ElantraStore::wakeShortcutURL(const shared::ElantraConfig& config) {
  const std::string name = text::trimSpacesAndLineBreaks(config.wakeShortcutName);
  // A name of blanks alone gives no link, and `openWakeShortcut` then does nothing.
  if (name.empty()) return std::nullopt;
  return "shortcuts://run-shortcut?name=" + encodeQueryText(name);
}

std::optional<std::string> ElantraStore::wakeSmsURL(const shared::ElantraConfig& config) {
  // The number goes in as the person typed it; a link that does not parse opens nothing.
  const std::string number = text::trimSpacesAndLineBreaks(config.wakeSmsNumber);
  if (number.empty()) return std::nullopt;
  // The body is encoded so that an "&" or "#" in the message stays text and doesn't end the field.
  const std::string link = "sms:" + number + "&body=" + encodeQueryText(config.wakeSmsBody);
  if (!URL::parse(link)) return std::nullopt;
  return link;
}

void ElantraStore::openURL(const std::string& url) const { options_.openURL(url); }

void ElantraStore::openWakeShortcut() {
  if (auto url = wakeShortcutURL(config_)) openURL(*url);
}

void ElantraStore::openWakeSMS() {
  if (auto url = wakeSmsURL(config_)) openURL(*url);
}

// ----- The car-action Live Activity -----

void ElantraStore::setClimateActivity(std::optional<std::string> id) {
  // Announces the change, since observers have no other sign that an activity began or ended.
  climateActivity_ = std::move(id);
  changed();
}

void ElantraStore::startClimateActivity(const std::string& label) {
  auto& manager = ActivityManager::current();
  if (!manager.areActivitiesEnabled()) return;
  const Date now = Date::now();
  // Before the first status there is no snapshot: the car then counts as offline and the other
  // readings stay unknown.
  const auto& s = snapshot_;
  ElantraActivityAttributes::ContentState state(
      s && s->isOnline(now), s ? s->isLocked() : std::nullopt, true, s ? s->hvSoc : std::nullopt,
      s ? s->ambientF : std::nullopt, label + " active", Date{now.sinceReferenceDate + activityExpiry});
  // An activity already known is updated in place, which also restarts its expiry from now.
  if (climateActivity_) {
    manager.update(*climateActivity_, content(state, now));
    return;
  }
  try {
    setClimateActivity(manager.request(std::string(activityKind), ElantraActivityAttributes(label, now).toJsonText(),
                                       content(state, now)));
  } catch (const platform::activity::ActivityError& e) {
    // Goes to the log only: the command itself was accepted, so a missing activity isn't shown as
    // an error.
    logger().info(std::string("no car activity: ") + e.what());
    setClimateActivity(std::nullopt);
  }
}

// Runs after every status that was taken over. The system or the person may have ended the
// activity meanwhile, so its state is looked up before anything is written.
void ElantraStore::syncClimateActivity(const shared::ElantraSnapshot& snapshot) {
  if (!climateActivity_) return;
  auto& manager = ActivityManager::current();
  const auto activity = manager.activity(*climateActivity_);
  if (!activity || activity->state != platform::activity::ActivityState::active) {
    setClimateActivity(std::nullopt);  // ended or dismissed elsewhere
    return;
  }
  // The expiry isn't kept in the store but read back from the activity's own content, so it is
  // still known after a restart.
  std::optional<Date> expiresAt;
  try {
    expiresAt = ElantraActivityAttributes::ContentState::fromJsonText(activity->content.state).expiresAt;
  } catch (const std::exception&) {
    // Content the store cannot read has no expiry.
  }
  const Date now = Date::now();
  // While the engine runs, the activity is updated with its old expiry, which a read therefore
  // never extends. With the engine off it ends only once that expiry has passed, so a status from
  // just after a start, with the engine not yet reported as running, leaves it up. Without a
  // readable expiry, a status never ends it.
  if (snapshot.isEngineRunning()) {
    ElantraActivityAttributes::ContentState state(snapshot.isOnline(now), snapshot.isLocked(), true, snapshot.hvSoc,
                                                  snapshot.ambientF, "Engine running", expiresAt);
    manager.update(*climateActivity_, content(state, now));
  } else if (expiresAt && *expiresAt < now) {
    endClimateActivity();
  }
}

void ElantraStore::endClimateActivity() {
  if (!climateActivity_) return;
  // The id is copied first because the next line clears the member it comes from.
  const std::string id = *climateActivity_;
  setClimateActivity(std::nullopt);
  const Date now = Date::now();
  // No final content is given, and the dismissal is set for `activityDismissal` after now, not at
  // once.
  ActivityManager::current().end(id, std::nullopt,
                                 platform::activity::DismissalPolicy::after(Date{now.sinceReferenceDate + activityDismissal}));
}

}  // namespace larkspire::car
