// What one Logs screen update costs the server and the page: a new line arrives in the log
// buffer, the screen (in its navigation stack, as the app shows it) is rendered again, the
// window is turned into HTML, diffed against the page's copy and sent as the web front sends it
// (large texts the page lacks, then the patch or the whole render). Each update starts from a
// screen showing `lines - 1` lines that the page already has and ends with `lines` shown; the
// clock has moved past the screen's refresh interval, so the line is taken at once.
//   Append: the buffer grows by the line;
//   Trim:   the buffer is full, so the line also drops the oldest lines at once.
// Counters, over the updates: the server's CPU time (this thread, microseconds) and the bytes
// sent (before compression), p50, p99 and the largest; and the host's renders per update.
//
//   torvane_logs_bench [--benchmark_...]
#include "TorvaneKit/LogBuffer.h"
#include "TorvaneUI/LogsScreen.h"
#include "platform/ui/TestHost.h"
#include "platform/web/HtmlDiff.h"
#include "platform/web/HtmlRenderer.h"

#include "BenchmarkMain.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

namespace ui = platform::ui;
namespace web = platform::web;
using namespace std::chrono_literals;

std::string line(std::size_t i) {
  static const char* const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARNING", "ERROR"};
  const std::size_t s = i % 60;
  return "09:" + std::to_string(10 + i / 60 % 50) + ":" + (s < 10 ? "0" : "") + std::to_string(s) + ".123 " +
         levels[i % 6] + " server: frame " + std::to_string(i) + " served in 12 ms, queue 0";
}

double threadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The page's side as the web front tracks it: the HTML it has and the large texts it keeps.
struct Page {
  std::string shown;
  std::vector<std::string> texts;
  std::uint64_t sequence = 0;
};

// The bytes the web front sends for `html` with `large` after what `page` has, as it sends them;
// `page` then has the new render.
std::size_t send(Page& page, std::string html, const web::LargeTexts& large) {
  std::size_t bytes = 0;
  nlohmann::json fresh = nlohmann::json::object();
  std::vector<std::string> kept;
  for (const auto& [digest, text] : large) {
    kept.push_back(digest);
    if (std::find(page.texts.begin(), page.texts.end(), digest) == page.texts.end()) fresh[digest] = text;
  }
  page.texts = std::move(kept);
  if (!fresh.empty()) bytes += nlohmann::json{{"type", "texts"}, {"texts", std::move(fresh)}}.dump().size();
  const std::uint64_t sequence = ++page.sequence;
  std::size_t sent = nlohmann::json{{"type", "render"}, {"seq", sequence}, {"html", html}}.dump().size();
  if (sequence > 1) {
    if (auto edits = web::diffHtml(page.shown, html)) {
      nlohmann::json ops = nlohmann::json::array();
      for (const web::HtmlEdit& e : *edits) {
        if (e.copy) ops.push_back({e.from, e.length});
        else ops.push_back(e.text);
      }
      sent = std::min(sent, nlohmann::json{{"type", "patch"}, {"seq", sequence}, {"ops", std::move(ops)}}.dump().size());
    }
  }
  page.shown = std::move(html);
  return bytes + sent;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

void update(benchmark::State& state, bool trim) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  ui::TestLoop loop;
  torvane::LogBuffer logs;
  ui::TestHost host{loop, ui::NavigationStack(ui::make<torvane::ui::LogsScreen>(logs))};
  Page page;
  std::size_t next = 0;
  // The screen shows `count` lines, taken and sent; the refresh interval has passed since.
  const auto fill = [&](std::size_t count) {
    logs.clear();
    next = 0;
    while (logs.lines().size() < count) logs.append(line(next++));
    loop.pump(torvane::ui::LogsScreen::refreshInterval);
    web::LargeTexts large;
    send(page, web::renderHtml(host.host().window(), large), large);
    loop.pump(torvane::ui::LogsScreen::refreshInterval);
  };
  const std::size_t before = trim ? torvane::LogBuffer::capacity : lines - 1;
  std::vector<double> micros, bytes;
  std::size_t renders = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill(before);
    const std::size_t rendersBefore = host.host().renderCount();
    state.ResumeTiming();
    const double start = threadCpuMicros();
    logs.append(line(next++));
    loop.pump();
    web::LargeTexts large;
    std::string html = web::renderHtml(host.host().window(), large);
    const std::size_t sent = send(page, std::move(html), large);
    micros.push_back(threadCpuMicros() - start);
    bytes.push_back(static_cast<double>(sent));
    renders += host.host().renderCount() - rendersBefore;
  }
  state.counters["lines"] = static_cast<double>(logs.lines().size());
  state.counters["cpu_us_p50"] = percentile(micros, 0.5);
  state.counters["cpu_us_p99"] = percentile(micros, 0.99);
  state.counters["cpu_us_max"] = *std::max_element(micros.begin(), micros.end());
  state.counters["bytes_p50"] = percentile(bytes, 0.5);
  state.counters["bytes_p99"] = percentile(bytes, 0.99);
  state.counters["bytes_max"] = *std::max_element(bytes.begin(), bytes.end());
  state.counters["renders/update"] = static_cast<double>(renders) / static_cast<double>(micros.size());
}

void Append(benchmark::State& state) { update(state, false); }
void Trim(benchmark::State& state) { update(state, true); }
BENCHMARK(Append)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(Trim)->Arg(torvane::LogBuffer::capacity - torvane::LogBuffer::trimChunk + 1)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

LARKSPIRE_BENCHMARK_MAIN(
    "Usage: torvane_logs_bench [--benchmark_...]\n"
    "One Logs screen update (a line arrives; render, diff, send) with 100, 1000 and 5000 lines,\n"
    "and the update that drops the oldest 500: the server's CPU time and the bytes sent.\n\n");
