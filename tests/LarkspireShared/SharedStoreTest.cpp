/*
 * Exercises the store that keeps the car configuration and snapshot as keychain items shared with
 * another process. Each fixture test gets its own file keychain in a temporary folder, installed
 * as the process-wide standard one, which SharedStore then uses. The tests check both ends: what
 * the store loads and saves, and what lies in the keychain and on disk. Loading never throws here
 * but falls back to defaults or no snapshot, whereas a save that fails throws SharedStoreError.
 * The last two tests run a peer program on the same root folder.
 */
#include "LarkspireShared/SharedStore.h"
#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Keychain.h"
#include "platform/Logger.h"
#include "support/KeptAside.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using larkspire::shared::ElantraConfig;
using larkspire::shared::ElantraSnapshot;
using larkspire::shared::SharedStore;
using larkspire::shared::SharedStoreError;
using platform::Date;
using platform::Keychain;

// Service and group must equal the ones the store uses. Otherwise the direct reads below would
// find nothing, and items planted by a test would go unnoticed.
constexpr std::string_view service = "io.tarnwick.dovrin.elantra";
constexpr std::string_view group = "X4R7Q2M9KD.io.tarnwick.shared";

// Only the engine text varies, so two saved snapshots can be told apart by it.
ElantraSnapshot sampleSnapshot(std::string engine) {
  return ElantraSnapshot(1.7e9, std::nullopt, "Normal", "Locked", std::move(engine), std::nullopt, "80", std::nullopt,
                         "41", std::nullopt, "37.1", "-122.2", Date{800000000.5});
}

// A file keychain in a fresh folder, installed as the standard one for the test.
class SharedStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    keychain = Keychain::files(root());
    // Installs a bare pointer; the fixture stays the owner.
    Keychain::setStandard(keychain.get());
  }
  // Runs before the fixture's members are destroyed, so the standard keychain never points at a
  // deleted object.
  void TearDown() override { Keychain::setStandard(nullptr); }
  fs::path root() const { return folder / "keychain"; }

  // Declared before the keychain and therefore destroyed after it, so the folder outlives the
  // object that works in it.
  testing_support::TempFolder folder;
  std::unique_ptr<Keychain> keychain;
};

TEST_F(SharedStoreTest, FreshInstallGivesDefaultsAndNoSnapshot) {
  EXPECT_EQ(SharedStore::loadConfig(), ElantraConfig());
  EXPECT_EQ(SharedStore::loadSnapshot(), std::nullopt);
}

TEST_F(SharedStoreTest, SavedValuesLoadBackAsItemsOfTheSharedGroup) {
  ElantraConfig config("http://127.0.0.1:9/car", "secret-token", "+15550100");
  SharedStore::saveConfig(config);
  SharedStore::saveSnapshot(sampleSnapshot("Off"));
  // Saving again replaces the first snapshot, which is why the later count finds two files after
  // three saves.
  SharedStore::saveSnapshot(sampleSnapshot("Running"));
  EXPECT_EQ(SharedStore::loadConfig(), config);
  EXPECT_EQ(SharedStore::loadSnapshot(), sampleSnapshot("Running"));
  // The items are exactly the records' JSON, under the store's service and accounts.
  EXPECT_EQ(keychain->get(service, "config", group), config.toJsonText());
  EXPECT_EQ(keychain->get(service, "snapshot", group), sampleSnapshot("Running").toJsonText());
  // Without the group the item must not be found, so it lives in the shared group only.
  EXPECT_EQ(keychain->get(service, "config"), std::nullopt);
  // One file per item, readable by the user only.
  int items = 0;
  for (const auto& entry : fs::directory_iterator(root() / std::string(group))) {
    ++items;
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, which must be read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(items, 2);
}

// A damaged item loads as the defaults (as none, a snapshot), and the next save keeps it aside
// with its bytes, never writing over it, and says where.
TEST_F(SharedStoreTest, DamagedItemsLoadAsDefaultsUntilTheNextSaveKeepsThemAside) {
  // The rows cover valid JSON without its keys, JSON cut off before its end, no bytes at all, and
  // one key out of several.
  for (const char* damaged : {"{}", R"({"baseURL":"x","uiToken":"t")", "", R"({"baseURL":"x"})"}) {
    SCOPED_TRACE(damaged);
    keychain->set(service, "config", damaged, group);
    keychain->set(service, "snapshot", damaged, group);
    EXPECT_EQ(SharedStore::loadConfig(), ElantraConfig());
    EXPECT_EQ(SharedStore::loadSnapshot(), std::nullopt);
    // Capturing starts after the first loads, so the messages checked below cannot come from them.
    platform::LogCapture capture;
    ElantraConfig config("http://127.0.0.1:9", "secret-t");
    SharedStore::saveConfig(config);
    SharedStore::saveSnapshot(sampleSnapshot("Off"));
    EXPECT_EQ(SharedStore::loadConfig(), config);
    EXPECT_EQ(SharedStore::loadSnapshot(), sampleSnapshot("Off"));
    // Kept where no load finds it, each its item's bytes as they were.
    std::vector<fs::path> items;
    // The paths are collected first because files are removed later, and a directory iterator need
    // not notice changes made while it runs.
    for (const auto& entry : fs::directory_iterator(root() / std::string(group)))
      if (entry.path().extension() == ".item") items.push_back(entry.path());
    std::vector<std::string> kept;
    for (const fs::path& item : items) {
      for (const auto& [path, bytes] : testing_support::keptAside(item)) {
        // An item file is JSON with its content in base64 under "value", so it is unpacked before
        // being compared with the damaged bytes.
        kept.push_back(*platform::base64Decode(platform::json::parse(bytes)["value"].get<std::string>()));
        // Clears the copy away, so the next row finds only its own.
        fs::remove(path);
      }
    }
    // One copy for each account. Both hold the same bytes, so the order in which the folder lists
    // its files does not matter.
    EXPECT_EQ(kept, (std::vector<std::string>{damaged, damaged}));
    for (const char* account : {"config", "snapshot"})
      EXPECT_NE(capture.text().find("The car " + std::string(account) + " in the keychain can't be read ("),
                std::string::npos)
          << capture.text();
    // The log may say that an item is unreadable, but must not show the token just saved.
    EXPECT_EQ(capture.text().find("secret-t"), std::string::npos) << capture.text();
  }
}

// The same service and account appear under another group and under none, so only the group keeps
// the three items apart.
TEST_F(SharedStoreTest, ItemsOfAnotherGroupAreNeitherReadNorChanged) {
  const std::string foreign = ElantraConfig("http://127.0.0.1:1", "other").toJsonText();
  keychain->set(service, "config", foreign, "X4R7Q2M9KD.io.tarnwick.other");
  keychain->set(service, "config", foreign);
  EXPECT_EQ(SharedStore::loadConfig(), ElantraConfig());
  SharedStore::saveConfig(ElantraConfig("http://127.0.0.1:2", "mine"));
  EXPECT_EQ(keychain->get(service, "config", "X4R7Q2M9KD.io.tarnwick.other"), foreign);
  EXPECT_EQ(keychain->get(service, "config"), foreign);
}

// The infinite time fails while the JSON is being made. The store must report that as its own
// error type, and the earlier snapshot must stay in place.
TEST_F(SharedStoreTest, SnapshotThatCannotBeEncodedIsReportedAndLeavesTheStoredOne) {
  SharedStore::saveSnapshot(sampleSnapshot("Off"));
  ElantraSnapshot bad = sampleSnapshot("Running");
  bad.lastSeen = std::numeric_limits<double>::infinity();
  EXPECT_THROW(SharedStore::saveSnapshot(bad), SharedStoreError);
  EXPECT_EQ(SharedStore::loadSnapshot(), sampleSnapshot("Off"));
}

TEST_F(SharedStoreTest, KeychainFailureIsReportedOnSaveAndNeverLeaksTheToken) {
  SharedStore::saveConfig(ElantraConfig("http://127.0.0.1:9", "old-token"));
  // The group's folder replaced by a file: nothing can be read or stored.
  fs::remove_all(root() / std::string(group));
  // With a plain file where the folder belongs, no item path below it can be opened or created.
  platform::writeFileAtomically(root() / std::string(group), "not a folder");
  platform::LogCapture capture;
  try {
    SharedStore::saveConfig(ElantraConfig("http://127.0.0.1:9", "new-token"));
    // Without this line, a save that fails silently would pass the test.
    FAIL() << "the save was not reported";
  } catch (const SharedStoreError& e) {
    // The bare word matches both "old-token" and "new-token", so neither may appear in the
    // message.
    EXPECT_EQ(std::string(e.what()).find("token"), std::string::npos) << e.what();
  }
  EXPECT_THROW(SharedStore::saveSnapshot(sampleSnapshot("Off")), SharedStoreError);
  // The same broken folder that makes a save throw makes a load return the defaults.
  EXPECT_EQ(SharedStore::loadConfig(), ElantraConfig());
  EXPECT_EQ(SharedStore::loadSnapshot(), std::nullopt);
  EXPECT_EQ(capture.text().find("token"), std::string::npos) << capture.text();
}

TEST_F(SharedStoreTest, AnotherProcessReadsWhatThisOneSavedAndBack) {
  ElantraConfig config("http://127.0.0.1:9/car", "secret-token", "+15550100");
  SharedStore::saveConfig(config);
  SharedStore::saveSnapshot(sampleSnapshot("Running"));

  auto read = testing_support::runProcess({SHARED_STORE_PEER, root().string(), "load"});
  ASSERT_EQ(read.exitCode, 0);
  // The comparison is exact, so the peer must print nothing else, not even a final newline.
  EXPECT_EQ(read.output, config.toJsonText() + "\n" + sampleSnapshot("Running").toJsonText());

  auto write = testing_support::runProcess(
      {SHARED_STORE_PEER, root().string(), "save-snapshot", sampleSnapshot("Off").toJsonText()});
  ASSERT_EQ(write.exitCode, 0);
  // The peer changed the file behind this process's back. A snapshot remembered from the save
  // above would still say "Running", so the load has to read the keychain again.
  EXPECT_EQ(SharedStore::loadSnapshot(), sampleSnapshot("Off"));
}

// Needs no fixture, since this process never touches the store: only the peer opens a keychain, on
// a path where nothing has been saved.
TEST(SharedStoreFresh, AnotherProcessSeesNothingBeforeTheFirstSave) {
  testing_support::TempFolder folder;
  auto read = testing_support::runProcess({SHARED_STORE_PEER, (folder / "keychain").string(), "load"});
  ASSERT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, ElantraConfig().toJsonText() + "\nnone");
}

}  // namespace
