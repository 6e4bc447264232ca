// The Models and Benchmark tabs over a model store and a view state this program steers, for
// the browser test (the usage below says how it is steered).
#include "TorvaneUI/BenchmarkScreen.h"
#include "TorvaneUI/ModelsScreen.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace torvane;
using namespace torvane::ui;

// Checksums of 64 characters, the length of a SHA-256 in hex. The same value ties a model together
// across the catalogue, the inventory, the engine and the report, as shaB does for Beta.
const std::string shaA(64, 'a'), shaB(64, 'b'), shaC(64, 'c');

// Accepts each command without acting on it, so the screens change through the lines on stdin and
// not through what is tapped.
class SampleServer final : public ServerControlling {
 public:
  // The stream ends before anyone reads it, so a reader of modelEvents finishes instead of
  // waiting. Events reach the store through apply.
  SampleServer() { events_.finish(); }
  const LinkEvent& link() const override { return link_; }
  const EngineEvent& engine() const override { return engine_; }
  platform::AsyncStream<ControlEvent> modelEvents() const override { return events_; }
  platform::Async<ReplyEvent> send(ControlCommand command) override {
    // std::endl flushes, so a test reading this output through a pipe sees the command at once.
    std::cout << "sent " << command.name() << std::endl;
    co_return ReplyEvent{std::nullopt, true, std::nullopt, {}};
  }
  platform::Async<void> startIfNeeded() override { co_return; }

  LinkEvent link_ = LinkEvent::waiting;
  EngineEvent engine_ = EngineEvent::none;

 private:
  platform::AsyncStream<ControlEvent> events_;
};

// Applies three events that together give rows of different kinds: Alpha is downloading, Beta has
// a file in the inventory, Gamma is just listed, and "My tuned model" is in the inventory with no
// catalogue entry.
void models(ModelStore& store) {
  CatalogEvent catalog;
  catalog.defaultRef = "b";
  catalog.models = {{"Alpha (March 1, 2026)", "alpha", "a", "2026-03-01T00:00:00Z", 3, shaA, 1'500'000'000, std::nullopt},
                    {"Beta", "beta", "b", "2026-03-02T00:00:00Z", 2, shaB, 2'000'000'000, std::nullopt},
                    {"Gamma", "gamma", "c", "2026-03-03T00:00:00Z", 1, shaC, 900'000'000, std::nullopt}};
  store.apply(ControlEvent{catalog});
  InventoryEvent inventory;
  inventory.models = {{shaB, 2'000'000'000, "/m/b.onnx", std::nullopt, "b", std::nullopt},
                      {std::string(64, 'd'), 40'000'000, "/m/d.onnx", "My tuned model", std::nullopt, std::nullopt}};
  // The first figure is the sum of the two files above, 2'000'000'000 + 40'000'000. The last is
  // the free space.
  inventory.disk = {2'040'000'000, 820'000'000, 41'230'000'000};
  store.apply(ControlEvent{inventory});
  DownloadEvent download;
  download.sha256 = shaA;
  download.ref = "a";
  download.state = "progress";
  download.frac = 0.42;
  download.rateBps = 12'300'000;
  store.apply(ControlEvent{download});
}

// The figures agree with one another: 824 frames in 41.2 seconds make 20 a second, and the thermal
// states at start and end match the first and last windows.
BenchmarkReport report() {
  BenchmarkReport r;
  r.sha256 = shaB;
  r.device = "Linux";
  r.seconds = 41.2;
  r.frames = 824;
  r.frame = {24.1, 22.8, 29.9, 33.4, 47.2};
  r.accelerator = {12.34, 11, 13, 15, 16};
  r.over35 = 6;
  r.thermalAtStart = "nominal";
  r.thermalAtEnd = "fair";
  r.cancelled = true;
  r.windows = {{0, {23, 22, 28, 31.5, 40}, "nominal"}, {10, {24, 23, 29, 33.1, 44}, "nominal"},
               {20, {24, 23, 30, 34.0, 46}, "fair"}, {30, {25, 23, 30, 34.4, 47}, "fair"}};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_models_sample\n"
      "The Models tab at \"/\" and the Benchmark tab at \"/benchmark\" over a model store and a view state\n"
      "this program steers: prints its address, then lines on stdin change the situation: \"models\" (a\n"
      "catalogue with a download, a model in use and a failed one), \"benchmark-running\",\n"
      "\"benchmark-done\". Commands the screens send are printed as \"sent NAME\". Serves until SIGINT or\n"
      "SIGTERM.\n");
  platform::MainLoop loop;
  auto server = std::make_shared<SampleServer>();
  ModelStore store(server);
  ServerViewState state;
  EngineEvent engine;
  engine.state = EngineState::ready;
  engine.sha256 = shaB;
  // Makes the engine ready with Beta before the Benchmark screen is built, so the screen starts
  // with a model to measure.
  state.apply(ControlEvent{engine});

  // The process id keeps two samples running at the same time out of each other's folder.
  auto staging = std::filesystem::temp_directory_path() / ("models-sample-" + std::to_string(::getpid()));
  ModelsScreen::Source modelsSource{&store, [](const std::string& w) { std::cout << "warning " << w << std::endl; },
                                    staging, "iPhone"};
  BenchmarkScreen::Source benchmark;
  benchmark.state = &state;
  benchmark.runState = [] { return ServerRunState::serving(); };
  // The shared pointer is captured by copy, so the server lives as long as this function does.
  benchmark.send = [server](ControlCommand c) { return server->send(std::move(c)); };
  benchmark.warn = modelsSource.warn;
  // An unknown checksum gives no name instead of an empty one.
  benchmark.modelName = [](const std::string& sha) -> std::optional<std::string> {
    if (sha == shaB) return "Beta";
    return std::nullopt;
  };
  benchmark.processor = "CPU";

  // The hosts come after the store and the state their sources point to, and the front after the
  // hosts, so destruction in reverse order takes the users down first.
  platform::ui::Host modelsHost(platform::ui::make<ModelsScreen>(modelsSource));
  platform::ui::Host benchmarkHost(platform::ui::make<BenchmarkScreen>(benchmark));
  platform::web::WebFront front({});
  front.addWindow("/", modelsHost);
  front.addWindow("/benchmark", benchmarkHost);

  // The store and the state are changed on the loop that also serves the screens. A line that
  // matches none of the three words does nothing.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line))
      loop.post([&, line] {
        if (line == "models") models(store);
        if (line == "benchmark-running")
          state.apply(ControlEvent{BenchmarkEvent{"running", 42.7, 60, 854, BenchmarkStats{24, 22.8, 30, 33.4, 47}, std::nullopt, ""}});
        // A finished run carries the report and no live figures; the running event above carries
        // live figures and no report.
        if (line == "benchmark-done") state.apply(ControlEvent{BenchmarkEvent{"cancelled", 41.2, 60, 824, std::nullopt, report(), ""}});
      });
  });
  reader.detach();
  int code = testing_support::serveUntilSignalled(loop, front);
  // The exit code is kept first, so that the folder goes before main returns. Removing a folder
  // that was never made is no error.
  std::filesystem::remove_all(staging);
  return code;
}
