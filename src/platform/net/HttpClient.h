#pragma once
// URL-session stand-in: HTTP/1.1 and HTTPS on Boost.Beast, awaited from coroutines.
// The coroutine's own executor runs the I/O, so the client works on the main loop and on any
// other io_context. Beast stays inside HttpClient.cpp.
#include "platform/Async.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// Header fields in the order given; names compare case-insensitively.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name.
  void set(std::string name, std::string value);
  // Removes every field of that name.
  void remove(std::string_view name);
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The kind of network a numeric IPv4 or IPv6 address lies on (an IPv4-mapped IPv6 address as
// its IPv4 one). `local`: multicast, broadcast and reserved blocks; `global`: everything else,
// and text that is not a numeric address.
enum class AddressScope {
  loopback,        // 127.0.0.0/8, 0.0.0.0/8 (which reaches this machine), ::1, ::
  privateNetwork,  // 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier-grade NAT), 198.18/15, fc00::/7
  linkLocal,       // 169.254/16, fe80::/10
  local,
  global,
};
AddressScope addressScope(std::string_view numericAddress);
// Whether a redirect from a server at an address of scope `from` may lead to one of scope
// `to`: to any global address, and to a loopback, private or link-local one only from the
// same kind, so that a server out there cannot send the client into this machine or its
// network.
bool redirectMayReach(AddressScope from, AddressScope to);

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  HttpHeaders headers;  // Host comes from the URL unless given here
  std::string body;
  // Idle timeout: the longest wait for the connection or for the next bytes, as a URL
  // session's request timeout. Runs on Clock::current() when the request is awaited on the
  // main loop; on another io_context it runs on a real timer of that context.
  std::chrono::milliseconds timeout{60'000};
  // Whole-exchange deadline: the longest the request may take in all, from the first wait to
  // the last byte read (redirects included; for open(), every later read of the body too),
  // however steadily the peer trickles bytes. Fails with timedOut like the idle timeout, on
  // the same clock. None: only the idle timeout bounds the request.
  std::optional<std::chrono::milliseconds> deadline;
  // For a request that must not go out late (a command a person gave): when its connection (and
  // handshake) cannot be made and the writing of it begun this soon after the request starts,
  // it fails with timedOut ("Not sent: ...") having sent nothing, on the same clock as the
  // timeout. Once its writing has begun, only the timeout and the deadline bound it.
  std::optional<std::chrono::milliseconds> sendWithin;
  // For a body that may be large (a log, a report, a picture, a clip): each byte of the body
  // that arrives moves the deadline on by 1/floorBytesPerSecond s, so the body may take as long
  // as it keeps coming at this rate on average, while a peer that trickles slower still ends at
  // the deadline. Only with a deadline.
  std::optional<std::uint64_t> floorBytesPerSecond;
  // The most bytes of the body send() reads and download() saves, in place of the client's
  // Options::maxBodyBytes: a longer body fails with tooLarge (a download leaving no file),
  // refused by its Content-Length before any of it is read, else once the count passes the bound.
  std::optional<std::uint64_t> maxBodyBytes;
  // Redirects followed (301, 302, 303, 307, 308 to http or https, never from https to http);
  // one more fails with tooManyRedirects. 0 follows none: the 3xx is the answer. A redirect
  // that is not followed (another scheme, a downgrade to http) is the answer too. A redirect
  // reaches a loopback, private or link-local address only from an address of the same kind
  // (redirectMayReach): a target that resolves to none other fails with redirectRefused
  // before any connection to it.
  int maxRedirects = 10;
  // For an address another server's answer named (a store's download address): the kind of
  // address that server answered from (HttpResponse::answeredFrom). The address is held to the
  // redirect rule as if that server had redirected to it: one that resolves only to addresses a
  // redirect from there may not reach fails with redirectRefused before any connection, and
  // every redirect after it is held to the server that sent it. None: the address is the
  // caller's own (a setting), dialled wherever it leads.
  std::optional<AddressScope> namedFrom;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::string url;  // the final URL after redirects
  // The kind of address the final answer came from, for an address that answer names
  // (HttpRequest::namedFrom).
  AddressScope answeredFrom = AddressScope::global;
};

// A transport failure: the request got no complete HTTP answer.
class TransportError : public std::runtime_error {
 public:
  enum class Kind {
    badURL,          // not an http(s) URL we can dial
    nameNotFound,    // the host name did not resolve
    refused,         // connection refused
    unreachable,     // network or host unreachable
    timedOut,        // nothing arrived within the timeout
    tls,             // handshake or certificate failure
    closedEarly,     // the peer closed before the answer was complete
    tooManyRedirects,
    redirectRefused,  // a redirect led from one kind of address to a local one of another
    tooLarge,        // the body passed the client's limit
    io,              // a local failure (file write, no space)
    other,
  };
  TransportError(Kind kind, std::string message, std::chrono::nanoseconds quietFor = {})
      : std::runtime_error(std::move(message)), kind_(kind), quietFor_(quietFor) {}
  Kind kind() const { return kind_; }
  // For timedOut: how long nothing had moved (no bytes arrived) when the time ran out, the idle
  // timeout's or the exchange's deadline, whichever came first.
  std::chrono::nanoseconds quietFor() const { return quietFor_; }

 private:
  Kind kind_;
  std::chrono::nanoseconds quietFor_{};
};

// An open response whose body is read as it arrives.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual int status() const = 0;
  virtual const HttpHeaders& headers() const = 0;
  virtual std::optional<std::uint64_t> contentLength() const = 0;
  // The next line of the body without its LF or CR LF; nullopt at the end of the body
  // (a last line without a terminator is still returned).
  virtual Async<std::optional<std::string>> nextLine() = 0;
  // The next bytes of the body as they arrive; nullopt at the end.
  virtual Async<std::optional<std::string>> nextChunk() = 0;
  // Closes the connection at once.
  virtual void close() = 0;
};

struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;  // from Content-Length
};

class HttpClient {
 public:
  struct Options {
    // Extra CA certificates (PEM) trusted besides the system store (tests use their own CA).
    std::optional<std::filesystem::path> extraCaFile;
    // Upper bound of a body read whole by send() or saved by download().
    std::uint64_t maxBodyBytes = 64ull << 20;
    // Upper bound of one line read by nextLine().
    std::size_t maxLineBytes = 4u << 20;
    // Where a numeric address lies (addressScope when empty), for the redirect rule and
    // answeredFrom: tests let loopback addresses stand for the networks they may not reach.
    std::function<AddressScope(std::string_view numericAddress)> addressScope;
  };

  HttpClient();
  // Throws std::runtime_error when extraCaFile cannot be read.
  explicit HttpClient(Options options);
  ~HttpClient();

  // One request, the whole body read. Non-2xx statuses are answers, not errors.
  Async<HttpResponse> send(HttpRequest request);

  // Opens the request and returns once the status and headers arrived.
  Async<std::unique_ptr<HttpStream>> open(HttpRequest request);

  // Streams the body to a temporary file beside `destination` and renames it there only when
  // the whole body arrived with a 2xx status (the response body is then empty). On any failure
  // no file is left. `progress` runs on the awaiting coroutine's executor.
  Async<HttpResponse> download(HttpRequest request, std::filesystem::path destination,
                               std::function<void(const DownloadProgress&)> progress = {});

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};


// Percent-encodes `text` for use as one URL path segment (RFC 3986 unreserved kept).
std::string percentEncodePathSegment(std::string_view text);
// Percent-encodes `text` for use as a query value ("+" and "&" encoded).
std::string percentEncodeQueryValue(std::string_view text);

}  // namespace platform::net
