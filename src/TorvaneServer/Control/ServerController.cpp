/*
 * Connects the engine host and the model registry to whoever watches or commands the server. Host
 * events arrive in onHost(), and publish() sends them on to the stream and the listeners. Commands
 * enter through handle(), which turns the outcome of run() into a reply; long work is queued and
 * reports through events later. `lock_` guards the link, downloads, benchmark and cached
 * inventory, while `observersLock_` guards the stream and listeners. Create it through create(),
 * and call finish() to end the stream.
 */
#include "TorvaneServer/Control/ServerController.h"

#include <filesystem>
#include <typeinfo>
#include <variant>

#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneServer/Engine/Backend.h"
#include "platform/MainLoop.h"
#include "platform/SaveFailure.h"
#include "platform/Task.h"

namespace torvane::server {

namespace fs = std::filesystem;

std::shared_ptr<ServerController> ServerController::create(std::shared_ptr<EngineHost> host,
                                                           std::shared_ptr<ModelRegistry> registry, bool streaming) {
  std::shared_ptr<ServerController> controller(new ServerController(std::move(host), std::move(registry), streaming));
  std::weak_ptr<ServerController> weak = controller;
  // Subscribing has to wait until a shared_ptr owns the controller. The callback holds a weak one,
  // because the controller owns the host and a strong one back would keep both alive for good.
  controller->host_->subscribe([weak](const HostEvent& event) {
    if (auto self = weak.lock()) self->onHost(event);
  });
  controller->host_->setFetcher(std::weak_ptr<ModelFetching>(controller));
  return controller;
}

ServerController::ServerController(std::shared_ptr<EngineHost> host, std::shared_ptr<ModelRegistry> registry,
                                   bool streaming)
    : host_(std::move(host)), registry_(std::move(registry)), streaming_(streaming), loop_(platform::MainLoop::current()) {}

ServerController::~ServerController() {
  std::shared_ptr<BenchmarkRun> run;
  {
    std::lock_guard guard(lock_);
    // Copied out so that cancel() runs without `lock_`; the cancel comes before the join so that
    // the join waits for a run already told to stop.
    run = benchmark_;
  }
  if (run) run->cancel();
  joinBenchmark();
}

void ServerController::background(std::function<platform::Async<void>()> work) {
  // The work starts on the main loop that was current when the controller was constructed,
  // whichever thread calls this.
  loop_.post([work = std::move(work)] { platform::Task::spawn(work); });
}

// MARK: events

platform::AsyncStream<ControlEvent> ServerController::events() const {
  std::lock_guard guard(observersLock_);
  return stream_;
}

int ServerController::observe(Listener listener) {
  std::lock_guard guard(observersLock_);
  // Ids count upwards and are not reused, so a late stopObserving() cannot remove a newer
  // listener.
  observers_.emplace_back(++nextObserver_, std::move(listener));
  return nextObserver_;
}

void ServerController::stopObserving(int id) {
  std::lock_guard guard(observersLock_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ServerController::publish(const ControlEvent& event) {
  std::optional<platform::AsyncStream<ControlEvent>> stream;
  std::vector<std::pair<int, Listener>> observers;
  {
    std::lock_guard guard(observersLock_);
    if (streaming_) stream = stream_;
    // Listeners are called from a copy, outside the lock, so they may call observe() or
    // stopObserving(). One removed meanwhile can still get this event.
    observers = observers_;
  }
  if (stream) stream->yield(event);  // no effect once finished
  for (const auto& [id, listener] : observers) listener(event);
}

void ServerController::onHost(const HostEvent& event) {
  if (std::holds_alternative<ProgressHostEvent>(event)) {
    // The host is asked for its present state rather than forwarding the event, so what is
    // published is current even when the event was delayed.
    const EngineEvent snapshot = host_->snapshot();
    publish({snapshot});
    settlePick(snapshot);
  } else if (std::holds_alternative<EngineEvent>(event)) {
    EngineEvent snapshot = host_->snapshot();
    publish({snapshot});
    settlePick(snapshot);
    // The inventory depends on which model is loaded, so it is read anew once loading has
    // succeeded or failed. Progress events skip this, as they can come often.
    if (snapshot.state == EngineState::ready || snapshot.state == EngineState::failed) publishInventory();
  } else if (const auto* link = std::get_if<LinkEvent>(&event)) {
    {
      std::lock_guard guard(lock_);
      // Kept so that currentLink() can answer a status request between link events.
      link_ = *link;
    }
    publish({*link});
  } else if (const auto* stats = std::get_if<StatsEvent>(&event)) {
    publish({*stats});
  } else if (const auto* benchmark = std::get_if<BenchmarkEvent>(&event)) {
    publish({*benchmark});
  } else if (const auto* shutdown = std::get_if<ShutdownRequestedHostEvent>(&event)) {
    publish({ShutdownRequestEvent{shutdown->reason}});
  }
}

void ServerController::publishCurrentState() {
  publish({serverEvent("serving")});
  publish({currentLink()});
  publish({host_->snapshot()});
  publishInventory(false);
}

ServerEvent ServerController::serverEvent(const std::string& state) const {
  auto described = host_->backend().describe();
  auto value = [&](const char* key) -> std::optional<std::string> {
    // Looked up with find() so that a key the backend does not describe stays absent in the event.
    auto found = described.find(key);
    return found == described.end() ? std::nullopt : std::optional(found->second);
  };
  return {state, "", value("backend"), value("runtime_version"), value("device")};
}

LinkEvent ServerController::currentLink() const {
  std::lock_guard guard(lock_);
  return link_;
}

InventoryEvent ServerController::inventory(bool fresh) {
  const double now = uptime();
  if (!fresh) {
    std::lock_guard guard(lock_);
    // `fresh` skips this cache but still refills it below, so later calls benefit from the new
    // reading.
    if (inventoryPayload_ && now - inventoryAt_ < inventoryTTL) return *inventoryPayload_;
  }
  EngineBackend& backend = host_->backend();
  // Read without `lock_`, so other work is not held up meanwhile. Two callers may both read; the
  // one that finishes last fills the cache.
  InventoryEvent taken = registry_->inventory(backend.tag(), backend.suffix(), host_->loadedSHA());
  std::lock_guard guard(lock_);
  inventoryPayload_ = taken;
  // The age counts from before the read, so a slow read does not make the result look newer than
  // it is.
  inventoryAt_ = now;
  return taken;
}

void ServerController::publishInventory(bool fresh) {
  // An inventory read before a change (a job's, as a deletion removes its files) is never
  // published after one read since: the app keeps the last one it gets.
  std::lock_guard ordered(inventoryOrder_);
  // `lock_` and `observersLock_` are taken inside `inventoryOrder_`, so do not call this with
  // either held. Listeners run under `inventoryOrder_` here and must not publish the inventory
  // themselves.
  publish({inventory(fresh)});
}

std::string ServerController::failureDetail(const std::exception& e, bool download) {
  using Kind = registry::RegistryError::Kind;
  const auto* registryError = dynamic_cast<const registry::RegistryError*>(&e);
  // A full disk can surface as some other exception, and then gets the standard no-room sentence.
  // An error that is already of kind noRoom keeps its own message.
  if (platform::isDiskFull(e) && !(registryError && registryError->kind() == Kind::noRoom)) {
    return registry::RegistryError::noRoom().message();
  }
  if (registryError) {
    // Kinds that break fall through to the general sentence at the end: a verify error has its own
    // text for a download, but for an import gives "Couldn't add the file. See Logs for details."
    switch (registryError->kind()) {
      case Kind::noRoom:
      case Kind::tooLarge: return registryError->message();
      case Kind::network:
        if (download) return "Couldn't get the model from the model stores. Check the connection, then try again.";
        break;
      case Kind::verify:
        if (download) return "The downloaded model didn't match its checksum, so it wasn't kept. Try again.";
        break;
      case Kind::cancelled: return download ? "The download was stopped." : "Adding the file was stopped.";
      case Kind::missing:
        if (download) return "None of the model stores has this model.";
        break;
      case Kind::registry:
      case Kind::invalidIdentity: break;
    }
  }
  return download ? "Couldn't download the model. See Logs for details." : "Couldn't add the file. See Logs for details.";
}

CatalogEvent ServerController::catalogPayload() {
  if (auto cached = registry_->cachedCatalog()) return *cached;
  return CatalogEvent{};
}

platform::Async<void> ServerController::refreshCatalog(bool refresh) {
  // With `refresh` false, a kept index no older than `catalogMaxAge` is enough and nothing is
  // fetched.
  CatalogEvent catalog = co_await registry_->catalog(refresh, catalogMaxAge);
  publish({std::move(catalog)});
}

void ServerController::publishInitialState() {
  publishCurrentState();
  CatalogEvent catalog = catalogPayload();
  // catalogPayload() gives an empty event when no index is kept, and that has no fetch time.
  const bool fetched = catalog.fetchedAt.has_value();
  publish({std::move(catalog)});
  std::vector<DownloadEvent> announced;
  bool kick = false;
  {
    std::lock_guard guard(lock_);
    for (const auto& [sha, download] : active_) {
      // Collected under `lock_` but published after it is released, since a listener may call
      // something that takes the same lock.
      if (download->last) announced.push_back(*download->last);
    }
    // The flag is tested and set under one lock, so repeated calls queue this first fetch at most
    // once.
    if (!fetched && !catalogKicked_) kick = catalogKicked_ = true;
  }
  for (DownloadEvent& event : announced) publish({std::move(event)});
  if (kick) {
    background([self = shared_from_this()]() -> platform::Async<void> { co_await self->refreshCatalog(false); });
  }
}

void ServerController::finish() {
  {
    std::lock_guard guard(lock_);
    // This only raises a flag for each active download; nothing here waits for them to end.
    for (const auto& [sha, download] : active_) download->cancel = true;
  }
  // Must precede stream.finish(): a finished stream ignores further events, so "stopping" would be
  // lost.
  publish({serverEvent("stopping")});
  platform::AsyncStream<ControlEvent> stream;
  {
    std::lock_guard guard(observersLock_);
    finished_ = true;
    stream = stream_;
  }
  stream.finish();
}

// MARK: commands

platform::Async<ReplyEvent> ServerController::handle(ControlCommand command) {
  auto self = shared_from_this();  // the command's work may outlive every other owner
  ReplyEvent reply;
  try {
    reply.extras = co_await run(command);
    // Reached only when run() has returned without throwing.
    reply.ok = true;
  } catch (const ControlError& refusal) {
    reply.error = refusal.text();
  } catch (const std::exception& e) {
    log_.error("the " + std::string(command.name()) + " command failed: " + e.what());
    reply.error = plainTypeName(typeid(e)) + ": " + e.what();
  }
  co_return reply;
}

// Fills the extras of the reply. Commands that reply "queued" only start their work here, and its
// results arrive as events; a failure after that point cannot change the reply.
platform::Async<JSONValue::Object> ServerController::run(const ControlCommand& command) {
  using C = ControlCommand;
  const JSONValue::Object queued{{"queued", JSONValue(true)}};
  const auto& c = command.command;
  if (const auto* catalog = std::get_if<C::Catalog>(&c)) {
    // The lambda copies what it needs, because `command` lives in handle()'s coroutine frame and
    // may be gone when the work starts.
    background([self = shared_from_this(), refresh = catalog->refresh]() -> platform::Async<void> {
      co_await self->refreshCatalog(refresh);
    });
    co_return queued;
  }
  // Awaited rather than queued, so the reply carries this call's result or refusal.
  if (const auto* d = std::get_if<C::Download>(&c)) co_return co_await download(d->ref, d->sha256);
  if (const auto* cancel = std::get_if<C::CancelDownload>(&c)) {
    cancelDownload(cancel->sha256);
    co_return JSONValue::Object{};
  }
  if (const auto* import = std::get_if<C::ImportModel>(&c)) {
    fs::path file(import->path);
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent and
    // is refused.
    if (!fs::exists(file, ec)) throw ControlError::refused(import->path + " is not a file");
    background([self = shared_from_this(), file, name = import->name]() -> platform::Async<void> {
      co_await self->runImport(file, name);
    });
    co_return queued;
  }
  if (const auto* p = std::get_if<C::Prepare>(&c)) co_return co_await prepare(p->sha256, p->frameSkip, p->ref);
  if (const auto* f = std::get_if<C::Forget>(&c)) {
    forget(f->sha256, f->artifacts, f->model);
    co_return JSONValue::Object{};
  }
  if (const auto* b = std::get_if<C::Benchmark>(&c)) {
    startBenchmark(b->seconds);
    co_return queued;
  }
  if (std::holds_alternative<C::Status>(c)) {
    publishCurrentState();
    publish({catalogPayload()});
  } else if (std::holds_alternative<C::Unload>(c)) {
    host_->unload();
  } else if (std::holds_alternative<C::Inventory>(c)) {
    publishInventory(false);
  } else if (std::holds_alternative<C::Shutdown>(c)) {
    publish({serverEvent("stopping")});
  } else if (std::holds_alternative<C::CancelBenchmark>(c)) {
    std::shared_ptr<BenchmarkRun> run;
    {
      std::lock_guard guard(lock_);
      // The copy keeps the run alive through cancel(), even if `benchmark_` is replaced in the
      // meantime.
      run = benchmark_;
    }
    if (!run) throw ControlError::refused("no benchmark is running");
    run->cancel();
  }
  co_return JSONValue::Object{};
}

}  // namespace torvane::server
