/*
 * Holds what one server reports about its models, and sends it the user's actions. Model events
 * are folded into the stored state and followed by a rebuild of the rows, while link and engine
 * changes come through an observer that queues one rebuild. Failures and the model picked for the
 * zavod are remembered separately and laid over the fresh rows, so they outlast the engine moving
 * on. Actions become commands sent in background tasks; apart from an error text, their outcome
 * shows up through later events. Those tasks reach the store through a weak handle, since it may
 * be gone when they resume.
 */
#include "TorvaneKit/ModelStore.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include "TorvaneKit/DownloadFailure.h"
#include "platform/MainLoop.h"

namespace torvane {

namespace {

// False before the first inventory has come, so an unknown disk counts as not holding the file.
bool holdsFile(const std::optional<InventoryEvent>& inventory, const std::string& sha256) {
  return inventory && std::any_of(inventory->models.begin(), inventory->models.end(),
                                  [&](const InventoryModel& file) { return file.sha256 == sha256; });
}

bool holdsAnything(const InventoryEvent& inventory, const std::string& sha256) {
  return holdsFile(inventory, sha256) ||
         std::any_of(inventory.artifacts.begin(), inventory.artifacts.end(),
                     [&](const InventoryArtifact& artifact) { return artifact.sha256 == sha256; });
}

// Ready counts as work too: a model that loaded has disproved its earlier failure.
bool isAtWork(EngineState state) {
  return state == EngineState::building || state == EngineState::loading || state == EngineState::ready;
}

}  // namespace

ModelStore::ModelStore(std::shared_ptr<ServerControlling> server, bool isLive)
    : server_(std::move(server)), isLive_(isLive), self_(std::make_shared<ModelStore*>(this)) {
  if (isLive_) {
    // The shared pointer owns a raw pointer to the store, not the store itself. Locking it tells
    // whether the store still exists but does not keep it alive.
    std::weak_ptr<ModelStore*> weak = self_;
    auto events = server_->modelEvents();
    consumeTask_ = platform::Task::spawn([weak, events]() -> platform::Async<void> {
      for (;;) {
        auto event = co_await events.next();
        if (!event) co_return;
        // The lock ends with this statement, before the next wait, so it is not held while the
        // store may be destroyed.
        if (auto self = weak.lock()) (*self)->apply(*event);
      }
    });
    // The baseline for serverChanged. The rebuild at the end reads the current values, so the
    // first rows already reflect them.
    seenLink_ = server_->link();
    seenEngine_ = server_->engine();
    serverToken_ = server_->observe([this] { serverChanged(); });
  }
  rebuild();
}

ModelStore::~ModelStore() {
  // The observer captures a bare this, so it must be removed before the store goes. The token
  // stays 0 in a store that is not live.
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
  // The constructor built its rows before these fields were filled, so they are built again.
  store->engineChanged();
  return store;
}

void ModelStore::serverChanged() {
  // The watch of the server's link and engine: a change queues one rebuild, which reads the
  // values current when it runs.
  if (server_->link() == seenLink_ && server_->engine() == seenEngine_) return;
  // Done at once and not in the queued rebuild: if the engine fails on one model and moves to
  // another before the rebuild runs, the failure would otherwise be lost.
  if (server_->engine() != seenEngine_) engineMoved(server_->engine());
  // Comes after engineMoved, which may already have dropped the pick.
  followZavodPick();
  seenLink_ = server_->link();
  seenEngine_ = server_->engine();
  // Further changes before the posted call runs share that one rebuild.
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

// Moves the pick through its stages. Say A is picked while the zavod is served B: when the link
// drops, linkEnded is set; if it reconnects, asks for B and the engine is ready with B, kept is
// set; if it asks for A, the pick is over.
void ModelStore::followZavodPick() {
  if (!zavodPick_) return;
  const LinkEvent& link = server_->link();
  const EngineEvent& engine = server_->engine();
  if (link.state != LinkState::connected) {
    zavodPick_->linkEnded = true;
  } else if (link.asks == zavodPick_->sha256) {
    zavodPick_.reset();  // the zavod asks for it: the pick is taken up
  } else if (zavodPick_->linkEnded && link.asks && engine.state == EngineState::ready && engine.sha256 == link.asks) {
    zavodPick_->kept = true;
  }
}

// Records a failure by checksum, or clears old failures once the engine works on that model. An
// idle state changes nothing.
void ModelStore::engineMoved(const EngineEvent& engine) {
  if (!engine.sha256) return;
  const std::string& sha = *engine.sha256;
  if (engine.state == EngineState::failed) {
    // It could not be prepared, so it is not the pick (the server keeps the one before).
    if (zavodPick_ && zavodPick_->sha256 == sha) zavodPick_.reset();
    if (engineFailures_[sha] != engine.detail) {
      engineFailures_[sha] = engine.detail;
      changed();
    }
  } else if (isAtWork(engine.state)) {
    if (engineFailures_.erase(sha)) changed();
    // The engine can only be at work on a model it has, so an earlier failed download is out of
    // date.
    dropFailedDownload(sha);
  }
}

// Drops remembered failures that the new inventory disproves. It works from its argument, because
// inventory_ still holds the previous report at this point.
void ModelStore::inventoryArrived(const InventoryEvent& inventory) {
  for (auto it = engineFailures_.begin(); it != engineFailures_.end();) {
    // Its files deleted: nothing is left to fail.
    if (holdsAnything(inventory, it->first)) {
      ++it;
    } else {
      it = engineFailures_.erase(it);
    }
  }
  // Gathered first and dropped after the loop, since dropFailedDownload erases from the very map
  // being walked.
  std::vector<std::string> stale;
  const std::int64_t free = inventory.disk.freeBytes;
  for (auto& [sha, seen] : failedDownloads_) {
    const auto download = downloads_.find(sha);
    if (download == downloads_.end() || download->second.state != "failed") continue;
    DownloadEvent& failed = download->second;
    // A file that was already there when the download failed is no news; one that has appeared
    // since is.
    if (holdsFile(inventory, sha) && !seen.hadFile) {
      stale.push_back(sha);
    } else if (failed.room) {
      // The model fits now, and Get may fetch it; else the reason says what is free now, as
      // the screens do beside it.
      if (free >= failed.room->needed) {
        // With 8 GB needed, 8 GB free drops the failure, while 5 GB free only rewrites its text.
        stale.push_back(sha);
      } else if (std::string now = downloadFailure::noRoom(failed.room->needed, free, failed.room->spare);
                 now != failed.detail) {
        failed.detail = std::move(now);
        changed();
      }
    } else if (downloadFailure::forWantOfRoom(failed.detail)) {
      // How much it needs is not known: more room than when it failed is the news.
      if (!seen.freeBytes) {
        // The first inventory after the failure sets the mark, and the mark then stays. If it read
        // 3 GB, later readings of 2 and 3 GB keep the failure and 4 GB drops it.
        seen.freeBytes = free;
      } else if (free > *seen.freeBytes) {
        stale.push_back(sha);
      }
    }
  }
  for (const auto& sha : stale) dropFailedDownload(sha);
}

// Forgets the record in any case, but removes the event only if it still says failed, so a newer
// download under the same checksum survives.
void ModelStore::dropFailedDownload(const std::string& sha256) {
  failedDownloads_.erase(sha256);
  const auto download = downloads_.find(sha256);
  if (download == downloads_.end() || download->second.state != "failed") return;
  downloads_.erase(download);
  changed();
}

// Catalogue entries can share a checksum, so the row must also carry the owner's ref. Without an
// owner, the first row with the checksum is returned.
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
      // A failed model may be tried again unless its reason is one that no retry mends.
      return !row.status.retryCannotMend();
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

// Any engine state but none counts, a failed one included. A row without a checksum also differs
// from the engine's, but use turns it away before asking.
bool ModelStore::useNeedsConfirmation(const ModelRow& row) const {
  const auto& engine = server_->engine();
  return server_->link().state == LinkState::connected && engine.sha256 && engine.state != EngineState::none &&
         row.sha256 != engine.sha256;
}

// Folds the event into the state by its payload type, then rebuilds the rows once. Payload types
// without a branch change nothing.
void ModelStore::apply(const ControlEvent& event) {
  const bool taken = std::visit(
      [&](const auto& payload) -> bool {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, InventoryEvent>) {
          inventoryArrived(payload);
          set(inventory_, std::optional<InventoryEvent>(payload));
          return true;
        } else if constexpr (std::is_same_v<T, CatalogEvent>) {
          set(catalog_, std::optional<CatalogEvent>(payload));
          return true;
        } else if constexpr (std::is_same_v<T, DownloadEvent>) {
          if (payload.state == "failed") {
            // Notes whether the file was there at the moment of failure, for inventoryArrived to
            // compare with. A repeated failure starts a new record and so a new free-space mark.
            failedDownloads_[payload.sha256] = {holdsFile(inventory_, payload.sha256), std::nullopt};
          } else {
            failedDownloads_.erase(payload.sha256);
            // Only a download under way clears the engine's failure; a cancelled one says nothing
            // new about the file.
            if (ModelRowBuilder::isActiveDownloadState(payload.state)) engineFailures_.erase(payload.sha256);
          }
          downloads_[payload.sha256] = payload;
          changed();
          scheduleTerminalDownloadRemoval(payload);
          return true;
        } else if constexpr (std::is_same_v<T, ImportEvent>) {
          // Replacing in place keeps imports in order of first appearance.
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
  // A failed download stays, so that its row says why, until something newer is true of the
  // model (engineMoved, inventoryArrived).
  if (!isTerminal(download) || download.state == "failed") return;
  std::weak_ptr<ModelStore*> weak = self_;
  platform::Task::spawn([weak, sha = download.sha256, state = download.state]() -> platform::Async<void> {
    try {
      // A cancelled sleep goes on to the removal as well, so the entry is not left behind.
      co_await platform::sleep(terminalDownloadLinger);
    } catch (const platform::CancellationError&) {
    }
    auto self = weak.lock();
    if (!self) co_return;
    ModelStore& store = **self;
    const auto entry = store.downloads_.find(sha);
    // The download may have moved on during the wait. If it was cancelled and then started again,
    // the state is now "started" and the entry stays.
    if (entry == store.downloads_.end() || entry->second.state != state) co_return;
    store.downloads_.erase(entry);
    store.changed();
    store.rebuild();
  });
}

void ModelStore::engineChanged() { rebuild(); }

// Builds the rows from live state, then adds what only the store remembers.
void ModelStore::rebuild() {
  auto rows = ModelRowBuilder::build(catalog_, inventory_, downloads_, server_->engine(), server_->link(), picks_);
  if (!engineFailures_.empty() || zavodPick_) {
    // What the engine did with a model stays on its row once the engine went on to another
    // (the zavod's): that it could not prepare it, or that the zavod is offered it at its next
    // greeting (and what the zavod asked for then). Only the row that owns the live state says it.
    const auto owner = ModelRowBuilder::owners(catalog_ ? catalog_->models : std::vector<CatalogModel>{}, picks_);
    for (auto& row : rows) {
      if (!row.sha256) continue;
      const auto owned = owner.find(*row.sha256);
      if (owned != owner.end() && row.ref != owned->second) continue;
      using Kind = ModelStatus::Kind;
      const Kind kind = row.status.kind;
      // Memory is laid only over resting states; a row that is downloading, preparing, loaded or
      // already failed keeps its live status.
      if (kind != Kind::notDownloaded && kind != Kind::downloaded && kind != Kind::prepared) continue;
      if (const auto failure = engineFailures_.find(*row.sha256); failure != engineFailures_.end()) {
        // A remembered failure goes before the pick mark, so a row does not show both.
        row.status = ModelStatus::failed(failure->second);
      } else if (zavodPick_ && zavodPick_->sha256 == row.sha256 && kind != Kind::notDownloaded) {
        row.isPickedForZavod = true;
        row.zavodKeptItsOwn = zavodPick_->kept;
      }
    }
  }
  set(rows_, std::move(rows));
}

void ModelStore::refreshCatalog() { perform("refresh the catalog", {ControlCommand::Catalog{true}}); }

void ModelStore::refreshInventory() { perform("read the disk", {ControlCommand::Inventory{}}); }

void ModelStore::cancelDownload(const ModelRow& row) {
  if (!row.sha256) return;
  perform("cancel that download", {ControlCommand::CancelDownload{*row.sha256}});
}

// Checks come first and change neither the picks nor the engine. Then the pick for the zavod and
// the chosen catalogue entry are recorded, and the command is sent last.
void ModelStore::use(const ModelRow& row, bool confirmedInterruption) {
  if (!row.sha256) {
    set(lastError_, std::optional<std::string>(
                        "The model index does not know that model's checksum. Refresh the model list and try again."));
    return;
  }
  const bool interrupts = useNeedsConfirmation(row);
  // Nothing is shown as an error here: the caller is expected to ask the user and call again with
  // confirmedInterruption set.
  if (interrupts && !confirmedInterruption) {
    log_.debug("using another model needs confirmation while the zavod is connected");
    return;
  }
  // A connected zavod goes on being served what it asks for (its own model, or nothing when
  // that is gone): the model used now, unless the zavod asks for it, is the one it is offered at
  // its next greeting.
  if (server_->link().state == LinkState::connected && server_->link().asks != row.sha256) {
    // A new pick starts with both flags false, even when the same model is picked again.
    zavodPick_ = ZavodPick{*row.sha256};
  } else {
    zavodPick_.reset();
  }
  if (row.ref) {
    const auto pick = picks_.find(*row.sha256);
    if (pick == picks_.end() || pick->second != *row.ref) {
      // Makes this entry the owner of its checksum. The rebuild moves the live state to its row at
      // once, without waiting for the server.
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

void ModelStore::importModel(const std::string& path, std::optional<std::string> name) {
  perform("import that model", {ControlCommand::ImportModel{path, std::move(name)}});
}

void ModelStore::clearError() { set(lastError_, std::optional<std::string>{}); }

// Starts the server if needed, sends the command and keeps a failure in lastError_. The verb is
// worded to follow "could not".
void ModelStore::perform(std::string verb, ControlCommand command) {
  if (!isLive_) return;
  std::weak_ptr<ModelStore*> weak = self_;
  platform::Task::spawn([weak, verb = std::move(verb), command = std::move(command)]() -> platform::Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    // The server stays while the command runs, even if the store goes.
    auto server = (*self)->server_;
    // Must be released before the awaits. Held across them, it would let the later locks succeed
    // after the store is destroyed and hand out a dangling pointer.
    self.reset();
    std::optional<std::string> failure;
    try {
      co_await server->startIfNeeded();
      const ReplyEvent reply = co_await server->send(command);
      if (!reply.ok) failure = reply.error.value_or("Torvane could not " + verb + ".");
    } catch (const platform::CancellationError&) {
      // Caught ahead of the general handler so that a cancelled task is not reported as a failure.
      throw;
    } catch (const std::exception& error) {
      if (auto store = weak.lock()) (*store)->log_.error("could not {}: {}", verb, error.what());
      failure = error.what();
    }
    // Success leaves an earlier error in place; clearError removes it.
    if (!failure) co_return;
    if (auto store = weak.lock()) (*store)->set((*store)->lastError_, std::optional<std::string>(std::move(failure)));
  });
}

}  // namespace torvane
