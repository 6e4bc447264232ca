#pragma once
// What the model server's live samples share: the app's options for the real embedded server
// dialling the zavod a sample plays on loopback, and the commands a browser test steers the
// sample with on stdin.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "LarkspireCar/Torvane/PlayedZavod.h"
#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "platform/MainLoop.h"
#include "platform/web/WebFront.h"
#include "support/ServeWeb.h"

namespace larkspire::car::testing {

// The app with `defaults`, no network interfaces to watch, and a server on 127.0.0.1 whose
// engine is `backend`'s, whose cache is "cache" in `folder` and which dials `zavod` whatever the
// links.
inline AppModelOptions liveSampleOptions(platform::UserDefaults& defaults, const std::filesystem::path& folder,
                                         const PlayedZavod& zavod, decltype(PhoneServerOptions::backend) backend) {
  AppModelOptions options;
  options.defaults = &defaults;
  options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
  options.watchInterfaces = false;
  options.server.backend = std::move(backend);
  options.server.cacheDirectory = folder / "cache";
  options.server.listenHost = "127.0.0.1";
  options.server.zavodDial = {"127.0.0.1", zavod.port()};
  options.server.dialAlways = true;
  return options;
}

// Serves `front` until SIGINT or SIGTERM (its address printed first), running each line read on
// stdin on the loop and printing "done LINE" once it has; then ends `host`'s server and hangs the
// zavod up. Every live sample takes "launch" (the server starts, the app in front), "zavod" (the
// zavod comes) and "leave" (it hangs up); `run` is given the other lines.
inline int serveCommands(platform::MainLoop& loop, platform::web::WebFront& front, TorvaneHost& host,
                         PlayedZavod& zavod, std::function<void(const std::string&)> run) {
  using namespace std::chrono_literals;
  auto command = [&host, &zavod, run = std::move(run)](const std::string& line) {
    if (line == "launch") {
      host.launch();
      host.scenePhaseChanged(platform::ui::ScenePhase::active);
    } else if (line == "zavod") {
      zavod.come();
    } else if (line == "leave") {
      zavod.leave();
    } else {
      run(line);
    }
    std::printf("done %s\n", line.c_str());
    std::fflush(stdout);
  };
  std::thread reader([&loop, command] {
    std::string line;
    while (std::getline(std::cin, line)) loop.post([command, line] { command(line); });
  });
  reader.detach();
  const int status = testing_support::serveUntilSignalled(loop, front);
  host.terminate();
  loop.runUntil([&] { return host.waitForServer(0ms); }, 10s);
  zavod.leave();
  return status;
}

}  // namespace larkspire::car::testing
