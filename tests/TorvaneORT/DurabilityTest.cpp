// The pass-through preparation's artifact outlives a power cut: its copy of the model is flushed,
// then the folder that names it, before the artifact is moved into place.
#include <gtest/gtest.h>

#include <fstream>

#include "TorvaneORT/OrtBackend.h"
#include "support/FlushLog.h"
#include "support/TempFolder.h"

namespace torvane::ort {
namespace {

namespace flushes = testing_support::flushes;

TEST(PassThroughPreparation, TheCopiedModelIsFlushedWithItsName) {
  testing_support::TempFolder folder("ort-durable");
  std::ofstream(folder / "model.onnx", std::ios::binary) << std::string(100'000, 'o');
  flushes::take();
  PlainPreparer().prepare(folder / "model.onnx", folder / "artifact", server::PreparationLayout::plain, {});
  EXPECT_TRUE(flushes::flushedInPlace(flushes::take(), folder / "artifact" / "model.onnx"));
}

}  // namespace
}  // namespace torvane::ort
