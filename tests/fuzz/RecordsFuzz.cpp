// libFuzzer target over the device's replies as the app reads them: each record of the device
// API client (status, control result, configuration and its patch result, sentry events,
// settings pages) and the dynamic JSON value. Every failure is a ZavodError.
#include "FuzzDecode.h"
#include "FuzzInput.h"

#include "LarkspireKit/DeviceStatus.h"
#include "LarkspireKit/JSONValue.h"
#include "LarkspireKit/LarkspireConfig.h"
#include "LarkspireKit/OrreryPage.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

using namespace larkspire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte();
  std::string_view body = in.rest();
  switch (which % 8) {
    case 0: (void)fuzz::decoded<DeviceStatus>(body); break;
    case 1: (void)fuzz::decoded<ControlResult>(body); break;
    case 2: (void)fuzz::decoded<LarkspireConfig>(body); break;
    case 3: (void)fuzz::decoded<ConfigPatchResult>(body); break;
    case 4: (void)fuzz::decoded<EventsResponse>(body); break;
    case 5: (void)fuzz::decoded<OrreryPage>(body); break;
    case 6: (void)fuzz::decoded<OrreryIntent>(body); break;
    default: (void)fuzz::decoded<JSONValue>(body); break;
  }
  return 0;
}
