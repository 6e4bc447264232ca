/*
 * Checks what a StatusState derives from its plain fields: the hero part, the summary, the
 * headline, the subtitle and the served statistics. The tests fill a snapshot by hand, with small
 * helpers supplying link, engine and statistics events, and compare the derived values; no view,
 * server or loop takes part. A table fixes which condition wins when several hold at once. The
 * hero test instead walks one snapshot through a chain of changes, so its later steps rely on
 * fields set by earlier ones.
 */
#include <gtest/gtest.h>

#include "TorvaneUI/StatusState.h"

namespace torvane::ui {
namespace {

using Hero = StatusState::Hero;
using Tone = StatusBadge::Tone;

// Sets the state and, if given, the client; the remaining fields are empty, so a test's outcome
// can depend on these two alone.
LinkEvent linkOf(LinkState state, std::optional<std::string> client = std::nullopt) {
  return {state, "", std::nullopt, std::nullopt, std::move(client), std::nullopt};
}

// Uses a fixed checksum and a progress of 0.5 whatever the state, and leaves the reason unset. A
// test that needs a reason assigns it afterwards.
EngineEvent engineOf(EngineState state, std::string detail = "") {
  return {state, std::string(64, 'a'), std::move(detail), std::nullopt, 0.5, "", false, std::nullopt, std::nullopt};
}

// Two results with the same `fps` compare equal and two with different ones do not, which the
// equality checks below rely on.
StatsEvent statsOf(double fps) {
  StatsEvent stats;
  stats.fps = fps;
  stats.slow = 3;
  return stats;
}

// A default snapshot has no prepared model, so the hero says so while the summary and both text
// lines already speak of waiting. Setting `hasPreparedModel` is enough to move the hero to waiting
// as well.
TEST(StatusStateTest, EmptySnapshotWaits) {
  StatusState state;
  EXPECT_EQ(state.hero().kind, Hero::Kind::noModel);
  EXPECT_EQ(state.summary(), (StatusState::Summary{"Waiting for Zavod", "cable.connector", Tone::neutral}));
  EXPECT_EQ(state.headline(), "Waiting for Zavod");
  EXPECT_EQ(state.subtitle(), "Waiting for Zavod");
  EXPECT_FALSE(state.servedStats());
  state.hasPreparedModel = true;
  EXPECT_EQ(state.hero().kind, Hero::Kind::waiting);
}

// Fixes the precedence of the summary by letting conditions collide. A run state other than
// serving wins over engine and link: "stopped" has a failed engine and a live connection and still
// reads "Stopped". Next come building, loading and a failed engine, then the denied network, which
// gives way once the link is connected, and last the missing model and the link itself. A new row
// should keep such a conflict, or it says nothing about the order.
TEST(StatusStateTest, SummaryTable) {
  struct Case {
    const char* what;
    ServerRunState run;
    EngineState engine;
    LinkState link;
    bool denied;
    std::optional<LinkMedium> medium;
    const char* title;
    const char* symbol;
    Tone tone;
  };
  const auto serving = ServerRunState::serving();
  for (const Case& c : {
           Case{"stopped", ServerRunState::stopped(), EngineState::failed, LinkState::connected, false, {}, "Stopped",
                "stop.circle.fill", Tone::neutral},
           Case{"stopping", ServerRunState::stopping(), EngineState::ready, LinkState::waiting, false, {}, "Stopped",
                "stop.circle.fill", Tone::neutral},
           Case{"starting", ServerRunState::starting(), EngineState::ready, LinkState::connected, false, {}, "Starting",
                "hourglass", Tone::info},
           Case{"failed", ServerRunState::failed("x"), EngineState::ready, LinkState::connected, false, {}, "Stopped",
                "exclamationmark.octagon.fill", Tone::bad},
           Case{"building", serving, EngineState::building, LinkState::waiting, true, {}, "Preparing Model",
                "gearshape.2.fill", Tone::info},
           Case{"loading", serving, EngineState::loading, LinkState::connected, false, {}, "Loading Model",
                "arrow.down.circle.fill", Tone::info},
           Case{"model failed", serving, EngineState::failed, LinkState::connected, false, {}, "Model Failed",
                "exclamationmark.triangle.fill", Tone::bad},
           Case{"denied waiting", serving, EngineState::none, LinkState::waiting, true, {}, "Local Network Off",
                "wifi.exclamationmark", Tone::bad},
           Case{"denied disconnected", serving, EngineState::ready, LinkState::disconnected, true, {},
                "Local Network Off", "wifi.exclamationmark", Tone::bad},
           Case{"denied but connected", serving, EngineState::ready, LinkState::connected, true, LinkMedium::usb3,
                "Connected", "car.fill", Tone::good},
           Case{"usb2 is slow", serving, EngineState::ready, LinkState::connected, false, LinkMedium::usb2,
                "Connected", "car.fill", Tone::warning},
           Case{"usb1 is slow", serving, EngineState::ready, LinkState::connected, false, LinkMedium::usb1,
                "Connected", "car.fill", Tone::warning},
           Case{"tcp", serving, EngineState::ready, LinkState::connected, false, LinkMedium::tcp, "Connected",
                "car.fill", Tone::good},
           Case{"no medium", serving, EngineState::ready, LinkState::connected, false, {}, "Connected", "car.fill",
                Tone::good},
           Case{"no model", serving, EngineState::none, LinkState::connected, true, {}, "No Model",
                "shippingbox.fill", Tone::warning},
           Case{"disconnected", serving, EngineState::ready, LinkState::disconnected, false, {}, "Disconnected",
                "cable.connector.slash", Tone::warning},
       }) {
    // Adds the row's name to a failure, since the expectation below is the same line for the whole
    // table.
    SCOPED_TRACE(c.what);
    StatusState state;
    state.runState = c.run;
    state.engine = engineOf(c.engine);
    state.link = linkOf(c.link);
    state.localNetworkDenied = c.denied;
    state.linkMedium = c.medium;
    EXPECT_EQ(state.summary(), (StatusState::Summary{c.title, c.symbol, c.tone}));
  }
}

// One snapshot is changed step by step, and fields that a step does not assign carry over. Moving
// or removing a step can therefore change what the later ones test.
TEST(StatusStateTest, HeroPhases) {
  StatusState state;
  state.runState = ServerRunState::failed("");
  // A failed server gives the failed hero without an engine event, even if its message is empty.
  EXPECT_EQ(state.hero(), (Hero{Hero::Kind::failed, {}, EngineEvent::none, ""}));

  state.runState = ServerRunState::serving();
  state.engine = engineOf(EngineState::failed, "HostError: no model spec");
  EXPECT_EQ(state.hero().sentence, "Couldn't prepare this model. See Logs for details.") << "never the engine's detail";
  // With a reason present the hero uses it word for word; without one, as just above, it falls
  // back to the general sentence.
  state.engine.reason = "There is no room left on this computer's disk to save the model.";
  EXPECT_EQ(state.hero().sentence, *state.engine.reason);
  // Hero and summary are derived separately: the engine's failure still fills the hero of a
  // stopped server, while the summary reports the stop in a neutral tone.
  state.runState = ServerRunState::stopped();
  EXPECT_EQ(state.hero().kind, Hero::Kind::failed);
  EXPECT_EQ(state.summary().tone, Tone::neutral);

  state.runState = ServerRunState::serving();
  state.engine = engineOf(EngineState::loading);
  EXPECT_EQ(state.hero(), (Hero{Hero::Kind::progress, {}, state.engine, {}}));

  state.engine = engineOf(EngineState::ready);
  // With a ready engine, a connection and no statistics, the client's name decides: "dezove" gives
  // the small-model hero, while "bench" gives idle.
  state.link = linkOf(LinkState::connected, "dezove");
  EXPECT_EQ(state.hero().kind, Hero::Kind::smallModel);
  state.link = linkOf(LinkState::connected, "bench");
  EXPECT_EQ(state.hero().kind, Hero::Kind::idle);
  EXPECT_FALSE(state.servedStats());
  state.link = linkOf(LinkState::disconnected);
  EXPECT_EQ(state.hero().kind, Hero::Kind::waiting);

  // The engine is still ready from the step above. With a connection and recent statistics the
  // hero shows the budget although the server is starting, and only the summary's title tells of
  // the start.
  state.runState = ServerRunState::starting();
  state.link = linkOf(LinkState::connected);
  state.recent = statsOf(19.96);
  EXPECT_EQ(state.hero().kind, Hero::Kind::budget);
  EXPECT_EQ(state.servedStats(), statsOf(19.96));
  EXPECT_EQ(state.summary().title, "Starting");
}

// The headline names the medium once it is known and is plain "Connected" until then. The subtitle
// appends the model's name after a dot.
TEST(StatusStateTest, HeadlineAndSubtitle) {
  StatusState state;
  state.engine = engineOf(EngineState::ready);
  state.link = linkOf(LinkState::connected);
  EXPECT_EQ(state.headline(), "Connected");
  state.linkMedium = LinkMedium::tcp;
  EXPECT_EQ(state.headline(), "Connected over Wi-Fi");
  state.linkMedium = LinkMedium::usb;
  EXPECT_EQ(state.headline(), "Connected over USB");
  state.linkMedium = LinkMedium::usb3;
  state.modelName = "North Star";
  EXPECT_EQ(state.subtitle(), "Connected over USB 3 · North Star");
  // An empty name is still a name, unlike an unset one, so the separator stays with nothing after
  // it.
  state.modelName = "";
  EXPECT_EQ(state.subtitle(), "Connected over USB 3 · ");
}

// Tries a flag and then the contents of the history. `b = a` clears the flag's difference first,
// and the two samples share a time point, so only their statistics can make the snapshots differ.
TEST(StatusStateTest, EqualityCoversEveryField) {
  StatusState a;
  StatusState b;
  EXPECT_EQ(a, b);
  b.needsForeground = true;
  EXPECT_NE(a, b);
  b = a;
  b.history.push_back({std::chrono::steady_clock::time_point{}, statsOf(1)});
  a.history.push_back({std::chrono::steady_clock::time_point{}, statsOf(2)});
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace torvane::ui
