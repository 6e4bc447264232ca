#pragma once
// The device's navigation endpoints on a FakeDevice: GET /v1/orrery/api/navigation/status
// answers {"revision": R} with a settable revision, and POST /v1/orrery/api/navigation/action
// answers the scripted statuses first (e.g. 409 then 200), 200 {"ok":true} after; every action
// body is recorded.
#include "fakes/FakeDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace fakes {

class FakeDeviceNavigation {
 public:
  // Adds the two endpoints to `device` (which must outlive nothing of this object: the routes
  // keep the shared state alive).
  explicit FakeDeviceNavigation(FakeDevice& device);

  // The status reply's body; by default {"revision":"r1"}. Any thread.
  void setStatus(std::string json);
  // The revision as a JSON value text ("12", "\"r2\"", "null").
  void setRevision(std::string jsonValue);
  // Makes every status read answer {"revision": "r<n>"} with n counting the reads from 1.
  void countRevisions();
  // The statuses of the next action posts, in order; 200 once they are used up.
  void scriptActions(std::vector<int> statuses);
  std::vector<std::string> actionBodies() const;
  std::size_t statusReads() const;

  static constexpr std::string_view statusPath = "/v1/orrery/api/navigation/status";
  static constexpr std::string_view actionPath = "/v1/orrery/api/navigation/action";

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Adds the navigation endpoints to a device with its defaults (FakeZavodMain).
void addNavigationEndpoints(FakeDevice& device);

}  // namespace fakes
