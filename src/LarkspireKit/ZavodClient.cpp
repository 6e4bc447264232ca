#include "LarkspireKit/ZavodClient.h"

#include "LarkspireKit/JsonFields.h"
#include "LarkspireKit/Text.h"

#include <algorithm>
#include <stdexcept>

namespace larkspire {

using platform::net::HttpRequest;
using platform::net::HttpResponse;

std::optional<ZavodEndpoint> ZavodEndpoint::make(std::string_view host, std::int64_t port, std::string token,
                                                 std::string_view scheme) {
  // From its parts: a host that is not a host name or an IP address can't add a port, a
  // path or credentials of its own.
  if (!isRequestHost(host)) return std::nullopt;
  auto url = URL::parse(std::string(scheme) + "://" + urlHost(host) + ":" + std::to_string(port));
  if (!url) return std::nullopt;
  return ZavodEndpoint(std::move(*url), std::move(token));
}

ZavodSession ZavodSession::shared() {
  static const auto client = std::make_shared<platform::net::HttpClient>();
  return {client, std::nullopt};
}

ZavodSession ZavodSession::ephemeral(platform::Duration timeout) {
  return {std::make_shared<platform::net::HttpClient>(), timeout};
}

void ControlBody::toJson(platform::json::Value& out) const {
  out = platform::json::Value::object();
  json::putOptional(out, "mph", mph);
  json::putOptional(out, "on", on);
}

ZavodClient::ZavodClient(ZavodEndpoint endpoint, ZavodSession session)
    : endpoint_(std::move(endpoint)),
      session_(std::move(session)),
      log_("io.tarnwick.larkspire", "ZavodClient") {}

HttpRequest ZavodClient::request(std::string_view path, std::string_view method) const {
  auto url = endpoint_.baseURL.resolve(path);
  if (!url) throw ZavodError::badURL();
  HttpRequest request;
  request.method = std::string(method);
  request.url = url->text();
  request.headers.set("Authorization", "Bearer " + endpoint_.token);
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Duration(requestTimeout));
  if (session_.timeout) {
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*session_.timeout));
  }
  request.timeout = timeout;
  // A session's own timeout bounds each exchange as a whole: a peer that trickles bytes
  // can't hold a route probe past it.
  if (session_.timeout) request.deadline = timeout;
  return request;
}

platform::Async<HttpResponse> ZavodClient::perform(HttpRequest request) const {
  return performOn(*this, std::move(request));
}

platform::Async<HttpResponse> ZavodClient::performOn(ZavodClient self, HttpRequest request) {
  std::string url = request.url;
  HttpResponse response;
  try {
    response = co_await self.session_.http->send(std::move(request));
  } catch (const std::exception& e) {
    throw ZavodError::transport(e.what());
  }
  if (response.status < 100 || response.status > 999) throw ZavodError::transport("non-HTTP response");
  if (response.status >= 200 && response.status <= 299) co_return response;
  if (response.status == 501) {
    auto parsed = URL::parse(url);
    throw ZavodError::notImplemented(parsed ? parsed->lastPathComponent() : "?");
  }
  throw ZavodError::http(response.status, text::isValidUtf8(response.body) ? response.body : std::string());
}

void ZavodClient::decodeDocument(std::string_view bytes,
                                 const std::function<void(const platform::json::Value&)>& read) {
  try {
    read(platform::json::parse(bytes));
  } catch (const std::exception& e) {
    throw ZavodError::decoding(e.what());
  }
}

std::string ZavodClient::encodeDocument(const std::function<void(platform::json::Value&)>& write) {
  try {
    platform::json::Value document;
    write(document);
    return platform::json::write(document);
  } catch (const std::exception& e) {
    throw ZavodError::decoding(std::string("encode: ") + e.what());
  }
}

void ZavodClient::attachJson(HttpRequest& request, std::string body) {
  request.headers.set("Content-Type", "application/json");
  request.body = std::move(body);
}

namespace {

// The coroutines take the client by value, so a call outlives the value it was made on.
platform::Async<std::string> bodyOf(ZavodClient self, std::string path) {
  auto response = co_await self.perform(self.request(path, "GET"));
  co_return std::move(response.body);
}

platform::Async<std::vector<SentinelEvent>> eventsOf(ZavodClient self) {
  auto response = co_await self.get<EventsResponse>("/v1/events");
  co_return std::move(response.events);
}

}  // namespace

platform::Async<std::string> ZavodClient::raw(std::string path) const { return bodyOf(*this, std::move(path)); }

// --- /v1 ---

platform::Async<DeviceStatus> ZavodClient::status() const { return get<DeviceStatus>("/v1/status"); }

platform::Async<LarkspireConfig> ZavodClient::config() const { return get<LarkspireConfig>("/v1/config"); }

platform::Async<ConfigPatchResult> ZavodClient::patchConfig(const ConfigPatch& patch) const {
  return send<ConfigPatchResult>("/v1/config", "PATCH", patch);
}

platform::Async<std::vector<SentinelEvent>> ZavodClient::events() const {
  return eventsOf(*this);
}

platform::Async<std::string> ZavodClient::eventPhoto(std::string_view eventId) const {
  return raw("/v1/events/" + text::encodePath(eventId, false) + "/photo");
}

platform::Async<std::string> ZavodClient::cameraSnapshot() const { return raw("/v1/camera/snapshot"); }

platform::Async<ControlResult> ZavodClient::control(std::string_view action, std::optional<ControlBody> body) const {
  std::string path = "/v1/control/" + text::encodePath(action, false);
  if (body) return send<ControlResult>(std::move(path), "POST", *body);
  return send<ControlResult>(std::move(path), "POST");
}

platform::Async<ControlResult> ZavodClient::arm() const { return control("arm", std::nullopt); }
platform::Async<ControlResult> ZavodClient::disarm() const { return control("disarm", std::nullopt); }
platform::Async<ControlResult> ZavodClient::setLearnFromCorrections(bool on) const {
  return control("learn_corrections", ControlBody{.mph = std::nullopt, .on = on});
}
platform::Async<ControlResult> ZavodClient::setSLCOffset(std::int64_t mph) const {
  return control("slc_offset", ControlBody{.mph = mph, .on = std::nullopt});
}
platform::Async<ControlResult> ZavodClient::muteRadar() const { return control("mute_radar", std::nullopt); }
platform::Async<ControlResult> ZavodClient::remoteStart() const { return control("remote_start", std::nullopt); }
platform::Async<ControlResult> ZavodClient::remoteUnlock() const { return control("remote_unlock", std::nullopt); }

}  // namespace larkspire
