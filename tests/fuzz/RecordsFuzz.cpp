// libFuzzer target over the device's replies as the app reads them: each record of the device
// API client (status, control result, configuration and its patch result, sentry events,
// settings pages) and the dynamic JSON value. Every failure is a ZavodError.
#include "FuzzInput.h"

#include "LarkspireKit/DeviceStatus.h"
#include "LarkspireKit/JSONValue.h"
#include "LarkspireKit/LarkspireConfig.h"
#include "LarkspireKit/OrreryPage.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

using namespace larkspire;

namespace {

template <class T>
void read(std::string_view body) {
  try {
    (void)ZavodClient::decode<T>(body);
  } catch (const ZavodError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte();
  std::string_view body = in.rest();
  switch (which % 8) {
    case 0: read<DeviceStatus>(body); break;
    case 1: read<ControlResult>(body); break;
    case 2: read<LarkspireConfig>(body); break;
    case 3: read<ConfigPatchResult>(body); break;
    case 4: read<EventsResponse>(body); break;
    case 5: read<OrreryPage>(body); break;
    case 6: read<OrreryIntent>(body); break;
    default: read<JSONValue>(body); break;
  }
  return 0;
}
