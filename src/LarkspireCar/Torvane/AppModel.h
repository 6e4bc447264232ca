#pragma once
// The root of the app's model-server side: it owns the settings, the phone server, the model
// store, the device monitor, the network interfaces and the local-network access, launches the
// server once, and composes the status snapshot the screens show. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "LarkspireCar/Torvane/DeviceMonitor.h"
#include "LarkspireCar/Torvane/LocalNetworkAccess.h"
#include "LarkspireCar/Torvane/NetworkInterfaces.h"
#include "LarkspireCar/Torvane/PhoneServer.h"
#include "LarkspireCar/Torvane/PhoneSettings.h"
#include "TorvaneKit/ModelStore.h"
#include "TorvaneUI/StatusState.h"
#include "platform/Observable.h"

namespace larkspire::car {

struct AppModelOptions {
  platform::UserDefaults* defaults = nullptr;  // the standard user defaults when null
  NetworkInterfaces::Reader interfaces = platform::net::interfaceAddresses;
  bool watchInterfaces = true;
  DeviceMonitor::Probe device;  // this machine when empty
  PhoneServerOptions server;
};

class AppModel final : public platform::Observable {
 public:
  using Options = AppModelOptions;


  explicit AppModel(Options options = {});
  ~AppModel() override;

  PhoneSettings& settings() { return *settings_; }
  PhoneServer& server() { return *server_; }
  torvane::ModelStore& models() { return *models_; }
  DeviceMonitor& device() { return *device_; }
  NetworkInterfaces& network() { return *network_; }
  LocalNetworkAccess& localNetwork() { return *localNetwork_; }

  bool sceneActive() const { return sceneActive_; }
  void setSceneActive(bool active) { set(sceneActive_, active); }

  // Starts the server, checks local-network access and asks for the catalogue, once.
  void launch();
  // A fresh snapshot of everything the status screens show.
  torvane::ui::StatusState status() const;
  // The display name of a model by SHA-256: its row's, "Uploaded Model" for a file the index
  // does not name.
  std::optional<std::string> modelName(const std::optional<std::string>& sha256) const;
  // Asks for the catalogue again when the last fetch failed and left it empty.
  void retryCatalogIfEmpty();

 private:
  std::unique_ptr<PhoneSettings> settings_;
  std::unique_ptr<NetworkInterfaces> network_;
  std::shared_ptr<PhoneServer> server_;
  std::unique_ptr<torvane::ModelStore> models_;
  std::unique_ptr<DeviceMonitor> device_;
  std::unique_ptr<LocalNetworkAccess> localNetwork_;
  bool sceneActive_ = true;
  bool launched_ = false;
  std::vector<std::pair<platform::Observable*, platform::Observable::Token>> tokens_;
};

}  // namespace larkspire::car
