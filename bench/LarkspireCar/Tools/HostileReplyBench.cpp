// What a hostile device's huge reply costs the app (larkspire-car) on the Models, Plots and
// Diagnostics screens: how long the page waits for the web front to answer while the app reads
// the reply. For each screen and each reply the bench starts the app against the fake zavod on
// loopback, opens a page (a WebSocket, as the browser's), taps the Tools tab and the screen's
// tile, then asks for the whole window again ("resync") every 20 ms for S seconds and times
// each answer. The screen polls on its own meanwhile, so the reply is asked for again and again.
// Reported per run: the answers' median, 99th percentile and longest wait, the answers that
// took over 100 ms, the replies the device began, the app's peak resident memory and how long
// SIGTERM took to end it.
// With --app the runs are interleaved with another build's (the one before a change, say): each
// screen and reply runs on both builds in turn, the first of the pair alternating, so a machine
// that drifts moves both alike.
//
// The replies: a 50 MB JSON document with its length told, the same chunked (no length), a 20 MB
// JSON string that is never closed (whose parse error quoted all of it), and a document of 1 MB
// less 1 KB, the largest a tool screen reads (its parse runs off the main loop).
//
//   hostile_reply_bench [--seconds S] [--app PATH]   S seconds per run (default 6); PATH another
//                                                    build of the app, run interleaved with this one
#include "LarkspireKit/ZavodConnection.h"
#include "fakes/FakeDevice.h"
#include "platform/UserDefaults.h"
#include "support/AppProcess.h"
#include "support/HostileReplies.h"
#include "support/ProgramHelp.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace hostile = testing_support::hostile;
using Clock = std::chrono::steady_clock;

// The data-id of the element whose opening tag starts at the last `opening` before `marker`
// (or at `marker` itself when `opening` is empty).
std::string idBefore(const std::string& html, const std::string& marker, const std::string& opening) {
  const auto at = html.find(marker);
  if (at == std::string::npos) throw std::runtime_error("nothing on the page holds " + marker);
  const auto start = opening.empty() ? html.rfind('<', at) : html.rfind(opening, at);
  const auto close = html.find('>', at);
  if (start == std::string::npos || close == std::string::npos) throw std::runtime_error("no element around " + marker);
  const std::string tag = html.substr(start, html.find('>', start) - start);
  const auto id = tag.find("data-id=\"");
  if (id == std::string::npos) throw std::runtime_error("no data-id in " + tag);
  return tag.substr(id + 9, tag.find('"', id + 9) - (id + 9));
}

struct Screen {
  const char* name;
  const char* tile;
  std::vector<const char*> paths;
};

struct Hostile {
  const char* name;
  fakes::Reply reply;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// One run in `home`, whose settings the bench's own process writes too.
void run(const std::string& build, const std::string& exe, const testing_support::TempFolder& home,
         const Screen& screen, const Hostile& hostile, double seconds) {
  fakes::FakeDevice device({.token = "bench-token"});
  for (const char* path : screen.paths) device.script("GET", std::string("/v1/orrery/api/") + path, hostile.reply);
  larkspire::ZavodConnection(platform::UserDefaults::standard()).configure(device.address(), device.port(), "bench-token");

  testing_support::AppProcess app(exe, home);
  testing_support::AppPage page(app.port(), app.token());
  page.tap(idBefore(page.html(), "<span class=\"tab-title\">Tools</span>", "<button class=\"tab"));
  if (!page.resync(std::chrono::seconds(30))) throw std::runtime_error("the Tools tab did not come");
  page.tap(idBefore(page.html(), std::string("data-ax=\"tools-tile-") + screen.tile + "\"", ""));

  std::vector<double> waits;
  std::size_t late = 0, unanswered = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    auto took = page.resync(std::chrono::seconds(30));
    if (!took) {
      ++unanswered;
      break;
    }
    waits.push_back(took->count());
    if (took->count() > 100) ++late;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::size_t replies = 0;
  for (const char* path : screen.paths) replies += device.requestsFor(std::string("/v1/orrery/api/") + path).size();
  const double peak = app.peakMegabytes();
  const auto ended = app.terminate(std::chrono::seconds(20));
  std::printf("%-12s %-30s %-6s %6zu %8.1f %8.1f %9.1f %6zu%s %8zu %9.0f %10.0f\n", screen.name, hostile.name,
              build.c_str(), waits.size(),
              percentile(waits, 0.5), percentile(waits, 0.99), waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end()),
              late, unanswered ? "+" : " ", replies, peak, ended ? static_cast<double>(ended->took.count()) : -1.0);
  std::fflush(stdout);
}

constexpr std::string_view usage =
    "Usage: hostile_reply_bench [--seconds S] [--app PATH]\n"
    "How long the page waits for the web front while the app reads a hostile device's reply on\n"
    "the Models, Plots and Diagnostics screens (50 MB with its length told or chunked, a 20 MB\n"
    "string never closed, a document of 1 MB): the app against the fake zavod on loopback, one\n"
    "page asking for the whole window every 20 ms; with the app's peak memory and how long\n"
    "SIGTERM took to end it. An answer not come within 30 s ends the run (marked +).\n"
    "  --seconds S  seconds per run (default 6, at least 1)\n"
    "  --app PATH   another build of the app, run interleaved with this one (\"other\")\n";

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv, usage);
  double seconds = 6;
  std::optional<std::string> other;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
      seconds = std::max(1.0, std::atof(argv[++i]));
    } else if (std::string(argv[i]) == "--app" && i + 1 < argc) {
      other = argv[++i];
    } else {
      std::fprintf(stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
      return 2;
    }
  }
  const std::vector<Screen> screens{
      {"Models", "models", {"models/manager"}},
      {"Plots", "plots", {"plots/live"}},
      {"Diagnostics", "diagnostics", {"system/monitor", "drive-state/status"}},
  };
  const std::vector<Hostile> replies{
      {"50 MB document, length told", hostile::hugeDocument(50u << 20, true)},
      {"50 MB document, chunked", hostile::hugeDocument(50u << 20, false)},
      {"20 MB string never closed", hostile::unterminatedString(20u << 20)},
      {"1 MB less 1 KB document", hostile::hugeDocument((1u << 20) - 1024, true)},
  };
  std::printf("%-12s %-30s %-6s %6s %8s %8s %9s %7s %8s %9s %10s\n", "screen", "reply", "build", "asks", "p50 ms",
              "p99 ms", "max ms", ">100ms", "replies", "peak MB", "SIGTERM ms");
  try {
    testing_support::TempFolder home("larkspire-hostile-bench");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::vector<std::pair<std::string, std::string>> builds{{"this", LARKSPIRE_CAR_EXE}};
    if (other) builds.emplace_back("other", *other);
    std::size_t round = 0;  // which build goes first: each in turn
    for (const Screen& screen : screens) {
      for (const Hostile& hostile : replies) {
        for (std::size_t k = 0; k < builds.size(); ++k) {
          const auto& [build, exe] = builds[(round + k) % builds.size()];
          run(build, exe, home, screen, hostile, seconds);
        }
        ++round;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hostile_reply_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
