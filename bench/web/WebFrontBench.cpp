// What the web front sends an idle Drive tab: the app (larkspire-car) against the fake zavod on
// loopback, one page's WebSocket asking for compression as Chromium does, bytes counted as TCP
// delivered them.
//   idle:  the dashboard polls; the fake zavod's CPU figure changes every second, so every vitals
//          poll changes one figure;
//   live:  the page also shows the Drive tab's preview, so the live link runs, and the fake zavod
//          sends 20 live lines a second.
//
//   web_front_bench [--seconds S] [--app PATH]   S seconds per phase (default 20); PATH another
//                                                build of the app to compare with
#include "LarkspireKit/ZavodConnection.h"
#include "fakes/FakeDevice.h"
#include "support/ProgramHelp.h"
#include "support/TempFolder.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// The app, its standard output read until it prints its address.
struct App {
  pid_t pid = -1;
  std::string address;

  // The child's standard output is a pipe back to this process. The constructor returns only once
  // a whole "Open <address>" line has come through it, so a constructed App has its address set.
  explicit App(const std::string& exe) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {exe, "--port", "0", "--cable-address", "127.0.0.2", "--hotspot-address", "127.0.0.3"};
    // The pointers refer into the strings of `args`, which therefore must stay unchanged until
    // execv. Both vectors are built before the fork, so the child has no memory to allocate.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    std::smatch m;
    static const std::regex open("Open (\\S+)\n");
    char buffer[512];
    while (!std::regex_search(out, m, open)) {
      // With this process's copy of the write end closed, a child that exits early, or fails in
      // execv with 127, ends the pipe: read returns 0 and the wait becomes an exception.
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the app ended before printing its address");
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    address = m[1];
  }
  // Blocks until the child has exited, which also reaps it.
  ~App() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// One page's socket, read on a thread of its own.
class Page {
 public:
  // The first message is read here on the calling thread, before the reader starts, so `first_`
  // never changes once another thread exists and is returned without the lock.
  Page(std::uint16_t port, const std::string& target) {
    websocket::permessage_deflate deflate;
    // This only offers compression. Whether it is used is the server's choice, read below from the
    // extensions header of its handshake response.
    deflate.client_enable = true;
    ws_.set_option(deflate);
    beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target);
    compressed_ = res[beast::http::field::sec_websocket_extensions].find("permessage-deflate") != std::string::npos;
    first_ = read();
    reader_ = std::thread([this] {
      try {
        for (;;) read();
      } catch (const std::exception&) {
      }
    });
  }
  // Shutting the socket down makes the reader's blocked read throw, which ends its loop; without
  // that the join would wait for as long as the connection stays open.
  ~Page() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    reader_.join();
  }

  bool compressed() const { return compressed_; }
  const std::string& firstMessage() const { return first_; }
  void send(const nlohmann::json& msg) { ws_.write(asio::buffer(msg.dump())); }

  struct Counts {
    std::uint64_t wireBytes = 0;  // TCP payload received, WebSocket framing and compression included
    std::map<std::string, std::uint64_t> messages, textBytes;  // by type, before compression
  };
  // The totals run from the start of the connection, so a phase is measured by subtracting two of
  // these.
  Counts counts() {
    Counts c;
    // The C library's tcp_info stops before the kernel's byte counters, which follow it.
    struct {
      tcp_info base;
      std::uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
    } info{};
    // getsockopt writes back how many bytes the kernel filled in. A kernel whose structure ends
    // earlier gives a smaller size, and `wireBytes` then stays 0 rather than taken from a field
    // that was never filled.
    socklen_t size = sizeof info;
    if (::getsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        size == sizeof info)
      c.wireBytes = info.bytesReceived;
    std::lock_guard lock(mutex_);
    c.messages = messages_;
    c.textBytes = textBytes_;
    return c;
  }

 private:
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    std::string text = beast::buffers_to_string(buffer.data());
    // Parsing without exceptions yields a non-object for text that isn't JSON, so such a message
    // is counted under "?" and doesn't end the reader.
    auto msg = nlohmann::json::parse(text, nullptr, false);
    std::string type = msg.is_object() ? msg.value("type", "?") : "?";
    // The lock is taken after the blocking read, so counts() never waits for the network.
    std::lock_guard lock(mutex_);
    ++messages_[type];
    textBytes_[type] += text.size();
    return text;
  }

  asio::io_context io_;
  // Built on `io_`, so it has to be declared after it. The calls on it are all synchronous, and
  // nothing runs the context.
  websocket::stream<beast::tcp_stream> ws_{io_};
  bool compressed_ = false;
  std::string first_;
  // Started in the constructor's body, when the mutex and maps declared below already exist, and
  // joined before they are destroyed.
  std::thread reader_;
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> messages_, textBytes_;
};

std::string monitorReply(int cpu) {
  return R"({"cpuPercent":)" + std::to_string(cpu) +
         R"(,"memory":{"percent":41},"batteryVoltage":12.6,"storage":{"usedGiB":40,"totalGiB":128,"freeGiB":88},"uptimeSeconds":5400})";
}

// A parked device's live line, about the size of the real ones.
std::string liveLine(int i) {
  // Successive lines differ in `t` and the steering angle: i = 9 gives t 9 and angle 2.5.
  return R"({"onroad":false,"t":)" + std::to_string(i) + R"(,"vEgo":0.0,"aEgo":0.0,"steeringAngleDeg":)" +
         std::to_string(i % 7) +
         R"(.5,"gear":"park","batteryVoltage":12.6,"gps":{"lat":47.3769,"lon":8.5417,"accuracy":4.0,"bearing":181.0},)"
         R"("engaged":false,"alerts":[],"model":{"laneLines":[0.91,0.88,0.93,0.87],"leadProb":0.02}})"
         "\n";
}

void report(const char* phase, const Page::Counts& from, const Page::Counts& to, double seconds) {
  // A 20 second phase is scaled by 3.
  double perMinute = 60.0 / seconds;
  std::printf("%-6s %10.0f bytes/min on the wire", phase, static_cast<double>(to.wireBytes - from.wireBytes) * perMinute);
  for (const auto& [type, n] : to.messages) {
    // A type may appear for the first time in this phase and then counts from 0. One with no new
    // messages is skipped below, which also avoids dividing by zero.
    auto before = from.messages.count(type) ? from.messages.at(type) : 0;
    auto bytes = to.textBytes.at(type) - (from.textBytes.count(type) ? from.textBytes.at(type) : 0);
    if (n == before) continue;
    std::printf("; %s: %llu (%.0f bytes each before compression)", type.c_str(),
                static_cast<unsigned long long>(n - before), static_cast<double>(bytes) / static_cast<double>(n - before));
  }
  std::printf("\n");
}

constexpr std::string_view usage =
    "Usage: web_front_bench [--seconds S] [--app PATH]\n"
    "The bytes the web front sends an idle Drive tab, then with the preview and 20 live lines a\n"
    "second: the app against the fake zavod on loopback, one page's compressed WebSocket.\n"
    "  --seconds S  seconds per phase (default 20, at least 2)\n"
    "  --app PATH   another build of the app to measure\n";

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv, usage);
  double seconds = 20;
  std::string exe = LARKSPIRE_CAR_EXE;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
      // atof gives 0 for text that isn't a number, so that too becomes the minimum of 2 seconds.
      seconds = std::max(2.0, std::atof(argv[++i]));
    } else if (std::string(argv[i]) == "--app" && i + 1 < argc) {
      exe = argv[++i];
    } else {
      std::fprintf(stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
      return 2;
    }
  }
  try {
    testing_support::TempFolder home("larkspire-web-bench");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    fakes::FakeDevice device({.token = "bench-token"});
    // Enough lines for one phase: 20 seconds make 400 lines, 50 ms apart.
    const int lines = static_cast<int>(seconds * 20);
    std::vector<fakes::Piece> feed;
    for (int i = 0; i < lines; ++i) feed.push_back({liveLine(i), std::chrono::milliseconds(50)});
    device.setLive(std::move(feed), fakes::Reply::Ending::hold);
    larkspire::ZavodConnection(platform::UserDefaults::standard())
        .configure(device.address(), device.port(), "bench-token");

    std::atomic<bool> running{true};
    std::thread figures([&] {
      for (int cpu = 20; running; ++cpu) {
        device.setDashboard("system/monitor", monitorReply(cpu % 80));
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    // Joins on every way out of the block, exceptions included, since destroying a joinable thread
    // ends the program. Declared after the device and before the app, it stops the updates once
    // the app is gone and while the device still exists.
    struct Stop {
      std::atomic<bool>& running;
      std::thread& thread;
      ~Stop() {
        running = false;
        thread.join();
      }
    } stop{running, figures};

    App app(exe);
    std::smatch m;
    static const std::regex parts("http://127\\.0\\.0\\.1:(\\d+)/\\?t=(\\w+)");
    if (!std::regex_search(app.address, m, parts)) throw std::runtime_error("unexpected address " + app.address);
    Page page(static_cast<std::uint16_t>(std::stoi(m[1])), "/ws?page=/&t=" + std::string(m[2]));
    std::printf("first window: %zu bytes before compression; compression %s\n", page.firstMessage().size(),
                page.compressed() ? "on" : "off");

    // Taken after the first window has arrived, so the handshake and that window stay out of the
    // idle figure.
    auto start = page.counts();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto idle = page.counts();
    report("idle", start, idle, seconds);

    // The Drive tab's preview on screen: the live link runs and its lines reach the page.
    std::smatch frame;
    // The search runs over the raw JSON text, where the HTML's quotes are escaped, so the pattern
    // expects a backslash before each quote.
    static const std::regex frameKey("data-frame=\\\\\"([^\\\\\"]+)\\\\\"");
    std::string first = page.firstMessage();
    if (!std::regex_search(first, frame, frameKey)) throw std::runtime_error("the Drive tab shows no preview");
    page.send({{"type", "frame"}, {"frame", frame[1]}, {"state", "shown"}});
    page.send({{"type", "frame"}, {"frame", frame[1]}, {"state", "loaded"}});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto live = page.counts();
    report("live", idle, live, seconds);
    double idleRate = static_cast<double>(idle.wireBytes - start.wireBytes) / seconds;
    // What the idle traffic would have cost in the same time is taken off: 60000 idle bytes in 20
    // seconds and 260000 live ones leave 200000, or 500 per line over 400 lines.
    double liveBytes = static_cast<double>(live.wireBytes - idle.wireBytes) - idleRate * seconds;
    // Indexing a map gives 0 for a type that never arrived; with no "eval" messages the line below
    // prints 0 instead of dividing.
    auto evals = live.messages["eval"] - idle.messages["eval"];
    std::printf("live lines delivered: %llu; %.0f bytes on the wire per line\n", static_cast<unsigned long long>(evals),
                evals ? liveBytes / static_cast<double>(evals) : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_front_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
