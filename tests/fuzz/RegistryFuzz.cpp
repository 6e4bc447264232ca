// libFuzzer target over what the model registry reads from the network: its JSON parser (a
// parse error, or a value whose text parses back to the same text), the model index with its
// pointers, and the LFS batch reply that names a download address (only ever http or https).
#include "FuzzInput.h"

#include "TorvaneRegistry/JSON.h"
#include "TorvaneRegistry/LFS.h"
#include "TorvaneRegistry/ModelIndex.h"
#include "TorvaneRegistry/RegistryError.h"

#include <cctype>
#include <optional>
#include <string>

using namespace torvane::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::optional<JSON> json;
  try {
    json = JSON::parse(in.rest());
  } catch (const JSONParseError&) {
    return 0;
  }
  const std::string text = json->serialized();
  if (JSON::parse(text).serialized() != text) __builtin_trap();
  try {
    (void)ModelIndex::parse(*json);
  } catch (const RegistryError&) {
  }
  const Pointer pointer{std::string(64, 'a'), 1};
  if (auto href = LFS::batchHref(*json, pointer, "store")) {
    std::string scheme = href->substr(0, href->find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") __builtin_trap();
  }
  return 0;
}
