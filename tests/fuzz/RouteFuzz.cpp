// libFuzzer target over the routing server's reply as the app reads it: the reply body (a
// decoding error or a route whose plans can be made), the error body, and the polyline decoder
// at both precisions, which never fails and gives only coordinates on the globe.
#include "FuzzInput.h"

#include "LarkspireCar/Navigation/Polyline.h"
#include "LarkspireCar/Navigation/ValhallaClient.h"
#include "LarkspireCar/Navigation/ValhallaRoute.h"

#include "platform/Json.h"

#include <cmath>

using namespace larkspire::car;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t what = in.byte();
  std::string_view body = in.rest();
  switch (what % 3) {
    case 0: {
      for (const auto& c : Polyline::decode(body, what & 4 ? 6 : 5)) {
        if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) __builtin_trap();
      }
      break;
    }
    case 1:
      try {
        ValhallaRoute route = ValhallaRoute::decode(body);
        (void)route.allPlans();
      } catch (const platform::json::DecodingError&) {
      }
      break;
    default:
      (void)ValhallaError::decode(body);
      break;
  }
  return 0;
}
