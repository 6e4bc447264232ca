#include "TorvaneKit/ModelStore.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include "platform/MainLoop.h"

namespace torvane {

ModelStore::ModelStore(std::shared_ptr<ServerControlling> server, bool isLive)
    : server_(std::move(server)), isLive_(isLive), self_(std::make_shared<ModelStore*>(this)) {
  if (isLive_) {
    std::weak_ptr<ModelStore*> weak = self_;
    auto events = server_->modelEvents();
    consumeTask_ = platform::Task::spawn([weak, events]() -> platform::Async<void> {
      for (;;) {
        auto event = co_await events.next();
        if (!event) co_return;
        if (auto self = weak.lock()) (*self)->apply(*event);
      }
    });
    seenLink_ = server_->link();
    seenEngine_ = server_->engine();
    serverToken_ = server_->observe([this] { serverChanged(); });
  }
  rebuild();
}

ModelStore::~ModelStore() {
  if (serverToken_) server_->unobserve(serverToken_);
  consumeTask_.cancel();
}

std::unique_ptr<ModelStore> ModelStore::preview(std::optional<CatalogEvent> catalog,
                                                std::optional<InventoryEvent> inventory,
                                                std::map<std::string, DownloadEvent> downloads, EngineEvent engine) {
  auto store = std::make_unique<ModelStore>(std::make_shared<PreviewServer>(LinkEvent::waiting, std::move(engine)), false);
  store->catalog_ = std::move(catalog);
  store->inventory_ = std::move(inventory);
  store->downloads_ = std::move(downloads);
  store->engineChanged();
  return store;
}

void ModelStore::serverChanged() {
  // The watch of the server's link and engine: a change queues one rebuild, which reads the
  // values current when it runs.
  if (server_->link() == seenLink_ && server_->engine() == seenEngine_) return;
  seenLink_ = server_->link();
  seenEngine_ = server_->engine();
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  std::weak_ptr<ModelStore*> weak = self_;
  platform::MainLoop::current().post([weak] {
    if (auto self = weak.lock()) {
      (*self)->rebuildQueued_ = false;
      (*self)->rebuild();
    }
  });
}

std::optional<ModelRow> ModelStore::row(const std::optional<std::string>& sha256) const {
  if (!sha256) return std::nullopt;
  const auto owner = ModelRowBuilder::owners(catalog_ ? catalog_->models : std::vector<CatalogModel>{}, picks_);
  const auto owned = owner.find(*sha256);
  for (const auto& row : rows_) {
    if (row.sha256 != sha256) continue;
    if (owned == owner.end() || row.ref == owned->second) return row;
  }
  return std::nullopt;
}

bool ModelStore::canUse(const ModelRow& row) {
  if (!row.sha256) return false;
  using Kind = ModelStatus::Kind;
  switch (row.status.kind) {
    case Kind::failed:
    case Kind::notDownloaded:
    case Kind::downloaded:
    case Kind::prepared:
      return true;
    case Kind::downloading:
    case Kind::preparing:
    case Kind::unresolved:
    case Kind::loaded:
      return false;
  }
  return false;
}

bool ModelStore::useNeedsConfirmation(const ModelRow& row) const {
  const auto& engine = server_->engine();
  return server_->link().state == LinkState::connected && engine.sha256 && engine.state != EngineState::none &&
         row.sha256 != engine.sha256;
}

void ModelStore::apply(const ControlEvent& event) {
  const bool taken = std::visit(
      [&](const auto& payload) -> bool {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, InventoryEvent>) {
          set(inventory_, std::optional<InventoryEvent>(payload));
          return true;
        } else if constexpr (std::is_same_v<T, CatalogEvent>) {
          set(catalog_, std::optional<CatalogEvent>(payload));
          return true;
        } else if constexpr (std::is_same_v<T, DownloadEvent>) {
          downloads_[payload.sha256] = payload;
          changed();
          scheduleTerminalDownloadRemoval(payload);
          return true;
        } else if constexpr (std::is_same_v<T, ImportEvent>) {
          const auto same = std::find_if(imports_.begin(), imports_.end(),
                                         [&](const ImportEvent& e) { return e.path == payload.path; });
          if (same != imports_.end()) {
            *same = payload;
          } else {
            imports_.push_back(payload);
          }
          changed();
          return true;
        } else {
          return false;
        }
      },
      event.payload);
  if (taken) rebuild();
}

void ModelStore::scheduleTerminalDownloadRemoval(const DownloadEvent& download) {
  // A failed download stays, so its row keeps saying why until the model is tried again.
  if (!isTerminal(download) || download.state == "failed") return;
  std::weak_ptr<ModelStore*> weak = self_;
  platform::Task::spawn([weak, sha = download.sha256, state = download.state]() -> platform::Async<void> {
    try {
      co_await platform::sleep(terminalDownloadLinger);
    } catch (const platform::CancellationError&) {
    }
    auto self = weak.lock();
    if (!self) co_return;
    ModelStore& store = **self;
    const auto entry = store.downloads_.find(sha);
    if (entry == store.downloads_.end() || entry->second.state != state) co_return;
    store.downloads_.erase(entry);
    store.changed();
    store.rebuild();
  });
}

void ModelStore::engineChanged() { rebuild(); }

void ModelStore::rebuild() {
  set(rows_, ModelRowBuilder::build(catalog_, inventory_, downloads_, server_->engine(), server_->link(), picks_));
}

void ModelStore::refreshCatalog() { perform("refresh the catalog", {ControlCommand::Catalog{true}}); }

void ModelStore::refreshInventory() { perform("read the disk", {ControlCommand::Inventory{}}); }

void ModelStore::cancelDownload(const ModelRow& row) {
  if (!row.sha256) return;
  perform("cancel that download", {ControlCommand::CancelDownload{*row.sha256}});
}

void ModelStore::use(const ModelRow& row, bool confirmedInterruption) {
  if (!row.sha256) {
    set(lastError_, std::optional<std::string>(
                        "The model index does not know that model's checksum. Refresh the model list and try again."));
    return;
  }
  if (useNeedsConfirmation(row) && !confirmedInterruption) {
    log_.debug("using another model needs confirmation while the zavod is connected");
    return;
  }
  if (row.ref) {
    const auto pick = picks_.find(*row.sha256);
    if (pick == picks_.end() || pick->second != *row.ref) {
      picks_[*row.sha256] = *row.ref;
      changed();
      rebuild();
    }
  }
  perform("use that model", {ControlCommand::Prepare{*row.sha256, defaultFrameSkip, row.ref}});
}

void ModelStore::unload() { perform("stop using the model", {ControlCommand::Unload{}}); }

void ModelStore::forget(const ModelRow& row, bool artifacts, bool model) {
  if (!row.sha256) return;
  perform("delete those files", {ControlCommand::Forget{*row.sha256, artifacts, model}});
}

void ModelStore::importModel(const std::string& path) { perform("import that model", {ControlCommand::ImportModel{path}}); }

void ModelStore::clearError() { set(lastError_, std::optional<std::string>{}); }

void ModelStore::perform(std::string verb, ControlCommand command) {
  if (!isLive_) return;
  std::weak_ptr<ModelStore*> weak = self_;
  platform::Task::spawn([weak, verb = std::move(verb), command = std::move(command)]() -> platform::Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    // The server stays while the command runs, even if the store goes.
    auto server = (*self)->server_;
    self.reset();
    std::optional<std::string> failure;
    try {
      co_await server->startIfNeeded();
      const ReplyEvent reply = co_await server->send(command);
      if (!reply.ok) failure = reply.error.value_or("Torvane could not " + verb + ".");
    } catch (const platform::CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      if (auto store = weak.lock()) (*store)->log_.error("could not {}: {}", verb, error.what());
      failure = error.what();
    }
    if (!failure) co_return;
    if (auto store = weak.lock()) (*store)->set((*store)->lastError_, std::optional<std::string>(std::move(failure)));
  });
}

}  // namespace torvane
