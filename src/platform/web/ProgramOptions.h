#pragma once
// How both programs read their command line, for their main() alone (CLI11 is the programs'):
// a refusal is one line, "PROGRAM: --option: what it wants; --help lists the options", and ends
// the program with status 1, as every other refusal of a start does.
#include "platform/web/WebFront.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::web {

// The --port option of a program's web front, shown with its default.
inline CLI::Option* addPortOption(CLI::App& app, std::uint16_t& port, std::string description) {
  return app.add_option("--port", port, std::move(description))
      ->check(CLI::Validator([](std::string& value) { return portOptionProblem(value); }, ""))
      ->type_name("PORT")
      ->capture_default_str();
}

// Reads the command line: none to go on, else the status the program ends with (0 after
// --help, 1 after a refusal, said on standard error).
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
  app.failure_message([](const CLI::App* refusing, const CLI::Error& e) {
    return refusing->get_name() + ": " + e.what() + "; --help lists the options\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace platform::web
