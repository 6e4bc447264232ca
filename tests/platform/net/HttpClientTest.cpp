/*
 * Drives the HTTP client against scripted servers on loopback and checks answers, limits,
 * timeouts, redirects, TLS, downloads and cancellation. A test usually builds a request with `get`
 * and passes the client's coroutine to `await` or `failure`, which spawn it as a task and turn the
 * main loop until it ends. Tests that act while a request is in flight call `start`, turn the loop
 * to the state they need, and then call `finish`. Where a virtual clock is installed, a test first
 * waits for the expected timer to be pending and only then advances the time. The address,
 * encoding and header tables near the end need no server.
 */
#include "platform/net/HttpClient.h"

#include "fakes/FakeHttpServer.h"
#include "fakes/TempFolder.h"
#include "fakes/TestCertificates.h"
#include "platform/Clock.h"
#include "platform/DialGuard.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::Piece;
using fakes::Reply;
using platform::Async;
using platform::net::DownloadProgress;
using platform::net::HttpClient;
using platform::net::HttpHeaders;
using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::HttpStream;
using platform::net::TransportError;
using Kind = TransportError::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, so a comparison with the expected content fails instead of throwing.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Callers make one bound tight and leave the other roomy, so that it is clear which of them
// refused: 10 and 1000 test the body limit, 1000 and 8 the line limit.
HttpClient::Options limits(std::uint64_t maxBodyBytes, std::size_t maxLineBytes) {
  HttpClient::Options options;
  options.maxBodyBytes = maxBodyBytes;
  options.maxLineBytes = maxLineBytes;
  return options;
}

// The file has to be there when a client is built from these options, because an unreadable one
// makes the constructor throw.
HttpClient::Options trustingCa(std::filesystem::path caFile) {
  HttpClient::Options options;
  options.extraCaFile = std::move(caFile);
  return options;
}

FakeHttpServer::Options serving(std::string address, std::optional<fakes::TlsIdentity> tls = std::nullopt) {
  FakeHttpServer::Options options;
  options.address = std::move(address);
  options.tls = std::move(tls);
  return options;
}

// On the system clock these 5 s end a silent request before the 10 s that `finish` waits, so a
// stall shows up as the client's own timeout error and not as a request that never ended.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = 5s;
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs `work` as a task on the loop until it ends and returns its result (or rethrows).
  template <class T>
  T await(Async<T> work) {
    auto task = start(std::move(work));
    return finish(task);
  }

  // The slots are shared between the coroutine and the test, so they stay valid whichever of the
  // two goes first. The inner optional lets `T` do without a default constructor, and a null
  // exception pointer means that nothing was thrown.
  template <class T>
  struct Started {
    platform::Task task;
    std::shared_ptr<std::optional<T>> result;
    std::shared_ptr<std::exception_ptr> error;
  };

  template <class T>
  Started<T> start(Async<T> work) {
    Started<T> started{{}, std::make_shared<std::optional<T>>(), std::make_shared<std::exception_ptr>()};
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would live in the lambda object, which is gone
    // once this statement ends and the task is still running.
    started.task = platform::Task::spawn(
        [](Async<T> w, std::shared_ptr<std::optional<T>> result, std::shared_ptr<std::exception_ptr> error)
            -> Async<void> {
          // Whatever is thrown, a cancellation included, is stored here for `finish` to rethrow
          // inside the test, where EXPECT_THROW or a catch can see it.
          try {
            result->emplace(co_await std::move(w));
          } catch (...) {
            *error = std::current_exception();
          }
        }(std::move(work), started.result, started.error));
    return started;
  }

  template <class T>
  T finish(Started<T>& started) {
    // This is an EXPECT because gtest's ASSERT macros return without a value and so can't be used
    // in a function that returns one.
    EXPECT_TRUE(loop.runUntil([&] { return started.task.isFinished(); }, 10s)) << "the request did not end";
    // The error comes first because a failed task leaves the result slot empty. The result is then
    // moved out, so `finish` is meant to be called once for each `start`.
    if (*started.error) std::rethrow_exception(*started.error);
    return std::move(**started.result);
  }

  // The transport error `work` ends with.
  template <class T>
  TransportError failure(Async<T> work) {
    // Only a TransportError is taken as the expected outcome; any other exception, such as a
    // cancellation, passes through and fails the test.
    try {
      await(std::move(work));
    } catch (const TransportError& error) {
      return error;
    }
    ADD_FAILURE() << "the request did not fail";
    // The failure is already recorded at this point. The placeholder lets the caller go on, and
    // its kind also fails a check for a more specific one.
    return TransportError(Kind::other, "");
  }

  // Every line of the body of a GET of `url`.
  Async<std::vector<std::string>> readLines(HttpClient& http, std::string url) {
    // The client is held by reference across every wait, so it must outlive the task, while `url`
    // is taken by value and lives in the coroutine's frame. An error from the stream drops the
    // lines read so far, so this suits tests that want either all the lines or the failure.
    auto stream = co_await http.open(get(std::move(url)));
    std::vector<std::string> lines;
    while (auto line = co_await stream->nextLine()) lines.push_back(*line);
    co_return lines;
  }

  // Members are destroyed in reverse order: the client goes first, then the server and the folder,
  // and the loop last. Keep the loop at the top so that it outlives whatever may still refer to
  // it.
  platform::MainLoop loop;
  fakes::TempFolder folder;
  FakeHttpServer server;
  HttpClient client;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  server.route("POST", "/echo", [](const fakes::RecordedRequest& request) {
    Reply reply = Reply::text(201, "got " + request.body);
    reply.headers.emplace_back("X-Reply", "yes");
    return reply;
  });
  // The query holds an escape that must travel untouched: the recorded target and the response's
  // URL are both compared with "%20" still in place, neither decoded nor encoded a second time.
  HttpRequest request = get(server.url("/echo?q=a%20b"));
  request.method = "POST";
  request.headers.add("X-Token", "t1");
  request.headers.add("Content-Type", "application/json");
  request.body = R"({"on":true})";

  const HttpResponse response = await(client.send(request));

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"(got {"on":true})");
  EXPECT_EQ(response.headers.get("x-reply"), "yes");
  EXPECT_EQ(response.headers.get("content-type"), "text/plain");
  EXPECT_EQ(response.url, server.url("/echo?q=a%20b"));
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/echo?q=a%20b");
  EXPECT_EQ(recorded[0].body, R"({"on":true})");
  EXPECT_EQ(recorded[0].header("X-Token"), "t1");
  EXPECT_EQ(recorded[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));

  // A Host field given by the caller takes the place of the one the client derives from the URL.
  // The count of 1 matters, since sending both would make the request invalid.
  request.headers.add("Host", "device.local");
  await(client.send(request));
  const auto second = server.requests().back();
  EXPECT_EQ(std::count_if(second.headers.begin(), second.headers.end(),
                          [](const auto& field) { return field.first == "Host"; }),
            1);
  EXPECT_EQ(second.header("Host"), "device.local");
}

TEST_F(HttpClientTest, NonSuccessStatusesAreAnswers) {
  // HTTP gives 204 and 304 no body, so the client has to end those answers without waiting for
  // one. 304 is also a 3xx status that is no redirect to follow.
  for (const int status : {204, 304, 400, 404, 500, 503}) {
    SCOPED_TRACE(status);
    server.route("GET", "/status", Reply::text(status, status == 204 || status == 304 ? "" : "why"));
    const HttpResponse response = await(client.send(get(server.url("/status"))));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, status == 204 || status == 304 ? "" : "why");
  }
}

TEST_F(HttpClientTest, ReadsChunkedAndCloseDelimitedBodies) {
  // The chunk sizes and line ends of the transfer coding must not show up in the body, and the
  // pause makes the body arrive in more than one read.
  server.route("GET", "/chunked", Reply::chunked({{"one "}, {"two ", 20ms}, {"three"}}));
  Reply untilClose = Reply::text(200, "no length given");
  // With neither a length nor chunks, the close of the connection is the regular end of the body.
  // It must not be taken for the early close that ReportsAStreamCutBeforeItsEnd expects for the
  // other two forms.
  untilClose.closeDelimited = true;
  server.route("GET", "/close", untilClose);

  EXPECT_EQ(await(client.send(get(server.url("/chunked")))).body, "one two three");
  EXPECT_EQ(await(client.send(get(server.url("/close")))).body, "no length given");
}

// A long body comes in reads as large as a chunk, not in the least read the HTTP library makes
// (512 bytes, which made a 2.6 MB route reply five thousand waits).
TEST_F(HttpClientTest, ALongBodyComesInLargeReads) {
  std::string body(2u << 20, 'x');
  // A letter every 997 bytes breaks up the run of "x": position 0 gets "a" and position 997 gets
  // "j", as 997 % 26 is 9. Lost, repeated or swapped chunks then change the joined text.
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
  server.route("GET", "/long", Reply::text(200, body));
  const auto chunks = await([](HttpClient& http, std::string url) -> Async<std::vector<std::string>> {
    auto stream = co_await http.open(get(url));
    std::vector<std::string> out;
    while (auto chunk = co_await stream->nextChunk()) out.push_back(*chunk);
    co_return out;
  }(client, server.url("/long")));
  std::string joined;
  for (const std::string& chunk : chunks) joined += chunk;
  EXPECT_EQ(joined, body);
  // Fewer than 200 chunks for 2,097,152 bytes means more than 10 KB a chunk on average; reads of
  // 512 bytes would make 4096 of them.
  EXPECT_LT(chunks.size(), 200u) << "2 MB in chunks of " << body.size() / chunks.size() << " bytes on average";
}

TEST_F(HttpClientTest, RefusesBodiesOverTheLimit) {
  HttpClient small(limits(10, 1000));
  // One byte over the limit of 10, and announced by the length. The chunked body announces nothing
  // and passes the limit only with its second piece, at 12 bytes, while exactly 10 bytes still
  // fit.
  server.route("GET", "/length", Reply::text(200, std::string(11, 'x')));
  server.route("GET", "/chunked", Reply::chunked({{"123456"}, {"789012"}}));
  server.route("GET", "/fits", Reply::text(200, std::string(10, 'x')));

  EXPECT_EQ(failure(small.send(get(server.url("/length")))).kind(), Kind::tooLarge);
  EXPECT_EQ(failure(small.send(get(server.url("/chunked")))).kind(), Kind::tooLarge);
  EXPECT_EQ(await(small.send(get(server.url("/fits")))).body.size(), 10u);
}

TEST_F(HttpClientTest, ARequestsOwnBoundReplacesTheClients) {
  server.route("GET", "/length", Reply::text(200, std::string(11, 'x')));
  server.route("GET", "/chunked", Reply::chunked({{"123456"}, {"789012"}}));
  server.route("GET", "/fits", Reply::text(200, std::string(10, 'x')));
  // 50 MB made as it is sent: refused once the count passes the bound, not read to its end.
  Reply endless;
  // The server calls the generator on its own thread while the test reads the count, hence the
  // atomic, and the shared pointer keeps it alive as long as the route holds the lambda.
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  endless.generate = [sent]() -> std::optional<std::string> {
    // Returning nullopt ends the body, which happens after 800 pieces of 64 KB, when the count
    // stands at exactly 50 MB.
    if (*sent >= (50u << 20)) return std::nullopt;
    *sent += 64u << 10;
    return std::string(64u << 10, 'x');
  };
  server.route("GET", "/huge", endless);

  struct Case {
    const char* path;
    bool fits;
  };
  for (const Case& c : {Case{"/length", false}, Case{"/chunked", false}, Case{"/huge", false}, Case{"/fits", true}}) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(server.url(c.path));
    // The bound is set on the request while the client keeps its default options, so a refusal
    // here can only come from the request's own value.
    request.maxBodyBytes = 10;
    if (c.fits) {
      EXPECT_EQ(await(client.send(request)).body.size(), 10u);
    } else {
      EXPECT_EQ(failure(client.send(request)).kind(), Kind::tooLarge);
    }
  }
  EXPECT_TRUE(server.waitForClientCloses(1));
  // A generator that had run to its end would leave exactly 50 MB here, so a smaller count shows
  // that the client stopped the transfer partway.
  EXPECT_LT(sent->load(), 50u << 20);
}

TEST_F(HttpClientTest, RejectsAddressesItCannotDial) {
  // Besides a wrong or missing scheme and an empty host, the list holds user information, ports on
  // either side of the valid range (0 and 65536), digits followed by letters, an unclosed IPv6
  // bracket, and a raw space and control character in the path.
  for (const char* url : {"ftp://127.0.0.1/x", "127.0.0.1/x", "http://", "http:///path", "http://a b/",
                          "http://user:pw@127.0.0.1/", "http://127.0.0.1:0/", "http://127.0.0.1:65536/",
                          "http://127.0.0.1:12ab/", "http://[::1/", "http://127.0.0.1/a b", "http://127.0.0.1/\x01"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(failure(client.send(get(url))).kind(), Kind::badURL);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, RejectsHeaderFieldsThatWouldSplitTheRequest) {
  HttpRequest request = get(server.url("/"));
  // Written out as it stands, the CR LF would end this field and begin a second one. The URL is
  // fine, so the kind is `other` and not `badURL`, and the empty request list shows that nothing
  // reached the server.
  request.headers.add("X-Evil", "a\r\nX-Injected: 1");
  EXPECT_EQ(failure(client.send(request)).kind(), Kind::other);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ReportsARefusedConnection) {
  std::string url;
  {
    // The server lives just long enough to name a port. Once it is destroyed nothing listens
    // there, so the connection is refused at once instead of timing out.
    FakeHttpServer gone;
    url = gone.url("/");
  }
  const TransportError error = failure(client.send(get(url)));
  EXPECT_EQ(error.kind(), Kind::refused);
  EXPECT_THAT(error.what(), HasSubstr("refused"));
}

TEST_F(HttpClientTest, TimesOutOnTheInjectedClockWhenTheServerStaysSilent) {
  platform::VirtualClock clock;
  platform::ScopedClock installed(clock);
  server.route("GET", "/silent", Reply::hold());
  HttpRequest request = get(server.url("/silent"));
  request.timeout = 30s;

  auto started = start(client.send(request));
  // Both conditions are needed: the request has arrived, and the wait for the answer has set its
  // timer. Time advanced before the timer exists would not count towards it.
  ASSERT_TRUE(loop.runUntil([&] { return server.requests().size() == 1 && clock.pendingTimers() == 1; }));
  clock.advance(30s - 1ms);
  // Turning the loop for 20 ms of real time gives a timeout that fired too early the chance to end
  // the task; without it the next check would pass in any case.
  loop.runFor(20ms);
  EXPECT_FALSE(started.task.isFinished());
  clock.advance(1ms);

  try {
    finish(started);
    ADD_FAILURE() << "no timeout";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::timedOut);
    EXPECT_THAT(error.what(), HasSubstr("timed out"));
  }
  // The timeout must also close the connection, or the server would go on holding a request that
  // nobody waits for.
  EXPECT_TRUE(server.waitForClientCloses(1));
}

// A server on loopback whose queue of connections is full: the machine drops the handshakes
// of any further connection to it, which then waits.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so the system picks a free one, and `getsockname` then writes it
    // back into `address`, which the connections below reuse.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(address.sin_port);
    // With a backlog of 0, Linux queues a single finished connection, so three attempts are more
    // than enough to fill the queue. Nothing here calls accept, so it stays full.
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a blocking connect would hang on the attempts whose handshake is
      // dropped. Its result is ignored: an attempt still in progress serves the purpose as well.
      const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address);
      queued_.push_back(queued);
    }
  }
  // The queued sockets stay open until here, since they are what keeps the queue full while a test
  // runs.
  ~FullListener() {
    for (int fd : queued_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> queued_;
};

// A command a person gave goes out soon or not at all: a connection that cannot be made in
// time, or a request whose time has passed before it starts, sends nothing.
TEST_F(HttpClientTest, ARequestThatCannotGoOutInTimeSendsNothing) {
  platform::VirtualClock clock;
  platform::ScopedClock installed(clock);
  FullListener full;
  HttpRequest request = get("http://127.0.0.1:" + std::to_string(full.port()) + "/api/cmd");
  request.method = "POST";
  request.body = R"({"cmd":"horn"})";
  request.timeout = 15s;
  request.sendWithin = 2s;
  auto started = start(client.send(request));
  // The connection can't complete, so the one pending timer belongs to the wait for it. Advancing
  // by 2 s reaches `sendWithin` while the timeout of 15 s is still far off, which shows that the
  // shorter bound ended the request.
  ASSERT_TRUE(loop.runUntil([&] { return clock.pendingTimers() == 1; }));
  clock.advance(2s);
  try {
    finish(started);
    ADD_FAILURE() << "the request went out";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::timedOut);
    EXPECT_THAT(error.what(), HasSubstr("Not sent"));
  }

  server.route("POST", "/api/cmd", Reply::text(200, "{}"));
  request.url = server.url("/api/cmd");
  // A zero allowance has run out before the request starts, even with the virtual clock standing
  // still. The server is reachable this time, so the empty request list shows that the client held
  // the command back.
  request.sendWithin = 0ms;
  EXPECT_THAT(failure(client.send(request)).what(), HasSubstr("Not sent"));
  EXPECT_TRUE(server.requests().empty());
  // In time it goes, and the reply may take its own time.
  request.sendWithin = 2s;
  EXPECT_EQ(await(client.send(request)).status, 200);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, TimesOutBetweenPiecesOfAStreamButNotWhileTheyFlow) {
  platform::VirtualClock clock;
  platform::ScopedClock installed(clock);
  // The server sends two lines and then keeps the connection open in silence, so the stream has
  // neither ended nor failed when the clock moves.
  server.route("GET", "/stream", Reply::chunked({{"a\n"}, {"b\n"}}, Reply::Ending::hold));
  HttpRequest request = get(server.url("/stream"));
  request.timeout = 10s;

  std::vector<std::string> lines;
  auto started = start([](HttpClient& http, HttpRequest r, std::vector<std::string>& out) -> Async<int> {
    auto stream = co_await http.open(r);
    while (auto line = co_await stream->nextLine()) out.push_back(*line);
    co_return 0;
  }(client, request, lines));
  // Both lines arrived; the wait for a third one is the only timer pending.
  ASSERT_TRUE(loop.runUntil([&] { return lines.size() == 2 && clock.pendingTimers() == 1; }));
  clock.advance(10s);
  try {
    finish(started);
    ADD_FAILURE() << "no timeout";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::timedOut);
  }
  // Lines delivered before the timeout stay with the reader; the error concerns only the wait for
  // the next piece.
  EXPECT_THAT(lines, ElementsAre("a", "b"));
}

TEST_F(HttpClientTest, TimesOutOnTheSystemClock) {
  server.route("GET", "/silent", Reply::hold());
  HttpRequest request = get(server.url("/silent"));
  // No clock is installed here, so the timeout runs in real time and is kept short.
  request.timeout = 150ms;
  EXPECT_EQ(failure(client.send(request)).kind(), Kind::timedOut);
}

TEST_F(HttpClientTest, ADeadlineBoundsTheWholeExchangeWithAPeerThatTrickles) {
  // A byte every 30 ms for about 1.5 s: no single wait comes near the idle timeout.
  std::vector<Piece> trickle;
  for (int i = 0; i < 50; ++i) trickle.push_back({"x", 30ms});
  server.route("GET", "/trickle", Reply::chunked(trickle));
  HttpRequest request = get(server.url("/trickle"));
  request.timeout = 2s;

  // Without a deadline the trickle is read to its end.
  EXPECT_EQ(await(client.send(request)).body, std::string(50, 'x'));

  struct Case {
    const char* what;
    bool stream;
  };
  for (const Case& c : {Case{"send", false}, Case{"a stream's reads", true}}) {
    request.deadline = 300ms;
    const auto began = std::chrono::steady_clock::now();
    // The stream case matters because `open` returns once the headers are there: the deadline has
    // to go on counting during the reads that follow, not just while the request is being
    // answered.
    TransportError error = c.stream ? failure([](HttpClient& http, HttpRequest r) -> Async<int> {
      auto stream = co_await http.open(r);
      while (co_await stream->nextChunk()) {
      }
      co_return 0;
    }(client, request))
                                    : failure(client.send(request));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(error.kind(), Kind::timedOut) << c.what;
    EXPECT_GE(took, 250ms) << c.what;
    // The whole trickle takes about 1.5 s, so an end before 1.2 s can't come from reading it
    // through, and the idle timeout of 2 s would come later still. The lower bound of 250 ms
    // catches a deadline that fires far too early.
    EXPECT_LT(took, 1200ms) << c.what;
  }
}

TEST_F(HttpClientTest, AFloorRateLetsALargeBodyThatKeepsComingOutliveTheDeadline) {
  // 512 KB in 16 pieces, one every 30 ms: the body takes about half a second.
  std::vector<Piece> large;
  for (int i = 0; i < 16; ++i) large.push_back({std::string(32 << 10, 'x'), 30ms});
  server.route("GET", "/large", Reply::chunked(large));
  std::vector<Piece> trickle;
  for (int i = 0; i < 100; ++i) trickle.push_back({"x", 30ms});
  server.route("GET", "/trickle", Reply::chunked(trickle));
  HttpRequest request = get(server.url("/large"));
  request.timeout = 10s;
  // The 16 pieces take about 480 ms, nearly twice this deadline, while the idle timeout of 10 s
  // plays no part.
  request.deadline = 250ms;
  EXPECT_EQ(failure(client.send(request)).kind(), Kind::timedOut) << "the deadline alone ends it";

  // Each 32 KB earns half a second at 64 KB/s: the body arrives whole, by send() and by a stream.
  request.floorBytesPerSecond = 64 << 10;
  EXPECT_EQ(await(client.send(request)).body.size(), std::size_t{512} << 10);
  EXPECT_EQ(await([](HttpClient& http, HttpRequest r) -> Async<std::size_t> {
              auto stream = co_await http.open(r);
              std::size_t received = 0;
              while (auto chunk = co_await stream->nextChunk()) received += chunk->size();
              co_return received;
            }(client, request)),
            std::size_t{512} << 10);

  // A peer slower than the floor still ends near the deadline, long before the idle timeout.
  request.url = server.url("/trickle");
  // A single byte earns about 15 microseconds at this rate, so the deadline hardly moves from 250
  // ms. The full trickle would last 3 s, and the bound of 1.5 s tells an early end from one that
  // read it all.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(client.send(request)).kind(), Kind::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
}

TEST_F(HttpClientTest, SplitsLinesAcrossReadsWithLfAndCrLf) {
  // The second piece ends in CR and the third begins with LF, so the reader must not decide about
  // a CR until it has seen the next byte. Two LFs in a row give an empty line, and "last" counts
  // as a line though no newline ends it.
  server.route("GET", "/lines",
               Reply::chunked({{"al"}, {"pha\r", 10ms}, {"\nbe"}, {"ta\n\nga", 10ms}, {"mma\r\n"}, {"last"}}));
  EXPECT_THAT(await(readLines(client, server.url("/lines"))), ElementsAre("alpha", "beta", "", "gamma", "last"));
}

TEST_F(HttpClientTest, ReadsChunksAfterALine) {
  server.route("GET", "/mixed", Reply::text(200, "head\nrest of it"));
  const auto pieces = await([](HttpClient& http, std::string url) -> Async<std::vector<std::string>> {
    auto stream = co_await http.open(get(url));
    std::vector<std::string> out;
    // Reading a line may take in more than the line. What follows "head" is already buffered by
    // then, and the next chunk has to hand it out instead of skipping to new bytes from the
    // network.
    out.push_back(*co_await stream->nextLine());
    while (auto chunk = co_await stream->nextChunk()) out.push_back(*chunk);
    co_return out;
  }(client, server.url("/mixed")));
  EXPECT_THAT(pieces, ElementsAre("head", "rest of it"));
}

TEST_F(HttpClientTest, RefusesALineOverTheLimit) {
  HttpClient small(limits(1000, 8));
  // The limit of 8 counts the text without its line end: "12345678" followed by CR LF is ten bytes
  // on the wire and still passes.
  server.route("GET", "/fits", Reply::chunked({{"12345678\r\n"}, {"1234"}, {"5678\n"}}));
  // The line passes the limit at its ninth byte, before any newline has come. A check made only on
  // finished lines would let an endless line fill the memory.
  server.route("GET", "/long", Reply::chunked({{"12345"}, {"6789"}, {"0\n"}}));
  // The last line, which no newline ends, arriving with the rest in one read.
  server.route("GET", "/last", Reply::text(200, "1234\n123456789"));
  server.route("GET", "/lastFits", Reply::text(200, "1234\n12345678"));
  EXPECT_THAT(await(readLines(small, server.url("/fits"))), ElementsAre("12345678", "12345678"));
  EXPECT_EQ(failure(readLines(small, server.url("/long"))).kind(), Kind::tooLarge);
  EXPECT_EQ(failure(readLines(small, server.url("/last"))).kind(), Kind::tooLarge);
  EXPECT_THAT(await(readLines(small, server.url("/lastFits"))), ElementsAre("1234", "12345678"));
}

TEST_F(HttpClientTest, ReportsAStreamCutBeforeItsEnd) {
  // Both bodies break a promise about their end: the chunked one lacks its closing chunk, and the
  // other announces 10 bytes and sends 4. So "tw" must not be passed off as a last line without a
  // newline.
  server.route("GET", "/cut", Reply::chunked({{"one\n"}, {"tw"}}, Reply::Ending::cut));
  Reply shortBody = Reply::text(200, "0123456789");
  shortBody.cutAfter = 4;
  server.route("GET", "/short", shortBody);

  const TransportError error = failure(readLines(client, server.url("/cut")));
  EXPECT_EQ(error.kind(), Kind::closedEarly);
  EXPECT_THAT(error.what(), HasSubstr("closed before the answer was complete"));
  EXPECT_EQ(failure(client.send(get(server.url("/short")))).kind(), Kind::closedEarly);
}

TEST_F(HttpClientTest, CancellingTheTaskClosesTheConnectionAtOnce) {
  server.route("GET", "/events", Reply::chunked({{"first\n"}}, Reply::Ending::hold));
  bool gotFirst = false;
  auto started = start([](HttpClient& http, std::string url, bool& first) -> Async<int> {
    auto stream = co_await http.open(get(url));
    first = (co_await stream->nextLine()) == "first";
    co_await stream->nextLine();  // never arrives
    co_return 0;
  }(client, server.url("/events"), gotFirst));
  ASSERT_TRUE(loop.runUntil([&] { return gotFirst; }));
  // Gives the coroutine time to enter its second read, so that the cancellation strikes a wait in
  // progress and not the moment between two reads, which
  // ACancellationBetweenTwoReadsStopsTheNextOne covers.
  loop.runFor(20ms);

  started.task.cancel();
  EXPECT_THROW(finish(started), platform::CancellationError);
  EXPECT_TRUE(server.waitForClientCloses(1, 2s));
}

TEST_F(HttpClientTest, CancellingBeforeTheAnswerStopsTheRequest) {
  server.route("GET", "/silent", Reply::hold());
  auto started = start(client.send(get(server.url("/silent"))));
  // Once the server has recorded the request, the client is waiting for the headers of the answer,
  // and that is the wait the cancellation has to break.
  ASSERT_TRUE(loop.runUntil([&] { return server.requests().size() == 1; }));
  started.task.cancel();
  EXPECT_THROW(finish(started), platform::CancellationError);
  EXPECT_TRUE(server.waitForClientCloses(1, 2s));
}

TEST_F(HttpClientTest, FollowsRedirectsToTheFinalAnswer) {
  // The three redirects use the three forms of Location: a full URL, a relative reference, which
  // "/middle" resolves to "/next?x=1", and an absolute path on the same server.
  server.route("GET", "/start", Reply::redirect(301, server.url("/middle")));
  server.route("GET", "/middle", Reply::redirect(302, "next?x=1"));
  server.route("GET", "/next", Reply::redirect(307, "/final"));
  server.route("GET", "/final", Reply::text(200, "arrived"));

  const HttpResponse response = await(client.send(get(server.url("/start"))));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "arrived");
  EXPECT_EQ(response.url, server.url("/final"));
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  EXPECT_THAT(targets, ElementsAre("/start", "/middle", "/next?x=1", "/final"));
}

TEST_F(HttpClientTest, BoundsTheNumberOfRedirects) {
  server.route("GET", "/loop", Reply::redirect(302, "/loop"));
  HttpRequest request = get(server.url("/loop"));
  // Three redirects allowed means four requests: the first one and three followed. The fourth
  // answer is a redirect again, and that one raises the error.
  request.maxRedirects = 3;

  const TransportError error = failure(client.send(request));
  EXPECT_EQ(error.kind(), Kind::tooManyRedirects);
  EXPECT_EQ(server.requests().size(), 4u);

  // Zero switches following off instead of failing: the 302 itself comes back as the answer.
  request.maxRedirects = 0;
  EXPECT_EQ(await(client.send(request)).status, 302);
}

TEST_F(HttpClientTest, RedirectRulesForMethodsSchemesAndCredentials) {
  // Another loopback address makes another origin, while the redirect to it is still allowed
  // because both ends are loopback.
  FakeHttpServer other(serving("127.0.0.2"));
  other.route("GET", "/there", Reply::text(200, "other origin"));
  // A 303 turns the POST into a GET without a body, while the 307 below repeats the PUT with its
  // method and body.
  server.route("POST", "/see-other", Reply::redirect(303, "/result"));
  server.route("GET", "/result", Reply::text(200, "result"));
  server.route("PUT", "/keep", Reply::redirect(307, "/kept"));
  server.route("PUT", "/kept", [](const fakes::RecordedRequest& r) { return Reply::text(200, r.body); });
  server.route("GET", "/elsewhere", Reply::redirect(302, other.url("/there")));
  server.route("GET", "/ftp", Reply::redirect(302, "ftp://127.0.0.1/file"));

  HttpRequest post = get(server.url("/see-other"));
  post.method = "POST";
  post.body = "form";
  EXPECT_EQ(await(client.send(post)).body, "result");
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().body, "");

  HttpRequest put = get(server.url("/keep"));
  put.method = "PUT";
  put.body = "kept body";
  EXPECT_EQ(await(client.send(put)).body, "kept body");

  HttpRequest withCredentials = get(server.url("/elsewhere"));
  withCredentials.headers.add("Authorization", "Bearer secret");
  withCredentials.headers.add("X-Other", "kept");
  EXPECT_EQ(await(client.send(withCredentials)).body, "other origin");
  ASSERT_EQ(other.requests().size(), 1u);
  // The credentials belong to the first origin and are dropped on the way to the second, while an
  // ordinary field goes along. The last check shows that the first server did receive them.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(other.requests()[0].header("X-Other"), "kept");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");

  // A redirect to a scheme the client doesn't speak is no error: the caller gets the 302 with its
  // Location and can decide for itself.
  const HttpResponse notFollowed = await(client.send(get(server.url("/ftp"))));
  EXPECT_EQ(notFollowed.status, 302);
  EXPECT_EQ(notFollowed.headers.get("Location"), "ftp://127.0.0.1/file");
}

// Tests may connect to loopback only: an address anywhere else fails at once, undialled.
TEST_F(HttpClientTest, UnderTestsAnAddressOffLoopbackIsNeverDialled) {
  if (!platform::loopbackOnly()) GTEST_SKIP() << "run without LARKSPIRE_LOOPBACK_ONLY (ctest sets it)";
  for (const std::string target : {"http://10.255.255.1/model", "http://192.168.60.1:5599/x", "https://[2001:db8::1]/x"}) {
    const TransportError error = failure(client.send(get(target)));
    EXPECT_EQ(error.kind(), Kind::unreachable) << target << ": " << error.what();
    // The text is checked as well as the kind, since a machine without a route to these addresses
    // could also report them as unreachable after a real attempt.
    EXPECT_NE(std::string(error.what()).find("loopback only"), std::string::npos) << error.what();
  }
}

// A redirect reaches a local address only from one of the same kind: from loopback to another
// loopback address it is followed, to a private or link-local one it is refused before any
// connection (the namespace the tests run in has no route there, so a dial would fail
// otherwise), and an https downgrade or another scheme stays the answer.
TEST_F(HttpClientTest, ARedirectNeverLeadsFromOneKindOfAddressToAnotherLocalOne) {
  FakeHttpServer other(serving("127.0.0.2"));
  other.route("GET", "/there", Reply::text(200, "loopback to loopback"));
  server.route("GET", "/loopback", Reply::redirect(302, other.url("/there")));
  EXPECT_EQ(await(client.send(get(server.url("/loopback")))).body, "loopback to loopback");

  // The last entry is a private IPv4 address written as an IPv4-mapped IPv6 one, which must be
  // judged by the address inside it.
  for (const std::string target : {"http://10.255.255.1/model", "http://192.168.60.1:5599/x", "http://169.254.169.254/",
                                   "http://[fd00::1]/x", "http://[::ffff:10.0.0.1]/x"}) {
    server.route("GET", "/away", Reply::redirect(307, target));
    // The refusal is an error, unlike the redirect to ftp, which is returned as a plain answer.
    const TransportError error = failure(client.send(get(server.url("/away"))));
    EXPECT_EQ(error.kind(), Kind::redirectRefused) << target << ": " << error.what();
    EXPECT_THAT(error.what(), HasSubstr("was not followed")) << target;
  }
}

// An address another server's answer named is dialled only where a redirect from that server
// could lead; the answer says what kind of address it came from. Nothing is dialled otherwise.
TEST_F(HttpClientTest, AnAddressAnAnswerNamesIsHeldToTheRedirectRule) {
  using platform::net::AddressScope;
  server.route("GET", "/named", Reply::text(200, "named"));
  const HttpResponse answer = await(client.send(get(server.url("/named"))));
  EXPECT_EQ(answer.answeredFrom, AddressScope::loopback);

  // An empty `namedFrom` means that no answer supplied the address, so the redirect rule doesn't
  // apply to it.
  struct Case {
    std::optional<AddressScope> namedFrom;
    bool dialled;
  };
  // The target is on loopback in every row, so of the scopes given only loopback itself may lead
  // there; even an address named by a global server is refused.
  const Case cases[] = {{std::nullopt, true},
                        {AddressScope::loopback, true},
                        {AddressScope::global, false},
                        {AddressScope::privateNetwork, false},
                        {AddressScope::linkLocal, false}};
  for (const Case& c : cases) {
    const std::string name = c.namedFrom ? std::to_string(static_cast<int>(*c.namedFrom)) : "none";
    HttpRequest request = get(server.url("/named"));
    request.namedFrom = c.namedFrom;
    // Accepted connections are a stricter measure than recorded requests, because a connection
    // opened and dropped without a request would count too. The number is compared with its value
    // before the call, as earlier rows have connected already.
    const std::size_t before = server.connectionsAccepted();
    if (c.dialled) {
      EXPECT_EQ(await(client.send(request)).body, "named") << name;
      continue;
    }
    const TransportError error = failure(client.send(request));
    EXPECT_EQ(error.kind(), Kind::redirectRefused) << name << ": " << error.what();
    EXPECT_THAT(error.what(), HasSubstr("was not dialled")) << name;
    EXPECT_EQ(server.connectionsAccepted(), before) << name;
  }
}

TEST(AddressScopeTest, ClassifiesAddressesAndWhereARedirectMayLead) {
  using platform::net::AddressScope;
  using platform::net::addressScope;
  using platform::net::redirectMayReach;
  const std::vector<std::pair<std::string, AddressScope>> cases = {
      {"127.0.0.1", AddressScope::loopback},       {"127.255.0.9", AddressScope::loopback},
      {"0.0.0.0", AddressScope::loopback},         {"::1", AddressScope::loopback},
      {"::", AddressScope::loopback},              {"::ffff:127.0.0.1", AddressScope::loopback},
      {"10.255.255.1", AddressScope::privateNetwork}, {"172.16.0.1", AddressScope::privateNetwork},
      {"172.31.254.1", AddressScope::privateNetwork}, {"192.168.60.1", AddressScope::privateNetwork},
      {"100.64.0.1", AddressScope::privateNetwork},   {"198.18.0.1", AddressScope::privateNetwork},
      {"fd12:3456::1", AddressScope::privateNetwork}, {"::ffff:10.0.0.1", AddressScope::privateNetwork},
      {"169.254.169.254", AddressScope::linkLocal},   {"fe80::1", AddressScope::linkLocal},
      {"224.0.0.1", AddressScope::local},          {"255.255.255.255", AddressScope::local},
      {"ff02::1", AddressScope::local},            {"172.32.0.1", AddressScope::global},
      {"100.128.0.1", AddressScope::global},       {"8.8.8.8", AddressScope::global},
      {"2001:db8::1", AddressScope::global},       {"not an address", AddressScope::global},
  };
  for (const auto& [address, scope] : cases) EXPECT_EQ(addressScope(address), scope) << address;

  const AddressScope all[] = {AddressScope::loopback, AddressScope::privateNetwork, AddressScope::linkLocal,
                              AddressScope::local, AddressScope::global};
  // Covers every pair of scopes: global may be reached from all of them, `local` from none, not
  // even from itself, and the other three only from their own kind.
  for (const auto from : all) {
    EXPECT_TRUE(redirectMayReach(from, AddressScope::global));
    EXPECT_FALSE(redirectMayReach(from, AddressScope::local));
    for (const auto to : {AddressScope::loopback, AddressScope::privateNetwork, AddressScope::linkLocal}) {
      EXPECT_EQ(redirectMayReach(from, to), from == to) << static_cast<int>(from) << " to " << static_cast<int>(to);
    }
  }
}

// Adds a TLS server and a client that trusts its authority. The order of the members matters: the
// authority writes into the inherited folder, and the server and the client are both built from
// the authority. The inherited `client` doesn't know this authority, which the refusal test relies
// on.
class HttpClientTlsTest : public HttpClientTest {
 protected:
  fakes::TestCertificateAuthority authority{folder.path()};
  FakeHttpServer secure{serving("127.0.0.1", authority.issue("server", {"localhost", "127.0.0.1"}))};
  HttpClient trusting{trustingCa(authority.certificateFile())};

  void SetUp() override { secure.route("GET", "/hello", Reply::text(200, "over tls")); }
};

TEST_F(HttpClientTlsTest, VerifiesTheServerAgainstTheTrustedAuthority) {
  const std::string port = std::to_string(secure.port());
  EXPECT_EQ(await(trusting.send(get("https://127.0.0.1:" + port + "/hello"))).body, "over tls");
  EXPECT_EQ(await(trusting.send(get("https://localhost:" + port + "/hello"))).body, "over tls");
  // The host name goes out in the handshake (SNI); an address does not.
  const auto requests = secure.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].tlsServerName, "");
  EXPECT_EQ(requests[1].tlsServerName, "localhost");
}

TEST_F(HttpClientTlsTest, RefusesAServerFromAnUnknownAuthority) {
  // A folder of its own keeps the second authority's files from mixing with those of the fixture's
  // authority.
  fakes::TempFolder otherFolder;
  fakes::TestCertificateAuthority stranger(otherFolder.path(), "Stranger CA");
  HttpClient trustingStranger(trustingCa(stranger.certificateFile()));

  // One client was given no extra authority and the other was given the wrong one, and both must
  // refuse. The handshake fails before a request is sent, so the server records none.
  for (HttpClient* http : {&client, &trustingStranger}) {
    const TransportError error = failure(http->send(get(secure.url("/hello"))));
    EXPECT_EQ(error.kind(), Kind::tls);
    EXPECT_THAT(error.what(), HasSubstr("TLS failure"));
  }
  EXPECT_TRUE(secure.requests().empty());
}

TEST_F(HttpClientTlsTest, AnUnreadableCaFileIsReportedAtOnce) {
  // The constructor itself throws, so a wrong path shows when the client is set up and not with
  // the first https request.
  EXPECT_THROW(HttpClient(trustingCa(folder / "missing.pem")), std::runtime_error);
}

TEST_F(HttpClientTlsTest, RefusesACertificateForAnotherHost) {
  // The certificate comes from the authority that `trusting` accepts, so the names in it are the
  // only thing wrong. The check for "mismatch" in the message keeps this apart from the refusal of
  // an unknown authority.
  FakeHttpServer impostor(serving("127.0.0.1", authority.issue("impostor", {"device.test", "127.0.0.9"})));
  impostor.route("GET", "/hello", Reply::text(200, "impostor"));
  const std::string port = std::to_string(impostor.port());

  // Addresses and host names are matched against different entries of a certificate, so both forms
  // are tried.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const TransportError error = failure(trusting.send(get("https://" + host + ":" + port + "/hello")));
    EXPECT_EQ(error.kind(), Kind::tls);
    EXPECT_THAT(error.what(), HasSubstr("mismatch"));
  }
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(HttpClientTlsTest, StreamsLinesOverTls) {
  // The line "two" is spread over two pieces and "three" has no line end, so lines must be put
  // together from decrypted data just as from plain data.
  secure.route("GET", "/lines", Reply::chunked({{"one\r\ntw"}, {"o\n", 10ms}, {"three"}}));
  EXPECT_THAT(await(readLines(trusting, secure.url("/lines"))), ElementsAre("one", "two", "three"));
}

TEST_F(HttpClientTest, DownloadsToTheDestinationWithProgress) {
  std::string content;
  // Counting upwards makes the text differ along its length, so a piece written twice, left out or
  // put in the wrong place changes the file.
  for (int i = 0; content.size() < 300'000; ++i) content += std::to_string(i) + ",";
  server.route("GET", "/model.bin", Reply::text(200, content, "application/octet-stream"));
  std::vector<Piece> pieces;
  // Cuts the text, a little over 300,000 bytes, into four pieces of 70,000 and a shorter fifth.
  for (std::size_t at = 0; at < content.size(); at += 70'000) pieces.push_back({content.substr(at, 70'000)});
  server.route("GET", "/chunked.bin", Reply::chunked(pieces));

  for (const std::string name : {"model.bin", "chunked.bin"}) {
    SCOPED_TRACE(name);
    std::vector<DownloadProgress> progress;
    const auto destination = folder / name;
    const HttpResponse response = await(client.download(
        get(server.url("/" + name)), destination, [&](const DownloadProgress& p) { progress.push_back(p); }));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(readText(destination), content);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().received, content.size());
    // The count must grow with each report, so a report that brings no new bytes is wrong too.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].received, progress[i - 1].received);
    if (name == "model.bin") {
      EXPECT_EQ(progress.back().expected, content.size());
    } else {
      // A chunked answer doesn't announce its size, so the total stays unknown to the end, whereas
      // the other route's Content-Length supplies it.
      EXPECT_EQ(progress.back().expected, std::nullopt);
    }
  }
  // Also shows that no partial file is left beside the two finished ones.
  EXPECT_THAT(folder.fileNames(), ElementsAre("chunked.bin", "model.bin"));
}

TEST_F(HttpClientTest, AFailedDownloadLeavesNoFileAndKeepsTheOldOne) {
  Reply cut = Reply::text(200, std::string(200'000, 'n'));
  cut.cutAfter = 100'000;
  server.route("GET", "/cut", cut);
  server.route("GET", "/stream-cut", Reply::chunked({{std::string(50'000, 'n')}}, Reply::Ending::cut));
  server.route("GET", "/missing", Reply::text(404, "no such model"));
  {
    // The temporary stream closes at the end of this statement, so "old" is on disk before any
    // download begins.
    std::ofstream(folder / "kept.bin") << "old";
  }

  EXPECT_EQ(failure(client.download(get(server.url("/cut")), folder / "new.bin")).kind(), Kind::closedEarly);
  EXPECT_EQ(failure(client.download(get(server.url("/stream-cut")), folder / "kept.bin")).kind(),
            Kind::closedEarly);
  // An answer with an error status is not saved: its text comes back in the response, and
  // "new.bin" is not created.
  const HttpResponse missing = await(client.download(get(server.url("/missing")), folder / "new.bin"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such model");

  EXPECT_THAT(folder.fileNames(), ElementsAre("kept.bin"));
  EXPECT_EQ(readText(folder / "kept.bin"), "old");
}

// A download is bounded as a body read whole is: by its Content-Length before a byte is
// written, or as the bytes of a chunked body pass the bound; either way no file is left.
TEST_F(HttpClientTest, ADownloadOverTheBoundFailsAndLeavesNoFile) {
  // One byte over the client's bound of 100,000. The chunked body has the same size and passes the
  // bound only in its second piece, after 60,000 bytes have already been accepted.
  server.route("GET", "/told", Reply::text(200, std::string(100'001, 'b')));
  server.route("GET", "/untold", Reply::chunked({{std::string(60'000, 'b')}, {std::string(40'001, 'b')}}));
  HttpClient bounded(limits(100'000, 1024));
  for (const std::string path : {"/told", "/untold"}) {
    EXPECT_EQ(failure(bounded.download(get(server.url(path)), folder / "big.bin")).kind(), Kind::tooLarge) << path;
    HttpRequest request = get(server.url(path));
    // The request's bound replaces the client's for downloads too and may be the larger of the
    // two, so the same body now arrives whole.
    request.maxBodyBytes = 200'000;
    EXPECT_EQ(await(bounded.download(request, folder / "big.bin")).status, 200) << path;
    EXPECT_EQ(readText(folder / "big.bin").size(), 100'001u);
    // With the successful download gone, the empty folder expected at the end shows that the
    // refused ones left no partial file behind.
    std::filesystem::remove(folder / "big.bin");
  }
  EXPECT_TRUE(folder.fileNames().empty());
}

TEST_F(HttpClientTest, ACancelledDownloadLeavesNoFile) {
  server.route("GET", "/slow", Reply::chunked({{std::string(10'000, 's')}}, Reply::Ending::hold));
  // The flag rises once all 10,000 bytes have been reported. The server then holds the connection
  // open, so the download is waiting, with data already in its partial file, when it is cancelled.
  bool started10k = false;
  auto started = start(client.download(get(server.url("/slow")), folder / "slow.bin",
                                       [&](const DownloadProgress& p) { started10k = p.received == 10'000; }));
  ASSERT_TRUE(loop.runUntil([&] { return started10k; }));
  EXPECT_EQ(folder.fileNames().size(), 1u);  // the partial file

  started.task.cancel();
  EXPECT_THROW(finish(started), platform::CancellationError);
  EXPECT_TRUE(folder.fileNames().empty());
}

TEST_F(HttpClientTest, ACancellationBetweenTwoReadsStopsTheNextOne) {
  server.route("GET", "/slow", Reply::chunked({{"first piece"}}, Reply::Ending::hold));
  // The callback cancels the task it is running in, so this must be declared before the download
  // starts. It is filled in right after `start`; the answer can't come sooner, because the loop
  // isn't turned until `finish`.
  platform::Task task;
  auto started = start(client.download(get(server.url("/slow")), folder / "slow.bin",
                                       [&](const DownloadProgress&) { task.cancel(); }));
  task = started.task;
  // No read is pending when the callback cancels, so there is no wait to interrupt, and the next
  // read has to notice the cancellation by itself. Otherwise it would sit on the silent
  // connection.
  EXPECT_THROW(finish(started), platform::CancellationError);
  EXPECT_TRUE(server.waitForClientCloses(1, 2s));
  EXPECT_TRUE(folder.fileNames().empty());
}

TEST_F(HttpClientTest, WorksOnAnotherIoContextWithARealTimeout) {
  server.route("GET", "/hello", Reply::text(200, "from another thread"));
  server.route("GET", "/silent", Reply::hold());
  // The main loop is never turned here, so both requests must run their sockets and their timers
  // on the context they were spawned on.
  boost::asio::io_context io;
  auto hello = boost::asio::co_spawn(io, client.send(get(server.url("/hello"))), boost::asio::use_future);
  HttpRequest silent = get(server.url("/silent"));
  silent.timeout = 100ms;
  auto timedOut = boost::asio::co_spawn(io, client.send(silent), boost::asio::use_future);
  std::thread runner([&] { io.run(); });
  // `run` returns when neither request has work left, so after the join both futures are ready and
  // reading them doesn't block.
  runner.join();

  EXPECT_EQ(hello.get().body, "from another thread");
  try {
    timedOut.get();
    ADD_FAILURE() << "no timeout";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::timedOut);
  }
}

TEST_F(HttpClientTest, RangedRepliesOfTheFakeServer) {
  // Checks the fake server's own handling of ranges, through the real client, so that other tests
  // can rely on it.
  server.route("GET", "/blob", [](const fakes::RecordedRequest& r) { return fakes::rangedReply(r, "0123456789"); });
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string body;
    std::optional<std::string> contentRange;
  };
  // Both ends of a range are included, so 2-4 is three bytes. An end past the body is cut to the
  // last byte (8-99 gives 8-9), and -3 means the last three. A start at 10 lies just past the
  // final index 9 and gives 416, as do a reversed range and an unknown unit here.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 200, "0123456789", std::nullopt},
           {"bytes=2-4", 206, "234", "bytes 2-4/10"},
           {"bytes=7-", 206, "789", "bytes 7-9/10"},
           {"bytes=8-99", 206, "89", "bytes 8-9/10"},
           {"bytes=-3", 206, "789", "bytes 7-9/10"},
           {"bytes=10-", 416, "", "bytes */10"},
           {"bytes=4-2", 416, "", "bytes */10"},
           {"items=1-2", 416, "", "bytes */10"},
       }) {
    SCOPED_TRACE(c.range.value_or("no range"));
    HttpRequest request = get(server.url("/blob"));
    if (c.range) request.headers.add("Range", *c.range);
    const HttpResponse response = await(client.send(request));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.get("Content-Range"), c.contentRange);
  }
}

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string text, segment, query;
  };
  // A slash is escaped as well, so a value can't add a path segment. A percent sign is escaped
  // like the rest, which means that text already encoded would be encoded twice. The bytes of a
  // UTF-8 character are escaped one by one.
  for (const Case& c : std::vector<Case>{
           {"plain-Name_1.0~", "plain-Name_1.0~", "plain-Name_1.0~"},
           {"a b/c", "a%20b%2Fc", "a%20b%2Fc"},
           {"x+y&z=1?#", "x%2By%26z%3D1%3F%23", "x%2By%26z%3D1%3F%23"},
           {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
           {"%", "%25", "%25"},
           {"", "", ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::net::percentEncodePathSegment(c.text), c.segment);
    EXPECT_EQ(platform::net::percentEncodeQueryValue(c.text), c.query);
  }
}

TEST(HttpHeadersTest, NamesCompareWithoutCase) {
  HttpHeaders headers{{"Content-Type", "a"}, {"X-Many", "1"}, {"x-many", "2"}};
  EXPECT_EQ(headers.get("content-type"), "a");
  // Setting a name replaces every field that matches it in whatever case: "X-Many" and "x-many"
  // become one, and the three fields become two.
  headers.set("X-MANY", "3");
  EXPECT_EQ(headers.get("x-many"), "3");
  EXPECT_EQ(headers.fields().size(), 2u);
  headers.remove("CONTENT-TYPE");
  EXPECT_EQ(headers.get("Content-Type"), std::nullopt);
}

}  // namespace
