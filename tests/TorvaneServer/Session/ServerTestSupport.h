#pragma once
// Helpers of the server, gadget loop and embedded server tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TorvaneServer/Base/NamedThread.h"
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

// The names of this process's threads as the system keeps them.
inline std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}
inline std::size_t threadsNamed(const std::string& name) {
  auto names = threadNames();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), NamedThread::systemName(name)));
}

}  // namespace torvane::server::testing
