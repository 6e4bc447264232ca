#pragma once
// A loopback HTTP/1.1 (and HTTPS) server for tests, on its own thread and io_context.
// Routes answer with scripted replies or with a handler that builds the reply from the
// request; every request is recorded. The fakes of the device, the routing server and the
// model stores are built on it by adding routes.
#include "fakes/TestCertificates.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (compared case-insensitively).
std::optional<std::string> findField(const Fields& fields, std::string_view name);

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  Fields headers;
  std::string body;
  std::string tlsServerName;  // the name the client asked for in the TLS handshake (SNI), if any

  std::string path() const { return target.substr(0, target.find('?')); }
  std::optional<std::string> header(std::string_view name) const { return findField(headers, name); }
};

// Holds the replies that name it until a test opens it (from any thread), so a test can act
// while a request is known to be on its way and then let the answer go. Opening it again does
// nothing; a reply that names an open gate goes at once.
class ReplyGate {
 public:
  static std::shared_ptr<ReplyGate> make() { return std::make_shared<ReplyGate>(); }

  void open();
  bool isOpen() const;

  // The server's side: `wake` runs (under the gate's lock, so it must not block) once the gate
  // is open, at once when it already is. forget(token) drops it; the server calls that before
  // what `wake` touches goes away.
  std::uint64_t whenOpen(std::function<void()> wake);
  void forget(std::uint64_t token);

 private:
  mutable std::mutex lock_;
  bool open_ = false;
  std::uint64_t next_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting_;
};

// One piece of a chunked body, sent after `pause`.
struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

struct Reply {
  // How a chunked body ends.
  enum class Ending {
    complete,  // the last chunk, the answer is whole
    cut,       // the connection closes without the last chunk
    hold,      // nothing more is sent and the connection stays open until the client closes it
  };

  int status = 200;
  Fields headers;  // Content-Length / Transfer-Encoding are added unless given here
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  // When set, nothing is sent until the gate is open (then `delay` counts).
  std::shared_ptr<ReplyGate> gate;
  // When set, the body is sent with chunked transfer encoding piece by piece (`body` unused).
  std::optional<std::vector<Piece>> pieces;
  Ending ending = Ending::complete;
  // With a plain body: announce its full length but close after this many bytes of it.
  std::optional<std::size_t> cutAfter;
  // With a plain body: send no length; the body ends when the server closes the connection.
  bool closeDelimited = false;
  // Read the request and never answer; the connection stays open until the client closes it.
  bool silent = false;
  // When set, the body is sent chunked from what this gives, call after call, until it gives
  // nothing: a body of any size that is made as it is sent and never held whole. With a
  // Content-Length in `headers` the bytes go unframed under that length instead.
  std::function<std::optional<std::string>()> generate;
  // The same for a reply given to more than one request: makes each answer's `generate` afresh.
  std::function<std::function<std::optional<std::string>()>()> generator;

  static Reply text(int status, std::string body, std::string contentType = "text/plain");
  static Reply redirect(int status, std::string location);
  static Reply chunked(std::vector<Piece> pieces, Ending ending = Ending::complete);
  static Reply hold();
};

// Builds a reply on the server's thread.
using Handler = std::function<Reply(const RecordedRequest&)>;

// Answers a GET of `content` that may carry "Range: bytes=a-b", "bytes=a-" or "bytes=-n":
// 206 with Content-Range, 200 with everything when there is no Range, 416 when it cannot be met.
Reply rangedReply(const RecordedRequest& request, std::string_view content);

class FakeHttpServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // any 127.x.y.z (or ::1)
    std::uint16_t port = 0;             // 0: a free port, see port()
    std::optional<TlsIdentity> tls;     // HTTPS when set
  };

  FakeHttpServer();
  explicit FakeHttpServer(Options options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  const std::string& address() const;
  // "http://address:port" (https with TLS) followed by `target`.
  std::string url(std::string_view target = "/") const;

  // Answers `method` on exactly `path` (the target without its query). A later route for the
  // same method and path replaces the earlier one. Any thread.
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  // Answers `method` on every path that starts with `prefix`; exact routes win.
  void routePrefix(std::string method, std::string prefix, Handler handler);
  // Holds every reply to `method` on exactly `path`, whatever route makes it, until `gate` is
  // open (a reply with a gate of its own waits for that one). nullptr stops holding. Any thread.
  void holdReplies(std::string method, std::string path, std::shared_ptr<ReplyGate> gate);
  // Answers what no route matched (default: 404 "not found").
  void fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  // Waits (real time) until at least `count` requests were recorded.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Whether every request recorded so far has been answered to its end (its reply written and
  // taken by the client's side of the connection, or its connection closed under it): a client
  // on loopback then has the whole reply to read.
  bool allAnswered() const;

  std::size_t connectionsAccepted() const;
  // Connections the client closed while the server was holding them open or still sending.
  std::size_t connectionsClosedByClient() const;
  bool waitForClientCloses(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Closes every open connection at once, as a peer that vanishes.
  void dropConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
