#pragma once
// The device's sound packs, networks and Bluetooth adapter, for the device status screens:
// GET sounds (the packs and the one download job), POST sounds/download (a job that moves on by
// one step at every read of "sounds", then verifies, then installs the pack) and POST
// sounds/cancel, GET orrery/networks and GET bluetooth/status.
#include "fakes/FakeDevice.h"

#include <memory>
#include <string>

namespace fakes {

class FakeStatusTools {
 public:
  struct Options {
    bool parked = true;
    int downloadSteps = 5;                // reads of "sounds" a download takes before it verifies
    long long packBytes = 3'200'000;      // the size of every pack
  };

  explicit FakeStatusTools(FakeDevice& device);
  FakeStatusTools(FakeDevice& device, Options options);

  // Replaces the whole sounds document; its job stays as given until a download starts another.
  // Commands act on it (a download of a pack it lists, a cancel of the running job's id).
  void setSounds(std::string json);
  // The sounds document as the next read would see it, without moving the job on.
  std::string sounds() const;
  void setParked(bool parked);
  void setNetworks(std::string json);
  void setBluetooth(std::string json);

  // The samples served at first: three packs, one installed and none downloading; a car on its
  // home Wi-Fi with a modem and saved and nearby networks; an adapter with three devices.
  static std::string sampleSounds(bool parked = true);
  static std::string sampleNetworks();
  static std::string sampleBluetooth();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fakes
