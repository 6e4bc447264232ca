// An artifact outlives a power cut or a kill: every file and folder inside it is flushed where it
// was built, then its sidecar, and only then does it take its name, so that a later start finds
// either no artifact or a whole one. A placing held back until the engine serves flushes nothing
// before, and leaves until then the build folder, which the next start sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "TorvaneORT/OrtArtifact.h"
#include "TorvaneORT/OrtBackend.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "platform/Files.h"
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
// its own; its sidecar names the build's `generation`.
Built build(const fs::path& engines, const fs::path& model, int generation = 1) {
  fs::path artifact = engines / "model.ortcache";
  server::Artifact::build(artifact, Value::object(), [](auto&&...) {}, [&](const fs::path& at) {
    PlainPreparer().prepare(model, at, server::PreparationLayout::plain, {});
    OrtArtifact::writeManifest({Value::parse(R"({"model":"model.onnx","cache":"cache"})")}, at);
    fs::create_directories(at / "cache");
    std::ofstream(at / "cache" / "compiled.bin") << "compiled";
    Value meta = Value::object();
    meta["prepare"] = version;
    meta["generation"] = generation;
    return meta;
  });
  return {artifact, {artifact / "model.onnx", artifact / "sessions.json", artifact / "cache" / "compiled.bin"}};
}

fs::path model(const fs::path& folder) {
  std::ofstream(folder / "model.onnx", std::ios::binary) << std::string(100'000, 'o');
  return folder / "model.onnx";
}

// Where `path` lies inside the artifact a build folder beside it holds ("." for the artifact
// itself), or none when it lies elsewhere.
std::optional<fs::path> inBuildFolder(const fs::path& path, const fs::path& engines) {
  const fs::path relative = path.lexically_relative(engines);
  auto part = relative.begin();
  if (part == relative.end() || part->string().rfind("tmp", 0) != 0) return std::nullopt;
  if (++part == relative.end() || *part != "artifact") return std::nullopt;
  fs::path rest = ".";
  for (++part; part != relative.end(); ++part) rest /= *part;
  return rest.lexically_normal();
}

// Every file and folder of the artifact flushed where it was built, then the sidecar's bytes and
// the engines folder holding the sidecar's name, and only after all of them the engines folder
// holding the artifact's name: whatever a kill or a power cut leaves, the artifact has no name
// without them.
void expectPlacedWhole(const std::vector<flushes::Flush>& log, const Built& built) {
  const fs::path artifact = fs::weakly_canonical(built.artifact);
  const fs::path engines = artifact.parent_path();
  ASSERT_FALSE(log.empty());
  const auto& named = log.back();
  EXPECT_TRUE(named.folder && named.path == engines &&
              std::find(named.names.begin(), named.names.end(), artifact.filename()) != named.names.end())
      << "the last flush is not the artifact's name";
  const std::vector<flushes::Flush> before(log.begin(), log.end() - 1);
  const auto flushedBuilt = [&](const fs::path& inside, bool folder) {
    return std::any_of(before.begin(), before.end(), [&](const auto& f) {
      return f.folder == folder && inBuildFolder(f.path, engines) == inside.lexically_normal();
    });
  };
  for (const auto& file : built.files) EXPECT_TRUE(flushedBuilt(file.lexically_relative(built.artifact), false)) << file;
  for (const char* folder : {"cache", "."}) EXPECT_TRUE(flushedBuilt(folder, true)) << folder;
  // The sidecar's bytes (under a temporary name in the build folder), then the engines folder
  // holding its name.
  const fs::path sidecar = fs::weakly_canonical(server::Artifact::sidecarURL(built.artifact));
  auto bytes = std::find_if(before.begin(), before.end(), [&](const auto& f) {
    return !f.folder && f.path.filename().string().find("sidecar.json") != std::string::npos &&
           inBuildFolder(f.path.parent_path() / "artifact", engines);
  });
  ASSERT_NE(bytes, before.end()) << "the sidecar's bytes were not flushed";
  EXPECT_TRUE(std::any_of(bytes + 1, before.end(), [&](const auto& f) {
    return f.folder && f.path == engines &&
           std::find(f.names.begin(), f.names.end(), sidecar.filename()) != f.names.end();
  })) << "the sidecar's name was not flushed";
}

// The build folders in `engines`.
std::vector<fs::path> buildFolders(const fs::path& engines) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(engines)) {
    if (entry.path().filename().string().rfind("tmp", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

TEST(ArtifactDurability, ABuildFlushesItsFilesAndItsSidecarBeforeItTakesItsName) {
  testing_support::TempFolder folder("ort-durable");
  fs::create_directories(folder / "engines");
  auto source = model(folder.path());
  flushes::take();
  auto built = build(folder / "engines", source);
  expectPlacedWhole(flushes::take(), built);
  EXPECT_NO_THROW(OrtArtifact::open(built.artifact, version));
  EXPECT_TRUE(buildFolders(folder / "engines").empty());
}

TEST(ArtifactDurability, AHeldBackPlacingFlushesNothingUntilFinishedAndLeavesTheOldArtifactAsItWas) {
  testing_support::TempFolder folder("ort-durable");
  fs::create_directories(folder / "engines");
  auto source = model(folder.path());
  // An old artifact in its place, which the build replaces.
  build(folder / "engines", source);
  const std::string oldSidecar = platform::readFile(server::Artifact::sidecarURL(folder / "engines" / "model.ortcache"));
  flushes::take();
  server::Artifact::DeferredSeal seal;
  auto built = seal.collect([&] { return build(folder / "engines", source, 2); });
  ASSERT_TRUE(seal.pending());
  EXPECT_TRUE(flushes::take().empty());
  // What a kill or a power cut now leaves: the old artifact as it was, and the new one in a
  // build folder named after this process, which a start sweeps once it has ended.
  EXPECT_EQ(platform::readFile(server::Artifact::sidecarURL(built.artifact)), oldSidecar);
  EXPECT_NO_THROW(OrtArtifact::open(built.artifact, version));
  const auto folders = buildFolders(folder / "engines");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(platform::processIdIn(folders.front().filename().string().substr(3)), ::getpid());

  seal.finish();
  EXPECT_FALSE(seal.pending());
  expectPlacedWhole(flushes::take(), built);
  EXPECT_NO_THROW(OrtArtifact::open(built.artifact, version));
  EXPECT_NE(platform::readFile(server::Artifact::sidecarURL(built.artifact)), oldSidecar);
  EXPECT_TRUE(buildFolders(folder / "engines").empty());
}

TEST(ArtifactDurability, AHeldBackPlacingNeverFinishedLeavesNoBuildFolder) {
  testing_support::TempFolder folder("ort-durable");
  fs::create_directories(folder / "engines");
  auto source = model(folder.path());
  {
    server::Artifact::DeferredSeal seal;
    seal.collect([&] { return build(folder / "engines", source); });
    ASSERT_TRUE(seal.pending());
  }
  EXPECT_TRUE(fs::is_empty(folder / "engines"));
}

}  // namespace
}  // namespace torvane::ort
