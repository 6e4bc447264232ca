/*
 * Runs an HTTP/1.1 server as coroutines on one io_context thread: an accept loop starts a session
 * per connection, and each session reads a request, records it, picks a handler, and writes the
 * scripted reply with its gate, delays and cuts. Test threads change routes and read counters
 * under one mutex, and a condition variable wakes those waiting for a count. Sockets are touched
 * on the server thread alone once it runs, so work on them from outside is posted to the loop.
 * Since handlers run on that same thread, one that blocks stops every connection.
 */
#include "fakes/FakeHttpServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace fakes {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code as the first tuple element instead of
// throwing, so a lost connection is an ordinary branch in the coroutines.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct Route {
  std::string method;
  std::string path;
  bool prefix = false;
  Handler handler;
};

// Framing given in the reply's own headers wins over both arguments. With no framing there and
// neither argument set, the head names no length and the body ends when the connection closes.
std::string headOf(const Reply& reply, std::optional<std::size_t> contentLength, bool chunked) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  const bool framed = findField(reply.headers, "Content-Length") || findField(reply.headers, "Transfer-Encoding");
  if (!framed) {
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (contentLength) {
      head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
    }
  }
  return head + "\r\n";
}

// The size line is hexadecimal: 26 bytes go out as "1a", a line break, the bytes and another line
// break. Empty input would give "0" and two line breaks, which is the end marker of a chunked
// body, so callers skip empty pieces.
std::string chunkOf(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

}  // namespace

std::optional<std::string> findField(const Fields& fields, std::string_view name) {
  for (const auto& [fieldName, value] : fields) {
    if (equalsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

// Setting the flag and waking happen under the lock that whenOpen() takes, so a waiter either sees
// the gate open or is in the list, and no wake-up is lost. It also means that once forget() has
// returned, its callback is neither running nor going to run.
void ReplyGate::open() {
  std::lock_guard g(lock_);
  open_ = true;
  for (auto& [token, wake] : waiting_) wake();
  waiting_.clear();
}

bool ReplyGate::isOpen() const {
  std::lock_guard g(lock_);
  return open_;
}

// Tokens start at 1 and are not reused. One is returned even when the callback has already run,
// and forgetting it then does nothing. The callback must not call back into the gate, whose lock
// is held.
std::uint64_t ReplyGate::whenOpen(std::function<void()> wake) {
  std::lock_guard g(lock_);
  const std::uint64_t token = ++next_;
  if (open_) {
    wake();
  } else {
    waiting_.emplace_back(token, std::move(wake));
  }
  return token;
}

void ReplyGate::forget(std::uint64_t token) {
  std::lock_guard g(lock_);
  std::erase_if(waiting_, [token](const auto& w) { return w.first == token; });
}

Reply Reply::text(int status, std::string body, std::string contentType) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(contentType));
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply Reply::chunked(std::vector<Piece> pieces, Ending ending) {
  Reply reply;
  reply.pieces = std::move(pieces);
  reply.ending = ending;
  return reply;
}

Reply Reply::hold() {
  Reply reply;
  reply.silent = true;
  return reply;
}

// For 10 bytes of content, "bytes=2-5" gives "bytes 2-5/10", "bytes=8-" gives 8-9, "bytes=-3"
// gives 7-9 and "bytes=4-99" is clipped to 4-9. A start at or past the end, a reversed range,
// several ranges or text that does not parse gives 416.
Reply rangedReply(const RecordedRequest& request, std::string_view content) {
  const auto range = request.header("Range");
  if (!range) {
    Reply reply = Reply::text(200, std::string(content), "application/octet-stream");
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    return reply;
  }
  auto unsatisfiable = [&] {
    Reply reply;
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
    return reply;
  };
  constexpr std::string_view unit = "bytes=";
  if (!range->starts_with(unit)) return unsatisfiable();
  const std::string spec = range->substr(unit.size());
  const auto dash = spec.find('-');
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return unsatisfiable();
  const std::string firstText = spec.substr(0, dash);
  const std::string lastText = spec.substr(dash + 1);
  auto number = [](const std::string& text) -> std::optional<std::size_t> {
    // At most 18 digits are taken, which always fit in 64 bits, so stoull cannot throw for
    // overflow. Signs and spaces are refused too.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoull(text));
  };
  std::size_t first = 0;
  // Keeps size() - 1 from wrapping around for empty content. The value is not used in that case,
  // since each path below then ends in 416.
  std::size_t last = content.empty() ? 0 : content.size() - 1;
  if (firstText.empty()) {
    const auto suffix = number(lastText);
    if (!suffix || *suffix == 0 || content.empty()) return unsatisfiable();
    // A suffix longer than the content starts at 0 and so gives all of it.
    first = content.size() - std::min(*suffix, content.size());
  } else {
    const auto start = number(firstText);
    if (!start || *start >= content.size()) return unsatisfiable();
    first = *start;
    if (!lastText.empty()) {
      const auto end = number(lastText);
      if (!end || *end < first) return unsatisfiable();
      last = std::min(*end, content.size() - 1);
    }
  }
  Reply reply = Reply::text(206, std::string(content.substr(first, last - first + 1)), "application/octet-stream");
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(content.size()));
  return reply;
}

// The mutex guards the routes, held gates, fallback, recorded requests and counters. The options,
// port and TLS context are set before the thread starts and only read afterwards, so they need no
// lock.
struct FakeHttpServer::Impl {
  Options options;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<ReplyGate>> held;  // method and path
  Handler fallback;
  std::vector<RecordedRequest> requests;
  std::size_t accepted = 0;
  std::size_t closedByClient = 0;
  std::size_t answered = 0;  // requests whose reply ended

  std::optional<ssl::context> tls;
  std::set<tcp::socket*> open;  // server thread only
  // Declared after what the sessions use, so that pending sessions end first.
  asio::io_context io;
  // Built on the io_context, so it must be declared after it and is destroyed before it.
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Changes that waitUntil() may be waiting for go through here. Notifying after the lock is
  // released spares the woken thread from blocking on it at once.
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  // Returns the predicate's last value, so false means the time ran out. The predicate runs with
  // the mutex held and must read the fields directly; calling a public getter from it would lock
  // the mutex twice.
  template <class Pred>
  bool waitUntil(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }

  // Chooses under the lock but calls the handler without it, so a handler may add routes or read
  // the recorded requests. The handler is copied out because a route can be replaced meanwhile.
  Reply answerFor(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      const Route* best = nullptr;
      for (const auto& route : routes) {
        if (route.method != request.method) continue;
        const bool matches = route.prefix ? request.path().starts_with(route.path) : request.path() == route.path;
        if (!matches) continue;
        // An exact route beats a prefix, and among prefixes the longest wins: "/a/b/c" goes to
        // "/a/b/" rather than "/a/", in whichever order they were added.
        if (!best || (best->prefix && !route.prefix) ||
            (best->prefix == route.prefix && route.path.size() >= best->path.size())) {
          best = &route;
        }
      }
      handler = best ? best->handler : fallback;
    }
    Reply reply = Reply::text(404, "not found");
    if (handler) {
      try {
        // A handler that throws a standard exception becomes a 500 carrying its message, so a
        // failing handler shows up in the client's answer and the session goes on.
        reply = handler(request);
      } catch (const std::exception& error) {
        reply = Reply::text(500, error.what());
      }
    }
    // The hold is looked up after the handler has run, so the reply is already built from the
    // state of that moment when it starts to wait.
    if (!reply.gate) {
      std::lock_guard lock(mutex);
      if (auto it = held.find({request.method, request.path()}); it != held.end()) reply.gate = it->second;
    }
    return reply;
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      update([&] { ++accepted; });
      // Each connection gets its own coroutine, so a held or slow reply does not keep others from
      // being accepted or answered.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (tls) {
      ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      // Registers the socket inside the stream, since the parameter has been moved from. Being
      // declared after the stream, the registration ends before that socket does.
      Registration registration(*this, stream.next_layer());
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
      if (ec) co_return;
      // Null when the client sent no server name, hence the empty string below.
      const char* serverName = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      co_await serve(stream, stream.next_layer(), serverName ? serverName : "");
    } else {
      Registration registration(*this, socket);
      co_await serve(socket, socket, "");
    }
  }

  // Keeps track of open sockets so dropConnections() can close them.
  struct Registration {
    Impl& impl;
    tcp::socket& socket;
    // The set keeps the socket's address, so a registered socket must not move until this object
    // is gone.
    Registration(Impl& i, tcp::socket& s) : impl(i), socket(s) { impl.open.insert(&socket); }
    ~Registration() { impl.open.erase(&socket); }
  };

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& socket, std::string tlsServerName) {
    // Lives across requests because a read may already have taken in the start of the next one; a
    // new buffer for each request would lose those bytes.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises the limit to 256 MiB (256 * 2^20 bytes), as Beast's default for requests is far
      // smaller and would turn large uploads into read errors.
      parser.body_limit(256u << 20);
      auto [ec, bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
      // Also the normal end, when a client closes between requests. Such a close is not counted in
      // closedByClient.
      if (ec) co_return;
      const auto& message = parser.get();
      RecordedRequest request{std::string(message.method_string()), std::string(message.target()), {},
                              message.body(), tlsServerName};
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      // Recorded before the reply is made, so waitForRequests() can return while the answer is
      // still held at a gate.
      update([&] { requests.push_back(request); });
      const Reply reply = answerFor(request);
      const bool sent = co_await answer(stream, reply);
      if (sent) co_await delivered(socket);
      // Counted after the delivery wait, and for failed or cut replies too. Otherwise
      // allAnswered() would stay false for good after one broken connection.
      update([&] { ++answered; });
      const bool keepOpen = sent && message.keep_alive();
      if (!keepOpen) {
        boost::system::error_code ignored;
        // Errors are ignored because the socket may already be closed, by the client or by
        // dropConnections().
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
    }
  }

  // Waits until the kernel holds nothing of what was written that the client's side has not
  // taken: on loopback its socket then has the whole reply to read, though the machine may have
  // put off moving it there. The bound only ends the wait for a client that stopped reading.
  asio::awaitable<void> delivered(tcp::socket& socket) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      int queued = 0;
      // Asks for the bytes in the send queue that the peer has not acknowledged. A failing call,
      // as on a closed socket, ends the wait as well.
      if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued == 0) co_return;
      if (std::chrono::steady_clock::now() >= until) co_return;
      co_await pause(std::chrono::milliseconds(1));
    }
  }

  asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) co_return;
    asio::steady_timer timer(io, duration);
    co_await timer.async_wait(kTuple);
  }

  // Waits until `gate` is open. The wake-up only posts to this server's loop, and is forgotten
  // before the timer it cancels goes.
  asio::awaitable<void> passThrough(ReplyGate& gate) {
    // The expiry is never reached, so only a cancel ends the wait. The timer is shared because a
    // posted cancel may run after this coroutine has finished.
    auto timer = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    struct Registration {
      ReplyGate& gate;
      std::uint64_t token;
      ~Registration() { gate.forget(token); }
    } registration{gate, gate.whenOpen([timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); })};
    // Must come after the registration. A gate opened before this check is seen here; one opened
    // later posts a cancel, which the single loop thread can run only once this coroutine is
    // suspended in the wait below.
    if (gate.isOpen()) co_return;
    co_await timer->async_wait(kTuple);
  }

  // Writes `bytes`; false (and the close is counted) when the client has gone.
  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, std::string bytes) {
    // The bytes were taken by value, so the coroutine's frame keeps them alive until the write
    // completes.
    auto [ec, written] = co_await asio::async_write(stream, asio::buffer(bytes), kTuple);
    if (ec) update([&] { ++closedByClient; });
    co_return !ec;
  }

  // Sends nothing more and waits until the client closes the connection (or it is dropped).
  template <class Stream>
  asio::awaitable<void> holdUntilClosed(Stream& stream) {
    char scratch[512];
    for (;;) {
      // What arrives is thrown away; reading is how the close gets noticed.
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
      if (ec == asio::error::operation_aborted) co_return;  // dropped by the server
      if (ec) break;
    }
    update([&] { ++closedByClient; });
  }

  // Sends `reply`; true when the connection may carry another request.
  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const Reply& reply) {
    // The order decides which settings count: gate, then delay, then silence, then a generated
    // body, then pieces, then the plain body. A false result makes serve() close the connection,
    // and that is how the cut and unsized bodies end.
    if (reply.gate) co_await passThrough(*reply.gate);
    co_await pause(reply.delay);
    if (reply.silent) {
      co_await holdUntilClosed(stream);
      co_return false;
    }
    if (reply.generate || reply.generator) {
      auto generate = reply.generator ? reply.generator() : reply.generate;
      // A Content-Length given in the headers: the bytes go unframed, under that length.
      const bool sized = findField(reply.headers, "Content-Length").has_value();
      // Asks for chunked framing, which headOf() leaves out when the headers already give a
      // length.
      if (!co_await write(stream, headOf(reply, std::nullopt, true))) co_return false;
      while (auto bytes = generate()) {
        if (bytes->empty()) continue;  // an empty chunk would end the body
        if (!co_await write(stream, sized ? std::move(*bytes) : chunkOf(*bytes))) co_return false;
      }
      // Closes after a sized body, so if fewer bytes came than announced the client sees a broken
      // body instead of waiting for the rest.
      if (sized) co_return false;
      co_return co_await write(stream, "0\r\n\r\n");
    }
    if (reply.pieces) {
      if (!co_await write(stream, headOf(reply, std::nullopt, true))) co_return false;
      for (const auto& piece : *reply.pieces) {
        // The pause comes before the check for empty bytes, so an empty piece works as a plain
        // delay.
        co_await pause(piece.pause);
        if (piece.bytes.empty()) continue;  // an empty chunk would end the body
        if (!co_await write(stream, chunkOf(piece.bytes))) co_return false;
      }
      switch (reply.ending) {
        case Reply::Ending::complete:
          co_return co_await write(stream, "0\r\n\r\n");
        case Reply::Ending::cut:
          co_return false;
        case Reply::Ending::hold:
          co_await holdUntilClosed(stream);
          co_return false;
      }
    }
    std::string bytes = headOf(reply, reply.closeDelimited ? std::nullopt : std::optional(reply.body.size()), false);
    if (reply.closeDelimited) {
      co_await write(stream, std::move(bytes) + reply.body);
      co_return false;
    }
    if (reply.cutAfter) {
      // With a body of 100 bytes and a cut after 40, the head says 100, 40 bytes follow and the
      // connection closes. A cut at or beyond the size sends the whole body and still closes.
      bytes += reply.body.substr(0, std::min(*reply.cutAfter, reply.body.size()));
      co_await write(stream, std::move(bytes));
      co_return false;
    }
    bytes += reply.body;
    co_return co_await write(stream, std::move(bytes));
  }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

// Everything is set up before the thread starts, so a bad certificate or a port in use throws here
// with no thread to stop. Listening has begun by the time this returns, so clients can connect at
// once.
FakeHttpServer::FakeHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    auto& context = impl_->tls.emplace(ssl::context::tls_server);
    context.use_certificate_chain_file(impl_->options.tls->certificateChain.string());
    context.use_private_key_file(impl_->options.tls->privateKey.string(), ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read back from the socket because port 0 lets the system choose one.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before run(), which would return at once if the loop had no work.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  // Stops the loop without waiting for open replies; sessions still suspended are destroyed with
  // the io_context. The join means this must not happen on the server thread, for example inside a
  // handler.
  impl_->io.stop();
  impl_->thread.join();
}

// Affects replies made from now on. One already waiting keeps its own share of the old gate and
// goes when that gate opens.
void FakeHttpServer::holdReplies(std::string method, std::string path, std::shared_ptr<ReplyGate> gate) {
  std::lock_guard lock(impl_->mutex);
  if (gate)
    impl_->held[{std::move(method), std::move(path)}] = std::move(gate);
  else
    impl_->held.erase({std::move(method), std::move(path)});
}

std::uint16_t FakeHttpServer::port() const { return impl_->port; }
const std::string& FakeHttpServer::address() const { return impl_->options.address; }

std::string FakeHttpServer::url(std::string_view target) const {
  const auto& address = impl_->options.address;
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return (impl_->options.tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port) +
         std::string(target);
}

void FakeHttpServer::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // Removes just the exact route; a prefix route with the same text stays and serves the longer
  // paths.
  std::erase_if(impl_->routes, [&](const Route& r) { return !r.prefix && r.method == method && r.path == path; });
  impl_->routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void FakeHttpServer::routePrefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->routes, [&](const Route& r) { return r.prefix && r.method == method && r.path == prefix; });
  impl_->routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void FakeHttpServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts from the server's start, so to wait for one more request a test passes the earlier number
// plus one.
bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->waitUntil(timeout, [&] { return impl_->requests.size() >= count; });
}

bool FakeHttpServer::allAnswered() const {
  std::lock_guard lock(impl_->mutex);
  // Both numbers are read under one lock, so they belong to the same moment. True when nothing has
  // been requested yet.
  return impl_->answered == impl_->requests.size();
}

std::size_t FakeHttpServer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t FakeHttpServer::connectionsClosedByClient() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closedByClient;
}

bool FakeHttpServer::waitForClientCloses(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->waitUntil(timeout, [&] { return impl_->closedByClient >= count; });
}

// Posts the closing to the server thread, which alone may touch the set, and waits until it is
// done. Called from a handler it would wait forever, as the thread that must do the work is the
// one waiting.
void FakeHttpServer::dropConnections() {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    for (auto* socket : impl_->open) {
      boost::system::error_code ignored;
      // Closing makes pending operations finish with an error, but the sessions resume only after
      // this loop, so none removes itself from the set while it is being walked.
      socket->close(ignored);
    }
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace fakes
