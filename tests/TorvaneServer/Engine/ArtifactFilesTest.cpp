/*
 * Checks the files of a prepared engine: where its JSON sidecar lies, how that is written, read
 * and validated, and that a build either replaces artifact and sidecar together or leaves both as
 * they were. Small lambdas stand in for the compiler and the loader; the tests then look at the
 * temporary folder and at the progress steps gathered by Reports. Other tests cover progress
 * pacing, the ticking thread, thread names, byte formatting and build metadata.
 */
#include "TorvaneServer/Engine/ArtifactFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "fakes/TorvaneFakeBackend.h"
#include "platform/Files.h"
#include "support/TempFolder.h"

using namespace torvane::server;
using platform::json::Value;
namespace fs = std::filesystem;

namespace {

// One progress report: stage, fraction and text.
struct Step {
  std::string stage;
  double frac = 0;
  std::string msg;
  bool operator==(const Step&) const = default;
};

struct Reports {
  std::mutex lock;
  std::vector<Step> steps;
  // The returned function points back to this object, which must outlive it and stay in place. The
  // lock allows reports from another thread.
  Progress fn() {
    return [this](const std::string& s, double f, const std::string& m) {
      std::lock_guard g(lock);
      steps.push_back({s, f, m});
    };
  }
};

// Counts entries whose names begin with "tmp". Zero after a build, good or failed, shows that its
// working folder was cleaned up.
std::size_t temporaryFolders(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().rfind("tmp", 0) == 0;
  return n;
}

// A one-file artifact "old" whose sidecar says so.
void buildOld(const fs::path& artifact, Reports& reports) {
  // The body writes to the path it is handed, not to artifact itself, and returns the metadata
  // that ends up in the sidecar.
  Artifact::build(artifact, Value::object(), reports.fn(), [](const fs::path& at) {
    std::ofstream(at) << "old";
    return platform::json::parse(R"({"version": "old"})");
  });
}

}  // namespace

TEST(Artifact, SidecarLocation) {
  // Only the last extension is replaced, so b.c.ortcache keeps its .c; a name without an extension
  // simply gains one.
  EXPECT_EQ(Artifact::sidecarURL("a/b.c.ortcache"), fs::path("a/b.c.json"));
  EXPECT_EQ(Artifact::sidecarURL("a/b"), fs::path("a/b.json"));
  EXPECT_EQ(Artifact::beside("a/b.c.ortcache", "txt"), fs::path("a/b.c.txt"));
}

TEST(Artifact, SidecarRoundTripKeepsSecondsAsDecimals) {
  testing_support::TempFolder folder;
  auto artifact = folder / "abc.x.ortcache";
  auto meta = platform::json::parse(
      R"({"build_seconds":3.0,"compile_seconds":5.0,"path":"a/b","nested":{"load_seconds":7},"load_seconds":3.25,"b":1})");
  Artifact::writeSidecar(artifact, meta);
  std::string text = platform::readFile(folder / "abc.x.json");
  // The decimal point is kept for build_seconds and load_seconds, also in nested objects and even
  // when the input was the integer 7.
  EXPECT_NE(text.find("\"build_seconds\": 3.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"load_seconds\": 7.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"load_seconds\": 3.25"), std::string::npos) << text;
  // Other keys lose it: 5.0 is written as 5. The comma in the pattern matters, as without it "5.0"
  // would match too.
  EXPECT_NE(text.find("\"compile_seconds\": 5,"), std::string::npos) << text;
  // The slash must stay plain and not be escaped as \/.
  EXPECT_NE(text.find("\"a/b\""), std::string::npos);
  // Keys come out sorted: "b" is last in the input but first of the two in the file.
  EXPECT_LT(text.find("\"b\""), text.find("\"build_seconds\""));
  auto back = Artifact::sidecar(artifact);
  EXPECT_EQ(back["nested"]["load_seconds"].get<double>(), 7.0);
  EXPECT_EQ(back["path"], "a/b");
}

TEST(Artifact, UnreadableSidecarsReadAsEmpty) {
  testing_support::TempFolder folder;
  auto artifact = folder / "m.ortcache";
  EXPECT_TRUE(Artifact::sidecar(artifact).empty());
  // Valid JSON but not an object. Passed through as it is, the two elements would make empty()
  // false.
  std::ofstream(folder / "m.json") << "[1, 2]";
  EXPECT_TRUE(Artifact::sidecar(artifact).empty());
  std::ofstream(folder / "m.json") << "{not json";
  EXPECT_TRUE(Artifact::sidecar(artifact).empty());
}

TEST(Artifact, OpenChecksVersionAndFiles) {
  testing_support::TempFolder folder;
  auto artifact = folder / "m.ortcache";
  // A folder is enough here, because open only needs the listed name to exist.
  fs::create_directories(artifact / "vision.onnx");
  // Without a sidecar the artifact counts as version 1: asking for 1 succeeds with empty metadata,
  // asking for 2 below is refused.
  EXPECT_TRUE(Artifact::open(artifact, 1, 1, "onnxruntime", {}).empty());
  try {
    Artifact::open(artifact, 2, 1, "onnxruntime", {});
    FAIL();
  } catch (const ArtifactInvalid& e) {
    EXPECT_STREQ(e.what(), "m.ortcache: prepared as version 1, onnxruntime builds are now at 2; rebuilding");
  }
  // The recorded version need not be whole: 2.7 is accepted where 2 is wanted.
  Artifact::writeSidecar(artifact, platform::json::parse(R"({"prepare": 2.7})"));
  EXPECT_NO_THROW(Artifact::open(artifact, 2, 1, "onnxruntime", {"vision.onnx"}));
  try {
    Artifact::open(artifact, 2, 1, "onnxruntime", {"vision.onnx", "policy.onnx"});
    FAIL();
  } catch (const ArtifactInvalid& e) {
    EXPECT_STREQ(e.what(), "m.ortcache: policy.onnx is missing");
  }
}

TEST(Artifact, BuildReplacesTheArtifactAndMergesExtras) {
  testing_support::TempFolder folder;
  auto artifact = folder / "m.ortcache";
  Reports reports;
  Value extra = platform::json::parse(R"({"spec": {"from": "extra"}})");
  Artifact::build(artifact, extra, reports.fn(), [](const fs::path& at) {
    fs::create_directories(at);
    std::ofstream(at / "part.onnx") << "x";
    return platform::json::parse(R"({"spec": {"from": "body"}, "build_seconds": 12.3})");
  });
  EXPECT_TRUE(fs::exists(artifact / "part.onnx"));
  // Both sides supply "spec", and the caller's extra wins over what the body returned.
  EXPECT_EQ(Artifact::sidecar(artifact)["spec"]["from"], "extra");
  // The message quotes the body's own build_seconds, not a measured time, which is why 12.3 can be
  // expected exactly.
  EXPECT_EQ(reports.steps.back(), (Step{"build", 1.0, "done in 12.3s"}));
  EXPECT_EQ(temporaryFolders(folder.path()), 0u);

  // Now a single file takes the place of a folder with content, which one plain rename cannot do.
  Artifact::build(artifact, Value::object(), reports.fn(), [](const fs::path& at) {
    std::ofstream(at) << "single file";
    return Value::object();
  });
  EXPECT_TRUE(fs::is_regular_file(artifact));
  EXPECT_EQ(reports.steps.back().msg, "done in 0s") << "no figure";

  // A zero figure differs from no figure: a missing build_seconds reads "0s", while 0.0 keeps its
  // decimal.
  Artifact::build(artifact, Value::object(), reports.fn(), [](const fs::path& at) {
    std::ofstream(at) << "a build of no time";
    return platform::json::parse(R"({"build_seconds": 0.0})");
  });
  EXPECT_EQ(reports.steps.back().msg, "done in 0.0s") << "as the seconds read";
}

TEST(Artifact, FailedBuildLeavesThePreviousArtifact) {
  testing_support::TempFolder folder;
  auto artifact = folder / "m.ortcache";
  Reports reports;
  buildOld(artifact, reports);
  EXPECT_THROW(Artifact::build(artifact, Value::object(), reports.fn(),
                               [](const fs::path&) -> Value { throw std::runtime_error("compiler crashed"); }),
               std::runtime_error);
  EXPECT_EQ(platform::readFile(artifact), "old");
  EXPECT_EQ(Artifact::sidecar(artifact)["version"], "old");
  EXPECT_EQ(temporaryFolders(folder.path()), 0u);
}

TEST(Artifact, AFailedSidecarWriteLeavesTheOldArtifactWithItsSidecar) {
  testing_support::TempFolder folder;
  auto artifact = folder / "m.ortcache";
  Reports reports;
  buildOld(artifact, reports);
  // Metadata that JSON cannot hold makes the sidecar's write fail before anything takes the
  // artifact's place.
  EXPECT_ANY_THROW(Artifact::build(artifact, Value::object(), reports.fn(), [](const fs::path& at) {
    // The new content is written in full, so the only thing left to fail is the sidecar.
    std::ofstream(at) << "new";
    Value meta = Value::object();
    meta["build_seconds"] = std::nan("");
    return meta;
  }));
  EXPECT_EQ(platform::readFile(artifact), "old");
  EXPECT_EQ(Artifact::sidecar(artifact)["version"], "old");
  EXPECT_EQ(temporaryFolders(folder.path()), 0u);
}

TEST(Artifact, LoadReportsAndRecordsItsDuration) {
  testing_support::TempFolder folder;
  auto artifact = folder / "m.ortcache";
  Reports reports;
  // A null engine will do, as only the reports, the duration and the sidecar are looked at.
  auto [engine, seconds] = Artifact::load(artifact, platform::json::parse(R"({"prepare": 1})"), "the model", reports.fn(),
                                          [] { return std::shared_ptr<Engine>(); });
  EXPECT_GE(seconds, 0);
  EXPECT_EQ(reports.steps.front(), (Step{"load", 0.0, "loading the model"}));
  // The message rounds to whole seconds while the sidecar keeps tenths: 2.34 s would read "2 s"
  // here and 2.3 there.
  const std::string loadedIn = "loaded in " + std::to_string(static_cast<long>(std::lround(seconds))) + " s";
  EXPECT_EQ(reports.steps.back(), (Step{"load", 1.0, loadedIn}));
  // The time to a tenth of a second (more than nothing on a loaded machine), written with its
  // decimal point even when whole ("0.0").
  const Value sidecar = Artifact::sidecar(artifact);
  ASSERT_TRUE(sidecar.contains("load_seconds"));
  // Rounding to a tenth shifts the value by at most 0.05; the 1e-9 absorbs binary rounding error.
  EXPECT_NEAR(sidecar["load_seconds"].get<double>(), seconds, 0.05 + 1e-9);
  EXPECT_TRUE(std::regex_search(platform::readFile(folder / "m.json"), std::regex(R"re("load_seconds": [0-9]+\.[0-9]\b)re")))
      << platform::readFile(folder / "m.json");
  // An empty sidecar is never created by a load.
  auto other = folder / "n.ortcache";
  Artifact::load(other, Value::object(), "x", reports.fn(), [] { return std::shared_ptr<Engine>(); });
  EXPECT_FALSE(fs::exists(folder / "n.json"));
}

TEST(Ticker, PacedMessages) {
  Reports reports;
  auto paced = Ticker::paced("load", "loading the model", 12.5, reports.fn());
  // 4.7 s of 12.5 s is a fraction of 0.376. In the text the elapsed time is cut to 4 and the
  // expected time rounded to 13.
  paced(4.7);
  // Far past the estimate the fraction stops at 0.95, so a late job does not look finished.
  paced(100);
  // With no estimate there is nothing to divide by: the fraction stays 0 and only the elapsed time
  // is told.
  auto unpaced = Ticker::paced("warm", "warming up", 0, reports.fn());
  unpaced(3.9);
  ASSERT_EQ(reports.steps.size(), 3u);
  EXPECT_EQ(reports.steps[0].msg, "loading the model, 4 s of about 13 s");
  EXPECT_DOUBLE_EQ(reports.steps[0].frac, 0.376);
  EXPECT_EQ(reports.steps[1].frac, 0.95);
  EXPECT_EQ(reports.steps[2], (Step{"warm", 0.0, "warming up, 3 s elapsed"}));
}

TEST(Ticker, TicksOnItsNamedThreadUntilStopped) {
  std::mutex lock;
  std::vector<double> ticks;
  std::string threadName;
  auto result = Ticker::during(
      0.01,
      [&](double t) {
        std::lock_guard g(lock);
        ticks.push_back(t);
        threadName = NamedThread::currentName();
      },
      [&] {
        // Bounds the wait, so a ticker that never ticks fails the count below instead of hanging
        // the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          {
            // Released before the sleep; the tick callback needs the same lock to add its entry.
            std::lock_guard g(lock);
            if (ticks.size() >= 2) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 42;
      });
  EXPECT_EQ(result, 42);
  std::lock_guard g(lock);
  std::size_t seen = ticks.size();
  EXPECT_GE(seen, 2u);
  EXPECT_LT(ticks[0], ticks[1]);
  EXPECT_EQ(threadName, "torvane-progress");
}

TEST(Ticker, StopsWhenTheBodyThrows) {
  // The body throws long before a 10 s interval has passed, and its exception must still come out
  // of during().
  EXPECT_THROW(Ticker::during(10, [](double) {}, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(NamedThread, SystemNameIsTruncated) {
  // Linux allows 16 bytes for a thread name including the final zero, so 17 characters are cut to
  // 15. currentName() still gives the full name.
  EXPECT_EQ(NamedThread::systemName("torvane-benchmark"), "torvane-benchma");
  std::string seen;
  char system[32] = {};
  NamedThread t("torvane-benchmark", [&] {
    seen = NamedThread::currentName();
    pthread_getname_np(pthread_self(), system, sizeof system);
  });
  // Both results are written on the other thread without a lock, so they may be read only after
  // the join.
  t.join();
  EXPECT_EQ(seen, "torvane-benchmark");
  EXPECT_STREQ(system, "torvane-benchma");
}

TEST(FormatBytes, DecimalUnits) {
  EXPECT_EQ(formatBytes(734'003'200), "734 MB");
  // The unit is chosen before rounding: one byte short of a gigabyte is still counted in MB and
  // rounds up to 1000.
  EXPECT_EQ(formatBytes(999'999'999), "1000 MB");
  EXPECT_EQ(formatBytes(1'000'000'000), "1.0 GB");
  EXPECT_EQ(formatBytes(1'500'000'000), "1.5 GB");
  EXPECT_EQ(formatBytes(0), "0 MB");
}

TEST(Artifact, BuildMetadataOfTheBackend) {
  torvane::server::testing::FakeBackend backend;
  auto started = std::chrono::system_clock::now() - std::chrono::milliseconds(2340);
  auto meta = Artifact::meta(backend, "fakeruntime", "/models/abc.onnx", started);
  EXPECT_EQ(meta["backend"], "fake");
  EXPECT_EQ(meta["fakeruntime"], "1.0");
  EXPECT_EQ(meta["device"], "test");
  EXPECT_EQ(meta["onnx"], "abc.onnx");
  double seconds = meta["build_seconds"].get<double>();
  // At least 2.34 s have passed, which gives 2.3 or more; no upper bound is set, for the sake of
  // slow machines.
  EXPECT_GE(seconds, 2.3);
  // Holds only if the value is already rounded to a tenth.
  EXPECT_EQ(seconds, std::round(seconds * 10) / 10);
  std::string builtAt = meta["built_at"].get<std::string>();
  // The length of a UTC time to the second: ten characters of date, T, eight of time and Z.
  ASSERT_EQ(builtAt.size(), 20u);
  EXPECT_EQ(builtAt[10], 'T');
  EXPECT_EQ(builtAt.back(), 'Z');
}
