/*
 * Checks the Keychain contract on both of its stores, in memory and in files, and then what the
 * file store leaves on disk. KeychainBackends runs its tests once per store; the KeychainFiles
 * tests look at modes, file locations, damaged items, failed saves and sharing with a second
 * process. Tests that touch the disk work in a temporary folder of their own, so no items carry
 * over. The last test swaps the process-wide standard keychain and must unset it again.
 */
#include "platform/Files.h"
#include "platform/Keychain.h"
#include "platform/Logger.h"
#include "support/KeptAside.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

namespace {

namespace fs = std::filesystem;
using platform::Keychain;
using platform::KeychainError;
using testing_support::TempFolder;

// lstat reports on a link itself rather than its target. The mask drops the file type but keeps
// the setuid, setgid and sticky bits, so a comparison with 0700 also fails if one of those is set.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Folders are walked but not listed, and the order is unspecified, so callers index the result
// only after checking that it holds one file.
std::vector<fs::path> filesUnder(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

class KeychainBackends : public testing::TestWithParam<bool> {
 protected:
  // The parameter picks the store: true for files, false for memory. The kc folder does not exist
  // yet, so the file store has to create it.
  std::unique_ptr<Keychain> make() { return GetParam() ? Keychain::files(folder.path() / "kc") : Keychain::inMemory(); }
  TempFolder folder;
};

TEST_P(KeychainBackends, ItemsAreKeyedByGroupServiceAndAccount) {
  auto keychain = make();
  EXPECT_EQ(keychain->get("svc", "acct"), std::nullopt);
  keychain->set("svc", "acct", "one");
  keychain->set("svc", "acct", "two", "group.a");
  // The length is given because the value holds a NUL; without it the string would stop after
  // "bin".
  keychain->set("svc", "other", std::string("bin\0ary\xff", 8), "group.a");
  // "sv" + "cacct" and "svc" + "acct" join to the same letters, so a key made by plain joining
  // would mix up the two items.
  keychain->set("sv", "cacct", "split differently", "group.a");
  EXPECT_EQ(keychain->get("svc", "acct"), "one");
  EXPECT_EQ(keychain->get("svc", "acct", "group.a"), "two");
  EXPECT_EQ(keychain->get("svc", "other", "group.a"), std::string("bin\0ary\xff", 8));
  EXPECT_EQ(keychain->get("sv", "cacct", "group.a"), "split differently");
  // An empty value is still an item: get must return "" and not nullopt.
  keychain->set("svc", "acct", "", "group.a");
  EXPECT_EQ(keychain->get("svc", "acct", "group.a"), "");
  keychain->remove("svc", "acct", "group.a");
  keychain->remove("svc", "acct", "group.a");  // already gone: fine
  EXPECT_EQ(keychain->get("svc", "acct", "group.a"), std::nullopt);
  EXPECT_EQ(keychain->get("svc", "acct"), "one");
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainBackends, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Files" : "Memory"; });

TEST(KeychainFiles, FoldersAndItemsAreReadableByTheUserOnly) {
  TempFolder folder;
  // With no umask to strip bits, the strict modes must come from the keychain itself. The umask
  // belongs to the whole process, so it is put back for later tests.
  mode_t old = ::umask(0);
  auto keychain = Keychain::files(folder / "kc");
  keychain->set("io.tarnwick.svc", "config", "secret-token", "X4R7Q2M9KD.io.tarnwick.shared");
  ::umask(old);
  EXPECT_EQ(modeOf(folder / "kc"), 0700u);
  EXPECT_EQ(modeOf(folder / "kc" / "X4R7Q2M9KD.io.tarnwick.shared"), 0700u);
  auto files = filesUnder(folder / "kc");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(modeOf(files[0]), 0600u);
  // The file is named by a hash, never by the account.
  EXPECT_EQ(files[0].filename().string().find("config"), std::string::npos);
}

TEST(KeychainFiles, OutsideTextNeverBecomesAPath) {
  TempFolder folder;
  auto keychain = Keychain::files(folder / "kc");
  // Seen from kc/group, ../../escape would land directly in the temporary folder. That is why the
  // loop below searches the whole folder and not just kc.
  keychain->set("../../escape", "/etc/passwd", "v", "group");
  EXPECT_EQ(keychain->get("../../escape", "/etc/passwd", "group"), "v");
  for (const auto& file : filesUnder(folder.path())) {
    EXPECT_EQ(file.parent_path(), folder / "kc" / "group");
  }
  // The group does become a folder name, so unfit ones are refused, on reading as well as on
  // saving. An empty group is refused too, though leaving the argument out is fine.
  for (const char* group : {"", "..", ".", "a/b", "../x", ".hidden", "g\n"}) {
    EXPECT_THROW(keychain->set("s", "a", "v", group), KeychainError) << group;
    EXPECT_THROW(keychain->get("s", "a", group), KeychainError) << group;
  }
}

// A damaged item is an error to read, and a save never writes over it: the item's file is kept
// aside first with its bytes as they were, the log saying where (and never the value).
TEST(KeychainFiles, ADamagedItemIsAnErrorNotAnAbsenceAndASaveKeepsItAside) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no JSON", "garbage"},
      {"empty", ""},
      {"another account's item", R"({"service":"s","account":"b","value":"dg=="})"},
      {"a value that is no base64", R"({"service":"s","account":"a","value":"%%"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    auto keychain = Keychain::files(folder / "kc");
    // A normal save comes first to learn the item's hashed file name; the damaged bytes then
    // replace that file.
    keychain->set("s", "a", "v", "g");
    auto files = filesUnder(folder / "kc");
    ASSERT_EQ(files.size(), 1u);
    const fs::path item = files[0];
    platform::writeFileAtomically(item, c.bytes, 0600);
    EXPECT_THROW(keychain->get("s", "a", "g"), KeychainError);
    platform::LogCapture capture;
    keychain->set("s", "a", "w-secret", "g");
    EXPECT_EQ(keychain->get("s", "a", "g"), "w-secret");
    // Two files: the new item and the damaged one kept aside.
    EXPECT_EQ(filesUnder(folder / "kc").size(), 2u) << "the damaged item was written over";
    const auto keptItems = testing_support::keptAside(item);
    ASSERT_EQ(keptItems.size(), 1u);
    const fs::path kept = keptItems.begin()->first;
    EXPECT_EQ(keptItems.begin()->second, c.bytes);
    EXPECT_EQ(modeOf(kept), 0600u);
    EXPECT_NE(capture.text().find("The keychain item " + item.string() + " can't be read"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("kept as " + kept.string()), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("w-secret"), std::string::npos) << capture.text();
  }
}

// An item kept aside by a caller that can't read what it holds: no longer found, its bytes kept;
// one that is not there is nothing to keep.
TEST_P(KeychainBackends, AnItemKeptAsideIsNoLongerFound) {
  auto keychain = make();
  keychain->set("s", "a", "v", "g");
  const auto kept = keychain->keepAside("s", "a", "g");
  ASSERT_TRUE(kept);
  EXPECT_EQ(keychain->get("s", "a", "g"), std::nullopt);
  // The first call moved the item away, so the second finds nothing to keep.
  EXPECT_EQ(keychain->keepAside("s", "a", "g"), std::nullopt);
  keychain->set("s", "a", "w", "g");
  EXPECT_EQ(keychain->get("s", "a", "g"), "w");
  // Only the file store returns a path that can be opened. dg== is base64 for "v", the value saved
  // before.
  if (GetParam()) EXPECT_NE(platform::readFile(*kept).find("\"value\":\"dg==\""), std::string::npos) << "not the item";
}

TEST(KeychainFiles, FailedStoreThrowsAndValuesAreNeverLogged) {
  TempFolder folder;
  platform::writeFileAtomically(folder / "kc", "a file where the folder should be");
  platform::LogCapture capture;
  // Opening the store stands outside the try block: the blocked folder is expected to show only
  // when something is saved.
  auto keychain = Keychain::files(folder / "kc");
  try {
    keychain->set("s", "a", "hunter2", "g");
    FAIL() << "stored into a file";
  } catch (const KeychainError& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(capture.text().find("hunter2"), std::string::npos);
}

TEST(KeychainFiles, TwoProcessesShareAnAccessGroup) {
  TempFolder folder;
  const std::string root = (folder / "kc").string();
  const std::string group = "X4R7Q2M9KD.io.tarnwick.shared";
  auto keychain = Keychain::files(root);
  keychain->set("svc", "snapshot", "from the app", group);

  // The peer takes the group before service and account, while get and set take it last.
  auto read = testing_support::runProcess({KEYCHAIN_PEER, root, group, "svc", "snapshot", "get"});
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, "from the app");

  auto write = testing_support::runProcess({KEYCHAIN_PEER, root, group, "svc", "config", "set", "from the widget"});
  EXPECT_EQ(write.exitCode, 0);
  // This keychain was opened before the peer wrote, so it must see changes made by others after
  // that.
  EXPECT_EQ(keychain->get("svc", "config", group), "from the widget");

  auto other = testing_support::runProcess({KEYCHAIN_PEER, root, "other.group", "svc", "snapshot", "get"});
  // 3 is the peer's exit code for a missing item: the same service and account under another group
  // is a different item.
  EXPECT_EQ(other.exitCode, 3);

  auto remove = testing_support::runProcess({KEYCHAIN_PEER, root, group, "svc", "snapshot", "remove"});
  EXPECT_EQ(remove.exitCode, 0);
  EXPECT_EQ(keychain->get("svc", "snapshot", group), std::nullopt);
}

TEST(Keychain, StandardCanBeReplaced) {
  auto memory = Keychain::inMemory();
  // setStandard gets a raw pointer and `memory` stays the owner, so the standard must be unset
  // before `memory` goes out of scope, or it would dangle.
  Keychain::setStandard(memory.get());
  Keychain::standard().set("s", "a", "v");
  EXPECT_EQ(memory->get("s", "a"), "v");
  Keychain::setStandard(nullptr);
}

}  // namespace
