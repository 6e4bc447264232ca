#pragma once
// The models one model server knows, as the app shows them: the last catalogue, inventory,
// downloads and imports it reported, the rows built from them, and every model action the
// screens start (each one control command through the server's ServerControlling surface).
// The text of the last failed action stays in lastError() until cleared. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneKit/ModelRow.h"
#include "TorvaneKit/Pinned.h"
#include "TorvaneKit/ServerState.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/Observable.h"
#include "platform/Task.h"

namespace torvane {

class ModelStore final : public platform::Observable {
 public:
  static constexpr std::int64_t defaultFrameSkip = Pinned::defaultFrameSkip;
  // How long an ended download stays in downloads().
  static constexpr platform::Duration terminalDownloadLinger = std::chrono::seconds(3);

  // A live store reads the server's model events, watches its link and engine and sends
  // commands; one that is not live does none of that (previews).
  explicit ModelStore(std::shared_ptr<ServerControlling> server, bool isLive = true);
  ~ModelStore() override;
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  // A store over a PreviewServer (link waiting, the given engine) that never talks to a server.
  static std::unique_ptr<ModelStore> preview(std::optional<CatalogEvent> catalog, std::optional<InventoryEvent> inventory,
                                             std::map<std::string, DownloadEvent> downloads, EngineEvent engine);

  const std::optional<CatalogEvent>& catalog() const { return catalog_; }
  const std::optional<InventoryEvent>& inventory() const { return inventory_; }
  // The latest event of each download by SHA-256, ended ones for terminalDownloadLinger more,
  // a failed one until something newer is true of the model: another download, its file on
  // the phone, the engine at work on it or ready with it, or (for want of room) room enough
  // for it. A failure for want of room says the free space of the last inventory, the figure
  // the screens show beside it.
  const std::map<std::string, DownloadEvent>& downloads() const { return downloads_; }
  // The latest event of each import, one per source path, in order of first appearance.
  const std::vector<ImportEvent>& imports() const { return imports_; }
  const std::vector<ModelRow>& rows() const { return rows_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  ServerControlling& server() const { return *server_; }
  bool isLive() const { return isLive_; }

  // Why the engine could not prepare a model, by SHA-256, kept after the engine moved on (to the
  // zavod's model again) until something newer is true of it: the engine at work on it again,
  // a download of it, or its files gone.
  const std::map<std::string, std::string>& engineFailures() const { return engineFailures_; }

  // The row that stands for a SHA-256: the owning catalogue entry's when there is one.
  std::optional<ModelRow> row(const std::optional<std::string>& sha256) const;
  // Whether a use action makes sense for the row: not for one at work or in use, nor for a
  // failure no retry mends.
  static bool canUse(const ModelRow& row);
  // Whether using the row would replace the model the connected zavod is being served with.
  bool useNeedsConfirmation(const ModelRow& row) const;

  // Folds one model event (the store's own event task calls it).
  void apply(const ControlEvent& event);
  // Rebuilds the rows from the current state.
  void engineChanged();

  // Actions: each returns at once; a failure lands in lastError().
  void refreshCatalog();
  // Asks for the cache's figures (the free space among them) afresh.
  void refreshInventory();
  void cancelDownload(const ModelRow& row);
  void use(const ModelRow& row, bool confirmedInterruption = false);
  void unload();
  void forget(const ModelRow& row, bool artifacts, bool model);
  // `name` is what the model is listed under (the picked file's, not the staged copy's).
  void importModel(const std::string& path, std::optional<std::string> name = std::nullopt);
  void clearError();

 private:
  void rebuild();
  void perform(std::string verb, ControlCommand command);
  void scheduleTerminalDownloadRemoval(const DownloadEvent& download);
  void serverChanged();
  void engineMoved(const EngineEvent& engine);
  // What the zavod did with the model picked for it, as its link and the engine move.
  void followZavodPick();
  void inventoryArrived(const InventoryEvent& inventory);
  void dropFailedDownload(const std::string& sha256);

  std::optional<CatalogEvent> catalog_;
  std::optional<InventoryEvent> inventory_;
  std::map<std::string, DownloadEvent> downloads_;
  std::vector<ImportEvent> imports_;
  std::vector<ModelRow> rows_;
  std::map<std::string, std::string> picks_;
  std::optional<std::string> lastError_;
  std::map<std::string, std::string> engineFailures_;
  // The model used here while a zavod was served another, which the zavod is offered when it
  // greets again; until the zavod asks for it, its engine fails, or another is used.
  struct ZavodPick {
    std::string sha256;
    bool linkEnded = false;  // the link it was picked on has ended
    bool kept = false;       // on a later link the zavod asked for its own model and is served it
  };
  std::optional<ZavodPick> zavodPick_;
  // What the phone held when a download failed: whether the model's file was there, and, for
  // want of room of an unknown amount, the free space the first inventory after it read.
  struct FailedDownload {
    bool hadFile = false;
    std::optional<std::int64_t> freeBytes;
  };
  std::map<std::string, FailedDownload> failedDownloads_;
  std::shared_ptr<ServerControlling> server_;
  bool isLive_;
  platform::Logger log_{"io.halvarn.torvane", "models"};
  platform::Task consumeTask_;
  // Tasks hold this weakly and do nothing once the store is gone.
  std::shared_ptr<ModelStore*> self_;
  platform::Observable::Token serverToken_ = 0;
  LinkEvent seenLink_;
  EngineEvent seenEngine_;
  bool rebuildQueued_ = false;
};

}  // namespace torvane
