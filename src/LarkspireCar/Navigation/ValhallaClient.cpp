/*
 * Asks a Valhalla server for routes over HTTP and turns its reply into route plans, or into an
 * exception whose text is a sentence for the user. routes() builds the POST with request(), sends
 * it through one shared client and hands the reply to plansOf(), on the worker pool when the body
 * is large. plansOf() looks at the status before it decodes anything. The host helpers decide
 * whether the bearer token goes along: both hosts pass through the same normalization before they
 * are compared.
 */
#include "LarkspireCar/Navigation/ValhallaClient.h"

#include "LarkspireCar/Navigation/ValhallaRoute.h"
#include "platform/JsonDecode.h"
#include "platform/Logger.h"
#include "platform/Task.h"
#include "platform/Utf8.h"
#include "platform/net/HttpClient.h"

#include <algorithm>
#include <cctype>

namespace larkspire::car {

namespace {

// Built on first use and kept, so successive exchanges go through the same client object.
platform::net::HttpClient& sharedHttpClient() {
  static platform::net::HttpClient client;
  return client;
}

// Replies of this many bytes and more are read on the worker pool, off the main loop.
constexpr std::size_t offloadBytes = 64u << 10;

// A host in lower case without a trailing dot ("Example.org." is "example.org").
std::string normalizedHost(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string lower(host);
  // std::tolower is undefined for negative values, which a plain char beyond ASCII can be, hence
  // the unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The host of an http(s) URL, normalized, without user info, port or brackets.
std::string hostOf(std::string_view url) {
  auto scheme = url.find("://");
  // A text without "://" gives an empty host, which isPublicHost() never matches.
  if (scheme == std::string_view::npos) return {};
  auto authority = url.substr(scheme + 3);
  // The cut comes before the search for '@', so an '@' in a path or query is not taken for the end
  // of user info: "host:8002/a@b" becomes "host:8002" here and "host" below.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  // An IPv6 address has colons of its own, so it ends at the bracket and not at the first colon:
  // "[::1]:8002" gives "::1".
  if (authority.starts_with('[')) {
    host = authority.substr(1, authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return normalizedHost(host);
}

}  // namespace

// The test for an empty host keeps a URL without a readable host from matching a public instance
// that has none either.
bool ValhallaClient::isPublicHost(std::string_view host) {
  auto normalized = normalizedHost(host);
  // Read on every call, so a replaced public instance is honoured at once.
  return !normalized.empty() && normalized == hostOf(ValhallaRoute::publicInstance());
}

bool ValhallaClient::isPublicServer(std::string_view baseURL) { return isPublicHost(hostOf(baseURL)); }

// description_ is declared after the two fields, so both are set when errorDescription() reads
// them; what() can then return stored text without allocating.
ValhallaError::ValhallaError(std::optional<std::int64_t> error_code, std::optional<std::string> error)
    : error_code(error_code), error(std::move(error)), description_(errorDescription()) {}

std::optional<ValhallaError> ValhallaError::decode(std::string_view body) {
  try {
    platform::json::Value value = platform::json::parse(body);
    platform::json::Reader reader(value);
    reader.expectObject();
    auto code = reader.optionalInteger("error_code");
    auto error = reader.optionalString("error");
    // Other JSON is no Valhalla error; plansOf() then reports the bare status.
    if (!code && !error) return std::nullopt;
    return ValhallaError(code, std::move(error));
  } catch (const platform::json::DecodingError&) {
    return std::nullopt;
  }
}

std::string ValhallaError::errorDescription() const {
  // The code is looked at first, so with 171 the server's own text is not shown.
  if (error_code == 171) return "That destination is outside the map this server carries.";
  if (error && !error->empty()) return "Valhalla could not route: " + platform::utf8::excerpt(*error) + ".";
  return "Valhalla could not route that.";
}

ValhallaClient::Failure::Failure(Kind kind, std::optional<std::int64_t> status)
    : kind_(kind), status_(status), description_(errorDescription()) {}

std::string ValhallaClient::Failure::errorDescription() const {
  if (kind_ == Kind::noRoute) return "Valhalla returned no usable route.";
  // Only noRoute() leaves the status out, and that kind has returned above.
  const auto status = status_.value_or(0);
  if (status == 401 || status == 403) return "The server rejected the relay token.";
  if (status == 404) {
    return "The server refused the request: check the relay token, and that the URL has no path after the host.";
  }
  return "Valhalla returned HTTP " + std::to_string(status) + ".";
}

ValhallaClient::ValhallaClient(std::string baseURL, std::string token)
    : token(std::move(token)), baseURL_(std::move(baseURL)) {}

platform::net::HttpRequest ValhallaClient::request(platform::location::Coordinate from, std::optional<double> heading,
                                                   platform::location::Coordinate to) const {
  platform::net::HttpRequest request;
  request.method = "POST";
  // All trailing slashes go, so that a base ending in "//" still gives one slash before "route".
  std::string_view base = baseURL_;
  while (base.ends_with('/')) base.remove_suffix(1);
  request.url = std::string(base) + "/route";
  request.timeout = timeout;
  request.deadline = timeout;
  request.maxBodyBytes = maxReplyBytes;
  request.headers.add("Content-Type", "application/json");
  request.headers.add("X-Client-Id", std::string(ValhallaRoute::clientID));
  // Only the host counts in this check: another port, path or scheme on the public host still
  // keeps the token back.
  if (!token.empty() && !isPublicServer(baseURL_)) request.headers.add("Authorization", "Bearer " + token);
  request.body = platform::json::write(ValhallaRoute::requestBody(from, heading, to));
  return request;
}

// Needs nothing but the reply, so routes() can run it on either thread.
std::vector<RoutePlan> ValhallaClient::plansOf(const platform::net::HttpResponse& response) {
  if (response.status < 200 || response.status >= 300) {
    // An error body says more than the status, so it wins: a 400 with code 171 gives the sentence
    // about the map, a 502 with an HTML page gives "HTTP 502".
    if (auto error = ValhallaError::decode(response.body)) throw *error;
    throw Failure::badResponse(response.status);
  }
  std::vector<RoutePlan> plans;
  try {
    plans = ValhallaRoute::decode(response.body).allPlans();
  } catch (const platform::json::DecodingError& e) {
    // What was wrong goes to the log; the person reads the app's sentence.
    static const platform::Logger log("io.tarnwick.larkspire", "ValhallaClient");
    log.info("a route reply of {} bytes was not read: {}", response.body.size(), e.what());
    throw platform::json::DecodingError(unreadableReply);
  }
  // A reply can decode well and still hold no trip that plan() can use.
  if (plans.empty()) throw Failure::noRoute();
  return plans;
}

platform::Async<std::vector<RoutePlan>> ValhallaClient::routes(platform::location::Coordinate from,
                                                              std::optional<double> heading,
                                                              platform::location::Coordinate to) const {
  auto response = co_await sharedHttpClient().send(request(from, heading, to));
  // 65,535 bytes are decoded right here, 65,536 go to the pool.
  if (response.body.size() < offloadBytes) co_return plansOf(response);
  // The reply lives in this coroutine's frame, which waits here for the result, so the lambda can
  // refer to it without copying a large body.
  co_return co_await platform::offload([&response] { return plansOf(response); });
}

}  // namespace larkspire::car
