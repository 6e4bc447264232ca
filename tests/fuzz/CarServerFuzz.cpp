// libFuzzer target over the car server's replies as the app reads them: the status reply (a
// StatusDecodeError, or a payload whose snapshot the widgets store and read back, and whose age,
// charge and position the screen shows), and the text read from a command's or a wake's reply.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "LarkspireCar/Elantra/ElantraStore.h"
#include "LarkspireCar/Elantra/ElantraView.h"
#include "LarkspireCar/Elantra/StatusPayload.h"
#include "LarkspireShared/ElantraSnapshot.h"
#include "platform/Json.h"
#include "platform/Utf8.h"

#include <cmath>
#include <stdexcept>

using namespace larkspire;
using namespace larkspire::car;

namespace {

void readStatus(std::string_view body) {
  StatusPayload payload;
  try {
    payload = StatusPayload::decode(body);
  } catch (const StatusDecodeError&) {
    return;
  }
  const auto t = payload.telemetry.value_or(TelemetryPayload{});
  const shared::ElantraSnapshot snapshot(payload.last_seen, payload.last_seen_age, t.boot_mode_name, t.door_lock,
                                         t.engine, t.ign, t.hv_soc, t.odometer, t.ambient_f, t.batt_12v_warn, t.lat,
                                         t.lon, platform::Date{0});
  (void)snapshot.effectiveAge(platform::Date{0});
  (void)snapshot.isOnline(platform::Date{0});
  (void)snapshot.isLocked();
  (void)snapshot.isEngineRunning();
  // What the widgets keep: refused for an age that is not finite, else read back the same.
  try {
    const std::string stored = snapshot.toJsonText();
    const auto back = shared::ElantraSnapshot::fromJsonText(stored);
    if (back.toJsonText() != stored) __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  if (!platform::utf8::isValid(ElantraView::lastSeenLabel(snapshot.lastSeenAge, true))) __builtin_trap();
  if (t.hv_soc)
    if (auto charge = ElantraView::charge(*t.hv_soc)) (void)ElantraView::percentText(*charge);
  if (auto at = ElantraView::coordinate(snapshot)) {
    if (!(std::fabs(at->latitude) <= 90 && std::fabs(at->longitude) <= 180)) __builtin_trap();
    (void)ElantraView::mapsURL(*at);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte() % 3;
  const std::string body(in.rest());
  if (which == 0) {
    readStatus(body);
    return 0;
  }
  // A banner is valid text whatever the reply holds: the server's text is taken only from JSON.
  const std::string banner = which == 1 ? ElantraStore::commandBanner("lock", body) : ElantraStore::wakeBanner(body);
  if (!platform::utf8::isValid(banner)) __builtin_trap();
  return 0;
}
