// Every program the build makes (the apps, the fakes, the sample screens, the tests' second
// processes, the benchmarks) answers --help with its usage on standard output and exits 0,
// without starting anything. The table is the build's own list of its programs.
#include "support/RunProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Program {
  std::string name;
  std::string path;
};

std::vector<Program> builtPrograms() {
  std::ifstream in(LARKSPIRE_BINARY_DIR "/programs.txt");
  std::vector<Program> programs;
  Program program;
  while (in >> program.name >> program.path) programs.push_back(program);
  return programs;
}

TEST(ProgramHelp, EveryProgramAnswersHelpWithItsUsageAndExitsZero) {
  const auto programs = builtPrograms();
  // The list is written when the build is configured; without the app in it, the listing broke.
  ASSERT_TRUE(std::ranges::any_of(programs, [](const Program& p) { return p.name == "larkspire-car"; }))
      << "programs.txt lists no larkspire-car";
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    ASSERT_TRUE(std::filesystem::exists(program.path)) << program.path << " is not built";
    // A program that takes --help for something else starts serving and never ends on its own.
    const auto result = testing_support::runProcess({program.path, "--help"}, std::chrono::seconds(30));
    EXPECT_FALSE(result.killedAtDeadline) << "still running after 30 s";
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("Usage: " + program.name), std::string::npos) << result.output;
  }
}

TEST(ProgramHelp, TheAppsNameTheirDefaults) {
  const struct {
    const char* name;
    const char* option;  // an option with the default it names
  } cases[] = {
      {"larkspire-car", "--port PORT=8790 "},
      {"larkspire-car", "--cable-address TEXT=192.168.60.1"},
      {"dovrin-widgets", "--port PORT=8791 "},
  };
  const auto programs = builtPrograms();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.option);
    const auto program = std::ranges::find(programs, std::string(c.name), &Program::name);
    ASSERT_NE(program, programs.end());
    const auto result = testing_support::runProcess({program->path, "--help"}, std::chrono::seconds(30));
    EXPECT_NE(result.output.find(c.option), std::string::npos) << result.output;
  }
}

// A port that can't be one is said with what a port may be, before anything starts.
TEST(ProgramHelp, AnImpossiblePortIsSaidWithTheRange) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* said;
  } cases[] = {
      {"larkspire-car", {"--port", "70000"}, "not in range 0 to 65535"},
      {"larkspire-car", {"--port", "-1"}, "not in range 0 to 65535"},
      {"dovrin-widgets", {"--port", "65536"}, "not in range 0 to 65535"},
      {"larkspire-car", {"--gpsd", "127.0.0.1:70000", "--dump"}, "a port from 0 to 65535"},
  };
  const auto programs = builtPrograms();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments.front() + " " + c.arguments[1]);
    const auto program = std::ranges::find(programs, std::string(c.name), &Program::name);
    ASSERT_NE(program, programs.end());
    std::vector<std::string> argv{program->path};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = testing_support::runProcess(
        argv, {.deadline = std::chrono::seconds(30), .environment = std::vector<std::string>{"LARKSPIRE_LOOPBACK_ONLY=1"},
               .withStandardError = true});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
  }
}

}  // namespace
