/*
 * Loads the saved device once at construction, keeps host and port in members from then on, and
 * builds clients from them. The token is not kept in a member: stored() fetches it again for every
 * client. A save or a clear goes through storage first, then the members, then moveOn(), and that
 * last step is what makes earlier clients stale and wakes the followers.
 */
#include "LarkspireKit/ZavodConnection.h"

#include "LarkspireKit/Keychain.h"
#include "LarkspireKit/Text.h"

#include "platform/JsonDecode.h"
#include "platform/SaveFailure.h"

namespace larkspire {

ZavodConnection::ZavodConnection(platform::UserDefaults& defaults)
    : defaults_(defaults), log_("io.tarnwick.larkspire", "ZavodConnection") {
  Record record = stored();
  host_ = record.host;
  port_ = record.port == 0 ? defaultPort : record.port;
  isConfigured_ = !host_.empty() && record.token.has_value();
}

ZavodConnection::~ZavodConnection() { *alive_ = false; }

void ZavodConnection::moveOn() {
  // The count goes up before the notification, because a follower compares it with the last one it
  // saw and would otherwise take the call for no change. Clients share this counter, so the one
  // increment reaches all of them.
  ++*generation_;
  changed();
}

ConnectionFollower::ConnectionFollower(ZavodConnection& connection, std::function<void()> onNewDevice)
    : connection_(connection), alive_(connection.alive_) {
  // Shared by the copies a notification runs.
  auto seen = std::make_shared<std::uint64_t>(connection.generation());
  token_ = connection.observe([&connection, seen, onNewDevice = std::move(onNewDevice)] {
    // Notifications also arrive while the generation stands still, as when configure() sets its
    // members before moveOn(). With 2 seen, those return here; the first one at 3 runs the
    // callback, later ones at 3 don't.
    if (connection.generation() == *seen) return;
    *seen = connection.generation();
    onNewDevice();
  });
}

ConnectionFollower::~ConnectionFollower() {
  // The reference dangles once the connection is destroyed, so the shared flag is asked first; it
  // lives as long as anyone holds it.
  if (*alive_) connection_.unobserve(token_);
}

// A record that fails to parse or lacks a field is logged, and the older items are read in its
// place.
ZavodConnection::Record ZavodConnection::stored() const {
  if (auto text = Keychain::get(recordKey)) {
    try {
      const platform::json::Value value = platform::json::parse(*text);
      platform::json::Reader reader(value);
      return Record{reader.string("host"), reader.integer("port"), reader.string("token")};
    } catch (const std::exception& e) {
      log_.error("The saved zavod connection is damaged and is ignored: {}", e.what());
    }
  }
  // A missing or unreadable port reads as 0, which means the default.
  return Record{defaults_.string(hostKey).value_or(""), defaults_.integer(portKey).value_or(0), Keychain::get(tokenKey)};
}

void ZavodConnection::setRouteHost(std::optional<std::string> host) { set(routeHost_, std::move(host)); }

ZavodConnection::Saved ZavodConnection::configure(std::string_view host, std::int64_t port, std::string_view token) {
  std::string trimmedHost = text::trimSpaces(host);
  std::string trimmedToken = text::trimSpaces(token);
  platform::json::Value record = platform::json::Value::object();
  record["host"] = trimmedHost;
  record["port"] = port;
  record["token"] = trimmedToken;
  try {
    // Up to here only locals have changed, so a failed write can return without undoing anything.
    Keychain::store(platform::json::write(record), recordKey);
  } catch (const std::exception& e) {
    return Saved{false, false, platform::saveFailure("the connection", e, log_)};
  }
  // The record is what counts from now on; what an older version kept only goes stale.
  Keychain::remove(tokenKey);
  try {
    defaults_.remove(hostKey);
    defaults_.remove(portKey);
  } catch (const std::exception&) {
  }
  set(host_, trimmedHost);
  set(port_, port);
  set(isConfigured_, !trimmedHost.empty() && !trimmedToken.empty());
  log_.info("endpoint set: {}:{}", trimmedHost, port);
  // Moves on even when the saved values equal the previous ones.
  moveOn();
  return Saved{};
}

ZavodConnection::Saved ZavodConnection::clear() {
  Saved saved;
  try {
    defaults_.remove(hostKey);
    defaults_.remove(portKey);
  } catch (const std::exception&) {
    saved.address = false;
  }
  // The record first: once it is gone, nothing reads the older items either way.
  saved.token = Keychain::remove(recordKey) && Keychain::remove(tokenKey);
  // The record holds the address too, so a keychain removal that fails clears both flags, even if
  // the user defaults were emptied.
  saved.address = saved.address && saved.token;
  set(host_, std::string());
  set(port_, defaultPort);
  set(isConfigured_, false);
  moveOn();
  return saved;
}

std::optional<ZavodClient> ZavodConnection::client() const {
  if (!isConfigured_) return std::nullopt;
  return client(routeHost_ ? *routeHost_ : host_, std::nullopt);
}

// Does not ask isConfigured_ or the route host, so a caller can try a host other than the saved
// one.
std::optional<ZavodClient> ZavodConnection::client(std::string_view host,
                                                   std::optional<platform::Duration> timeout) const {
  if (host.empty()) return std::nullopt;
  auto token = stored().token;
  if (!token) return std::nullopt;
  auto endpoint = ZavodEndpoint::make(host, port_, std::move(*token));
  if (!endpoint) return std::nullopt;
  // Pairs the shared counter with its value now: made at 4, the client is stale once the counter
  // reads 5.
  ZavodGeneration generation{generation_, *generation_};
  if (!timeout) return ZavodClient(std::move(*endpoint), ZavodSession::shared(), std::move(generation));
  return ZavodClient(std::move(*endpoint), ZavodSession::ephemeral(*timeout), std::move(generation));
}

namespace {

platform::Async<ZavodConnection::TestResult> statusOf(std::optional<ZavodClient> client) {
  // Also the answer when the token is gone or the address forms no URL, since client() gives
  // nullopt for these as well.
  if (!client) co_return ZavodError::notConfigured();
  try {
    co_return co_await client->status();
  } catch (const ZavodError& e) {
    co_return e;
  } catch (const platform::CancellationError&) {
    throw;  // the test was given up on: nothing failed
  } catch (const std::exception& e) {
    co_return ZavodError::transport(e.what());
  }
}

}  // namespace

// The client is made at the call and moved into the coroutine, which therefore needs nothing from
// the connection while it waits.
platform::Async<ZavodConnection::TestResult> ZavodConnection::test() const { return statusOf(client()); }

}  // namespace larkspire
