/*
 * Checks the engine base through FakeEngine: how buffers are sized, zeroed and freed, how looped
 * state switches between two buffers, and how runs are timed, refused and closed. Tests that care
 * about memory hand the engine a CountingAllocator, whose live set is the shared record of what is
 * still held. The counter is declared before the engine because its callbacks capture it and the
 * engine still frees through them when destroyed.
 */
#include "TorvaneServer/Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fakes/TorvaneFakeEngine.h"

using namespace torvane::server;
using torvane::server::testing::FakeEngine;

namespace {

// Counts live allocations and can fail the n-th one.
struct CountingAllocator {
  std::set<void*> live;
  int allocations = 0;
  // Counts from zero, so 1 fails the second allocation; -1 matches no call because the counter
  // starts at 0 and grows.
  int failAt = -1;
  std::vector<std::int64_t> sizes;

  HostAllocator allocator() {
    return {[this](std::int64_t n) -> void* {
              // The counter moves even when the call throws, so exactly one allocation fails.
              if (allocations++ == failAt) throw std::bad_alloc();
              sizes.push_back(n);
              void* p = HostAllocator::heap().allocate(n);
              // A fill other than zero means a buffer that later reads as zero was cleared by the
              // engine, not by luck.
              std::memset(p, 0xAB, static_cast<std::size_t>(n));
              live.insert(p);
              return p;
            },
            [this](void* p) {
              EXPECT_EQ(live.erase(p), 1u) << "freed twice or never allocated";
              HostAllocator::heap().free(p);
            }};
  }
};

TensorSpec f32(std::string name, std::vector<std::int64_t> shape) { return {std::move(name), ElementType::float_, std::move(shape)}; }

bool allZero(const void* p, std::size_t n) {
  auto b = static_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

}  // namespace

TEST(EngineCore, AllocatesZeroedBuffersPerTensor) {
  CountingAllocator counter;
  {
    // Tensor a takes 2 * 3 * 4 = 24 bytes and out takes 4 * 4 = 16. The tensor with no elements
    // still gets one byte, so its input pointer can be read.
    FakeEngine e({f32("a", {2, 3}), {"empty", ElementType::uint8, {0}}}, {f32("out", {4})}, std::nullopt, counter.allocator());
    EXPECT_EQ(counter.live.size(), 3u);
    EXPECT_TRUE(allZero(e.hostInput("a"), 24));
    EXPECT_TRUE(allZero(e.hostInput("empty"), 1));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.hostInput("a")) % 64, 0u);
    EXPECT_EQ(e.hostInputs(), (std::vector<std::string>{"a", "empty"}));
    EXPECT_EQ(std::set<std::int64_t>(counter.sizes.begin(), counter.sizes.end()), (std::set<std::int64_t>{1, 16, 24}));
  }
  // The inner scope has destroyed the engine by now, so an empty set proves its destructor freed
  // each buffer.
  EXPECT_TRUE(counter.live.empty());
}

TEST(EngineCore, GivenSizesAllocateExactlyTheirNames) {
  CountingAllocator counter;
  // The size map, not the tensor list, decides what is allocated: b is declared but has no size
  // and stays null, while between has a size but is no input, so only buffer() finds it.
  FakeEngine e({f32("a", {2}), f32("b", {2})}, {f32("out", {1})}, std::map<std::string, std::int64_t>{{"a", 8}, {"between", 100}},
               counter.allocator());
  EXPECT_NE(e.hostInput("a"), nullptr);
  EXPECT_EQ(e.hostInput("b"), nullptr);
  EXPECT_NE(e.buffer("between", 0), nullptr);
  EXPECT_EQ(e.hostInput("between"), nullptr);
}

TEST(EngineCore, FailedConstructionFreesWhatItAllocated) {
  CountingAllocator counter;
  counter.failAt = 1;
  // The first buffer is already live when the second request throws, so unwinding has to give it
  // back.
  EXPECT_THROW(FakeEngine({f32("a", {1}), f32("b", {1})}, {f32("c", {1})}, std::nullopt, counter.allocator()), std::bad_alloc);
  EXPECT_TRUE(counter.live.empty());
}

TEST(EngineCore, LoopedStateDoubleBuffersAndFlipsParity) {
  CountingAllocator counter;
  FakeEngine e({f32("x", {2}), f32("state", {3})}, {f32("outputs", {2}), f32("next_state", {3})}, std::nullopt,
               counter.allocator());
  e.loopState({{"state", "next_state"}});
  EXPECT_EQ(e.hostInputs(), std::vector<std::string>{"x"});
  EXPECT_EQ(e.hostOutputs(), std::vector<std::string>{"outputs"});
  EXPECT_EQ(e.output("next_state"), nullptr);
  EXPECT_EQ(e.parity(), 0);
  // Parity picks which of the two state buffers is the current input; x is not looped, so each
  // index leads to its one buffer.
  void* even = e.hostInput("state");
  EXPECT_NE(e.buffer("state", 1), even);
  EXPECT_EQ(e.buffer("x", 1), e.buffer("x", 0));
  EXPECT_EQ(e.buffer("x", 2), e.buffer("x", 0));
  e.run();
  EXPECT_EQ(e.parity(), 1);
  EXPECT_EQ(e.hostInput("state"), e.buffer("state", 1));
  e.run();
  EXPECT_EQ(e.parity(), 0);
  // A failed run must not flip parity, or the next run would take its state from a frame that
  // never completed.
  e.onExecute = [](FakeEngine&) { throw std::runtime_error("boom"); };
  EXPECT_THROW(e.run(), std::runtime_error);
  EXPECT_EQ(e.parity(), 0);

  // Both state buffers are dirtied and one more run leaves parity at 1, so the reset has to clear
  // both and return to 0. The ordinary input x keeps its bytes.
  std::memset(e.buffer("state", 0), 1, 12);
  std::memset(e.buffer("state", 1), 1, 12);
  std::memset(e.buffer("x", 0), 1, 8);
  e.onExecute = nullptr;
  e.run();
  e.resetState();
  EXPECT_EQ(e.parity(), 0);
  EXPECT_TRUE(allZero(e.buffer("state", 0), 12));
  EXPECT_TRUE(allZero(e.buffer("state", 1), 12));
  EXPECT_FALSE(allZero(e.buffer("x", 0), 8));
}

TEST(EngineCore, ParityStaysZeroWithoutPairs) {
  FakeEngine e({f32("x", {1})}, {f32("outputs", {1})});
  // An odd number of runs, so a parity that flipped without pairs would end at 1.
  for (int i = 0; i < 3; ++i) e.run();
  EXPECT_EQ(e.parity(), 0);
}

TEST(EngineCore, EngineThatCannotLoopLeavesItsStateAlone) {
  FakeEngine e({f32("s", {1})}, {f32("next_s", {1})});
  e.canLoop = false;
  try {
    e.loopState({{"s", "next_s"}});
    FAIL();
  } catch (const HostError& err) {
    EXPECT_STREQ(err.what(), "FakeEngine cannot loop state");
  }
  // The refusal must come before the pair is recorded or hidden from the host's inputs.
  EXPECT_TRUE(e.looped().empty());
  EXPECT_EQ(e.hostInputs(), std::vector<std::string>{"s"});
}

TEST(EngineCore, LoopedPairsMustAgreeInSizeAndType) {
  FakeEngine sized({f32("s", {4})}, {f32("next_s", {8})});
  EXPECT_THROW(sized.loopState({{"s", "next_s"}}), HostError);
  EXPECT_TRUE(sized.looped().empty());
  // Both sides are 16 bytes here, so the element type alone causes the refusal.
  FakeEngine typed({f32("s", {4})}, {{"next_s", ElementType::int32, {4}}});
  try {
    typed.loopState({{"s", "next_s"}});
    FAIL();
  } catch (const HostError& err) {
    EXPECT_STREQ(err.what(), "state s float32 [4] cannot be fed back from next_s int32 [4]");
  }
}

TEST(EngineCore, TimingSaturates) {
  FakeEngine e({f32("x", {1})}, {f32("outputs", {1})});
  e.frameNanoseconds = 5'000'000'000ull;
  e.run();
  EXPECT_EQ(e.lastRunNanoseconds(), 5'000'000'000ull);
  EXPECT_EQ(e.lastGpuUs(), 5'000'000u);
  // This is 2^32 microseconds, one more than 32 bits hold, so the value stops at the maximum
  // instead of wrapping to 0.
  e.frameNanoseconds = 4'294'967'296'000ull;
  e.run();
  EXPECT_EQ(e.lastGpuUs(), 4'294'967'295u);
}

TEST(EngineCore, WarmRunsTwoFramesAndNamesTheSecond) {
  FakeEngine e({f32("x", {1})}, {f32("outputs", {1})});
  int n = 0;
  // The first frame costs 7000 ns and the second 1500 ns; only the second is reported, cut down to
  // 1 us.
  e.onExecute = [&](FakeEngine& self) { self.clock += ++n == 1 ? 7000 : 1500; };
  EXPECT_EQ(e.warm(), "FakeEngine warm in 1 us");
  EXPECT_EQ(e.executions, 2);
}

TEST(EngineCore, ClosedEngineRefusesAndFreesOnce) {
  CountingAllocator counter;
  FakeEngine e({f32("s", {1})}, {f32("next_s", {1})}, std::nullopt, counter.allocator());
  e.loopState({{"s", "next_s"}});
  e.close();
  EXPECT_TRUE(counter.live.empty());
  // A second close that freed again would trip the check in the counter's free callback.
  e.close();
  EXPECT_EQ(e.hostInput("s"), nullptr);
  try {
    e.run();
    FAIL();
  } catch (const HostError& err) {
    EXPECT_STREQ(err.what(), "engine is closed");
  }
  EXPECT_EQ(e.executions, 0);
}

TEST(EngineCore, DoubleBufferSkipsNonInputsAndRepeats) {
  CountingAllocator counter;
  FakeEngine e({f32("s", {1})}, {f32("o", {1})}, std::nullopt, counter.allocator());
  // Only s gains a second buffer: o is an output and nothing is unknown. With the repeat ignored,
  // that makes two for s and one for o.
  e.doubleBuffer({"o", "nothing", "s"});
  e.doubleBuffer({"s"});
  EXPECT_EQ(counter.live.size(), 3u);
}
