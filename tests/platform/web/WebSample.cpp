// The sample screen on the web front, for the browser test: prints its address, serves until
// SIGINT or SIGTERM.
#include "SampleScreen.h"
#include "platform/MainLoop.h"
#include "platform/web/WebFront.h"

#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>

int main() {
  platform::MainLoop loop;
  platform::ui::Host host(platform::ui::make<sample::SampleScreen>());
  platform::web::WebFront front({});
  front.addWindow("/", host);
  front.start();
  boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  fmt::print("{}\n", front.address());
  std::fflush(stdout);
  loop.run();
  front.stop();
  return 0;
}
