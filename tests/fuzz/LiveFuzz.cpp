// libFuzzer target over the device's live feed as the app reads it: the body cut into lines
// (LF or CR LF) and each line judged as one live JSON object. An accepted line is the trimmed
// text of a JSON object, whatever the bytes.
#include "FuzzInput.h"

#include "LarkspireKit/LiveFeed.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string_view body = in.rest();
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto accepted = larkspire::LiveLine::make(line)) {
      if (accepted->json.empty() || accepted->json.front() != '{' || accepted->json.back() != '}') __builtin_trap();
      if (line.find(accepted->json) == std::string_view::npos) __builtin_trap();
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return 0;
}
