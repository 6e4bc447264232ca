// The widget extension's side of the shared store, for the two-process tests:
//   shared-store-peer KEYCHAIN_ROOT load        prints the config JSON, a newline, the snapshot JSON (or "none")
//   shared-store-peer KEYCHAIN_ROOT save-snapshot JSON
#include "LarkspireShared/SharedStore.h"
#include "platform/Keychain.h"
#include "support/ProgramHelp.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv,
                              "Usage: shared_store_peer KEYCHAIN_ROOT load\n"
                              "       shared_store_peer KEYCHAIN_ROOT save-snapshot JSON\n"
                              "The widget extension's side of the shared store, for the two-process tests: \"load\"\n"
                              "prints the config JSON, a newline and the snapshot JSON (or \"none\").\n");
  if (argc < 3) return 64;
  auto keychain = platform::Keychain::files(argv[1]);
  platform::Keychain::setStandard(keychain.get());
  using larkspire::shared::SharedStore;
  try {
    if (std::strcmp(argv[2], "load") == 0) {
      std::string out = SharedStore::loadConfig().toJsonText() + "\n";
      auto snapshot = SharedStore::loadSnapshot();
      out += snapshot ? snapshot->toJsonText() : "none";
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 0;
    }
    if (std::strcmp(argv[2], "save-snapshot") == 0 && argc == 4) {
      SharedStore::saveSnapshot(larkspire::shared::ElantraSnapshot::fromJsonText(argv[3]));
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 64;
}
