// larkspire-car: the companion app, served to a browser on this machine.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdint>

int main(int argc, char** argv) {
  CLI::App app{"Larkspire Car: the zavod companion app"};
  std::uint16_t port = 8790;
  app.add_option("--port", port, "Port of the local web front (127.0.0.1 only)");
  bool version = false;
  app.add_flag("--version", version, "Print the version and exit");
  CLI11_PARSE(app, argc, argv);

  fmt::print("larkspire-car {}\n", LARKSPIRE_VERSION);
  if (version) return 0;
  fmt::print("web front: http://127.0.0.1:{}/ (not served yet)\n", port);
  return 0;
}
