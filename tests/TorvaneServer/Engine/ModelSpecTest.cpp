/*
 * Checks the model spec as a value that travels through JSON and as the source of each size the
 * server derives from a model. Decoding is tested for order, defaults and the exact text of each
 * refusal. The derived quantities are then followed for a queued model, which keeps its history in
 * queues, and a stateful one, which feeds an output back as state.
 */
#include "TorvaneServer/Engine/ModelSpec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TorvaneServer/Engine/ElementType.h"
#include "platform/Json.h"

using namespace torvane::server;
using platform::json::Value;

namespace {

const std::string sha(64, 'a');

// A complete, valid spec that tests edit one field at a time, so a failure can come only from the
// edit.
Value baseJson() {
  return platform::json::parse(R"({"sha256":")" + sha + R"(","nbytes":1000,"frame_skip":4,"checkpoint":"ck",
    "input_shapes":{"img":[1,12,128,256],"features_buffer":[1,24,512],"desire_pulse":[1,25,8]},
    "output_shapes":{"outputs":[1,1000]},"output_slices":{"hidden_state":[-512,null],"plan":[0,10]}})");
}

std::string decodeFailure(const Value& v) {
  try {
    ModelSpec::from(v);
  } catch (const ModelSpec::DecodeError& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so a case that wrongly decodes shows up as a text mismatch.
  return "decoded";
}

}  // namespace

TEST(ModelSpec, JsonRoundTripSortsByName) {
  ModelSpec spec{sha, 1000, 4, {{"img", {1, 12, 128, 256}}, {"desire_pulse", {1, 25, 8}}}, {{"outputs", {1, 1000}}},
                 {{"plan", 0, 10}, {"hidden_state", -512, std::nullopt}}, "ck"};
  auto back = ModelSpec::from(spec.dictionary());
  EXPECT_EQ(back.inputShapes[0].name, "desire_pulse");
  EXPECT_EQ(back.outputSlices[0].name, "hidden_state");
  EXPECT_EQ(back.outputSlices[0].start, -512);
  EXPECT_FALSE(back.outputSlices[0].stop);
  // Equality counts order: the dictionary sorted the names, so the first trip differs from the
  // original, and a second trip changes nothing more.
  EXPECT_NE(back, spec);
  EXPECT_EQ(ModelSpec::from(back.dictionary()), back);
}

TEST(ModelSpec, DefaultsAndNulls) {
  auto v = baseJson();
  v.erase("frame_skip");
  v["checkpoint"] = nullptr;
  auto spec = ModelSpec::from(v);
  EXPECT_EQ(spec.frameSkip, 4);
  EXPECT_FALSE(spec.checkpoint);
  EXPECT_TRUE(spec.dictionary()["checkpoint"].is_null());
  // A fractional count is cut to its whole part, not refused.
  v["nbytes"] = 12.9;
  EXPECT_EQ(ModelSpec::from(v).nbytes, 12);
  v["output_slices"]["hidden_state"] = Value::array({nullptr, nullptr});
  auto both = ModelSpec::from(v);
  EXPECT_FALSE(both.outputSlices[0].start);
  EXPECT_FALSE(both.outputSlices[0].stop);
}

// A slice needs exactly two entries, each a number or null, and 1e300 is refused because it fits
// no 64-bit integer. The last case lacks two fields and pins which one is reported first.
TEST(ModelSpec, DecodeFailures) {
  struct Case {
    std::function<void(Value&)> edit;
    std::string text;
  } cases[] = {
      {[](Value& v) { v.erase("sha256"); }, "model spec has no valid sha256"},
      {[](Value& v) { v["nbytes"] = "12"; }, "model spec has no valid nbytes"},
      {[](Value& v) { v["nbytes"] = 1e300; }, "model spec has no valid nbytes"},
      {[](Value& v) { v["output_slices"]["hidden_state"] = Value::array({3}); }, "model spec has no valid output_slices.hidden_state"},
      {[](Value& v) { v["output_slices"]["hidden_state"] = Value::array({1, 2, 3}); }, "model spec has no valid output_slices.hidden_state"},
      {[](Value& v) { v["output_slices"]["hidden_state"] = Value::array({"a", 2}); }, "model spec has no valid output_slices.hidden_state"},
      {[](Value& v) { v["input_shapes"]["img"] = Value::array({1, nullptr, 4}); }, "model spec has no valid input_shapes.img"},
      {[](Value& v) { v["output_shapes"] = 3; }, "model spec has no valid output_shapes"},
      {[](Value& v) { v.erase("output_slices"); v.erase("input_shapes"); }, "model spec has no valid output_slices"},
  };
  for (const auto& c : cases) {
    auto v = baseJson();
    c.edit(v);
    EXPECT_EQ(decodeFailure(v), c.text);
  }
}

// For length 10, a negative start counts from the end (-3 gives 7), a stop before the start gives
// an empty range at the start, and a stop of -20 is held at 0.
TEST(NamedSlice, Ranges) {
  struct Case {
    std::optional<std::int64_t> start, stop;
    IndexRange range;
  } cases[] = {{2, 5, {2, 5}},
               {-3, std::nullopt, {7, 10}},
               {std::nullopt, std::nullopt, {0, 10}},
               {5, 3, {5, 5}},
               {std::nullopt, -20, {0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(NamedSlice("s", c.start, c.stop).range(10), c.range);
}

TEST(ModelSpec, DerivedQuantitiesOfAQueuedModel) {
  auto spec = ModelSpec::from(baseJson());
  EXPECT_FALSE(spec.stateful());
  // Twelve channels at six per image make 2 frames. With a frame skip of 4, the image buffer needs
  // 4 * (2 - 1) + 1 = 5 rows, the feature queue 24 * 4 = 96 and the desire queue 25 * 4 = 100.
  EXPECT_EQ(spec.nFrames(), 2);
  EXPECT_EQ(spec.modelHW(), (std::pair<std::int64_t, std::int64_t>(128, 256)));
  EXPECT_EQ(spec.imgBufShape(), (std::vector<std::int64_t>{5, 6, 128, 256}));
  // Two cameras of 6 * 128 * 256 bytes each.
  EXPECT_EQ(spec.warpedBytes(), 393216);
  EXPECT_EQ(spec.featQShape(), (std::vector<std::int64_t>{96, 1, 512}));
  EXPECT_EQ(spec.desireQShape(), (std::vector<std::int64_t>{100, 1, 8}));
  EXPECT_EQ(spec.prevFeatCount(), 512);
  // A start of -512 in 1000 outputs resolves to 488.
  EXPECT_EQ(spec.hiddenRange(), (IndexRange{488, 1000}));
  // No traffic_convention or action_t inputs: one packed value each.
  auto layout = spec.packedLayout();
  // Eight desire values, then one and one, make 10 floats or 40 bytes. The whole request adds 8
  // bytes and the images.
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[0].range, (IndexRange{0, 8}));
  EXPECT_EQ(layout[1].range, (IndexRange{8, 9}));
  EXPECT_EQ(layout[2].range, (IndexRange{9, 10}));
  EXPECT_EQ(spec.packedBytes(), 40);
  EXPECT_EQ(spec.inferReqBytes(), 8 + 393216 + 40);
  EXPECT_EQ(spec.outputCount(), 1000);
}

TEST(ModelSpec, StatefulModel) {
  ModelSpec spec{sha, 1, 1, {{"new_img", {1, 12, 64, 32}}, {"state", {1, 4}}, {"desire", {1, 8}}, {"other", {2}}},
                 {{"outputs", {10}}, {"next_state", {1, 4}}}, {}, std::nullopt};
  EXPECT_TRUE(spec.stateful());
  // Only state has an output named next_ plus its own name, so other is not paired.
  ASSERT_EQ(spec.statePairs().size(), 1u);
  EXPECT_EQ(spec.statePairs()[0], (StatePair{"state", "next_state"}));
  EXPECT_EQ(spec.warpedBytes(), 2 * 6 * 64 * 32);
  // The leading batch dimension of 1 is dropped from the packed shape.
  EXPECT_EQ(spec.packedShapes()[0].shape, std::vector<std::int64_t>{8});
  EXPECT_FALSE(spec.hiddenRange());
}

TEST(ModelSpec, EmptyHiddenSliceHasNoRange) {
  ModelSpec spec{sha, 1, 1, {}, {{"outputs", {10}}}, {{"hidden_state", 5, 5}}, std::nullopt};
  EXPECT_FALSE(spec.hiddenRange());
}

TEST(ModelSpec, AbsurdShapesAreRefusedNotWrapped) {
  // Both products are multiples of 2^64 (12 * 2^62 and 8 * 2^62), so unchecked 64-bit arithmetic
  // would wrap to a harmless-looking 0.
  ModelSpec spec{sha, 1, 4, {{"img", {1, 12, 1ll << 31, 1ll << 31}}}, {{"outputs", {1ll << 62, 8}}}, {}, std::nullopt};
  EXPECT_THROW(spec.warpedBytes(), HostError);
  EXPECT_THROW(spec.outputCount(), HostError);
}
