#pragma once
// Waiting, with a deadline, for a condition that other threads or a peer over a loopback socket
// bring about.
#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Checks `pred` every 2 ms until it holds or `limit` has passed; gives its last value. The
// limit only ends a wait that failed: it is generous, for a loaded machine.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace testing_support
