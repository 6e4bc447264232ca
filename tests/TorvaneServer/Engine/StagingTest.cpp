/*
 * Checks how a request's images and packed floats become engine inputs, using tiny models whose
 * values can be followed by hand. For queued models the staging keeps image, feature and desire
 * histories; a frame is staged, the engine's outputs are handed back with keep(), and those
 * features enter the queue with the next stage. For stateful models the frame is copied and the
 * engine loops its own state. WindowRing, which holds the image history, is tested directly, and
 * images staged early or settled between frames must give the same inputs as plain staging.
 */
#include "TorvaneServer/Engine/Staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "fakes/TorvaneFakeBackend.h"
#include "fakes/TorvaneFakeEngine.h"
#include "TorvaneServer/Engine/Convert.h"

using namespace torvane::server;
using torvane::server::testing::FakeEngine;

namespace {

const std::string sha(64, 'b');

// The tiny queued model: 1×1 images of 2 frames, 3 feature rows of width 2, 3 desire steps of
// width 2, 2 traffic values and 1 action value.
ModelSpec queuedSpec(std::int64_t frameSkip = 2) { return torvane::server::testing::tinySpec(sha, 100, frameSkip); }

// The first type applies to both image inputs and the second to the four others, so a test can
// vary them apart. Names and sizes match queuedSpec, which forModel needs in order to build.
std::shared_ptr<FakeEngine> queuedEngine(ElementType imgType = ElementType::float_, ElementType other = ElementType::float_) {
  return std::make_shared<FakeEngine>(
      std::vector<TensorSpec>{{"img", imgType, {1, 12, 1, 1}},
                              {"big_img", imgType, {1, 12, 1, 1}},
                              {"features_buffer", other, {1, 3, 2}},
                              {"desire_pulse", other, {1, 3, 2}},
                              {"traffic_convention", other, {1, 2}},
                              {"action_t", other, {1, 1}}},
      std::vector<TensorSpec>{{"outputs", ElementType::float_, {1, 10}}});
}

// The payload of one request: 12 image bytes, six for img and then six for big_img, and five
// floats in the order desire (2), traffic (2), action (1).
struct Frame {
  std::vector<std::uint8_t> warped = std::vector<std::uint8_t>(12);
  std::vector<std::uint8_t> packed = std::vector<std::uint8_t>(5 * 4);

  Frame(std::uint8_t img, std::uint8_t big, std::vector<float> values) {
    std::fill(warped.begin(), warped.begin() + 6, img);
    std::fill(warped.begin() + 6, warped.end(), big);
    // Missing values become zero, so an empty list means an all-zero packed section, and the copy
    // below always has 20 bytes to read.
    values.resize(5);
    std::memcpy(packed.data(), values.data(), 20);
  }
  void stageInto(FrameStaging& s) const { s.stage(warped.data(), packed.data()); }
};

// Copies the values out, so a result stays as it was when a later frame changes the engine's
// input.
std::vector<float> floats(const void* p, std::size_t n) {
  std::vector<float> v(n);
  std::memcpy(v.data(), p, n * 4);
  return v;
}

// Turns a refusal into its text. A staging that builds gives "built", so a refusal that fails to
// happen shows as a mismatch.
std::string stagingFailure(const ModelSpec& spec, std::shared_ptr<Engine> engine) {
  try {
    Staging::forModel(spec, std::move(engine));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "built";
}

}  // namespace

TEST(PolicyQueues, FirstFrameHasZeroHistory) {
  auto engine = queuedEngine();
  auto staging = Staging::forModel(queuedSpec(), engine);
  // The request is 8 bytes, then 12 image bytes, then five floats of 4 bytes.
  EXPECT_EQ(staging->layout().requestBytes, 8 + 12 + 20);
  Frame(10, 20, {1, 2, 3, 4, 5}).stageInto(*staging);
  auto img = floats(engine->hostInput("img"), 12);
  // The older image comes first in the input. It would be from before the first frame, so it reads
  // zero.
  EXPECT_EQ(img, (std::vector<float>{0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 10}));
  auto big = floats(engine->hostInput("big_img"), 12);
  EXPECT_EQ(big[6], 20);
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(floats(engine->hostInput("traffic_convention"), 2), (std::vector<float>{3, 4}));
  EXPECT_EQ(floats(engine->hostInput("action_t"), 1), (std::vector<float>{5}));
  // Desire: 3 groups of 2 rows; only the newest row holds (1, 2).
  EXPECT_EQ(floats(engine->hostInput("desire_pulse"), 6), (std::vector<float>{0, 0, 0, 0, 1, 2}));
}

TEST(PolicyQueues, OlderImageIsFrameSkipRequestsOlder) {
  auto engine = queuedEngine();
  auto staging = Staging::forModel(queuedSpec(4), engine);  // image queues of 5 rows
  for (std::uint8_t k = 1; k <= 7; ++k) Frame(k, 0, {}).stageInto(*staging);
  // After frame 7 with a frame skip of 4, the older image is from frame 7 - 4 = 3 and the newer
  // one is frame 7 itself.
  auto img = floats(engine->hostInput("img"), 12);
  EXPECT_EQ(img[0], 3);
  EXPECT_EQ(img[6], 7);
}

TEST(PolicyQueues, FeaturesAreGatheredEveryFrameSkipRowsFromTheOldest) {
  auto engine = queuedEngine();
  auto staging = Staging::forModel(queuedSpec(), engine);  // feature queue of 6 rows, rows 0, 2, 4 gathered
  float outputs[10] = {};
  for (int k = 1; k <= 6; ++k) {
    Frame(0, 0, {}).stageInto(*staging);
    // The model's hidden state is the last two of its ten outputs. It is kept after the frame is
    // staged, so frame k pushes what frame k - 1 produced and the first frame pushes zeros.
    outputs[8] = static_cast<float>(k);
    outputs[9] = static_cast<float>(-k);
    staging->keep(outputs, ElementType::float_);
  }
  // Rows pushed so far: 0 (initial), 1..5; the newest row (5) is not gathered yet.
  auto features = floats(engine->hostInput("features_buffer"), 6);
  EXPECT_EQ(features, (std::vector<float>{0, 0, 2, -2, 4, -4}));
  // A frame whose outputs were not kept pushes the features kept before it again.
  for (int i = 0; i < 3; ++i) Frame(0, 0, {}).stageInto(*staging);
  // Frame 7 pushes the features kept after frame 6, and the next two push them again. The queue
  // then holds 3, 4, 5, 6, 6, 6, and rows 0, 2 and 4 give 3, 5, 6.
  features = floats(engine->hostInput("features_buffer"), 6);
  EXPECT_EQ(features, (std::vector<float>{3, -3, 5, -5, 6, -6}));
}

TEST(PolicyQueues, DesireIsTheMaximumOfEachGroupWithNaNRules) {
  auto engine = queuedEngine();
  auto staging = Staging::forModel(queuedSpec(), engine);
  // The rules follow from keeping the earlier value unless the later one compares greater. A NaN
  // that comes first stays, since 7 > NaN is false; a NaN that comes second is passed over, so 1
  // stays.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Six rows: (1,5) (3,2) | (nan,1) (7,nan) | (0,0) (-1,4)
  for (auto row : std::vector<std::vector<float>>{{1, 5}, {3, 2}, {nan, 1}, {7, nan}, {0, 0}, {-1, 4}}) {
    Frame(0, 0, row).stageInto(*staging);
  }
  auto d = floats(engine->hostInput("desire_pulse"), 6);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[1], 5);
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_EQ(d[3], 1);
  EXPECT_EQ(d[4], 0);
  EXPECT_EQ(d[5], 4);
}

TEST(PolicyQueues, FrameSkipOnePassesDesireRowsThrough) {
  auto engine = queuedEngine();
  auto staging = Staging::forModel(queuedSpec(1), engine);
  // Each group is a single row at this frame skip, so no maximum is taken and negative values pass
  // through as they are.
  for (float v : {1.f, 2.f, 3.f}) Frame(0, 0, {v, -v}).stageInto(*staging);
  EXPECT_EQ(floats(engine->hostInput("desire_pulse"), 6), (std::vector<float>{1, -1, 2, -2, 3, -3}));
}

TEST(PolicyQueues, ResetAndNewClient) {
  auto engine = queuedEngine();
  auto staging = Staging::forModel(queuedSpec(), engine);
  float outputs[10] = {0, 0, 0, 0, 0, 0, 0, 0, 9, 9};
  Frame(5, 5, {1, 1}).stageInto(*staging);
  Frame(5, 5, {1, 1}).stageInto(*staging);
  staging->keep(outputs, ElementType::float_);
  // A new client drops the kept features but not the queues, so two frames later the older image
  // is still that of the first frame.
  staging->newClient();
  Frame(6, 6, {1, 1}).stageInto(*staging);
  // The image history stays; the features to feed back were forgotten.
  auto img = floats(engine->hostInput("img"), 12);
  EXPECT_EQ(img[0], 5);
  EXPECT_EQ(floats(engine->hostInput("features_buffer"), 6), (std::vector<float>(6, 0)));
  staging->keep(outputs, ElementType::float_);
  // A reset clears the histories as well. The older image now reads 0 where newClient() left 5,
  // and the ones staged as desire before it no longer reach any group's maximum.
  staging->reset();
  Frame(7, 7, {}).stageInto(*staging);
  img = floats(engine->hostInput("img"), 12);
  EXPECT_EQ(img[0], 0);
  EXPECT_EQ(img[6], 7);
  EXPECT_EQ(floats(engine->hostInput("features_buffer"), 6), (std::vector<float>(6, 0)));
  EXPECT_EQ(floats(engine->hostInput("desire_pulse"), 6), (std::vector<float>(6, 0)));
}

TEST(PolicyQueues, HalfAndByteTargets) {
  auto engine = queuedEngine(ElementType::uint8, ElementType::float16);
  auto staging = Staging::forModel(queuedSpec(), engine);
  Frame(200, 100, {1.5f, 2, 3, 4, 5}).stageInto(*staging);
  auto img = static_cast<const std::uint8_t*>(engine->hostInput("img"));
  // Byte images are copied as they are, with no scaling.
  EXPECT_EQ(img[6], 200);
  auto desire = static_cast<const std::uint16_t*>(engine->hostInput("desire_pulse"));
  EXPECT_EQ(desire[4], 0x3E00);  // 1.5
  auto traffic = static_cast<const std::uint16_t*>(engine->hostInput("traffic_convention"));
  EXPECT_EQ(traffic[0], 0x4200);  // 3.0
  // These are 1.0 and 2.0 as half floats. Outputs arrive in the engine's own type, which keep() is
  // told.
  std::uint16_t outputs[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0x3C00, 0x4000};
  staging->keep(outputs, ElementType::float16);
  // Two frames are needed: the first puts the kept features in the newest row, which is not
  // gathered, and the second moves them to row 4, the last gathered one. They appear as the third
  // pair, at indexes 4 and 5.
  Frame(0, 0, {}).stageInto(*staging);
  Frame(0, 0, {}).stageInto(*staging);
  auto features = static_cast<const std::uint16_t*>(engine->hostInput("features_buffer"));
  EXPECT_EQ(features[4], 0x3C00);
  EXPECT_EQ(features[5], 0x4000);
}

// Settling is optional work between frames. Two stagings get the same frames, one settled twice
// after each and one never, and the engine inputs must stay equal byte for byte.
TEST(PolicyQueues, SettlingAfterEachFrameStagesWhatStagingAloneDoes) {
  for (ElementType type : {ElementType::float_, ElementType::uint8, ElementType::float16}) {
    for (std::int64_t frameSkip : {1, 2, 4}) {
      SCOPED_TRACE(elementName(type) + " images, frame skip " + std::to_string(frameSkip));
      auto alone = queuedEngine(type), settled = queuedEngine(type);
      auto stagingAlone = Staging::forModel(queuedSpec(frameSkip), alone);
      auto stagingSettled = Staging::forModel(queuedSpec(frameSkip), settled);
      const auto bytes = static_cast<std::size_t>(12 * elementSize(type));
      for (int k = 1; k <= 11; ++k) {
        Frame frame(static_cast<std::uint8_t>(20 * k + 7), static_cast<std::uint8_t>(250 - k), {});
        frame.warped[3] = static_cast<std::uint8_t>(k);  // rows are not all one value
        frame.stageInto(*stagingAlone);
        frame.stageInto(*stagingSettled);
        stagingSettled->settle();
        stagingSettled->settle();  // a second settle files nothing twice
        for (const char* name : {"img", "big_img"}) {
          // Compared after settling, so this also shows that settling does not disturb the window
          // the engine is reading.
          ASSERT_EQ(std::memcmp(alone->hostInput(name), settled->hostInput(name), bytes), 0) << name << " frame " << k;
        }
        // Five frames follow the reset, enough at a frame skip of 4 for the older image to go from
        // zero back to a real one.
        if (k == 6) {
          stagingAlone->reset();
          stagingSettled->reset();
        }
      }
    }
  }
}

namespace {

// The tiny queued model with image windows of `frames` images of each camera.
ModelSpec windowedSpec(std::int64_t frames, std::int64_t frameSkip) {
  auto spec = queuedSpec(frameSkip);
  // Relies on the spec listing img and big_img first. An image is six channels of one pixel, so a
  // window of 3 frames holds 18 values.
  spec.inputShapes[0].shape = spec.inputShapes[1].shape = {1, 6 * frames, 1, 1};
  return spec;
}

std::shared_ptr<FakeEngine> windowedEngine(std::int64_t frames, ElementType type) {
  return std::make_shared<FakeEngine>(
      std::vector<TensorSpec>{{"img", type, {1, 6 * frames, 1, 1}},
                              {"big_img", type, {1, 6 * frames, 1, 1}},
                              {"features_buffer", ElementType::float_, {1, 3, 2}},
                              {"desire_pulse", ElementType::float_, {1, 3, 2}},
                              {"traffic_convention", ElementType::float_, {1, 2}},
                              {"action_t", ElementType::float_, {1, 1}}},
      std::vector<TensorSpec>{{"outputs", ElementType::float_, {1, 10}}});
}

}  // namespace

// The engine reads each camera's history in place from a window of a doubled ring: whatever
// the window count, frame skip and element type, at every frame it holds the newest images in
// order, the older ones frame-skip frames apart and zero before the first frame, across many
// wrap-arounds, a reset, and with or without settling between frames.
TEST(PolicyQueues, TheImageWindowHoldsTheNewestImagesInOrder) {
  struct Case {
    std::int64_t frames, frameSkip;
    ElementType type;
  };
  const Case cases[] = {{1, 1, ElementType::float_},  {1, 3, ElementType::uint8},   {2, 1, ElementType::float16},
                        {2, 4, ElementType::float_},  {3, 2, ElementType::uint8},   {3, 3, ElementType::float16},
                        {4, 1, ElementType::float_},  {4, 2, ElementType::float16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} frames, frame skip {}, {}", c.frames, c.frameSkip, elementName(c.type)));
    const std::int64_t count = 6 * c.frames;
    auto engine = windowedEngine(c.frames, c.type);
    auto staging = Staging::forModel(windowedSpec(c.frames, c.frameSkip), engine);
    // The image of camera `camera` in frame `k` (from 1): six different whole numbers.
    auto pixel = [](std::int64_t k, int camera, std::int64_t i) {
      // Values run from 1 to 251, never 0, so a zero in the window can only mean that no image has
      // arrived for that place.
      return static_cast<std::uint8_t>((k * 13 + camera * 7 + i * 3) % 251 + 1);
    };
    std::int64_t first = 1;  // the first frame since the reset
    for (std::int64_t k = 1; k <= 40; ++k) {
      // By now each case has filled its history, so images that survived the reset would show up
      // as values where zeros are expected.
      if (k == 23) {
        staging->reset();
        first = k;
      }
      Frame frame(0, 0, {});
      for (int i = 0; i < 12; ++i) frame.warped[static_cast<std::size_t>(i)] = pixel(k, i / 6, i % 6);
      frame.stageInto(*staging);
      // Settling only on each third frame mixes settled and unsettled frames in one run.
      if (k % 3 == 0) staging->settle();
      for (int camera = 0; camera < 2; ++camera) {
        // The input is asked for again on each frame, because the window the engine reads moves
        // round the ring.
        const void* input = engine->hostInput(camera == 0 ? "img" : "big_img");
        std::vector<float> seen(static_cast<std::size_t>(count)), expected(seen.size());
        for (std::int64_t j = 0; j < count; ++j) {
          // With 3 frames, a frame skip of 2 and k = 10, the three images come from frames 6, 8
          // and 10, oldest first.
          std::int64_t from = k - (c.frames - 1 - j / 6) * c.frameSkip;
          expected[static_cast<std::size_t>(j)] = from < first ? 0 : pixel(from, camera, j % 6);
          float value = 0;
          if (c.type == ElementType::float_) value = static_cast<const float*>(input)[j];
          if (c.type == ElementType::uint8) value = static_cast<const std::uint8_t*>(input)[j];
          // Whole numbers up to 251 are exact in half precision, so the comparison can be exact
          // too.
          if (c.type == ElementType::float16) Convert::f16ToF32(static_cast<const std::uint16_t*>(input) + j, &value, 1);
          seen[static_cast<std::size_t>(j)] = value;
        }
        ASSERT_EQ(seen, expected) << "camera " << camera << ", frame " << k;
      }
    }
  }
}

namespace {

// One thing done to a staging: starting on an arriving frame, staging one, or a reset.
struct StagingOp {
  // The tables below fill these fields by position, so their order matters.
  enum Kind { prestage, stage, reset } kind;
  bool other = false;  // the step's other frame, not its own
  std::uint64_t arrivalOffset = 0;  // added to the step's arrival; 0 with `noArrival`
  std::int64_t bytes = 0;  // of the warped section in (prestage)
  bool noArrival = false;  // a stage that names no arrival (the host's warm-up, a benchmark)
};

}  // namespace

// A frame whose images the staging started on while it came in, in any pieces, stages exactly
// what the whole frame does, frame after frame. What was started for another arrival, or before
// a reset or the staging of anything else, is never used.
TEST(PolicyQueues, FramesStartedOnWhileComingInStageWhatWholeFramesDo) {
  using Op = StagingOp;
  // The byte count is measured from the start of the frame, not from the previous piece. In the
  // second case 5 and 5 again add nothing, and 9 passes the border between the cameras at byte 6.
  // A count of 32 runs past the 12 image bytes, where only the images may be taken.
  const std::vector<std::pair<std::string, std::vector<Op>>> steps = {
      {"started whole", {{Op::prestage, false, 0, 12}, {Op::stage}}},
      {"started in pieces across the cameras' border",
       {{Op::prestage, false, 0, 5}, {Op::prestage, false, 0, 5}, {Op::prestage, false, 0, 9}, {Op::stage}}},
      {"started with bytes past the images", {{Op::prestage, false, 0, 12 + 20}, {Op::stage}}},
      {"not started", {{Op::stage}}},
      {"another arrival started last", {{Op::prestage, false, 0, 7}, {Op::prestage, true, 1000, 3}, {Op::stage}}},
      {"another frame staged in between",
       {{Op::prestage, false, 0, 12}, {Op::stage, true, 0, 0, true}, {Op::stage}}},
      {"a reset in between", {{Op::prestage, false, 0, 12}, {Op::reset}, {Op::stage}}},
      {"staged without naming its arrival", {{Op::prestage, false, 0, 8}, {Op::stage, false, 0, 0, true}}},
  };
  struct Case {
    std::int64_t frames, frameSkip;
    ElementType type;
  };
  const Case cases[] = {{1, 1, ElementType::float_}, {2, 1, ElementType::float16}, {3, 2, ElementType::uint8},
                        {2, 3, ElementType::float16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} frames, frame skip {}, {}", c.frames, c.frameSkip, elementName(c.type)));
    auto wholeEngine = windowedEngine(c.frames, c.type), earlyEngine = windowedEngine(c.frames, c.type);
    auto whole = Staging::forModel(windowedSpec(c.frames, c.frameSkip), wholeEngine);
    auto early = Staging::forModel(windowedSpec(c.frames, c.frameSkip), earlyEngine);
    const auto bytes = static_cast<std::size_t>(6 * c.frames * elementSize(c.type));
    // Goes through the table three times with the same two stagings, so each step also starts from
    // the history that the others left behind.
    for (std::uint64_t k = 1; k <= 3 * steps.size(); ++k) {
      const auto& [what, ops] = steps[k % steps.size()];
      auto frameOf = [](std::uint64_t n) {
        Frame frame(0, 0, {});
        for (std::size_t i = 0; i < 12; ++i) frame.warped[i] = static_cast<std::uint8_t>((n * 13 + i * 7) % 251 + 1);
        return frame;
      };
      // The offset makes the other frame's bytes differ from the step's own, so using the wrong
      // image cannot go unnoticed.
      const Frame own = frameOf(k), other = frameOf(k + 500);
      for (const Op& op : ops) {
        const Frame& frame = op.other ? other : own;
        // Zero stands for a frame without an arrival, which is why real arrivals start at 100.
        const std::uint64_t arrival = op.noArrival ? 0 : 100 * k + op.arrivalOffset;
        switch (op.kind) {
          // Only the early staging is told ahead of time. Stages and resets go to both, which
          // keeps their histories comparable.
          case Op::prestage: early->prestage(arrival, frame.warped.data(), op.bytes); break;
          case Op::stage:
            whole->stage(frame.warped.data(), frame.packed.data());
            early->stage(frame.warped.data(), frame.packed.data(), arrival);
            break;
          case Op::reset:
            whole->reset();
            early->reset();
            break;
        }
      }
      for (const char* name : {"img", "big_img"}) {
        // The comparison covers the whole window, so a wrong image is caught now and again
        // whenever it returns as an older one.
        ASSERT_EQ(std::memcmp(wholeEngine->hostInput(name), earlyEngine->hostInput(name), bytes), 0)
            << name << ", frame " << k << ": " << what;
      }
      if (k % 4 == 0) {
        whole->settle();
        early->settle();
      }
    }
  }
}

// Each lane's slots k and k + window hold the same image: copied by settle() for rows of any
// size, one memory mapped twice for rows of whole pages (then settling copies nothing). Either
// way, the window a frame reads holds that lane's newest images in order, across wrap-arounds
// and a reset.
TEST(WindowRing, EveryWindowHoldsItsLanesNewestImagesInOrder) {
  // Asked at run time because page size differs between machines, and only rows of whole pages can
  // be mapped twice.
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  for (std::int64_t rowBytes : {std::int64_t{100}, page, 2 * page}) {
    for (std::int64_t window : {1, 2, 3}) {
      for (std::int64_t step : {1, 2, 3}) {
        SCOPED_TRACE(fmt::format("rows of {} bytes, window {}, step {}", rowBytes, window, step));
        WindowRing ring(window, step, rowBytes);
        // A window of one slot never crosses the end of its lane, so it needs no twin and is not
        // mirrored even for whole pages.
        EXPECT_EQ(ring.mirrored(), window > 1 && rowBytes % page == 0);
        const std::vector<void*> windows = ring.windows();
        // Each of the step lanes can be read from window different starts, so the list holds
        // window * step addresses and window() is an index into it.
        ASSERT_EQ(static_cast<std::int64_t>(windows.size()), window * step);
        std::int64_t first = 1;
        for (std::int64_t k = 1; k <= 4 * window * step + 3; ++k) {
          // The reset comes after two full turns of the ring, and about two more follow it. The
          // highest frame number is 4 * 9 + 3 = 39, which fits the byte used to mark a row.
          if (k == 2 * window * step + 1) {
            ring.reset();
            first = k;
          }
          // Looking up or prefetching the next slot must not move the ring: advance() has to
          // return the very same address. This is what lets an image be written before its frame
          // is staged.
          std::uint8_t* next = ring.nextSlot();
          ring.prefetchNext();
          std::uint8_t* into = ring.advance();
          ASSERT_EQ(into, next) << "frame " << k;
          std::memset(into, static_cast<int>(k), static_cast<std::size_t>(rowBytes));
          // A ring that is not mirrored needs the copy into the twin slot, or a later window that
          // crosses the end of the lane would read old bytes there.
          if (!ring.mirrored()) ring.settle();
          const auto* read = static_cast<const std::uint8_t*>(windows[static_cast<std::size_t>(ring.window())]);
          for (std::int64_t j = 0; j < window; ++j) {
            // Frames that are step apart share a lane. With window 3, step 2 and k = 9, the rows
            // hold frames 5, 7 and 9.
            const std::int64_t from = k - (window - 1 - j) * step;
            const auto* row = read + j * rowBytes;
            const std::uint8_t expected = from < first ? 0 : static_cast<std::uint8_t>(from);
            ASSERT_EQ(row[0], expected) << "frame " << k << ", row " << j;
            // The whole row was filled with one value, so its first and last byte together show a
            // row that starts at the wrong place or was copied only in part.
            ASSERT_EQ(row[rowBytes - 1], expected) << "frame " << k << ", row " << j;
          }
        }
      }
    }
  }
}

// A reset clears only what was written since the one before, yet after it every slot of every
// lane reads zero, whichever frame it came at: part of the lanes used or all of them, wrapped
// around or not, the last image settled into its twin or not, the next frame's image started
// ahead of it or not. The next drive then reads zeros where it has no image of its own yet.
TEST(WindowRing, AResetAfterAnyFrameLeavesEveryLaneZero) {
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  for (std::int64_t rowBytes : {std::int64_t{100}, page}) {
    for (std::int64_t window : {1, 2, 3}) {
      for (std::int64_t step : {1, 2, 4}) {
        WindowRing ring(window, step, rowBytes);
        const std::vector<void*> windows = ring.windows();
        std::int64_t image = 0;  // images written so far, over every drive of this ring
        // Starts with a reset of an unused ring and goes on past two full turns, so the reset
        // meets each possible position.
        for (std::int64_t frames = 0; frames <= 2 * window * step + 1; ++frames) {
          for (bool started : {false, true}) {
            for (bool settled : {false, true}) {
              SCOPED_TRACE(fmt::format("rows of {} bytes, window {}, step {}: reset after {} frames{}{}", rowBytes,
                                       window, step, frames, settled ? ", settled" : "",
                                       started ? ", the next one started" : ""));
              for (std::int64_t k = 0; k < frames; ++k) {
                // The marker runs from 1 to 250 and is never 0, so any byte left behind is seen by
                // the count of zeros.
                std::memset(ring.advance(), static_cast<int>(++image % 250 + 1), static_cast<std::size_t>(rowBytes));
                // Without settled, only the last image is left unsettled, as when a reset comes
                // straight after a stage.
                if (settled || k + 1 < frames) ring.settle();
              }
              // Writes to the next slot without advancing, as an early start on a frame does. The
              // reset has to clear this slot even though no frame has claimed it.
              if (started) std::memset(ring.nextSlot(), 0xEE, static_cast<std::size_t>(rowBytes));
              ring.reset();
              for (std::int64_t lane = 0; lane < step; ++lane) {
                // Both halves of the lane: its slots and their twins.
                const auto* bytes = static_cast<const std::uint8_t*>(windows[static_cast<std::size_t>(lane * window)]);
                const auto size = static_cast<std::size_t>(2 * window * rowBytes);
                ASSERT_EQ(std::count(bytes, bytes + size, 0), static_cast<std::ptrdiff_t>(size)) << "lane " << lane;
              }
              // The next drive's first frames read zeros before their own image.
              for (std::int64_t k = 1; k <= window * step; ++k) {
                std::memset(ring.advance(), 0x77, static_cast<std::size_t>(rowBytes));
                ring.settle();
                const auto* read = static_cast<const std::uint8_t*>(windows[static_cast<std::size_t>(ring.window())]);
                for (std::int64_t j = 0; j < window; ++j) {
                  // With window 2 and step 2, frame 3 finds frame 1 in its older row, while frame
                  // 2 would need frame 0 and must read zero.
                  const bool own = k - (window - 1 - j) * step >= 1;
                  ASSERT_EQ(read[j * rowBytes + rowBytes - 1], own ? 0x77 : 0) << "frame " << k << ", row " << j;
                }
              }
              // Leaves the ring empty for the next combination, which reuses it rather than
              // building a new one.
              ring.reset();
            }
          }
        }
      }
    }
  }
}

TEST(PolicyQueues, ConstructionRefusals) {
  auto spec = queuedSpec();
  spec.outputSlices = {};
  EXPECT_EQ(stagingFailure(spec, queuedEngine()), "a queued graph needs a hidden_state output of 2 floats to feed back");
  // The slice exists but is three floats wide, while a feature row takes two, so it is refused
  // with the same text as no slice at all.
  spec.outputSlices = {{"hidden_state", 7, 10}};
  EXPECT_EQ(stagingFailure(spec, queuedEngine()), "a queued graph needs a hidden_state output of 2 floats to feed back");

  auto noBig = std::make_shared<FakeEngine>(
      std::vector<TensorSpec>{{"img", ElementType::float_, {1, 12, 1, 1}}}, std::vector<TensorSpec>{{"outputs", ElementType::float_, {1, 10}}});
  EXPECT_EQ(stagingFailure(queuedSpec(), noBig), "the engine has no input big_img to stage");

  EXPECT_EQ(stagingFailure(queuedSpec(), queuedEngine(ElementType::int32)), "images staged as int32");
  // Every input there, the images one and a half times too wide.
  auto wideImages = std::make_shared<FakeEngine>(
      std::vector<TensorSpec>{{"img", ElementType::float_, {1, 18, 1, 1}},
                              {"big_img", ElementType::float_, {1, 18, 1, 1}},
                              {"features_buffer", ElementType::float_, {1, 3, 2}},
                              {"desire_pulse", ElementType::float_, {1, 3, 2}},
                              {"traffic_convention", ElementType::float_, {1, 2}},
                              {"action_t", ElementType::float_, {1, 1}}},
      std::vector<TensorSpec>{{"outputs", ElementType::float_, {1, 10}}});
  EXPECT_EQ(stagingFailure(queuedSpec(), wideImages), "img holds 18 values, not the 12 of 2 images");
  // Bytes are accepted for images but not for the packed values, which are floats in the request.
  EXPECT_EQ(stagingFailure(queuedSpec(), queuedEngine(ElementType::float_, ElementType::uint8)), "desire_pulse staged as uint8");
}

TEST(PolicyQueues, ReadsPastThePackedSectionAreRefusedAtBuild) {
  // The engine's traffic_convention takes 9 values, far more than the request carries.
  auto engine = std::make_shared<FakeEngine>(
      std::vector<TensorSpec>{{"img", ElementType::float_, {1, 12, 1, 1}},
                              {"big_img", ElementType::float_, {1, 12, 1, 1}},
                              {"features_buffer", ElementType::float_, {1, 3, 2}},
                              {"desire_pulse", ElementType::float_, {1, 3, 2}},
                              {"traffic_convention", ElementType::float_, {1, 9}},
                              {"action_t", ElementType::float_, {1, 1}}},
      std::vector<TensorSpec>{{"outputs", ElementType::float_, {1, 10}}});
  // The two desire floats come first, so traffic starts at byte 8. Nine floats from there would
  // end at byte 44, while the packed section has 20.
  EXPECT_EQ(stagingFailure(queuedSpec(), engine), "staging reads 36 bytes of traffic_convention at 8, past the 20 bytes of the request");
}

TEST(PolicyQueues, GathersLargerThanTheEngineInputAreRefusedAtBuild) {
  auto spec = queuedSpec();
  spec.inputShapes[0].shape = {1, 18, 1, 1};  // three frames queued, the engine takes two
  // Three images of six values make 18, checked against the engine's own size before any frame
  // could write past the buffer.
  EXPECT_EQ(stagingFailure(spec, queuedEngine()), "staging writes 18 values into img, which holds 12");
}

TEST(PolicyQueues, AHugeFrameSkipIsRefusedBeforeAllocating) {
  // Two images for each of 10^9 lanes, doubled for the twins, make 4 * 10^9 rows of six floats.
  // The largest frame skip overflows even the size calculation, so it is refused earlier with
  // another text.
  EXPECT_EQ(stagingFailure(queuedSpec(1'000'000'000), queuedEngine()),
            "an image history of 4000000000 rows of 24 bytes is more than the 256 MiB allowed");
  EXPECT_EQ(stagingFailure(queuedSpec(std::numeric_limits<std::int64_t>::max()), queuedEngine()), "the model's sizes are too large to serve");
}

TEST(PolicyQueues, TrafficConventionTakesTheEngineCountInTheQueueKind) {
  auto spec = queuedSpec();
  // The packed section is now 2 + 1 + 1 = 4 floats. The staging still reads as many traffic values
  // as the engine takes, so the second one comes from the place that also holds the action value.
  spec.inputShapes[4].shape = {1, 1};  // packed range of 1 value; the engine still takes 2
  auto engine = queuedEngine();
  auto staging = Staging::forModel(spec, engine);
  std::vector<std::uint8_t> warped(12), packed(16);
  float values[4] = {1, 2, 3, 4};
  std::memcpy(packed.data(), values, 16);
  staging->stage(warped.data(), packed.data());
  EXPECT_EQ(floats(engine->hostInput("traffic_convention"), 2), (std::vector<float>{3, 4}));
}

namespace {

// No output slices are given: a stateful model needs no hidden state fed back by the host, because
// its state goes from next_state to state inside the engine.
ModelSpec statefulSpec() {
  return {sha,
          1,
          1,
          {{"new_img", {1, 12, 1, 1}}, {"state", {1, 2}}, {"desire", {1, 2}}, {"traffic_convention", {1, 2}}, {"action_t", {1}}},
          {{"outputs", {4}}, {"next_state", {1, 2}}},
          {},
          std::nullopt};
}

std::shared_ptr<FakeEngine> statefulEngine() {
  auto f = [](std::string n, std::vector<std::int64_t> s) { return TensorSpec{std::move(n), ElementType::float_, std::move(s)}; };
  return std::make_shared<FakeEngine>(
      std::vector<TensorSpec>{f("new_img", {1, 12, 1, 1}), f("state", {1, 2}), f("desire", {1, 2}),
                              f("traffic_convention", {1, 2}), f("action_t", {1})},
      std::vector<TensorSpec>{f("outputs", {4}), f("next_state", {1, 2})});
}

}  // namespace

TEST(StateLoop, CopiesTheFrameAndLoopsTheEngine) {
  auto engine = statefulEngine();
  auto staging = Staging::forModel(statefulSpec(), engine);
  // Building the staging is what sets up the loop; the test never calls loopState() itself.
  EXPECT_EQ(engine->looped().size(), 1u);
  Frame frame(9, 4, {1, 2, 3, 4, 5});
  frame.stageInto(*staging);
  auto img = floats(engine->hostInput("new_img"), 12);
  // Both cameras go into one input in request order, so the first value comes from img and the
  // last from big_img.
  EXPECT_EQ(img[0], 9);
  EXPECT_EQ(img[11], 4);
  EXPECT_EQ(floats(engine->hostInput("desire"), 2), (std::vector<float>{1, 2}));
  EXPECT_EQ(floats(engine->hostInput("traffic_convention"), 2), (std::vector<float>{3, 4}));
  EXPECT_EQ(floats(engine->hostInput("action_t"), 1), (std::vector<float>{5}));
  engine->run();
  EXPECT_EQ(engine->parity(), 1);
  // Resetting the staging also resets the engine's state, seen here by parity going back to 0.
  staging->reset();
  EXPECT_EQ(engine->parity(), 0);
}

TEST(StateLoop, Refusals) {
  auto spec = statefulSpec();
  spec.outputShapes = {{"outputs", {4}}};
  // The engine does return next_state here; the refusal comes from the spec, which does not name
  // it.
  EXPECT_EQ(stagingFailure(spec, statefulEngine()), "the graph takes new_img but returns no next_state_ outputs");
  auto noFrame = std::make_shared<FakeEngine>(std::vector<TensorSpec>{{"state", ElementType::float_, {1, 2}}},
                                              std::vector<TensorSpec>{{"next_state", ElementType::float_, {1, 2}}});
  EXPECT_EQ(stagingFailure(statefulSpec(), noFrame), "the engine has no input new_img to stage");
  auto engine = statefulEngine();
  engine->canLoop = false;
  // The engine's own refusal reaches the caller with its text unchanged.
  EXPECT_EQ(stagingFailure(statefulSpec(), engine), "FakeEngine cannot loop state");
}

TEST(StateLoop, AFrameStartedOnWhileComingInStagesWhatTheWholeFrameDoes) {
  auto wholeEngine = statefulEngine(), earlyEngine = statefulEngine();
  auto whole = Staging::forModel(statefulSpec(), wholeEngine);
  auto early = Staging::forModel(statefulSpec(), earlyEngine);
  auto same = [&] { return floats(wholeEngine->hostInput("new_img"), 12) == floats(earlyEngine->hostInput("new_img"), 12); };
  Frame first(9, 4, {}), second(3, 8, {}), third(5, 6, {});
  first.warped[2] = 77;
  // In pieces, the last past the images.
  early->prestage(1, first.warped.data(), 5);
  // Claims 40 bytes although only 12 are images, so the copy has to stop at the end of the images.
  early->prestage(1, first.warped.data(), 40);
  whole->stage(first.warped.data(), first.packed.data());
  early->stage(first.warped.data(), first.packed.data(), 1);
  EXPECT_TRUE(same());
  // Started on, then a reset: the next stage of that arrival does it all.
  early->prestage(2, third.warped.data(), 12);
  whole->reset();
  early->reset();
  whole->stage(second.warped.data(), second.packed.data());
  // The arrival number matches the early start, but the bytes differ. Had the start survived the
  // reset, the third frame's image would be left in the input.
  early->stage(second.warped.data(), second.packed.data(), 2);
  EXPECT_TRUE(same());
  // Started for another arrival.
  early->prestage(3, third.warped.data(), 7);
  whole->stage(first.warped.data(), first.packed.data());
  // Arrival 4 does not match the 7 bytes started for arrival 3, so those bytes have to be
  // overwritten.
  early->stage(first.warped.data(), first.packed.data(), 4);
  EXPECT_TRUE(same());
}

// What an imported model is checked by before it is listed: the staging's refusals from the spec
// alone, as for an engine that takes every tensor the spec names at single precision.
TEST(Staging, CheckSpecRefusesWhatTheStagingWouldFromTheSpecAlone) {
  // Removes the name from inputs and outputs alike, so one helper serves for missing inputs and
  // for a missing next_state.
  auto without = [](ModelSpec spec, const std::string& name) {
    std::erase_if(spec.inputShapes, [&](const NamedShape& s) { return s.name == name; });
    std::erase_if(spec.outputShapes, [&](const NamedShape& s) { return s.name == name; });
    return spec;
  };
  // Changes inputs only; a name that is not found leaves the spec as it was.
  auto reshaped = [](ModelSpec spec, const std::string& name, std::vector<std::int64_t> shape) {
    for (auto& input : spec.inputShapes) {
      if (input.name == name) input.shape = shape;
    }
    return spec;
  };
  ModelSpec noSlices = queuedSpec();
  noSlices.outputSlices = {};
  using Kind = StagingError::Kind;
  struct Case {
    const char* name;
    ModelSpec spec;
    std::optional<Kind> kind;  // none: staged
    std::string text;
  };
  // Each case differs from a good spec in one respect. In the case without a fixed size, 2 images
  // * frame skip 2 * 2 for the twins give the 8 rows of 0 bytes in the text, so an empty row is
  // refused with the same message as one that is too large.
  const std::vector<Case> cases{
      {"the tiny queued model", queuedSpec(), std::nullopt, ""},
      {"the tiny queued model at frame skip 4", queuedSpec(4), std::nullopt, ""},
      {"the stateful model", statefulSpec(), std::nullopt, ""},
      {"no big_img", without(queuedSpec(), "big_img"), Kind::missingInput, "the engine has no input big_img to stage"},
      {"no action_t", without(queuedSpec(), "action_t"), Kind::missingInput, "the engine has no input action_t to stage"},
      {"no hidden_state slice", noSlices, Kind::noHiddenState,
       "a queued graph needs a hidden_state output of 2 floats to feed back"},
      {"images of 13 values for 2 frames", reshaped(reshaped(queuedSpec(), "img", {1, 13, 1, 1}), "big_img", {1, 13, 1, 1}),
       Kind::badSize, "img holds 13 values, not the 12 of 2 images"},
      {"images of no fixed size", reshaped(reshaped(queuedSpec(), "img", {1, 12, 0, 0}), "big_img", {1, 12, 0, 0}),
       Kind::badSize, "an image history of 8 rows of 0 bytes is more than the 256 MiB allowed"},
      {"a stateful model that returns no state", without(statefulSpec(), "next_state"), Kind::noStatePairs,
       "the graph takes new_img but returns no next_state_ outputs"},
      {"a stateful model without desire", without(statefulSpec(), "desire"), Kind::missingInput,
       "the engine has no input desire to stage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Staging::checkSpec(c.spec);
      // Reached only when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_FALSE(c.kind) << "staged";
    } catch (const StagingError& e) {
      ASSERT_TRUE(c.kind) << e.what();
      EXPECT_EQ(e.kind(), *c.kind);
      EXPECT_EQ(e.what(), c.text);
      // The spaces around the name make the match whole: img alone would otherwise also be found
      // inside big_img.
      if (e.kind() == Kind::missingInput) EXPECT_TRUE(c.text.find(" " + e.input() + " ") != std::string::npos);
    }
  }
}
