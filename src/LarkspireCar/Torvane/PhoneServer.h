#pragma once
// The app's owner of the embedded model server: it turns the settings into a server
// configuration and a backend, creates, starts, stops and restarts the server, dials the zavod
// while the machine is on the cable link, folds the server's events into its view state (model
// events go on to the model store), samples the recent statistics and feeds the log buffer.
// It is the app's ServerControlling. Main thread; held in a shared_ptr.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LarkspireCar/Torvane/NetworkInterfaces.h"
#include "LarkspireCar/Torvane/PhoneSettings.h"
#include "TorvaneKit/LogBuffer.h"
#include "TorvaneKit/ModelRow.h"
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/ServerViewState.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/Backend.h"
#include "TorvaneServer/Session/Server.h"
#include "platform/Logger.h"
#include "platform/Task.h"

namespace torvane::server {
class EmbeddedServer;
class LogStream;
}  // namespace torvane::server

namespace larkspire::car {

// How a PhoneServer is made; tests and the command line change these.
struct PhoneServerOptions {
  // The engine backend a start builds from the settings; the runtime's by default.
  std::function<std::shared_ptr<torvane::server::EngineBackend>(const PhoneSettings&)> backend;
  // The cache root; PhoneSettings::cacheDirectory() by default.
  std::filesystem::path cacheDirectory;
  // Where the listener binds while the developer setting is on.
  std::string listenHost = "0.0.0.0";
  // The zavod on the cable link, dialled while the machine has a cable address.
  torvane::server::DialTarget zavodDial{std::string(NetworkInterfaces::zavodAddress), 5599};
  // Dial `zavodDial` whether or not a cable address is present (a zavod on another link).
  bool dialAlways = false;
  // Files the host staged for an import; one the server did not finish with is removed.
  std::filesystem::path importStaging;
};

class PhoneServer final : public torvane::ServerControlling, public std::enable_shared_from_this<PhoneServer> {
 public:
  // A command sent while no server runs, or a start that failed; what() is the sentence.
  class ServerUnavailable : public std::runtime_error {
   public:
    explicit ServerUnavailable(const std::string& detail = "The server is not running.") : std::runtime_error(detail) {}
  };

  using Options = PhoneServerOptions;

  static constexpr double recentWindow = 10;

  PhoneServer(PhoneSettings& settings, NetworkInterfaces& network, Options options = {});
  ~PhoneServer() override;
  PhoneServer(const PhoneServer&) = delete;
  PhoneServer& operator=(const PhoneServer&) = delete;

  const torvane::ServerRunState& runState() const { return runState_; }
  torvane::ServerViewState& state() { return *state_; }
  const torvane::ServerViewState& state() const { return *state_; }
  std::optional<std::uint16_t> port() const { return port_; }
  const std::optional<torvane::StatsEvent>& recent() const { return recent_; }
  const std::optional<std::string>& lastFailure() const { return lastFailure_; }
  torvane::LogBuffer& logs() { return *logs_; }
  std::optional<torvane::LinkMedium> linkMedium() const { return link().connectedMedium(); }
  // The running server, none while stopped or failed.
  std::shared_ptr<torvane::server::Server> server() const;
  const PhoneSettings& settings() const { return settings_; }
  const Options& options() const { return options_; }

  // ServerControlling.
  const torvane::LinkEvent& link() const override { return state_->link(); }
  const torvane::EngineEvent& engine() const override { return state_->engine(); }
  platform::AsyncStream<torvane::ControlEvent> modelEvents() const override { return modelEvents_; }
  platform::Async<torvane::ReplyEvent> send(torvane::ControlCommand command) override;
  platform::Async<void> startIfNeeded() override;

  // Creates and starts the server unless it is starting or serving.
  void start();
  // Stops the server keeping its engine.
  void stop();
  // Stops the server releasing its engine (at the app's end).
  void shutdown();
  void restart();
  // Reopens a listener lost while the app was away.
  void becameActive();
  // A note of the app: to the system log and the log buffer.
  void note(torvane::server::Log::Level level, const std::string& message);
  // Folds one event of the current server.
  void apply(const torvane::ControlEvent& event);
  // Waits up to `limit` for every thread of the servers stopped so far; true when all ended.
  // Their last work may need the main loop: a caller on it runs the loop meanwhile (a zero
  // limit only asks).
  bool joinStopped(std::chrono::milliseconds limit);

  // "14:03:27.123 WARNING app: message" (the time of day in UTC).
  static std::string logLine(torvane::server::Log::Level level, const std::string& category, const std::string& message);

 private:
  void fail(const std::string& text);
  void tearDown(bool release);
  void retire(bool release);
  void resetLiveState();
  void settleUnfinished();
  void startRecentTicker();
  void updateDial();
  void removeStaged(const std::string& path);

  PhoneSettings& settings_;
  NetworkInterfaces& network_;
  Options options_;
  torvane::ServerRunState runState_ = torvane::ServerRunState::stopped();
  std::unique_ptr<torvane::ServerViewState> state_;
  std::optional<std::uint16_t> port_;
  std::optional<torvane::StatsEvent> recent_;
  std::optional<std::string> lastFailure_;
  platform::AsyncStream<torvane::ControlEvent> modelEvents_;
  std::shared_ptr<torvane::server::EmbeddedServer> embedded_;
  platform::Task consumeTask_;
  // The server whose events consumeTask_ applies: the current one, or the one that failed last
  // (its model events were settled when it was retired; only its view state still comes).
  const torvane::server::EmbeddedServer* consumed_ = nullptr;
  platform::Task recentTask_;
  platform::Task logTask_;
  std::unique_ptr<torvane::server::LogStream> logStream_;
  std::shared_ptr<torvane::LogBuffer> logs_;
  platform::Logger log_{"io.halvarn.torvane", "app"};
  // Downloads and imports forwarded to the model store that have not ended yet.
  std::map<std::string, torvane::DownloadEvent> openDownloads_;
  std::map<std::string, torvane::ImportEvent> openImports_;
  // One flag per stopped server, set once all its threads have ended.
  std::vector<std::shared_ptr<std::atomic<bool>>> stopped_;
  platform::Observable::Token stateToken_ = 0;
  platform::Observable::Token networkToken_ = 0;
  std::optional<torvane::server::DialTarget> dial_;
};

}  // namespace larkspire::car
