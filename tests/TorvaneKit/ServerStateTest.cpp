// The client stores' small values and the two state holders fed by events: the statistics
// history, the run state, the preview server, the server view state and the log buffer.
#include <gtest/gtest.h>

#include "TorvaneKit/LogBuffer.h"
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/ServerViewState.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

StatsEvent statsWithFrames(std::int64_t frames) {
  StatsEvent stats;
  stats.frames = frames;
  stats.fps = 20;
  return stats;
}

// Sample i carries i as its frame count and stands i seconds after the clock's epoch, so the frame
// count of the oldest kept sample tells how many samples were dropped before it.
std::vector<StatsSample> historyOf(std::size_t count) {
  std::vector<StatsSample> history;
  for (std::size_t i = 0; i < count; ++i) {
    history.push_back({Clock::time_point(std::chrono::seconds(i)), statsWithFrames(static_cast<std::int64_t>(i))});
  }
  return history;
}

// The result holds at most 120 samples and loses its oldest ones first. The seed of 130 is longer
// than that limit, so it shows that one call trims all the way down instead of dropping a single
// sample.
TEST(StatsSampleTest, AppendingKeepsTheNewestHundredAndTwenty) {
  struct Case {
    std::size_t before;
    std::size_t after;
    std::int64_t firstFrames;  // frames of the oldest kept sample
  };
  // With 120 samples before, the new one makes 121, sample 0 goes and sample 1 leads. With 130
  // there are 131, eleven go and sample 11 leads. With none before, the new sample is itself the
  // oldest, hence 999.
  for (const Case c : {Case{0, 1, 999}, Case{1, 2, 0}, Case{119, 120, 0}, Case{120, 120, 1}, Case{130, 120, 11}}) {
    SCOPED_TRACE(c.before);
    const auto history = historyOf(c.before);
    // One hour is 3600 s, later than any seeded time (at most 129 s), so the new sample can't be
    // mistaken for a seeded one.
    const auto at = Clock::time_point(std::chrono::hours(1));
    const auto next = StatsSample::appending(statsWithFrames(999), at, history);
    ASSERT_EQ(next.size(), c.after);
    EXPECT_EQ(next.front().stats.frames, c.firstFrames);
    EXPECT_EQ(next.back().at, at);
    EXPECT_EQ(next.back().stats.frames, 999);
    EXPECT_EQ(history.size(), c.before) << "the history passed in is not changed";
  }
}

// The text takes part in equality, and so does the kind of state: a failure with an empty text is
// still not the stopped state.
TEST(ServerRunStateTest, FailedStatesAreEqualOnlyWithTheSameText) {
  EXPECT_EQ(ServerRunState::failed("a"), ServerRunState::failed("a"));
  EXPECT_NE(ServerRunState::failed("a"), ServerRunState::failed("b"));
  EXPECT_NE(ServerRunState::failed(""), ServerRunState::stopped());
  EXPECT_EQ(ServerRunState::serving(), ServerRunState::serving());
  EXPECT_NE(ServerRunState::serving(), ServerRunState::starting());
}

TEST(PreviewServerTest, AnswersEveryCommandAndHasNoEvents) {
  platform::MainLoop loop;
  PreviewServer server(LinkEvent::waiting, EngineEvent::none);
  int notified = 0;
  server.observe([&] { ++notified; });
  server.setLink(LinkEvent::waiting);
  EXPECT_EQ(notified, 0) << "an equal link does not notify";
  // This link differs from the stored one, so setting it must notify exactly once.
  LinkEvent connected{LinkState::connected, "zavod", "127.0.0.1:1", "tcp", "drive", std::nullopt};
  server.setLink(connected);
  EXPECT_EQ(notified, 1);

  bool ended = false;
  std::vector<ReplyEvent> replies;
  // The commands are awaited inside a task, and their results are read after the loop has run
  // until idle. The event stream must end at once: next() yields an empty optional, which turns
  // ended true. If the coroutine stalled before that point, ended would stay false and the test
  // would fail.
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await server.startIfNeeded();
    replies.push_back(co_await server.send({ControlCommand::Unload{}}));
    replies.push_back(co_await server.send({ControlCommand::Catalog{true}}));
    ended = !(co_await server.modelEvents().next()).has_value();
  });
  loop.runUntilIdle();
  EXPECT_TRUE(ended);
  ASSERT_EQ(replies.size(), 2u);
  // Both commands get the same plain success reply, whatever they asked for.
  for (const auto& reply : replies) EXPECT_EQ(reply, (ReplyEvent{std::nullopt, true, std::nullopt, {}}));
}

ControlEvent linkEvent(LinkState state) { return {LinkEvent{.state = state}}; }

TEST(ServerViewStateTest, FreshStateIsIdle) {
  ServerViewState state;
  EXPECT_FALSE(state.server());
  EXPECT_EQ(state.link(), LinkEvent::waiting);
  EXPECT_EQ(state.engine(), EngineEvent::none);
  EXPECT_TRUE(state.statsHistory().empty());
  EXPECT_FALSE(state.benchmark());
  EXPECT_FALSE(state.shutdownRequest());
  EXPECT_EQ(state.shutdownRequests(), 0);
  EXPECT_FALSE(state.stats());
}

// These six event kinds have no place in this state: apply() returns false for them and observers
// hear nothing, so a caller can tell from the result that the event still needs handling
// elsewhere.
TEST(ServerViewStateTest, DeclinesModelEventsAndRepliesWithoutChange) {
  ServerViewState state;
  int notified = 0;
  state.observe([&] { ++notified; });
  for (const ControlEvent& event :
       {ControlEvent{HelloEvent{"1"}}, ControlEvent{InventoryEvent{}}, ControlEvent{CatalogEvent{}},
        ControlEvent{DownloadEvent{}}, ControlEvent{ImportEvent{}}, ControlEvent{ReplyEvent{}}}) {
    EXPECT_FALSE(state.apply(event)) << event.name();
  }
  EXPECT_EQ(notified, 0);
}

TEST(ServerViewStateTest, HistoryGrowsWhileConnectedAndEmptiesOnAnyOtherLinkEvent) {
  ServerViewState state;
  EXPECT_TRUE(state.apply(linkEvent(LinkState::connected)));
  // One sample more than the limit of 120 is applied, so sample 1 falls out and sample 2 becomes
  // the oldest, while stats() reports the latest, 121.
  for (int i = 1; i <= 121; ++i) {
    ASSERT_TRUE(state.apply({statsWithFrames(i)}, Clock::time_point(std::chrono::seconds(i))));
  }
  ASSERT_EQ(state.statsHistory().size(), 120u);
  EXPECT_EQ(state.statsHistory().front().stats.frames, 2);
  EXPECT_EQ(state.stats()->frames, 121);

  state.apply(linkEvent(LinkState::connected));
  EXPECT_EQ(state.statsHistory().size(), 120u) << "a connected link keeps the history";
  for (const LinkState other : {LinkState::disconnected, LinkState::waiting}) {
    // Connecting and adding a sample first gives each of the two other states a history to empty.
    state.apply(linkEvent(LinkState::connected));
    state.apply({statsWithFrames(1)});
    state.apply(linkEvent(other));
    EXPECT_TRUE(state.statsHistory().empty());
  }
  // The loop's last pass left the link waiting, so the next event repeats the stored link.
  // Emptying the history must therefore not hang on the link having changed.
  state.apply({statsWithFrames(1)});
  state.apply(linkEvent(LinkState::waiting));
  EXPECT_TRUE(state.statsHistory().empty()) << "a repeated waiting link empties it too";
}

// Two requests with the same reason still count as two. The counter lets a reader notice a repeat
// that comparing the stored request would miss.
TEST(ServerViewStateTest, ShutdownRequestsAreCountedEachTime) {
  ServerViewState state;
  state.apply({ShutdownRequestEvent{"parked"}});
  state.apply({ShutdownRequestEvent{"parked"}});
  EXPECT_EQ(state.shutdownRequests(), 2);
  EXPECT_EQ(state.shutdownRequest()->reason, "parked");
}

// Two ways of clearing differ here. serverStopped() puts link, engine and history back to their
// idle values but leaves the server report, the benchmark and the shutdown request readable;
// reset() drops those as well and keeps just the running count.
TEST(ServerViewStateTest, StoppingKeepsReportsAndResetClearsAllButTheCount) {
  ServerViewState state;
  state.apply({ServerEvent{"serving", "", "ort", std::nullopt, std::nullopt}});
  state.apply(linkEvent(LinkState::connected));
  state.apply({EngineEvent{EngineState::ready, std::string(64, 'a'), "", std::nullopt, 1, "", false, std::nullopt, std::nullopt}});
  state.apply({statsWithFrames(3)});
  BenchmarkEvent benchmark;
  benchmark.state = "done";
  state.apply({benchmark});
  state.apply({ShutdownRequestEvent{"low battery"}});

  state.serverStopped();
  EXPECT_EQ(state.link(), LinkEvent::waiting);
  EXPECT_EQ(state.engine(), EngineEvent::none);
  EXPECT_TRUE(state.statsHistory().empty());
  EXPECT_TRUE(state.server());
  EXPECT_TRUE(state.benchmark());
  EXPECT_TRUE(state.shutdownRequest());

  state.reset();
  EXPECT_FALSE(state.server());
  EXPECT_FALSE(state.benchmark());
  EXPECT_FALSE(state.shutdownRequest());
  // The count outlives reset(), so a number that a reader remembered earlier can't come round
  // again.
  EXPECT_EQ(state.shutdownRequests(), 1);
}

TEST(ServerViewStateTest, EqualEventsAreStoredWithoutNotifying) {
  ServerViewState state;
  const EngineEvent engine{EngineState::loading, std::string(64, 'b'), "", "load", 0.5, "", true, std::nullopt, std::nullopt};
  const ServerEvent server{"serving", "up", std::nullopt, std::nullopt, std::nullopt};
  // The first round of events changes the fresh state, so the observer is added after it;
  // otherwise those changes would be counted too.
  state.apply({engine});
  state.apply({server});
  state.apply(linkEvent(LinkState::connected));
  int notified = 0;
  state.observe([&] { ++notified; });
  state.apply({engine});
  state.apply({server});
  state.apply(linkEvent(LinkState::connected));
  EXPECT_EQ(notified, 0);
}

TEST(LogBufferTest, TrimsFiveHundredAtATimeBeyondFiveThousand) {
  struct Case {
    int appends;
    std::size_t lines;
    std::string oldest;
  };
  for (const Case& c : {Case{5000, 5000, "1"}, Case{5001, 4501, "501"}, Case{6000, 5000, "1001"}}) {
    SCOPED_TRACE(c.appends);
    std::vector<std::string> lines;
    for (int i = 1; i <= c.appends; ++i) lines.push_back(std::to_string(i));
    const auto buffer = LogBuffer::preview(lines);
    EXPECT_EQ(buffer->lines().size(), c.lines);
    EXPECT_EQ(buffer->lines().front(), c.oldest);
    EXPECT_EQ(buffer->lines().back(), std::to_string(c.appends));
    // The revision rises by one for an appended line, and trimming adds nothing to it.
    EXPECT_EQ(buffer->revision(), c.appends);
    // Line "k" was the k-th appended: its sequence number is k - 1, wherever it now stands.
    EXPECT_EQ(buffer->firstSequence(), std::stoll(c.oldest) - 1);
  }
}

TEST(LogBufferTest, ClearAndTail) {
  LogBuffer buffer;
  // Clearing an already empty buffer still raises the revision, from 0 to 1.
  buffer.clear();
  EXPECT_TRUE(buffer.lines().empty());
  EXPECT_EQ(buffer.revision(), 1);
  for (const char* line : {"a", "b", "c"}) buffer.append(line);
  // Asking for more lines than there are gives them all, oldest first, and asking for none gives
  // an empty list.
  EXPECT_EQ(buffer.tail(10), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(buffer.tail(2), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(buffer.tail(0).empty());
  EXPECT_EQ(buffer.firstSequence(), 0);
  // Lines a, b and c took the numbers 0 to 2, so d gets 3 although it is the sole line left.
  buffer.clear();
  buffer.append("d");
  EXPECT_EQ(buffer.firstSequence(), 3) << "a number is never given twice, not across a clear";
}

}  // namespace
}  // namespace torvane
