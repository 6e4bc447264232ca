#pragma once
// Helpers of the server, gadget loop and embedded server tests.
#include <chrono>
#include <functional>
#include <thread>

#include "TorvaneServer/Server.h"

namespace torvane::server::testing {

// Waits in real time until `pred` holds (threads and loopback sockets are at work).
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// A server that listens on a port of the system's choice on 127.0.0.1 and preloads nothing.
inline ServerConfiguration loopbackListening(std::filesystem::path cacheRoot) {
  ServerConfiguration c;
  c.host = "127.0.0.1";
  c.port = 0;
  c.cacheRoot = std::move(cacheRoot);
  c.listen = true;
  c.preload = false;
  return c;
}

}  // namespace torvane::server::testing
