// What a power cut may not take: a finished download or import is flushed, bytes and name,
// before it counts as done, and each file the cache keeps is its user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Block.h"
#include "TorvaneRegistry/Registry.h"
#include "fakes/FakeModelStore.h"
#include "fakes/TempFolder.h"
#include "platform/net/HttpClient.h"
#include "support/FlushLog.h"

using namespace torvane::registry;
using fakes::FakeModelStore;
namespace fs = std::filesystem;
namespace flushes = testing_support::flushes;

namespace {

// The mask drops the file type bits and keeps the permissions with the set-id and sticky bits. The
// struct starts zeroed, so after a failed stat the result is 0 and not stray memory.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Members are destroyed in reverse order, so the registry goes before the folders and the store it
// works with.
class Durability : public ::testing::Test {
 protected:
  Durability() : root("registry-durable"), picked("registry-durable-picked") {
    RegistrySettings settings;
    settings.stores.indexURL = store.indexURL();
    settings.stores.modelHub = store.modelHub();
    settings.stores.codeHost = store.codeHost();
    // Reports 2^40 free bytes, so the room on the machine that runs the tests cannot decide
    // whether a download starts.
    settings.download.freeBytes = [](const fs::path&) { return std::optional<std::int64_t>(std::int64_t{1} << 40); };
    registry = std::make_unique<Registry>(CacheLayout(root.path()), std::make_shared<platform::net::HttpClient>(), settings);
  }
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  ~Durability() override { ::umask(oldMask); }

  // A umask that lets others read: the modes below are the cache's own.
  mode_t oldMask = ::umask(022);
  FakeModelStore store;
  fakes::TempFolder root;
  fakes::TempFolder picked;
  std::unique_ptr<Registry> registry;
};

TEST_F(Durability, ADownloadedModelIsFlushedWithItsNameAndPrivate) {
  const std::string bytes(200'000, 'd');
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::drivingModels});
  // Empties the log, so that what is taken after the fetch holds only the flushes made since here.
  flushes::take();
  const fs::path path = block(registry->fetch(Pointer{oid, static_cast<std::int64_t>(bytes.size())}, {}, {}));
  EXPECT_TRUE(flushes::flushedInPlace(flushes::take(), path));
  // Under the umask of 022 a file created with the usual 0666 would end up as 0644, so 0600 has to
  // come from the cache.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
}

TEST_F(Durability, AnImportedModelAndItsRecordAreFlushedWithTheirNamesAndPrivate) {
  std::ofstream(picked / "model.onnx", std::ios::binary) << std::string(300'000, 'i');
  flushes::take();
  const LocalModel model = block(registry->importModel(picked / "model.onnx", std::nullopt, {}, {}));
  // Taken once and kept, since the model and the record are both looked up in the same log.
  const auto log = flushes::take();
  EXPECT_TRUE(flushes::flushedInPlace(log, registry->modelPath(model.sha256)));
  EXPECT_TRUE(flushes::flushedInPlace(log, registry->layout().localModelsURL()));
  EXPECT_EQ(modeOf(registry->modelPath(model.sha256)), 0600u);
  EXPECT_EQ(modeOf(registry->layout().localModelsURL()), 0600u);
  EXPECT_EQ(modeOf(registry->layout().registry()), 0700u);
}

}  // namespace
