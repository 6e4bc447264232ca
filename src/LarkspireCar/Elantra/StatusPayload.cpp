/*
 * Turns the text of a status reply into a StatusPayload: the body is parsed, its top level must be
 * an object, and helpers read the telemetry and each command from it. A decoding error anywhere
 * below travels up to decode, which rethrows it as StatusDecodeError, so the caller gets a whole
 * payload or an exception.
 */
#include "LarkspireCar/Elantra/StatusPayload.h"

#include "LarkspireShared/RecordCoding.h"
#include "platform/JsonDecode.h"

namespace larkspire::car {

namespace {

using platform::json::Reader;

// A required text: absent or null is missing, another type is wrong.
std::string requiredText(const Reader& object, std::string_view key) {
  auto field = object.optionalField(key);
  if (!field) throw platform::json::DecodingError(std::string(key) + ": missing");
  return field->asString();
}

TelemetryPayload decodeTelemetry(const Reader& r) {
  TelemetryPayload t;
  t.boot_mode_name = r.optionalString("boot_mode_name");
  t.door_lock = r.optionalString("door_lock");
  t.door_status = r.optionalString("door_status");
  t.engine = r.optionalString("engine");
  t.gear = r.optionalString("gear");
  t.hood = r.optionalString("hood");
  t.trunk = r.optionalString("trunk");
  t.ign = r.optionalString("ign");
  t.hv_soc = r.optionalString("hv_soc");
  t.odometer = r.optionalString("odometer");
  t.ambient_f = r.optionalString("ambient_f");
  t.drv_seat_heat = r.optionalString("drv_seat_heat");
  t.ast_seat_heat = r.optionalString("ast_seat_heat");
  t.park_ac = r.optionalString("park_ac");
  t.batt_12v_warn = r.optionalString("batt_12v_warn");
  t.lat = r.optionalString("lat");
  t.lon = r.optionalString("lon");
  return t;
}

ElantraCommandEntry decodeEntry(const Reader& r) {
  r.expectObject();
  ElantraCommandEntry e;
  try {
    e.id = requiredText(r, "id");
    e.ts = r.optionalNumber("ts");
    e.cmd = requiredText(r, "cmd");
  } catch (const platform::json::DecodingError& error) {
    // Name the entry: "commands[2].id: missing".
    const std::string what = error.what();
    // requiredText starts its message with the bare key, so the entry's path is put in front. A
    // message that already starts with the path is rethrown as it is, which keeps the path from
    // appearing twice.
    if (what.rfind(r.path(), 0) == 0) throw;
    throw platform::json::DecodingError(r.path() + "." + what);
  }
  // These four are read outside the try, so an error in them reaches decode with the reader's own
  // message.
  e.arg1 = r.optionalString("arg1");
  e.arg2 = r.optionalString("arg2");
  e.state = r.optionalString("state");
  e.message = r.optionalString("message");
  // A boolean, else a whole number (not 0 is true), else no outcome; never a failure.
  if (auto flag = r.lenientBoolean("ok")) {
    e.ok = flag;
  } else if (auto number = r.lenientInteger<std::int64_t>("ok")) {
    e.ok = *number != 0;
  }
  return e;
}

}  // namespace

std::size_t ElantraCommandEntry::hashValue() const {
  // Covers each field that decodeEntry fills, so a change in state, ok or message alone also
  // changes the hash in practice. A field added to the decoder has to be added here as well.
  return shared::coding::Hasher().add(id).add(ts).add(cmd).add(arg1).add(arg2).add(state).add(ok).add(message).value();
}

StatusPayload StatusPayload::decode(std::string_view body) {
  try {
    const platform::json::Value json = platform::json::parse(body);
    const Reader reply(json);
    reply.expectObject();
    StatusPayload payload;
    payload.last_seen = reply.optionalNumber("last_seen");
    payload.last_seen_age = reply.optionalNumber("last_seen_age");
    if (auto telemetry = reply.optionalField("telemetry")) payload.telemetry = decodeTelemetry(telemetry->expectObject());
    if (auto commands = reply.optionalField("commands")) {
      // One bad entry throws out of the loop and ends the whole decode. An empty array gives an
      // empty list, while an absent field leaves commands without a value.
      std::vector<ElantraCommandEntry> entries;
      for (const Reader& element : commands->asArray()) entries.push_back(decodeEntry(element));
      payload.commands = std::move(entries);
    }
    return payload;
  } catch (const platform::json::DecodingError& e) {
    throw StatusDecodeError(std::string("The car server's status could not be read: ") + e.what());
  }
}

}  // namespace larkspire::car
