/*
 * Checks the JSON lines that control events are sent as, down to key order and number form. An
 * event supplies its name and payload, its record keys are turned into snake case, and the line
 * writer adds "event" and "t" before ending with one line feed. Keys come out sorted, so the
 * expected strings can be compared whole. The lower-level line, data and key functions are also
 * tested directly, since they set the rules for input that can't be written.
 */
#include "TorvaneKit/ControlEvent.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace torvane {
namespace {

using Value = platform::json::Value;
using namespace std::chrono;

// Half a second past a whole one, so the expected 1700000000.5 shows that "t" is in seconds and
// keeps its fraction.
const system_clock::time_point at = system_clock::time_point(milliseconds(1700000000500));

TEST(ControlJSON, ShutdownRequestGoldenLine) {
  ControlEvent event{ShutdownRequestEvent{"low battery"}};
  EXPECT_EQ(event.name(), "shutdown_request");
  EXPECT_EQ(event.jsonLine(at), "{\"event\":\"shutdown_request\",\"reason\":\"low battery\",\"t\":1700000000.5}\n");
}

// JSON has no infinity. One such figure drops the entire payload, including the finite ones, but
// the line is still sent with its name and time.
TEST(ControlJSON, NonFinitePayloadLeavesEventAndTime) {
  StatsEvent stats{1, std::numeric_limits<double>::infinity(), {}, {}, 0, 1, std::nullopt, std::nullopt};
  EXPECT_EQ(ControlEvent{stats}.jsonLine(at), "{\"event\":\"stats\",\"t\":1700000000.5}\n");
}

// The caller's own reply keys are written as given, so "camelCase" keeps its capital. "event" and
// "t" belong to the line: a caller's "mine" and 3 under those keys are replaced. The two unset
// optionals leave no key at all.
TEST(ControlJSON, ReplyKeysAreNotConvertedAndLineWins) {
  ReplyEvent reply{std::nullopt, true, std::nullopt, {{"queued", true}, {"camelCase", 1}}};
  EXPECT_EQ(ControlEvent{reply}.jsonLine(at),
            "{\"camelCase\":1.0,\"event\":\"reply\",\"ok\":true,\"queued\":true,\"t\":1700000000.5}\n");
  ReplyEvent clashing{std::nullopt, true, std::nullopt, {{"event", "mine"}, {"t", 3}}};
  EXPECT_EQ(ControlEvent{clashing}.jsonLine(at), "{\"event\":\"reply\",\"ok\":true,\"t\":1700000000.5}\n");
}

// Counts stay integers while measured figures carry a decimal, hence "frames":3 beside "fps":20.0.
// Conversion reaches nested records and the records inside the windows array.
TEST(ControlJSON, NestedRecordsAreSnakeCased) {
  StatsEvent stats{3, 20, {1, 2, 3}, {1, 2, 3, 4}, 0, 1, StatsEvent::Total{1, 2, 3}, StatsEvent::Mean{2}};
  auto line = ControlEvent{stats}.jsonLine(at);
  EXPECT_EQ(line,
            "{\"event\":\"stats\",\"fps\":20.0,\"frames\":3,\"gpu_ms\":{\"mean\":2.0},\"served_ms\":{\"max\":3.0,"
            "\"mean\":1.0,\"p99\":2.0},\"slow\":0,\"stages_ms\":{\"gpu\":2.0,\"other\":3.0,\"queue\":1.0,\"send\":4.0},"
            "\"t\":1700000000.5,\"total_ms\":{\"max\":3.0,\"mean\":1.0,\"p99\":2.0},\"window_s\":1.0}\n");

  BenchmarkReport report{"s", "d", 1, 1, {}, {}, {}, {}, "b", 0, 0, {{0, {}, "nominal"}}, "nominal", "fair", false};
  BenchmarkEvent bench{"done", 1, 1, 1, BenchmarkStats{}, report, ""};
  auto object = ControlEvent{bench}.payloadObject();
  EXPECT_TRUE(object["report"].contains("thermal_at_start"));
  EXPECT_TRUE(object["report"].contains("thermal_at_end"));
  EXPECT_TRUE(object["report"]["windows"][0].contains("start_second"));
  EXPECT_TRUE(object["report"].contains("over35"));
}

// A line feed inside a value has to be escaped, because readers split the stream at line feeds: a
// raw one in the path would cut the event in two.
TEST(ControlJSON, SlashesUnescapedAndOneLineFeed) {
  ImportEvent imported{"/var/mobile/a\nb.onnx", "hashing", 0, std::nullopt, ""};
  auto line = ControlEvent{imported}.jsonLine(at);
  EXPECT_NE(line.find("\"/var/mobile/a\\nb.onnx\""), std::string::npos);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(line.back(), '\n');
}

// Sorting applies inside nested objects too. A time before the epoch is written as a negative
// number.
TEST(ControlJSON, LineReplacesEventAndTime) {
  Value object = Value::parse(R"({"event":"x","t":"y","b":1,"a":{"z":1,"y":2}})");
  EXPECT_EQ(ControlJSON::line("ping", object, system_clock::time_point(seconds(-2))),
            "{\"a\":{\"y\":2,\"z\":1},\"b\":1,\"event\":\"ping\",\"t\":-2.0}\n");
}

// A document here means an object or an array at the top. A bare string or number gives no value,
// and neither does an object holding NaN.
TEST(ControlJSON, DataNeedsADocument) {
  EXPECT_EQ(ControlJSON::data(Value("text")), std::nullopt);
  EXPECT_EQ(ControlJSON::data(Value(3)), std::nullopt);
  Value withNaN = Value::object();
  withNaN["x"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ControlJSON::data(withNaN), std::nullopt);
  EXPECT_EQ(ControlJSON::data(Value::parse("[1,\"a/b\"]")), "[1,\"a/b\"]");
}

// A run of capitals counts as one word, with its last capital starting the next: "someURLText"
// splits into some, url and text. Digits start no word, so "over35" is unchanged.
TEST(ControlJSON, SnakeCaseTable) {
  const std::pair<const char*, const char*> table[] = {
      {"runtimeVersion", "runtime_version"}, {"loadOnly", "load_only"},   {"servedMs", "served_ms"},
      {"windowS", "window_s"},               {"gpuMs", "gpu_ms"},          {"lastLoaded", "last_loaded"},
      {"buildSeconds", "build_seconds"},     {"startSecond", "start_second"}, {"modelsBytes", "models_bytes"},
      {"fetchedAt", "fetched_at"},           {"rateBps", "rate_bps"},      {"thermalAtStart", "thermal_at_start"},
      {"sha256", "sha256"},                  {"p99", "p99"},               {"over35", "over35"},
      {"someURLText", "some_url_text"},      {"URL", "url"},
  };
  for (const auto& [key, snake] : table) EXPECT_EQ(snakeCase(key), snake) << key;
}

TEST(ControlEvent, NamesAndEquality) {
  EXPECT_EQ(ControlEvent{ImportEvent{}}.name(), "import");
  EXPECT_EQ(ControlEvent{LinkEvent::waiting}.name(), "link");
  EXPECT_EQ(ControlEvent{LinkEvent::waiting}, ControlEvent{LinkEvent::waiting});
  EXPECT_NE(ControlEvent{LinkEvent::waiting}, ControlEvent{EngineEvent::none});
}

}  // namespace
}  // namespace torvane
