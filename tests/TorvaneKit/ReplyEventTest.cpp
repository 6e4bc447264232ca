/*
 * Checks how a reply becomes one flat JSON object and is read back, and how JSONValue holds the
 * free extra fields. The reply's own fields and the extras share one level, so reserved names are
 * kept out of the extras in both directions; that is what lets a reply without such extras survive
 * a round trip.
 */
#include "TorvaneKit/ReplyEvent.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "TorvaneKit/JsonForm.h"

namespace torvane {
namespace {

using Value = platform::json::Value;

Value parse(const char* text) { return Value::parse(text); }

TEST(ReplyEvent, WritesOneFlatObjectWithTheFieldsWinning) {
  EXPECT_EQ(ReplyEvent({std::nullopt, true, std::nullopt, {}}).toJson(), parse(R"({"ok":true})"));
  // The extras named ok, id and error are dropped even though this reply has no id or error of its
  // own, so an extra can never pass for a field.
  ReplyEvent reply{std::nullopt, true, std::nullopt, {{"ok", false}, {"id", 5}, {"error", "x"}, {"queued", true}}};
  // Converted to nlohmann::json, whose default object sorts its keys, so the order of the written
  // fields does not matter.
  EXPECT_EQ(nlohmann::json(reply.toJson()), nlohmann::json::parse(R"({"ok":true,"queued":true})"));
  ReplyEvent failed{7, false, "no model", {}};
  EXPECT_EQ(nlohmann::json(failed.toJson()), nlohmann::json::parse(R"({"ok":false,"id":7.0,"error":"no model"})"));
}

TEST(ReplyEvent, ReadingKeepsReservedKeysOutOfTheExtras) {
  auto reply = ReplyEvent::fromJson(parse(R"({"ok": true, "event": "reply", "t": 1.5, "queued": true})"));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.id, std::nullopt);
  EXPECT_EQ(reply.error, std::nullopt);
  EXPECT_EQ(reply.extras, (JSONValue::Object{{"queued", true}}));

  // A fractional id is cut towards zero, 7.9 to 7 and -2.5 to -2; a string, or a number too large
  // for an integer, reads as no id.
  EXPECT_EQ(ReplyEvent::fromJson(parse(R"({"id": 7.9, "ok": true})")).id, 7);
  EXPECT_EQ(ReplyEvent::fromJson(parse(R"({"id": -2.5, "ok": true})")).id, -2);
  EXPECT_EQ(ReplyEvent::fromJson(parse(R"({"id": "7", "ok": true})")).id, std::nullopt);
  EXPECT_EQ(ReplyEvent::fromJson(parse(R"({"id": 1e300})")).id, std::nullopt);
  EXPECT_FALSE(ReplyEvent::fromJson(parse(R"({})")).ok);
  EXPECT_FALSE(ReplyEvent::fromJson(parse(R"({"ok": 1})")).ok);
  // A reserved key of the wrong type is dropped altogether: it neither sets the field nor turns up
  // among the extras.
  auto wrongError = ReplyEvent::fromJson(parse(R"({"error": 3})"));
  EXPECT_EQ(wrongError.error, std::nullopt);
  EXPECT_TRUE(wrongError.extras.empty());
  EXPECT_THROW(ReplyEvent::fromJson(parse("[1]")), platform::json::DecodingError);
  EXPECT_THROW(ReplyEvent::fromJson(parse("3")), platform::json::DecodingError);
}

TEST(ReplyEvent, RoundTripsWithoutReservedExtras) {
  ReplyEvent reply{42, true, "why", {{"state", "ready"}, {"list", JSONValue::Array{1, "two", nullptr}},
                                     {"nested", JSONValue::Object{{"camelKey", false}}}}};
  EXPECT_EQ(ReplyEvent::fromJson(reply.toJson()), reply);
}

TEST(ReplyEvent, NonFiniteExtrasFailTheWrite) {
  // JSON has no form for NaN, so the write throws instead of putting something else in its place.
  ReplyEvent reply{std::nullopt, true, std::nullopt, {{"x", std::numeric_limits<double>::quiet_NaN()}}};
  EXPECT_THROW(reply.toJson(), JSONWriteError);
}

TEST(JSONValue, AccessorsNeverConvert) {
  JSONValue number(7.9), text("7"), flag(true), null;
  EXPECT_EQ(number.intValue(), 7);
  EXPECT_EQ(text.intValue(), std::nullopt);
  EXPECT_EQ(number.boolValue(), std::nullopt);
  EXPECT_EQ(flag.numberValue(), std::nullopt);
  EXPECT_EQ(text.stringValue(), "7");
  EXPECT_TRUE(null.isNull());
  // Empty, zero and false values are still values; only the default-constructed one is null.
  for (const JSONValue& v : {JSONValue(""), JSONValue(0), JSONValue(false), JSONValue(JSONValue::Array{}),
                             JSONValue(JSONValue::Object{})}) {
    EXPECT_FALSE(v.isNull());
  }
}

TEST(JSONValue, ReadsKindsInOrderAndComparesByValue) {
  EXPECT_EQ(JSONValue::fromJson(parse("true")).kind(), JSONValue::Kind::boolean);
  EXPECT_EQ(JSONValue::fromJson(parse("1")).kind(), JSONValue::Kind::number);
  // Key order does not count in objects, but element order does in arrays.
  EXPECT_EQ(JSONValue::fromJson(parse(R"({"a":1,"b":2})")), JSONValue::fromJson(parse(R"({"b":2,"a":1})")));
  EXPECT_NE(JSONValue::fromJson(parse("[1,2]")), JSONValue::fromJson(parse("[2,1]")));
  // A discarded value is none of the JSON kinds, so it reaches the error left after every kind has
  // been tried.
  Value discarded(Value::value_t::discarded);
  try {
    JSONValue::fromJson(discarded);
    FAIL();
  } catch (const platform::json::DecodingError& e) {
    EXPECT_STREQ(e.what(), "unsupported JSON value");
  }
}

}  // namespace
}  // namespace torvane
