/*
 * Checks the on-disk cache of prepared artifacts and downloaded models: its paths, its inventory,
 * its record of the last loaded model, and its clean-up. An artifact counts as whole when its
 * folder and its JSON sidecar both exist; inventory, opening and pruning build on that pair.
 * Clean-up happens when a ServerCache is constructed, which settles what ended processes left
 * behind, and in the explicit calls sweepTemp() and prune(). So the tests take care whether they
 * create files before or after constructing the cache. Several caches with different backends may
 * share one root, and clean-up by one must leave the others' whole artifacts alone.
 */
#include "TorvaneServer/Host/ServerCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "fakes/TorvaneFakeBackend.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "support/OtherUsers.h"
#include "support/TempFolder.h"

using namespace torvane::server;
using namespace torvane::server::testing;
namespace fs = std::filesystem;

namespace {

// The first 16 characters differ from the rest, so a name cut at the wrong length or taken from
// the wrong end is noticed.
const std::string shaA = std::string(16, 'a') + std::string(48, '1');

// A backend with another name and suffix, whose artifacts share the engines folder.
class OtherBackend : public FakeBackend {
 public:
  // Name and suffix are what set its artifacts apart from those of FakeBackend in the same folder.
  std::string name() const override { return "other"; }
  std::string suffix() const override { return ".other"; }
};

// An artifact folder with its sidecar naming its model, aged by `age`.
CacheEntry makeArtifact(const ServerCache& cache, const std::string& sha, std::chrono::seconds age) {
  CacheEntry entry = cache.entry(sha);
  fs::create_directories(entry.path);
  std::ofstream(entry.metaPath) << R"({"spec":{"sha256":")" << sha << R"("}})";
  // The time is set on the artifact folder, not the sidecar, and prune's order rests on it. It
  // comes last because adding a file to the folder afterwards would renew it.
  fs::last_write_time(entry.path, fs::file_time_type::clock::now() - age);
  return entry;
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST(ServerCache, CreatesTheRootAndItsWorkingFolders) {
  testing_support::TempFolder folder;
  fs::path root = folder / "deep" / "cache";
  ServerCache cache(root, std::make_shared<FakeBackend>());
  EXPECT_TRUE(fs::is_directory(root / "engines"));
  EXPECT_TRUE(fs::is_directory(root / "models"));
  EXPECT_EQ(cache.layout().pickURL(), root / "pick.json");
}

TEST(ServerCache, FailsWhenAFolderCannotBeMade) {
  testing_support::TempFolder folder;
  // A regular file stands where a parent folder is needed, so creation fails. The constructor must
  // throw, since every later operation relies on the folders.
  std::ofstream(folder / "file") << "x";
  EXPECT_THROW(ServerCache(folder / "file" / "cache", std::make_shared<FakeBackend>()), std::system_error);
}

TEST(ServerCache, EntriesAndModelPlacesRefuseMalformedDigests) {
  testing_support::TempFolder folder;
  auto backend = std::make_shared<FakeBackend>();
  ServerCache cache(folder.path(), backend);
  CacheEntry entry = cache.entry(shaA);
  // Names use the first 16 digits of the digest plus the backend's tag; artifact and sidecar
  // differ only in the ending.
  std::string key = shaA.substr(0, 16) + "." + backend->tag();
  EXPECT_EQ(entry.path, folder / "engines" / (key + ".fake"));
  EXPECT_EQ(entry.metaPath, folder / "engines" / (key + ".json"));
  EXPECT_EQ(cache.modelPath(shaA), folder / "models" / (shaA.substr(0, 16) + ".onnx"));
  EXPECT_EQ(cache.entry(Request(shaA, 10, 4)), entry);
  EXPECT_EQ(cache.modelPath(Request(shaA, 10, 4)), cache.modelPath(shaA));
  // The digest becomes part of a path, so anything but 64 lower-case hex digits is refused before
  // a path is built: a traversal, a short text, upper case, and one digit too few.
  for (const std::string& bad : std::vector<std::string>{"../../etc/passwd", "x", std::string(64, 'A'), std::string(63, 'a')}) {
    EXPECT_THROW(cache.entry(bad), torvane::registry::RegistryError) << bad;
    EXPECT_THROW(cache.modelPath(bad), torvane::registry::RegistryError) << bad;
  }
}

TEST(ServerCache, InventoryListsOnlyCompleteEntriesOfThisBackend) {
  testing_support::TempFolder folder;
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>());
  EXPECT_TRUE(cache.inventory().empty());
  const std::string shaB = std::string(64, 'b'), shaC = std::string(64, 'c');
  // B is made before A, yet the list must come out sorted. File names hold 16 digits, so the full
  // digests have to come from the sidecars.
  makeArtifact(cache, shaB, std::chrono::seconds(1));
  makeArtifact(cache, shaA, std::chrono::seconds(1));
  // A sidecar whose artifact is gone is not listed.
  CacheEntry orphan = makeArtifact(cache, shaC, std::chrono::seconds(1));
  fs::remove_all(orphan.path);
  EXPECT_EQ(cache.inventory(), (std::vector<std::string>{shaA, shaB}));
}

TEST(ServerCache, LastLoadedRecordIsWrittenReadAndForgotten) {
  testing_support::TempFolder folder;
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>());
  EXPECT_FALSE(cache.lastLoaded());
  cache.rememberLoaded(shaA, 4);
  EXPECT_EQ(cache.lastLoaded(), (LastLoaded{shaA, 4}));
  cache.forgetLastLoaded();
  EXPECT_FALSE(cache.lastLoaded());
  // Forgetting with no record left is not an error.
  EXPECT_NO_THROW(cache.forgetLastLoaded());
  // A record with a malformed digest reads as no record.
  std::ofstream(folder / "last-loaded.json") << R"({"sha256":"ABC","frame_skip":4})";
  EXPECT_FALSE(cache.lastLoaded());
}

TEST(ServerCache, SweepRemovesOnlyOldBuildFolders) {
  testing_support::TempFolder folder;
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>());
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool survives;
  };
  // The age limit lies between 5 and 7 hours and applies to names starting with "tmp"; "build-old"
  // stays at 100 hours.
  const Case cases[] = {{"tmp5HOURS", std::chrono::hours(5), true},
                        {"tmp7HOURS", std::chrono::hours(7), false},
                        {"build-old", std::chrono::hours(100), true}};
  // Made after the cache was opened, so the construction above has not touched them and
  // sweepTemp() alone decides.
  for (const Case& c : cases) {
    fs::create_directories(cache.enginesFolder() / c.name);
    age(cache.enginesFolder() / c.name, c.age);
  }
  cache.sweepTemp();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(cache.enginesFolder() / c.name), c.survives) << c.name;
}

TEST(ServerCache, OpeningTheCacheSweepsWhatKilledBuildsLeft) {
  testing_support::TempFolder folder;
  const fs::path engines = folder / "engines";
  // A build folder's name carries the id of the process writing it, followed by a dash and a
  // unique part. Opening the cache uses this to tell abandoned builds from running ones.
  const std::string ended = "tmp" + std::to_string(testing_support::endedProcess()) + "-0A1B2C3D";
  const std::string running = "tmp" + std::to_string(::getpid()) + "-0A1B2C3D";
  // The third name carries no process id and is removed on opening although it was made a moment
  // ago. The test's own id stands for a build still running.
  for (const auto& name : {ended, running, std::string("tmpDEADBEEF")}) {
    fs::create_directories(engines / name / "artifact");
    std::ofstream(engines / name / "artifact" / "model.onnx") << "prepared";
  }
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>());
  // The names above are written by hand, so this ties them to the real ones: if temporaryName()
  // and buildWriter() disagreed on the form, a running build could no longer be recognised.
  EXPECT_EQ(CacheLayout::buildWriter(Artifact::temporaryName()), ::getpid()) << "a build names its process";
  EXPECT_FALSE(fs::exists(engines / ended));
  EXPECT_FALSE(fs::exists(engines / "tmpDEADBEEF"));
  EXPECT_TRUE(fs::exists(engines / running / "artifact" / "model.onnx"));
}

// What a kill leaves of an artifact on its way into place goes when the cache is opened, as no
// start trusts it: an artifact without its sidecar (as an older version left one killed between
// the artifact's name and its sidecar), a sidecar with no artifact beside it (killed before the
// artifact's name). Whole artifacts stay, this backend's and another's.
TEST(ServerCache, OpeningTheCacheSweepsArtifactsThatAreNotWhole) {
  testing_support::TempFolder folder;
  auto backend = std::make_shared<FakeBackend>();
  const std::string shaB = std::string(64, 'b'), shaC = std::string(64, 'c'), shaD = std::string(64, 'd');
  struct Case {
    const char* what;
    fs::path item;
    bool survives;
  };
  // Lives outside the block below, because the paths are checked after the first caches are gone.
  std::vector<Case> cases;
  {
    // The artifacts are made after both caches are opened, otherwise the construction of the
    // second could sweep the broken ones too early.
    ServerCache cache(folder.path(), backend);
    ServerCache other(folder.path(), std::make_shared<OtherBackend>());
    const CacheEntry whole = makeArtifact(cache, shaA, std::chrono::seconds(1));
    const CacheEntry unsealed = makeArtifact(cache, shaB, std::chrono::seconds(1));
    // A file inside the folder means that the sweep has to remove a filled folder, not just an
    // empty one.
    std::ofstream(unsealed.path / "model.onnx") << "prepared";
    fs::remove(unsealed.metaPath);
    const CacheEntry alone = makeArtifact(cache, shaC, std::chrono::seconds(1));
    fs::remove_all(alone.path);
    const CacheEntry others = makeArtifact(other, shaD, std::chrono::seconds(1));
    cases = {{"a whole artifact", whole.path, true},
             {"its sidecar", whole.metaPath, true},
             {"an artifact without its sidecar", unsealed.path, false},
             {"a sidecar without its artifact", alone.metaPath, false},
             {"another backend's whole artifact", others.path, true},
             {"its sidecar", others.metaPath, true}};
  }
  // This second opening does the sweeping under test.
  ServerCache cache(folder.path(), backend);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.item), c.survives) << c.what;
  EXPECT_EQ(cache.inventory(), std::vector<std::string>{shaA});
}

// What a process that was killed left of an upload that had passed its check is the model's
// partial upload again, whole, so that the zavod's next link need not send it anew; one whose
// model took its place already goes, and a running process's stays where it is.
TEST(ServerCache, OpeningTheCacheGivesAKilledProcesssVerifiedUploadBack) {
  testing_support::TempFolder folder;
  const fs::path models = folder / "models";
  fs::create_directories(models);
  const std::string shaB = std::string(16, 'b') + std::string(48, '2');
  const std::string shaC = std::string(16, 'c') + std::string(48, '3');
  // The name of a verified upload on its way into place: hidden by a leading dot, with the full
  // digest and the id of the process moving it.
  const auto arrival = [&](const std::string& sha, long writer) {
    return models / ("." + sha + "." + std::to_string(writer) + "-0A1B2C3D.arrived");
  };
  const long ended = testing_support::endedProcess();
  // A has an ended writer and no model, so it becomes the partial upload again. B has an ended
  // writer but its model is in place, so it goes. C belongs to this running process and is left
  // alone.
  std::ofstream(arrival(shaA, ended)) << "verified";
  std::ofstream(arrival(shaB, ended)) << "verified";
  std::ofstream(models / (shaB.substr(0, 16) + ".onnx")) << "verified";
  std::ofstream(arrival(shaC, ::getpid())) << "on its way";
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>());
  const auto read = [](const fs::path& path) {
    std::ifstream in(path);
    // A missing file reads as an empty text, so a lost upload shows up as a failed comparison
    // below.
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(cache.layout().uploadPath(shaA)), "verified");
  EXPECT_FALSE(fs::exists(arrival(shaA, ended)));
  EXPECT_FALSE(fs::exists(arrival(shaB, ended)));
  EXPECT_FALSE(fs::exists(cache.layout().uploadPath(shaB)));
  EXPECT_TRUE(fs::exists(arrival(shaC, ::getpid())));
  // Real arrival names must begin in the same form as the handmade ones, or the owner could not be
  // read from them.
  EXPECT_EQ(cache.arrivalPath(Request(shaC, 10, 2)).filename().string().rfind("." + shaC + "." + std::to_string(::getpid()) + "-", 0),
            0u);
}

TEST(ServerCache, PruneKeepsTheProtectedAndNewestArtifactsOfThisBackendOnly) {
  testing_support::TempFolder folder;
  // The last argument is how many artifacts prune() leaves for this backend.
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>(), 2);
  ServerCache other(folder.path(), std::make_shared<OtherBackend>(), 1);
  auto oldest = makeArtifact(cache, std::string(64, 'a'), std::chrono::seconds(300));
  auto older = makeArtifact(cache, std::string(64, 'b'), std::chrono::seconds(200));
  auto newest = makeArtifact(cache, std::string(64, 'c'), std::chrono::seconds(100));
  auto kept = makeArtifact(cache, std::string(64, 'd'), std::chrono::seconds(400));
  auto foreign = makeArtifact(other, std::string(64, 'e'), std::chrono::seconds(900));
  // `kept` is the oldest of the four but is protected and takes one of the two places. The newest,
  // 100 s old, takes the other, and those of 200 and 300 s go together with their sidecars. The
  // foreign one is older than all of them and is not counted.
  cache.prune(kept.path);
  EXPECT_TRUE(kept.exists());
  EXPECT_TRUE(newest.exists());
  EXPECT_FALSE(older.exists());
  EXPECT_FALSE(fs::exists(older.metaPath));
  EXPECT_FALSE(oldest.exists());
  EXPECT_TRUE(foreign.exists());
}

TEST(ServerCache, PruneWithKeepOneAfterABuildLeavesOnlyTheNewArtifact) {
  testing_support::TempFolder folder;
  ServerCache cache(folder.path(), std::make_shared<FakeBackend>(), 1);
  auto previous = makeArtifact(cache, std::string(64, 'a'), std::chrono::seconds(5));
  // Given an older time than the previous artifact, so that keeping the newest alone would delete
  // the one just built.
  auto built = makeArtifact(cache, std::string(64, 'b'), std::chrono::seconds(60));
  cache.prune(built.path);
  EXPECT_TRUE(built.exists());
  EXPECT_FALSE(previous.exists());
}

}  // namespace
