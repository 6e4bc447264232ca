/*
 * Runs the registry's local side against real folders: importing a picked file, reading the record
 * list, taking the inventory and removing models. An import hashes the picked file, copies it
 * under a name made from the digest, and then records it in local-models.json, and the tests look
 * at each of these through progress values, file contents and records. Failures, stops and a full
 * disk have to leave either the earlier state or a whole model, never a partial copy.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <boost/asio/detached.hpp>

#include "Block.h"
#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneRegistry/RegistryError.h"
#include "fakes/TempFolder.h"
#include "platform/Sha256.h"
#include "platform/net/HttpClient.h"
#include "support/FullDisk.h"
#include "support/KeptAside.h"

using namespace torvane::registry;
using torvane::InventoryArtifact;
using torvane::InventoryEvent;
namespace fs = std::filesystem;

namespace {

// Replaces any earlier content. The stream closes at the end of the statement, so the registry
// sees the full bytes on the next line.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class RegistryLocal : public ::testing::Test {
 protected:
  RegistryLocal() : root("registry-local"), picked("registry-picked") {
    RegistrySettings settings;
    // Nothing here talks to a store; a closed loopback port stands in for every address.
    settings.stores.indexURL = "http://127.0.0.1:9/index/v1.json";
    settings.stores.modelHub = "http://127.0.0.1:9";
    settings.stores.codeHost = "http://127.0.0.1:9";
    registry = std::make_unique<Registry>(CacheLayout(root.path()), std::make_shared<platform::net::HttpClient>(), settings);
  }

  // Turns an expected failure into a value to compare. A successful import returns an error with
  // the text "imported", which matches no expected one, and exceptions of other types pass through
  // and fail the test.
  RegistryError importFailure(const fs::path& file, StopFunction stop = {}) {
    try {
      block(registry->importModel(file, std::nullopt, {}, std::move(stop)));
    } catch (const RegistryError& e) {
      return e;
    }
    return RegistryError::registry("imported");
  }

  // The registry is declared after the folders and so destroyed before them, while its cache
  // folder still exists.
  fakes::TempFolder root;
  fakes::TempFolder picked;
  std::unique_ptr<Registry> registry;
};

}  // namespace

TEST_F(RegistryLocal, ImportHashesCopiesAndRecords) {
  // Six MiB make the progress easy to follow: six hashing steps of 1/12 each reach 0.5, then the
  // copy of 4 MiB reports 0.5 + 0.5 * 4/6 and the last 2 MiB report 1.0.
  const std::string bytes(6 << 20, 'w');
  write(picked / "model.onnx", bytes);
  std::vector<double> reports;
  // Progress may be reported from a worker thread, so the list is guarded.
  std::mutex mutex;
  const LocalModel model = block(registry->importModel(picked / "model.onnx", std::nullopt, [&](double f) {
    std::lock_guard g(mutex);
    reports.push_back(f);
  }, {}));
  const std::string sha = platform::Sha256::hex(bytes);
  EXPECT_EQ(model.sha256, sha);
  EXPECT_EQ(model.bytes, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(model.name, "model");
  EXPECT_EQ(read(registry->modelPath(sha)), bytes);
  // Six hashing chunks up to 0.5, two copy chunks up to 1, then the final 1.0.
  EXPECT_EQ(reports, (std::vector<double>{1.0 / 12, 2.0 / 12, 3.0 / 12, 4.0 / 12, 5.0 / 12, 0.5, 0.5 + 0.5 * 4 / 6, 1.0, 1.0}));
  // Only the finished file is there, named by the first 16 digits; no temporary copy remains.
  EXPECT_EQ(Files::names(root / "models"), std::vector<std::string>{sha.substr(0, 16) + ".onnx"});

  // Re-import under another name: one record, last, with the new name; no second copy.
  write(picked / "other.onnx", "tiny");
  // A second model goes in between, so the re-import below can be seen to move the first one's
  // record to the end.
  block(registry->importModel(picked / "other.onnx", std::nullopt, {}, {}));
  const auto modified = Files::status(registry->modelPath(sha))->modified;
  reports.clear();
  // The name of two spaces is stored as given. Only a missing name falls back to the file's own,
  // as "model" did above.
  block(registry->importModel(picked / "model.onnx", std::string("  "), [&](double f) {
    std::lock_guard g(mutex);
    reports.push_back(f);
  }, {}));
  // An unchanged time shows that the cached file was not written again.
  EXPECT_EQ(Files::status(registry->modelPath(sha))->modified, modified);
  EXPECT_EQ(reports.back(), 1.0);
  // Hashing ends at 0.5 and the final 1.0 follows directly, with no copy steps in between.
  EXPECT_EQ(reports[reports.size() - 2], 0.5) << "the copy is skipped";
  const auto records = registry->localModels();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "other");
  EXPECT_EQ(records[1].sha256, sha);
  EXPECT_EQ(records[1].name, "  ");
  // The order of the keys on disk is part of the format.
  const JSON file = *Files::readJSON(root / "registry/local-models.json");
  EXPECT_EQ(file.array()->at(1).object()->keys(), (std::vector<std::string>{"sha256", "bytes", "name", "added_at"}));
}

TEST_F(RegistryLocal, ImportRefusalsAndStops) {
  // ".onnx" counts as a bare name without a suffix, by the same rule as in Python, and is refused
  // like the others.
  for (const char* name : {"model.onnx.bak", "model", ".onnx"}) {
    write(picked / name, "x");
    EXPECT_EQ(importFailure(picked / name), RegistryError::registry(std::string(name) + " is not an .onnx file"));
  }
  // A folder has the right suffix but is not a regular file, so it is reported as not existing.
  fs::create_directories(picked / "folder.onnx");
  EXPECT_EQ(importFailure(picked / "folder.onnx"), RegistryError::registry((picked / "folder.onnx").string() + " does not exist"));
  // The suffix is compared without regard to case.
  write(picked / "UPPER.ONNX", "upper");
  EXPECT_NO_THROW(block(registry->importModel(picked / "UPPER.ONNX", std::nullopt, {}, {})));

  // A stop while copying removes the temporary file and leaves the cached file as it was.
  const std::string bytes(9 << 20, 's');
  const std::string sha = platform::Sha256::hex(bytes);
  write(picked / "big.onnx", bytes);
  // The cached file is much shorter than the new model, so the import has to copy and cannot
  // settle for what is there.
  write(registry->modelPath(sha), "earlier");
  // The first ten questions let the work go on and the eleventh stops it. The count depends on how
  // often the import asks, so a change of chunk size may move the stop out of the copy.
  int asks = 0;
  EXPECT_EQ(importFailure(picked / "big.onnx", [&] { return ++asks > 10; }), RegistryError::cancelled("import cancelled"));
  EXPECT_EQ(read(registry->modelPath(sha)), "earlier");
  // The cached model itself has to stay, so the check looks for temporary names and not for an
  // empty folder.
  for (const std::string& name : Files::names(root / "models")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;

  // A same-size file with other bytes under the model's name is replaced, not trusted.
  write(registry->modelPath(sha), std::string(bytes.size(), 'x'));
  block(registry->importModel(picked / "big.onnx", std::nullopt, {}, {}));
  // The digest of the whole file is compared, since its size was already right before the import.
  EXPECT_EQ(platform::Sha256::hexOfFile(registry->modelPath(sha)), sha);
}

// An import onto a full disk fails in the app's words, leaves no partial copy, and lists nothing.
TEST(RegistryFullDisk, AnImportOntoAFullDiskSaysSoAndLeavesNothing) {
  // The cache lies on a small disk of 2 MiB while the picked file lies elsewhere, so only the copy
  // into the cache can run out of room.
  testing_support::FullDisk disk(2 << 20);
  SKIP_WITHOUT_FULL_DISK(disk);
  fakes::TempFolder picked("registry-picked");
  RegistrySettings settings;
  settings.stores.indexURL = "http://127.0.0.1:9/index/v1.json";
  settings.stores.modelHub = "http://127.0.0.1:9";
  settings.stores.codeHost = "http://127.0.0.1:9";
  Registry registry(CacheLayout(disk / "cache"), std::make_shared<platform::net::HttpClient>(), settings);
  const std::string bytes(4 << 20, 'm');  // larger than the whole disk
  write(picked / "big.onnx", bytes);
  try {
    block(registry.importModel(picked / "big.onnx", std::string("Big"), {}, {}));
    FAIL() << "a model larger than the disk was imported";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e, RegistryError::noRoom());
    EXPECT_EQ(e.message(), "There is no room left on this computer's disk to save the model.");
  }
  // Reports each leftover by name, which says more than a failed check for an empty folder.
  for (const std::string& name : Files::names(disk / "cache" / "models")) ADD_FAILURE() << "left behind: " << name;
  EXPECT_TRUE(registry.inventory("cpu", ".ort", std::nullopt).models.empty());
}

// The app ends while an import copies (a stop signal ends its loop, the copy on the worker runs
// on): the next start finds the model whole, with its record, or not at all.
TEST_F(RegistryLocal, AnImportIsWholeOrAbsentWhenTheLoopEndsDuringItsCopy) {
  const std::string bytes(9 << 20, 'k');
  write(picked / "Named Model.onnx", bytes);
  {
    // The test runs its own loop instead of using block, because it has to stop the loop halfway
    // and leave the coroutine unfinished.
    boost::asio::io_context io;
    boost::asio::co_spawn(io, registry->importModel(picked / "Named Model.onnx", std::nullopt, [&](double f) {
      // Hashing ends at exactly 0.5, so the first value above it comes from the copy. For 9 MiB in
      // chunks of 4 that is 0.5 + 0.5 * 4/9, about 0.72. Calling stop from another thread is
      // allowed.
      if (f > 0.5) io.stop();
    }, {}), boost::asio::detached);
    io.run();
  }  // the loop's end waits for the work it handed to the worker pool
  // A new registry on the same folder stands for the next start, and knows only what reached the
  // disk.
  Registry restarted(CacheLayout(root.path()), std::make_shared<platform::net::HttpClient>(), registry->settings());
  const std::string sha = platform::Sha256::hex(bytes);
  const auto records = restarted.localModels();
  // Both outcomes are allowed, since the copy may or may not finish. If the model is there, it has
  // to be complete and have its one record with the right name.
  if (fs::exists(restarted.modelPath(sha))) {
    ASSERT_EQ(records.size(), 1u) << "a model listed without its name";
    EXPECT_EQ(records[0].name, "Named Model");
    EXPECT_EQ(read(restarted.modelPath(sha)), bytes);
  }
  for (const std::string& name : Files::names(root / "models")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(RegistryLocal, EmptyFileAndHashDefaults) {
  write(picked / "empty.onnx", "");
  std::vector<double> reports;
  const LocalModel model = block(registry->importModel(picked / "empty.onnx", std::string(), [&](double f) { reports.push_back(f); }, {}));
  // The SHA-256 digest of no bytes at all. An empty file is accepted and goes straight to 1.0,
  // with no steps that would need a division by its size.
  EXPECT_EQ(model.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(model.bytes, 0);
  EXPECT_EQ(reports, std::vector<double>{1.0});
  write(picked / "h.onnx", "hello");
  // The optional arguments have no effect on the digest.
  EXPECT_EQ(Registry::hashFile(picked / "h.onnx"), Registry::hashFile(picked / "h.onnx", 5, [](double) {}));
  try {
    Registry::hashFile(picked / "missing");
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.message(), "could not read " + (picked / "missing").string());
  }
}

TEST_F(RegistryLocal, RecordsReadLeniently) {
  const std::string sha(64, 'a');
  // A list with good, odd and broken entries, in the forms that Python's conversions would accept
  // or refuse.
  write(root / "registry/local-models.json",
        "[1, {\"sha256\": \"" + sha + "\", \"bytes\": \"12\", \"name\": 0, \"added_at\": \" 5.5 \"}, "
        "{\"bytes\": 1}, {\"sha256\": \"s\", \"bytes\": 1.9, \"name\": 5, \"added_at\": null}, "
        "{\"sha256\": \"t\", \"bytes\": 1, \"added_at\": \"soon\"}, {\"sha256\": null, \"bytes\": true, \"added_at\": \"\"}]");
  // Three of six survive. The plain 1 and the entry without a digest are skipped, and so is "t",
  // whose time "soon" is not a number. "12" becomes 12, 1.9 becomes 1 and true becomes 1. The name
  // 0 counts as empty while 5 becomes "5", a null or empty time is 0.0, and a null digest turns
  // into the text "None".
  EXPECT_EQ(registry->localModels(), (std::vector<LocalModel>{{sha, 12, "", 5.5}, {"s", 1, "5", 0.0}, {"None", 1, "", 0.0}}));
  // A document that is valid JSON but no list reads as no records.
  write(root / "registry/local-models.json", "{\"not\": \"a list\"}");
  EXPECT_TRUE(registry->localModels().empty());
  write(root / "registry/local-models.json", "garbage");
  write(picked / "m.onnx", "m");
  block(registry->importModel(picked / "m.onnx", std::nullopt, {}, {}));
  // The import starts a new list in place of the unreadable one, so its own record is the only
  // entry.
  EXPECT_EQ(registry->localModels().size(), 1u);
  // The list an import could not read was kept aside, its bytes as they were, not written over.
  EXPECT_EQ(testing_support::keptBytes(root / "registry/local-models.json"), std::vector<std::string>{"garbage"});
  EXPECT_EQ(registry->name(platform::Sha256::hex("m")).first, "m");
  EXPECT_EQ(registry->name(platform::Sha256::hex("m")).second, std::nullopt);
}

TEST_F(RegistryLocal, InventoryListsModelsArtifactsAndDisk) {
  // The two digests begin with sixteen a's and sixteen b's, which are the names of their files
  // below. Model b has an artifact but no model file.
  const std::string shaA = std::string(16, 'a') + std::string(48, '1');
  const std::string shaB = std::string(16, 'b') + std::string(48, '2');
  const fs::path engines = root / "engines";
  write(root / "models" / "aaaaaaaaaaaaaaaa.onnx", "12345");
  write(root / "models" / "cccccccccccccccc.onnx", "123");
  // A file named by a full digest is neither listed nor counted. The model bytes come to 5 + 3 for
  // the two short names, plus 4 for the .part file on the next line.
  write(root / "models" / (shaA + ".onnx"), "full name");
  write(root / "models" / "aaaaaaaaaaaaaaaa.onnx.1234.part", "part");
  write(root / "models" / ("." + shaB + ".upload"), "upload");
  // onnxruntime is empty here, so the runtime version comes from litert. The digest in the sidecar
  // also gives the model its full identity, which the file name alone cannot.
  write(engines / "aaaaaaaaaaaaaaaa.t1.json",
        "{\"spec\": {\"sha256\": \"" + shaA + "\", \"checkpoint\": \"ck\"}, \"backend\": \"ort\", \"onnxruntime\": \"\", "
        "\"litert\": \"2.1\", \"device\": \"phone\", \"built_at\": \"2026-01-01T00:00:00Z\", \"build_seconds\": 12.5}");
  // An artifact that is a folder counts with everything below it: 7 + 2 = 9 bytes.
  write(engines / "aaaaaaaaaaaaaaaa.t1.ortcache/part1", "1234567");
  write(engines / "aaaaaaaaaaaaaaaa.t1.ortcache/sub/part2", "12");
  // An unknown backend, another tag and another suffix do not hide an artifact, but it is not
  // marked as current.
  write(engines / "bbbbbbbbbbbbbbbb.t9.json", "{\"spec\": {\"sha256\": \"" + shaB + "\"}, \"backend\": \"mystery\"}");
  write(engines / "bbbbbbbbbbbbbbbb.t9.blob", "1234");
  // A digest that is not a string makes the sidecar useless: the artifact is not listed, its 9
  // bytes are not counted, and the model beside it keeps its short name.
  write(engines / "cccccccccccccccc.t1.json", "{\"spec\": {\"sha256\": 7}, \"backend\": \"ort\"}");
  write(engines / "cccccccccccccccc.t1.ortcache", "123456789");
  // A build still under way, written by this very process. Its 8 bytes are added to the 9 + 4 of
  // the listed artifacts, but it gets no row of its own.
  write(engines / ("tmp" + std::to_string(::getpid()) + "-0A1B2C3D") / "artifact" / "model.onnx", "building");
  EngineCache(CacheLayout(root.path()), "t1", ".ortcache", "ort").rememberLoaded(shaB, 1);

  const InventoryEvent event = registry->inventory(std::string("t1"), ".ortcache", shaA);
  EXPECT_EQ(event.loaded, shaA);
  EXPECT_EQ(event.lastLoaded, shaB);
  ASSERT_EQ(event.models.size(), 2u);
  EXPECT_EQ(event.models[0].sha256, shaA) << "the sidecar names the full identity";
  // No usable sidecar names this model, so the 16 digits of its file name stand in for the digest.
  EXPECT_EQ(event.models[1].sha256, "cccccccccccccccc");
  EXPECT_EQ(event.models[1].name, std::nullopt);
  ASSERT_EQ(event.artifacts.size(), 2u);
  const InventoryArtifact& ort = event.artifacts[0];
  EXPECT_EQ(ort.key, "aaaaaaaaaaaaaaaa.t1");
  EXPECT_EQ(ort.bytes, 9);
  EXPECT_EQ(ort.runtimeVersion, "2.1");
  EXPECT_EQ(ort.device, "phone");
  EXPECT_EQ(ort.buildSeconds, 12.5);
  EXPECT_EQ(ort.checkpoint, "ck");
  // Current means that the artifact's tag is the one passed to inventory, here t1.
  EXPECT_TRUE(ort.current);
  EXPECT_EQ(event.artifacts[1].path, (engines / "bbbbbbbbbbbbbbbb.t9.blob").string());
  EXPECT_FALSE(event.artifacts[1].current);
  // The whole models, then what a transfer holds; not the partial upload, which no row shows.
  EXPECT_EQ(event.disk.modelsBytes, 8 + 4);
  // The artifacts listed, then what a build under way holds.
  EXPECT_EQ(event.disk.enginesBytes, 13 + 8);
  // Without a tag the same artifact is no longer current.
  EXPECT_FALSE(registry->inventory(std::nullopt, ".ortcache", std::nullopt).artifacts[0].current);
}

TEST_F(RegistryLocal, RemovalOfArtifactsAndModelFiles) {
  write(picked / "m.onnx", "model");
  const std::string sha = block(registry->importModel(picked / "m.onnx", std::nullopt, {}, {})).sha256;
  // Artifacts belong to a model by these 16 digits, so the test can make them up without a real
  // build. The one that starts with f belongs to another model and has to survive.
  const std::string prefix = sha.substr(0, 16);
  const fs::path engines = root / "engines";
  write(engines / (prefix + ".t1.ortcache/x"), "1");
  write(engines / (prefix + ".t1.json"), "{}");
  write(engines / (prefix + ".t2.plan"), "1");
  write(engines / "ffffffffffffffff.t1.json", "{}");
  write(root / "models" / (prefix + ".onnx.part"), "old part");
  EngineCache(CacheLayout(root.path()), "t1", ".ortcache", "ort").rememberLoaded(sha, 1);

  // An identity that is not a digest is refused even with both flags set, and the next check finds
  // the files still there.
  EXPECT_THROW(registry->remove("nope", true, true), RegistryError);
  // With both flags off nothing is removed: the three artifact files of this model and the foreign
  // one make four.
  registry->remove(sha, false, false);
  EXPECT_EQ(Files::names(engines).size(), 4u);

  // The first flag removes the model's engine files under any tag or suffix, even a sidecar or an
  // artifact without its partner. The last-loaded record goes too, as it names this model; the
  // model file and its record stay.
  registry->remove(sha, true, false);
  EXPECT_EQ(Files::names(engines), std::vector<std::string>{"ffffffffffffffff.t1.json"});
  EXPECT_FALSE(fs::exists(root / "last-loaded.json"));
  EXPECT_TRUE(fs::exists(registry->modelPath(sha)));
  EXPECT_EQ(registry->localModels().size(), 1u);

  // The second flag removes the model file, its old partial download and its record.
  registry->remove(sha, false, true);
  EXPECT_TRUE(Files::names(root / "models").empty());
  EXPECT_TRUE(registry->localModels().empty());
  // Removing a model that has no record has to leave the list untouched, not write the same
  // content again, and the modification time shows the difference.
  const auto recordsStamp = Files::status(root / "registry/local-models.json")->modified;
  registry->remove(std::string(64, 'd'), true, true);
  EXPECT_EQ(Files::status(root / "registry/local-models.json")->modified, recordsStamp);
}
