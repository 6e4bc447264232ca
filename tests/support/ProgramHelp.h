#pragma once
// For the programs that read their arguments by hand (the fakes, the sample screens, the
// second processes of the tests): every program the project builds answers --help (or -h) as
// its first argument with its usage on standard output and exits 0.
//
//   int main(int argc, char** argv) {
//     testing_support::answerHelp(argc, argv, "Usage: fake-car-server TOKEN [ADDRESS [PORT]]\n...");
//     const auto port = testing_support::portArgument(argc > 3 ? argv[3] : "0", "fake-car-server");
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace testing_support {

inline bool asksForHelp(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  return first == "--help" || first == "-h";
}

// Prints `usage` and exits 0 when the first argument asks for help; returns otherwise.
inline void answerHelp(int argc, char** argv, std::string_view usage) {
  if (!asksForHelp(argc, argv)) return;
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

// A TCP port given as an argument (0 picks a free one); anything else ends the program with
// status 2 and says why.
inline std::uint16_t portArgument(std::string_view text, const char* program) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    std::fprintf(stderr, "%s: PORT wants a number from 0 to 65535, got \"%.*s\"\n", program,
                 static_cast<int>(text.size()), text.data());
    std::exit(2);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace testing_support
