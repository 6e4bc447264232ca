#pragma once
// The device's model manager and live control sample on a FakeDevice (under /v1/orrery/api/):
//   GET  models/manager     the manager document; a running download moves on at every read
//                           and ends with the model installed (or cancelled)
//   POST models/active      {"profile":"small"|"big","model":ID}: makes it active; 400 with
//                           {"error":...} for an unknown or unselectable model
//   POST models/download    {"model":ID}: starts its download; 409 while one runs
//   POST models/cancel      asks the running download to stop
//   POST models/preferences {"userFavorites":[IDS]}: answers the whole new document
//   POST models/torvane     {"mode":..., "chargePhone":...}
//   GET  plots/live         a moving signal: a new sample every 100 ms of one session
// Every action but preferences answers {"ok":true}. Scripted replies (FakeDevice::script) on an
// exact path take the place of these.
#include "fakes/FakeDevice.h"

#include <memory>
#include <string>

namespace fakes {

class FakeModels {
 public:
  struct Options {
    int downloadReads = 4;  // reads of the manager a download takes
  };

  // Adds the routes to `device`; the fake keeps its state while the device serves, also when
  // this object is gone.
  explicit FakeModels(FakeDevice& device);
  FakeModels(FakeDevice& device, Options options);

  // The manager document as a read would get it now (without moving a download on).
  std::string manager() const;
  // Replaces the whole manager document.
  void setManager(std::string json);
  // A fixed reply for plots/live in place of the moving signal ("" brings the signal back).
  void setLive(std::string json);

  // Six models (two installed, one of them active; a big model; a download that needs a GPU the
  // device lacks; a community pick), Torvane supported and off, nothing downloading.
  static std::string sampleManager();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fakes
