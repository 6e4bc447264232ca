/*
 * Pins how JSONValue reads a JSON text and answers typed questions about the result. The tests
 * parse literals or build values directly, then check the lenient accessors, subscripts, equality,
 * hashing and copying, and the texts that parse must refuse with DecodingError. They share no
 * state, so they can run in any order.
 */
#include "LarkspireKit/JSONValue.h"

#include "platform/Json.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace larkspire {
namespace {

// One JSON text and the answer expected from each accessor. A nullopt means the value has no
// reading of that type, which is an ordinary answer and not a failure.
struct AccessorCase {
  const char* json;
  JSONValue::Kind kind;
  std::optional<std::string> string;
  std::optional<double> number;
  std::optional<bool> flag;
};

// Whole numbers print without a fraction up to 999999999999999, and 1e15 is the first row to take
// exponent form. A string gives a number only if the whole text is numeric, so "12" gives 12 while
// " 12" and "12abc" give nothing. Its flag goes by the word instead: "1" and "YES" are true, but
// "12" is false although the number 12 would be true.
TEST(JSONValue, LenientAccessors) {
  using K = JSONValue::Kind;
  const AccessorCase cases[] = {
      {"null", K::null, std::nullopt, std::nullopt, std::nullopt},
      {"true", K::boolean, "Yes", std::nullopt, true},
      {"false", K::boolean, "No", std::nullopt, false},
      {"1", K::number, "1", 1, true},
      {"0", K::number, "0", 0, false},
      {"3.0", K::number, "3", 3, true},
      {"-7", K::number, "-7", -7, true},
      {"-0.0", K::number, "0", 0, false},
      {"2.5", K::number, "2.5", 2.5, true},
      {"999999999999999", K::number, "999999999999999", 999999999999999.0, true},
      {"1e15", K::number, "1e+15", 1e15, true},
      {"12345678901234567890", K::number, "1.2345678901234567e+19", 12345678901234567890.0, true},
      {"\"\"", K::string, "", std::nullopt, false},
      {"\"12\"", K::string, "12", 12, false},
      {"\"-3.5\"", K::string, "-3.5", -3.5, false},
      {"\"1e3\"", K::string, "1e3", 1000, false},
      {"\" 12\"", K::string, " 12", std::nullopt, false},
      {"\"12abc\"", K::string, "12abc", std::nullopt, false},
      {"\"YES\"", K::string, "YES", std::nullopt, true},
      {"\"On\"", K::string, "On", std::nullopt, true},
      {"\"TRUE\"", K::string, "TRUE", std::nullopt, true},
      {"\"1\"", K::string, "1", 1, true},
      {"\"off\"", K::string, "off", std::nullopt, false},
      {"\"nope\"", K::string, "nope", std::nullopt, false},
      {"[1]", K::array, std::nullopt, std::nullopt, std::nullopt},
      {"{\"a\":1}", K::object, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = JSONValue::parse(c.json);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.string(), c.string);
    EXPECT_EQ(v.doubleValue(), c.number);
    EXPECT_EQ(v.boolValue(), c.flag);
    // array() and object() give an empty container for other kinds, so the array and object rows
    // must hold at least one member for these two checks to work.
    EXPECT_EQ(v.array().empty(), c.kind != K::array);
    EXPECT_EQ(v.object().empty(), c.kind != K::object);
  }
}

TEST(JSONValue, SubscriptsAreAbsentRatherThanFailing) {
  auto v = JSONValue::parse(R"({"list":[10,20],"gone":null,"s":"x"})");
  EXPECT_EQ(v["list"]->array().size(), 2u);
  EXPECT_EQ((*v["list"])[0]->doubleValue(), 10);
  EXPECT_EQ((*v["list"])[1]->doubleValue(), 20);
  EXPECT_FALSE((*v["list"])[2]);
  EXPECT_FALSE((*v["list"])[-1]);
  // A missing key would give nullopt, which never equals a JSONValue, so this also proves that the
  // key was found.
  EXPECT_EQ(v["gone"], JSONValue());  // present, null
  EXPECT_FALSE(v["missing"]);
  EXPECT_FALSE((*v["s"])["x"]);
  EXPECT_FALSE((*v["list"])["x"]);
  EXPECT_FALSE(JSONValue()["x"]);
  EXPECT_FALSE(v[0]);
}

TEST(JSONValue, EqualityAndHashIgnoreMemberOrder) {
  auto a = JSONValue::parse(R"({"x":1,"y":[true,null,"t"]})");
  auto b = JSONValue::parse(R"({"y":[true,null,"t"],"x":1.0})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // The two zeros compare equal in C++ but differ in their bits, so a hash taken from the raw bits
  // would break the rule that equal values hash alike.
  EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
  EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
  EXPECT_NE(JSONValue(1), JSONValue(true));
  EXPECT_NE(JSONValue("1"), JSONValue(1));
  EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
  // a and b collapse into one element and the two nulls into another, which leaves 2.
  std::unordered_set<JSONValue> set{a, b, JSONValue(), JSONValue(nullptr)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(JSONValue, CopiesAreIndependentValues) {
  JSONValue original = JSONValue::parse(R"({"a":{"b":[1]}})");
  JSONValue copy = original;
  original = JSONValue("replaced");
  EXPECT_EQ((*(*copy["a"])["b"])[0]->doubleValue(), 1);
}

TEST(JSONValue, OnlyJSONDecodes) {
  for (const char* bad : {"", "<html>", "{\"a\":", "tru", "1 2", "[1,]"}) {
    EXPECT_THROW(JSONValue::parse(bad), platform::json::DecodingError) << bad;
  }
  EXPECT_EQ(JSONValue::parse("\"text\""), JSONValue("text"));
  EXPECT_EQ(JSONValue::parse("3"), JSONValue(3));
}

TEST(JSONValue, DeepNestingIsRefusedNotACrash) {
  // The brackets balance, so depth is the only reason to refuse this text.
  std::string deep(100000, '[');
  EXPECT_THROW(JSONValue::parse(deep + std::string(100000, ']')), platform::json::DecodingError);
}

}  // namespace
}  // namespace larkspire
