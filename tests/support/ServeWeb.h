#pragma once
// For the browser tests' programs: starts a web front whose windows are added, prints its
// address on the first line (the test reads it there) and serves until SIGINT or SIGTERM.
#include "platform/MainLoop.h"
#include "platform/web/WebFront.h"

#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>

namespace testing_support {

inline int serveUntilSignalled(platform::MainLoop& loop, platform::web::WebFront& front) {
  front.start();
  boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  fmt::print("{}\n", front.address());
  std::fflush(stdout);
  loop.run();
  front.stop();
  return 0;
}

}  // namespace testing_support
