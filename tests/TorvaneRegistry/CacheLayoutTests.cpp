/*
 * Checks how the cache folder names, lists, prunes and sweeps what it holds. The tests that touch
 * the disk do so in a temporary folder: they lay out files with write, set ages with setModified
 * where age decides, run one operation of CacheLayout or EngineCache, and compare what is left.
 * Names carry much of the meaning here. The first 16 digits of a digest tie a model to its engine
 * artifacts, a tag separates builds, and a process id in a temporary name tells whether its writer
 * still runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/LFS.h"
#include "TorvaneRegistry/RegistryError.h"
#include "fakes/TempFolder.h"
#include "support/OtherUsers.h"

using namespace torvane::registry;
namespace fs = std::filesystem;

namespace {

// Two valid 64-digit digests that agree in their first 16 digits, the part that file names are
// made from, and differ after it.
const std::string shaA = std::string(16, 'a') + std::string(48, '1');
const std::string shaA2 = std::string(16, 'a') + std::string(48, '2');

// Creates the parent folders too, so a test can name a nested path at once. The stream is a
// temporary and closes at the end of its statement, so the bytes are on disk before the next line
// runs.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets access and modification time alike, in whole seconds; the cast drops any fraction. Call it
// after the last write to a file, or after the last entry is added to a folder, because either one
// moves the time again.
void setModified(const fs::path& path, double seconds) {
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_usec = times[1].tv_usec = 0;
  ::utimes(path.c_str(), times);
}

}  // namespace

TEST(RegistryError, KindsAndTexts) {
  EXPECT_TRUE(RegistryError::network("x").isNetwork());
  for (auto e : {RegistryError::registry("x"), RegistryError::verify("x"), RegistryError::cancelled("x"), RegistryError::invalidIdentity()}) {
    EXPECT_FALSE(e.isNetwork());
  }
  // Equality covers the kind and the text, so this pins the exact message as well.
  EXPECT_EQ(RegistryError::invalidIdentity(),
            RegistryError(RegistryError::Kind::invalidIdentity, "model identity must be a lowercase SHA-256 digest"));
  const RegistryError cancelled(RegistryError::Kind::cancelled, "download cancelled");
  EXPECT_STREQ(cancelled.what(), "download cancelled");
  EXPECT_STREQ(pythonName(cancelled.kind()), "RegistryError");
  EXPECT_STREQ(pythonName(RegistryError::Kind::invalidIdentity), "ValueError");
  // The same text under another kind is another error.
  EXPECT_NE(RegistryError::registry("x"), RegistryError::network("x"));
}

TEST(CacheLayout, NamesAndIdentities) {
  const CacheLayout layout("/cache");
  EXPECT_EQ(layout.models(), fs::path("/cache/models"));
  EXPECT_EQ(layout.indexURL(), fs::path("/cache/registry/index.json"));
  EXPECT_EQ(layout.localModelsURL(), fs::path("/cache/registry/local-models.json"));
  EXPECT_EQ(layout.lastLoadedURL(), fs::path("/cache/last-loaded.json"));
  EXPECT_EQ(layout.pickURL(), fs::path("/cache/pick.json"));
  EXPECT_EQ(layout.formerRegistryFiles(), (std::vector<fs::path>{"/cache/registry/catalog.json", "/cache/registry/pointers.json"}));
  // Both digests lead to one file, so a name alone does not prove which model a file holds.
  EXPECT_EQ(layout.modelPath(shaA), layout.modelPath(shaA2));
  EXPECT_EQ(layout.modelPath(shaA), fs::path("/cache/models/aaaaaaaaaaaaaaaa.onnx"));
  std::string upper = shaA;
  // Position 20 lies beyond the 16 digits used in the name, so the refusals below show that the
  // whole digest is checked, not just the part that reaches the path.
  upper[20] = 'A';
  EXPECT_FALSE(CacheLayout::isSHA256(upper));
  EXPECT_FALSE(CacheLayout::isSHA256(shaA.substr(1)));
  EXPECT_FALSE(CacheLayout::isSHA256(shaA + "a"));
  // This has the right length, 64 bytes, and fails only because the bytes are not hexadecimal
  // digits.
  EXPECT_FALSE(CacheLayout::isSHA256(std::string(32, '\xc3') + std::string(32, '\xa9')));
  EXPECT_TRUE(CacheLayout::isRef(std::string(40, 'f')));
  EXPECT_FALSE(CacheLayout::isRef(std::string(41, 'f')));
  EXPECT_THROW(layout.modelPath(upper), RegistryError);
}

// The rules are those of Python's pathlib: a leading dot starts a name and not a suffix, and a
// trailing dot gives no suffix.
TEST(CacheLayout, PythonPathStemsAndSuffixes) {
  EXPECT_EQ(PythonPath::suffix("model.onnx"), ".onnx");
  EXPECT_EQ(PythonPath::suffix("a.b.c"), ".c");
  EXPECT_EQ(PythonPath::stem("a.b.c"), "a.b");
  EXPECT_EQ(PythonPath::suffix(".onnx"), "");
  EXPECT_EQ(PythonPath::suffix("name."), "");
  // Only the last suffix is replaced. A tag may itself hold a dot, as "t1.x" does below, and has
  // to survive when the sidecar's name is made from the artifact's.
  EXPECT_EQ(PythonPath::withSuffix("x.1.ortcache", ".json"), "x.1.json");
  EXPECT_EQ(PythonPath::path("/a/b/"), "/a/b");
  EXPECT_EQ(PythonPath::path("/"), "/");
}

TEST(CacheLayout, EngineEntriesAndInventory) {
  fakes::TempFolder root("registry-cache");
  EngineCache cache(CacheLayout(root.path()), "t1.x", ".ortcache", "ort");
  const CacheEntry entry = cache.entry(shaA);
  EXPECT_EQ(entry.path.filename(), "aaaaaaaaaaaaaaaa.t1.x.ortcache");
  EXPECT_EQ(entry.metaPath.filename(), "aaaaaaaaaaaaaaaa.t1.x.json");
  EXPECT_FALSE(entry.exists());
  // An artifact may be a folder as well as a file. The entry counts as existing only once a
  // regular sidecar file stands beside it.
  fs::create_directories(entry.path);
  fs::create_directories(entry.metaPath);
  EXPECT_FALSE(entry.exists()) << "a folder in the sidecar's place";
  fs::remove(entry.metaPath);
  write(entry.metaPath, "{\"spec\": {\"sha256\": \"" + shaA + "\"}}");
  EXPECT_TRUE(entry.exists());
  // A sidecar of another tag, one without artifact, one in upper case.
  write(root / "engines/bbbbbbbbbbbbbbbb.t2.json", "{\"spec\": {\"sha256\": \"" + std::string(64, 'b') + "\"}}");
  // This artifact has its sidecar, so its tag alone, t2 against the cache's t1.x, keeps it out of
  // the inventory.
  write(root / "engines/bbbbbbbbbbbbbbbb.t2.ortcache", "x");
  write(root / "engines/cccccccccccccccc.t1.x.json", "{\"spec\": {\"sha256\": \"" + std::string(64, 'c') + "\"}}");
  EXPECT_EQ(cache.inventory(), std::vector<std::string>{shaA});
  // Removal takes the artifact, here a folder, together with its sidecar.
  entry.remove();
  EXPECT_FALSE(fs::exists(entry.path));
  EXPECT_FALSE(fs::exists(entry.metaPath));
}

TEST(CacheLayout, LastLoadedRecord) {
  fakes::TempFolder root("registry-cache");
  EngineCache cache(CacheLayout(root.path()), "t", ".ortcache", "ort");
  cache.rememberLoaded(shaA, 3);
  std::ifstream in(root / "last-loaded.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The text is compared byte for byte, so the order of the keys and the spaces after colons and
  // commas are part of the format.
  EXPECT_EQ(text, "{\"sha256\": \"" + shaA + "\", \"frame_skip\": 3, \"backend\": \"ort\"}");
  EXPECT_EQ(cache.lastLoaded(), (LastLoaded{shaA, 3}));
  // Each body is paired with the frame skip expected from it. Numbers go through a Python-like
  // conversion, so 2.9 becomes 2 and the text "2" is accepted. A null skip, a missing digest or
  // text that is not JSON gives no record at all instead of an error.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"{\"sha256\": \"" + shaA + "\", \"frame_skip\": 2.9}", 2},
      {"{\"sha256\": \"" + shaA + "\", \"frame_skip\": \"2\"}", 2},
      {"{\"sha256\": \"" + shaA + "\", \"frame_skip\": null}", std::nullopt},
      {"{\"frame_skip\": 1}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, skip] : cases) {
    write(root / "last-loaded.json", body);
    auto last = cache.lastLoaded();
    EXPECT_EQ(last ? std::optional(last->frameSkip) : std::nullopt, skip) << body;
  }
}

TEST(CacheLayout, PruneKeepsTheNewestAndTheSmallerNameOnTies) {
  fakes::TempFolder root("registry-cache");
  EngineCache cache(CacheLayout(root.path()), "t", ".ortcache", "ort");
  const fs::path engines = root / "engines";
  const std::pair<std::string, double> artifacts[] = {{"a.t.ortcache", 30}, {"b.t.ortcache", 20}, {"c.t.ortcache", 20}};
  // Lays out all three artifacts with their sidecars afresh, so the second prune does not depend
  // on what the first one removed. Ages are set on the artifacts alone.
  auto make = [&] {
    for (const auto& [name, time] : artifacts) {
      write(engines / name, "x");
      write(engines / PythonPath::withSuffix(name, ".json"), "{}");
      setModified(engines / name, 1'000'000 + time);
    }
  };
  make();
  // With room for two, a (30) is the newest, and b and c tie at 20. The smaller name wins the tie,
  // so c goes along with its sidecar.
  cache.prune(2, std::nullopt);
  EXPECT_TRUE(fs::exists(engines / "a.t.ortcache"));
  EXPECT_TRUE(fs::exists(engines / "b.t.ortcache"));
  EXPECT_FALSE(fs::exists(engines / "c.t.ortcache"));
  EXPECT_FALSE(fs::exists(engines / "c.t.json"));
  make();
  // The path passed in is kept whatever its age and uses up the one place, so even a, the newest,
  // is removed.
  cache.prune(1, engines / "c.t.ortcache");
  EXPECT_EQ(Files::names(engines), (std::vector<std::string>{"c.t.json", "c.t.ortcache"}));
}

TEST(CacheLayout, SweepRemovesOnlyOldBuildFolders) {
  fakes::TempFolder root("registry-cache");
  const CacheLayout layout(root.path());
  const double now = static_cast<double>(::time(nullptr));
  fs::create_directories(root / "engines/tmpold");
  fs::create_directories(root / "engines/tmpyoung");
  write(root / "engines/tmpfile", "x");
  // The limit below is 21600 seconds: 21700 is past it and 21000 is not. The plain file is far
  // older than both and stays, since the sweep takes folders only.
  setModified(root / "engines/tmpold", now - 21700);
  setModified(root / "engines/tmpyoung", now - 21000);
  setModified(root / "engines/tmpfile", now - 50000);
  layout.sweepTemp(21600);
  EXPECT_EQ(Files::names(root / "engines"), (std::vector<std::string>{"tmpfile", "tmpyoung"}));
}

TEST(CacheLayout, TheSweepRemovesTheBuildFoldersOfEndedProcessesAndCountsTheRest) {
  fakes::TempFolder root("registry-builds");
  const CacheLayout layout(root.path());
  const double now = static_cast<double>(::time(nullptr));
  // The name of a build folder starts with the id of the process that writes it. This one belongs
  // to a process that has ended, the next to the test itself, which is sure to be running.
  const std::string ended = "tmp" + std::to_string(testing_support::endedProcess()) + "-0A1B2C3D";
  const std::string running = "tmp" + std::to_string(::getpid()) + "-0A1B2C3D";
  write(root / "engines" / ended / "artifact" / "model.onnx", "left by a kill");
  write(root / "engines" / running / "artifact" / "model.onnx", "building");
  setModified(root / "engines" / running, now - 50000);  // however long a build takes
  fs::create_directories(root / "engines/tmpDEADBEEF");
  EXPECT_EQ(CacheLayout::buildWriter(running), ::getpid());
  EXPECT_EQ(CacheLayout::buildWriter("tmpDEADBEEF"), std::nullopt);
  // "DEAD" stands where the process id would be but is not a decimal number, so the name gives no
  // writer.
  EXPECT_EQ(CacheLayout::buildWriter("tmpDEAD-BEEF"), std::nullopt);
  // Unfinished builds of ended and running writers both count: 14 bytes of "left by a kill" and 8
  // of "building".
  EXPECT_EQ(layout.buildBytes(), 14 + 8);
  layout.sweepTemp(21600);
  // The ended writer's folder goes although it is new, and the running one stays although it looks
  // 50000 seconds old. Age decides only for the folder that names no writer, and that one is still
  // young.
  EXPECT_EQ(Files::names(root / "engines"), (std::vector<std::string>{running, "tmpDEADBEEF"}));
  EXPECT_EQ(layout.buildBytes(), 8);
  layout.sweepTemp(0);  // one that names no writer goes at the cache's opening
  EXPECT_EQ(Files::names(root / "engines"), (std::vector<std::string>{running}));
}

TEST(CacheLayout, TheSweepRemovesWhatKilledTransfersLeftAndKeepsRunningOnes) {
  fakes::TempFolder root("registry-parts");
  const CacheLayout layout(root.path());
  const std::string model = std::string(16, 'a') + ".onnx";
  const std::string ended = std::to_string(testing_support::endedProcess());
  // The name is made by the code under test in this process, so it belongs to a running writer and
  // has to outlast the sweep.
  const Path running = LFS::partPath(root / "models" / model);
  write(running, "running");
  // Three leftovers: one names an ended process, one has a random part but no process id, and one
  // has neither. All go at once, with no age limit.
  for (const std::string& name : {model + "." + ended + "-0123456789ab.part", model + ".0123456789ab.part", model + ".part"}) {
    write(root / "models" / name, "left");
  }
  write(root / "models" / model, "whole");
  layout.sweepParts();
  EXPECT_EQ(Files::names(root / "models"), (std::vector<std::string>{model, running.filename().string()}));
}

TEST(Files, StatusSizesNamesAndRemoval) {
  fakes::TempFolder root("registry-files");
  EXPECT_FALSE(Files::status(root / "missing"));
  fs::create_symlink(root / "nowhere", root / "dangling");
  // A link whose target is missing counts as missing, because the check follows links.
  EXPECT_FALSE(Files::exists(root / "dangling"));
  EXPECT_EQ(Files::size(root / "missing"), 0);
  fs::create_directories(root / "tree/sub");
  // Sizes add up the bytes of files. A folder adds nothing of its own, so the tree below comes to
  // 10 + 5 = 15.
  EXPECT_EQ(Files::size(root / "tree"), 0);
  write(root / "tree/ten", "0123456789");
  write(root / "tree/sub/five", "01234");
  EXPECT_EQ(Files::size(root / "tree"), 15);
  EXPECT_NO_THROW(Files::removeFile(root / "missing"));
  EXPECT_TRUE(Files::names(root / "missing").empty());
  for (const char* name : {"b", "B", "a", "ab"}) write(root / "order" / name, "");
  // Names are sorted by byte: capitals come before small letters, and "a" before the longer "ab".
  // Other tests compare whole lists and rely on this order.
  EXPECT_EQ(Files::names(root / "order"), (std::vector<std::string>{"B", "a", "ab", "b"}));
  write(root / "bad.json", "{nope");
  // Malformed JSON reads as no value and does not throw.
  EXPECT_FALSE(Files::readJSON(root / "bad.json"));
}
