// The routing engine's per-reply and per-fix costs: decoding a long encoded shape and a long
// route reply, and one tracker update on a long route, matched in the 3 km window ahead and, for
// a fix that misses the window, after the search of the whole rest of the route.
#include "BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include "LarkspireCar/Navigation/Polyline.h"
#include "LarkspireCar/Navigation/RouteTracker.h"
#include "LarkspireCar/Navigation/ValhallaRoute.h"
#include "fakes/ValhallaFixtures.h"

#include <chrono>

namespace {

using larkspire::car::RoutePlan;
using larkspire::car::RouteStep;
using larkspire::car::RouteTracker;
using platform::location::Coordinate;

// `points` points 0.0005 degrees (about 55 m) apart eastwards along the equator.
std::vector<Coordinate> longLine(int points) { return fakes::valhalla::lineEast({0, 0}, points, 0.0005); }

void decodeShape(benchmark::State& state) {
  const auto encoded = fakes::valhalla::encodePolyline(longLine(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(larkspire::car::Polyline::decode(encoded, 6));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(decodeShape)->Arg(1'000)->Arg(100'000);

// A whole route reply of this many maneuvers (two shape points each) from its bytes to its plans,
// as the client reads it on the worker pool.
void decodeReply(benchmark::State& state) {
  namespace v = fakes::valhalla;
  const std::string body = v::reply(v::manyManeuverTrip({37.0, -122.0}, static_cast<int>(state.range(0)))).dump();
  for (auto _ : state) benchmark::DoNotOptimize(larkspire::car::ValhallaRoute::decode(body).allPlans());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(decodeReply)->Arg(100)->Arg(12'000)->Unit(benchmark::kMillisecond);

RoutePlan longPlan(int points) {
  auto line = longLine(points);
  std::vector<RouteStep> steps;
  for (int i = 0; i < points; i += 100) steps.emplace_back("Continue", 5500, 300, i, line[static_cast<std::size_t>(i)]);
  return RoutePlan("Fastest", std::move(steps), points * 55.0, points * 3.0, std::move(line), false, false);
}

platform::location::Location fixAt(double longitude, double latitude = 0) {
  platform::location::Location fix;
  fix.coordinate = {latitude, longitude};
  fix.horizontalAccuracy = 5;
  fix.speed = 20;
  return fix;
}

const std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};

// A fix on the route 1 km from the start: one pass over the look-ahead window. Repeating the
// same fix repeats the same work.
void updateInWindow(benchmark::State& state) {
  RouteTracker tracker(longPlan(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tracker.update(fixAt(0.009), now));
}
BENCHMARK(updateInWindow)->Arg(4'000)->Arg(40'000);

// A fix 1 km off the route: the window misses, so the whole rest of the route is searched.
void updateOffRoute(benchmark::State& state) {
  RouteTracker tracker(longPlan(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tracker.update(fixAt(0.009, 0.009), now));
}
BENCHMARK(updateOffRoute)->Arg(4'000)->Arg(40'000);

}  // namespace

LARKSPIRE_BENCHMARK_MAIN(
    "Usage: navigation_bench [--benchmark_...]\n"
    "The routing engine's per-reply and per-fix costs: decoding a long encoded shape and a long\n"
    "route reply, and one tracker update on a long route, in the window ahead and after a search\n"
    "of the whole rest.\n\n");
