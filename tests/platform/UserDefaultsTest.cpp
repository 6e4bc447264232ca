#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>

namespace {

namespace fs = std::filesystem;
using platform::UserDefaults;
using testing_support::TempFolder;

TEST(UserDefaults, TypedValuesRoundTripThroughTheFile) {
  TempFolder folder;
  fs::path path = folder / "larkspire" / "defaults.json";
  {
    auto defaults = UserDefaults::file(path);
    defaults->set("flag", true);
    defaults->set("count", 42);
    defaults->set("ratio", 0.25);
    defaults->set("name", "Zoë/1");
    defaults->setData("blob", {0, 1, 255});
    defaults->setStringArray("list", {"a", "b"});
    defaults->setJson("doc", R"({"b":1,"a":[true,null]})");
    defaults->set("gone", 1);
    defaults->remove("gone");
  }
  auto reread = UserDefaults::file(path);
  EXPECT_EQ(reread->boolean("flag"), true);
  EXPECT_EQ(reread->integer("count"), 42);
  EXPECT_EQ(reread->number("ratio"), 0.25);
  EXPECT_EQ(reread->string("name"), "Zoë/1");
  EXPECT_EQ(reread->data("blob"), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(reread->stringArray("list"), (std::vector<std::string>{"a", "b"}));
  // The file is written with sorted keys, so documents come back sorted.
  EXPECT_EQ(reread->json("doc"), R"({"a":[true,null],"b":1})");
  EXPECT_FALSE(reread->contains("gone"));
  EXPECT_TRUE(reread->contains("blob"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// How a value stored under one type reads under the others.
TEST(UserDefaults, CrossTypeReadingTable) {
  struct Case {
    const char* stored;  // JSON of the stored value
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
    std::optional<std::string> string;
  };
  const Case cases[] = {
      {"true", true, 1, 1.0, "1"},
      {"false", false, 0, 0.0, "0"},
      {"12", true, 12, 12.0, "12"},
      {"0", false, 0, 0.0, "0"},
      {"-1.5", true, -1, -1.5, "-1.5"},
      {"1e300", true, std::nullopt, 1e300, "1e+300"},
      {"\"12\"", true, 12, 12.0, "12"},
      {"\" 7 \"", true, 7, 7.0, " 7 "},
      {"\"+3\"", true, 3, 3.0, "+3"},
      {"\"1.5\"", true, 1, 1.5, "1.5"},
      {"\"0\"", false, 0, 0.0, "0"},
      {"\"YES\"", true, 1, 1.0, "YES"},
      {"\"true\"", true, 1, 1.0, "true"},
      {"\"no\"", false, 0, 0.0, "no"},
      {"\"abc\"", std::nullopt, std::nullopt, std::nullopt, "abc"},
      {"\"12abc\"", std::nullopt, std::nullopt, std::nullopt, "12abc"},
      {"\"\"", std::nullopt, std::nullopt, std::nullopt, ""},
      {"\"nan\"", std::nullopt, std::nullopt, std::nullopt, "nan"},
      {"[\"a\"]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"{\"a\":1}", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  auto defaults = UserDefaults::inMemory();
  for (const auto& c : cases) {
    defaults->setJson("k", c.stored);
    EXPECT_EQ(defaults->boolean("k"), c.boolean) << c.stored;
    EXPECT_EQ(defaults->integer("k"), c.integer) << c.stored;
    EXPECT_EQ(defaults->number("k"), c.number) << c.stored;
    EXPECT_EQ(defaults->string("k"), c.string) << c.stored;
    EXPECT_EQ(defaults->data("k"), std::nullopt) << c.stored;
  }
  EXPECT_EQ(defaults->stringArray("k"), std::nullopt);
  defaults->setJson("k", R"(["a", 1])");
  EXPECT_EQ(defaults->stringArray("k"), std::nullopt);
  // Data never reads as a string, nor a string as data.
  defaults->setData("k", {'h', 'i'});
  EXPECT_EQ(defaults->string("k"), std::nullopt);
  EXPECT_EQ(defaults->json("k"), std::nullopt);
  defaults->set("k", "aGk=");
  EXPECT_EQ(defaults->data("k"), std::nullopt);
  EXPECT_EQ(defaults->boolean("absent"), std::nullopt);
}

TEST(UserDefaults, RefusesWhatJsonCannotHold) {
  auto defaults = UserDefaults::inMemory();
  EXPECT_THROW(defaults->setJson("k", "{"), std::invalid_argument);
  EXPECT_THROW(defaults->set("k", std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_FALSE(defaults->contains("k"));
}

TEST(UserDefaults, FailedWriteThrowsAndKeepsTheOldValueAndFile) {
  TempFolder folder;
  fs::path path = folder / "defaults.json";
  auto defaults = UserDefaults::file(path);
  defaults->set("name", "old");
  // Something that cannot be replaced by a file now stands at the path.
  fs::path saved = folder / "saved.json";
  fs::rename(path, saved);
  fs::create_directories(path / "inside");
  EXPECT_THROW(defaults->set("name", "new"), std::runtime_error);
  EXPECT_THROW(defaults->remove("name"), std::runtime_error);
  EXPECT_EQ(defaults->string("name"), "old");
  EXPECT_EQ((std::set<std::string>{"defaults.json", "saved.json"}),
            [&] {
              std::set<std::string> names;
              for (const auto& e : fs::directory_iterator(folder.path())) names.insert(e.path().filename());
              return names;
            }());
}

TEST(UserDefaults, DamagedFileStartsEmptyAndIsLogged) {
  TempFolder folder;
  for (const char* damaged : {"{not json", "[1,2]", R"({"values":[]})", R"({"data":{"k":1}})"}) {
    platform::writeFileAtomically(folder / "defaults.json", damaged);
    platform::LogCapture capture;
    auto defaults = UserDefaults::file(folder / "defaults.json");
    EXPECT_FALSE(defaults->contains("k")) << damaged;
    EXPECT_NE(capture.text().find("damaged"), std::string::npos) << damaged;
    defaults->set("k", 1);
    EXPECT_EQ(UserDefaults::file(folder / "defaults.json")->integer("k"), 1);
  }
}

TEST(UserDefaults, StandardCanBeReplaced) {
  auto memory = UserDefaults::inMemory();
  UserDefaults::setStandard(memory.get());
  UserDefaults::standard().set("x", 5);
  EXPECT_EQ(memory->integer("x"), 5);
  UserDefaults::setStandard(nullptr);
}

}  // namespace
