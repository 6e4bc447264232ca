// libFuzzer target over what the web front reads from the machine's other programs and pages,
// over a real loopback connection: either raw HTTP bytes (requests of any form, pipelined,
// uploads, WebSocket upgrades), or a page's WebSocket messages after a proper upgrade. In the
// input, "@PORT", "@TOKEN", "@IMPORTER" and "@BUTTON" stand for the server's port and token and
// the uids of a presented file importer and a button, so that the fuzzer reaches past the
// checks. Whatever arrives, the server closes the connection once the client has sent all and
// shut its side, and keeps serving: a fresh request for the window still gets it.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "platform/MainLoop.h"
#include "platform/ui/Host.h"
#include "platform/ui/View.h"
#include "platform/web/FileImporter.h"
#include "platform/web/WebFront.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace asio = boost::asio;
namespace ui = platform::ui;
namespace web = platform::web;
using asio::ip::tcp;

namespace {

const std::string token(48, 'a');

struct World {
  platform::MainLoop loop;
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("larkspire-web-front-fuzz-" + std::to_string(::getpid()));
  bool importing = true;
  std::string text;
  bool flag = false;
  int taps = 0;
  ui::Host host{ui::VStack({})};
  std::unique_ptr<web::WebFront> front;
  std::string importer, button;

  World() {
    std::filesystem::create_directories(folder / "uploads");
    std::ofstream(folder / "morphdom.js") << "window.morphdom = function () {};";
    std::ofstream(folder / "page.html") << "<html><head></head><body>page</body></html>";
    host.show(ui::VStack({
        web::fileImporter(ui::Text("Import"), ui::bind(importing), {"onnx"},
                          [this](std::string path) {  // an upload's file, or why it was refused
                            const auto upload = std::filesystem::path(path).parent_path();
                            std::error_code ec;
                            if (upload.parent_path() == folder / "uploads") std::filesystem::remove_all(upload, ec);
                          }),
        ui::Button("Tap", [this] { ++taps; }),
        ui::TextField("Name", ui::bind(text)),
        ui::Toggle("Flag", ui::bind(flag)),
    }));
    host.render();
    const auto& children = host.window().node().children[0].node().children;
    importer = children[0].node().uid;
    button = children[1].node().uid;
    web::WebFrontOptions options;
    options.token = token;
    options.scriptsDir = folder;
    options.resourcesDir = folder;
    options.uploadFolder = folder / "uploads";
    front = std::make_unique<web::WebFront>(options);
    front->addWindow("/", host);
    front->start();
  }
};

World& world() {
  static World* w = new World;  // lives to the end of the process, as libFuzzer does
  return *w;
}

std::string replaced(std::string text) {
  auto& w = world();
  const std::pair<std::string_view, std::string> marks[] = {
      {"@PORT", std::to_string(w.front->port())}, {"@TOKEN", token}, {"@IMPORTER", w.importer}, {"@BUTTON", w.button}};
  for (const auto& [mark, value] : marks)
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  return text;
}

// A masked client text frame (the mask is zero: the bytes go as they are).
std::string frame(std::string_view payload, std::uint8_t opcode = 0x1) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  out.append(4, '\0');
  out += payload;
  return out;
}

// One connection: `bytes` written, the sending side shut, everything read to the end.
struct Client : std::enable_shared_from_this<Client> {
  explicit Client(std::string bytes) : bytes(std::move(bytes)) {}
  tcp::socket socket{world().loop.context()};
  std::string bytes;
  std::string received;
  std::array<char, 16384> buffer{};
  bool done = false;

  void start() {
    const tcp::endpoint server(asio::ip::address_v4::loopback(), world().front->port());
    socket.async_connect(server, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->finish();
      asio::async_write(self->socket, asio::buffer(self->bytes), [self](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        self->socket.shutdown(tcp::socket::shutdown_send, ignored);
        self->read();
      });
    });
  }
  void read() {
    socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      if (ec) return self->finish();
      if (self->received.size() < 4096) self->received.append(self->buffer.data(), n);
      self->read();
    });
  }
  void finish() {
    boost::system::error_code ignored;
    socket.close(ignored);
    done = true;
  }
};

std::string exchange(std::string bytes) {
  auto client = std::make_shared<Client>(std::move(bytes));
  client->start();
  if (!world().loop.runUntil([&] { return client->done; }, std::chrono::seconds(8))) __builtin_trap();
  return client->received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  if (!w.importing) {  // an upload was taken: the importer is presented again
    w.importing = true;
    w.host.render();
  }
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.byte();
  std::string bytes;
  if (choice % 2 == 0) {
    bytes = replaced(std::string(in.rest()));
  } else {
    // A page's socket: the upgrade, then each message (a length byte, 0 for the rest, then the
    // bytes), then a close.
    bytes = replaced("GET /ws?page=/&t=@TOKEN HTTP/1.1\r\nHost: 127.0.0.1:@PORT\r\nOrigin: http://127.0.0.1:@PORT\r\n"
                     "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    while (!in.empty()) {
      const std::size_t length = in.byte();
      bytes += frame(replaced(std::string(length == 0 ? in.rest() : in.take(length))));
    }
    bytes += frame("", 0x8);
  }
  (void)exchange(std::move(bytes));
  // Still serving: the window for the next one who asks.
  const std::string page = exchange(replaced("GET /?t=@TOKEN HTTP/1.1\r\nHost: 127.0.0.1:@PORT\r\nConnection: close\r\n\r\n"));
  if (!page.starts_with("HTTP/1.1 200")) __builtin_trap();
  return 0;
}
