// The artifact manifest, building an artifact in a temporary cache and loading it back, the
// load's checks, and the CoreML progress estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "Models.h"
#include "TorvaneORT/OrtArtifact.h"
#include "TorvaneORT/OrtBackend.h"
#include "TorvaneORT/OrtEngine.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Engine/JobStop.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "support/PausePipe.h"
#include "support/ServerLogCapture.h"
#include "support/TempFolder.h"

namespace torvane::ort {
namespace {

namespace fs = std::filesystem;
using platform::json::Value;
using server::ArtifactInvalid;
using testing_support::TempFolder;

// Makes the parent folders first, then replaces any earlier content with the given number of 'x'
// bytes. A count of 0 leaves an empty file.
void touch(const fs::path& path, std::size_t bytes = 1) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(bytes, 'x');
}

// Returns the refusal text, or "(opened)" when the step goes through, which matches no expected
// text. Exceptions of other types are not caught and fail the test.
std::string invalidText(const std::function<void()>& step) {
  try {
    step();
  } catch (const ArtifactInvalid& e) {
    return e.what();
  }
  return "(opened)";
}

// Collects progress reports in the order they arrive. The mutex lets the sink be called from
// another thread. The sink keeps a pointer to this object, so the object must outlive whatever
// holds the sink.
struct Reports {
  std::mutex lock;
  std::vector<std::tuple<std::string, double, std::string>> seen;
  server::Progress sink() {
    return [this](const std::string& stage, double frac, const std::string& text) {
      std::lock_guard guard(lock);
      seen.emplace_back(stage, frac, text);
    };
  }
};

TEST(OrtArtifact, ManifestRoundTripKeepsExtraKeys) {
  TempFolder tmp;
  fs::path art = tmp / "m.ortcache";
  fs::create_directories(art);
  // Opening refuses a manifest whose model file is missing, so the file has to exist; its content
  // is not looked at here.
  touch(art / "model.onnx");
  std::vector<Value> sessions = {Value::parse(R"({"model":"model.onnx","unit":"cpu","note":[1,2]})")};
  OrtArtifact::writeManifest(sessions, art);
  auto opened = OrtArtifact::open(art, 1);
  EXPECT_EQ(opened.manifest, sessions);
  // Nobody wrote a sidecar for this artifact. It still opens, with empty metadata.
  EXPECT_TRUE(opened.meta.empty());
  EXPECT_NE(platform::readFile(art / "sessions.json").find("\n"), std::string::npos);  // pretty-printed
}

TEST(OrtArtifact, OpenRefusals) {
  TempFolder tmp;
  fs::path art = tmp / "m.ortcache";
  fs::create_directories(art);
  touch(art / "a.onnx");
  struct Case {
    const char* manifest;  // nullptr: no file
    std::string text;
  };
  // The first five cases share one text: no file, broken JSON, an object instead of a list, an
  // empty list, and a list entry that is no object. The later ones have a well-formed list and
  // fail on an entry. Paths that climb out with ".." or start at the root are refused as outside
  // the artifact, before any question of whether the file exists.
  for (const auto& c : std::vector<Case>{
           {nullptr, "m.ortcache: no readable sessions.json inside"},
           {"not json", "m.ortcache: no readable sessions.json inside"},
           {R"({"model":"a.onnx"})", "m.ortcache: no readable sessions.json inside"},
           {"[]", "m.ortcache: no readable sessions.json inside"},
           {"[1]", "m.ortcache: no readable sessions.json inside"},
           {R"([{"model":"a.onnx","unit":"cpu"},{"model":3}])", "m.ortcache: a session names no model"},
           {R"([{"model":"../a.onnx","unit":"cpu"}])", "m.ortcache: a session names a model outside the artifact"},
           {R"([{"model":"/etc/passwd","unit":"cpu"}])", "m.ortcache: a session names a model outside the artifact"},
           {R"([{"model":"a.onnx","units":"ALL","cache":"../x"}])", "m.ortcache: a session names a cache outside the artifact"},
           {R"([{"model":"b.onnx","unit":"cpu"}])", "m.ortcache: b.onnx is missing"},
       }) {
    // Each case starts without a manifest, so the nullptr case really finds none and no case sees
    // the text of the one before.
    fs::remove(art / "sessions.json");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before open reads it.
    if (c.manifest) touch(art / "sessions.json"), std::ofstream(art / "sessions.json") << c.manifest;
    EXPECT_EQ(invalidText([&] { OrtArtifact::open(art, 1); }), c.text) << (c.manifest ? c.manifest : "none");
  }
}

TEST(OrtArtifact, VersionAndFirstCheckProblem) {
  TempFolder tmp;
  fs::path art = tmp / "m.ortcache";
  fs::create_directories(art);
  touch(art / "a.onnx");
  OrtArtifact::writeManifest({Value::parse(R"({"model":"a.onnx","x":1})"), Value::parse(R"({"model":"a.onnx","x":2})")},
                             art);
  // Without a sidecar there is no recorded version, and the artifact counts as version 1. That is
  // why asking for 1 succeeds and asking for 5 below is refused.
  EXPECT_NO_THROW(OrtArtifact::open(art, 1));
  EXPECT_EQ(invalidText([&] { OrtArtifact::open(art, 5); }),
            "m.ortcache: prepared as version 1, onnxruntime builds are now at 5; rebuilding");
  // This check rejects both entries, so the expected "bad 1" shows that entries are checked in
  // manifest order and the first problem ends the opening.
  auto check = [](const Value& e) -> std::optional<std::string> { return "bad " + e["x"].dump(); };
  EXPECT_EQ(invalidText([&] { OrtArtifact::open(art, 1, check); }), "m.ortcache: bad 1");
}

// Gives each test its own empty cache folder, so a test may list the folder to look for leftovers.
// cache must stay declared before artifact, because the artifact path is built from it.
class Build : public ::testing::Test {
 protected:
  TempFolder cache;
  fs::path artifact = cache / "abc.ortcache";
  Reports reports;
  std::shared_ptr<PlainPreparer> preparer = std::make_shared<PlainPreparer>();
};

TEST_F(Build, BuildsThenLoadsAndRunsAnArtifact) {
  OrtBackend backend(OrtProfile::cpu, preparer, false, true);
  platform::LogCapture logs;
  testing_support::ServerLogCapture serverLog;
  // The last argument holds the caller's own metadata; its sha256 is expected in the sidecar
  // below, beside the keys the build adds.
  auto checked = backend.build(testModel("state"), artifact, reports.sink(), Value::parse(R"({"sha256":"abc"})"));

  EXPECT_TRUE(fs::exists(artifact / "model.onnx"));
  // The engine the build checked the artifact with serves, its files moved into place since.
  ASSERT_TRUE(checked);
  // Feeds state_out back into state on the next run, which is what makes y add up over frames.
  checked->loopState({{"state", "state_out"}});
  float ones[4] = {1, 1, 1, 1};
  std::memcpy(checked->hostInput("x"), ones, sizeof ones);
  checked->run();
  EXPECT_EQ(static_cast<const float*>(checked->output("y"))[0], 1.0f);
  // Closes this engine before the same artifact is loaded again below.
  checked->close();
  auto meta = server::Artifact::sidecar(artifact);
  EXPECT_EQ(meta["sessions"], Value::parse(R"([{"model":"model.onnx","unit":"cpu"}])"));
  EXPECT_EQ(meta["providers"], Value::parse(R"(["CPU"])"));
  EXPECT_EQ(meta["prepare"], 5);
  EXPECT_EQ(meta["preparer"], "torvane");
  EXPECT_EQ(meta["onnxruntime"], "1.29.0");
  EXPECT_EQ(meta["sha256"], "abc");
  EXPECT_TRUE(meta["compile_seconds"].is_number());
  EXPECT_TRUE(meta["load_seconds"].is_number());
  EXPECT_GT(meta["artifact_bytes"].get<std::int64_t>(), 0);
  // rfind with position 0 looks only at the start of the name, so npos means that the name does
  // not begin with "tmp": the build's working folder is gone.
  for (const auto& entry : fs::directory_iterator(cache.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("tmp", 0), std::string::npos) << entry.path();
  }
  {
    // The guard lives in its own block because the load below gets the same sink. The mutex is not
    // recursive, and a report arriving while this thread still held it would block.
    std::lock_guard guard(reports.lock);
    ASSERT_GE(reports.seen.size(), 3u);
    EXPECT_EQ(reports.seen[0], std::make_tuple(std::string("patch"), 0.0, std::string("preparing the model")));
    EXPECT_EQ(reports.seen[1], std::make_tuple(std::string("patch"), 1.0, std::string("prepared")));
    EXPECT_EQ(std::get<0>(reports.seen.back()), "build");
    // The CPU profile has nothing to compile, so that stage must never show up.
    for (const auto& r : reports.seen) EXPECT_NE(std::get<0>(r), "compile");
  }
  EXPECT_NE(logs.text().find("prepared state.onnx: copied unchanged"), std::string::npos);

  auto engine = backend.load(artifact, reports.sink());
  EXPECT_NE(logs.text().find("onnxruntime sessions on cpu in "), std::string::npos);
  EXPECT_NE(logs.text().find(" s: CPU"), std::string::npos);
  EXPECT_TRUE(serverLog.has("INFO ort: prepared state.onnx: copied unchanged"));
  EXPECT_TRUE(serverLog.has("INFO ort: onnxruntime sessions on cpu in "));
  // A loaded engine starts without loops, so the state has to be linked again. It also starts from
  // a fresh state rather than where the checked engine stopped.
  engine->loopState({{"state", "state_out"}});
  for (int frame = 1; frame <= 3; ++frame) {
    float x[4] = {1, 1, 1, 1};
    std::memcpy(engine->hostInput("x"), x, sizeof x);
    engine->run();
    // Each frame adds 1 to the state, so y is 1, 2, then 3. If the loop were not carried over, y
    // would stay at 1.
    EXPECT_EQ(static_cast<const float*>(engine->output("y"))[0], 1.0f * frame);
  }
  EXPECT_EQ(engine->notes(), "CPU keep-warm off");  // the CPU profile has no neural session
  engine->close();
  EXPECT_TRUE(server::Artifact::sidecar(artifact)["load_seconds"].is_number());
}

// The preparer writes a single part called "model", while the ane profile expects the two parts
// "vision" and "policy". The build must refuse before anything is put in the artifact's place, so
// the cache ends up empty.
TEST_F(Build, PartNamesMustMatchTheSessions) {
  OrtBackend backend(OrtProfile::ane, preparer, false, false);
  try {
    backend.build(testModel("add"), artifact, reports.sink(), Value::object());
    FAIL() << "built";
  } catch (const server::HostError& e) {
    EXPECT_STREQ(e.what(), R"(the preparation wrote ["model"], expected ["vision", "policy"])");
  }
  EXPECT_FALSE(fs::exists(artifact));
  EXPECT_TRUE(fs::is_empty(cache.path()));
}

// The second build targets the same path and fails. The old sidecar must be the same byte for
// byte, and the old artifact must still load.
TEST_F(Build, FailedCheckLoadLeavesTheOldArtifact) {
  OrtBackend backend(OrtProfile::cpu, preparer, false, false);
  backend.build(testModel("add"), artifact, reports.sink(), Value::object());
  auto before = platform::readFile(server::Artifact::sidecarURL(artifact));
  EXPECT_THROW(backend.build(testModel("dynamic"), artifact, reports.sink(), Value::object()), server::HostError);
  EXPECT_EQ(platform::readFile(server::Artifact::sidecarURL(artifact)), before);
  EXPECT_NO_THROW(backend.load(artifact, reports.sink())->close());
}

// The server stops while the runtime opens a model's sessions (held here at the test's pause, as
// a large model holds them for seconds): the build or the load ends at once, the build leaving no
// build folder and the artifact that was there as it was; the runtime's call, left to itself,
// ends once let go.
TEST_F(Build, AStopWhileTheSessionsOpenEndsTheBuildOrTheLoadAtOnceAndLeavesTheArtifactAsItWas) {
  using namespace std::chrono_literals;
  OrtBackend backend(OrtProfile::cpu, preparer, false, false);
  // Both cases need a good artifact in place first: the load opens it, and the stopped build must
  // leave it alone.
  backend.build(testModel("add"), artifact, reports.sink(), Value::object());
  const std::string sidecar = platform::readFile(server::Artifact::sidecarURL(artifact));
  struct Case {
    const char* step;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a build's check load", [&] { backend.build(testModel("state"), artifact, reports.sink(), Value::object()); }},
      {"a load", [&] { backend.load(artifact, reports.sink()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The pipe gets a folder of its own, so that listing the cache later shows only what the job
    // left there.
    TempFolder pipes;
    testing_support::PausePipe pause("LARKSPIRE_TEST_PAUSE_IN_ENGINE_LOAD", pipes / "pause");
    ::setenv(pause.variable().c_str(), pause.path().c_str(), 1);
    auto stop = std::make_shared<server::JobStop>();
    std::mutex lock;
    std::condition_variable over;
    std::optional<std::string> ended;
    std::thread job([&] {
      // The scope is made inside the thread because the build or load under test runs there, not
      // on the test's main thread.
      server::JobStop::Scope scope(stop);
      std::string outcome = "done";
      try {
        c.run();
      } catch (const server::JobStopped&) {
        // A stop has its own outcome, kept apart from other errors, so that a job which merely
        // failed cannot pass for one that was stopped.
        outcome = "stopped";
      } catch (const std::exception& e) {
        outcome = e.what();
      }
      // The result is set and announced under the lock, so the waiting side cannot miss it between
      // testing the condition and going to sleep.
      std::lock_guard guard(lock);
      ended = outcome;
      over.notify_all();
    });
    // The stop is raised only after the job has reached the pause, so it lands while the sessions
    // are being opened and not before.
    const bool paused = pause.waitForPause(60s);
    stop->raise();
    bool inTime = false;
    {
      std::unique_lock guard(lock);
      // The condition is tested before sleeping, so a job that ended before this line still counts
      // as in time. The 20 s limit separates ending at once from waiting for the runtime.
      inTime = over.wait_for(guard, 20s, [&] { return ended.has_value(); });
    }
    // A job that waits for the runtime's call gets it let go, to end at all.
    if (!inTime) pause.release();
    // After the join no other thread writes to ended, so the checks below read it without the
    // lock.
    job.join();
    ::unsetenv(pause.variable().c_str());
    EXPECT_TRUE(paused) << "the sessions were never opened";
    EXPECT_TRUE(inTime) << "the stop waited for the runtime";
    EXPECT_EQ(ended.value_or(""), "stopped");
    for (const auto& entry : fs::directory_iterator(cache.path())) {
      EXPECT_NE(entry.path().filename().string().rfind("tmp", 0), 0u) << "left " << entry.path();
    }
    EXPECT_EQ(platform::readFile(server::Artifact::sidecarURL(artifact)), sidecar);
    // The job has returned but the runtime's call is still held at the pause, so exactly one call
    // is left running. If the pause was never reached, or was already released above, none is
    // expected.
    EXPECT_EQ(server::JobStop::leftRunning(), paused && inTime ? 1 : 0);

    pause.release();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The call ends on its own thread some time after the release, so the count is polled, with a
    // deadline to keep a stuck call from hanging the test. It must be back at 0 before the next
    // case, which expects exactly 1.
    while (server::JobStop::leftRunning() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(server::JobStop::leftRunning(), 0) << "the runtime's call never ended";
  }
  EXPECT_NO_THROW(backend.load(artifact, reports.sink())->close());
}

// The error must reach the caller as an OrtError that still names CoreML.
TEST_F(Build, CoreMLProfilesFailWithTheRuntimesMessage) {
  OrtBackend backend(OrtProfile::coreml, preparer, false, false);
  try {
    backend.build(testModel("add"), artifact, reports.sink(), Value::object());
    FAIL() << "built";
  } catch (const OrtError& e) {
    EXPECT_NE(std::string(e.what()).find("CoreML"), std::string::npos) << e.what();
  }
  std::lock_guard guard(reports.lock);
  EXPECT_EQ(reports.seen.front(), std::make_tuple(std::string("patch"), 0.0, std::string("preparing the model for CoreML")));
  auto opening = std::make_tuple(std::string("convert"), 0.0, std::string("converting for CoreML"));
  EXPECT_NE(std::find(reports.seen.begin(), reports.seen.end(), opening), reports.seen.end());
  // The conversion was announced but did not succeed, so no report may claim that it finished.
  for (const auto& r : reports.seen) EXPECT_FALSE(std::get<0>(r) == "convert" && std::get<1>(r) == 1.0);
}

TEST_F(Build, LoadChecksEntriesBeforeOpeningSessions) {
  fs::create_directories(artifact);
  touch(artifact / "v.onnx");
  touch(artifact / "p.onnx");
  // Records version 5, the one the build test finds in its sidecar, so the load gets past the
  // version check and reaches the entry checks.
  server::Artifact::writeSidecar(artifact, Value::parse(R"({"prepare":5})"));
  OrtBackend backend(OrtProfile::ane, preparer, false, false);
  struct Case {
    const char* manifest;
    std::string text;
  };
  // The first manifest lacks a unit. The second is well formed, but neither cache folder exists
  // yet, and the complaint names v.onnx because it comes first.
  for (const auto& c : std::vector<Case>{
           {R"([{"model":"v.onnx"}])", "abc.ortcache: a session names no unit"},
           {R"([{"model":"v.onnx","units":"CPUAndNeuralEngine","cache":"coreml-vision"},
                {"model":"p.onnx","units":"CPUAndGPU","cache":"coreml-policy"}])",
            "abc.ortcache: the CoreML cache for v.onnx is empty"},
       }) {
    std::ofstream(artifact / "sessions.json") << c.manifest;
    EXPECT_EQ(invalidText([&] { backend.load(artifact, reports.sink()); }), c.text);
  }
  // Now the vision cache holds a file and the policy cache is a bare folder. The complaint moves
  // on to p.onnx, which shows that an existing folder without files still counts as empty.
  fs::create_directories(artifact / "coreml-policy");
  touch(artifact / "coreml-vision" / "f");
  EXPECT_EQ(invalidText([&] { backend.load(artifact, reports.sink()); }),
            "abc.ortcache: the CoreML cache for p.onnx is empty");
  std::lock_guard guard(reports.lock);
  // The refusals come before the first progress report, so nobody is told of work that never
  // starts.
  EXPECT_TRUE(reports.seen.empty());
}

TEST(CoreMLProgress, Ticks) {
  TempFolder tmp;
  fs::path cache = tmp / "coreml-model";
  fs::create_directories(cache);
  touch(cache / "a" / "weights.bin", 1200);
  struct Case {
    std::int64_t weightBytes;
    const char* expect;
    double elapsed;
    CoreMLProgress::Report report;
  };
  // With 1200 bytes on disk, weights of 4000 bytes give 1200 / 4000 = 0.3. With neither weights
  // nor an expected size there is no total, so the fraction stays 0 and the text leaves it out. In
  // the last case convert_bytes supplies the total. Sizes are shown in whole megabytes, hence "0
  // MB".
  for (const auto& c : std::vector<Case>{
           {4000, "{}", 1, {"convert", 0.3, "converting for CoreML, 0 MB of 0 MB written"}},
           {0, "{}", 1, {"convert", 0, "converting for CoreML, 0 MB written"}},
           {0, R"({"convert_bytes":2000000000})", 1, {"convert", 1200 / 2e9, "converting for CoreML, 0 MB of 2.0 GB written"}},
       }) {
    EXPECT_EQ(CoreMLProgress({cache}, c.weightBytes, Value::parse(c.expect)).tick(c.elapsed), c.report) << c.expect;
  }
  // An empty compiled file does not switch the stage; one byte does.
  touch(cache / "m" / "compiled_model.mlmodelc" / "empty", 0);
  EXPECT_EQ(CoreMLProgress({cache}, 4000, Value::object()).tick(1).stage, "convert");
  touch(cache / "m" / "compiled_model.mlmodelc" / "model.mil", 3'000'000);
  // Compiled bytes are there but no expected compile size, so the fraction is fixed at 0.95 and
  // the text shows elapsed time in place of a total.
  EXPECT_EQ(CoreMLProgress({cache}, 4000, Value::object()).tick(14),
            (CoreMLProgress::Report{"compile", 0.95, "compiling for CoreML, 3 MB written, 14 s elapsed"}));
  // With compile_bytes known, the fraction is 3,000,000 / 6,000,000 = 0.5, and the total replaces
  // the elapsed time.
  EXPECT_EQ(CoreMLProgress({cache}, 4000, Value::parse(R"({"compile_bytes":6000000})")).tick(14),
            (CoreMLProgress::Report{"compile", 0.5, "compiling for CoreML, 3 MB of 6 MB written"}));
  // The pair holds the bytes outside compiled models, then those inside them. The missing folder
  // adds nothing and raises no error.
  EXPECT_EQ(CoreMLProgress({cache, tmp / "missing"}, 0, Value::object()).measure(),
            (std::pair<std::int64_t, std::int64_t>{1200, 3'000'000}));
}

// Converted data may go only when a compiled model stands in the same folder; without one it is
// still needed. Each subfolder here varies one arrangement, and only "one" qualifies.
TEST(CoreMLProgress, DropsOnlyDataBesideACompiledModel) {
  TempFolder tmp;
  fs::path cache = tmp / "coreml-vision";
  touch(cache / "one" / "Data" / "w.bin", 500);
  fs::create_directories(cache / "one" / "compiled_model.mlmodelc");
  touch(cache / "two" / "Data" / "w.bin", 700);  // no compiled model beside it
  touch(cache / "three" / "data" / "w.bin", 10);  // not the right name
  touch(cache / "four" / "Data", 10);             // a file, not a folder
  fs::create_directories(cache / "four" / "compiled_model.mlmodelc");
  // The result is the number of bytes removed: the 500 of folder "one", without the 700 of "two".
  EXPECT_EQ(CoreMLProgress::dropConvertedModels({cache}), 500);
  EXPECT_FALSE(fs::exists(cache / "one" / "Data"));
  EXPECT_TRUE(fs::exists(cache / "two" / "Data" / "w.bin"));
  EXPECT_TRUE(fs::exists(cache / "three" / "data"));
  EXPECT_TRUE(fs::exists(cache / "four" / "Data"));
  // A second pass finds nothing left to remove and returns 0, so repeating the call does no harm.
  EXPECT_EQ(CoreMLProgress::dropConvertedModels({cache}), 0);
}

}  // namespace
}  // namespace torvane::ort
