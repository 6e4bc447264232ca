// What one location fix costs the Navigate tab on a long route: the session's update, the host's
// render and the web front's work for one page (the window's HTML with its large texts apart,
// the diff against the page's copy, the message), as CPU time of the process and as the bytes of
// the messages before compression, as the web front sends them. Routes of 100, 1,000, 3,000 and
// 12,000 steps, each in preview (the steps listed under the route cards) and while guiding (the
// steps coming up), from the loopback routing fake; the eight sessions take their fixes in turn,
// round after round, so the machine's load falls on every column alike (each round shows the tab
// afresh and gives it a fix before those counted). Fixes advance 15 m along the route. Before
// its fixes, each session asks for its routes three times: "preview shown" is the time from
// asking to the page's having them (the reply's parse and decoding, the render), p50 and max.
//
//   navigate_fix_bench [--rounds R] [--fixes F]   R rounds (default 6) of F fixes (default 5)
//                                                 per session; medians of the rounds
#include "LarkspireCar/Navigate/NavigateTab.h"
#include "fakes/FakeRoutingServer.h"
#include "fakes/ValhallaFixtures.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/ui/Host.h"
#include "platform/web/HtmlDiff.h"
#include "platform/web/HtmlRenderer.h"
#include "support/ProgramHelp.h"

#include <nlohmann/json.hpp>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace ui = platform::ui;
namespace web = platform::web;
namespace v = fakes::valhalla;
using larkspire::car::NavigationController;
using larkspire::car::NavigateTab;
using platform::location::Location;

constexpr platform::location::Coordinate kStart{37.0, -122.0};
constexpr double kMetresPerFix = 15;
constexpr double kMetresPerDegree = 111'320 * 0.7986;  // of longitude at 37 N

// Fixes delivered when the bench says so.
class HandSource final : public platform::location::LocationSource {
 public:
  void start(std::function<void(Location)> deliver) override { deliver_ = std::move(deliver); }
  void stop() override { deliver_ = nullptr; }
  void push(const Location& fix) {
    if (deliver_) deliver_(fix);
  }

 private:
  std::function<void(Location)> deliver_;
};

double processSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The web front's side of one page: what it keeps of the page and what it sends it after each
// render (WebFront's writeWindow).
struct PageCopy {
  std::string shown;
  std::set<std::string> texts;
  std::uint64_t sequence = 0;
  std::size_t bytes = 0;

  void send(const ui::View& window) {
    web::LargeTexts large;
    const std::string html = web::renderHtml(window, large);
    if (sequence > 0 && html == shown) return;
    nlohmann::json fresh = nlohmann::json::object();
    std::set<std::string> kept;
    for (const auto& [digest, text] : large) {
      kept.insert(digest);
      if (!texts.count(digest)) fresh[digest] = text;
    }
    texts = std::move(kept);
    if (!fresh.empty()) bytes += nlohmann::json{{"type", "texts"}, {"texts", std::move(fresh)}}.dump().size();
    ++sequence;
    std::optional<std::vector<web::HtmlEdit>> edits;
    if (sequence > 1) edits = web::diffHtml(shown, html);
    std::string text;
    if (edits) {
      nlohmann::json ops = nlohmann::json::array();
      for (const auto& e : *edits) {
        if (e.copy) ops.push_back({e.from, e.length});
        else ops.push_back(e.text);
      }
      text = nlohmann::json{{"type", "patch"}, {"seq", sequence}, {"ops", std::move(ops)}}.dump();
    }
    if (!edits || text.size() >= html.size()) {
      std::string whole = nlohmann::json{{"type", "render"}, {"seq", sequence}, {"html", html}}.dump();
      if (!edits || whole.size() <= text.size()) text = std::move(whole);
    }
    bytes += text.size();
    shown = html;
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One session on a route of `steps` steps with the Navigate tab on screen.
struct Session {
  int steps;
  bool guiding;
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<HandSource> source = std::make_shared<HandSource>();
  platform::location::LocationManager manager{source};
  platform::speech::AudioSession audio;
  larkspire::car::NavSettings settings{*defaults};
  std::unique_ptr<NavigationController> nav;
  larkspire::car::SavedPlaces saved{*defaults};
  std::unique_ptr<ui::Host> host;
  PageCopy page;
  int fixes = 0;
  // From asking for the routes to the page's having them, once per preview asked.
  std::vector<double> shown;
  static constexpr int previews = 3;

  Session(int steps, bool guiding, fakes::FakeRoutingServer& routing, platform::MainLoop& loop)
      : steps(steps), guiding(guiding) {
    settings.setValhallaURL(routing.baseURL());
    settings.setVoiceEnabled(false);
    nav = std::make_unique<NavigationController>(
        NavigationController::Dependencies{.settings = settings, .manager = manager, .defaults = *defaults, .audio = &audio});
    show(loop);

    const std::string body = v::reply(v::manyManeuverTrip(kStart, steps)).dump();
    for (int i = 0; i < previews; ++i) {
      fakes::Reply reply;
      reply.headers.push_back({"Content-Type", "application/json"});
      reply.body = body;
      routing.serve(std::move(reply));
      const auto asked = std::chrono::steady_clock::now();
      auto done = std::make_shared<std::optional<bool>>();
      platform::Task::spawn([nav = nav.get(), done]() -> platform::Async<void> {
        *done = co_await nav->preview(larkspire::car::NavPlace("Far away", "The end of the road", kStart));
      });
      if (!loop.runUntil([&] { return done->has_value(); }, std::chrono::minutes(5)) || !**done)
        throw std::runtime_error("no preview of " + std::to_string(steps) + " steps");
      loop.runUntilIdle();
      shown.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    }
    if (guiding) {
      nav->start();
      loop.runUntilIdle();
    }
    hide(loop);
  }

  // The tab on screen in a page of its own, which is sent the whole window, then a fix. A host
  // renders after a change of any store, so only the session measured has one.
  void show(platform::MainLoop& loop) {
    page = PageCopy();
    host = std::make_unique<ui::Host>(ui::make<NavigateTab>(*nav, saved, larkspire::car::NavigateOptions{}));
    host->onRender([this] { page.send(host->window()); });
    host->setScenePhase(ui::ScenePhase::active);
    loop.runUntilIdle();
    fix(loop);
  }
  void hide(platform::MainLoop& loop) {
    host.reset();
    loop.runUntilIdle();
  }

  // The next fix along the route, and everything it makes the app do.
  void fix(platform::MainLoop& loop) {
    Location l;
    l.coordinate = {kStart.latitude, kStart.longitude + fixes * kMetresPerFix / kMetresPerDegree};
    l.horizontalAccuracy = 5;
    l.speed = kMetresPerFix;
    l.course = 90;
    l.timestamp = std::chrono::system_clock::now();
    ++fixes;
    source->push(l);
    loop.runUntilIdle();
  }
};


constexpr std::string_view usage =
    "Usage: navigate_fix_bench [--rounds R] [--fixes F]\n"
    "What one location fix costs the Navigate tab on routes of 100, 1,000, 3,000 and 12,000 steps,\n"
    "in preview and while guiding: CPU per fix (the session, the render, the web front's HTML and\n"
    "diff) and bytes per fix to the page before compression, interleaved, medians of the rounds.\n"
    "  --rounds R  rounds (default 6)\n"
    "  --fixes F   fixes per session per round (default 5)\n";

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv, usage);
  int rounds = 6, perRound = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--fixes" && i + 1 < argc) {
      perRound = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
      return 2;
    }
  }
  try {
    platform::MainLoop loop;
    auto keychain = platform::Keychain::inMemory();
    platform::Keychain::setStandard(keychain.get());
    fakes::FakeRoutingServer routing;
    std::vector<std::unique_ptr<Session>> sessions;
    for (bool guiding : {false, true})
      for (int steps : {100, 1'000, 3'000, 12'000}) sessions.push_back(std::make_unique<Session>(steps, guiding, routing, loop));

    std::vector<std::vector<double>> cpu(sessions.size()), bytes(sessions.size());
    for (int round = 0; round < rounds; ++round)
      for (std::size_t s = 0; s < sessions.size(); ++s) {
        Session& session = *sessions[s];
        session.show(loop);
        const std::size_t sentBefore = session.page.bytes;
        const double before = processSeconds();
        for (int f = 0; f < perRound; ++f) session.fix(loop);
        cpu[s].push_back((processSeconds() - before) / perRound);
        bytes[s].push_back(static_cast<double>(session.page.bytes - sentBefore) / perRound);
        session.hide(loop);
      }

    std::printf("%-8s %7s %14s %16s %24s\n", "phase", "steps", "CPU per fix", "bytes per fix", "preview shown p50 / max");
    for (std::size_t s = 0; s < sessions.size(); ++s) {
      const Session& session = *sessions[s];
      std::printf("%-8s %7d %11.2f ms %16.0f %14.2f / %.2f s\n", session.guiding ? "guiding" : "preview", session.steps,
                  median(cpu[s]) * 1e3, median(bytes[s]), median(session.shown),
                  *std::max_element(session.shown.begin(), session.shown.end()));
    }
    sessions.clear();
    loop.runUntilIdle();
    platform::Keychain::setStandard(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "navigate_fix_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
