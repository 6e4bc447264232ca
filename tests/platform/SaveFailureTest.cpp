// Saves on a full disk: the defaults and the keychain keep what they had, leave no temporary
// file, and the error tells a full disk from other failures for the sentence a person reads.
#include "platform/Files.h"
#include "platform/Keychain.h"
#include "platform/Logger.h"
#include "platform/SaveFailure.h"
#include "platform/UserDefaults.h"
#include "support/FullDisk.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using testing_support::FullDisk;

// The logger is a function-local static, built on the first call and kept to the end of the
// program, so the reference handed to saveFailure stays valid.
const platform::Logger& log() {
  static const platform::Logger logger("test", "save");
  return logger;
}

// The names in `folder` and below that a write left behind.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> found;
  // The walk is recursive because the defaults and the keychain live in different folders of the
  // disk. The marker is looked for anywhere in the file name, not only at its start or end.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  return found;
}

// Values are stored while there is room, then the disk is filled and six saves are tried. Since
// each of them must fail, what can be read afterwards has to be the first values.
TEST(SaveFailure, SavesOnAFullDiskFailAsSuchAndKeepWhatWasStored) {
  FullDisk disk;
  SKIP_WITHOUT_FULL_DISK(disk);
  auto defaults = platform::UserDefaults::file(disk / "config" / "defaults.json");
  defaults->set("name", "before");
  auto keychain = platform::Keychain::files(disk / "keychain");
  keychain->set("service", "account", "old-token");
  // The disk is filled only now, because the two set calls above need room. Their values, "before"
  // and "old-token", are what the failed saves are checked against.
  disk.fill();

  struct Case {
    const char* name;
    std::function<void()> save;
  };
  // The cases cover replacing a value as well as adding one, and values of 4096 bytes as well as a
  // few bytes, so a small save may not slip through as a success either.
  const Case cases[] = {
      {"a default", [&] { defaults->set("name", std::string(4096, 'n')); }},
      {"a new default", [&] { defaults->set("other", 1); }},
      {"data", [&] { defaults->setData("blob", std::vector<std::uint8_t>(4096, 7)); }},
      {"a keychain item", [&] { keychain->set("service", "account", std::string(4096, 't')); }},
      {"a new keychain item", [&] { keychain->set("service", "another", "token"); }},
      {"an item of a new group", [&] { keychain->set("service", "account", "token", "new.group"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.save();
      // This is reached only when save() returned without throwing. ADD_FAILURE records the
      // failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "the save got through a full disk";
    } catch (const std::exception& e) {
      EXPECT_TRUE(platform::isDiskFull(e)) << e.what();
      // The first argument is put into the middle of the sentence as it stands, so a caller passes
      // it with its article and without a capital.
      EXPECT_EQ(platform::saveFailure("the relay token", e, log()),
                "There is no room left on this computer's disk to save the relay token.");
    }
  }
  // The same objects that failed to save are asked first: a failed set must not leave the new
  // value in memory while the disk holds the old one.
  EXPECT_EQ(defaults->string("name"), "before");
  EXPECT_FALSE(defaults->contains("other"));
  EXPECT_EQ(keychain->get("service", "account"), "old-token");
  EXPECT_EQ(keychain->get("service", "another"), std::nullopt);
  EXPECT_EQ(temporaryFiles(disk.path()), std::vector<std::string>{});
  // Both read back what they kept, and take writes again once there is room.
  EXPECT_EQ(platform::UserDefaults::file(disk / "config" / "defaults.json")->string("name"), "before");
  // The objects that met the full disk are used again, so an earlier failure must not block later
  // writes. The new value is then read by opening the path again, not from the object that wrote
  // it.
  disk.makeRoom();
  defaults->set("name", "after");
  EXPECT_EQ(platform::UserDefaults::file(disk / "config" / "defaults.json")->string("name"), "after");
}

TEST(SaveFailure, OtherFailuresSayTheThingWasNotSaved) {
  testing_support::TempFolder folder;
  platform::writeFileAtomically(folder / "file", "x");
  // Opening the defaults must not throw, as this line is outside the try block. The failure is
  // expected from set, which cannot create anything below a path that is a regular file.
  auto defaults = platform::UserDefaults::file(folder / "file" / "defaults.json");  // under a file
  try {
    defaults->set("name", "value");
    FAIL() << "a default was stored under a file";
  } catch (const std::exception& e) {
    EXPECT_FALSE(platform::isDiskFull(e)) << e.what();
    // Here the thing's name opens the sentence, so its first letter becomes a capital: "your Home
    // place" turns into "Your Home place", with the rest unchanged.
    EXPECT_EQ(platform::saveFailure("your Home place", e, log()), "Your Home place could not be saved.");
  }
}

TEST(SaveFailure, AFullDiskIsFoundUnderTheErrorsItWasRaisedFrom) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool full;
  };
  // Builds a chain of three errors: a runtime_error around a KeychainError around the system_error
  // that holds the code. std::throw_with_nested keeps the exception being handled at that moment,
  // so each layer has to be thrown inside the catch block of the one below it.
  auto nested = [](int code) {
    try {
      throw std::system_error(code, std::generic_category(), "Could not write x");
    } catch (...) {
      try {
        std::throw_with_nested(platform::KeychainError("Could not store a keychain item"));
      } catch (...) {
        std::throw_with_nested(std::runtime_error("Could not save the car config"));
      }
    }
  };
  // EFBIG comes with the system category and the others with the generic one, so both must be
  // recognised. The last case carries the words of a full disk but no error code, and must count
  // as false: the code decides, not the text.
  const Case cases[] = {
      {"ENOSPC", [] { throw std::system_error(ENOSPC, std::generic_category()); }, true},
      {"EDQUOT", [] { throw std::system_error(EDQUOT, std::generic_category()); }, true},
      {"EFBIG", [] { throw std::system_error(EFBIG, std::system_category()); }, true},
      {"ENOSPC two errors down", [&] { nested(ENOSPC); }, true},
      {"EACCES two errors down", [&] { nested(EACCES); }, false},
      {"a plain error", [] { throw std::runtime_error("No space left on device"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(platform::isDiskFull(e), c.full);
    }
  }
}

}  // namespace
