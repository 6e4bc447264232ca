// A second process for the keychain tests: keychain-peer ROOT GROUP SERVICE ACCOUNT get|set VALUE|remove.
// "get" prints the value (or nothing) and exits 0 when found, 3 when missing; errors exit 2.
#include "platform/Keychain.h"
#include "support/ProgramHelp.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv,
                              "Usage: platform_keychain_peer ROOT GROUP SERVICE ACCOUNT get|set VALUE|remove\n"
                              "A second process for the keychain tests, over the file keychain at ROOT. \"get\" prints\n"
                              "the value and exits 0 when found, 3 when missing; errors exit 2, a wrong usage 64.\n");
  if (argc < 6) return 64;
  try {
    auto keychain = platform::Keychain::files(argv[1]);
    const char* group = argv[2];
    const char* service = argv[3];
    const char* account = argv[4];
    if (std::strcmp(argv[5], "get") == 0) {
      auto value = keychain->get(service, account, group);
      if (!value) return 3;
      std::fwrite(value->data(), 1, value->size(), stdout);
      return 0;
    }
    if (std::strcmp(argv[5], "set") == 0 && argc == 7) {
      keychain->set(service, account, argv[6], group);
      return 0;
    }
    if (std::strcmp(argv[5], "remove") == 0) {
      keychain->remove(service, account, group);
      return 0;
    }
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
