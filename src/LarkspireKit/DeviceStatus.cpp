/*
 * Converts the device's status and control replies between JSON and plain structs. Reading goes
 * through one function per struct, each of which insists on an object before it asks for keys; the
 * status reader hands its nested fields to the readers of the smaller structs. Writing mirrors
 * this with a toJson for each struct, and the public fromJson functions only wrap the value in a
 * Reader. A key added to a struct has to be added to both its reader and its writer, or it is lost
 * on a round trip.
 */
#include "LarkspireKit/DeviceStatus.h"

#include "LarkspireKit/JsonFields.h"

namespace larkspire {

using platform::json::Reader;
using platform::json::Value;
using json::putOptional;

namespace {

// Only "state" is required; a reply of {"state":"armed"} leaves the other four empty, and
// isArmed() then goes by the state text.
SentinelStatus readSentinel(const Reader& r) {
  r.expectObject();
  SentinelStatus s;
  s.state = r.string("state");
  s.armed = r.optionalBoolean("armed");
  s.at = r.optionalNumber("at");
  s.reason = r.optionalString("reason");
  s.armInSeconds = r.optionalNumber("arm_in_s");
  return s;
}

// Both keys are optional, so {} is a valid value and gives an empty status.
SLCStatus readSLC(const Reader& r) {
  r.expectObject();
  SLCStatus s;
  s.mode = r.optionalString("mode");
  s.offsetMph = r.optionalInteger("offset_mph");
  return s;
}

LateralTune readLateral(const Reader& r) {
  r.expectObject();
  LateralTune t;
  t.friction = r.optionalString("friction");
  t.latAccelFactor = r.optionalString("lat_accel_factor");
  t.lagdToggleDelay = r.optionalString("lagd_toggle_delay");
  return t;
}

// All six keys must be present. That holds for "slc" too, although the object under it may be
// empty.
DeviceStatus readStatus(const Reader& r) {
  r.expectObject();
  DeviceStatus s;
  s.sentinel = readSentinel(r.field("sentinel"));
  s.correctionsLogged = r.integer("corrections_logged");
  s.slc = readSLC(r.field("slc"));
  s.lateral = readLateral(r.field("lateral"));
  s.learnFromCorrections = r.boolean("learn_from_corrections");
  s.events = r.integer("events");
  return s;
}

// The reads follow the documented key order, not the order of the members: "note" is read before
// "sentry_disabled" though its member is declared last.
ControlResult readControl(const Reader& r) {
  r.expectObject();
  ControlResult c;
  c.ok = r.optionalBoolean("ok");
  c.accepted = r.optionalBoolean("accepted");
  c.sentry = r.optionalString("sentry");
  c.note = r.optionalString("note");
  c.sentryDisabled = r.optionalBoolean("sentry_disabled");
  c.learnFromCorrections = r.optionalBoolean("learn_from_corrections");
  c.offsetMph = r.optionalInteger("offset_mph");
  return c;
}

}  // namespace

SentinelStatus SentinelStatus::fromJson(const Value& value) { return readSentinel(Reader(value)); }
SLCStatus SLCStatus::fromJson(const Value& value) { return readSLC(Reader(value)); }
LateralTune LateralTune::fromJson(const Value& value) { return readLateral(Reader(value)); }
DeviceStatus DeviceStatus::fromJson(const Value& value) { return readStatus(Reader(value)); }
ControlResult ControlResult::fromJson(const Value& value) { return readControl(Reader(value)); }

// Replaces whatever `out` held. The state is written even when empty, because the reader requires
// its key.
void SentinelStatus::toJson(Value& out) const {
  out = Value::object();
  out["state"] = state;
  putOptional(out, "armed", armed);
  putOptional(out, "at", at);
  putOptional(out, "reason", reason);
  putOptional(out, "arm_in_s", armInSeconds);
}

void SLCStatus::toJson(Value& out) const {
  out = Value::object();
  putOptional(out, "mode", mode);
  putOptional(out, "offset_mph", offsetMph);
}

void LateralTune::toJson(Value& out) const {
  out = Value::object();
  putOptional(out, "friction", friction);
  putOptional(out, "lat_accel_factor", latAccelFactor);
  putOptional(out, "lagd_toggle_delay", lagdToggleDelay);
}

// Indexing creates each nested member, and the nested toJson then makes it an object. An SLC
// status with nothing set is thus still written as "slc":{}, which readStatus() needs to find.
void DeviceStatus::toJson(Value& out) const {
  out = Value::object();
  sentinel.toJson(out["sentinel"]);
  out["corrections_logged"] = correctionsLogged;
  slc.toJson(out["slc"]);
  lateral.toJson(out["lateral"]);
  out["learn_from_corrections"] = learnFromCorrections;
  out["events"] = events;
}

// An absent value and a false one stay distinct: `ok` holding false is written as "ok":false,
// while an empty `ok` writes no key. With nothing set the result is {}.
void ControlResult::toJson(Value& out) const {
  out = Value::object();
  putOptional(out, "ok", ok);
  putOptional(out, "accepted", accepted);
  putOptional(out, "sentry", sentry);
  putOptional(out, "note", note);
  putOptional(out, "sentry_disabled", sentryDisabled);
  putOptional(out, "learn_from_corrections", learnFromCorrections);
  putOptional(out, "offset_mph", offsetMph);
}

}  // namespace larkspire
