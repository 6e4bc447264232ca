// The CPU keep-warm thread and the platform stand-ins.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "TorvaneORT/CPUKeepWarm.h"
#include "TorvaneORT/MetalKeepAlive.h"
#include "TorvaneORT/PerformanceHint.h"

namespace torvane::ort {
namespace {

using namespace std::chrono_literals;

TEST(CPUKeepWarm, NeverPulsedNeverSpins) {
  CPUKeepWarm warm;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(warm.slices(), 0u);
  warm.close();
}

TEST(CPUKeepWarm, PulseSpinsAndCloseEndsTheSpinPromptly) {
  CPUKeepWarm warm;
  warm.pulse();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (warm.slices() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GT(warm.slices(), 0u);
  // A fresh pulse keeps the spin going a whole second: a close that waited it out would show.
  warm.pulse();
  auto start = std::chrono::steady_clock::now();
  warm.close();  // joins the thread
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  auto after = warm.slices();
  warm.pulse();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(warm.slices(), after);
  warm.close();  // a second close does nothing
}

bool threadNamed(const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST(CPUKeepWarm, RunsOnItsOwnNamedThreadUntilClosed) {
  auto warm = std::make_unique<CPUKeepWarm>();
  auto deadline = std::chrono::steady_clock::now() + 30s;  // the thread names itself as it starts
  while (!threadNamed("torvane-cpu-kee") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(threadNamed("torvane-cpu-kee"));  // the system keeps 15 bytes of the name
  warm->close();
  // The joined thread's /proc entry can outlive the join for a moment.
  deadline = std::chrono::steady_clock::now() + 30s;
  while (threadNamed("torvane-cpu-kee") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(threadNamed("torvane-cpu-kee"));
}

TEST(PlatformStandIns, NoMetalAndNoHintOnLinux) {
  EXPECT_EQ(MetalKeepAlive::make(), nullptr);
  EXPECT_EQ(PerformanceHint::make(), nullptr);
  PerformanceHint hint;
  hint.report(123);
  hint.close();
}

}  // namespace
}  // namespace torvane::ort
