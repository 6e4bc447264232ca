// The fake car server as a program, for tests that run the app as a whole: serves on
// 127.0.0.1 and a free port unless given, prints "Serving http://ADDRESS:PORT" and runs until
// SIGTERM or SIGINT.
// Usage: fake-car-server TOKEN [ADDRESS [PORT]]
#include "fakes/FakeCarServer.h"
#include "support/TerminationSignals.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  // Before the server's threads start, so only the wait below sees them.
  testing_support::TerminationSignals signals;

  fakes::FakeCarServer::Options options;
  if (argc > 1) options.token = argv[1];
  if (argc > 2) options.address = argv[2];
  if (argc > 3) options.port = static_cast<std::uint16_t>(std::stoul(argv[3]));
  fakes::FakeCarServer server(options);
  std::printf("Serving %s\n", server.baseURL().c_str());
  std::fflush(stdout);
  signals.wait();
  return 0;
}
