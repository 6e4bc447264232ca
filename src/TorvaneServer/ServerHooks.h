#pragma once
// The host application's callbacks into the server that the engine host uses.
#include <exception>
#include <functional>
#include <string>

#include "TorvaneServer/HostChip.h"

namespace torvane::server {

struct ServerHooks {
  // An unrecoverable engine error; none by default.
  std::function<void(const std::exception&)> fatal;
  // The device's thermal state as a word.
  std::function<std::string()> thermal = [] { return platformThermal(); };
};

}  // namespace torvane::server
