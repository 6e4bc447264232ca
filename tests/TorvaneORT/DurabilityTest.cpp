// An artifact outlives a power cut or a kill: every file and folder inside it is flushed, then
// the folder that names it, and only then is its sidecar written, the record a later start
// trusts. A seal held back until the engine serves flushes nothing before, and what it leaves
// until then is an artifact the next start rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "TorvaneORT/OrtArtifact.h"
#include "TorvaneORT/OrtBackend.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "support/FlushLog.h"
#include "support/TempFolder.h"

namespace torvane::ort {
namespace {

namespace fs = std::filesystem;
namespace flushes = testing_support::flushes;
using platform::json::Value;

constexpr std::int64_t version = 5;

struct Built {
  fs::path artifact;
  std::vector<fs::path> files;
};

// An artifact as the pass-through preparation makes it, with a runtime cache in a folder of
// its own.
Built build(const fs::path& engines, const fs::path& model) {
  fs::path artifact = engines / "model.ortcache";
  server::Artifact::build(artifact, Value::object(), [](auto&&...) {}, [&](const fs::path& at) {
    PlainPreparer().prepare(model, at, server::PreparationLayout::plain, {});
    OrtArtifact::writeManifest({Value::parse(R"({"model":"model.onnx","cache":"cache"})")}, at);
    fs::create_directories(at / "cache");
    std::ofstream(at / "cache" / "compiled.bin") << "compiled";
    Value meta = Value::object();
    meta["prepare"] = version;
    return meta;
  });
  return {artifact, {artifact / "model.onnx", artifact / "sessions.json", artifact / "cache" / "compiled.bin"}};
}

fs::path model(const fs::path& folder) {
  std::ofstream(folder / "model.onnx", std::ios::binary) << std::string(100'000, 'o');
  return folder / "model.onnx";
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Every file and folder of the artifact flushed, then the engines folder holding its name,
// and only after all of them the sidecar's bytes, then its name.
void expectSealed(const std::vector<flushes::Flush>& log, const Built& built) {
  const fs::path artifact = fs::weakly_canonical(built.artifact);
  const fs::path engines = artifact.parent_path();
  for (const auto& file : built.files) EXPECT_TRUE(flushes::flushedInPlace(log, file)) << file;
  for (const auto& folder : {artifact / "cache", artifact}) {
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& f) { return f.folder && f.path == folder; }))
        << folder;
  }
  auto sidecarBytes = std::find_if(log.begin(), log.end(), [&](const auto& f) {
    return !f.folder && f.path.parent_path() == engines;
  });
  ASSERT_NE(sidecarBytes, log.end());
  EXPECT_TRUE(std::none_of(sidecarBytes, log.end(), [&](const auto& f) { return inside(f.path, artifact) || f.path == artifact; }));
  EXPECT_TRUE(std::any_of(log.begin(), sidecarBytes, [&](const auto& f) {
    return f.folder && f.path == engines && std::find(f.names.begin(), f.names.end(), artifact.filename()) != f.names.end();
  }));
  EXPECT_TRUE(flushes::flushedInPlace(std::vector<flushes::Flush>(sidecarBytes, log.end()),
                                      server::Artifact::sidecarURL(built.artifact)));
}

TEST(ArtifactDurability, ABuildFlushesItsFilesThenWritesItsSidecar) {
  testing_support::TempFolder folder("ort-durable");
  fs::create_directories(folder / "engines");
  auto source = model(folder.path());
  flushes::take();
  auto built = build(folder / "engines", source);
  expectSealed(flushes::take(), built);
  EXPECT_NO_THROW(OrtArtifact::open(built.artifact, version));
}

TEST(ArtifactDurability, AHeldBackSealFlushesNothingUntilFinishedAndLeavesNothingTrusted) {
  testing_support::TempFolder folder("ort-durable");
  fs::create_directories(folder / "engines");
  auto source = model(folder.path());
  // An old artifact in its place, which the build replaces.
  build(folder / "engines", source);
  flushes::take();
  server::Artifact::DeferredSeal seal;
  auto built = seal.collect([&] { return build(folder / "engines", source); });
  ASSERT_TRUE(seal.pending());
  // Only the old sidecar's removal, before the new files take its name.
  auto before = flushes::take();
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [&](const auto& f) {
    return f.folder && f.path == fs::weakly_canonical(folder / "engines");
  }));
  // What a kill or a power cut now leaves: no sidecar, an artifact the next start rebuilds.
  EXPECT_FALSE(fs::exists(server::Artifact::sidecarURL(built.artifact)));
  EXPECT_THROW(OrtArtifact::open(built.artifact, version), server::ArtifactInvalid);

  seal.finish();
  EXPECT_FALSE(seal.pending());
  expectSealed(flushes::take(), built);
  EXPECT_NO_THROW(OrtArtifact::open(built.artifact, version));
}

}  // namespace
}  // namespace torvane::ort
