// Engine requests and model uploads: the request's members, chunks in and out of order, the
// check at the end, and what an upload may never do to a model already on the phone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "SessionFixture.h"
#include "TorvaneServer/Engine/HostChip.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "platform/Files.h"
#include "platform/Sha256.h"
#include "support/FullDisk.h"

namespace torvane::server::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string sha256Of(const std::string& bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

std::span<const std::uint8_t> span(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SessionUpload : public SessionFixture {
 protected:
  const std::string model = "a small driving model, forty bytes long.";
  const std::string sha = sha256Of(model);
  std::int64_t size() const { return static_cast<std::int64_t>(model.size()); }

  fs::path modelFile() { return cache->modelPath(sha); }
  fs::path partialFile() { return cache->layout().uploadPath(sha); }
  // The files beside the model's place named as a transfer's temporary files for it.
  std::vector<fs::path> arrivals() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(cache->modelsFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("." + sha + ".") && name.ends_with(".arrived")) found.push_back(entry.path());
    }
    return found;
  }
  // Ends the link as a lost cable would and serves a new one.
  void reconnect() {
    client->close();
    ended->wait();
    thread.join();
    open();
  }

  void sendChunk(std::uint32_t seq, std::uint64_t offset, const std::string& bytes) {
    client->send(Zavod::uploadChunk, seq, chunk(offset, span(bytes)));
  }
  // UPLOAD_DONE, then the frames up to the ENGINE_RESP that answers it.
  std::vector<Frame> done(std::uint32_t seq) {
    client->send(Zavod::uploadDone, seq);
    std::vector<Frame> frames;
    do {
      frames.push_back(client->receive());
    } while (!(frames.back().type == Zavod::engineResp && frames.back().seq == seq));
    return frames;
  }
  // The chunks before it were written: a PING after them is the only answer.
  void expectNoReply(std::uint32_t pingSeq) {
    auto frames = client->drainWithPing(pingSeq);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, Zavod::pong);
  }
  Json mismatch() const {
    return {{"state", "failed"}, {"detail", "sha256 mismatch after upload"}, {"sha256", sha}, {"chunk", 4194304}};
  }
};

TEST_F(SessionUpload, EngineRequestIsAnsweredWithTheEngineStatus) {
  open();
  Json status = engineRequest(1, {{"sha256", shaA}, {"nbytes", 123}});
  EXPECT_EQ(status, (Json{{"state", "need_upload"}, {"sha256", shaA}, {"chunk", 4194304}, {"detail", "have 0 of the model"}}));
  EXPECT_EQ(session->pendingRequest(), Request(shaA, 123, 4));
  EXPECT_EQ(host->withLock([](EngineHost::State& s) { return s.session.get(); }), session.get());
}

TEST_F(SessionUpload, EngineRequestMembers) {
  struct Case {
    std::string body;
    std::optional<Request> request;  // none: refused with `code` and `detail`
    std::string code = "bad_request";
    std::string detail = "ENGINE_REQ needs sha256 and nbytes";
  };
  const std::string ref(40, 'c');
  auto body = [](const Json& json) { return json.dump(); };
  std::vector<Case> cases{
      {body({{"sha256", shaA}, {"nbytes", 12.9}, {"frame_skip", 2.5}}), Request(shaA, 12, 2)},
      {body({{"sha256", shaA}, {"nbytes", 7}, {"fetch", 1}, {"ref", ref}, {"extra", 1}}), Request(shaA, 7, 4, true, ref)},
      {body({{"sha256", shaA}, {"nbytes", 7}, {"fetch", 2}, {"ref", "C" + ref.substr(1)}}), Request(shaA, 7, 4)},
      {body({{"sha256", shaA}, {"nbytes", 0}, {"fetch", true}, {"frame_skip", "2"}}), Request(shaA, 0, 4)},
      {body({{"sha256", shaA}, {"nbytes", true}}), Request(shaA, 1, 4)},
      {body({{"sha256", shaA}, {"nbytes", 1}, {"frame_skip", false}}), std::nullopt, "HostError",
       "invalid model size or frame skip"},
      {body({{"sha256", shaA}, {"nbytes", 1e30}}), std::nullopt, "HostError", "invalid model size or frame skip"},
      {body({{"sha256", shaA}, {"nbytes", 18446744073709551615u}}), std::nullopt, "HostError",
       "invalid model size or frame skip"},
      {body({{"sha256", shaA}, {"nbytes", "123"}}), std::nullopt},
      {body({{"sha256", shaA}}), std::nullopt},
      {body({{"nbytes", 5}}), std::nullopt},
      {body({{"sha256", 5}, {"nbytes", 5}}), std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
      {"\"text\"", std::nullopt},
  };
  open();
  std::uint32_t seq = 1;
  for (const auto& c : cases) {
    client->sendText(Zavod::engineReq, seq, c.body);
    Frame reply = client->receive();
    if (c.request) {
      EXPECT_EQ(reply.type, Zavod::engineResp) << c.body;
      EXPECT_EQ(session->pendingRequest(), c.request) << c.body;
    } else {
      expectError(reply, seq, c.code, c.detail);
    }
    ++seq;
  }
}

TEST_F(SessionUpload, UploadBeforeAnEngineRequest) {
  open();
  sendChunk(1, 0, "abc");
  expectError(client->receive(), 1, "no_model", "send ENGINE_REQ first");
  client->send(Zavod::uploadDone, 2);
  expectError(client->receive(), 2, "no_model", "send ENGINE_REQ first");
}

TEST_F(SessionUpload, VerifiedUploadBuildsTheEngine) {
  Gate gate;
  backend->buildGate = &gate;
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}, {"frame_skip", 2}});
  sendChunk(2, 0, model.substr(0, 16));
  sendChunk(3, 16, model.substr(16));
  expectNoReply(4);
  EXPECT_FALSE(fs::exists(modelFile()));

  auto frames = done(5);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, Zavod::progress);
  EXPECT_EQ(frames[0].seq, 0u);
  EXPECT_EQ(frames[0].json(), (Json{{"stage", "upload"}, {"frac", 1.0}, {"msg", "verified"}}));
  EXPECT_EQ(frames[1].json()["state"], "building");
  EXPECT_FALSE(fs::exists(partialFile()));
  // The build reads the verified bytes where they lie, under a temporary name of this process
  // (which is the model's partial upload again once the process has ended); the model's own
  // name, which a later start trusts, waits until they are on disk.
  EXPECT_FALSE(fs::exists(modelFile()));
  auto arrived = arrivals();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(platform::readFile(arrived[0]), model);
  const std::string name = arrived[0].filename().string();
  EXPECT_EQ(platform::processIdIn(name.substr(sha.size() + 2)), ::getpid()) << name;

  // The build ends: progress and an unasked engine reply reach the session.
  gate.open();
  Frame pushed;
  do {
    pushed = client->receive();
    if (pushed.type == Zavod::progress) EXPECT_EQ(pushed.seq, 0u);
  } while (pushed.type != Zavod::engineResp);
  EXPECT_EQ(pushed.seq, 0u);
  EXPECT_EQ(pushed.json()["state"], "ready");
  EXPECT_EQ(pushed.json()["sha256"], sha);
  host->waitForJobs();
  backend->buildGate = nullptr;
  // Then the model has its name, and the engine's record names the model's file.
  EXPECT_EQ(platform::readFile(modelFile()), model);
  EXPECT_TRUE(arrivals().empty());
  EXPECT_EQ(Artifact::sidecar(cache->entry(sha).path)["onnx"], modelFile().filename().string());
}

// An upload that cannot take the model's name once built is dropped and said in the log; the
// engine built from it still serves.
TEST_F(SessionUpload, AnUploadThatCannotTakeTheModelsNameIsDroppedAndItsEngineStillServes) {
  backend->servesBuilt = true;
  open();
  // The model's place is taken by a folder, which no file replaces.
  fs::create_directories(modelFile() / "in the way");
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}, {"frame_skip", 2}});
  sendChunk(2, 0, model);
  EXPECT_EQ(done(3).back().json()["state"], "building");
  host->waitForJobs();
  EXPECT_EQ(host->loadedSHA(), sha);
  EXPECT_TRUE(arrivals().empty());
  EXPECT_TRUE(fs::is_directory(modelFile()));
  std::vector<std::string> errors;
  {
    std::lock_guard guard(logLock);
    for (const auto& line : logLines) {
      if (line.level == Log::Level::error) errors.push_back(line.category + ": " + line.message);
    }
  }
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("server: could not keep the uploaded model " + modelFile().filename().string() + ": ", 0),
            0u)
      << errors[0];
}

TEST_F(SessionUpload, AnUploadedModelOverTheMemoryBudgetIsRefusedBeforeItsEngineIsBuilt) {
  // A small file whose spec declares 1024 x 1024 camera images, on a machine with 16 GiB free.
  PlatformReadings readings = PlatformReadings::fromSystem();
  readings.availableMemory = [] { return std::optional<std::int64_t>(std::int64_t{16} << 30); };
  ScopedReadings scoped(readings);
  backend->reshape = [](ModelSpec& spec) { withImages(spec, 1024, 1024); };
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}, {"frame_skip", 2}});
  sendChunk(2, 0, model);
  // The refusal comes with the upload's reply when the spec was read before it was written,
  // else pushed after its "building".
  Json status = done(3).back().json();
  if (status["state"] == "building") {
    Frame pushed;
    do {
      pushed = client->receive();
    } while (pushed.type != Zavod::engineResp);
    status = pushed.json();
  }
  EXPECT_EQ(status["state"], "failed");
  const std::string detail = status["detail"];
  EXPECT_EQ(detail.rfind("HostError: the model's image histories and buffers would take up to ", 0), 0u) << detail;
  EXPECT_TRUE(detail.ends_with(
      "more than the 256 MiB a model may take here (an eighth of the 16384 MiB available, at most 256 MiB)"))
      << detail;
  host->waitForJobs();
  EXPECT_EQ(backend->derives, 1);
  EXPECT_EQ(backend->builds, 0);
  EXPECT_EQ(backend->loads, 0);
  EXPECT_EQ(platform::readFile(modelFile()), model) << "the verified upload stays";
}

TEST_F(SessionUpload, BuiltEngineServesFrames) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}, {"frame_skip", 2}});
  sendChunk(2, 0, model);
  done(3);
  host->waitForJobs();
  auto bytes = host->withLock([](EngineHost::State& s) { return s.loaded->staging->layout().requestBytes; });
  client->send(Zavod::inferReq, 4, frameBody(21, Zavod::wantState, static_cast<std::size_t>(bytes)));
  // The build's progress and its pushed engine reply come first.
  Frame reply;
  do {
    reply = client->receive();
  } while (reply.type != Zavod::inferResp);
  EXPECT_EQ(reply.seq, 4u);
  EXPECT_EQ(reply.word(0), 21u);
  EXPECT_EQ(reply.word(1), 0u);
  // Ten outputs less the two of the hidden state, then the telemetry.
  EXPECT_EQ(reply.body.size(), 20u + 4 * 8 + 2);
  EXPECT_EQ(std::string(reply.body.end() - 2, reply.body.end()), "{}");
}

TEST_F(SessionUpload, DownloadProgressAndItsEndReachTheWaitingSession) {
  auto fetcher = std::make_shared<FakeFetcher>();
  fetcher->downloadSha = sha;
  fetcher->download = std::make_pair(std::int64_t{5'000'000}, std::int64_t{104'857'600});
  host->setFetcher(fetcher);
  open();
  Json status = engineRequest(1, {{"sha256", sha}, {"nbytes", size()}, {"fetch", true}});
  EXPECT_EQ(status["state"], "downloading");
  EXPECT_EQ(status["detail"], "downloading 4 of 100 MB");
  EXPECT_EQ(fetcher->fetched.size(), 1u);

  host->fetchProgress(sha, 0.123456, 5'000'000, 104'857'600);
  host->fetchProgress(shaB, 0.5, 1, 2);  // not the model this session waits for
  fetcher->download.reset();
  putModel(sha, model);
  host->fetchEnded(sha);
  Frame progress = client->receive();
  EXPECT_EQ(progress.type, Zavod::progress);
  EXPECT_EQ(progress.seq, 0u);
  EXPECT_EQ(progress.json(), (Json{{"stage", "download"}, {"frac", 0.1235}, {"msg", "downloading 4 of 100 MB"}}));
  Frame pushed = client->receive();
  EXPECT_EQ(pushed.type, Zavod::engineResp);
  EXPECT_EQ(pushed.seq, 0u);
  EXPECT_EQ(pushed.json()["state"], "need_upload");
  EXPECT_EQ(pushed.json()["detail"], "have 40 of the model");
}

TEST_F(SessionUpload, ChunksMayComeInAnyOrderAndAgain) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 30, model.substr(30));
  sendChunk(3, 10, "XXXXXXXXXX");
  sendChunk(4, 20, model.substr(20, 10));
  sendChunk(5, 10, model.substr(10, 10));
  sendChunk(6, 0, model.substr(0, 10));  // offset 0 starts the file afresh
  sendChunk(7, 10, model.substr(10));
  expectNoReply(8);
  auto frames = done(9);
  EXPECT_EQ(frames.back().json()["state"], "building");
  host->waitForJobs();
  EXPECT_EQ(platform::readFile(modelFile()), model);
}

// The check hashes the chunks as they come in order and reads from the file only what lies past
// them: whatever order the chunks come in, a byte written again after it was hashed counts as
// written last, a file made anew holds nothing hashed before, and the check after a failed one
// starts over. The same for a model of 40 bytes and one of 4 MB, whose chunks are hashed in
// many pieces while the next ones come in.
TEST_F(SessionUpload, TheCheckSeesTheBytesTheFileHoldsWhateverTheOrderTheyCameIn) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::uint64_t, std::string>> chunks;  // offset, bytes ("" = the model's own)
    bool accepted;
  };
  const std::string wrong(10, '#');
  const std::string removed = "(the partial file removed)";
  const std::vector<Case> cases = {
      {"in order", {{0, ""}}, true},
      {"in order in pieces", {{0, "10"}, {10, "10"}, {20, "20"}}, true},
      {"hashed bytes written again wrong", {{0, "40"}, {10, wrong}}, false},
      {"hashed bytes written wrong, then right", {{0, "40"}, {10, wrong}, {10, "10"}}, true},
      {"hashed bytes written again the same", {{0, "20"}, {5, "10"}, {20, "20"}}, true},
      {"a gap filled later", {{0, "10"}, {20, "20"}, {10, "10"}}, true},
      {"a gap filled wrong", {{0, "10"}, {20, "20"}, {10, wrong}}, false},
      {"the last bytes wrong", {{0, "30"}, {30, wrong}}, false},
      {"the first bytes last", {{10, "30"}, {0, "10"}}, false},  // offset 0 starts the file over
      {"from the end to the start", {{30, "10"}, {20, "10"}, {10, "10"}}, false},  // no byte 0 to 9
      {"an empty chunk where the hash stands", {{0, "20"}, {20, "0"}, {20, "20"}}, true},
      // The partial file goes (swept, removed by hand) between chunks: the next makes it anew.
      {"the file removed after hashed bytes", {{0, "20"}, {0, removed}, {20, "20"}}, false},
  };
  open();
  std::uint32_t seq = 1;
  for (const std::size_t scale : {1, 100'000}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what + fmt::format(", {} bytes", 40 * scale));
      std::string own;
      for (std::size_t k = 0; k < scale; ++k) own += fmt::format("model number {:02}, forty bytes in all, ok.", i);
      ASSERT_EQ(own.size(), 40u * scale);
      const std::string ownSha = sha256Of(own);
      engineRequest(seq++, {{"sha256", ownSha}, {"nbytes", own.size()}});
      for (const auto& [unscaled, bytes] : c.chunks) {
        if (bytes == removed) {
          expectNoReply(seq++);
          fs::remove(cache->layout().uploadPath(ownSha));
          continue;
        }
        // A count names that many of the model's own bytes from the offset; offsets and counts
        // grow with the model.
        const std::uint64_t offset = unscaled * scale;
        const bool count = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), ::isdigit);
        std::string piece;
        if (bytes.empty() || count) {
          piece = bytes.empty() ? own.substr(offset) : own.substr(offset, std::stoul(bytes) * scale);
        } else {
          for (std::size_t k = 0; k < scale; ++k) piece += bytes;
        }
        sendChunk(seq++, offset, piece);
      }
      expectNoReply(seq++);
      const auto state = done(seq++).back().json();
      if (c.accepted) {
        EXPECT_EQ(state["state"], "building");
        host->waitForJobs();
        EXPECT_EQ(platform::readFile(cache->modelPath(ownSha)), own);
        client->drainWithPing(seq++);  // the build's progress and the engine's state
      } else {
        EXPECT_EQ(state["detail"], "sha256 mismatch after upload");
        EXPECT_FALSE(fs::exists(cache->modelPath(ownSha)));
        // The next check starts over: the right bytes, in order, pass.
        sendChunk(seq++, 0, own);
        EXPECT_EQ(done(seq++).back().json()["state"], "building");
        host->waitForJobs();
        client->drainWithPing(seq++);
      }
    }
  }
}

TEST_F(SessionUpload, ChunkBounds) {
  struct Case {
    std::vector<std::uint8_t> body;
    std::string refusal;  // empty: accepted
  };
  std::vector<Case> cases{
      {chunk(0, {}), ""},
      {chunk(40, {}), ""},
      {chunk(39, span("z")), ""},
      {chunk(35, span("123456")), "chunk exceeds declared model size"},
      {chunk(41, {}), "chunk exceeds declared model size"},
      {chunk(~std::uint64_t{0}, span("z")), "chunk exceeds declared model size"},
      {chunk(~std::uint64_t{0} - 1, {}), "chunk exceeds declared model size"},
      {{1, 2, 3, 4, 5, 6, 7}, "missing chunk offset"},
      {{}, "missing chunk offset"},
  };
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  std::uint32_t seq = 2;
  for (const auto& c : cases) {
    client->send(Zavod::uploadChunk, seq, c.body);
    if (c.refusal.empty()) {
      expectNoReply(seq + 1);
    } else {
      expectError(client->receive(), seq, "bad_upload", c.refusal);
      expectNoReply(seq + 1);
    }
    seq += 2;
  }
  // Accepted chunks wrote to the upload, not to the model's place.
  EXPECT_EQ(fs::file_size(partialFile()), 40u);
  EXPECT_FALSE(fs::exists(modelFile()));
}

TEST_F(SessionUpload, EmptyDeclaredSizeTakesOnlyEmptyChunksAtZero) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", 0}});
  client->send(Zavod::uploadChunk, 2, chunk(0, {}));
  expectNoReply(3);
  EXPECT_TRUE(fs::exists(partialFile()));
  sendChunk(4, 0, "a");
  expectError(client->receive(), 4, "bad_upload", "chunk exceeds declared model size");
}

TEST_F(SessionUpload, MismatchRemovesTheUploadAndKeepsTheRequest) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 0, model.substr(0, 39) + "!");
  auto frames = done(3);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].json(), mismatch());
  EXPECT_FALSE(fs::exists(partialFile()));
  EXPECT_FALSE(fs::exists(modelFile()));
  // The request stays: the zavod uploads again without asking again.
  sendChunk(4, 0, model);
  EXPECT_EQ(done(5).back().json()["state"], "building");
  host->waitForJobs();
}

TEST_F(SessionUpload, DoneWithoutAnyChunkIsAMismatch) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  auto frames = done(2);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].json(), mismatch());
}

TEST_F(SessionUpload, AnUploadNeverTouchesTheModelAlreadyThere) {
  // A model file of another size lies where the upload goes (a download, an older upload).
  putModel(sha, "an earlier model");
  open();
  Json status = engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  EXPECT_EQ(status["detail"], "have 16 of the model");
  sendChunk(2, 0, "garbage");
  expectNoReply(3);
  EXPECT_EQ(platform::readFile(modelFile()), "an earlier model");
  EXPECT_EQ(done(4).back().json(), mismatch());
  EXPECT_EQ(platform::readFile(modelFile()), "an earlier model");
  // A verified upload replaces it whole.
  sendChunk(5, 0, model);
  EXPECT_EQ(done(6).back().json()["state"], "building");
  host->waitForJobs();
  EXPECT_EQ(platform::readFile(modelFile()), model);
}

TEST_F(SessionUpload, AnotherModelsRequestLeavesTheUploadForLater) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 0, model.substr(0, 20));
  expectNoReply(3);
  ASSERT_TRUE(fs::exists(partialFile()));
  engineRequest(4, {{"sha256", shaB}, {"nbytes", 5}});
  EXPECT_EQ(platform::readFile(partialFile()), model.substr(0, 20));
  // Later chunks are checked against the new size and go to the new model's upload.
  sendChunk(5, 0, "123456");
  expectError(client->receive(), 5, "bad_upload", "chunk exceeds declared model size");
  sendChunk(6, 0, "12345");
  expectNoReply(7);
  EXPECT_EQ(platform::readFile(cache->layout().uploadPath(shaB)), "12345");
  // Back to the first model: its upload goes on where it stood.
  EXPECT_EQ(engineRequest(8, {{"sha256", sha}, {"nbytes", size()}})["detail"], "have 20 of the model");
  sendChunk(9, 20, model.substr(20));
  EXPECT_EQ(done(10).back().json()["state"], "building");
  host->waitForJobs();
  EXPECT_EQ(platform::readFile(modelFile()), model);
}

TEST_F(SessionUpload, TheSameRequestAgainKeepsTheUpload) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 0, model.substr(0, 20));
  engineRequest(3, {{"sha256", sha}, {"nbytes", size()}, {"frame_skip", 2}});
  sendChunk(4, 20, model.substr(20));
  EXPECT_EQ(done(5).back().json()["state"], "building");
  host->waitForJobs();
}

// An upload refused for its size or for want of room is answered at its end with why, and the
// engine's state says it in the person's words; the same model uploaded whole later is built.
TEST_F(SessionUpload, ARefusedUploadsEndSaysWhyAndTheEngineSaysItInThePersonsWords) {
  open([](Session& s) { s.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(1000); }; });
  struct Case {
    std::int64_t nbytes;
    std::string detail;
    std::string reason;
  };
  const Case cases[] = {
      {Session::maxUploadBytes + 1, "a model of 2147483649 bytes is larger than the 2147483648 bytes an upload may hold",
       "This model is larger than the 2.1 GB the server takes for a model."},
      {1001, "not enough free space for a model of 1001 bytes (1000 bytes free)",
       "There is no room left on this computer's disk to save the model: it needs 1.1 KB free, and 1 KB are free."}};
  std::uint32_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nbytes);
    engineRequest(++seq, {{"sha256", sha}, {"nbytes", c.nbytes}});
    sendChunk(++seq, 0, "abc");
    expectError(client->receive(), seq, "bad_upload", c.detail);
    EXPECT_EQ(done(++seq).back().json(),
              (Json{{"state", "failed"}, {"detail", c.detail}, {"sha256", sha}, {"chunk", 4194304}}));
    const EngineEvent engine = host->snapshot();
    EXPECT_EQ(engine.state, EngineState::failed);
    EXPECT_EQ(engine.detail, c.detail);
    EXPECT_EQ(engine.reason, c.reason);
  }
  engineRequest(++seq, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(++seq, 0, model);
  EXPECT_EQ(done(++seq).back().json()["state"], "building");
  host->waitForJobs();
}

TEST_F(SessionUpload, DeclaredSizeIsBoundedBeforeAnythingIsWritten) {
  std::atomic<std::uint64_t> free{1000};
  open([&](Session& s) { s.freeSpace = [&](const fs::path&) { return std::optional<std::uint64_t>(free.load()); }; });
  const std::int64_t huge = Session::maxUploadBytes + 1;
  engineRequest(1, {{"sha256", sha}, {"nbytes", huge}});
  sendChunk(2, 0, "abc");
  expectError(client->receive(), 2, "bad_upload",
              "a model of 2147483649 bytes is larger than the 2147483648 bytes an upload may hold");
  EXPECT_FALSE(fs::exists(partialFile()));

  engineRequest(3, {{"sha256", sha}, {"nbytes", 1001}});
  sendChunk(4, 1000, "z");
  expectError(client->receive(), 4, "bad_upload", "not enough free space for a model of 1001 bytes (1000 bytes free)");
  EXPECT_FALSE(fs::exists(partialFile()));

  engineRequest(5, {{"sha256", sha}, {"nbytes", 1000}});
  sendChunk(6, 0, "abc");
  expectNoReply(7);
  // Restarting an upload counts the bytes it replaces as free.
  free = 0;
  sendChunk(8, 0, std::string(900, 'q'));
  expectError(client->receive(), 8, "bad_upload", "not enough free space for a model of 1000 bytes (3 bytes free)");
}

TEST_F(SessionUpload, AnUploadCutByALostLinkGoesOnOnTheNextLink) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 0, model.substr(0, 10));
  expectNoReply(3);
  reconnect();
  // The partial upload is kept under its own name, never the model's, and reported.
  EXPECT_EQ(platform::readFile(partialFile()), model.substr(0, 10));
  EXPECT_FALSE(fs::exists(modelFile()));
  EXPECT_EQ(engineRequest(1, {{"sha256", sha}, {"nbytes", size()}})["detail"], "have 10 of the model");
  sendChunk(2, 10, model.substr(10, 20));
  expectNoReply(3);

  // All chunks arrived, then the link went before UPLOAD_DONE: the next link's check takes it.
  reconnect();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 30, model.substr(30));
  reconnect();
  EXPECT_EQ(engineRequest(1, {{"sha256", sha}, {"nbytes", size()}})["detail"], "have 40 of the model");
  EXPECT_EQ(done(2).back().json()["state"], "building");
  host->waitForJobs();
  EXPECT_EQ(platform::readFile(modelFile()), model);
  EXPECT_FALSE(fs::exists(partialFile()));
}

TEST_F(SessionUpload, AResumedUploadStillStartsOverAtOffsetZeroAndFailsItsCheckWhole) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 0, std::string(30, '#'));
  expectNoReply(3);
  reconnect();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(2, 0, model.substr(0, 5));
  expectNoReply(3);
  EXPECT_EQ(platform::readFile(partialFile()), model.substr(0, 5));
  reconnect();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  EXPECT_EQ(done(2).back().json(), mismatch());
  EXPECT_FALSE(fs::exists(partialFile()));
}

TEST_F(SessionUpload, OpeningTheCacheSweepsPartialUploadsOlderThanADay) {
  const fs::path stale = partialFile(), fresh = cache->layout().uploadPath(shaB);
  putModel(sha, "a model");
  std::ofstream(stale) << "old";
  std::ofstream(fresh) << "new";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(25));
  fs::last_write_time(fresh, fs::file_time_type::clock::now() - std::chrono::hours(23));
  ServerCache reopened(cache->root(), backend);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(platform::readFile(fresh), "new");
  EXPECT_EQ(platform::readFile(modelFile()), "a model");
}

// Partial uploads of other models, oldest first, each `bytes` long (sparse) and `age` hours old.
struct Partial {
  std::int64_t bytes;
  int hours;
};
std::vector<fs::path> makePartials(const ServerCache& cache, const std::vector<Partial>& partials) {
  std::vector<fs::path> files;
  char digit = '1';
  for (const auto& p : partials) {
    fs::path file = cache.layout().uploadPath(std::string(64, digit++));
    std::ofstream(file).close();
    fs::resize_file(file, static_cast<std::uintmax_t>(p.bytes));
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(p.hours));
    files.push_back(file);
  }
  return files;
}
std::vector<bool> kept(const std::vector<fs::path>& files) {
  std::vector<bool> out;
  for (const auto& f : files) out.push_back(fs::exists(f));
  return out;
}

TEST_F(SessionUpload, StartingAnUploadRemovesTheOldestPartialUploadsBeyondTheCountOrTheBytes) {
  constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
  struct Case {
    const char* name;
    std::vector<Partial> others;  // oldest first
    std::vector<bool> kept;
  };
  const std::vector<Case> cases{
      {"two others stay beside this one", {{1, 3}, {1, 2}}, {true, true}},
      {"of three others the oldest goes", {{1, 3}, {1, 2}, {1, 1}}, {false, true, true}},
      {"of five others the three oldest go", {{1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}}, {false, false, false, true, true}},
      {"two of 2 GiB and this one pass 4 GiB: the older goes", {{2 * gibibyte, 2}, {2 * gibibyte, 1}}, {false, true}},
      {"a 3 GiB and a 1 GiB one pass it too", {{1 * gibibyte, 2}, {3 * gibibyte, 1}}, {false, true}},
  };
  open();
  std::uint32_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = makePartials(*cache, c.others);
    engineRequest(seq++, {{"sha256", sha}, {"nbytes", size()}});
    sendChunk(seq++, 0, model.substr(0, 10));
    expectNoReply(seq++);
    EXPECT_EQ(kept(files), c.kept);
    EXPECT_TRUE(fs::exists(partialFile())) << "this upload's own file";
    for (const auto& f : files) fs::remove(f);
  }

  // Its own partial upload, left by an earlier link, is neither counted nor removed.
  auto files = makePartials(*cache, {{1, 3}, {1, 2}});
  reconnect();
  fs::last_write_time(partialFile(), fs::file_time_type::clock::now() - std::chrono::hours(4));
  engineRequest(seq++, {{"sha256", sha}, {"nbytes", size()}});
  sendChunk(seq++, 10, model.substr(10));
  expectNoReply(seq++);
  EXPECT_EQ(kept(files), (std::vector<bool>{true, true}));
  EXPECT_EQ(done(seq++).back().json()["state"], "building");
  host->waitForJobs();
  EXPECT_EQ(platform::readFile(modelFile()), model);
}

TEST_F(SessionUpload, OpeningTheCacheKeepsTheNewestPartialUploadsWithinTheCountAndTheBytes) {
  constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
  auto byCount = makePartials(*cache, {{1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}});
  ServerCache reopened(cache->root(), backend);
  EXPECT_EQ(kept(byCount), (std::vector<bool>{false, false, true, true, true}));
  for (const auto& f : byCount) fs::remove(f);

  auto byBytes = makePartials(*cache, {{3 * gibibyte, 3}, {2 * gibibyte, 2}, {1 * gibibyte, 1}});
  ServerCache reopenedAgain(cache->root(), backend);
  EXPECT_EQ(kept(byBytes), (std::vector<bool>{false, true, true}));
}

TEST_F(SessionUpload, UnwritableUploadIsAHandlerFailure) {
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", size()}});
  // The upload's place is taken by a folder.
  fs::create_directories(partialFile());
  sendChunk(2, 5, "abc");
  Frame reply = client->receive();
  EXPECT_EQ(reply.type, Zavod::error);
  EXPECT_EQ(reply.json()["error"], "FileError");
  EXPECT_EQ(reply.json()["detail"], "could not create " + partialFile().filename().string() + ": Is a directory");
  expectNoReply(3);
}

// The cache on a disk with no room left.
class SessionUploadOnAFullDisk : public SessionUpload {
 protected:
  void SetUp() override {
    if (const auto& why = disk.unavailable()) GTEST_SKIP() << *why;
    SessionUpload::SetUp();
    disk.fill();
  }
  fs::path cacheRoot() const override { return disk.path(); }

  // A session that reads the free space first, or one that can't tell it (so the write finds
  // that there is no room).
  void openChecking(bool checksFreeSpace) {
    if (checksFreeSpace) {
      open();
    } else {
      open([](Session& s) { s.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(); }; });
    }
  }

  testing_support::FullDisk disk{1 << 20};  // made before the fixture's threads
};

// A zavod that sends on into a full disk hears of every chunk, and the log has the failure once
// with a count (written when the server's log is flushed), whether the free space was short or
// the write found no room.
TEST_F(SessionUploadOnAFullDisk, ARepeatedFailureIsLoggedOnceWithACount) {
  struct Case {
    const char* name;
    bool checksFreeSpace;
    std::string logged;  // how the failure starts in the log
  };
  const Case cases[] = {{"the free space is short", true, "bad_upload: not enough free space for a model of 40 bytes"},
                        {"the write finds no room", false, "handler failed: could not write "}};
  std::uint32_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openChecking(c.checksFreeSpace);
    {
      std::lock_guard guard(logLock);
      logLines.clear();
    }
    engineRequest(++seq, {{"sha256", sha}, {"nbytes", size()}});
    constexpr int chunks = 12;
    for (int i = 0; i < chunks; ++i) {
      sendChunk(++seq, 0, model);
      EXPECT_EQ(client->receive().type, Zavod::error);
    }
    client->close();
    ended->wait();
    thread.join();
    host->repeats().flush();
    auto errors = messages(Log::Level::error);
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind(c.logged, 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "the same again " + std::to_string(chunks - 1) + " times: " + errors[0]);
    if (!c.checksFreeSpace) EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
  }
}

// A zavod whose upload the full disk cannot keep hears why at the upload's end, as its chunks
// heard it, and not that the check failed; the engine's state is the model's failure, in the
// person's words, until the zavod asks for the model again (and may find room then).
TEST_F(SessionUploadOnAFullDisk, TheUploadsEndSaysThereIsNoRoomAndTheEngineSaysWhy) {
  struct Case {
    const char* name;
    bool checksFreeSpace;
    std::string reason;  // how the person's words begin
  };
  const Case cases[] = {
      {"the free space is short", true,
       "There is no room left on this computer's disk to save the model: it needs 40 bytes free, and "},
      {"the write finds no room", false, "There is no room left on this computer's disk to save the model."}};
  std::uint32_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openChecking(c.checksFreeSpace);
    EXPECT_EQ(engineRequest(++seq, {{"sha256", sha}, {"nbytes", size()}})["state"], "need_upload");
    sendChunk(++seq, 0, model.substr(0, 20));
    const Frame refused = client->receive();
    ASSERT_EQ(refused.type, Zavod::error);
    sendChunk(++seq, 20, model.substr(20));
    EXPECT_EQ(client->receive().type, Zavod::error);
    const auto answer = done(++seq).back().json();
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_NE(answer["detail"], "sha256 mismatch after upload");
    if (c.checksFreeSpace) EXPECT_EQ(answer["detail"], refused.json()["detail"]) << "as the chunk heard it";
    EXPECT_EQ(answer["sha256"], sha);
    EXPECT_EQ(answer["chunk"], 4194304);

    const EngineEvent engine = host->snapshot();
    EXPECT_EQ(engine.state, EngineState::failed);
    EXPECT_EQ(engine.sha256, sha);
    EXPECT_EQ(engine.detail, answer["detail"].get<std::string>());
    ASSERT_TRUE(engine.reason);
    EXPECT_EQ(engine.reason->rfind(c.reason, 0), 0u) << *engine.reason;

    // Asked again, the model is wanted once more, and nothing stands failed.
    EXPECT_EQ(engineRequest(++seq, {{"sha256", sha}, {"nbytes", size()}})["state"], "need_upload");
    EXPECT_EQ(host->snapshot(), EngineEvent::none);
    client->close();
    ended->wait();
    thread.join();
  }
}

// Whether this process has `file` open for reading only, as the upload's check reads it (the
// chunks are written through a handle of their own, opened for writing only).
bool isOpenForReading(const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(entry.path(), ec) != file) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string field; info >> field;) {
      if (field != "flags:") continue;
      std::string octal;
      info >> octal;
      if ((std::stoul(octal, nullptr, 8) & O_ACCMODE) == O_RDONLY) return true;
      break;
    }
  }
  return false;
}

TEST_F(SessionUpload, InterruptDoesNotWaitForTheCheck) {
  open([](Session& s) { s.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(); }; });
  const std::int64_t big = Session::maxUploadBytes;
  engineRequest(1, {{"sha256", sha}, {"nbytes", big}});
  // One byte at the end makes a sparse file of 2 GiB to check.
  client->send(Zavod::uploadChunk, 2, chunk(static_cast<std::uint64_t>(big) - 1, span("z")));
  client->send(Zavod::uploadDone, 3);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool checking = false;
  while (!(checking = isOpenForReading(partialFile())) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(checking) << "the check never began";

  auto before = std::chrono::steady_clock::now();
  session->interrupt();
  ended->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // The check did not end, so nothing says the upload is bad: it stays whole for the next link.
  std::error_code ec;
  EXPECT_EQ(fs::file_size(partialFile(), ec), static_cast<std::uintmax_t>(big));
  EXPECT_FALSE(fs::exists(modelFile()));
}

}  // namespace
}  // namespace torvane::server::testing
