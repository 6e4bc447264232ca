#pragma once
// larkspire-car as a process of its own for tests and benchmarks: a home of its own (HOME, the
// XDG folders and the temporary folder), every default peer on loopback, its standard output
// read until it says where it serves (or, started without one, its instance lock file); ended
// with a signal and timed, or killed when let go. And a page open on it.
#include "support/TempFolder.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// How a test starts the app beyond the defaults.
struct AppLaunch {
  std::string port = "0";              // --port
  std::vector<std::string> arguments;  // after the loopback defaults
  int closedDescriptor = -1;           // a standard stream (0, 1 or 2) the app starts without
  // The app's flags that keep its peers on loopback; off for the widgets' program, which
  // takes only --port.
  bool appPeers = true;
  std::filesystem::path errorOutput;  // where its standard error goes (appended); empty: this process's
  std::vector<std::string> environment;  // "NAME=VALUE" beside its home's
  std::vector<int> ignoredSignals;       // started with these ignored, as nohup starts a program
};

// The app's environment in `home`: its XDG folders and temporary folder inside it.
inline std::vector<std::string> appEnvironment(const TempFolder& home) {
  std::filesystem::create_directories(home / "tmp");
  return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
          "TMPDIR=" + (home / "tmp").string(), "PATH=/usr/bin:/bin"};
}

// The app's flags that keep every default peer on loopback.
inline std::vector<std::string> loopbackAppArguments() {
  return {"--cable-address", "127.0.0.2", "--hotspot-address", "127.0.0.3",
          "--torvane-cable-dial", "127.0.0.1:9", "--torvane-index", "http://127.0.0.1:9/index.json",
          "--torvane-model-hub", "http://127.0.0.1:9", "--torvane-code-host", "http://127.0.0.1:9"};
}

// In a child just forked: runs `args` (the program first) with `environment` as its whole
// environment; exits 127 when it can't.
[[noreturn]] inline void execProgram(std::vector<std::string>& args, std::vector<std::string>& environment) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

class AppProcess {
 public:
  AppProcess(const std::string& exe, const TempFolder& home, const AppLaunch& launch = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{exe, "--port", launch.port};
    if (launch.appPeers)
      for (auto& a : loopbackAppArguments()) args.push_back(a);
    for (const auto& a : launch.arguments) args.push_back(a);
    std::vector<std::string> environment = appEnvironment(home);
    environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
    int errorOutput = -1;
    if (!launch.errorOutput.empty()) {
      errorOutput = ::open(launch.errorOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (errorOutput < 0) throw std::runtime_error("cannot open " + launch.errorOutput.string());
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      if (errorOutput >= 0) ::dup2(errorOutput, STDERR_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      if (launch.closedDescriptor >= 0) ::close(launch.closedDescriptor);
      for (int signal : launch.ignoredSignals) ::signal(signal, SIG_IGN);
      execProgram(args, environment);
    }
    ::close(fds[1]);
    if (errorOutput >= 0) ::close(errorOutput);
    std::string out;
    std::smatch m;
    static const std::regex open("Open http://127\\.0\\.0\\.1:(\\d+)/\\?t=(\\w+)\n");
    if (launch.closedDescriptor == STDOUT_FILENO) {
      // Nothing comes on the pipe: where it serves is in its instance's note once it does.
      const std::string program = std::filesystem::path(exe).filename().string();
      const auto config = home / "config" / "larkspire";
      out = announcedAddress((program == "larkspire-car" ? config : config / program) / (program + ".instance"));
      std::regex_search(out, m, open);
    }
    char buffer[512];
    while (m.empty() && !std::regex_search(out, m, open)) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    // The read end stays open while the app runs: what it writes later must not end it.
    output_ = fds[0];
    if (m.empty()) {
      ::close(output_);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      throw std::runtime_error("the app ended before saying where it serves (" +
                               (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status))) +
                               ")");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    token_ = m[2];
  }
  ~AppProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The web front's port and token.
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // The peak resident memory so far, in MB.
  double peakMegabytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
  }

  struct Ended {
    int status;  // the exit status, or 128 and the signal that ended it
    std::chrono::milliseconds took;
  };
  // Sends `signal` and waits for the end; none when it had not come within `limit`.
  std::optional<Ended> terminate(std::chrono::milliseconds limit, int signal = SIGTERM) {
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid_, signal);
    while (std::chrono::steady_clock::now() - sent < limit) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Ended{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  // "Open ADDRESS\n" once the lock file names where the app serves; empty when the app ended
  // (or had not said so within a minute) first.
  std::string announcedAddress(const std::filesystem::path& lockFile) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Whether it still runs, leaving an ended one to be reaped where it is killed.
    const auto running = [this] {
      siginfo_t ended{};
      return ::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
    };
    while (std::chrono::steady_clock::now() < deadline && running()) {
      std::ifstream in(lockFile);
      std::string pid, address;
      if (std::getline(in, pid) && std::getline(in, address) && !address.empty()) return "Open " + address + "\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the app's standard output
  std::uint16_t port_ = 0;
  std::string token_;
};

// A page open on the app's phone window over the web front's WebSocket, as the browser's: it
// sends events and waits for the next whole render. The window is then on screen, so its
// screens poll the device.
class AppPage {
 public:
  AppPage(std::uint16_t port, const std::string& token) {
    boost::beast::get_lowest_layer(ws_).connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    // Each message goes at once, as a browser's do, not held for the last one's acknowledgement.
    boost::beast::get_lowest_layer(ws_).socket().set_option(boost::asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws?page=/&t=" + token);
    html_ = nextRender(std::chrono::seconds(30)).value_or("");
  }

  const std::string& html() const { return html_; }

  // A tap made now, stamped as the browser's page stamps it: on the machine's monotonic clock,
  // which the app's is too.
  void tap(const std::string& id) {
    const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    send({{"type", "event"}, {"seq", 1}, {"id", id}, {"kind", "tap"}, {"at", now}});
  }

  // Asks for the whole window and waits for it; the time that took, none past `limit`.
  std::optional<std::chrono::duration<double, std::milli>> resync(std::chrono::seconds limit) {
    const auto asked = std::chrono::steady_clock::now();
    send({{"type", "resync"}});
    auto html = nextRender(limit);
    if (!html) return std::nullopt;
    html_ = std::move(*html);
    return std::chrono::steady_clock::now() - asked;
  }

 private:
  void send(const nlohmann::json& message) { ws_.write(boost::asio::buffer(message.dump())); }

  std::optional<std::string> nextRender(std::chrono::seconds limit) {
    boost::beast::get_lowest_layer(ws_).expires_after(limit);
    for (;;) {
      boost::beast::flat_buffer buffer;
      boost::beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return std::nullopt;
      auto message = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
      if (message.is_object() && message.value("type", "") == "render") return message.value("html", "");
    }
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
  std::string html_;
};

}  // namespace testing_support
