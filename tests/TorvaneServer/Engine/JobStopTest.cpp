// A job's calls that no stop can interrupt run on a thread of their own: the job gets what they
// give, or their error, and a stop ends the job at once while the call, left running, drops what
// it makes on its own thread when it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "TorvaneServer/Base/Latch.h"
#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Engine/JobStop.h"

namespace torvane::server {
namespace {

using namespace std::chrono_literals;

// What a call makes; it notes the thread it goes on.
struct Made {
  explicit Made(std::shared_ptr<std::string> goneOn) : goneOn(std::move(goneOn)) {}
  ~Made() { *goneOn = NamedThread::currentName(); }
  std::shared_ptr<std::string> goneOn;
};

// Whether `done` holds within `limit`.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(JobStop, OutsideAJobTheCallRunsOnTheCallersThread) {
  std::thread::id ranOn;
  const int got = JobStop::outlast("torvane-load", [&ranOn] {
    ranOn = std::this_thread::get_id();
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(JobStop, InAJobTheCallRunsOnItsThreadAndTheJobGetsWhatItGivesOrThrows) {
  JobStop::Scope job(std::make_shared<JobStop>());
  EXPECT_EQ(JobStop::outlast("torvane-load", [] { return NamedThread::currentName(); }), "torvane-load");
  EXPECT_THROW(JobStop::outlast("torvane-load", []() -> int { throw std::invalid_argument("no session"); }),
               std::invalid_argument);
  bool ran = false;
  JobStop::outlast("torvane-load", [&ran] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(JobStop::leftRunning(), 0);
}

TEST(JobStop, AStopEndsTheJobAtOnceAndTheCallDropsWhatItMakesOnItsThreadWhenItEnds) {
  auto stop = std::make_shared<JobStop>();
  auto door = std::make_shared<Latch>();
  auto started = std::make_shared<Latch>();
  auto goneOn = std::make_shared<std::string>();
  std::atomic<bool> stopped{false};
  std::thread job([&] {
    JobStop::Scope scope(stop);
    try {
      JobStop::outlast("torvane-load", [door, started, goneOn] {
        started->release();
        door->wait();
        return std::make_shared<Made>(goneOn);
      });
    } catch (const JobStopped&) {
      stopped = true;
    }
  });
  ASSERT_TRUE(started->waitFor(10));
  stop->raise();
  // The job ends while its call is still held.
  job.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(JobStop::leftRunning(), 1);
  EXPECT_TRUE(goneOn->empty());

  door->release();
  ASSERT_TRUE(within(10s, [] { return JobStop::leftRunning() == 0; }));
  // Counted as ended only once what it made was gone, there.
  EXPECT_EQ(*goneOn, "torvane-load");
}

TEST(JobStop, AJobAlreadyStoppedStartsNoCall) {
  auto stop = std::make_shared<JobStop>();
  stop->raise();
  JobStop::Scope job(stop);
  bool ran = false;
  EXPECT_THROW(JobStop::outlast("torvane-load", [&ran] { ran = true; }), JobStopped);
  EXPECT_FALSE(ran);
  EXPECT_EQ(JobStop::leftRunning(), 0);
}

}  // namespace
}  // namespace torvane::server
