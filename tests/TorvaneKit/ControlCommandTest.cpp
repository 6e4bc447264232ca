/*
 * Checks how a JSON object becomes a typed control command and which sentence comes back when it
 * can't. Parsing goes through one factory, which picks the command by its "cmd" text, then reads
 * that command's fields. A missing required field throws, while an optional field of the wrong
 * kind quietly takes its default. The last test goes the other way, from each listed command's
 * name back to an equal command.
 */
#include "TorvaneKit/ControlCommand.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace torvane {
namespace {

using Value = platform::json::Value;
using C = ControlCommand;

C parse(const char* json) { return C::fromObject(Value::parse(json)); }

// Turns the exception into its text so that each error is one comparison. "(parsed)" marks input
// that was wrongly accepted, which no expected sentence equals.
std::string failure(const char* json) {
  try {
    parse(json);
  } catch (const C::Invalid& e) {
    return e.description();
  }
  return "(parsed)";
}

const std::string sha(64, 'a');

// A "cmd" that isn't a string reads as missing, so the name in the sentence is empty. Names are
// matched without trimming or case folding, and an empty or non-string required field counts as
// absent.
TEST(ControlCommand, ErrorTexts) {
  EXPECT_EQ(failure("{}"), "unknown command ");
  EXPECT_EQ(failure(R"({"cmd": 3})"), "unknown command ");
  EXPECT_EQ(failure(R"({"cmd": true})"), "unknown command ");
  EXPECT_EQ(failure(R"({"cmd": "Status"})"), "unknown command Status");
  EXPECT_EQ(failure(R"({"cmd": " status"})"), "unknown command  status");
  EXPECT_EQ(failure(R"({"cmd": "prepare", "frame_skip": 2})"), "prepare needs sha256");
  EXPECT_EQ(failure(R"({"cmd": "import", "path": ""})"), "import needs path");
  EXPECT_EQ(failure(R"({"cmd": "cancel_download", "sha256": 5})"), "cancel_download needs sha256");
  EXPECT_EQ(failure(R"({"cmd": "forget"})"), "forget needs sha256");
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2, so parsing doesn't reject
// negatives. 1e300 fits no integer and falls back to 4, as the string "2" does. An empty "ref"
// stays an empty string, distinct from none, and an unknown key such as "id" is ignored.
TEST(ControlCommand, DefaultsAndKinds) {
  EXPECT_EQ(parse(R"({"cmd": "catalog"})"), C{C::Catalog{false}});
  EXPECT_EQ(parse(R"({"cmd": "catalog", "refresh": "yes"})"), C{C::Catalog{false}});
  EXPECT_EQ(parse(R"({"cmd": "catalog", "refresh": true, "id": 4})"), C{C::Catalog{true}});
  EXPECT_EQ(parse(R"({"cmd": "download"})"), (C{C::Download{std::nullopt, std::nullopt}}));
  EXPECT_EQ(parse(R"({"cmd": "download", "ref": ""})"), (C{C::Download{"", std::nullopt}}));
  auto prepare = [](const std::string& extra) {
    return C::fromObject(Value::parse(R"({"cmd": "prepare", "sha256": ")" + sha + "\"" + extra + "}"));
  };
  EXPECT_EQ(prepare(""), (C{C::Prepare{sha, 4, std::nullopt}}));
  EXPECT_EQ(prepare(R"(, "frame_skip": 2.9)"), (C{C::Prepare{sha, 2, std::nullopt}}));
  EXPECT_EQ(prepare(R"(, "frame_skip": -2.9)"), (C{C::Prepare{sha, -2, std::nullopt}}));
  EXPECT_EQ(prepare(R"(, "frame_skip": "2")"), (C{C::Prepare{sha, 4, std::nullopt}}));
  EXPECT_EQ(prepare(R"(, "frame_skip": 1e300)"), (C{C::Prepare{sha, 4, std::nullopt}}));
  EXPECT_EQ(prepare(R"(, "ref": "r")"), (C{C::Prepare{sha, 4, "r"}}));
  EXPECT_EQ(C::fromObject(Value::parse(R"({"cmd": "forget", "sha256": ")" + sha + "\"}")), (C{C::Forget{sha, true, false}}));
  EXPECT_EQ(C::fromObject(Value::parse(R"({"cmd": "forget", "artifacts": false, "model": true, "sha256": ")" + sha + "\"}")),
            (C{C::Forget{sha, false, true}}));
  EXPECT_EQ(parse(R"({"cmd": "benchmark"})"), C{C::Benchmark{60}});
  EXPECT_EQ(parse(R"({"cmd": "benchmark", "seconds": 0})"), C{C::Benchmark{0}});
  EXPECT_EQ(parse(R"({"cmd": "benchmark", "seconds": "30"})"), C{C::Benchmark{60}});
}

TEST(ControlCommand, EveryNameParsesBack) {
  const C commands[] = {
      {C::Catalog{}},          {C::Download{}},     {C::CancelDownload{sha}}, {C::ImportModel{"/tmp/m.onnx", std::nullopt}},
      {C::Prepare{sha, 4, {}}}, {C::Forget{sha}},    {C::Benchmark{}},         {C::Status{}},
      {C::Unload{}},           {C::Inventory{}},    {C::Shutdown{}},          {C::CancelBenchmark{}},
  };
  // Besides the name, just the required fields are filled in. Equality therefore also proves that
  // the defaults built into the command types agree with those the parser applies, for example the
  // 60 seconds of a benchmark.
  for (const auto& command : commands) {
    Value object = Value::object();
    object["cmd"] = std::string(command.name());
    std::string name(command.name());
    if (name == "cancel_download" || name == "prepare" || name == "forget") object["sha256"] = sha;
    if (name == "import") object["path"] = "/tmp/m.onnx";
    EXPECT_EQ(C::fromObject(object), command) << command.name();
  }
  EXPECT_EQ(C{C::CancelBenchmark{}}.name(), "cancel_benchmark");
  EXPECT_EQ(C{C::ImportModel{}}.name(), "import");
}

}  // namespace
}  // namespace torvane
