#pragma once
// Whether the app may use the local networks. A Linux machine asks no permission for that, so
// every check answers granted. Main thread.
#include "platform/Observable.h"

namespace larkspire::car {

class LocalNetworkAccess final : public platform::Observable {
 public:
  enum class State { unknown, granted, denied };
  State state() const { return state_; }
  // Learns the answer again.
  void check() { set(state_, State::granted); }

 private:
  State state_ = State::unknown;
};

}  // namespace larkspire::car
