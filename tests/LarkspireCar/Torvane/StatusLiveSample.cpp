// The model server's Status screen on the web front over the real embedded server with the fake
// backend, for the browser test (the usage below says how it is steered).
#include <algorithm>
#include <cstdio>
#include <random>

#include "LarkspireCar/Torvane/LiveSample.h"
#include "fakes/TorvaneFakeBackend.h"
#include "support/ProgramHelp.h"
#include "support/TempFolder.h"

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_status_live\n"
      "The model server's Status screen over the real embedded server with the fake backend. The server\n"
      "dials a zavod on 127.0.0.1 that this program plays: its port is bound from the start but refuses\n"
      "until the zavod is told to come. Prints its address, then reads one command a line on stdin:\n"
      "  launch  starts the server (it dials, and finds no zavod)\n"
      "  zavod   the zavod listens, greets over a USB 3 link, uploads a model and sends 20 frames a second\n"
      "  leave   the zavod hangs up and refuses again\n"
      "  fail    restarts the server with its listener on a port another socket holds, so it fails\n"
      "  free    lets go of that port, so the next start succeeds\n"
      "  failures prints \"failures N STATE\": the starts that failed so far, as the server's log tells them,\n"
      "           and \"failed\" once the app holds the server as failed (else \"not-failed\")\n"
      "printing \"done COMMAND\" once each has run, and serves until SIGINT or SIGTERM.\n");
  using namespace larkspire::car;
  platform::MainLoop loop;
  testing_support::TempFolder folder("torvane-status-live");
  auto defaults = platform::UserDefaults::inMemory();
  // Every store address on loopback, where nothing answers.
  PhoneSettings(*defaults).setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
  std::mt19937 random(7);
  std::vector<std::uint8_t> model(4096);
  for (auto& byte : model) byte = static_cast<std::uint8_t>(random());
  testing::PlayedZavod zavod(std::move(model));
  TorvaneHost host(testing::liveSampleOptions(*defaults, folder.path(), zavod, [](const PhoneSettings&) {
    return std::make_shared<torvane::server::testing::FakeBackend>();
  }));
  std::optional<testing::LoopbackPort> held;

  platform::ui::Host window(host.screen());
  platform::web::WebFront front({});
  front.addWindow("/", window);

  auto run = [&](const std::string& command) {
    AppModel& app = host.app();
    if (command == "fail") {
      held.emplace();
      held->listen();
      app.settings().setPort(held->port());
      app.settings().setDeveloper(true);
      app.server().restart();
    } else if (command == "free") {
      held.reset();
    } else if (command == "failures") {
      const auto& lines = app.server().logs().lines();
      const auto failed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("could not start its server") != std::string::npos;
      });
      // The log tells of a failed start before the server's stream ends; a tap on "Try Again"
      // restarts only a server the app holds as failed, so the state goes with the count.
      std::printf("failures %td %s\n", failed, app.server().runState().isFailed() ? "failed" : "not-failed");
    }
  };
  return testing::serveCommands(loop, front, host, zavod, run);
}
