/*
 * Checks the Keychain helper, which turns platform keychain calls into optionals and booleans. The
 * fixture installs a FlakyKeychain as the standard one, so helper calls pass its failure switches
 * before they reach an in-memory store. Tests use inner to see or plant items without going
 * through the helper. The helper's service and accessGroup are static and outlive a test, so
 * TearDown puts them back.
 */
#include "LarkspireKit/Keychain.h"

#include "platform/Keychain.h"

#include <gtest/gtest.h>

namespace larkspire {
namespace {

// A keychain whose writes can be made to fail, as a locked or full keychain does.
class FlakyKeychain : public platform::Keychain {
 public:
  // The switches are read on each call, so a test can turn failure on and off midway. The throw
  // comes before inner is touched, which leaves the stored value as it was.
  bool failWrites = false;
  bool failReads = false;

  std::optional<std::string> get(std::string_view service, std::string_view account,
                                 std::string_view group) const override {
    if (failReads) throw platform::KeychainError("locked");
    return inner->get(service, account, group);
  }
  void set(std::string_view service, std::string_view account, std::string_view value,
           std::string_view group) override {
    if (failWrites) throw platform::KeychainError("locked");
    inner->set(service, account, value, group);
  }
  void remove(std::string_view service, std::string_view account, std::string_view group) override {
    if (failWrites) throw platform::KeychainError("locked");
    inner->remove(service, account, group);
  }

  std::unique_ptr<platform::Keychain> inner = platform::Keychain::inMemory();
};

class KeychainHelper : public testing::Test {
 protected:
  void SetUp() override { platform::Keychain::setStandard(&keychain); }
  void TearDown() override {
    // The installed pointer refers to a fixture member, so it must be withdrawn before the fixture
    // is destroyed.
    platform::Keychain::setStandard(nullptr);
    Keychain::service = "io.tarnwick.larkspire";
    Keychain::accessGroup.reset();
  }
  FlakyKeychain keychain;
};

TEST_F(KeychainHelper, SetReplacesGetReadsDeleteForgets) {
  EXPECT_FALSE(Keychain::get("zavod.token"));
  EXPECT_TRUE(Keychain::set("first", "zavod.token"));
  EXPECT_TRUE(Keychain::set("second", "zavod.token"));
  EXPECT_EQ(Keychain::get("zavod.token"), "second");
  // With accessGroup unset, the item is stored under the platform's default group.
  EXPECT_EQ(keychain.inner->get("io.tarnwick.larkspire", "zavod.token", platform::Keychain::defaultGroup), "second");
  EXPECT_TRUE(Keychain::remove("zavod.token"));
  EXPECT_FALSE(Keychain::get("zavod.token"));
  // Removing an item that was never stored still counts as success.
  EXPECT_TRUE(Keychain::remove("never.set"));
}

// The optional must hold an empty string here, since nullopt would mean that no item exists.
TEST_F(KeychainHelper, AnEmptyTextIsAnItem) {
  EXPECT_TRUE(Keychain::set("", "zavod.token"));
  EXPECT_EQ(Keychain::get("zavod.token"), "");
}

TEST_F(KeychainHelper, ServiceAndGroupAreReadOnEveryCall) {
  Keychain::service = "other.service";
  Keychain::accessGroup = "group.x";
  EXPECT_TRUE(Keychain::set("t", "a"));
  EXPECT_EQ(keychain.inner->get("other.service", "a", "group.x"), "t");
  Keychain::accessGroup.reset();
  // The item was written under group.x, so the lookup without a group no longer finds it.
  EXPECT_FALSE(Keychain::get("a"));
}

TEST_F(KeychainHelper, BytesThatAreNotUtf8ReadAsAbsent) {
  // The byte 0xff cannot occur in UTF-8. It is planted through inner so that only the helper's
  // reading is tested.
  keychain.inner->set("io.tarnwick.larkspire", "bad", "\xff\xfe", platform::Keychain::defaultGroup);
  EXPECT_FALSE(Keychain::get("bad"));
}

TEST_F(KeychainHelper, AFailedWriteIsReportedAndKeepsTheOldValue) {
  ASSERT_TRUE(Keychain::set("old", "zavod.token"));
  keychain.failWrites = true;
  EXPECT_FALSE(Keychain::set("new", "zavod.token"));
  EXPECT_FALSE(Keychain::remove("zavod.token"));
  keychain.failWrites = false;
  EXPECT_EQ(Keychain::get("zavod.token"), "old");
  keychain.failReads = true;
  // The old value is still stored, but a failed read looks the same to the caller as an absent
  // item.
  EXPECT_FALSE(Keychain::get("zavod.token"));
}

}  // namespace
}  // namespace larkspire
