#pragma once
// Helpers of the server, gadget loop and embedded server tests.
#include <filesystem>

#include "TorvaneServer/Session/Server.h"
#include "support/Eventually.h"

namespace torvane::server::testing {

using testing_support::eventually;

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
