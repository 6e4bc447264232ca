/*
 * Runs the embedded model server through its life and publishes what it reports. A start builds
 * the server from the settings and spawns a task that feeds its events to the view state, or to
 * the model store when the view state does not take them. Stops and failures both go through
 * retire, which empties embedded_, closes unfinished work and leaves a helper thread to join the
 * server. A failure keeps the event task alive for the last reports, while a stop cancels it.
 * Tasks that need this object hold it weakly, so it must live in a shared_ptr before start is
 * called.
 */
#include "LarkspireCar/Torvane/PhoneServer.h"

#include <atomic>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "LarkspireCar/Torvane/DeviceMonitor.h"
#include "TorvaneORT/OrtBackend.h"
#include "TorvaneServer/Base/LogStream.h"
#include "TorvaneServer/Control/EmbeddedServer.h"
#include "TorvaneServer/Engine/ONNXPreparer.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace larkspire::car {

using torvane::ControlEvent;
using torvane::ServerRunState;
using torvane::server::EmbeddedServer;
using torvane::server::Log;
namespace fs = std::filesystem;

namespace {

// What the unfinished work of a stopped server is told.
constexpr const char* serverStopped = "the server stopped";

// The runtime's backend on this machine's processor, named after it (the engines it prepares
// are kept under that name, and Settings shows it as the chip).
std::shared_ptr<torvane::server::EngineBackend> runtimeBackend(const PhoneSettings& settings) {
  // The processor is looked up on the first call only; later starts reuse the same name.
  static const std::optional<std::string> chip = ThisDevice::processor();
  return std::make_shared<torvane::ort::OrtBackend>(settings.device(), torvane::server::ONNXPreparer::standard(),
                                                    settings.keepGPUAwake(), settings.keepCPUWarm(), chip);
}

}  // namespace

PhoneServer::PhoneServer(PhoneSettings& settings, NetworkInterfaces& network, Options options)
    : settings_(settings),
      network_(network),
      options_(std::move(options)),
      state_(std::make_unique<torvane::ServerViewState>()),
      logs_(std::make_shared<torvane::LogBuffer>()) {
  if (!options_.backend) options_.backend = runtimeBackend;
  if (options_.cacheDirectory.empty()) options_.cacheDirectory = PhoneSettings::cacheDirectory();
  // The server's log lines reach the buffer through a stream drained on the main loop; the
  // task holds the stream's reading end and the buffer only weakly.
  logStream_ = std::make_unique<torvane::server::LogStream>(&PhoneServer::logLine);
  logTask_ = platform::Task::spawn([lines = logStream_->lines(), weak = std::weak_ptr(logs_)]() -> platform::Async<void> {
    while (auto line = co_await lines.next()) {
      if (auto logs = weak.lock()) logs->append(std::move(*line));
    }
  });
  // Changes of the view state are passed on as changes of this object, so one observer here hears
  // both.
  stateToken_ = state_->observe([this] { changed(); });
  networkToken_ = network_.observe([this] { updateDial(); });
}

// The observers go first because their callbacks use this object directly, and retiring the server
// below can still change the view state. The log stream is finished last, after the server has
// been told to stop.
PhoneServer::~PhoneServer() {
  network_.unobserve(networkToken_);
  state_->unobserve(stateToken_);
  recentTask_.cancel();
  consumeTask_.cancel();
  logTask_.cancel();
  if (embedded_) retire(true);
  logStream_->finish();
}

std::shared_ptr<torvane::server::Server> PhoneServer::server() const {
  return embedded_ ? embedded_->server() : nullptr;
}

void PhoneServer::start() {
  // Only a stopped or failed server gets past this check. That is why restart must stop first:
  // tearDown leaves the state at stopped.
  if (runState_.kind == ServerRunState::Kind::starting || runState_.isServing() ||
      runState_.kind == ServerRunState::Kind::stopping) {
    return;
  }
  set(runState_, ServerRunState::starting());
  set(lastFailure_, std::optional<std::string>{});
  try {
    const fs::path cache = options_.cacheDirectory;
    platform::ensurePrivateFolder(cache);
    // The settings are read once per start and not observed here, so a new port, developer switch
    // or processor choice reaches the server at the next start.
    torvane::server::ServerConfiguration configuration;
    configuration.host = options_.listenHost;
    configuration.port = settings_.port();
    configuration.cacheRoot = cache;
    configuration.preload = true;
    configuration.listen = settings_.developer();
    configuration.usb = false;
    configuration.keepPlans = 2;
    auto backend = options_.backend(settings_);
    embedded_ = EmbeddedServer::create(configuration, std::move(backend), nullptr, torvane::server::ServerHooks(),
                                       torvane::registry::RegistrySettings{settings_.stores(), {}, 30});
    // Events of this server only: once another start replaces it, what it still publishes is
    // dropped. A server that failed is retired but still heard until its stream ends, so that
    // its last reports (its "stopping") reach the view state.
    std::weak_ptr<PhoneServer> weak = weak_from_this();
    // The pointer is only compared, never followed. The task's own shared pointer keeps the server
    // alive, so its address cannot be reused by another server while the comparison matters.
    consumed_ = embedded_.get();
    consumeTask_ = platform::Task::spawn([weak, current = embedded_]() -> platform::Async<void> {
      const auto events = current->events();
      while (auto event = co_await events.next()) {
        auto self = weak.lock();
        if (!self || self->consumed_ != current.get()) continue;
        // After a failure embedded_ is empty but consumed_ still matches. The view state alone
        // gets the event then, since a late progress event sent through apply would reopen a
        // download or import that retire has already settled.
        if (self->embedded_ == current) {
          self->apply(*event);
        } else {
          self->state_->apply(*event);
        }
      }
    });
    embedded_->start();
  } catch (const std::exception& error) {
    // Any step above may have thrown, so embedded_ can still be empty here; fail retires a server
    // only if there is one.
    fail(std::string("Torvane could not start its server: ") + error.what());
    return;
  }
  set(port_, embedded_->server()->port());
  set(runState_, ServerRunState::serving());
  startRecentTicker();
  // A cable address found before this start had no server to go to, so the dial target is handed
  // over now.
  updateDial();
  if (port_) {
    log_.info("serving on port {}", *port_);
    note(Log::Level::warning,
         fmt::format("listening for zavods on {}:{} while developer mode is on", options_.listenHost, *port_));
  } else {
    log_.info("serving, not listening");
  }
}

void PhoneServer::stop() { tearDown(false); }

void PhoneServer::shutdown() { tearDown(true); }

void PhoneServer::restart() {
  stop();
  start();
}

// Leaves consumeTask_ and consumed_ as they are, unlike tearDown, so the failed server is still
// heard. The engine is not released.
void PhoneServer::fail(const std::string& text) {
  note(Log::Level::error, text);
  set(lastFailure_, std::optional<std::string>(text));
  set(runState_, ServerRunState::failed(text));
  if (embedded_) retire(false);
  resetLiveState();
}

// Also works when no server exists, for example after a failure: the state then simply goes from
// failed to stopped. Clearing consumed_ makes an event that still arrives from the old server fail
// the task's comparison.
void PhoneServer::tearDown(bool release) {
  recentTask_.cancel();
  recentTask_ = {};
  if (embedded_) retire(release);
  consumeTask_.cancel();
  consumeTask_ = {};
  consumed_ = nullptr;
  set(runState_, ServerRunState::stopped());
  resetLiveState();
}

// Callers check that embedded_ is set. It is emptied before the stop, so server() already answers
// none while the old server winds down.
void PhoneServer::retire(bool release) {
  const auto embedded = std::exchange(embedded_, nullptr);
  embedded->stop(release);
  // The stopped server's threads end on their own; a helper waits for them so that none is
  // left joinable, and the app's end waits (bounded) for the helpers.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by this list and the helper thread, so the thread can set it even after
  // this object is gone.
  stopped_.push_back(done);
  std::thread([server = embedded->server(), done] {
    server->join();
    done->store(true);
  }).detach();
  settleUnfinished();
}

// Each map is emptied before its first event is sent, so a second call finds nothing to report. An
// entry holds the last event forwarded, and the closing event keeps its other fields.
void PhoneServer::settleUnfinished() {
  // Nothing the stopped server had under way stays in progress: the model store hears that
  // its downloads were cancelled and its imports failed, a running benchmark failed (it has
  // no report to show, and its screen gets its start buttons back).
  for (auto& [sha, download] : std::exchange(openDownloads_, {})) {
    download.state = "cancelled";
    download.detail = serverStopped;
    download.rateBps = 0;
    modelEvents_.yield({download});
  }
  for (auto& [path, import] : std::exchange(openImports_, {})) {
    import.state = "failed";
    import.detail = serverStopped;
    modelEvents_.yield({import});
    removeStaged(path);
  }
  if (const auto& benchmark = state_->benchmark(); benchmark && !benchmark->isFinished()) {
    auto ended = *benchmark;
    ended.state = "failed";
    ended.report.reset();
    ended.detail = serverStopped;
    state_->apply({ended});
  }
}

// Only a file directly inside the staging folder is removed: with staging at /s, /s/a goes, while
// /s/sub/a and /s/../b stay. A file that is already missing is no error, and an empty staging path
// turns removal off.
void PhoneServer::removeStaged(const std::string& path) {
  if (options_.importStaging.empty()) return;
  // By the paths as they are: the staging folder is one of the app's, reached through its held
  // descriptor, which a path made canonical would leave for the folder's name.
  const auto staging = options_.importStaging.lexically_normal();
  const auto file = fs::path(path).lexically_normal();
  if (file.parent_path() != staging) return;
  std::error_code ec;
  fs::remove(file, ec);
}

void PhoneServer::resetLiveState() {
  state_->serverStopped();
  set(recent_, std::optional<torvane::StatsEvent>{});
  set(port_, std::optional<std::uint16_t>{});
}

void PhoneServer::becameActive() {
  auto current = server();
  if (!runState_.isServing() || !current) return;
  if (current->isListening()) return;
  try {
    current->reopenListener();
  } catch (const std::exception& error) {
    fail(std::string("Torvane could not listen again after being in the background: ") + error.what());
    return;
  }
  // A reopen that did not throw is not taken as proof: the port is read again only if the server
  // now says it listens.
  if (current->isListening()) {
    set(port_, current->port());
    log_.info("listening again after the app was suspended");
  }
}

void PhoneServer::updateDial() {
  std::optional<torvane::server::DialTarget> target;
  // The target is handed over even when empty, so the server hears of a lost cable address as well
  // as a new one.
  if (options_.dialAlways || network_.cable()) target = options_.zavodDial;
  if (auto current = server()) current->setDial(target);
}

platform::Async<torvane::ReplyEvent> PhoneServer::send(torvane::ControlCommand command) {
  // The local copy keeps the server alive across the await, even if a stop empties embedded_
  // meanwhile.
  auto current = embedded_;
  if (!current) throw ServerUnavailable();
  co_return co_await current->handle(std::move(command));
}

platform::Async<void> PhoneServer::startIfNeeded() {
  // The start runs to its end within this call, so the state tested next is its outcome. An
  // earlier failure is therefore tried again rather than thrown at once.
  if (!runState_.isServing()) start();
  if (runState_.isFailed()) throw ServerUnavailable(runState_.failure);
  co_return;
}

// Events for which the view state returns false go on to the model store. The maps keep the latest
// event of each open download by its hash and of each open import by its path, for
// settleUnfinished to close.
void PhoneServer::apply(const ControlEvent& event) {
  if (!state_->apply(event)) {
    if (const auto* download = std::get_if<torvane::DownloadEvent>(&event.payload)) {
      if (torvane::isTerminal(*download)) {
        openDownloads_.erase(download->sha256);
      } else {
        openDownloads_[download->sha256] = *download;
      }
    } else if (const auto* import = std::get_if<torvane::ImportEvent>(&event.payload)) {
      if (import->state == "done" || import->state == "failed") {
        openImports_.erase(import->path);
        removeStaged(import->path);
      } else {
        openImports_[import->path] = *import;
      }
    }
    modelEvents_.yield(event);
  }
  // A lost link clears the statistics at once instead of at the ticker's next round.
  if (const auto* link = std::get_if<torvane::LinkEvent>(&event.payload); link && link->state != torvane::LinkState::connected) {
    set(recent_, std::optional<torvane::StatsEvent>{});
  }
}

void PhoneServer::startRecentTicker() {
  recentTask_.cancel();
  std::weak_ptr<PhoneServer> weak = weak_from_this();
  recentTask_ = platform::Task::spawn([weak]() -> platform::Async<void> {
    for (;;) {
      co_await platform::sleep(std::chrono::seconds(1));
      // The object is locked only after the sleep and let go at the end of each round, so a
      // waiting ticker does not keep it alive. The ticker ends by itself once no server runs.
      auto self = weak.lock();
      if (!self) co_return;
      auto current = self->server();
      if (!current) co_return;
      if (self->link().state == torvane::LinkState::connected) {
        self->set(self->recent_, current->recentStats(recentWindow));
      } else {
        self->set(self->recent_, std::optional<torvane::StatsEvent>{});
      }
    }
  });
}

void PhoneServer::note(Log::Level level, const std::string& message) {
  switch (level) {
    case Log::Level::debug: log_.debug(message); break;
    case Log::Level::info: log_.info(message); break;
    case Log::Level::warning: log_.warning(message); break;
    case Log::Level::error: log_.error(message); break;
  }
  logs_->append(logLine(level, "app", message));
}

std::string PhoneServer::logLine(Log::Level level, const std::string& category, const std::string& message) {
  const auto now = platform::Clock::current().now();
  const auto sinceEpoch = now.time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  // The second remainder keeps times before the epoch in range: -1 ms becomes 86,399,999, or
  // 23:59:59.999. An ordinary 50,607,123 ms of the day gives 14:03:27.123.
  const std::int64_t ofDay = ((millis % 86'400'000) + 86'400'000) % 86'400'000;
  return fmt::format("{:02}:{:02}:{:02}.{:03} {} {}: {}", ofDay / 3'600'000, ofDay / 60'000 % 60, ofDay / 1000 % 60,
                     ofDay % 1000, Log::name(level), category, message);
}

bool PhoneServer::joinStopped(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // With no server stopped so far this is true at once. The flags are tested before the
    // deadline, so a zero limit still gets one look.
    const bool all = std::all_of(stopped_.begin(), stopped_.end(), [](const auto& done) { return done->load(); });
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace larkspire::car
