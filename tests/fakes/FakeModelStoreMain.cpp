// The model stores as a program, for the browser tests that run the app (the usage below says
// what it serves).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/FakeModelStore.h"
#include "support/ProgramHelp.h"
#include "support/TerminationSignals.h"

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: fake-model-store NAME=FILE [NAME=FILE...]\n"
      "The model stores on loopback, for the browser tests that run the app: one model index whose\n"
      "models are the files named, offered by the model hub, each download paced over about two\n"
      "seconds so its progress shows. The first model is the index's default. Prints\n"
      "\"INDEX_URL MODEL_HUB CODE_HOST\" on one line, then serves on 127.0.0.1 until SIGINT or SIGTERM.\n");
  // Set up before the store exists, so that SIGINT or SIGTERM is left for the wait at the end.
  testing_support::TerminationSignals signals;
  fakes::FakeModelStore store;
  nlohmann::json models = nlohmann::json::array();
  std::string defaultRef;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto equals = argument.find('=');
    std::ifstream in(equals == std::string::npos ? std::string() : argument.substr(equals + 1), std::ios::binary);
    // Both a missing '=' and a file that does not open end the program with status 2 before the
    // address line is printed. The split is at the first '=', so "a=b=c" names model "a" and file
    // "b=c".
    if (equals == std::string::npos || !in) {
      std::cerr << "fake-model-store: wants NAME=FILE, got " << argument << "\n";
      return 2;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string body = bytes.str();
    const std::string oid = store.addObject(body, {fakes::FakeModelStore::Store::hub});
    // The body goes out in 20 pieces, so 100 ms between them makes about 2 seconds whatever the
    // file's size.
    store.setFault(oid, {.pace = std::chrono::milliseconds(100)});
    // A commit-like reference of 40 hexadecimal digits per model.
    const std::string ref = oid.substr(0, 40);
    // Files with equal bytes share a digest and therefore a reference too.
    if (defaultRef.empty()) defaultRef = ref;
    models.push_back({{"ref", ref}, {"oid", oid}, {"size", body.size()}, {"name", argument.substr(0, equals)}});
  }
  store.setIndex(nlohmann::json{{"schema", 1}, {"models", models}, {"default", defaultRef}}.dump());
  // The index is already in place when this line appears, and std::endl flushes it, so a reader on
  // a pipe gets the addresses while the program waits.
  std::cout << store.indexURL() << ' ' << store.modelHub() << ' ' << store.codeHost() << std::endl;
  signals.wait();
  return 0;
}
