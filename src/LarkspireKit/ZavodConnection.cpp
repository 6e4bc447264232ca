#include "LarkspireKit/ZavodConnection.h"

#include "LarkspireKit/Keychain.h"
#include "LarkspireKit/Text.h"

namespace larkspire {

ZavodConnection::ZavodConnection(platform::UserDefaults& defaults)
    : defaults_(defaults), log_("io.tarnwick.larkspire", "ZavodConnection") {
  auto savedHost = defaults_.string(hostKey);
  host_ = savedHost.value_or("");
  // A missing or unreadable port reads as 0, which means the default.
  port_ = defaults_.integer(portKey).value_or(0);
  if (port_ == 0) port_ = defaultPort;
  isConfigured_ = savedHost && !savedHost->empty() && Keychain::get(tokenKey).has_value();
}

void ZavodConnection::setRouteHost(std::optional<std::string> host) { set(routeHost_, std::move(host)); }

ZavodConnection::Saved ZavodConnection::configure(std::string_view host, std::int64_t port, std::string_view token) {
  std::string trimmedHost = text::trimSpaces(host);
  std::string trimmedToken = text::trimSpaces(token);
  set(host_, trimmedHost);
  set(port_, port);
  Saved saved;
  try {
    defaults_.set(hostKey, trimmedHost);
    defaults_.set(portKey, port);
  } catch (const std::exception&) {
    saved.address = false;
  }
  saved.token = Keychain::set(trimmedToken, tokenKey);
  set(isConfigured_, !trimmedHost.empty() && !trimmedToken.empty());
  log_.info("endpoint set: {}:{}", trimmedHost, port);
  return saved;
}

ZavodConnection::Saved ZavodConnection::clear() {
  Saved saved;
  try {
    defaults_.remove(hostKey);
    defaults_.remove(portKey);
  } catch (const std::exception&) {
    saved.address = false;
  }
  saved.token = Keychain::remove(tokenKey);
  set(host_, std::string());
  set(port_, defaultPort);
  set(isConfigured_, false);
  return saved;
}

std::optional<ZavodClient> ZavodConnection::client() const {
  if (!isConfigured_) return std::nullopt;
  return client(routeHost_ ? *routeHost_ : host_, std::nullopt);
}

std::optional<ZavodClient> ZavodConnection::client(std::string_view host,
                                                   std::optional<platform::Duration> timeout) const {
  if (host.empty()) return std::nullopt;
  auto token = Keychain::get(tokenKey);
  if (!token) return std::nullopt;
  auto endpoint = ZavodEndpoint::make(host, port_, std::move(*token));
  if (!endpoint) return std::nullopt;
  if (!timeout) return ZavodClient(std::move(*endpoint));
  return ZavodClient(std::move(*endpoint), ZavodSession::ephemeral(*timeout));
}

namespace {

platform::Async<ZavodConnection::TestResult> statusOf(std::optional<ZavodClient> client) {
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

platform::Async<ZavodConnection::TestResult> ZavodConnection::test() const { return statusOf(client()); }

}  // namespace larkspire
