#pragma once
// The connection sheet: the device's address and API token, a connection test, the live feed's
// frame rate and the route in use with a button to search for the best one.
#include "LarkspireCar/App/AppServices.h"
#include "platform/ui/Screen.h"

#include <memory>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class ConnectionSheet : public ui::Screen {
 public:
  ConnectionSheet(LiveLink& live, RouteSearch* routes) : live_(live), routes_(routes) {}
  ui::View body() override;

  // The port every save stores; the sheet has no port field.
  static constexpr std::int64_t port = ZavodConnection::defaultPort;
  // The address field keeps at most this many characters (the longest host name).
  static constexpr std::size_t maxHostLength = 253;

 private:
  void save();
  void test();
  void findRoute();

  LiveLink& live_;
  RouteSearch* routes_;
  std::string host_;
  std::string token_;
  std::string saveProblem_;  // a store that refused the last save
  // Shared with running tests, which may finish after the sheet is gone.
  std::shared_ptr<ui::State<std::string>> testResult_ = std::make_shared<ui::State<std::string>>();
};

}  // namespace larkspire::car
