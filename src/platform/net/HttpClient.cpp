/*
 * Sends HTTP/1.1 requests over TCP or TLS as coroutines, one connection per request. The client's
 * calls all go through openStream(), which checks the URL and headers and then, hop by hop, makes
 * a Connection, connects, sends and reads the head, until it follows no further redirect and
 * returns a Stream. The body is pulled through that Stream by line or by chunk; send() and
 * download() gather it under a size limit. Network waits pass through Connection::guarded(), where
 * timeouts, cancellation and error translation meet. Requests share one ClientCore with the
 * options and TLS context.
 */
#include "platform/net/HttpClient.h"

#include "platform/Clock.h"
#include "platform/DialGuard.h"
#include "platform/Files.h"
#include "platform/MainLoop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>
#include <type_traits>

namespace platform::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Size of one body read, and also the amount of consumed text Stream::compact() lets build up
// before it moves bytes.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Works on ASCII alone and ignores the C locale, so schemes, hosts and header names compare the
// same on every machine.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// The characters HTTP allows in a token, which a header field name must be; a space or a colon is
// not among them.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      // A plain char may be negative, and shifting it would index outside kHex. The two UTF-8
      // bytes C3 A9 become %C3%A9.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

// ---- URLs -------------------------------------------------------------------------------

struct Url {
  // parseUrl() fills these so that the host is in lower case unless it is an IPv6 literal, the
  // port is not 0 and the target carries no fragment.
  bool tls = false;
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::string target;  // path and query; starts with "/"

  bool isIpv6() const { return host.find(':') != std::string::npos; }
  std::string scheme() const { return tls ? "https" : "http"; }
  std::uint16_t defaultPort() const { return tls ? 443 : 80; }
  // host[:port] as the Host field writes it.
  std::string authority() const {
    // The brackets keep the address's own colons apart from the port's: ::1 on port 8443 is
    // written [::1]:8443. A default port is left out, so https on 443 shows the host alone.
    std::string text = isIpv6() ? "[" + host + "]" : host;
    if (port != defaultPort()) text += ":" + std::to_string(port);
    return text;
  }
  // host:port for messages.
  std::string endpoint() const { return (isIpv6() ? "[" + host + "]" : host) + ":" + std::to_string(port); }
  std::string text() const { return scheme() + "://" + authority() + target; }
  // Hosts are compared as text. Names were lowered by parseUrl(), but two spellings of one IPv6
  // address count as different origins, which makes a redirect between them drop its credentials.
  bool sameOrigin(const Url& other) const { return tls == other.tls && host == other.host && port == other.port; }
};

// Leaves out spaces, control characters, DEL and non-ASCII bytes. Where char is signed those bytes
// are negative and fail the first comparison; where it is unsigned they fail the second. A space
// or line break would break up the request line.
bool isTargetChar(char c) { return c > 0x20 && c < 0x7f; }

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::optional<Url> parseUrl(std::string_view text) {
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  if (equalsIgnoringCase(scheme, "http")) {
    url.tls = false;
  } else if (equalsIgnoringCase(scheme, "https")) {
    url.tls = true;
  } else {
    return std::nullopt;
  }
  text.remove_prefix(colon + 3);
  const auto authorityEnd = text.find_first_of("/?#");
  auto authority = text.substr(0, authorityEnd);
  auto rest = authorityEnd == std::string_view::npos ? std::string_view() : text.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in URLs

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
    // Brackets must hold a real IPv6 literal. Together with isHostChar(), which allows no colon,
    // this lets isIpv6() decide by looking for a colon.
    error_code ec;
    asio::ip::make_address_v6(url.host, ec);
    if (ec) return std::nullopt;
  } else {
    const auto portColon = authority.rfind(':');
    // Without a colon, portColon is npos and the whole authority is the host. With several, the
    // earlier ones stay in the host and fail the test below, so an unbracketed IPv6 address is
    // refused.
    url.host = std::string(authority.substr(0, portColon));
    if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
    for (char c : url.host) {
      if (!isHostChar(c)) return std::nullopt;
    }
    for (char& c : url.host) c = lowerAscii(c);
  }
  if (url.host.empty()) return std::nullopt;
  url.port = url.defaultPort();
  // A colon with nothing after it keeps the default port.
  if (!portText.empty()) {
    // At most five digits keep the value at or below 99999, so the sum cannot overflow before the
    // range test.
    if (portText.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }

  // Fragments are not sent to servers. If there is none, find() gives npos and substr() keeps the
  // whole text.
  rest = rest.substr(0, rest.find('#'));
  url.target = (rest.empty() || rest.front() != '/') ? "/" + std::string(rest) : std::string(rest);
  for (char c : url.target) {
    if (!isTargetChar(c)) return std::nullopt;
  }
  return url;
}

// Removes "." and ".." segments from an absolute path.
std::string removeDotSegments(std::string_view path) {
  // Works as a stack on which ".." drops the latest segment: /a/b/../c becomes /a/c. At the root
  // there is nothing to drop, so /../x becomes /x. A final "." or ".." leaves an empty segment
  // behind, so /a/b/.. becomes /a/ with its slash.
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  // Equality is included so that the empty segment after a final slash is visited; without it /a/
  // would lose its slash.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// A colon ends a scheme only when it comes before any slash, question mark or hash. Thus a/b:c is
// relative, while mailto:x has a scheme and is then refused by parseUrl().
bool hasScheme(std::string_view reference) {
  const auto colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto firstOther = reference.find_first_of("/?#");
  if (firstOther != std::string_view::npos && firstOther < colon) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = reference[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// The URL a Location field points to, seen from `base`; nullopt when it is not http(s).
std::optional<Url> resolveReference(const Url& base, std::string_view reference) {
  while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t')) reference.remove_prefix(1);
  while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t')) reference.remove_suffix(1);
  if (reference.empty()) return std::nullopt;
  if (hasScheme(reference)) return parseUrl(reference);
  // A reference that starts with two slashes brings its own host and takes only the scheme from
  // the base.
  if (reference.starts_with("//")) return parseUrl(base.scheme() + ":" + std::string(reference));

  reference = reference.substr(0, reference.find('#'));
  // With a base target of /a/b?x=1, the reference c gives /a/c, ?y=2 gives /a/b?y=2, and /d gives
  // /d. An empty reference, or one that is only a fragment, gives the base target again, query
  // included.
  std::string basePath = base.target.substr(0, base.target.find('?'));
  std::string target;
  if (reference.empty()) {
    target = base.target;
  } else if (reference.front() == '/') {
    target = std::string(reference);
  } else if (reference.front() == '?') {
    target = basePath + std::string(reference);
  } else {
    target = basePath.substr(0, basePath.rfind('/') + 1) + std::string(reference);
  }
  const auto query = target.find('?');
  // Only the path is normalised; dots and slashes in the query are data and stay as they are.
  std::string path = removeDotSegments(std::string_view(target).substr(0, query));
  if (query != std::string::npos) path += target.substr(query);
  // Parsing the joined text again applies the same character tests to a redirect target as to a
  // URL given by the caller.
  return parseUrl(base.scheme() + "://" + base.authority() + path);
}

// Other 3xx answers, such as 304, go back to the caller as they are.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- errors -----------------------------------------------------------------------------

using Kind = TransportError::Kind;

// Tells transportError() which step failed, since one error code can need different words and a
// different kind during connecting than during reading.
enum class Phase { resolve, connect, handshake, write, read };

// The forms a peer's close can take: an error of the socket, an unfinished message in the HTTP
// parser, or a TLS stream that ended without its closing notice.
bool isClosedEarly(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == ssl::error::stream_truncated;
}

std::string tlsDetail(SSL* ssl, const error_code& ec) {
  // The verification result is asked first because it names the reason, such as an expired
  // certificate, where the handshake's own error says only that verification failed.
  const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK) {
    return std::string("the server's certificate was refused (") + X509_verify_cert_error_string(verify) + ")";
  }
  if (isClosedEarly(ec)) return "the server closed the connection during the handshake";
  return ec.message();
}

TransportError transportError(const error_code& ec, Phase phase, const Url& url, SSL* ssl) {
  const auto where = url.endpoint();
  // This is the operating system's own timeout, for instance of an unanswered TCP connect. Expiry
  // of the client's timers is handled in Connection::fail() before this function is reached.
  if (ec == asio::error::timed_out) return {Kind::timedOut, "The request to " + where + " timed out."};
  switch (phase) {
    case Phase::resolve:
      return {Kind::nameNotFound, "The host name " + url.host + " could not be found (" + ec.message() + ")."};
    case Phase::connect:
      if (ec == asio::error::connection_refused) {
        return {Kind::refused, "Could not connect to " + where + ": connection refused."};
      }
      if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
        return {Kind::unreachable, "Could not connect to " + where + ": " + ec.message() + "."};
      }
      return {Kind::other, "Could not connect to " + where + ": " + ec.message() + "."};
    case Phase::handshake:
      return {Kind::tls, "TLS failure with " + where + ": " + tlsDetail(ssl, ec) + "."};
    case Phase::write:
    case Phase::read:
      break;
  }
  // Early closes and size limits are sorted out before the general categories below, because
  // several of their codes belong to those same categories and would otherwise be reported as
  // invalid HTTP or a TLS failure.
  if (isClosedEarly(ec)) {
    return {Kind::closedEarly, "The connection to " + where + " closed before the answer was complete."};
  }
  if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return {Kind::tooLarge, "The answer from " + where + " is larger than the client accepts."};
  }
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
    return {Kind::tls, "TLS failure with " + where + ": " + ec.message() + "."};
  }
  // bad_method is only a handle here for getting the category that all of Beast's HTTP errors
  // share.
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
    return {Kind::other, "The answer from " + where + " is not valid HTTP (" + ec.message() + ")."};
  }
  return {Kind::other, "The connection to " + where + " failed: " + ec.message() + "."};
}

void validateHeaders(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers.fields()) {
    bool ok = !name.empty();
    for (char c : name) ok = ok && isTokenChar(c);
    // A line break inside a value would end the field and start another header line.
    for (char c : value) ok = ok && c != '\r' && c != '\n' && c != '\0';
    if (!ok) throw TransportError(Kind::other, "The request has an invalid header field.");
  }
}

HttpHeaders toHeaders(const http::fields& fields) {
  HttpHeaders headers;
  for (const auto& field : fields) headers.add(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

using TupleToken = decltype(asio::as_tuple(asio::use_awaitable));
// With as_tuple a failed operation returns its error code as the first element instead of
// throwing, which is where guarded() looks for it.
constexpr TupleToken kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// ---- headers, encoding --------------------------------------------------------------------

void HttpHeaders::set(std::string name, std::string value) {
  // Drops every field of that name, in whatever case, so exactly one is left; it moves to the end
  // of the list.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  // When a name is repeated, the first field wins.
  for (const auto& [fieldName, value] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

// ---- address scopes -------------------------------------------------------------------

namespace {

AddressScope scopeOf(const asio::ip::address_v4& address) {
  const auto bits = address.to_uint();
  const auto within = [bits](std::uint32_t network, int prefix) {
    // A prefix of 12 gives the mask 0xfff00000, so 0xac1f0001 is reduced to 0xac100000 and matches
    // that network. Prefix 0 is a case of its own because shifting a 32-bit value by 32 is
    // undefined.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (bits & mask) == network;
  };
  if (within(0x7f000000, 8) || within(0x00000000, 8)) return AddressScope::loopback;
  if (within(0x0a000000, 8) || within(0xac100000, 12) || within(0xc0a80000, 16) || within(0x64400000, 10) ||
      within(0xc6120000, 15)) {
    return AddressScope::privateNetwork;
  }
  if (within(0xa9fe0000, 16)) return AddressScope::linkLocal;
  if (within(0xe0000000, 4) || within(0xf0000000, 4)) return AddressScope::local;  // multicast, reserved, broadcast
  return AddressScope::global;
}

AddressScope scopeOf(const asio::ip::address& address) {
  if (address.is_v4()) return scopeOf(address.to_v4());
  const auto v6 = address.to_v6();
  // A mapped address stands for its IPv4 counterpart and takes that one's scope; tested as IPv6 it
  // would fall through to global.
  if (v6.is_v4_mapped()) return scopeOf(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  if (v6.is_loopback() || v6.is_unspecified()) return AddressScope::loopback;
  const auto bytes = v6.to_bytes();
  // Masking the lowest bit makes first bytes 0xfc and 0xfd both match, which together are the
  // unique local range.
  if ((bytes[0] & 0xfe) == 0xfc) return AddressScope::privateNetwork;
  if (v6.is_link_local()) return AddressScope::linkLocal;
  if (v6.is_multicast() || v6.is_site_local()) return AddressScope::local;
  return AddressScope::global;
}

}  // namespace

AddressScope addressScope(std::string_view numericAddress) {
  error_code ec;
  const auto address = asio::ip::make_address(std::string(numericAddress), ec);
  // Text that is not a numeric address, a host name for instance, comes out as global, so a name
  // has to be resolved before its scope means anything.
  return ec ? AddressScope::global : scopeOf(address);
}

// Global targets are open from everywhere. Any other target needs the same scope on both sides:
// private to private passes, global to private and loopback to private do not. A target of scope
// local is refused even from local.
bool redirectMayReach(AddressScope from, AddressScope to) {
  if (to == AddressScope::global) return true;
  return to == from && to != AddressScope::local;
}

std::string percentEncodePathSegment(std::string_view text) { return percentEncode(text); }
std::string percentEncodeQueryValue(std::string_view text) { return percentEncode(text); }

// ---- the client -------------------------------------------------------------------------

namespace {

// What every request of one client shares.
struct ClientCore {
  HttpClient::Options options;
  // Connections hold the ClientCore by shared pointer, so the context outlives the TLS streams
  // made from it even when the HttpClient is destroyed first.
  ssl::context tlsContext{ssl::context::tls_client};

  explicit ClientCore(HttpClient::Options o) : options(std::move(o)) {
    // With these versions switched off, TLS 1.2 is the oldest that can be negotiated.
    tlsContext.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tlsContext.set_default_verify_paths();
    // The extra certificates add to the system's and do not replace them. A file that cannot be
    // read makes the constructor throw, so the problem shows at once and not as a failed handshake
    // later.
    if (options.extraCaFile) {
      error_code ec;
      tlsContext.load_verify_file(options.extraCaFile->string(), ec);
      if (ec) {
        throw std::runtime_error("Cannot read the CA certificates in " + options.extraCaFile->string() + ": " +
                                 ec.message());
      }
    }
    // This checks the certificate chain only; the match with the host is set up for each
    // connection in connect().
    tlsContext.set_verify_mode(ssl::verify_peer);
  }

  AddressScope scope(const asio::ip::address& address) const {
    return options.addressScope ? options.addressScope(address.to_string()) : scopeOf(address);
  }
};

// The server whose answer gave the address a connection dials: the kind of address it answered
// from, and whether it redirected there or named the address in its answer.
struct Referrer {
  AddressScope scope = AddressScope::global;
  bool redirected = true;
};

// One connection carrying one request. Every wait (resolve, connect, handshake, write, each
// read) is bounded by the idle timeout on Clock::current(); on expiry, or when the awaiting
// task is cancelled, the socket is closed at once.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `deadline`: when the whole exchange must be over, on exchangeClock(executor).
  // `referrer`: the server whose answer gave this address; only the addresses a redirect from
  // there may reach are dialled.
  // `floorRate`: the bytes a second of the body that each move the deadline on by their share.
  Connection(asio::any_io_executor executor, std::shared_ptr<ClientCore> client, Url url, Duration timeout,
             std::optional<Duration> deadline = std::nullopt,
             std::optional<Referrer> referrer = std::nullopt, std::optional<std::uint64_t> floorRate = std::nullopt)
      : executor_(std::move(executor)), client_(std::move(client)), url_(std::move(url)), timeout_(timeout),
        deadline_(deadline), floorRate_(floorRate), referrer_(referrer), onMainLoop_(runsOnMainLoop(executor_)),
        resolver_(executor_), movedAt_(exchangeClock(executor_)) {}

  static bool runsOnMainLoop(const asio::any_io_executor& executor) {
    // Compares the contexts by address, so any executor that runs on the main loop's io_context
    // counts, not just one particular executor object.
    return &asio::query(executor, asio::execution::context) ==
           static_cast<asio::execution_context*>(&MainLoop::current().context());
  }
  // The time the timers of a request on `executor` run on: the injected clock on the main
  // loop, else the steady clock.
  static Duration exchangeClock(const asio::any_io_executor& executor) {
    // The two clocks count from different starting points, so a deadline may only be compared with
    // times read for the same executor.
    if (runsOnMainLoop(executor)) return std::chrono::duration_cast<Duration>(Clock::current().now().time_since_epoch());
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  }

  ~Connection() { close(); }

 private:
  // (Helpers first: the members below deduce their types from them.)
  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : *plain_; }

  // Runs f on whichever stream is open. Both calls must return the same type, which the shared
  // completion token provides.
  template <class F>
  auto onStream(F f) {
    return tls_ ? f(*tls_) : f(*plain_);
  }

  bool cancelled() const { return cancellation_.cancelled() != asio::cancellation_type::none; }

  // Runs one wait under the idle timeout and turns its failure into the error callers see.
  template <class F>
  auto guarded(Phase phase, F initiate) -> Async<typename std::invoke_result_t<F, TupleToken>::value_type> {
    using Result = typename std::invoke_result_t<F, TupleToken>::value_type;
    // A cancellation that arrived between two waits reaches no operation: honour it here.
    if (cancelled()) fail(asio::error::operation_aborted, phase);
    // The timer covers exactly one wait: it is set before the operation starts and taken back as
    // soon as the operation ends, whether it succeeded or not.
    arm();
    std::optional<Result> result;
    error_code ec;
    try {
      result.emplace(co_await initiate(kTuple));
      ec = std::get<0>(*result);
    } catch (const boost::system::system_error& e) {
      ec = e.code();  // the awaiting task was cancelled before the operation started
    }
    disarm();
    // Beast reports need_buffer when the body buffer it was given is full. That is progress, not a
    // failure; the next readBody() brings a new buffer.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) fail(ec, phase);
    // Only waits that ended well move this mark, so quietFor_ measures the time since the last
    // real progress.
    movedAt_ = exchangeClock(executor_);
    co_return std::move(*result);
  }

  [[noreturn]] void fail(const error_code& ec, Phase phase) {
    close();
    // The timeout is tested before cancellation because expire() closes the socket, and the
    // pending operation then ends with operation_aborted too. In the other order a timeout would
    // be reported as a cancellation.
    if (timedOut_ && lateToSend_) throw notSentInTime();
    if (timedOut_) throw TransportError(Kind::timedOut, "The request to " + url_.endpoint() + " timed out.", quietFor_);
    if (cancelled() || ec == asio::error::operation_aborted) throw CancellationError();
    throw transportError(ec, phase, url_, tls_ ? tls_->native_handle() : nullptr);
  }

  // Starts the idle timer of one wait: on the injected clock when the request runs on the
  // main loop (whose thread that clock fires on), else as a real timer of the request's own
  // executor, which is then all this connection touches.
  void arm() {
    // Tells this wait from earlier ones. A timer that has already fired may have its expire()
    // still queued when its wait ends; by then another wait can be armed, and only the number
    // shows that the call is stale.
    const auto generation = ++generation_;
    armed_ = true;
    // Weak, so that a running timer does not keep alive a connection its owner has dropped.
    std::weak_ptr<Connection> weak = weak_from_this();
    // The wait ends at the idle timeout or the exchange's deadline, whichever comes first, and
    // before the request is written, at the time it must be sent by.
    Duration wait = timeout_;
    // With an idle timeout of 30 s and 12 s left to the deadline, the wait is 12 s. A deadline
    // already past gives zero, so the timer fires at once. The bounds must be in order, so the
    // timeout may not be negative.
    if (deadline_) wait = std::clamp(*deadline_ - exchangeClock(executor_), Duration::zero(), timeout_);
    limitedBySend_ = false;
    if (sendBy_ && !writing_) {
      const Duration left = std::max(*sendBy_ - exchangeClock(executor_), Duration::zero());
      // Records which limit is the nearer one, so that expiry can be reported as a request that
      // was never sent, not as one that got no answer.
      if (left < wait) {
        wait = left;
        limitedBySend_ = true;
      }
    }
    if (onMainLoop_) {
      timer_ = Clock::current().schedule(wait, [weak, generation, executor = executor_] {
        // Posted, so expire() runs as a task of the request's executor and not inside the clock's
        // own callback.
        asio::post(executor, [weak, generation] {
          if (auto self = weak.lock()) self->expire(generation);
        });
      });
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(executor_, wait);
    // The handle's cancel function below owns the timer. A cancelled wait completes with an error,
    // and the handler then does nothing.
    timer->async_wait([weak, generation](const error_code& ec) {
      if (auto self = weak.lock(); self && !ec) self->expire(generation);
    });
    timer_ = TimerHandle([timer] { timer->cancel(); });
  }

  void disarm() {
    armed_ = false;
    timer_.cancel();
  }

  void expire(std::uint64_t generation) {
    if (!armed_ || generation != generation_) return;
    timedOut_ = true;
    lateToSend_ = limitedBySend_;
    // Can be shorter than the idle timeout when the deadline ended the wait. On a connection that
    // achieved nothing it counts from construction, where movedAt_ is first set.
    quietFor_ = exchangeClock(executor_) - movedAt_;
    close();
  }

 public:
  const Url& url() const { return url_; }
  // The scope of the address connected to (global until connected).
  AddressScope remoteScope() const { return remoteScope_; }
  // The parser exists only once readHead() has run, so this and the two accessors below must not
  // be called earlier; openStream() builds its Stream after that step.
  int status() const { return parser_->get().result_int(); }
  HttpHeaders headers() const { return toHeaders(parser_->get().base()); }
  std::optional<std::uint64_t> contentLength() const {
    const auto length = parser_->content_length();
    return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
  }

  // Takes the awaiting coroutine's cancellation state; throws when it is already cancelled.
  Async<void> watch() {
    // The state belongs to the coroutine that is running, and a Stream may be read by another one
    // than opened it. Each entry point therefore awaits this again before it waits on the network.
    cancellation_ = co_await asio::this_coro::cancellation_state;
    if (cancelled()) {
      close();
      throw CancellationError();
    }
  }

  Async<void> connect() {
    error_code ec;
    // A numeric host goes straight to the list of endpoints; an error here only means that the
    // host is a name and has to be looked up.
    const auto address = asio::ip::make_address(url_.host, ec);
    std::vector<tcp::endpoint> endpoints;
    if (!ec) {
      endpoints.emplace_back(address, url_.port);
    } else {
      if (!platform::mayResolve(url_.host))
        failWith(TransportError(Kind::unreachable, url_.endpoint() + " was not looked up: this process may reach loopback only."));
      auto resolved = co_await guarded(Phase::resolve, [&](TupleToken token) {
        return resolver_.async_resolve(url_.host, std::to_string(url_.port), token);
      });
      for (const auto& entry : std::get<1>(resolved)) endpoints.push_back(entry.endpoint());
    }
    if (referrer_) {
      // The test looks at the resolved addresses, since a name by itself does not show where it
      // leads. The addresses that pass are the very ones dialled below, with no second lookup in
      // between, and the request fails only when none is left.
      std::erase_if(endpoints, [this](const tcp::endpoint& endpoint) {
        return !redirectMayReach(referrer_->scope, client_->scope(endpoint.address()));
      });
      if (endpoints.empty()) {
        failWith(TransportError(Kind::redirectRefused,
                                referrer_->redirected
                                    ? "A redirect to " + url_.endpoint() + " was not followed: it leads to a local address."
                                    : "The address " + url_.endpoint() + " that another server named was not dialled: "
                                                                         "it leads to a local address."));
      }
    }
    // A numeric host skipped the mayResolve() test above, so the addresses themselves are tested
    // here.
    if (platform::loopbackOnly()) {
      std::erase_if(endpoints, [](const tcp::endpoint& endpoint) { return !platform::mayDial(endpoint.data()); });
      if (endpoints.empty())
        failWith(TransportError(Kind::unreachable, url_.endpoint() + " was not dialled: this process may reach loopback only."));
    }

    if (url_.tls) {
      tls_.emplace(executor_, client_->tlsContext);
    } else {
      plain_.emplace(executor_);
    }
    // One timer covers the whole list: if the first address does not respond, the time it uses is
    // missing for the others.
    co_await guarded(Phase::connect,
                     [&](TupleToken token) { return asio::async_connect(lowest(), endpoints, token); });
    lowest().set_option(tcp::no_delay(true), ec);
    const auto remote = lowest().remote_endpoint(ec);
    // openStream() uses this as the starting scope of a following redirect. When the peer cannot
    // be read it is global, from where only global addresses may be reached.
    remoteScope_ = ec ? AddressScope::global : client_->scope(remote.address());

    if (tls_) {
      // All of this must be set before the handshake, which is when OpenSSL applies it.
      SSL* ssl = tls_->native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      // Refuses certificate names with a wildcard inside a longer label, such as w*; a label that
      // is just * still matches.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      error_code notAddress;
      asio::ip::make_address(url_.host, notAddress);
      // Without this step any certificate from a known authority would do, whoever it was issued
      // to. A name is also sent as SNI, so a server with several sites can choose its certificate;
      // SNI does not carry numeric addresses, so those only get the address check.
      if (notAddress) {
        SSL_set_tlsext_host_name(ssl, url_.host.c_str());
        X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), url_.host.size());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
      }
      co_await guarded(Phase::handshake,
                       [&](TupleToken token) { return tls_->async_handshake(ssl::stream_base::client, token); });
    }
  }

  // `sendBy`: when the request must have begun to be written, on exchangeClock(executor).
  void sendBy(Duration by) { sendBy_ = by; }
  // Fails, having sent nothing, when the request can no longer go out in time.
  void checkInTime() {
    // Reaching the exact moment already counts as late. Once writing has begun, the test no longer
    // applies.
    if (sendBy_ && !writing_ && exchangeClock(executor_) >= *sendBy_) failWith(notSentInTime());
  }

  Async<void> send(const http::request<http::string_body>& request) {
    // Tested again here because the last wait of connect() may have ended well just as the time
    // ran out.
    checkInTime();
    // From here on the request goes out: nothing cuts its writing short for being late.
    writing_ = true;
    co_await guarded(Phase::write, [&](TupleToken token) {
      return onStream([&](auto& stream) { return http::async_write(stream, request, token); });
    });
  }

  // Reads up to the end of the head, skipping interim 1xx answers.
  Async<void> readHead(bool headRequest) {
    for (;;) {
      // A parser holds a single message, so every head needs a new one. buffer_ is kept, as it may
      // already contain the start of the answer that follows an interim one.
      parser_.emplace();
      parser_->header_limit(kHeaderLimit);
      parser_->body_limit(boost::none);  // callers bound what they keep
      // The answer to HEAD may state a Content-Length although no body follows; without this the
      // parser would wait for bytes that do not come.
      parser_->skip(headRequest);
      co_await guarded(Phase::read, [&](TupleToken token) {
        return onStream([&](auto& stream) { return http::async_read_header(stream, buffer_, *parser_, token); });
      });
      const int status = parser_->get().result_int();
      // 101 also ends the loop: it is the last HTTP answer on a connection that switches
      // protocols, so no further head would follow.
      if (status < 100 || status >= 200 || status == 101) co_return;
    }
  }

  // The next bytes of the body as they arrive; nullopt once the body is complete (the
  // connection is then closed: one request per connection).
  Async<std::optional<std::string>> readBody() {
    // A read takes as much as the buffer has room for, and 512 bytes when it has less: with
    // the room of a chunk, a long body comes in reads of a chunk, not of 512 bytes (a 2.6 MB
    // reply was five thousand reads, each a wait with its timer).
    buffer_.reserve(kReadBytes);
    while (parser_ && !parser_->is_done()) {
      std::string bytes(kReadBytes, '\0');
      auto& body = parser_->get().body();
      body.data = bytes.data();
      body.size = bytes.size();
      co_await guarded(Phase::read, [&](TupleToken token) {
        return onStream([&](auto& stream) { return http::async_read_some(stream, buffer_, *parser_, token); });
      });
      // body.size now holds the room left over: of 65536 bytes offered with 60000 left, 5536 have
      // arrived.
      bytes.resize(bytes.size() - body.size);
      // The string is about to be returned or destroyed, so the parser must not keep a pointer
      // into it.
      body.data = nullptr;
      body.size = 0;
      // At a floor rate of 1000 bytes a second, a read of 500 bytes moves the deadline on by half
      // a second. A rate of 0 is passed over, as it would divide by zero.
      if (deadline_ && floorRate_ && *floorRate_ > 0) {
        // The body's progress earns it time, at the floor rate.
        *deadline_ += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
            static_cast<double>(bytes.size()) / static_cast<double>(*floorRate_)));
      }
      // A read may consume only framing, such as the size line of a chunk, and yield no body; the
      // loop then reads on instead of returning an empty string.
      if (!bytes.empty()) co_return bytes;
    }
    close();
    co_return std::nullopt;
  }

  // Closes the socket; pending operations end with operation_aborted. Idempotent.
  void close() {
    disarm();
    resolver_.cancel();
    error_code ignored;
    // Closes the socket beneath TLS without a closing handshake, so this never waits for the peer.
    if (tls_) tls_->next_layer().close(ignored);
    if (plain_) plain_->close(ignored);
  }

  [[noreturn]] void failWith(TransportError error) {
    close();
    throw std::move(error);
  }

  TransportError notSentInTime() const {
    return TransportError(Kind::timedOut, "Not sent: " + url_.endpoint() + " could not be reached in time.");
  }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<ClientCore> client_;
  Url url_;
  Duration timeout_;
  // The connection's own copy, which readBody() moves on; the value in openStream() stays as it
  // was set.
  std::optional<Duration> deadline_;
  std::optional<std::uint64_t> floorRate_;
  std::optional<Referrer> referrer_;
  AddressScope remoteScope_ = AddressScope::global;
  bool onMainLoop_;
  tcp::resolver resolver_;
  // connect() fills exactly one of plain_ and tls_, according to the URL; before that lowest() and
  // onStream() have nothing to work on.
  std::optional<tcp::socket> plain_;
  std::optional<ssl::stream<tcp::socket>> tls_;
  // Carries bytes received ahead of the parser from one read to the next, so the start of a body
  // that came with the head is not lost.
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
  asio::cancellation_state cancellation_;
  TimerHandle timer_;
  std::uint64_t generation_ = 0;
  bool armed_ = false;
  bool timedOut_ = false;
  std::optional<Duration> sendBy_;
  bool writing_ = false;        // the request has begun to go out
  bool limitedBySend_ = false;  // the wait armed now ends when the request must be sent by
  bool lateToSend_ = false;     // the wait that ran out was that one
  Duration movedAt_{};   // when a wait last ended well (a connection, a write, bytes read)
  Duration quietFor_{};  // how long nothing had moved when the time ran out
};

class Stream final : public HttpStream {
 public:
  Stream(std::shared_ptr<Connection> connection, std::size_t maxLineBytes)
      : connection_(std::move(connection)),
        status_(connection_->status()),
        headers_(connection_->headers()),
        contentLength_(connection_->contentLength()),
        maxLineBytes_(maxLineBytes) {}

  // Dropping a half-read stream ends the transfer, even if something else still holds the
  // connection.
  ~Stream() override { connection_->close(); }

  int status() const override { return status_; }
  const HttpHeaders& headers() const override { return headers_; }
  std::optional<std::uint64_t> contentLength() const override { return contentLength_; }
  std::string url() const { return connection_->url().text(); }
  AddressScope remoteScope() const { return connection_->remoteScope(); }
  std::string endpoint() const { return connection_->url().endpoint(); }

  // Lines end in LF or CRLF, and the ending is not returned. A blank line comes back as an empty
  // string, so only nullopt means the end of the body.
  Async<std::optional<std::string>> nextLine() override {
    co_await connection_->watch();
    for (;;) {
      // Starts where the last search stopped, so a long line that arrives in many pieces is not
      // searched from its beginning each time.
      const auto lf = pending_.find('\n', scanned_);
      if (lf != std::string::npos) {
        std::size_t end = lf;
        // The comparison with head_ keeps this inside the current line: for a blank line the byte
        // before the LF belongs to the line before, or lies outside the text.
        if (end > head_ && pending_[end - 1] == '\r') --end;
        if (end - head_ > maxLineBytes_) lineTooLong();
        std::string line = pending_.substr(head_, end - head_);
        head_ = scanned_ = lf + 1;
        compact();
        co_return line;
      }
      scanned_ = pending_.size();
      // The extra byte allows for a CR whose LF has not arrived. With a limit of 10, eleven unread
      // bytes may still be ten and a CR; a twelfth shows that the line is too long.
      if (scanned_ - head_ > maxLineBytes_ + 1) lineTooLong();
      auto more = co_await connection_->readBody();
      if (!more) {
        // A body whose last byte was an LF ends here, without an extra empty line.
        if (head_ == pending_.size()) co_return std::nullopt;
        // The last line, which no newline ends, is bounded as every other.
        if (pending_.size() - head_ > maxLineBytes_) lineTooLong();
        std::string last = pending_.substr(head_);
        pending_.clear();
        head_ = scanned_ = 0;
        co_return last;
      }
      pending_ += *more;
    }
  }

  Async<std::optional<std::string>> nextChunk() override {
    co_await connection_->watch();
    // Bytes that nextLine() has read ahead are handed out first, so lines and chunks can be mixed
    // on one stream without losing any.
    if (head_ < pending_.size()) {
      std::string rest = pending_.substr(head_);
      pending_.clear();
      head_ = scanned_ = 0;
      co_return rest;
    }
    co_return co_await connection_->readBody();
  }

  void close() override { connection_->close(); }

 private:
  [[noreturn]] void lineTooLong() {
    connection_->failWith(TransportError(Kind::tooLarge, "A line of the answer from " +
                                                             connection_->url().endpoint() + " is longer than " +
                                                             std::to_string(maxLineBytes_) + " bytes."));
  }

  // Drops consumed bytes once they make up most of the buffer.
  void compact() {
    if (head_ == pending_.size()) {
      pending_.clear();
      head_ = scanned_ = 0;
    } else if (head_ > kReadBytes && head_ * 2 > pending_.size()) {
      // Erasing after each line would move the rest of the buffer every time. Waiting until the
      // consumed part exceeds both 64 KiB and half the buffer keeps the copying in proportion to
      // the bytes read.
      pending_.erase(0, head_);
      scanned_ -= head_;
      head_ = 0;
    }
  }

  std::shared_ptr<Connection> connection_;
  int status_;
  HttpHeaders headers_;
  std::optional<std::uint64_t> contentLength_;
  std::size_t maxLineBytes_;
  std::string pending_;
  std::size_t head_ = 0;     // start of the unread part of pending_
  std::size_t scanned_ = 0;  // pending_ holds no LF in [head_, scanned_)
};

http::request<http::string_body> buildRequest(const HttpRequest& request, const Url& url) {
  http::request<http::string_body> message;
  const auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) {
    // Methods Beast does not know are sent as the caller wrote them.
    message.method_string(request.method);
  } else {
    message.method(verb);
  }
  message.target(url.target);
  message.version(11);
  // insert() keeps repeated names as separate fields, where set() would leave only the last one.
  for (const auto& [name, value] : request.headers.fields()) message.insert(name, value);
  // The caller's own Host or Connection field takes precedence; these are only the defaults.
  // "close" fits a connection that carries a single request.
  if (message.find(http::field::host) == message.end()) message.set(http::field::host, url.authority());
  if (message.find(http::field::connection) == message.end()) message.set(http::field::connection, "close");
  message.body() = request.body;
  // prepare_payload() writes the Content-Length. An empty POST or PUT thus states a length of 0,
  // while a GET without a body states none.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    message.prepare_payload();
  }
  return message;
}

// The request to send after a redirect with `status`, as browsers and URL sessions do it.
void followRedirect(HttpRequest& request, int status, const Url& from, const Url& to) {
  // 303 turns every method but HEAD into GET, whereas 301 and 302 change only POST. A PUT answered
  // with 302 goes out again as PUT, and 307 and 308 keep both method and body.
  const bool becomesGet = (status == 303 && request.method != "HEAD") ||
                          ((status == 301 || status == 302) && request.method == "POST");
  if (becomesGet) {
    request.method = "GET";
    request.body.clear();
    // These fields describe the body that has just been dropped.
    for (const auto* name : {"Content-Type", "Content-Length", "Transfer-Encoding"}) request.headers.remove(name);
  }
  if (!from.sameOrigin(to)) {
    // Credentials meant for one server are not handed to another.
    for (const auto* name : {"Authorization", "Cookie", "Proxy-Authorization"}) request.headers.remove(name);
  }
  request.url = to.text();
}

Async<std::unique_ptr<Stream>> openStream(std::shared_ptr<ClientCore> client, HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  auto url = parseUrl(request.url);
  if (!url) throw TransportError(Kind::badURL, "The address is not a valid http or https URL.");
  validateHeaders(request.headers);
  const Duration timeout = std::chrono::duration_cast<Duration>(request.timeout);
  std::optional<Duration> deadline;
  // Worked out once, before the first hop, so that all redirects share a single deadline instead
  // of each starting a new one. The same goes for sendBy.
  if (request.deadline)
    deadline = Connection::exchangeClock(executor) + std::chrono::duration_cast<Duration>(*request.deadline);
  std::optional<Duration> sendBy;
  if (request.sendWithin)
    sendBy = Connection::exchangeClock(executor) + std::chrono::duration_cast<Duration>(*request.sendWithin);

  std::optional<Referrer> referrer;
  // An address taken from another server's answer follows the same reach rule as a redirect from
  // that server; the false only selects the wording of the error.
  if (request.namedFrom) referrer = Referrer{*request.namedFrom, false};
  for (int redirects = 0;;) {
    auto connection =
        std::make_shared<Connection>(executor, client, *url, timeout, deadline, referrer, request.floorBytesPerSecond);
    if (sendBy) connection->sendBy(*sendBy);
    co_await connection->watch();
    // Gives up before any lookup or dialling when the time to send has already passed, which can
    // happen after slow redirects.
    connection->checkInTime();
    co_await connection->connect();
    co_await connection->send(buildRequest(request, *url));
    co_await connection->readHead(request.method == "HEAD");

    const int status = connection->status();
    const auto location = connection->headers().get("Location");
    // With maxRedirects at 0 the redirect answer itself is returned, not an error. The same
    // happens below when its target cannot be followed.
    if (isRedirect(status) && location && request.maxRedirects > 0) {
      const auto next = resolveReference(*url, *location);
      // Only http(s) targets are followed, and never from https down to plain http.
      if (next && !(url->tls && !next->tls)) {
        // With a limit of 5, five redirects are followed and the sixth throws.
        if (++redirects > request.maxRedirects) {
          connection->failWith(TransportError(Kind::tooManyRedirects,
                                              "Too many redirects (more than " +
                                                  std::to_string(request.maxRedirects) + ")."));
        }
        // The body of the redirect answer is dropped unread.
        connection->close();
        followRedirect(request, status, *url, *next);
        url = next;
        // Each hop is judged from the server that answered last, not from the first one: private
        // to global passes, but a further step from there back to private is refused.
        referrer = Referrer{connection->remoteScope(), true};
        continue;
      }
    }
    // Answers with an error status come back as a Stream as well; exceptions are for failures of
    // the exchange itself.
    co_return std::make_unique<Stream>(std::move(connection), client->options.maxLineBytes);
  }
}

Async<std::string> readWhole(Stream& stream, std::uint64_t limit) {
  auto tooLarge = [&] {
    stream.close();
    return TransportError(Kind::tooLarge, "The answer from " + stream.endpoint() + " is larger than the limit of " +
                                              std::to_string(limit) + " bytes.");
  };
  // A stated length allows refusal before any of the body is read; the running sum below covers
  // answers that state none.
  if (stream.contentLength() && *stream.contentLength() > limit) throw tooLarge();
  std::string body;
  while (auto chunk = co_await stream.nextChunk()) {
    // Tested before appending, so the collected body never grows past the limit. An answer of
    // exactly the limit passes.
    if (body.size() + chunk->size() > limit) throw tooLarge();
    body += *chunk;
  }
  co_return body;
}

// The file a download is written to until it is complete; removed unless committed.
class PartialFile {
 public:
  explicit PartialFile(const std::filesystem::path& destination) : destination_(destination) {
    if (destination.has_parent_path()) {
      std::error_code ec;
      // The error is left aside because open() fails and reports the reason if the directory is
      // still missing.
      std::filesystem::create_directories(destination.parent_path(), ec);
    }
    path_ = temporarySibling(destination);
    // O_EXCL makes this fail if the name is already taken, so no existing file is written over,
    // and 0600 lets only the owner read the partial data.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Throwing from the constructor means the destructor does not run, so nothing is closed or
    // unlinked for a file that was not created.
    if (fd_ < 0) fail("cannot create the file");
  }

  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }

  void write(std::string_view bytes) {
    // write() may take only part of the bytes, or be interrupted by a signal before taking any;
    // either way the loop goes on from the first unwritten byte.
    while (!bytes.empty()) {
      const auto written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("cannot write");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void commit() {
    // Flushed before the rename, so that the destination does not come to name a file whose
    // contents have yet to reach the disk.
    if (::fsync(fd_) != 0) fail("cannot flush");
    // The descriptor is given up before close(), so a close() that fails is not repeated by the
    // destructor on a number that may by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot close");
    if (::rename(path_.c_str(), destination_.c_str()) != 0) fail("cannot move into place");
    // Set last: after a failure in any step above, the destructor still removes the temporary
    // file.
    committed_ = true;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    // Copied first, since building the message may itself change errno.
    const int error = errno;
    throw TransportError(Kind::io, "Could not save the download to " + shownPath(destination_) + ": " + what + " (" +
                                       std::strerror(error) + ").");
  }

  std::filesystem::path destination_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

bool isSuccess(int status) { return status >= 200 && status < 300; }

}  // namespace

// Deriving from ClientCore lets impl_ be passed to openStream() as it is, so the requests share
// ownership of it with the client.
struct HttpClient::Impl : ClientCore {
  using ClientCore::ClientCore;
};

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

Async<HttpResponse> HttpClient::send(HttpRequest request) {
  // Read before the request is moved from on the next line. The request's own limit takes
  // precedence over the client's.
  const std::uint64_t limit = request.maxBodyBytes.value_or(impl_->options.maxBodyBytes);
  auto stream = co_await openStream(impl_, std::move(request));
  HttpResponse response{stream->status(), stream->headers(), {}, stream->url(), stream->remoteScope()};
  response.body = co_await readWhole(*stream, limit);
  co_return response;
}

Async<std::unique_ptr<HttpStream>> HttpClient::open(HttpRequest request) {
  // No limit on the whole body applies here, only the one on line length; a caller who collects
  // the stream has to bound it.
  co_return co_await openStream(impl_, std::move(request));
}

Async<HttpResponse> HttpClient::download(HttpRequest request, std::filesystem::path destination,
                                         std::function<void(const DownloadProgress&)> progress) {
  const std::uint64_t limit = request.maxBodyBytes.value_or(impl_->options.maxBodyBytes);
  auto stream = co_await openStream(impl_, std::move(request));
  HttpResponse response{stream->status(), stream->headers(), {}, stream->url(), stream->remoteScope()};
  // An error page goes into the response body, and the destination is left untouched.
  if (!isSuccess(response.status)) {
    response.body = co_await readWhole(*stream, limit);
    co_return response;
  }
  auto tooLarge = [&] {
    stream->close();
    return TransportError(Kind::tooLarge, "The download from " + stream->endpoint() + " is larger than the limit of " +
                                              std::to_string(limit) + " bytes.");
  };
  if (stream->contentLength() && *stream->contentLength() > limit) throw tooLarge();
  // Created only after the status and the stated length have passed, so a refused download makes
  // no file or directory.
  PartialFile file(destination);
  DownloadProgress state{0, stream->contentLength()};
  while (auto chunk = co_await stream->nextChunk()) {
    // The exception leaves through file's destructor, which removes the part written so far.
    if (state.received + chunk->size() > limit) throw tooLarge();
    file.write(*chunk);
    state.received += chunk->size();
    if (progress) progress(state);
  }
  // A body that ends short of its stated length throws in nextChunk(), so it does not get this far
  // and an older file at the destination stays in place.
  file.commit();
  co_return response;
}

}  // namespace platform::net
