/*
 * Builds the parts of the model-server side in the order they depend on one another, relays a
 * change in any of them as a change of the model, and gathers their state into one snapshot for
 * the screens. The server is built from the settings and the network, and the store from the
 * server, so the construction order matters. Each call to status reads the parts afresh and keeps
 * nothing of the snapshot.
 */
#include "LarkspireCar/Torvane/AppModel.h"

#include <algorithm>

#include "TorvaneUI/ModelsScreen.h"

namespace larkspire::car {

AppModel::AppModel(Options options) {
  settings_ = std::make_unique<PhoneSettings>(options.defaults ? *options.defaults : platform::UserDefaults::standard());
  network_ = std::make_unique<NetworkInterfaces>(std::move(options.interfaces), options.watchInterfaces);
  server_ = std::make_shared<PhoneServer>(*settings_, *network_, std::move(options.server));
  models_ = std::make_unique<torvane::ModelStore>(server_, true);
  device_ = std::make_unique<DeviceMonitor>(options.device ? std::move(options.device) : DeviceMonitor::machine());
  localNetwork_ = std::make_unique<LocalNetworkAccess>();
  // Set after the monitor's first reading: a machine already hot at creation is not warned of.
  std::weak_ptr<PhoneServer> weak = server_;
  // The handler holds the server only weakly, so a warning that comes after the server is gone is
  // dropped.
  device_->warn = [weak](const std::string& text) {
    if (auto server = weak.lock()) server->note(torvane::server::Log::Level::warning, text);
  };
  // The snapshot reads all of these: a change of any is a change of the model.
  for (platform::Observable* part : std::initializer_list<platform::Observable*>{
           settings_.get(), network_.get(), server_.get(), models_.get(), device_.get(), localNetwork_.get()}) {
    // The callbacks capture this, so each token is kept for the destructor to give back.
    tokens_.emplace_back(part, part->observe([this] { changed(); }));
  }
}

AppModel::~AppModel() {
  // Runs while the parts still exist: the list holds raw pointers to them, and the members are
  // destroyed after this body.
  for (auto [part, token] : tokens_) part->unobserve(token);
}

void AppModel::launch() {
  if (launched_) return;
  // Set before the calls, so a launch made from within one of them does nothing.
  launched_ = true;
  server_->start();
  localNetwork_->check();
  models_->refreshCatalog();
}

torvane::ui::StatusState AppModel::status() const {
  torvane::ui::StatusState state;
  state.runState = server_->runState();
  state.link = server_->link();
  state.engine = server_->engine();
  state.modelName = modelName(state.engine.sha256);
  state.recent = server_->recent();
  state.history = server_->state().statsHistory();
  if (auto cable = network_->cable()) state.cableAddress = cable->address;
  if (server_->options().dialAlways) state.dialTarget = server_->options().zavodDial.description();
  state.linkMedium = server_->linkMedium();
  state.health = device_->health();
  state.deviceName = ThisDevice::name();
  state.deviceTitle = ThisDevice::title();
  const auto& rows = models_->rows();
  if (auto found = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.isDefault; });
      found != rows.end()) {
    state.defaultModel = *found;
  }
  // A picked row whose zavodKeptItsOwn is set is passed over, so it never fills pickedModel.
  if (auto found = std::find_if(rows.begin(), rows.end(),
                               [](const auto& row) { return row.isPickedForZavod && !row.zavodKeptItsOwn; });
      found != rows.end()) {
    state.pickedModel = torvane::ui::ModelsScreen::shownName(*found);
  }
  if (const auto& inventory = models_->inventory()) {
    state.hasPreparedModel =
        std::any_of(inventory->artifacts.begin(), inventory->artifacts.end(), [](const auto& a) { return a.current; });
  }
  const auto& catalog = models_->catalog();
  state.catalogUnavailable = catalog && catalog->error && catalog->models.empty();
  state.localNetworkDenied = localNetwork_->state() == LocalNetworkAccess::State::denied;
  state.needsForeground = !sceneActive_ && server_->runState().isServing();
  const auto& benchmark = server_->state().benchmark();
  state.benchmarking = benchmark && !benchmark->isFinished();
  return state;
}

std::optional<std::string> AppModel::modelName(const std::optional<std::string>& sha256) const {
  const auto row = models_->row(sha256);
  if (!row) return std::nullopt;
  return torvane::ui::ModelsScreen::shownName(*row);
}

void AppModel::retryCatalogIfEmpty() {
  const auto& catalog = models_->catalog();
  // The same test that status uses for catalogUnavailable: a catalogue that failed but still lists
  // models is left as it is.
  if (catalog && catalog->error && catalog->models.empty()) models_->refreshCatalog();
}

}  // namespace larkspire::car
