#pragma once
// The control plane of one running model server: runs every control command with its reply,
// turns the engine host's happenings into control events on one event stream (and to any
// observers), downloads models one at a time, fetches the models the zavod asks for, and
// runs imports, preparations, removals and benchmarks.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneKit/ControlCommand.h"
#include "TorvaneKit/ControlEvent.h"
#include "TorvaneKit/JSONValue.h"
#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Control/ModelRegistry.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "platform/Async.h"
#include "platform/AsyncStream.h"

namespace platform {
class MainLoop;
}

namespace torvane::server {

class ServerController final : public ModelFetching, public std::enable_shared_from_this<ServerController> {
 public:
  // Seconds.
  static constexpr double catalogMaxAge = 3600;
  static constexpr double inventoryTTL = 2;
  static constexpr double progressInterval = 0.25;
  static constexpr double rateInterval = 0.5;
  static constexpr double offlineFor = 600;

  // A refusal: the sentence shown to the user, which becomes the reply's error unchanged.
  class ControlError : public std::exception {
   public:
    static ControlError refused(std::string text) { return ControlError(std::move(text)); }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    explicit ControlError(std::string text) : text_(std::move(text)) {}
    std::string text_;
  };

  // One queued or running download, shared by the controller's tables, the download task and
  // the registry's callbacks. The mutable fields are guarded by the controller's lock, except
  // `cancel` and `lastEvent`, which the transfer's callbacks read without it.
  struct Download {
    Download(std::string sha256, std::optional<std::string> ref, std::int64_t total)
        : sha256(std::move(sha256)), ref(std::move(ref)), total(total) {}

    const std::string sha256;
    const std::optional<std::string> ref;
    const std::int64_t total;  // bytes expected, 0 when unknown
    std::atomic<bool> cancel{false};
    double frac = 0;
    std::optional<DownloadEvent> last;
    std::atomic<double> lastEvent{0};  // uptime of the last event
    double rate = 0;                   // bytes per second
    std::int64_t rateBytes = 0;
    double rateAt = 0;                 // 0: no sample yet
    std::optional<std::int64_t> prepare;  // frame skip to prepare with once downloaded
    std::optional<bool> askedHere;        // the phone asked to prepare: whether a zavod was connected then
    std::optional<std::string> pickRef;   // the reference the phone's prepare named, for its pick
    bool forZavod = false;
  };

  using Listener = std::function<void(const ControlEvent&)>;

  // Subscribes to the host's events and becomes its model fetcher, both without being kept
  // alive by them. Background work (downloads, imports, catalogue refreshes) runs on the
  // current main loop. Without `streaming`, events reach the observers only.
  static std::shared_ptr<ServerController> create(std::shared_ptr<EngineHost> host,
                                                  std::shared_ptr<ModelRegistry> registry, bool streaming = true);
  ~ServerController() override;
  ServerController(const ServerController&) = delete;
  ServerController& operator=(const ServerController&) = delete;

  EngineHost& host() const { return *host_; }
  ModelRegistry& registry() const { return *registry_; }

  // MARK: events
  // The one event stream; every call gives the same stream. Ends after finish().
  platform::AsyncStream<ControlEvent> events() const;
  int observe(Listener listener);
  void stopObserving(int id);
  void publish(const ControlEvent& event);
  void onHost(const HostEvent& event);
  // Publishes the server ("serving"), the link, the engine and the inventory (in order with
  // every other, publishInventory).
  void publishCurrentState();
  ServerEvent serverEvent(const std::string& state) const;
  LinkEvent currentLink() const;
  InventoryEvent inventory(bool fresh = false);
  // Publishes an inventory (a fresh one, or the one younger than inventoryTTL), never before
  // one read earlier.
  void publishInventory(bool fresh = true);
  void publishInitialState();
  CatalogEvent catalogPayload();
  platform::Async<void> refreshCatalog(bool refresh);
  // Cancels every download, publishes "stopping" and ends the event stream.
  void finish();

  // MARK: commands
  // Never fails: refusals and failures become replies that are not ok.
  platform::Async<ReplyEvent> handle(ControlCommand command);

  // MARK: the download queue
  platform::Async<JSONValue::Object> download(std::optional<std::string> ref, std::optional<std::string> sha256);
  void cancelDownload(const std::string& sha256);
  // The model's size: its file's, else its compiled artifact's sidecar's, else 0.
  std::int64_t nbytes(const std::string& sha256);
  // Uptime of the last download that failed for want of the network.
  std::optional<double> offlineAt() const;

  // MARK: fetching for the zavod
  void fetch(const Request& request) override;
  std::optional<std::pair<std::int64_t, std::int64_t>> downloading(const std::string& sha256) override;
  bool canFetch() override;

  // MARK: import, prepare, forget, benchmark
  platform::Async<void> runImport(std::filesystem::path file, std::optional<std::string> name);
  platform::Async<JSONValue::Object> prepare(const std::string& sha256, std::int64_t frameSkip,
                                             std::optional<std::string> ref);
  void forget(const std::string& sha256, bool artifacts, bool model);
  void startBenchmark(double seconds);
  // Waits for the benchmark thread started last to end (tests and teardown).
  void joinBenchmark();

 private:
  ServerController(std::shared_ptr<EngineHost> host, std::shared_ptr<ModelRegistry> registry, bool streaming);

  platform::Async<JSONValue::Object> run(const ControlCommand& command);
  // What a person reads of a failed download or import (`download` false), in the app's words;
  // the error's own text goes to the log.
  static std::string failureDetail(const std::exception& e, bool download);
  // For a download of `total` bytes that failed for want of room, the room it needs.
  static std::optional<DownloadRoom> roomNeeded(const std::exception& e, std::int64_t total);
  // Starts `work` as a task of its own on the main loop; callable from any thread.
  void background(std::function<platform::Async<void>()> work);
  double uptime() const { return host_->uptime(); }

  std::shared_ptr<Download> enqueue(std::shared_ptr<Download> download);  // with `lock_` held
  Download& preparing(Download& download, std::int64_t frameSkip);         // with `lock_` held
  platform::Async<void> drainDownloads();
  platform::Async<void> runDownload(std::shared_ptr<Download> download);
  void downloadEvent(Download& download, const std::string& state, std::optional<double> frac = std::nullopt,
                     const std::string& detail = "", std::optional<DownloadRoom> room = std::nullopt);
  void downloadProgress(Download& download, double frac);
  void forgetDownload(const std::shared_ptr<Download>& download);
  // After a download the phone or the zavod asked to prepare: the engine unless that would
  // displace the model a connected zavod asks for, and the phone's pick once it is ready (at
  // once, when the engine is left to the zavod's model).
  void prepareDownloaded(const Download& download);
  // The digest the zavod's current session waits for.
  std::optional<std::string> zavodAsks();

  void importEvent(const std::string& path, const std::string& state, double frac = 0,
                   std::optional<std::string> sha256 = std::nullopt, const std::string& detail = "");
  JSONValue::Object downloadThenPrepare(const std::string& sha256, std::int64_t frameSkip,
                                        std::optional<std::string> ref);
  void pickHere(const std::string& sha256, std::optional<std::string> ref, std::int64_t nbytes);
  // A model the phone asked to use becomes the pick once its engine is ready: one that fails
  // to prepare leaves the pick as it was. `settlePick` reads what the engine did of it.
  void pickWhenReady(const std::string& sha256, std::optional<std::string> ref, std::int64_t nbytes);
  void settlePick(const EngineEvent& engine);

  const std::shared_ptr<EngineHost> host_;
  const std::shared_ptr<ModelRegistry> registry_;
  const bool streaming_;
  platform::MainLoop& loop_;
  ServerLog log_{"control"};

  mutable std::mutex lock_;
  LinkEvent link_ = LinkEvent::waiting;
  std::map<std::string, std::shared_ptr<Download>> active_;
  std::deque<std::shared_ptr<Download>> queue_;
  bool downloading_ = false;
  bool catalogKicked_ = false;
  std::optional<InventoryEvent> inventoryPayload_;
  double inventoryAt_ = 0;
  std::shared_ptr<BenchmarkRun> benchmark_;
  std::optional<double> offlineAt_;
  struct PendingPick {
    std::string sha256;
    std::optional<std::string> ref;
    std::int64_t nbytes = 0;
  };
  std::optional<PendingPick> pendingPick_;
  NamedThread benchmarkThread_;
  // Held from an inventory's reading to its publication; taken with no other lock held.
  std::mutex inventoryOrder_;

  mutable std::mutex observersLock_;
  std::vector<std::pair<int, Listener>> observers_;
  int nextObserver_ = 0;
  platform::AsyncStream<ControlEvent> stream_;
  bool finished_ = false;
};

}  // namespace torvane::server
