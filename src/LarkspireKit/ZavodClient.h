#pragma once
// The client of the device's HTTP API: where the API is (ZavodEndpoint), the session requests
// run through (ZavodSession), and ZavodClient with its request core, the /v1 calls, the
// Orrery calls and the live feed. Every call fails only with a ZavodError.
#include "LarkspireKit/DeviceStatus.h"
#include "LarkspireKit/LarkspireConfig.h"
#include "LarkspireKit/OrreryPage.h"
#include "LarkspireKit/URL.h"
#include "LarkspireKit/ZavodError.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Logger.h"
#include "platform/Task.h"
#include "platform/net/HttpClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspire {

class LiveFeed;

struct ZavodEndpoint {
  URL baseURL;          // scheme, host and port; every request path is resolved against it
  std::string token{};  // sent as a bearer token with every request

  ZavodEndpoint(URL baseURL, std::string token) : baseURL(std::move(baseURL)), token(std::move(token)) {}
  // "<scheme>://<host>:<port>", or nullopt when the host is not a host name or an IP address
  // (isRequestHost) or the text is no URL. An IPv6 address gets its brackets; the port is not
  // range-checked.
  static std::optional<ZavodEndpoint> make(std::string_view host, std::int64_t port, std::string token,
                                           std::string_view scheme = "http");

  bool operator==(const ZavodEndpoint&) const = default;
};

// The session that performs a client's requests: the process-wide shared one, or an ephemeral
// one of its own whose timeout caps each of its requests as a whole (every wait, and the
// exchange from the first wait to the last byte).
struct ZavodSession {
  std::shared_ptr<platform::net::HttpClient> http;
  std::optional<platform::Duration> timeout{};

  static ZavodSession shared();
  static ZavodSession ephemeral(platform::Duration timeout);
};

// The device setting a client from ZavodConnection was made under: the connection's generation
// then, and the connection's count now. Once the connection has moved on (another address or
// token saved, or the device forgotten), the client belongs to a device no longer in use: it
// sends nothing more, and a call on it that ends after the change, with a reply or with a
// failure (a time-out of the device before), ends as cancelled (platform::CancellationError),
// so that no store keeps what the previous device said or acts on its failing. A client made
// without one is never stale.
struct ZavodGeneration {
  std::shared_ptr<const std::uint64_t> now;
  std::uint64_t made = 0;

  bool stale() const { return now && *now != made; }
};

// The body of a control action; only the fields present are written.
struct ControlBody {
  std::optional<std::int64_t> mph{};  // "mph"
  std::optional<bool> on{};           // "on"

  void toJson(platform::json::Value& out) const;
};

// How a record is read from and written to JSON: T::fromJson(value) and value.toJson(out).
template <class T>
struct JsonCoding {
  static T read(const platform::json::Value& value) { return T::fromJson(value); }
  static void write(const T& value, platform::json::Value& out) { value.toJson(out); }
};

class ZavodClient {
 public:
  // Every request waits at most this long for the connection or the next bytes, and takes at
  // most this long as a whole, however steadily the device trickles its reply.
  static constexpr std::chrono::seconds requestTimeout{15};
  // A reply body that may be large (a log, a report, a picture): the whole-exchange deadline
  // follows its progress, each byte that arrives moving it on at this floor rate, so a long
  // body over a slow link arrives while one that trickles slower still ends. The idle timeout
  // stays; the body keeps its bound.
  enum class BodySize { small, large };
  static constexpr std::uint64_t largeBodyFloorRate = 64u << 10;  // bytes a second
  // The most bytes of a reply body a call reads unless it names a bound of its own: a 2xx
  // reply past its bound is refused with decoding (documentTooLarge), an error reply's body
  // past it counts as one that can't be read (http with the body ""). Either way the rest is
  // not read: the Content-Length is checked before anything is kept, and the count while
  // reading.
  static constexpr std::uint64_t documentLimit = 4u << 20;
  // Replies of this many bytes and more are decoded on the worker pool, off the main loop.
  static constexpr std::size_t offloadBytes = 64u << 10;

  explicit ZavodClient(ZavodEndpoint endpoint, ZavodSession session = ZavodSession::shared(),
                       ZavodGeneration generation = {});

  const ZavodEndpoint& endpoint() const { return endpoint_; }
  const ZavodSession& session() const { return session_; }
  // True once the connection this client came from has moved on to another device setting.
  bool isStale() const { return generation_.stale(); }
  // Throws platform::CancellationError when the client is stale: the calls check it before they
  // send, once their reply is in (and read) and when their exchange failed, and so do the
  // callers that run their own exchanges.
  void throwIfStale() const;

  // --- Request core ---

  // A request for `path` resolved against the base URL, with "Authorization: Bearer <token>"
  // and the 15 s timeout, both as the idle timeout and as the whole-exchange deadline (a
  // session's own shorter timeout wins), which a large body's progress moves on. It follows no
  // redirect: a 3xx is its answer, a status outside 200 to 299 like any other. Throws
  // ZavodError::badURL.
  platform::net::HttpRequest request(std::string_view path, std::string_view method,
                                     BodySize size = BodySize::small) const;
  // Runs the request; a 2xx reply is returned, 501 fails with notImplemented, any other status
  // with http, a failed exchange with transport and a body past `maxBytes` with decoding. A
  // cancelled task's request, and one on a client that is stale by the time it ends, however
  // its exchange went, ends with platform::CancellationError, never as a failure.
  platform::Async<platform::net::HttpResponse> perform(platform::net::HttpRequest request,
                                                       std::uint64_t maxBytes = documentLimit) const;
  // One exchange on `http` with the bounds of the calls above: a body read up to `maxBytes`,
  // a 2xx one refused past it with decoding, an error one dropped (""). Any status is
  // returned; a failed exchange throws ZavodError::transport, a cancelled task
  // platform::CancellationError. For the callers that build their own requests (the tools'
  // POSTs) and map the status themselves.
  static platform::Async<platform::net::HttpResponse> exchange(platform::net::HttpClient& http,
                                                               platform::net::HttpRequest request,
                                                               std::uint64_t maxBytes);
  // The decoding failure of a reply past `maxBytes`, in the user's words.
  static ZavodError documentTooLarge(std::uint64_t maxBytes);
  // The decoding failure of a reply that does not read as the record it should be.
  static constexpr std::string_view unreadableReply = "The zavod sent a reply this app can't read.";

  // Reads `bytes` as T; throws ZavodError::decoding(unreadableReply), and logs what was wrong.
  template <class T>
  static T decode(std::string_view bytes) {
    std::optional<T> out{};
    decodeDocument(bytes, [&out](const platform::json::Value& value) { out.emplace(JsonCoding<T>::read(value)); });
    return std::move(*out);
  }
  // decode(), on the worker pool when the reply is large, so the main loop goes on answering.
  template <class T>
  static platform::Async<T> decodeReply(std::string body) {
    if (body.size() < offloadBytes) co_return decode<T>(body);
    co_return co_await platform::offload([&body] { return decode<T>(body); });
  }
  // GET of `path`, read as T; a reply past `maxBytes` is refused.
  template <class T>
  platform::Async<T> get(std::string path, std::uint64_t maxBytes = documentLimit,
                         BodySize size = BodySize::small) const {
    return getAs<T>(*this, std::move(path), maxBytes, size);
  }
  // `method` to `path` with `body` written as JSON ("Content-Type: application/json"), the
  // reply read as T. A body that cannot be written fails with decoding("encode: ...") and
  // nothing is sent.
  template <class T, class Body>
  platform::Async<T> send(std::string path, std::string method, Body body) const {
    return sendWithBody<T, Body>(*this, std::move(path), std::move(method), std::move(body));
  }
  // `method` to `path` without a body (and without "Content-Type"), the reply read as T.
  template <class T>
  platform::Async<T> send(std::string path, std::string method) const {
    return sendWithoutBody<T>(*this, std::move(path), std::move(method));
  }
  // GET of `path`; the reply body as it came (refused past `maxBytes`), a large body.
  platform::Async<std::string> raw(std::string path, std::uint64_t maxBytes = documentLimit) const;

  // Writes `body` as compact JSON; throws ZavodError::decoding("encode: ...").
  template <class Body>
  static std::string encode(const Body& body) {
    return encodeDocument([&body](platform::json::Value& out) { JsonCoding<Body>::write(body, out); });
  }

  // --- /v1 ---

  platform::Async<DeviceStatus> status() const;
  platform::Async<LarkspireConfig> config() const;
  platform::Async<ConfigPatchResult> patchConfig(const ConfigPatch& patch) const;
  // The events of the reply; its count is dropped.
  platform::Async<std::vector<SentinelEvent>> events() const;
  // The photo of an event, as bytes. The id is escaped as one path segment.
  platform::Async<std::string> eventPhoto(std::string_view eventId) const;
  platform::Async<std::string> cameraSnapshot() const;
  // POST /v1/control/<action>, the body when one is given. The action is escaped as one path
  // segment.
  platform::Async<ControlResult> control(std::string_view action, std::optional<ControlBody> body) const;
  platform::Async<ControlResult> arm() const;
  platform::Async<ControlResult> disarm() const;
  platform::Async<ControlResult> setLearnFromCorrections(bool on) const;
  platform::Async<ControlResult> setSLCOffset(std::int64_t mph) const;
  platform::Async<ControlResult> muteRadar() const;
  platform::Async<ControlResult> remoteStart() const;
  platform::Async<ControlResult> remoteUnlock() const;

  // --- Orrery settings and data (paths under "/v1/orrery/api/") ---

  // The settings page of that name; the name is percent-encoded, its own "/" kept.
  platform::Async<OrreryPage> orreryPage(std::string_view name) const;
  platform::Async<OrreryIntent> orreryPreview(std::string view, std::int64_t row, std::string value) const;
  platform::Async<OrreryIntent> orreryPreview(std::string view, std::int64_t row, std::int64_t direction) const;
  platform::Async<OrreryIntent> orreryResetPreview(std::string view, std::int64_t row) const;
  // Confirms a previewed change; the updated page.
  platform::Async<OrreryPage> orreryConfirm(const OrreryIntent& intent, std::string page) const;
  platform::Async<std::vector<OrreryChange>> orreryChanges() const;
  // GET of "/v1/orrery/api/" followed by `path` unchanged (a query already encoded), read as T;
  // a reply past `maxBytes` is refused.
  template <class T>
  platform::Async<T> orreryGet(std::string path, std::uint64_t maxBytes = documentLimit,
                               BodySize size = BodySize::small) const {
    return get<T>(std::string(orreryRoot) + path, maxBytes, size);
  }
  // GET of "/v1/orrery/api/" followed by `path`; the reply body as it came (refused past
  // `maxBytes`).
  platform::Async<std::string> orreryData(std::string path, std::uint64_t maxBytes = documentLimit) const;
  // POST of `body` as JSON to "/v1/orrery/api/" followed by `path`, the reply read as T.
  template <class T, class Body>
  platform::Async<T> orreryPost(std::string path, Body body) const {
    return send<T>(std::string(orreryRoot) + path, "POST", std::move(body));
  }

  // --- Live feed ---

  // Opens GET /v1/live and hands its accepted lines over as they arrive (LiveFeed.h).
  LiveFeed live() const;

  static constexpr std::string_view orreryRoot = "/v1/orrery/api/";

 private:
  static void decodeDocument(std::string_view bytes, const std::function<void(const platform::json::Value&)>& read);
  static std::string encodeDocument(const std::function<void(platform::json::Value&)>& write);

  // The coroutines take the client by value, so a call outlives the value it was made on.
  static platform::Async<platform::net::HttpResponse> performOn(ZavodClient self, platform::net::HttpRequest request,
                                                                std::uint64_t maxBytes);
  template <class T>
  static platform::Async<T> getAs(ZavodClient self, std::string path, std::uint64_t maxBytes, BodySize size) {
    auto response = co_await self.perform(self.request(path, "GET", size), maxBytes);
    T value = co_await decodeReply<T>(std::move(response.body));
    self.throwIfStale();
    co_return value;
  }
  template <class T, class Body>
  static platform::Async<T> sendWithBody(ZavodClient self, std::string path, std::string method, Body body) {
    auto request = self.request(path, method);
    attachJson(request, encode(body));
    auto response = co_await self.perform(std::move(request));
    T value = co_await decodeReply<T>(std::move(response.body));
    self.throwIfStale();
    co_return value;
  }
  template <class T>
  static platform::Async<T> sendWithoutBody(ZavodClient self, std::string path, std::string method) {
    auto response = co_await self.perform(self.request(path, method));
    T value = co_await decodeReply<T>(std::move(response.body));
    self.throwIfStale();
    co_return value;
  }
  static void attachJson(platform::net::HttpRequest& request, std::string body);

  ZavodEndpoint endpoint_;
  ZavodSession session_;
  ZavodGeneration generation_;
  platform::Logger log_;
};

}  // namespace larkspire
