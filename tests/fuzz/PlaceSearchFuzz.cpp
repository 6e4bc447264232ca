// libFuzzer target over the geocoder's reply as place search reads it: a SearchError, or at
// most maxItems places on the globe, each with text that was valid JSON text.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "platform/search/LocalSearch.h"

#include <cmath>

using namespace platform::search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  try {
    const auto items = NominatimSearch::parse(in.rest());
    if (items.size() > NominatimSearch::maxItems) __builtin_trap();
    for (const auto& item : items) {
      const auto& c = item.coordinate;
      if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || std::fabs(c.latitude) > 90 ||
          std::fabs(c.longitude) > 180)
        __builtin_trap();
      if (item.name && item.name->empty()) __builtin_trap();
    }
  } catch (const SearchError& e) {
    if (e.kind() != SearchError::Kind::failed) __builtin_trap();
  }
  return 0;
}
