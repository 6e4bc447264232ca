// The model server's Status screen on the web front over snapshots a test steers, for the
// browser test (the usage below says how it is steered).
#include "TorvaneUI/LogsScreen.h"
#include "TorvaneUI/StatusScreen.h"
#include "platform/MainLoop.h"
#include "platform/Observable.h"
#include "platform/Task.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace torvane;
using namespace torvane::ui;

// Holds the one snapshot that the screen, the ticker and the stdin commands share. Both methods
// replace parts of `state` and then call changed(), which tells observers to look again; a write
// to `state` without that call would not be announced.
struct Situation : platform::Observable {
  StatusState state;
  int restarts = 0;
  std::int64_t tick = 0;

  // Builds the snapshot from a fresh StatusState, so statistics and history from the situation
  // before do not leak into the next one. `tick` and `restarts` are kept. A name that matches no
  // branch is not refused: it shows the default state with just the health values below.
  void show(const std::string& name) {
    StatusState next;
    next.health.batteryLevel = 0.8;
    next.health.power = DeviceHealth::Power::charging;
    next.health.availableMemory = 3'200'000'000;
    if (name == "stopped") {
      next.runState = ServerRunState::stopped();
    } else if (name == "waiting") {
      // The engine is ready but the link keeps its default state, so advance() adds no statistics
      // here.
      next.hasPreparedModel = true;
      next.engine.state = EngineState::ready;
    } else if (name == "serving") {
      // A ready engine together with a connected link is the pair advance() looks for, so
      // statistics start to arrive after this situation is shown.
      next.engine = {EngineState::ready, "bbbb", "", std::nullopt, 0, "", false, std::nullopt, std::nullopt};
      next.modelName = "Beta";
      next.link = {LinkState::connected, "", "192.168.60.1:40000", "usb3", "dezove", std::nullopt};
      next.linkMedium = LinkMedium::usb3;
      next.cableAddress = "192.168.60.2";
    } else if (name == "no room") {
      // The zavod's upload of its model found the disk full.
      next.engine = {EngineState::failed, "cccc", "not enough free space for a model of 12047087 bytes (0 bytes free)",
                     "failed", 1, "", false, std::nullopt,
                     "There is no room left on this computer's disk to save the model: it needs 12.1 MB free, and 0 "
                     "bytes are free."};
      next.link = {LinkState::connected, "", "192.168.60.1:40000", "usb3", "dezove", "cccc"};
      next.linkMedium = LinkMedium::usb3;
      next.cableAddress = "192.168.60.2";
    } else if (name == "failed") {
      next.runState = ServerRunState::failed("Torvane could not start its server: address in use");
    }
    state = std::move(next);
    changed();
  }

  // One more statistics window while serving: the p99 wanders between about 25 and 55 ms.
  void advance() {
    if (state.engine.state != EngineState::ready || state.link.state != LinkState::connected) return;
    ++tick;
    StatsEvent s;
    // At tick 5 the sine is about 0.995, so p99 is about 54.9 ms: the served maximum becomes about
    // 65.9 ms and, being over 50, the window reports 2 slow frames.
    double p99 = 40 + 15 * std::sin(static_cast<double>(tick) / 3);
    s.frames = 200;
    // Cycles through 19.5 to 19.9 with the remainder of the tick by 5.
    s.fps = 19.5 + std::fmod(static_cast<double>(tick), 5) / 10;
    s.servedMs = {p99 * 0.6, p99, p99 * 1.2};
    s.stagesMs = {1.2, p99 * 0.5, 2.1, 1.8};
    s.slow = p99 > 50 ? 2 : 0;
    s.windowS = 10;
    state.recent = s;
    // Samples a second apart on the chart's clock, so two minutes of history fill quickly.
    state.history = StatsSample::appending(s, StatsSample::TimePoint(std::chrono::seconds(tick)), state.history);
    changed();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_status_sample\n"
      "The model server's Status screen on the web front over snapshots a test steers: prints its\n"
      "address, then reads one situation a line on stdin (\"stopped\", \"waiting\", \"serving\", \"no room\", \"failed\";\n"
      "\"log N\" adds N log lines, every fifth a warning and every seventh an error) and serves until\n"
      "SIGINT or SIGTERM. While serving, a new statistics window arrives every 200 ms.\n");
  platform::MainLoop loop;
  auto situation = std::make_shared<Situation>();
  auto logs = std::make_shared<LogBuffer>();
  int logged = 0;
  // `logged` lives outside the lambda, so a second "log N" continues the numbering and the pattern
  // of levels. The error test comes first: with `logged` at 34 both remainders match, and the 35th
  // line is an error, not a warning.
  auto log = [&logs, &logged](int count) {
    for (int i = 0; i < count; ++i, ++logged) {
      const char* level = logged % 7 == 6 ? "ERROR" : logged % 5 == 4 ? "WARNING" : "INFO";
      logs->append(fmt::format("09:{:02}:{:02}.{:03} {} server: line {} of the sample log, long enough to wrap onto a second "
                               "line at phone width",
                               logged / 3600 % 60, logged / 60 % 60, logged % 1000, level, logged + 1));
    }
  };
  // Set before the host is built, so the first render already has a situation to show.
  situation->show("waiting");
  // The null pointer stands where a model store would go, so this sample runs without one. The
  // restart action counts the call and goes back to "waiting"; the actions to open Models and
  // Settings are left empty.
  StatusScreen::Source source{[situation] { return situation->state; },
                              nullptr,
                              [situation] {
                                ++situation->restarts;
                                situation->show("waiting");
                              },
                              {},
                              {},
                              [logs] { return platform::ui::make<LogsScreen>(*logs); },
                              false};
  platform::ui::Host host(platform::ui::make<StatusScreen>(source));
  platform::web::WebFront front({});
  front.addWindow("/", host);

  // Ticks in every situation and leaves it to advance() to do nothing unless the model is serving,
  // so no start or stop is needed when the situation changes.
  auto ticker = platform::Task::spawn([situation]() -> platform::Async<void> {
    for (;;) {
      co_await platform::sleep(std::chrono::milliseconds(200));
      situation->advance();
    }
  });
  // getline blocks, so it runs on a thread of its own. The thread touches neither the situation
  // nor the log: it posts a copy of each line to the loop, where the ticker's changes are made
  // too.
  std::thread reader([&loop, situation, &log] {
    std::string line;
    while (std::getline(std::cin, line))
      loop.post([situation, line, &log] {
        // "log 12" drops its first four characters and appends 12 lines; other input is taken as
        // the name of a situation.
        if (line.starts_with("log ")) return log(std::stoi(line.substr(4)));
        situation->show(line);
      });
  });
  // The thread may still be blocked on stdin when a signal ends the serving. Joining would wait
  // for input, and destroying a joinable std::thread terminates the program.
  reader.detach();
  return testing_support::serveUntilSignalled(loop, front);
}
