// libFuzzer target over the HTTP client's reading of a reply, from a real loopback peer: the
// peer reads the request's head, answers with the input's bytes (in pieces of the sizes the
// input gives) and closes. However the reply is formed, the exchange ends in a response or a
// TransportError, within the client's bounds: a body read whole is never longer than the limit,
// a line never longer than the line limit, and a download leaves a file only for a whole 2xx
// body. Redirects are not followed, so the client dials nothing but the peer.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/net/HttpClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace platform;
using namespace platform::net;

namespace {

constexpr std::uint64_t maxBody = 4096;
constexpr std::size_t maxLine = 256;

struct World {
  MainLoop loop;
  tcp::acceptor acceptor{loop.context(), {asio::ip::address_v4::loopback(), 0}};
  HttpClient client{HttpClient::Options{.maxBodyBytes = maxBody, .maxLineBytes = maxLine}};
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("larkspire-http-client-fuzz-" + std::to_string(::getpid()));
  World() { std::filesystem::create_directories(folder); }
  ~World() { std::filesystem::remove_all(folder); }
};

World& world() {
  static World* w = new World;  // lives to the end of the process, as libFuzzer does
  return *w;
}

// The peer: one connection, its request head read, then the pieces written and the socket closed.
struct Peer : std::enable_shared_from_this<Peer> {
  explicit Peer(std::vector<std::string> pieces) : pieces(std::move(pieces)) {}
  tcp::socket socket{world().loop.context()};
  asio::streambuf head;
  std::vector<std::string> pieces;
  std::size_t next = 0;
  bool done = false;

  void start() {
    world().acceptor.async_accept(socket, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->finish();
      asio::async_read_until(self->socket, self->head, "\r\n\r\n",
                             [self](boost::system::error_code, std::size_t) { self->write(); });
    });
  }
  void write() {
    if (next == pieces.size()) return finish();
    asio::async_write(socket, asio::buffer(pieces[next++]), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->write();
    });
  }
  void finish() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    done = true;
  }
};

enum class Way { send, head, lines, chunks, download };

Async<void> exchange(Way way, HttpRequest request, bool& ended) {
  auto& w = world();
  const auto file = w.folder / "download";
  try {
    switch (way) {
      case Way::send:
      case Way::head: {
        HttpResponse response = co_await w.client.send(request);
        if (response.body.size() > maxBody) __builtin_trap();
        if (way == Way::head && !response.body.empty()) __builtin_trap();
        break;
      }
      case Way::lines: {
        auto stream = co_await w.client.open(request);
        while (auto line = co_await stream->nextLine())
          if (line->size() > maxLine) __builtin_trap();
        break;
      }
      case Way::chunks: {
        auto stream = co_await w.client.open(request);
        while (auto chunk = co_await stream->nextChunk()) (void)chunk;
        break;
      }
      case Way::download: {
        HttpResponse response = co_await w.client.download(request, file);
        std::error_code ec;
        const bool kept = std::filesystem::exists(file, ec);
        if (kept != (response.status >= 200 && response.status <= 299)) __builtin_trap();
        break;
      }
    }
  } catch (const TransportError&) {
    std::error_code ec;
    if (way == Way::download && std::filesystem::exists(file, ec)) __builtin_trap();  // a failure leaves no file
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // Nothing else is left beside it: no part of a download outlives its exchange.
  if (std::filesystem::directory_iterator(w.folder, ec) != std::filesystem::directory_iterator()) __builtin_trap();
  ended = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.byte();
  const auto way = static_cast<Way>(choice % 5);
  // The reply in pieces: each a length byte (0: the rest), then that many bytes.
  std::vector<std::string> pieces;
  while (!in.empty()) {
    const std::size_t length = in.byte();
    pieces.emplace_back(length == 0 ? in.rest() : in.take(length));
  }
  auto peer = std::make_shared<Peer>(std::move(pieces));
  peer->start();

  HttpRequest request;
  request.method = way == Way::head ? "HEAD" : (choice & 8 ? "POST" : "GET");
  if (request.method == "POST") request.body = "{}";
  request.url = "http://127.0.0.1:" + std::to_string(w.acceptor.local_endpoint().port()) + "/reply";
  request.maxRedirects = 0;
  request.timeout = std::chrono::seconds(5);
  bool ended = false;
  Task task = Task::spawn(exchange(way, std::move(request), ended));
  if (!w.loop.runUntil([&] { return ended && peer->done; }, std::chrono::seconds(8))) __builtin_trap();
  return 0;
}
