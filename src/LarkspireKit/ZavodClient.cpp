/*
 * Builds, sends and judges the HTTP calls to one device. For raw, request sets the address, token
 * and limits, exchange opens the stream and reads the body within a byte bound, and performOn
 * turns the status into a reply or a ZavodError. performOn also asks before and after the exchange
 * whether the client has gone stale, and if so ends the call as a cancellation. decodeDocument and
 * encodeDocument turn JSON failures into ZavodError too.
 */
#include "LarkspireKit/ZavodClient.h"

#include "LarkspireKit/JsonFields.h"
#include "LarkspireKit/Text.h"

#include "platform/Utf8.h"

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
  // Created on first use and shared by every session from here, while ephemeral makes a new client
  // each time. The missing timeout leaves requestTimeout as the limit.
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

ZavodClient::ZavodClient(ZavodEndpoint endpoint, ZavodSession session, ZavodGeneration generation)
    : endpoint_(std::move(endpoint)),
      session_(std::move(session)),
      generation_(std::move(generation)),
      log_("io.tarnwick.larkspire", "ZavodClient") {}

// Throws a cancellation and not a ZavodError, so callers can tell a client that is no longer
// current from a device that failed.
void ZavodClient::throwIfStale() const {
  if (isStale()) throw platform::CancellationError();
}

HttpRequest ZavodClient::request(std::string_view path, std::string_view method, BodySize size) const {
  // A path from the root, such as "/v1/status", replaces the endpoint's path and keeps its scheme,
  // host and port. It must come percent-encoded: a plain space makes resolve give nullopt.
  auto url = endpoint_.baseURL.resolve(path);
  if (!url) throw ZavodError::badURL();
  HttpRequest request;
  request.method = std::string(method);
  request.url = url->text();
  request.headers.set("Authorization", "Bearer " + endpoint_.token);
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Duration(requestTimeout));
  // The session can only shorten the limit, never extend it. Both values are cast to milliseconds
  // because std::min needs one type.
  if (session_.timeout) {
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*session_.timeout));
  }
  request.timeout = timeout;
  // The timeout bounds each exchange as a whole too: a device that trickles bytes can't hold
  // a screen on "Loading…" past it.
  request.deadline = timeout;
  if (size == BodySize::large) request.floorBytesPerSecond = largeBodyFloorRate;
  // The device's API has no redirects: a 3xx is this request's answer, and so its failure, and
  // nothing goes where it points (another address, or the device again with the token).
  request.maxRedirects = 0;
  return request;
}

namespace {

const platform::Logger& clientLog() {
  static const platform::Logger log("io.tarnwick.larkspire", "ZavodClient");
  return log;
}

// "4 MB", "64 KB", "100 bytes".
std::string byteCount(std::uint64_t bytes) {
  // Only exact multiples take the larger unit, so the text never rounds: 1536 stays "1536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

// The body of an open reply, at most `maxBytes` of it; nullopt when there is more.
platform::Async<std::optional<std::string>> bodyUpTo(platform::net::HttpStream& stream, std::uint64_t maxBytes) {
  // An announced length over the bound is refused before any chunk is read; a reply that announces
  // none is caught in the loop.
  if (auto length = stream.contentLength(); length && *length > maxBytes) co_return std::nullopt;
  std::string body;
  while (auto chunk = co_await stream.nextChunk()) {
    // Tested before the append, so body never grows past maxBytes; a reply of exactly maxBytes is
    // accepted.
    if (body.size() + chunk->size() > maxBytes) co_return std::nullopt;
    body += *chunk;
  }
  co_return body;
}

}  // namespace

ZavodError ZavodClient::documentTooLarge(std::uint64_t maxBytes) {
  return ZavodError::decoding("The zavod's reply is over " + byteCount(maxBytes) + ", more than this screen can use.");
}

// Returns a reply of any status and leaves judging it to performOn. http is held by reference
// across the awaits, so the caller must keep it alive; performOn does so through its own copy of
// the client.
platform::Async<HttpResponse> ZavodClient::exchange(platform::net::HttpClient& http, HttpRequest request,
                                                    std::uint64_t maxBytes) {
  std::unique_ptr<platform::net::HttpStream> stream;
  HttpResponse response;
  std::optional<std::string> body;
  try {
    stream = co_await http.open(std::move(request));
    response.status = stream->status();
    response.headers = stream->headers();
    const bool success = response.status >= 200 && response.status <= 299;
    body = co_await bodyUpTo(*stream, maxBytes);
    // Only a successful reply fails for its size. For other statuses the status matters more, so
    // the call goes on with an empty body.
    if (!body && success) {
      stream->close();
      throw documentTooLarge(maxBytes);
    }
  } catch (const platform::CancellationError&) {
    // Cancellation and ZavodError pass through unchanged; other standard exceptions become
    // transport errors below, so these handlers must stand before the general one.
    throw;
  } catch (const ZavodError&) {
    throw;
  } catch (const std::exception& e) {
    throw ZavodError::transport(e.what());
  }
  // An error body past its bound is one that can't be read: the error quotes nothing of it.
  stream->close();
  response.body = std::move(body).value_or(std::string());
  co_return response;
}

platform::Async<HttpResponse> ZavodClient::perform(HttpRequest request, std::uint64_t maxBytes) const {
  return performOn(*this, std::move(request), maxBytes);
}

// Takes the client by value, so the coroutine keeps its own copy while suspended and the object
// perform was called on may be gone by then.
platform::Async<HttpResponse> ZavodClient::performOn(ZavodClient self, HttpRequest request, std::uint64_t maxBytes) {
  // Copied now because the request is moved into exchange, and a 501 needs the URL afterwards.
  std::string url = request.url;
  self.throwIfStale();
  HttpResponse response;
  try {
    response = co_await exchange(*self.session_.http, std::move(request), maxBytes);
  } catch (const ZavodError&) {
    // The device before failing (it timed out, it went away) is no failure of the one in use.
    self.throwIfStale();
    throw;
  }
  // The client can go stale while the exchange is suspended, so even a good reply is dropped then.
  self.throwIfStale();
  if (response.status < 100 || response.status > 999) throw ZavodError::transport("non-HTTP response");
  if (response.status >= 200 && response.status <= 299) co_return response;
  // The error names the last path segment: a 501 for "/v1/control/mute_radar" reports
  // "mute_radar".
  if (response.status == 501) {
    auto parsed = URL::parse(url);
    throw ZavodError::notImplemented(parsed ? parsed->lastPathComponent() : "?");
  }
  throw ZavodError::http(response.status, std::move(response.body));
}

void ZavodClient::decodeDocument(std::string_view bytes,
                                 const std::function<void(const platform::json::Value&)>& read) {
  // Parsing and reading share one try, so malformed JSON and an exception from read end in the
  // same decoding error.
  try {
    read(platform::json::parse(bytes));
  } catch (const std::exception& e) {
    // What was wrong goes to the log; the person reads the app's sentence.
    clientLog().info("a reply of {} bytes was not read: {}", bytes.size(), platform::utf8::excerpt(e.what()));
    throw ZavodError::decoding(std::string(unreadableReply));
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
platform::Async<std::string> bodyOf(ZavodClient self, std::string path, std::uint64_t maxBytes) {
  auto response = co_await self.perform(self.request(path, "GET", ZavodClient::BodySize::large), maxBytes);
  co_return std::move(response.body);
}

// A free coroutine holding a copy of the client; written as a member coroutine, events() would
// keep only the this pointer.
platform::Async<std::vector<SentinelEvent>> eventsOf(ZavodClient self) {
  auto response = co_await self.get<EventsResponse>("/v1/events");
  co_return std::move(response.events);
}

}  // namespace

platform::Async<std::string> ZavodClient::raw(std::string path, std::uint64_t maxBytes) const {
  return bodyOf(*this, std::move(path), maxBytes);
}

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
  // With keepSlash false the id stays one segment: "a/b" becomes "a%2Fb". An id of ".." becomes
  // "%2E%2E", which the removal of dot segments in resolve does not treat as a step up.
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
  // An optional holding false is still set, so switching off differs from leaving the field out.
  return control("learn_corrections", ControlBody{.mph = std::nullopt, .on = on});
}
platform::Async<ControlResult> ZavodClient::setSLCOffset(std::int64_t mph) const {
  return control("slc_offset", ControlBody{.mph = mph, .on = std::nullopt});
}
platform::Async<ControlResult> ZavodClient::muteRadar() const { return control("mute_radar", std::nullopt); }
platform::Async<ControlResult> ZavodClient::remoteStart() const { return control("remote_start", std::nullopt); }
platform::Async<ControlResult> ZavodClient::remoteUnlock() const { return control("remote_unlock", std::nullopt); }

}  // namespace larkspire
