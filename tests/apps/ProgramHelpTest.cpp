// Every program the build makes (the apps, the fakes, the sample screens, the tests' second
// processes, the benchmarks) answers --help with its usage on standard output and exits 0,
// without starting anything. The table is the build's own list of its programs. The apps name
// their defaults, and refuse a value their options can't take in one line that names the option,
// ending with status 1.
#include "support/AppProcess.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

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
      {"larkspire-car", "--gpsd HOST[:PORT]"},
      {"larkspire-car", "at HOST or HOST:PORT (port 2947 unless given)"},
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

// A value an option can't take (a port that can't be one, a GPS daemon with no host, port 0 or
// none at all) is said in one line that names the option and what it wants, before anything
// starts, and ends the program with status 1, as every other refusal of a start does.
TEST(ProgramHelp, ARefusedOptionIsNamedWithWhatItWantsAndEndsTheStartWithOne) {
  const std::string port = "--port: wants a port from 0 to 65535, 0 for any free one";
  const std::string gpsd = "--gpsd: wants HOST or HOST:PORT of a GPS daemon, a port from 1 to 65535 (2947 when none is given)";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {"larkspire-car", {"--port", "70000"}, port},
      {"larkspire-car", {"--port", "-1"}, port},
      {"larkspire-car", {"--port", "abc"}, port},
      {"larkspire-car", {"--port", "80.5"}, port},
      {"larkspire-car", {"--port="}, "--port: 1 required PORT missing"},
      {"dovrin-widgets", {"--port", "65536"}, port},
      {"dovrin-widgets", {"--port", "x"}, port},
      // --dump after each, so that a --gpsd let through starts nothing that serves.
      {"larkspire-car", {"--gpsd", "127.0.0.1:70000", "--dump"}, gpsd},
      {"larkspire-car", {"--gpsd", "127.0.0.1:0", "--dump"}, gpsd},
      {"larkspire-car", {"--gpsd", ":2947", "--dump"}, gpsd},
      {"larkspire-car", {"--gpsd", "", "--dump"}, gpsd},
      {"larkspire-car", {"--gpsd=", "--dump"}, gpsd},
      {"larkspire-car", {"--gpsd", "127.0.0.1:", "--dump"}, gpsd},
      {"larkspire-car", {"--gpsd", "[::1]:x", "--dump"}, gpsd},
      {"larkspire-car", {"--bogus"}, "The following argument was not expected: --bogus"},
  };
  const auto programs = builtPrograms();
  for (const auto& c : cases) {
    std::string given;
    for (const auto& a : c.arguments) given += " \"" + a + "\"";
    SCOPED_TRACE(c.name + given);
    const auto program = std::ranges::find(programs, std::string(c.name), &Program::name);
    ASSERT_NE(program, programs.end());
    std::vector<std::string> argv{program->path};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // A home of its own, should a refusal let the program go on.
    const testing_support::TempFolder home("larkspire-options");
    std::vector<std::string> environment = testing_support::appEnvironment(home);
    environment.push_back("LARKSPIRE_LOOPBACK_ONLY=1");
    const auto result = testing_support::runProcess(
        argv, {.deadline = std::chrono::seconds(30), .environment = environment, .withStandardError = true,
               .killOncePrinted = "Open http"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.output, std::string(c.name) + ": " + c.said + "; --help lists the options\n");
  }
}

// A GPS daemon's address as people write it is taken: a host, its port when given, an IPv6
// address in brackets before a port.
TEST(ProgramHelp, AGpsdAddressAsPeopleWriteItIsTaken) {
  const auto programs = builtPrograms();
  const auto program = std::ranges::find(programs, std::string("larkspire-car"), &Program::name);
  ASSERT_NE(program, programs.end());
  for (const char* address : {"127.0.0.1:2947", "[::1]:2947", "localhost"}) {
    SCOPED_TRACE(address);
    const testing_support::TempFolder home("larkspire-options");
    std::vector<std::string> environment = testing_support::appEnvironment(home);
    environment.push_back("LARKSPIRE_LOOPBACK_ONLY=1");
    const auto result = testing_support::runProcess({program->path, "--gpsd", address, "--dump"},
                                                    {.deadline = std::chrono::seconds(60), .environment = environment, .withStandardError = true});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Tabs:"), std::string::npos) << result.output;
  }
}

}  // namespace
