// The fake car server as a program, for tests that run the app as a whole.
#include "fakes/FakeCarServer.h"
#include "support/ProgramHelp.h"
#include "support/TerminationSignals.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv,
                              "Usage: fake-car-server TOKEN [ADDRESS [PORT]]\n"
                              "The car server on loopback, for tests that run the app as a whole: serves on ADDRESS\n"
                              "(127.0.0.1) and PORT (a free one), wants TOKEN as the bearer token, prints\n"
                              "\"Serving http://ADDRESS:PORT\" and runs until SIGTERM or SIGINT.\n");
  // Before the server's threads start, so only the wait below sees them.
  testing_support::TerminationSignals signals;

  fakes::FakeCarServer::Options options;
  if (argc > 1) options.token = argv[1];
  if (argc > 2) options.address = argv[2];
  if (argc > 3) options.port = testing_support::portArgument(argv[3], "fake-car-server");
  fakes::FakeCarServer server(options);
  std::printf("Serving %s\n", server.baseURL().c_str());
  std::fflush(stdout);
  signals.wait();
  return 0;
}
