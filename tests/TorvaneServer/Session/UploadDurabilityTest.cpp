// A verified upload outlives a power cut or a kill as the cache's other files do: its bytes are
// flushed, then the models folder holding its name, and only then has it the model's name, which
// a later start trusts. Nothing is flushed on the way from its check to the start of its build.
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "platform/Files.h"
#include "platform/Sha256.h"
#include "support/FlushLog.h"

namespace torvane::server::testing {
namespace {

namespace fs = std::filesystem;
namespace flushes = testing_support::flushes;

class UploadDurability : public SessionFixture {};

TEST_F(UploadDurability, AnUploadIsBuiltBeforeAnyFlushAndTakesTheModelsNameOnceOnDisk) {
  const std::string model = "a small driving model, forty bytes long.";
  platform::Sha256 hash;
  hash.update(model);
  const std::string sha = hash.hexDigest();
  const auto nbytes = static_cast<std::int64_t>(model.size());
  Gate gate;
  backend->buildGate = &gate;
  open();
  engineRequest(1, {{"sha256", sha}, {"nbytes", nbytes}, {"frame_skip", 2}});
  client->send(Zavod::uploadChunk, 2, chunk(0, {reinterpret_cast<const std::uint8_t*>(model.data()), model.size()}));
  flushes::take();
  client->send(Zavod::uploadDone, 3);
  Frame reply;
  do {
    reply = client->receive();
  } while (!(reply.type == Zavod::engineResp && reply.seq == 3));
  EXPECT_EQ(reply.json()["state"], "building");

  // The build has started and waits at its gate: nothing was flushed on the way. What a kill or
  // a power cut leaves now is no model under its name: a start that opens the cache asks for
  // the upload again (and sweeps the file once this process has ended).
  EXPECT_TRUE(flushes::take().empty());
  EXPECT_FALSE(fs::exists(cache->modelPath(sha)));
  {
    auto later = EngineHost::create(std::make_shared<ServerCache>(folder.path(), backend), hooks, manual.clock());
    EXPECT_EQ(later->status(sha, 2)["state"], "need_upload");
    later->close();
  }

  gate.open();
  host->waitForJobs();
  backend->buildGate = nullptr;
  const auto log = flushes::take();
  EXPECT_TRUE(flushes::flushedInPlace(log, cache->modelPath(sha)));
  // Its bytes were flushed before it had the model's name.
  const fs::path models = fs::weakly_canonical(cache->modelsFolder());
  auto bytes = std::find_if(log.begin(), log.end(), [&](const auto& f) { return !f.folder && f.path.parent_path() == models; });
  ASSERT_NE(bytes, log.end());
  EXPECT_NE(bytes->path.filename(), cache->modelPath(sha).filename());
  EXPECT_EQ(platform::readFile(cache->modelPath(sha)), model);
}

}  // namespace
}  // namespace torvane::server::testing
