/*
 * Runs the benchmark screen in a test host against a rig that stands in for the server. Events go
 * into the rig's view state, the screen reads that state through its Source, and taps come back as
 * commands which the rig records and answers. A test sets up the rig, builds the host over it,
 * then alternates taps or published events with pumps before it reads the text outline. The last
 * test checks the report's layout rule, verdict card and totals without the screen around them.
 */
#include "TorvaneUI/BenchmarkScreen.h"
#include "platform/ui/TestHost.h"

#include "KitLocale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Report, engine event and the model name lookup share this hash, which is how the screen comes to
// show "Alpha".
const std::string benchSha(64, 'a');

// The fourth frame figure is the P99 and the first is the mean. The verdict depends on p99 and
// over50, so those two are parameters, while the seconds and temperatures are fixed and the
// expected texts rely on them.
BenchmarkReport benchReport(double p99, std::int64_t frames, std::int64_t over35 = 0, std::int64_t over50 = 0) {
  BenchmarkReport r;
  r.sha256 = benchSha;
  r.device = "Linux";
  r.seconds = 60.3;
  r.frames = frames;
  r.frame = {20, 18, 25, p99, 61};
  r.accelerator = {12.34, 11, 13, 15, 16};
  r.over35 = over35;
  r.over50 = over50;
  r.thermalAtStart = "nominal";
  r.thermalAtEnd = "serious";
  return r;
}

BenchmarkEvent runningEvent(double elapsed, double total, std::int64_t frames, std::optional<BenchmarkStats> frame) {
  // A running event carries live figures at most, never a report; without figures the screen shows
  // "--".
  return BenchmarkEvent{"running", elapsed, total, frames, frame, std::nullopt, ""};
}

BenchmarkEvent finishedEvent(std::string state, std::optional<BenchmarkReport> r, std::string detail = "") {
  // Braced initialisers are evaluated left to right, so r->frames is read before r is moved away.
  return BenchmarkEvent{std::move(state), 60, 60, r ? r->frames : 0, std::nullopt, std::move(r), std::move(detail)};
}

// The server side a screen reads: its view state, its run state and the commands it took.
struct BenchRig {
  pui::TestLoop loop;
  ServerViewState state;
  ServerRunState runState = ServerRunState::serving();
  std::vector<double> started;
  int cancels = 0;
  // The second field says whether the command was accepted. Tests swap this value between taps to
  // get a refusal or a throw.
  std::optional<ReplyEvent> answer = ReplyEvent{std::nullopt, true, std::nullopt, {}};  // none: throw
  std::vector<std::string> warnings;

  // Puts a loaded model and a link state in place. It does not pump, so with a host already open
  // the caller has to pump before it looks for the effect.
  void ready(bool connected = false) {
    EngineEvent engine;
    engine.state = EngineState::ready;
    engine.sha256 = benchSha;
    state.apply(ControlEvent{engine});
    LinkEvent link;
    link.state = connected ? LinkState::connected : LinkState::waiting;
    state.apply(ControlEvent{link});
  }
  // Applies the event and pumps the loop, so a host built earlier has caught up when this returns.
  void publish(BenchmarkEvent e) {
    state.apply(ControlEvent{std::move(e)});
    loop.pump();
  }
  // The source points into this rig and its lambdas capture the rig, so the rig has to outlive the
  // host. The tests get this by declaring the rig, or inheriting it, ahead of the host.
  BenchmarkScreen::Source source(std::optional<double> scripted = std::nullopt) {
    BenchmarkScreen::Source s;
    s.state = &state;
    s.runState = [this] { return runState; };
    s.send = [this](ControlCommand c) -> platform::Async<ReplyEvent> {
      // The length is recorded before the answer is looked at, so refused and throwing sends show
      // up in started too.
      if (const auto* b = std::get_if<ControlCommand::Benchmark>(&c.command)) started.push_back(b->seconds);
      if (std::holds_alternative<ControlCommand::CancelBenchmark>(c.command)) ++cancels;
      if (!answer) throw std::runtime_error("The server is not running.");
      co_return *answer;
    };
    s.warn = [this](const std::string& w) { warnings.push_back(w); };
    s.modelName = [](const std::string& s) -> std::optional<std::string> {
      if (s == benchSha) return "Alpha";
      return std::nullopt;
    };
    s.processor = "CPU";
    s.scripted = scripted;
    return s;
  }
};

// Tests with a single scenario use the inherited rig directly; the table tests make a separate rig
// for each case.
struct BenchmarkScreenTest : KitTest, BenchRig {};

TEST_F(BenchmarkScreenTest, TheRunCardFollowsTheServerAndItsBlockers) {
  struct Case {
    std::string name;
    std::function<void(BenchRig&)> set;
    std::vector<std::string> shows;
    std::vector<std::string> absent;
    bool enabled;
  };
  const std::vector<Case> cases{
      {"not serving", [](BenchRig& f) { f.runState = ServerRunState::stopped(); },
       {"No Model", "The server is not running.", "Run it with the iPhone plugged in and nothing else busy on it.", "CPU"}, {}, false},
      {"no model", [](BenchRig&) {}, {"No Model", "Load a model first."}, {}, false},
      {"ready", [](BenchRig& f) { f.ready(); }, {"Alpha", "1 Minute", "10 Minutes"}, {"Load a model", "Disconnect"}, true},
      {"zavod connected", [](BenchRig& f) { f.ready(true); }, {"Disconnect the zavod first."}, {}, false},
      {"failed run with the zavod connected",
       [](BenchRig& f) {
         // The failure text takes the place of the blocker, yet the buttons stay disabled because
         // the zavod is still connected.
         f.ready(true);
         f.publish(finishedEvent("failed", std::nullopt, "the server stopped"));
       },
       {BenchmarkScreen::failedText}, {"Disconnect the zavod first.", "the server stopped"}, false},
      {"a run whose model another one replaced",
       [](BenchRig& f) {
         f.ready();
         // This detail is a marker and not a text for people: the screen has to swap it for its
         // own sentence, and neither the marker nor the general failure text may appear.
         f.publish(finishedEvent("failed", std::nullopt, BenchmarkEvent::modelGone));
       },
       {BenchmarkScreen::modelGoneText}, {BenchmarkScreen::failedText, BenchmarkEvent::modelGone}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps one case's model, link or failed run out of the next.
    BenchRig f;
    // The state is set before the screen exists, so the screen has to show what already happened
    // and not only later events.
    c.set(f);
    pui::TestHost host(f.loop, pui::make<BenchmarkScreen>(f.source()));
    std::string outline = host.outline();
    for (const auto& s : c.shows) EXPECT_THAT(outline, HasSubstr(s)) << outline;
    for (const auto& s : c.absent) EXPECT_THAT(outline, Not(HasSubstr(s))) << outline;
    // A disabled button reads "1 Minute, disabled" in the outline. Not finding that text has to
    // agree with enabled.
    EXPECT_EQ(outline.find("1 Minute, disabled") == std::string::npos, c.enabled) << outline;
    EXPECT_EQ(outline.find("10 Minutes, disabled") == std::string::npos, c.enabled) << outline;
  }
}

TEST_F(BenchmarkScreenTest, ARunShowsProgressAndACancelledOneItsVerdictAndResults) {
  ready();
  pui::TestHost host(loop, pui::make<BenchmarkScreen>(source()));
  host.tap("1 Minute");
  host.pump();
  EXPECT_THAT(started, ElementsAre(60));
  // Elapsed time is cut to whole seconds, so 42.7 reads 0:42 and not 0:43.
  publish(runningEvent(42.7, 60, 1234, std::nullopt));
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("0:42 of 1:00"));
  EXPECT_THAT(outline, HasSubstr("1,234 frames"));
  EXPECT_THAT(outline, HasSubstr("P50\n  --"));
  EXPECT_THAT(outline, Not(HasSubstr("1 Minute")));
  EXPECT_THAT(outline, Not(HasSubstr("Verdict")));
  host.tap("Cancel");
  host.pump();
  EXPECT_EQ(cancels, 1);
  EXPECT_THAT(host.outline(), HasSubstr("0:42 of 1:00")) << "the card waits for the server";

  // A P99 of 35 ms alone would still be good; the 3 frames over 50 ms make it "Tight". The run was
  // cancelled but has frames, so it gets a verdict besides "Stopped Early".
  auto r = benchReport(35, 1206, 10, 3);
  r.cancelled = true;
  // 31.25 is exact in binary and lies halfway, so the expected "31.2" pins rounding to even.
  r.windows = {{0, {20, 18, 25, 30, 40}, "nominal"}, {10, {20, 18, 25, 31.25, 40}, "serious"}};
  publish(finishedEvent("cancelled", r));
  outline = host.outline();
  SCOPED_TRACE(outline);
  for (const char* s : {"1 Minute", "Verdict", "Stopped Early", "Tight", "1,206", "1:00 at 20 Hz", "Over Budget",
                        "10 over 35 ms", "Hot", "From normal", "12.3", "Mean, model alone", "Over Time", "10 s each",
                        "P99 31.2 ms", "Torvane Benchmark"})
    EXPECT_THAT(outline, HasSubstr(s));
}

TEST_F(BenchmarkScreenTest, ARunEndedByAStoppedServerFailsAndTheButtonsComeBack) {
  ready();
  pui::TestHost host(loop, pui::make<BenchmarkScreen>(source()));
  publish(runningEvent(5, 600, 100, BenchmarkStats{20, 18, 25, 30, 40}));
  EXPECT_THAT(host.outline(), HasSubstr("P99\n  30.0"));
  // The run state is a plain field read through a callback. It is set before the publish, so the
  // update which that event causes sees both changes.
  runState = ServerRunState::stopped();
  publish(finishedEvent("failed", std::nullopt, "the server stopped"));
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr(BenchmarkScreen::failedText));
  EXPECT_THAT(outline, HasSubstr("1 Minute"));
  EXPECT_THAT(outline, Not(HasSubstr("Cancel")));
  EXPECT_THAT(outline, Not(HasSubstr("Verdict")));
  EXPECT_THAT(outline, Not(HasSubstr("Torvane Benchmark"))) << "nothing to share";
}

TEST_F(BenchmarkScreenTest, RefusalsAndFailedSendsAreShownAndLogged) {
  ready();
  pui::TestHost host(loop, pui::make<BenchmarkScreen>(source()));
  // Refused without a reason: the log line has to say so itself.
  answer = ReplyEvent{std::nullopt, false, std::nullopt, {}};
  host.tap("10 Minutes");
  host.pump();
  EXPECT_THAT(host.outline(), HasSubstr(BenchmarkScreen::refusalText));
  // With no answer the send throws, and the exception's text ends up in the warning.
  answer.reset();
  host.tap("1 Minute");
  host.pump();
  EXPECT_THAT(started, ElementsAre(600, 60));
  EXPECT_THAT(warnings, ElementsAre("the benchmark could not start: no reason given",
                                    "the benchmark could not start: The server is not running."));
  // An accepted start clears the refusal left by the earlier taps.
  answer = ReplyEvent{std::nullopt, true, std::nullopt, {}};
  host.tap("1 Minute");
  host.pump();
  EXPECT_THAT(host.outline(), Not(HasSubstr(BenchmarkScreen::refusalText)));
}

TEST_F(BenchmarkScreenTest, ALaunchLengthStartsOnceWhenAModelIsReady) {
  struct Case {
    std::optional<double> scripted;
    std::vector<double> started;
  };
  // No length, zero and a negative length start nothing; 90.5 is passed on unrounded.
  for (const auto& c : std::vector<Case>{{std::nullopt, {}}, {0, {}}, {-5, {}}, {90.5, {90.5}}}) {
    BenchRig f;
    pui::TestHost host(f.loop, pui::make<BenchmarkScreen>(f.source(c.scripted)));
    host.pump();
    EXPECT_THAT(f.started, IsEmpty()) << "no model yet";
    f.ready();
    f.loop.pump();
    host.pump();
    EXPECT_EQ(f.started, c.started);
    // The default engine event takes the place of the ready one, then the model comes back. That
    // would start a second run if the screen did not remember the first.
    EngineEvent none;
    f.state.apply(ControlEvent{none});
    host.pump();
    f.ready();
    host.pump();
    EXPECT_EQ(f.started, c.started) << "at most one run starts by itself";
  }
}

TEST_F(BenchmarkScreenTest, WideWindowsUseTwoColumnsOnlyForAReportWithFrames) {
  using S = pui::SizeClass;
  // Two columns need a regular width and a report with at least one frame; each of the first three
  // lines breaks one of these conditions.
  EXPECT_FALSE(BenchmarkScreen::wide(S::regular, std::nullopt));
  EXPECT_FALSE(BenchmarkScreen::wide(S::regular, benchReport(20, 0)));
  EXPECT_FALSE(BenchmarkScreen::wide(S::compact, benchReport(20, 10)));
  EXPECT_TRUE(BenchmarkScreen::wide(S::regular, benchReport(20, 10)));

  struct Verdict {
    double p99;
    std::int64_t over50;
    std::string symbol;
  };
  // The limits are inclusive: 35 ms is still good and 50 ms still tight, while 50.01 is slow. One
  // frame over 50 ms costs a 20 ms run its good verdict.
  for (const auto& v : std::vector<Verdict>{{35, 0, "checkmark.seal.fill"},
                                            {20, 1, "exclamationmark.triangle.fill"},
                                            {50, 0, "exclamationmark.triangle.fill"},
                                            {50.01, 0, "xmark.octagon.fill"}}) {
    pui::TestHost host(loop, VerdictCard{benchReport(v.p99, 100, 0, v.over50)});
    EXPECT_THAT(host.outline(), HasSubstr("[" + v.symbol + "] Verdict")) << v.p99;
  }
  // A report without frames still has to give a card with its heading.
  pui::TestHost none(loop, pui::View(VerdictCard{benchReport(0, 0)}));
  EXPECT_THAT(none.outline(), HasSubstr("Verdict"));
  auto calm = benchReport(20, 10);
  calm.thermalAtStart = calm.thermalAtEnd = "critical";
  pui::TestHost totals(loop, benchmarkTotals(calm));
  EXPECT_THAT(totals.outline(), HasSubstr("None over 35 ms"));
  EXPECT_THAT(totals.outline(), HasSubstr("Throughout"));
  EXPECT_THAT(totals.outline(), HasSubstr("Critical"));

  // The temperature tile says what was read: nothing on a machine without a sensor.
  struct Thermal {
    const char* start;
    const char* end;
    const char* value;
    const char* note;
  };
  // Two unknown readings are equal too, so they have to be told apart from a steady "Throughout".
  // With just the start unknown there is nothing to compare, and the note says "At the end".
  for (const Thermal& t : {Thermal{"unknown", "unknown", "Unknown", "No sensor read"},
                           Thermal{"nominal", "serious", "Hot", "From normal"},
                           Thermal{"unknown", "fair", "Warm", "At the end"},
                           Thermal{"fair", "fair", "Warm", "Throughout"}}) {
    auto run = benchReport(20, 10);
    run.thermalAtStart = t.start;
    run.thermalAtEnd = t.end;
    pui::TestHost tile(loop, benchmarkTotals(run));
    const std::string outline = tile.outline();
    EXPECT_THAT(outline, HasSubstr(t.value)) << t.start << " " << t.end;
    EXPECT_THAT(outline, HasSubstr(t.note)) << t.start << " " << t.end;
  }
}

}  // namespace
}  // namespace torvane::ui
