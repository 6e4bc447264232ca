// What one update costs the web front while a 200 KB log is on screen and a clock ticks
// elsewhere in the window: the time to render the window, diff it against the page's copy and
// build the message, and the message's bytes (before compression), as the web front sends
// them. "Inline" is the window with the log written into the HTML; "Apart" is the window with
// the log sent once apart and named by digest (what the web front does).
//   Tick:  only the clock changed (the page gets a patch);
//   Whole: the page is sent the whole window (a refused event, a resync or a new page).
//
//   large_text_bench [--benchmark_...]
#include "platform/ui/View.h"
#include "platform/web/HtmlDiff.h"
#include "platform/web/HtmlRenderer.h"

#include "BenchmarkMain.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

namespace ui = platform::ui;
namespace web = platform::web;

std::string sampleLog() {
  std::string log;
  for (int i = 0; log.size() < 200000; ++i)
    log += "Dec 17 08:" + std::to_string(10 + i % 50) + ":00 zavod larkspire[812]: frame " + std::to_string(i) +
           " sent, latency 12 ms <queue> & \"ok\"\n";
  log.resize(200000);
  return log;
}

// The window: a clock above a scrolled log.
ui::View window(const std::string& log, int tick) {
  return ui::VStack({ui::Text("08:00:" + std::to_string(tick)),
                     ui::ScrollView({ui::Text(log).font(ui::Font::system(11, {}, ui::Design::monospaced))})});
}

// The message the web front sends for `html` after `shown`: the patch when smaller than the
// whole render.
std::string message(const std::string& shown, const std::string& html, bool whole) {
  std::string text = nlohmann::json{{"type", "render"}, {"seq", 2}, {"html", html}}.dump();
  if (whole) return text;
  if (auto edits = web::diffHtml(shown, html)) {
    nlohmann::json ops = nlohmann::json::array();
    for (const auto& e : *edits) {
      if (e.copy) ops.push_back({e.from, e.length});
      else ops.push_back(e.text);
    }
    std::string patch = nlohmann::json{{"type", "patch"}, {"seq", 2}, {"ops", std::move(ops)}}.dump();
    if (patch.size() < text.size()) return patch;
  }
  return text;
}

void update(benchmark::State& state, bool apart, bool whole) {
  const std::string log = sampleLog();
  const auto render = [apart](const ui::View& w) {
    web::LargeTexts large;
    return apart ? web::renderHtml(w, large) : web::renderHtml(w);
  };
  std::string shown = render(window(log, 0));
  std::size_t bytes = 0, updates = 0;
  int tick = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const ui::View next = window(log, ++tick);
    state.ResumeTiming();
    std::string html = render(next);
    const std::string sent = message(shown, html, whole);
    bytes += sent.size();
    ++updates;
    shown = std::move(html);
    benchmark::DoNotOptimize(sent);
  }
  state.counters["bytes/update"] = static_cast<double>(bytes) / static_cast<double>(updates);
}

void TickInline(benchmark::State& state) { update(state, false, false); }
void TickApart(benchmark::State& state) { update(state, true, false); }
void WholeInline(benchmark::State& state) { update(state, false, true); }
void WholeApart(benchmark::State& state) { update(state, true, true); }
BENCHMARK(TickInline)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickApart)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeInline)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeApart)->Unit(benchmark::kMicrosecond);

}  // namespace

LARKSPIRE_BENCHMARK_MAIN(
    "Usage: large_text_bench [--benchmark_...]\n"
    "One update of a window with a 200 KB log on screen and a clock elsewhere, the log written\n"
    "into the HTML and sent apart by digest: render, diff and message time, and the bytes.\n\n");
