#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"
#include "platform/MediaPlayer.h"
#include "platform/OpenURL.h"
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/ui/Format.h"
#include "platform/ui/Host.h"
#include "platform/ui/Outline.h"
#include "platform/web/FileImporter.h"
#include "platform/web/HtmlDiff.h"
#include "platform/web/HtmlRenderer.h"
#include "platform/web/WebFront.h"
#include "platform/web/WebPage.h"
#include "support/KeptAside.h"
#include "support/OtherUsers.h"
#include "support/SamplePictures.h"
#include "support/TempFolder.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace ui = platform::ui;
namespace web = platform::web;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A blocking client on its own thread, while the test's main loop serves.
class WebFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("larkspire-web-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "morphdom.js") << "window.morphdom = function () {};";
    front_ = startFront({});
  }

  // A web front serving host_ at "/", with the test's scripts and resources.
  std::unique_ptr<web::WebFront> startFront(web::WebFrontOptions options) {
    options.resourcesDir = dir_;
    options.scriptsDir = dir_;
    auto front = std::make_unique<web::WebFront>(options);
    front->addWindow("/", host_);
    front->start();
    return front;
  }
  void TearDown() override {
    front_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs `fn` on a client thread while the main loop turns; returns its result.
  template <class Fn>
  auto client(Fn fn) {
    auto result = std::async(std::launch::async, std::move(fn));
    EXPECT_TRUE(loop_.runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }

  // Sends one request over a fresh connection and reads the answer.
  http::response<http::string_body> exchange(http::request<http::string_body> req) {
    auto port = front_->port();
    if (req.find(http::field::host) == req.end()) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.prepare_payload();
    return client([port, req = std::move(req)] {
      asio::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
      http::write(stream, req);
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(stream, buffer, res);
      return res;
    });
  }

  http::response<http::string_body> get(std::string target, http::fields extra = {}) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    for (const auto& f : extra) req.set(f.name_string(), f.value());
    return exchange(std::move(req));
  }

  http::response<http::string_body> post(std::string target, std::string body) {
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.body() = std::move(body);
    return exchange(std::move(req));
  }

  std::string withToken(std::string target) {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "t=" + front_->token();
  }

  // host_ showing a presented file importer that keeps each outcome in `outcomes`; returns the
  // importer's uid.
  std::string showImporter(bool& importing, std::vector<web::PickedFile>& outcomes) {
    host_.show(web::fileImporter(ui::Text("Models"), ui::bind(importing), {"onnx"},
                                 std::function<void(web::PickedFile)>([&](web::PickedFile p) { outcomes.push_back(p); })));
    return host_.window().node().children[0].node().uid;
  }

  // A second web front, whose uploads land in `folder`.
  std::unique_ptr<web::WebFront> uploadsInto(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    web::WebFrontOptions options;
    options.uploadFolder = folder;
    return startFront(options);
  }

  // The uid of the node with accessibility id `id` in the window.
  std::string uidOf(const std::string& id) {
    std::string uid;
    std::function<void(const ui::Node&)> visit = [&](const ui::Node& n) {
      if (n.id == id) uid = n.uid;
      for (const auto& c : n.children) visit(c.node());
    };
    visit(host_.window().node());
    return uid;
  }

  std::string ownOrigin() const { return "http://127.0.0.1:" + std::to_string(front_->port()); }

  platform::MainLoop loop_;
  int taps_ = 0;
  ui::Host host_{ui::VStack({ui::Text("Taps: " + std::to_string(taps_)), ui::Button("Tap me", [] {})})};
  std::filesystem::path dir_;
  std::unique_ptr<web::WebFront> front_;
};

// The window goes only to a request with the token. A page asked for without one comes without
// the window (its script brings the token it keeps); a wrong token, or the cookie that builds
// before this one set, gets nothing.
TEST_F(WebFrontTest, RequestsWithoutTheTokenAreRefused) {
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    http::status status;
    bool window;
    bool refusedPage = false;  // the app's page saying what to do, with no script
  };
  const std::string token = front_->token();
  const std::string wrong(token.size(), '0');
  const std::vector<Case> cases{
      {"the token in the address", withToken("/"), {}, http::status::ok, true},
      {"the token in a header", "/", {{"Authorization", "Bearer " + token}}, http::status::ok, true},
      {"no token", "/", {}, http::status::ok, false},
      {"no token, the car's window", "/carplay", {}, http::status::ok, false},
      {"a wrong token", "/?t=" + wrong, {}, http::status::forbidden, false, true},
      {"a wrong token, the car's window", "/carplay?t=" + wrong, {}, http::status::forbidden, false, true},
      {"a token cut short", "/?t=" + token.substr(1), {}, http::status::forbidden, false, true},
      {"a wrong token in a header", "/", {{"Authorization", "Bearer " + wrong}}, http::status::forbidden, false, true},
      {"the token in a header of another scheme", "/", {{"Authorization", "Basic " + token}}, http::status::forbidden, false, true},
      {"a wrong token from another site", "/?t=" + wrong, {{"Origin", "http://127.0.0.1:1"}}, http::status::forbidden, false},
      {"a wrong token for a file", "/video?id=x&t=" + wrong, {}, http::status::forbidden, false},
      {"the old cookie", "/", {{"Cookie", "larkspire_token_" + std::to_string(front_->port()) + "=" + token}}, http::status::ok, false},
      {"the old cookie, for a file", "/video?id=x", {{"Cookie", "larkspire_token_" + std::to_string(front_->port()) + "=" + token}}, http::status::forbidden, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::fields fields;
    for (const auto& [name, value] : c.fields) fields.set(name, value);
    auto res = get(c.target, fields);
    EXPECT_EQ(res.result(), c.status);
    EXPECT_EQ(res.body().find("Taps: 0") != std::string::npos, c.window);
    if (res.result() == http::status::forbidden) {
      EXPECT_EQ(res.body().find("The app does not take this address's token: open the address it printed.") != std::string::npos,
                c.refusedPage);
      EXPECT_EQ(res.body().find("<script") != std::string::npos, false);
    }
    if (res.result() == http::status::ok) {
      EXPECT_THAT(res.body(), HasSubstr("<main id=\"window\">"));
      // The cookie of older builds goes: browsers send it to every port of 127.0.0.1.
      EXPECT_EQ(std::string(res[http::field::set_cookie]), "larkspire_token_" + std::to_string(front_->port()) + "=; Path=/; Max-Age=0");
    }
  }
  EXPECT_THAT(front_->address(), HasSubstr("http://127.0.0.1:" + std::to_string(front_->port()) + "/?t="));
}

TEST_F(WebFrontTest, CarPlayAndWidgetsServeAnEmptyPageUntilFilled) {
  auto carplay = get(withToken("/carplay"));
  EXPECT_EQ(carplay.result(), http::status::ok);
  EXPECT_THAT(carplay.body(), HasSubstr("data-page=\"/carplay\""));
  EXPECT_EQ(get(withToken("/widgets")).result(), http::status::ok);
  EXPECT_EQ(get(withToken("/nothing")).result(), http::status::not_found);
}

// A page's socket: keeps the window's text as the page does, from whole renders and edits.
struct Socket {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  websocket::response_type handshake;
  std::string shown;
  std::uint64_t seq = 0;
  std::size_t received = 0;  // payload bytes of every message read
  std::vector<nlohmann::json> skipped;  // the messages nextWindow() read past
  std::string read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    received += buffer.size();
    return beast::buffers_to_string(buffer.data());
  }
  // Reads messages until one of `type` comes.
  nlohmann::json next(const std::string& type) {
    for (;;) {
      auto msg = nlohmann::json::parse(read());
      if (msg["type"] == type) return msg;
    }
  }
  // Reads messages until the next render, whole or edits, and applies it as the page would.
  nlohmann::json nextWindow() {
    for (;;) {
      auto msg = nlohmann::json::parse(read());
      if (msg["type"] == "render") {
        shown = msg["html"].get<std::string>();
      } else if (msg["type"] == "patch") {
        EXPECT_EQ(msg["seq"].get<std::uint64_t>(), seq + 1);
        std::vector<web::HtmlEdit> edits;
        for (const auto& op : msg["ops"]) {
          if (op.is_string()) edits.push_back({.text = op.get<std::string>()});
          else edits.push_back({.copy = true, .from = op[0].get<std::size_t>(), .length = op[1].get<std::size_t>()});
        }
        auto rebuilt = web::applyHtmlEdits(shown, edits);
        EXPECT_TRUE(rebuilt.has_value());
        shown = rebuilt.value_or("");
      } else {
        skipped.push_back(std::move(msg));
        continue;
      }
      seq = msg["seq"].get<std::uint64_t>();
      return msg;
    }
  }
  // What the person does carries when it was made, as the page stamps it, on a clock of this
  // machine's (the page's and the app's monotonic clocks here are the same) unless given.
  void send(nlohmann::json msg) {
    if ((msg["type"] == "event" || msg["type"] == "history") && !msg.contains("at")) msg["at"] = nowMs();
    ws.write(asio::buffer(msg.dump()));
  }
  static double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

std::unique_ptr<Socket> connect(std::uint16_t port, const std::string& target, bool compress = false) {
  auto s = std::make_unique<Socket>();
  if (compress) {
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    s->ws.set_option(deflate);
  }
  beast::get_lowest_layer(s->ws).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  s->ws.handshake(s->handshake, "127.0.0.1:" + std::to_string(port), target);
  return s;
}

// The page's socket carries the token as a subprotocol (a page's script can set no other header
// on it); the server picks its own, and refuses a socket without the token before any window.
TEST_F(WebFrontTest, WebSocketNeedsTheToken) {
  auto port = front_->port();
  const std::string token = front_->token();
  struct Case {
    std::string name;
    std::string protocols;  // empty: none offered
    std::string target;
    bool opens;
  };
  const std::vector<Case> cases{
      {"the token as a subprotocol", "larkspire, larkspire-token." + token, "/ws?page=/", true},
      {"the token first", "larkspire-token." + token + ",larkspire", "/ws?page=/", true},
      {"a program's token in the address", "", "/ws?page=/&t=" + token, true},
      {"no token", "", "/ws?page=/", false},
      {"only the subprotocol", "larkspire", "/ws?page=/", false},
      {"a wrong token", "larkspire, larkspire-token." + std::string(token.size(), '0'), "/ws?page=/", false},
      {"the token cut short", "larkspire, larkspire-token." + token.substr(2), "/ws?page=/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = client([&]() -> std::optional<std::string> {
      Socket s;
      if (!c.protocols.empty())
        s.ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& req) { req.set(http::field::sec_websocket_protocol, c.protocols); }));
      beast::get_lowest_layer(s.ws).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
      try {
        s.ws.handshake(s.handshake, "127.0.0.1:" + std::to_string(port), c.target);
        s.nextWindow();
        return std::string(s.handshake[http::field::sec_websocket_protocol]);
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), websocket::error::upgrade_declined);
        return std::nullopt;
      }
    });
    EXPECT_EQ(picked.has_value(), c.opens);
    if (picked) EXPECT_EQ(*picked, c.protocols.empty() ? "" : "larkspire");
  }
}

TEST_F(WebFrontTest, EventsGoBackByIdAndTheNewRenderComesOut) {
  int taps = 0;
  std::string query = "draft";
  // The body is built from the live values at each render.
  struct Counter : ui::Screen {
    int& taps;
    std::string& query;
    Counter(int& t, std::string& q) : taps(t), query(q) {}
    ui::View body() override {
      return ui::VStack({ui::Text("Taps: " + std::to_string(taps)), ui::Button("Tap me", [this] { ++taps; }).id("tap"),
                         ui::TextField("Query", ui::bind(query)).id("query")});
    }
  };
  host_.show(ui::make<Counter>(std::ref(taps), std::ref(query)));
  std::string tapUid, fieldUid;
  std::function<void(const ui::Node&)> visit = [&](const ui::Node& n) {
    if (n.id == "tap") tapUid = n.uid;
    if (n.id == "query") fieldUid = n.uid;
    for (const auto& c : n.children) visit(c.node());
  };
  visit(host_.window().node());
  ASSERT_FALSE(tapUid.empty());

  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  EXPECT_THAT(socket->shown, HasSubstr("Taps: 0"));
  EXPECT_EQ(front_->connectedPages(), 1u);

  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", tapUid}, {"kind", "tap"}});
    return socket->nextWindow();
  });
  EXPECT_EQ(taps, 1);
  EXPECT_THAT(socket->shown, HasSubstr("Taps: 1"));

  // A tap made on a render this socket never sent (one the page kept from an earlier socket,
  // or none named) is dropped; the next one on a render it sent counts.
  client([&] {
    socket->send({{"type", "event"}, {"id", tapUid}, {"kind", "tap"}});
    socket->send({{"type", "event"}, {"seq", 0}, {"id", tapUid}, {"kind", "tap"}});
    socket->send({{"type", "event"}, {"seq", 1000}, {"id", tapUid}, {"kind", "tap"}});
    socket->send({{"type", "event"}, {"seq", "1"}, {"id", tapUid}, {"kind", "tap"}});
    socket->send({{"type", "event"}, {"seq", 2}, {"id", tapUid}, {"kind", "tap"}});
    return socket->nextWindow();
  });
  EXPECT_EQ(taps, 2);
  EXPECT_THAT(socket->shown, HasSubstr("Taps: 2"));

  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", fieldUid}, {"kind", "setText"}, {"text", "<b>Coast</b>"}});
    return socket->nextWindow();
  });
  EXPECT_EQ(query, "<b>Coast</b>");

  // Events the page can't mean are dropped: unknown ids, kinds and malformed messages.
  std::string before = socket->shown;
  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", "nope"}, {"kind", "tap"}});
    socket->send({{"type", "event"}, {"seq", 1}, {"id", tapUid}, {"kind", "explode"}});
    socket->ws.write(asio::buffer(std::string("{not json")));
    return socket->nextWindow();  // the refused tap puts the page back
  });
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(socket->shown, before);

  EXPECT_EQ(host_.scenePhase(), ui::ScenePhase::active);
  client([&] {
    socket->send({{"type", "phase"}, {"value", "background"}});
    return 0;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return host_.scenePhase() == ui::ScenePhase::background; }));

  client([&] {
    socket->ws.close(websocket::close_code::normal);
    return 0;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return front_->connectedPages() == 0; }));
}

// The page's clock is not the app's: pings bound the offset, and what the person did that
// comes more than about 2 s after it was made (a line held it, the app was stopped, the page's
// own thread was busy) does nothing, and the page is told so; a field's text is taken whenever
// it comes, as the field shows it.
TEST_F(WebFrontTest, WhatThePersonDidThatComesLongAfterItWasMadeIsDropped) {
  int taps = 0;
  std::string query, searched;
  struct Counter : ui::Screen {
    int& taps;
    std::string& query;
    std::string& searched;
    Counter(int& t, std::string& q, std::string& s) : taps(t), query(q), searched(s) {}
    ui::View body() override {
      return ui::VStack({ui::Text("Taps: " + std::to_string(taps)), ui::Button("Tap me", [this] { ++taps; }).id("tap"),
                         ui::TextField("Where to?", ui::bind(query)).id("query"),
                         ui::List({ui::Text("Searched: " + searched)}).searchable(ui::bind(searched)).id("list")});
    }
  };
  host_.show(ui::make<Counter>(std::ref(taps), std::ref(query), std::ref(searched)));
  const std::string tapUid = uidOf("tap");
  const std::string fieldUid = uidOf("query");
  const std::string listUid = uidOf("list");
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  // The page's clock reads 7 s less than the app's.
  auto page = [] { return Socket::nowMs() - 7000; };
  const auto pong = client([&] {
    socket->send({{"type", "ping"}, {"id", 1}, {"at", page()}});
    return socket->next("pong");
  });
  EXPECT_EQ(pong["id"], 1);
  ASSERT_TRUE(pong["app"].is_number());
  auto tap = [&](std::optional<double> madeAgo) {
    nlohmann::json event{{"type", "event"}, {"seq", socket->seq}, {"id", tapUid}, {"kind", "tap"}};
    if (madeAgo) event["at"] = page() - *madeAgo;
    socket->ws.write(asio::buffer(event.dump()));
  };
  client([&] {
    socket->send({{"type", "ping"}, {"id", 2}, {"at", page()}, {"heard", {pong["app"], page()}}});
    socket->next("pong");
    tap(0);
    return socket->nextWindow();
  });
  EXPECT_EQ(taps, 1);
  // Made 2.5 s ago, made at no time it says, and a Back made 3 s ago: each is dropped, the page
  // is told what was not sent and how late it came, and it is sent the window again to undo
  // what it showed of it.
  const auto late = client([&] {
    // What the page hears before the window that comes again.
    std::vector<nlohmann::json> told;
    auto heard = [&] {
      socket->nextWindow();
      told.insert(told.end(), socket->skipped.begin(), socket->skipped.end());
      socket->skipped.clear();
    };
    socket->skipped.clear();
    tap(2500);
    heard();
    tap(std::nullopt);
    heard();
    socket->ws.write(asio::buffer(nlohmann::json{{"type", "history"}, {"seq", socket->seq}, {"go", -1}, {"at", page() - 3000}}.dump()));
    heard();
    return told;
  });
  EXPECT_EQ(taps, 1);
  ASSERT_EQ(late.size(), 3u);
  for (const auto& msg : late) ASSERT_EQ(msg["type"], "late") << msg.dump();
  EXPECT_EQ(late[0]["what"], "event");
  EXPECT_EQ(late[0]["id"], tapUid);
  EXPECT_EQ(late[0]["kind"], "tap");
  ASSERT_TRUE(late[0]["ms"].is_number());
  EXPECT_GE(late[0]["ms"].get<double>(), 2500);
  EXPECT_LT(late[0]["ms"].get<double>(), 2500 + 2000);
  EXPECT_FALSE(late[1].contains("ms"));
  EXPECT_EQ(late[1]["kind"], "tap");
  EXPECT_EQ(late[2]["what"], "history");
  EXPECT_EQ(late[2]["go"], -1);
  EXPECT_GE(late[2]["ms"].get<double>(), 3000);
  // Text typed into a field or a search field 3 s ago, held up on the way, is what the fields
  // show: it is taken, and nothing is said of it.
  client([&] {
    socket->send({{"type", "event"}, {"seq", socket->seq}, {"id", fieldUid}, {"kind", "setText"}, {"text", "Ferry"},
                  {"at", page() - 3000}});
    socket->send({{"type", "event"}, {"seq", socket->seq}, {"id", listUid}, {"kind", "search"}, {"text", "Pier 39"},
                  {"at", page() - 3000}});
    socket->skipped.clear();
    // A window after each (a dropped one would bring the window again, unchanged).
    for (int i = 0; i < 2 && socket->shown.find("Searched: Pier 39") == std::string::npos; ++i) socket->nextWindow();
    return 0;
  });
  for (const auto& msg : socket->skipped) EXPECT_NE(msg["type"], "late") << msg.dump();
  EXPECT_EQ(query, "Ferry");
  EXPECT_EQ(searched, "Pier 39");
  // Held up a second, within the limit: it counts.
  client([&] {
    tap(1000);
    return socket->nextWindow();
  });
  EXPECT_EQ(taps, 2);
}

TEST_F(WebFrontTest, WebPagesGetTheirStartScriptAndScriptsInOrder) {
  {
    std::ofstream page(dir_ / "navigation.html");
    page << "<html><head><title>Nav</title></head><body>map</body></html>";
  }
  web::WebPage page("navigation.html");
  page.addUserScript("window.bridge = 1; // </script><b>");
  std::vector<bool> windowChanges;
  int loads = 0;
  page.onWindowChange([&](bool in) { windowChanges.push_back(in); });
  page.onLoadFinished([&] { ++loads; });
  host_.show(ui::VStack({page.view()}));

  auto served = get(withToken("/web/navigation.html?frame=" + page.key()));
  EXPECT_EQ(served.result(), http::status::ok);
  std::string body = served.body();
  auto head = body.find("<head><script>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_THAT(body, HasSubstr("window.bridge = 1; // <\\/script><b>"));
  EXPECT_LT(body.find("window.bridge"), body.find("<title>"));
  EXPECT_EQ(get(withToken("/web/..%2Fsecret")).result(), http::status::not_found);
  EXPECT_EQ(get(withToken("/web/.hidden")).result(), http::status::not_found);

  // A page shows the frames of the window its socket brings from the moment it draws it: the
  // script waiting goes to it after the window, and the page's own report changes nothing.
  page.evaluateJavaScript("one()");
  EXPECT_FALSE(page.isInWindow());
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  EXPECT_THAT(socket->shown, HasSubstr("data-frame=\"" + page.key() + "\""));
  EXPECT_TRUE(page.isInWindow());
  auto evals = client([&] {
    socket->send({{"type", "frame"}, {"frame", page.key()}, {"state", "shown"}});
    return socket->next("eval");
  });
  EXPECT_EQ(evals["js"], "one()");
  page.evaluateJavaScript("two()");
  page.evaluateJavaScript("three()");
  auto order = client([&] {
    auto a = socket->next("eval")["js"].get<std::string>();
    auto b = socket->next("eval")["js"].get<std::string>();
    socket->send({{"type", "frame"}, {"frame", page.key()}, {"state", "loaded"}});
    return a + "," + b;
  });
  EXPECT_EQ(order, "two(),three()");
  EXPECT_TRUE(loop_.runUntil([&] { return loads == 1; }));

  client([&] {
    socket->ws.close(websocket::close_code::normal);
    return 0;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return !page.isInWindow(); }));
  EXPECT_EQ(windowChanges, (std::vector<bool>{true, false}));
}

// A page served with its window draws its web views as it parses it: they count as shown from
// the serving, so what they start is under way (and said) in the window served, until the page's
// socket counts them itself, or for 10 s when none comes.
TEST_F(WebFrontTest, AServedPagesWebViewsCountAsShownUntilItsSocketComes) {
  platform::VirtualClock clock;
  platform::ScopedClock installed(clock);
  std::ofstream(dir_ / "preview.html") << "<html><body>preview</body></html>";
  web::WebPage page("preview.html");
  // The window says whether the page is in a window, as a live link's state would.
  struct Shows : ui::Screen {
    web::WebPage& page;
    explicit Shows(web::WebPage& p) : page(p) {}
    ui::View body() override {
      return ui::VStack({ui::Text(page.isInWindow() ? "Attached" : "Detached"), page.view()});
    }
  };
  bool attached = false;
  std::vector<bool> windowChanges;
  page.onWindowChange([&](bool in) {
    windowChanges.push_back(in);
    attached = in;
  });
  host_.show(ui::make<Shows>(std::ref(page)));
  EXPECT_FALSE(page.isInWindow());

  EXPECT_THAT(get(withToken("/")).body(), HasSubstr("Attached"));
  EXPECT_TRUE(attached);
  clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(loop_.runUntil([&] { return !attached; }));

  // Served, then its socket: the view stays shown throughout, and goes with the socket.
  EXPECT_THAT(get(withToken("/")).body(), HasSubstr("Attached"));
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  EXPECT_THAT(socket->shown, HasSubstr("Attached"));
  clock.advance(std::chrono::seconds(10));  // the hold's time passes: the socket holds it now
  EXPECT_TRUE(attached);
  client([&] {
    socket->ws.close(websocket::close_code::normal);
    return 0;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return !attached; }));
  EXPECT_EQ(windowChanges, (std::vector<bool>{true, false, true, false}));
}

TEST_F(WebFrontTest, VideoIsServedInRanges) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  {
    std::ofstream f(dir_ / "drive.mp4", std::ios::binary);
    f << bytes;
  }
  host_.show(ui::VideoPlayer((dir_ / "drive.mp4").string()).id("video"));
  std::string uid = host_.window().node().children[0].node().uid;

  http::fields range;
  range.set(http::field::range, "bytes=10-19");
  auto part = get(withToken("/video?id=" + uid), range);
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), bytes.substr(10, 10));
  EXPECT_EQ(part[http::field::content_range], "bytes 10-19/1000");
  EXPECT_EQ(part[http::field::content_type], "video/mp4");

  range.set(http::field::range, "bytes=990-");
  EXPECT_EQ(get(withToken("/video?id=" + uid), range).body(), bytes.substr(990));
  range.set(http::field::range, "bytes=5000-");
  EXPECT_EQ(get(withToken("/video?id=" + uid), range).result(), http::status::range_not_satisfiable);
  EXPECT_EQ(get(withToken("/video?id=nope")).result(), http::status::not_found);
}

TEST_F(WebFrontTest, ShareLinkTextIsADownloadNamedAfterItsTitle) {
  struct Case {
    const char* title;
    const char* disposition;
  };
  for (const Case& c : {Case{"Torvane Logs", "attachment; filename=\"Torvane Logs.txt\"; filename*=UTF-8''Torvane%20Logs.txt"},
                        Case{"Torvane Benchmark", "attachment; filename=\"Torvane Benchmark.txt\"; filename*=UTF-8''Torvane%20Benchmark.txt"},
                        Case{"../Trip: \"home\"", "attachment; filename=\"Trip_ _home_.txt\"; filename*=UTF-8''Trip_%20_home_.txt"},
                        Case{"", "attachment; filename=\"Shared Text.txt\"; filename*=UTF-8''Shared%20Text.txt"}}) {
    host_.show(ui::ShareLink("Drive of 3 km", c.title).id("share"));
    std::string uid = host_.window().node().children[0].node().uid;
    auto res = get(withToken("/share?id=" + uid));
    EXPECT_EQ(res.result(), http::status::ok) << c.title;
    EXPECT_EQ(res.body(), "Drive of 3 km");
    EXPECT_EQ(std::string(res[http::field::content_disposition]), c.disposition);
  }
}

TEST_F(WebFrontTest, ADisabledShareLinkHandsOverNothing) {
  // Disabled itself, or inside a disabled view: the page shows no link to follow, and the
  // address of one asked for anyway gives nothing.
  for (bool onTheContainer : {false, true}) {
    ui::View link = ui::ShareLink("Nothing to see", "Torvane Logs").id("share");
    host_.show(onTheContainer ? ui::VStack({link}).disabled(true) : link.disabled(true));
    const ui::Node& shown = host_.window().node().children[0].node();
    std::string uid = onTheContainer ? shown.children[0].node().uid : shown.uid;
    EXPECT_TRUE(host_.disabled(uid));
    auto res = get(withToken("/share?id=" + uid));
    EXPECT_EQ(res.result(), http::status::conflict) << onTheContainer;
    EXPECT_NE(res.body(), "Nothing to see");
    auto page = get(withToken("/"));
    EXPECT_THAT(page.body(), Not(HasSubstr("href=\"/share?id=")));
    EXPECT_THAT(page.body(), HasSubstr("aria-disabled=\"true\""));
  }
}

TEST_F(WebFrontTest, ASharedTextThatNamesAFileIsStillText) {
  // A log line or a note may be a path; what is handed over is the text, never the file.
  const auto file = std::filesystem::temp_directory_path() / ("share-text-" + std::to_string(::getpid()));
  {
    std::ofstream out(file);
    out << "private contents";
  }
  for (const std::string& text : {file.string(), "file://" + file.string(), std::string("/etc/hostname")}) {
    host_.show(ui::ShareLink(text, "Share").id("share"));
    std::string uid = host_.window().node().children[0].node().uid;
    auto res = get(withToken("/share?id=" + uid));
    EXPECT_EQ(res.result(), http::status::ok) << text;
    EXPECT_EQ(res.body(), text);
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  }
  std::filesystem::remove(file);
}

TEST_F(WebFrontTest, APictureOfBytesIsServedByItsHashWithItsOwnTypeToThePageWithTheToken) {
  auto picture = ui::ImageBytes::decode(larkspire::testing::samplePng());
  host_.show(ui::VStack({ui::Text("Still"), ui::Image(picture).resizable().scaledToFill()}));
  auto page = get(withToken("/"));
  EXPECT_THAT(page.body(), HasSubstr("src=\"/image/" + picture.hash() + "?c="));

  auto res = get(withToken("/image/" + picture.hash()));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), larkspire::testing::samplePng());
  EXPECT_EQ(res[http::field::content_type], "image/png");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res["Content-Security-Policy"], "default-src 'none'; sandbox");

  EXPECT_EQ(get("/image/" + picture.hash()).result(), http::status::forbidden);
  EXPECT_EQ(get(withToken("/image/" + std::string(64, '0'))).result(), http::status::not_found);
  EXPECT_EQ(get(withToken("/image/")).result(), http::status::not_found);
  // Bytes that are no picture never become one, so nothing can serve them as one.
  EXPECT_THROW(ui::ImageBytes::decode("<svg onload=\"alert(1)\"/>"), ui::ImageError);

  // Once no window shows it, it is gone.
  host_.show(ui::Text("No picture"));
  EXPECT_EQ(get(withToken("/image/" + picture.hash())).result(), http::status::not_found);
}

TEST_F(WebFrontTest, SharedBytesAreADownloadUnderTheirCleanedName) {
  auto bytes = std::make_shared<const std::string>(std::string("\x00\x01binary\xff", 9));
  host_.show(ui::ShareLink(ui::ShareFile(bytes, "../crash \"report\"\n\xc3\xa9.bin"), "Share report").id("share"));
  std::string uid = host_.window().node().children[0].node().uid;
  auto res = get(withToken("/share?id=" + uid));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), *bytes);
  EXPECT_EQ(res[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(std::string(res[http::field::content_disposition]),
            "attachment; filename=\"crash _report___.bin\"; filename*=UTF-8''crash%20_report__%C3%A9.bin");
}

TEST_F(WebFrontTest, AnUploadLandsInATemporaryFolderAndGoesToTheImporter) {
  bool importing = false;
  std::string imported;
  host_.show(web::fileImporter(ui::Text("Models"), ui::bind(importing), {"onnx"},
                               [&](std::string path) { imported = std::move(path); }));
  std::string uid = host_.window().node().children[0].node().uid;
  // Not presented: nothing takes the file.
  EXPECT_EQ(post(withToken("/upload?id=" + uid + "&name=m.onnx"), "x").result(), http::status::not_found);

  importing = true;
  host_.render();
  EXPECT_EQ(post("/upload?id=" + uid + "&name=m.onnx", "x").result(), http::status::forbidden);
  // The file keeps the picked name; only what could leave its folder is taken off.
  struct Case {
    std::string query;
    std::string file;
  };
  for (const auto& c : std::vector<Case>{
           {"My%20Model%20(June%201%2C%202025).onnx", "My Model (June 1, 2025).onnx"},
           {"%C3%89t%C3%A9%20%231%3B%20%26%20'x'.onnx", "\xC3\x89t\xC3\xA9 #1; & 'x'.onnx"},
           {".hidden.onnx", ".hidden.onnx"},
           {"..%2F..%2Fevil.onnx", "evil.onnx"},
           {"..", "upload"},
           {"a%00b.onnx", "upload"},
           {"", "upload"},
           // Too long: shortened, the extension kept, never inside a character.
           {std::string(194, 'a') + "%C3%A9.onnx", std::string(194, 'a') + ".onnx"},
       }) {
    SCOPED_TRACE(c.query);
    importing = true;
    host_.render();
    imported.clear();
    auto res = post(withToken("/upload?id=" + uid + "&name=" + c.query), "ONNX bytes");
    EXPECT_EQ(res.result(), http::status::no_content);
    ASSERT_FALSE(imported.empty());
    std::filesystem::path path(imported);
    EXPECT_EQ(path.parent_path().parent_path(), std::filesystem::temp_directory_path());
    EXPECT_THAT(path.parent_path().filename().string(), ::testing::StartsWith("larkspire-import-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(path.filename().string(), c.file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ONNX bytes");
    EXPECT_FALSE(importing);
    std::filesystem::remove_all(path.parent_path());
  }
}

// An upload folder another user made, or one anyone may write, takes no upload: the importer
// hears which folder and what to do, and nothing is written in it.
TEST_F(WebFrontTest, AnUploadFolderAnotherUserCouldWriteTakesNoUpload) {
  for (bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "another user's" : "anyone may write");
    if (theirs && !testing_support::canActAsOtherUser()) GTEST_SKIP() << "another user's folder needs root to make";
    testing_support::TempFolder folder("web-uploads");
    const std::filesystem::path uploads = folder / "uploads";
    auto front = uploadsInto(uploads);
    if (theirs)
      ASSERT_EQ(::chown(uploads.c_str(), testing_support::otherUser, testing_support::otherUser), 0);
    else
      std::filesystem::permissions(uploads, std::filesystem::perms::all);
    std::swap(front_, front);
    bool importing = true;
    std::vector<web::PickedFile> outcomes;
    const std::string uid = showImporter(importing, outcomes);
    EXPECT_EQ(post(withToken("/upload?id=" + uid + "&name=m.onnx"), "ONNX bytes").result(),
              http::status::internal_server_error);
    std::swap(front_, front);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_THAT(outcomes[0].error.value_or(""), HasSubstr("The folder " + uploads.string()));
    EXPECT_TRUE(std::filesystem::is_empty(uploads)) << "the upload was written in it";
  }
}

// What a kill cut off is swept when the next web front starts: the upload folders of ended
// processes go; those of running ones, and what is not an upload of this user's, stay.
TEST_F(WebFrontTest, StartingSweepsTheUploadsOfEndedProcesses) {
  testing_support::TempFolder folder("web-uploads");
  const std::string ended = std::to_string(testing_support::endedProcess());
  const std::string running = std::to_string(::getpid());
  const std::vector<std::pair<std::string, bool>> entries = {
      {"larkspire-import-" + ended + "-a1B2c3", true},
      {"larkspire-import-Q1w2E3", true},  // an older run's, unnumbered
      {"larkspire-import-" + running + "-z9Y8x7", false},
      {"other-" + ended + "-a1B2c3", false},
  };
  for (const auto& [name, swept] : entries) {
    std::filesystem::create_directories(folder / name);
    std::ofstream(folder / name / "model.onnx") << "bytes";
  }
  std::ofstream(folder / ("larkspire-import-" + ended + "-file")) << "not a folder";
  auto front = uploadsInto(folder.path());
  for (const auto& [name, swept] : entries) EXPECT_EQ(std::filesystem::exists(folder / name), !swept) << name;
  EXPECT_TRUE(std::filesystem::exists(folder / ("larkspire-import-" + ended + "-file")));
}

TEST_F(WebFrontTest, AnUploadTooLargeIsRefusedBeforeItsBodyAndTheImporterHearsWhy) {
  bool importing = true;
  std::vector<web::PickedFile> outcomes;
  const std::string uid = showImporter(importing, outcomes);
  struct Case {
    std::string name;
    bool token;
    std::size_t heard;
  };
  for (const auto& c : std::vector<Case>{{"without the token", false, 0}, {"with the token", true, 1}}) {
    SCOPED_TRACE(c.name);
    importing = true;
    host_.render();
    std::string target = "/upload?id=" + uid + "&name=big.onnx";
    if (c.token) target = withToken(target);
    auto port = front_->port();
    // Only the head goes out: it claims 600 MB, past the upload limit.
    std::string answer = client([port, target] {
      asio::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
      std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nContent-Length: 629145600\r\n\r\n";
      asio::write(stream.socket(), asio::buffer(head));
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      beast::error_code ec;
      http::read(stream, buffer, res, ec);
      return ec ? std::string("closed") : std::to_string(res.result_int());
    });
    EXPECT_EQ(answer, c.token ? "413" : "403");
    loop_.runUntilIdle();
    ASSERT_EQ(outcomes.size(), c.heard);
  }
  EXPECT_TRUE(outcomes[0].path.empty());
  EXPECT_EQ(outcomes[0].error, "The file is larger than 512 MB.");
  EXPECT_FALSE(importing);
}

// The page carries only the starter of its scripts: their file, at an address that names its
// content, is kept by the browser. It holds nothing secret, so a page without the window (asked
// for without the token) loads it too; another site's page does not.
TEST_F(WebFrontTest, ThePageScriptsComeFromTheScriptsFolderInAFileApartAndAMissingOneFailsTheStart) {
  auto addressIn = [](const std::string& page) {
    auto at = page.find("\"/page.js?v=");
    return at == std::string::npos ? std::string() : page.substr(at + 1, page.find('"', at + 1) - at - 1);
  };
  const std::string page = get(withToken("/")).body();
  EXPECT_THAT(page, Not(HasSubstr("window.morphdom")));
  const std::string address = addressIn(page);
  ASSERT_FALSE(address.empty()) << page;
  auto scripts = get(withToken(address));
  EXPECT_EQ(scripts.result(), http::status::ok);
  EXPECT_EQ(scripts[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(scripts[http::field::cache_control], "private, max-age=31536000, immutable");
  EXPECT_THAT(scripts.body(), ::testing::StartsWith("window.morphdom = function () {};\n;"));
  EXPECT_EQ(addressIn(get("/").body()), address);
  EXPECT_EQ(get(address).result(), http::status::ok);
  http::fields anotherSite;
  anotherSite.set("Sec-Fetch-Site", "same-site");
  anotherSite.set("Sec-Fetch-Mode", "no-cors");
  anotherSite.set("Sec-Fetch-Dest", "script");
  EXPECT_EQ(get(address, anotherSite).result(), http::status::forbidden);

  // Other scripts, another address: a page never runs a file kept from an older build.
  std::ofstream(dir_ / "morphdom.js") << "window.morphdom = function (a, b) {};";
  front_.reset();
  front_ = startFront({});
  EXPECT_NE(addressIn(get(withToken("/")).body()), address);

  web::WebFrontOptions options;
  options.scriptsDir = dir_ / "nothing-here";
  web::WebFront bare(options);
  try {
    bare.start();
    ADD_FAILURE() << "started without morphdom";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr((dir_ / "nothing-here" / "morphdom.js").string()));
  }
}

TEST_F(WebFrontTest, TheIconNeedsNoToken) {
  auto icon = get("/favicon.svg");
  EXPECT_EQ(icon.result(), http::status::ok);
  EXPECT_EQ(icon[http::field::content_type], "image/svg+xml");
  EXPECT_THAT(icon.body(), HasSubstr("<svg"));
  EXPECT_THAT(get(withToken("/")).body(), HasSubstr("<link rel=\"icon\" href=\"/favicon.svg\""));
}

// The page says it is in the language of its texts (English), so a screen reader reads them by
// English rules whatever the locale, while the dates and numbers in them keep the locale's formats.
TEST_F(WebFrontTest, ThePageIsInTheLanguageOfItsTextsAndItsNumbersInTheLocales) {
  const icu::Locale saved = icu::Locale::getDefault();
  for (auto [locale, figure] : {std::pair{"de_DE", "1.234,5 km"}, {"en_US", "1,234.5 km"}, {"sr_Latn_RS", "1.234,5 km"}}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    host_.show(ui::Text(ui::format::number(1234.5, 1).value_or("") + " km"));
    const std::string page = get(withToken("/")).body();
    EXPECT_THAT(page, HasSubstr("<html lang=\"en\">")) << locale;
    EXPECT_THAT(page, HasSubstr(figure)) << locale;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(saved, status);
}

// A screen whose figures a test changes one at a time, among many rows that stay.
struct Figures : platform::Observable {
  std::vector<std::string> values = std::vector<std::string>(60, "12.5 °C");
};

TEST_F(WebFrontTest, AChangeGoesOutAsEditsOfThePagesLastWindowAndNothingWhenTheWindowIsTheSame) {
  Figures figures;
  host_.show(ui::EnvironmentReader([&](const ui::Environment&) {
    std::vector<ui::View> rows;
    for (std::size_t i = 0; i < figures.values.size(); ++i)
      rows.push_back(ui::HStack({ui::Text("Sensor " + std::to_string(i)), ui::Text(figures.values[i])}));
    return ui::View(ui::VStack(std::move(rows)));
  }));
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target, true); });
  EXPECT_THAT(std::string(socket->handshake[http::field::sec_websocket_extensions]), HasSubstr("permessage-deflate"));
  auto whole = client([&] { return socket->nextWindow(); });
  EXPECT_EQ(whole["type"], "render");
  EXPECT_EQ(whole["seq"], 1);

  // One figure, then another with text past U+FFFF before the copied ranges that follow it.
  for (auto [row, value] : {std::pair{3, "13.1 °C"}, std::pair{40, "🚗 ünterwegs"}, std::pair{3, "12.5 °C"}}) {
    figures.set(figures.values[static_cast<std::size_t>(row)], std::string(value));
    std::size_t before = socket->received;
    auto msg = client([&] { return socket->nextWindow(); });
    EXPECT_EQ(msg["type"], "patch");
    EXPECT_LT(socket->received - before, 300u) << "a one-figure change sends little";
    EXPECT_EQ(socket->shown, web::renderHtml(host_.window()));
  }

  // The same window again (a store that notified without a visible change): nothing is sent, so
  // the next message is the next change.
  host_.render();
  figures.set(figures.values[0], std::string("0 °C"));
  client([&] { return socket->nextWindow(); });
  EXPECT_EQ(socket->seq, 5u);
  EXPECT_EQ(socket->shown, web::renderHtml(host_.window()));
}

// A device's bytes quoted in a text need not be UTF-8: the page is sent text with U+FFFD in
// their place, in whole windows, in edits and in large texts, and the window goes on being served.
TEST_F(WebFrontTest, TextThatIsNotUtf8ReachesThePageRepairedAndServingGoesOn) {
  Figures figures;
  figures.values[0] = "\xff\xfe{\xc3(";
  host_.show(ui::EnvironmentReader([&](const ui::Environment&) {
    return ui::View(ui::VStack({ui::Text("Reply: " + figures.values[0]), ui::Text(figures.values[1])}));
  }));
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  auto whole = client([&] { return socket->nextWindow(); });
  EXPECT_EQ(whole["type"], "render");
  EXPECT_THAT(socket->shown, HasSubstr("Reply: \uFFFD\uFFFD{\uFFFD("));

  // An edit, a large text sent apart (whose message the client parses strictly), and a plain
  // text after them: each arrives, and the page's window stays the app's.
  const std::string large = std::string(20000, 'x') + "\xc0\xaf";
  for (const std::string& value : {std::string("half \xe2\x82 sign"), large, std::string("fine again")}) {
    figures.set(figures.values[1], value);
    client([&] { return socket->nextWindow(); });
    if (value != large) EXPECT_EQ(socket->shown, web::renderHtml(host_.window()));
  }
  EXPECT_THAT(get(withToken("/")).body(), HasSubstr("fine again"));
}

TEST_F(WebFrontTest, APageThatMissedARenderAsksForTheWholeWindow) {
  Figures figures;
  host_.show(ui::EnvironmentReader([&](const ui::Environment&) { return ui::View(ui::Text(figures.values[0])); }));
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  figures.set(figures.values[0], std::string("missed"));
  // The page drops this one, as if lost, and asks again.
  auto missed = client([&] { return nlohmann::json::parse(socket->read()); });
  ASSERT_EQ(missed["seq"], 2);
  figures.set(figures.values[0], std::string("after"));
  auto whole = client([&] {
    auto msg = nlohmann::json::parse(socket->read());
    EXPECT_EQ(msg["seq"], 3);  // an edit of the render the page does not have
    socket->send({{"type", "resync"}});
    return socket->next("render");
  });
  EXPECT_EQ(whole["seq"], 4);
  EXPECT_EQ(whole["html"].get<std::string>(), web::renderHtml(host_.window()));
  EXPECT_THAT(whole["html"].get<std::string>(), HasSubstr("after"));
}

TEST_F(WebFrontTest, ALargeTextIsSentOnceApartAndTheWindowNamesItByDigest) {
  Figures figures;  // values[0] the clock, values[1] the log
  figures.values[1].clear();
  for (int i = 0; figures.values[1].size() < 200000; ++i) figures.values[1] += "line " + std::to_string(i) + " <ok> & done\n";
  host_.show(ui::EnvironmentReader([&](const ui::Environment&) {
    return ui::View(ui::VStack({ui::Text(figures.values[0]), ui::ScrollView({ui::Text(figures.values[1])})}));
  }));
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  const auto digestOf = [](const std::string& html) {
    const std::string mark = "data-big=\"";
    const auto at = html.find(mark);
    return at == std::string::npos ? std::string() : html.substr(at + mark.size(), 32);
  };

  // The texts first, then the window naming them.
  auto texts = client([&] { return nlohmann::json::parse(socket->read()); });
  ASSERT_EQ(texts["type"], "texts");
  ASSERT_EQ(texts["texts"].size(), 1u);
  client([&] { return socket->nextWindow(); });
  const std::string digest = digestOf(socket->shown);
  ASSERT_EQ(digest.size(), 32u);
  EXPECT_EQ(texts["texts"][digest], figures.values[1]);
  EXPECT_LT(socket->shown.size(), 2000u) << "the log is not in the HTML";

  // The clock ticks: an edit of a few bytes, and no text again.
  for (const char* clock : {"08:00:01", "08:00:02"}) {
    figures.set(figures.values[0], std::string(clock));
    const std::size_t before = socket->received;
    auto msg = client([&] { return socket->nextWindow(); });
    EXPECT_EQ(msg["type"], "patch");
    EXPECT_LT(socket->received - before, 300u) << "no text came with it";
  }

  // A new line in the log: its new text, then the edit naming it.
  figures.set(figures.values[1], figures.values[1] + "one more\n");
  auto fresh = client([&] { return nlohmann::json::parse(socket->read()); });
  ASSERT_EQ(fresh["type"], "texts");
  ASSERT_EQ(fresh["texts"].size(), 1u);
  EXPECT_EQ(fresh["texts"].begin().value(), figures.values[1]);
  client([&] { return socket->nextWindow(); });
  EXPECT_EQ(socket->shown, web::renderHtml(host_.window(), *std::make_unique<web::LargeTexts>()));
  EXPECT_NE(digestOf(socket->shown), digest);
  EXPECT_EQ(fresh["texts"].begin().key(), digestOf(socket->shown));

  // A page that asks for the whole window gets its texts again first.
  auto again = client([&] {
    socket->send({{"type", "resync"}});
    return nlohmann::json::parse(socket->read());
  });
  EXPECT_EQ(again["type"], "texts");
  EXPECT_EQ(again["texts"].size(), 1u);
  EXPECT_EQ(client([&] { return socket->nextWindow(); })["type"], "render");
}

TEST_F(WebFrontTest, AGivenTokenIsTheOneRequestsNeed) {
  web::WebFrontOptions options;
  options.scriptsDir = dir_;
  options.token = std::string(48, 'a');
  web::WebFront fixed(options);
  fixed.start();
  EXPECT_EQ(fixed.token(), options.token);
  EXPECT_THAT(fixed.address(), HasSubstr("?t=" + options.token));
}

TEST(KeptToken, IsMadeOnceKeptPrivateAndReplacedOnRequest) {
  auto dir = std::filesystem::temp_directory_path() / ("larkspire-token-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto file = dir / "larkspire" / "web-token";
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 0777;
  };

  std::string first = web::keptToken(file);
  EXPECT_THAT(first, ::testing::MatchesRegex("[0-9a-f]{48}"));
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(web::keptToken(file), first);

  std::string rotated = web::keptToken(file, true);
  EXPECT_NE(rotated, first);
  EXPECT_EQ(web::keptToken(file), rotated);

  // A file someone else may read is made private; one that holds no token gets a new token.
  std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  EXPECT_EQ(web::keptToken(file), rotated);
  EXPECT_EQ(mode(), 0600u);
  std::ofstream(file) << "not a token\n";
  std::string fresh = web::keptToken(file);
  EXPECT_NE(fresh, rotated);
  EXPECT_EQ(platform::readFile(file), fresh + "\n");
  // What held no token was kept aside, not written over.
  EXPECT_EQ(testing_support::keptBytes(file), std::vector<std::string>{"not a token\n"});
  std::filesystem::remove_all(dir);
}

}  // namespace

// A link opened through the system goes to the page the person acted in: web links to be
// opened in a tab, other schemes to be shown.
// An action that throws (a save on a full disk the screen did not expect) is the action's
// failure, not the page's: the socket stays, the page is put back and takes the next event.
TEST_F(WebFrontTest, AnActionThatThrowsLeavesThePageConnected) {
  int taps = 0;
  host_.show(ui::VStack({ui::Button("Fail", [] { throw std::runtime_error("No space left on device"); }).id("fail"),
                         ui::Button("Count", [&taps] { ++taps; }).id("count")}));
  const std::string failUid = uidOf("fail"), countUid = uidOf("count");
  ASSERT_FALSE(failUid.empty());
  ASSERT_FALSE(countUid.empty());
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", failUid}, {"kind", "tap"}});
    return socket->nextWindow();  // put back as the app has it
  });
  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", countUid}, {"kind", "tap"}});
    return 0;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return taps == 1; }));
  EXPECT_EQ(front_->connectedPages(), 1u);
  client([&] {
    socket->ws.close(websocket::close_code::normal);
    return 0;
  });
}

TEST_F(WebFrontTest, LinksOpenedByAnActionGoToThePageThatActed) {
  platform::URLOpener::shared().clear();
  host_.show(ui::Button("Open", [] {
               platform::openURL("https://connect.example/drive/7");
               platform::openURL("sms:+15550100&body=wake");
               platform::openURL("not a link");
             }).id("open"));
  std::string uid = host_.window().node().children[0].node().uid;
  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto other = client([=] { return connect(port, target); });
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  client([&] { return other->nextWindow(); });

  auto opened = client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", uid}, {"kind", "tap"}});
    return std::vector<nlohmann::json>{socket->next("open"), socket->next("open")};
  });
  EXPECT_EQ(opened[0], (nlohmann::json{{"type", "open"}, {"url", "https://connect.example/drive/7"}, {"web", true}}));
  EXPECT_EQ(opened[1], (nlohmann::json{{"type", "open"}, {"url", "sms:+15550100&body=wake"}, {"web", false}}));
  const auto& recorded = platform::URLOpener::shared().requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].url, "sms:+15550100&body=wake");

  // The other page was not the one acting: it got no link, only the same window.
  client([&] {
    socket->ws.close(websocket::close_code::normal);
    other->send({{"type", "resync"}});
    auto msg = nlohmann::json::parse(other->read());
    EXPECT_EQ(msg["type"], "render");
    return 0;
  });
  platform::URLOpener::shared().clear();
}

// Spoken guidance is heard once: from the car's screen while the car is connected, else from
// the phone window's page most recently in front.
TEST_F(WebFrontTest, OnePageSpeaksTheCarWhileConnectedElseThePhonePageLastInFront) {
  ui::Host carHost{ui::Text("Car")};
  auto front = startFront({});  // ends before the car's host does
  front->addWindow("/carplay", carHost);
  bool carConnected = false;
  front->preferSpeech("/carplay", [&] { return carConnected; });
  auto port = front->port();
  auto open = [&](const std::string& page) {
    auto socket = client([=, target = "/ws?page=" + page + "&t=" + front->token()] { return connect(port, target); });
    client([&] { return socket->nextWindow(); });
    return socket;
  };
  auto first = open("/");
  auto second = open("/");
  auto car = open("/carplay");
  std::vector<Socket*> pages{first.get(), second.get(), car.get()};
  // Says one prompt; every page then asks for its window and reads up to it, so a prompt sent
  // to it comes first. The page that was asked to speak says so when done. Gives who spoke.
  auto speaker = [&](std::string text) {
    platform::speech::SpeechSynthesizer synthesizer;
    synthesizer.speak({.text = std::move(text), .voiceLanguage = "en-US"});
    return client([&] {
      std::vector<std::size_t> spoke;
      for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i]->send({{"type", "resync"}});
        for (;;) {
          auto msg = nlohmann::json::parse(pages[i]->read());
          if (msg["type"] == "render") break;
          if (msg["type"] != "speak") continue;
          spoke.push_back(i);
          pages[i]->send({{"type", "spoken"}, {"id", msg["id"]}});
        }
      }
      return spoke;
    });
  };
  // A page comes in front; the server has read that once the window it then asks for comes.
  auto inFront = [&](Socket& page) {
    client([&] {
      page.send({{"type", "phase"}, {"value", "active"}});
      page.send({{"type", "resync"}});
      return page.next("render");
    });
  };
  using ::testing::ElementsAre;
  EXPECT_THAT(speaker("Turn left."), ElementsAre(1)) << "the phone page opened last";
  inFront(*first);
  EXPECT_THAT(speaker("Turn right."), ElementsAre(0)) << "the phone page brought in front";
  carConnected = true;
  EXPECT_THAT(speaker("Keep left."), ElementsAre(2)) << "the car's screen while the car is connected";
  inFront(*second);
  EXPECT_THAT(speaker("Keep right."), ElementsAre(2)) << "the car's screen, whichever phone page is in front";
  client([&] {
    car->ws.close(websocket::close_code::normal);
    return 0;
  });
  pages.pop_back();
  ASSERT_TRUE(loop_.runUntil([&] { return front->connectedPages() == 2; }));
  EXPECT_THAT(speaker("Arrive."), ElementsAre(1)) << "no car page: the phone page in front";
}

// A media player's video carries the player's state to the page, and the person's play and
// pause come back to the player.
TEST_F(WebFrontTest, APlayersVideoFollowsThePlayerAndTellsItWhatThePersonDid) {
  auto player = platform::MediaPlayer::make((dir_ / "clip.mp4").string());
  EXPECT_TRUE(platform::MediaPlayer::inUse(player->file()));
  host_.show(ui::EnvironmentReader([player](const ui::Environment&) { return ui::VideoPlayer(player).id("video"); }));
  host_.render();
  EXPECT_THAT(host_.outline(), HasSubstr("[video " + player->file() + " paused]"));
  std::string uid;
  std::function<void(const ui::Node&)> visit = [&](const ui::Node& n) {
    if (n.id == "video") uid = n.uid;
    for (const auto& c : n.children) visit(c.node());
  };
  visit(host_.window().node());
  ASSERT_FALSE(uid.empty());

  auto port = front_->port();
  std::string target = withToken("/ws?page=/");
  auto socket = client([=] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  EXPECT_THAT(socket->shown, HasSubstr("data-playing=\"0\""));

  player->play();
  client([&] { return socket->nextWindow(); });
  EXPECT_THAT(socket->shown, HasSubstr("data-playing=\"1\""));
  EXPECT_THAT(host_.outline(), HasSubstr(" playing]"));

  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", uid}, {"kind", "setText"}, {"text", "paused"}});
    return socket->nextWindow();
  });
  EXPECT_FALSE(player->isPlaying());
  EXPECT_THAT(socket->shown, HasSubstr("data-playing=\"0\""));
  std::string file = player->file();
  host_.show(ui::Text("gone"));
  player.reset();
  EXPECT_FALSE(platform::MediaPlayer::inUse(file));
}

// ----- Against a hostile neighbour on 127.0.0.1 -----

namespace {

using namespace std::chrono_literals;

// A bare connection a test writes bytes to and reads one answer from, each read within a bound
// (a server that answers nothing fails the test instead of hanging it).
struct Raw {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
  http::response<http::string_body> last;

  explicit Raw(std::uint16_t port) { connect(port); }
  Raw() { stream.socket().open(asio::ip::tcp::v4()); }  // a descriptor now, a connection later
  void connect(std::uint16_t port) { stream.socket().connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)); }
  void write(std::string_view bytes) { asio::write(stream.socket(), asio::buffer(bytes)); }
  // The status of the next answer, "closed" when the connection ends without one, "timeout"
  // when nothing comes within 10 s.
  std::string answer() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    beast::error_code result;
    stream.expires_after(10s);
    http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) { result = ec; });
    io.restart();
    io.run();
    if (result == beast::error::timeout) return "timeout";
    if (result) return "closed";
    last = parser.release();
    return std::to_string(last.result_int());
  }
  // Whether the server closes the connection within 10 s.
  bool closedByServer() {
    char byte;
    beast::error_code result;
    stream.expires_after(10s);
    stream.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code ec, std::size_t) { result = ec; });
    io.restart();
    io.run();
    return result && result != beast::error::timeout;
  }
};

// Every descriptor of the process taken while it lives, under a lowered limit that it restores.
class DescriptorsRunOut {
 public:
  DescriptorsRunOut() {
    ::getrlimit(RLIMIT_NOFILE, &was_);
    int lowest = ::dup(0);
    ::close(lowest);
    rlimit lowered = was_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest + 8);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
    error_ = errno;
  }
  ~DescriptorsRunOut() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &was_);
  }
  int error() const { return error_; }

 private:
  rlimit was_{};
  std::vector<int> taken_;
  int error_ = 0;
};

}  // namespace

// A request's head decides: without the token, from another origin, or for nothing to receive,
// the answer comes before any of the body it announces is read.
TEST_F(WebFrontTest, ARequestIsJudgedByItsHeadBeforeAnyOfItsBody) {
  bool importing = true;
  std::vector<web::PickedFile> outcomes;
  const std::string uid = showImporter(importing, outcomes);
  const std::string port = std::to_string(front_->port());
  struct Case {
    std::string name;
    std::string head;  // the request line and the fields after Host
    std::string status;
  };
  const std::string upload = "POST /upload?id=" + uid + "&name=m.onnx";
  const std::string big = "Content-Length: 104857600\r\n";  // 100 MB, never sent
  const std::vector<Case> cases{
      {"an upload without the token", upload + " HTTP/1.1\r\n" + big, "403"},
      {"an upload with a wrong token", upload + " HTTP/1.1\r\nAuthorization: Bearer " + std::string(48, 'a') + "\r\n" + big, "403"},
      {"an upload with the old cookie", upload + " HTTP/1.1\r\nCookie: larkspire_token_" + port + "=" + front_->token() + "\r\n" + big, "403"},
      {"an upload with the token from another port's page", upload + "&t=" + front_->token() + " HTTP/1.1\r\nOrigin: http://127.0.0.1:1\r\n" + big, "403"},
      {"an upload with the token from a sandboxed page", upload + "&t=" + front_->token() + " HTTP/1.1\r\nOrigin: null\r\n" + big, "403"},
      {"an upload with the token from a look-alike origin", upload + "&t=" + front_->token() + " HTTP/1.1\r\nOrigin: http://127.0.0.1:" + port + ".example\r\n" + big, "403"},
      {"an upload with the token from a page of the same site", upload + " HTTP/1.1\r\nAuthorization: Bearer " + front_->token() + "\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n" + big, "403"},
      {"a post to the page without the token", "POST / HTTP/1.1\r\n" + big, "403"},
      {"a page fetched with a body and no token", "GET / HTTP/1.1\r\n" + big, "403"},
      {"an upload allowed, for no importer", "POST /upload?id=nope&name=m.onnx&t=" + front_->token() + " HTTP/1.1\r\nOrigin: " + ownOrigin() + "\r\n" + big, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = c.head.substr(0, c.head.find("\r\n") + 2) + "Host: 127.0.0.1:" + port + "\r\n" +
                             c.head.substr(c.head.find("\r\n") + 2) + "\r\n";
    auto answer = client([&] {
      Raw raw(front_->port());
      raw.write(head);
      return raw.answer();
    });
    EXPECT_EQ(answer, c.status);
  }
}

// An accepted upload is written to its file as it arrives, never held whole; two run at once
// and a third is turned away, its importer told why.
TEST_F(WebFrontTest, AnUploadGoesToItsFileAsItArrivesAndAtMostTwoAreReceivedAtOnce) {
  bool importing = true;
  std::vector<web::PickedFile> outcomes;
  const std::string uid = showImporter(importing, outcomes);
  const auto folder = dir_ / "uploads";
  auto front = uploadsInto(folder);
  const auto received = [&] {
    std::vector<std::uintmax_t> sizes;
    for (const auto& upload : std::filesystem::directory_iterator(folder))
      for (const auto& file : std::filesystem::directory_iterator(upload.path())) sizes.push_back(file.file_size());
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  };
  const std::uint16_t port = front->port();
  const auto head = [&](std::size_t length) {
    return "POST /upload?id=" + uid + "&name=m.onnx HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + front->token() +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string first(100 * 1000, 'a'), second(100 * 1000, 'b');

  std::vector<std::unique_ptr<Raw>> uploads;
  for (int i = 0; i < 2; ++i)
    uploads.push_back(client([&] {
      auto raw = std::make_unique<Raw>(port);
      raw->write(head(first.size() + second.size()) + first);
      return raw;
    }));
  ASSERT_TRUE(loop_.runUntil([&] { return received() == std::vector<std::uintmax_t>{first.size(), first.size()}; }))
      << ::testing::PrintToString(received());

  auto busy = client([&] {
    Raw raw(port);
    raw.write(head(first.size()));
    return raw.answer();
  });
  EXPECT_EQ(busy, "503");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].error, "Another file is still being received. Add this one when it is in.");

  // The importer takes one file each time it is presented; the person opens it again for each.
  for (auto& raw : uploads) {
    importing = true;
    host_.render();
    auto done = client([&] {
      raw->write(second);
      return raw->answer();
    });
    EXPECT_EQ(done, "204");
  }
  ASSERT_EQ(outcomes.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_FALSE(outcomes[i].error);
    EXPECT_EQ(std::filesystem::path(outcomes[i].path).parent_path().parent_path(), folder);
    EXPECT_EQ(platform::readFile(outcomes[i].path), first + second);
  }
}

// An upload cut off before its end leaves nothing behind.
TEST_F(WebFrontTest, AnUploadCutOffLeavesNoFile) {
  bool importing = true;
  std::vector<web::PickedFile> outcomes;
  const std::string uid = showImporter(importing, outcomes);
  const auto folder = dir_ / "uploads";
  auto front = uploadsInto(folder);
  const std::uint16_t port = front->port();
  auto raw = client([&] {
    auto raw = std::make_unique<Raw>(port);
    raw->write("POST /upload?id=" + uid + "&name=m.onnx&t=" + front->token() +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 1000\r\n\r\n" +
               std::string(400, 'x'));
    return raw;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return !std::filesystem::is_empty(folder); }));
  raw.reset();
  EXPECT_TRUE(loop_.runUntil([&] { return std::filesystem::is_empty(folder); }));
  EXPECT_TRUE(outcomes.empty());
}

// With every descriptor taken, a connection waits in the listener's queue; once descriptors are
// free again it is accepted and answered, and so are new ones.
TEST_F(WebFrontTest, TheListenerGoesOnAcceptingAfterDescriptorsRanOut) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers need descriptors of their own to check and to report";
#endif
#endif
  platform::LogCapture logs;
  const auto port = front_->port();
  Raw waiting;
  {
    DescriptorsRunOut none;
    ASSERT_EQ(none.error(), EMFILE);
    waiting.connect(port);
    ASSERT_TRUE(loop_.runUntil([&] { return logs.text().find("accepting a connection failed") != std::string::npos; }));
  }
  auto answer = client([&] {
    waiting.write("GET /?t=" + front_->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    return waiting.answer();
  });
  EXPECT_EQ(answer, "200");
  EXPECT_EQ(get(withToken("/")).result(), http::status::ok);
}

// A connection that sends no whole request head in time is closed, whether it sent nothing or
// only part of one; so is one idle after its answer.
TEST_F(WebFrontTest, AConnectionWithoutAWholeRequestInTimeIsClosed) {
  web::WebFrontOptions options;
  options.requestTimeout = 200ms;
  auto front = startFront(options);
  const std::uint16_t port = front->port();
  const std::string token = front->token();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string name;
    std::string sent;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing", ""},
           {"half a head", "GET /?t=" + token + " HTTP/1.1\r\n" + host},
           {"a whole request, then nothing", "GET /favicon.svg HTTP/1.1\r\n" + host + "\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    bool closed = client([&] {
      Raw raw(port);
      if (!c.sent.empty()) raw.write(c.sent);
      if (c.sent.ends_with("\r\n\r\n") && raw.answer() != "200") return false;
      return raw.closedByServer();
    });
    EXPECT_TRUE(closed);
  }
}

// Another local program's page (another port of 127.0.0.1 is the same site), even one that holds
// the token, can neither open the window's socket nor show the window in a frame.
TEST_F(WebFrontTest, OnlyTheServersOwnPagesOpenTheSocket) {
  const std::string port = std::to_string(front_->port());
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    bool opens;
  };
  const std::vector<Case> cases{
      {"the page at 127.0.0.1", {{"Origin", "http://127.0.0.1:" + port}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {"the page at localhost", {{"Origin", "http://localhost:" + port}}, true},
      {"the page at [::1]", {{"Origin", "http://[::1]:" + port}}, true},
      {"a program with no page", {}, true},
      {"a page of another port", {{"Origin", "http://127.0.0.1:" + std::to_string(front_->port() == 1 ? 2 : 1)}}, false},
      {"a page of another port, by localhost", {{"Origin", "http://localhost:1"}}, false},
      {"a sandboxed page", {{"Origin", "null"}}, false},
      {"a page over https", {{"Origin", "https://127.0.0.1:" + port}}, false},
      {"a rebound name", {{"Origin", "http://attacker.example:" + port}}, false},
      {"a same-site request with no Origin", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "websocket"}}, false},
  };
  const auto portNumber = front_->port();
  const std::string target = "/ws?page=/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string protocols = "larkspire, larkspire-token." + front_->token();
    bool opened = client([&] {
      Socket s;
      s.ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        req.set(http::field::sec_websocket_protocol, protocols);
        for (const auto& [name, value] : c.fields) req.set(name, value);
      }));
      beast::get_lowest_layer(s.ws).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), portNumber));
      try {
        s.ws.handshake(s.handshake, "127.0.0.1:" + std::to_string(portNumber), target);
        s.nextWindow();
        return true;
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), websocket::error::upgrade_declined);
        return false;
      }
    });
    EXPECT_EQ(opened, c.opens);
  }

  http::fields fields;
  EXPECT_EQ(get(withToken("/"), fields)["Content-Security-Policy"], "frame-ancestors 'none'");
  EXPECT_EQ(get(withToken("/"), fields)["X-Frame-Options"], "DENY");
  // A tab opened from another local page still shows the window; a frame of one is refused.
  fields.set("Sec-Fetch-Site", "same-site");
  fields.set("Sec-Fetch-Mode", "navigate");
  fields.set("Sec-Fetch-Dest", "document");
  EXPECT_EQ(get(withToken("/"), fields).result(), http::status::ok);
  fields.set("Sec-Fetch-Dest", "iframe");
  EXPECT_EQ(get(withToken("/"), fields).result(), http::status::forbidden);
  EXPECT_EQ(get("/", fields).result(), http::status::forbidden);
}

// A message whose fields are of the wrong kind is dropped; the page's socket goes on.
TEST_F(WebFrontTest, AMalformedMessageIsDroppedAndThePagesSocketGoesOn) {
  int taps = 0;
  host_.show(ui::Button("Tap me", [&] { ++taps; }).id("tap"));
  const std::string uid = uidOf("tap");
  ASSERT_FALSE(uid.empty());
  auto socket = client([port = front_->port(), target = withToken("/ws?page=/")] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  const std::vector<std::string> malformed{
      R"({"type": 1})",
      R"({"type": ["event"]})",
      R"({"type": null})",
      R"({"type": "event", "id": ")" + uid + R"(", "kind": 5})",
      R"({"type": "event", "id": {"uid": ")" + uid + R"("}, "kind": "tap"})",
      R"({"type": "event", "id": ")" + uid + R"(", "kind": "setText", "text": 3})",
      R"({"type": "event", "id": ")" + uid + R"(", "kind": "slide", "number": "1", "index": 1e300})",
      R"({"type": "phase", "value": null})",
      R"({"type": "phase", "value": 7})",
      R"({"type": "frame", "frame": 12, "state": "shown"})",
      R"({"type": "frame", "frame": "k", "state": {}})",
      R"({"type": "spoken", "id": "one"})",
      R"({"type": "spoken", "id": -4})",
      R"([1, 2])",
      R"("event")",
      "{not json",
  };
  for (const std::string& message : malformed) {
    SCOPED_TRACE(message);
    auto whole = client([&] {
      socket->ws.write(asio::buffer(message));
      socket->send({{"type", "resync"}});
      return socket->next("render");
    });
    EXPECT_EQ(whole["html"].get<std::string>(), web::renderHtml(host_.window()));
  }
  client([&] {
    socket->send({{"type", "event"}, {"seq", 1}, {"id", uid}, {"kind", "tap"}});
    return 0;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return taps == 1; }));
  EXPECT_EQ(front_->connectedPages(), 1u);
}

// What a page could not do goes to the log: one short line each, and only so many from one
// page, so a page failing in a loop does not fill the log.
TEST_F(WebFrontTest, APagesReportsOfWhatItCouldNotDoAreLoggedShortAndBounded) {
  platform::LogCapture logs;
  host_.show(ui::Text("Hello"));
  auto socket = client([port = front_->port(), target = withToken("/ws?page=/")] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  auto reports = [&] {
    std::size_t n = 0;
    for (const auto& e : logs.entries()) n += e.message.find("could not do this") != std::string::npos;
    return n;
  };
  const std::string what(300, 'w');
  const std::string message = "TypeError: x is not a function\n" + std::string(5000, 'm');
  client([&] {
    socket->send({{"type", "error"}, {"what", what}, {"message", message}});
    return 0;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return reports() == 1; }));
  for (const auto& e : logs.entries()) {
    if (e.message.find("could not do this") == std::string::npos) continue;
    EXPECT_LT(e.message.size(), 1000u);
    EXPECT_EQ(e.message.find('\n'), std::string::npos);
    EXPECT_NE(e.message.find("TypeError: x is not a function"), std::string::npos);
  }
  client([&] {
    for (int i = 0; i < 150; ++i) socket->send({{"type", "error"}, {"what", "a render"}, {"message", "failed"}});
    // Read once the server has taken every report before it.
    socket->send({{"type", "resync"}});
    return socket->next("render");
  });
  EXPECT_EQ(reports(), 100u);
  std::size_t dropped = 0;
  for (const auto& e : logs.entries()) dropped += e.message.find("the rest are dropped") != std::string::npos;
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(front_->connectedPages(), 1u);
}

// A page that asks for the window again and again and reads nothing makes the server hold one
// window for it, not every render; when it reads again it gets the window as it is then.
TEST_F(WebFrontTest, APageThatReadsNothingIsOwedOneWindowNotEveryRender) {
  Figures figures;
  for (auto& value : figures.values) value = std::string(5000, 'x');
  int taps = 0;
  host_.show(ui::EnvironmentReader([&](const ui::Environment&) {
    std::vector<ui::View> rows{ui::Button("Tap me", [&] { ++taps; }).id("tap")};
    for (const auto& value : figures.values) rows.push_back(ui::Text(value));
    return ui::View(ui::VStack(std::move(rows)));
  }));
  const std::string uid = uidOf("tap");
  ASSERT_FALSE(uid.empty());
  const std::size_t window = web::renderHtml(host_.window()).size();
  ASSERT_GT(window, 250000u);

  // A receive buffer as small as the system allows, so what is not read waits in the server.
  auto socket = client([port = front_->port(), target = withToken("/ws?page=/")] {
    auto s = std::make_unique<Socket>();
    auto& tcp = beast::get_lowest_layer(s->ws).socket();
    tcp.open(asio::ip::tcp::v4());
    tcp.set_option(asio::socket_base::receive_buffer_size(4096));
    tcp.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    s->ws.handshake(s->handshake, "127.0.0.1:" + std::to_string(port), target);
    return s;
  });
  constexpr int asks = 60;  // 60 windows: 18 MB, far past what the connection's buffers hold
  client([&] {
    for (int i = 0; i < asks; ++i) socket->send({{"type", "resync"}});
    socket->send({{"type", "event"}, {"seq", 1}, {"id", uid}, {"kind", "tap"}});
    return 0;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return taps == 1; }));  // every ask has been read
  for (int i = 0; i < 20; ++i) {
    figures.set(figures.values[static_cast<std::size_t>(i)], std::string(5000, 'y'));
    host_.render();
  }
  EXPECT_LT(front_->heldBytes(), 3 * window) << "at most the window the page has and one more";

  // Reading again, the page gets what was under way, then the window as it is now, whole.
  int windows = 0;
  nlohmann::json last;
  const std::string now = web::renderHtml(host_.window());
  client([&] {
    while (socket->shown != now) {
      last = socket->nextWindow();
      ++windows;
    }
    return 0;
  });
  EXPECT_EQ(last["type"], "render");
  EXPECT_LT(windows, asks / 2) << "the asks while it read nothing became one window";
}

// A page's reports of frames it shows are kept only for web pages that exist, so a page cannot
// make the server keep what it sends.
TEST_F(WebFrontTest, FrameReportsAreKeptOnlyForWebPagesThatExist) {
  web::WebPage page("navigation.html");
  host_.show(ui::VStack({page.view()}));
  auto socket = client([port = front_->port(), target = withToken("/ws?page=/")] { return connect(port, target); });
  client([&] { return socket->nextWindow(); });
  const std::size_t held = front_->heldBytes();
  client([&] {
    for (int i = 0; i < 100; ++i)
      socket->send({{"type", "frame"}, {"frame", std::to_string(i) + std::string(16 * 1024, 'k')}, {"state", "shown"}});
    socket->send({{"type", "frame"}, {"frame", page.key()}, {"state", "shown"}});
    return 0;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return page.isInWindow(); }));
  EXPECT_LT(front_->heldBytes(), held + 16 * 1024) << "none of the 100 keys of 16 KiB is kept";
}

// What a page loads by itself (pictures, clips, downloads, web view pages) is named in the window
// with a capability for that one address: it opens that resource alone, made by this server,
// and only while a window shows it.
TEST_F(WebFrontTest, APageLoadsTheWindowsResourcesByTheCapabilitiesTheWindowNames) {
  std::ofstream(dir_ / "drive.mp4") << "clip";
  std::ofstream(dir_ / "panel.html") << "<html><head></head><body>panel</body></html>";
  auto picture = ui::ImageBytes::decode(larkspire::testing::samplePng());
  web::WebPage panel("panel.html");
  host_.show(ui::VStack({ui::Image(picture), ui::VideoPlayer((dir_ / "drive.mp4").string()),
                         ui::ShareLink("Drive of 3 km", "Trip"), panel.view()}));
  const std::string page = get(withToken("/")).body();
  std::vector<std::string> addresses;
  for (const char* attribute : {"src=\"", "href=\""})
    for (auto at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1)) {
      const auto from = at + std::string_view(attribute).size();
      std::string address = page.substr(from, page.find('"', from) - from);
      if (address.find("c=") == std::string::npos) continue;  // the icon and the scripts, which need nothing
      for (auto amp = address.find("&amp;"); amp != std::string::npos; amp = address.find("&amp;")) address.replace(amp, 5, "&");
      addresses.push_back(address);
    }
  ASSERT_EQ(addresses.size(), 4u) << page;
  const std::vector<std::string> expected{"Drive of 3 km", "clip", "panel", larkspire::testing::samplePng()};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto res = get(address);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_THAT(expected, ::testing::Contains(res.body().find("panel") != std::string::npos ? std::string("panel") : res.body()));
    std::string forged = address;
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(get(forged).result(), http::status::forbidden);
    EXPECT_EQ(get(address.substr(0, address.size() - 34)).result(), http::status::forbidden);  // no capability
  }
  // One resource's capability opens no other, and no route but its own.
  const std::string capability = addresses[0].substr(addresses[0].size() - 32);
  for (const auto& address : addresses) {
    const std::string bare = address.substr(0, address.size() - 32);
    if (address != addresses[0]) EXPECT_EQ(get(bare + capability).result(), http::status::forbidden) << address;
  }
  EXPECT_EQ(get("/upload?id=x&c=" + capability).result(), http::status::forbidden);
  auto socket = client([port = front_->port(), target = "/ws?page=/&c=" + capability] {
    try {
      connect(port, target);
      return false;
    } catch (const boost::system::system_error& e) {
      return e.code() == websocket::error::upgrade_declined;
    }
  });
  EXPECT_TRUE(socket);
  // Another server (another run, the widgets) makes capabilities of its own.
  web::WebFrontOptions same;
  same.token = front_->token();
  auto other = startFront(same);
  const auto otherPort = other->port();
  auto atOther = client([&] {
    Raw raw(otherPort);
    raw.write("GET " + addresses[0] + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(otherPort) + "\r\n\r\n");
    return raw.answer();
  });
  EXPECT_EQ(atOther, "403");
  // Once no window shows it, a resource is gone, capability or not.
  host_.show(ui::Text("Nothing"));
  EXPECT_EQ(get(addresses[0]).result(), http::status::not_found);
}

// A web view's page and a bundled picture live as long as a window shows them, as pictures of
// bytes, clips and downloads do: a capability handed out earlier opens nothing once they are gone
// (with no page open too), and again once they are back.
TEST_F(WebFrontTest, ABundledPageOrPictureIsServedOnlyWhileAWindowShowsIt) {
  std::ofstream(dir_ / "panel.html") << "<html><head></head><body>panel</body></html>";
  std::ofstream(dir_ / "badge.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  web::WebPage panel("panel.html");
  web::WebPage other("panel.html");
  auto shown = [&] { return ui::VStack({ui::ImageFile("badge.svg"), panel.view()}); };
  host_.show(shown());
  const std::string page = get(withToken("/")).body();
  std::vector<std::string> addresses;
  for (auto at = page.find("src=\"/web/"); at != std::string::npos; at = page.find("src=\"/web/", at + 1)) {
    std::string address = page.substr(at + 5, page.find('"', at + 5) - at - 5);
    for (auto amp = address.find("&amp;"); amp != std::string::npos; amp = address.find("&amp;")) address.replace(amp, 5, "&");
    addresses.push_back(address);
  }
  ASSERT_EQ(addresses.size(), 2u) << page;
  for (const auto& address : addresses) EXPECT_EQ(get(address).result(), http::status::ok) << address;

  // Another frame of the same page is a page the window does not show.
  host_.show(ui::VStack({ui::ImageFile("badge.svg"), other.view()}));
  EXPECT_EQ(get(addresses[1]).result(), http::status::not_found);
  EXPECT_EQ(get(withToken("/web/panel.html?frame=" + panel.key())).result(), http::status::not_found)
      << "the token opens no more than the capability";
  host_.show(ui::Text("Nothing"));
  for (const auto& address : addresses) EXPECT_EQ(get(address).result(), http::status::not_found) << address;
  host_.show(shown());
  for (const auto& address : addresses) EXPECT_EQ(get(address).result(), http::status::ok) << address;
}

// Only requests addressed to this server by one of its names are answered: a page of another
// name that resolves to 127.0.0.1 (DNS rebinding) is refused before anything else is looked at,
// its body unread.
TEST_F(WebFrontTest, OnlyRequestsAddressedToThisServerAreAnswered) {
  const std::string port = std::to_string(front_->port());
  const std::string other = std::to_string(front_->port() == 1 ? 2 : 1);
  struct Case {
    std::string host;  // the Host fields, whole lines
    std::string status;
  };
  const std::vector<Case> cases{
      {"Host: 127.0.0.1:" + port + "\r\n", "200"},
      {"Host: localhost:" + port + "\r\n", "200"},
      {"Host: LocalHost:" + port + "\r\n", "200"},
      {"Host: [::1]:" + port + "\r\n", "200"},
      {"", "421"},
      {"Host: 127.0.0.1\r\n", "421"},
      {"Host: 127.0.0.1:" + other + "\r\n", "421"},
      {"Host: attacker.example:" + port + "\r\n", "421"},
      {"Host: localhost.attacker.example:" + port + "\r\n", "421"},
      {"Host: 127.0.0.1:" + port + ".example\r\n", "421"},
      {"Host: 127.0.0.2:" + port + "\r\n", "421"},
      {"Host: 127.0.0.1:" + port + "\r\nHost: attacker.example:" + port + "\r\n", "421"},
  };
  const std::string token = front_->token();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const std::string& target : {"/?t=" + token, std::string("/favicon.svg"), "/ws?page=/&t=" + token}) {
      auto answer = client([&] {
        Raw raw(front_->port());
        const bool socket = target.starts_with("/ws");
        raw.write("GET " + target + " HTTP/1.1\r\n" + c.host +
                  (socket ? "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" : "") + "\r\n");
        std::string status = raw.answer();
        return socket && status == "101" ? std::string("200") : status;
      });
      EXPECT_EQ(answer, c.status) << target;
    }
  }
  // A body announced with a foreign Host is never read: the answer comes at once.
  auto answer = client([&] {
    Raw raw(front_->port());
    raw.write("POST /upload?id=x&t=" + token + " HTTP/1.1\r\nHost: attacker.example:" + port +
              "\r\nContent-Length: 104857600\r\n\r\n");
    return raw.answer();
  });
  EXPECT_EQ(answer, "421");
}

// Every answer tells the browser to send no page's address along to another server (a map
// tile's, a link's).
TEST_F(WebFrontTest, EveryAnswerSendsNoReferrer) {
  for (const std::string& target : {withToken("/"), std::string("/"), withToken("/nothing"), std::string("/video?id=x")}) {
    auto res = get(target);
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer") << target << " " << res.result_int();
  }
}
