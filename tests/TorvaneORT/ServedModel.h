#pragma once
// A driving model served in-process over loopback TCP by the model server with its engine host,
// the "ort" backend on the CPU and the ONNX model preparation, and the zavod's side that greets, uploads
// the model, waits for its engine and sends frames. Shared by the end-to-end tests and the
// serving benchmark.
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TorvaneORT/OrtBackend.h"
#include "TorvaneServer/Engine/HostChip.h"
#include "TorvaneServer/Engine/ONNXPreparer.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "TorvaneServer/Session/Server.h"
#include "fakes/TorvaneTestClient.h"
#include "platform/Sha256.h"
#include "support/RunProcess.h"

namespace torvane::ort::testing {

namespace fs = std::filesystem;
using server::testing::Frame;
using server::testing::TestClient;
namespace Zavod = server::testing::Zavod;

// The options the backend gives a CPU session, for running the runtime directly beside it.
inline Ort::SessionOptions cpuSessionOptions() {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(static_cast<int>(server::HostChip::cpuThreads()));
  options.SetInterOpNumThreads(1);
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  options.AddConfigEntry("session.inter_op.allow_spinning", "0");
  return options;
}

// Writes the driving model (tiny shapes when `small`; camera images of "HxW" pixels when given;
// an operator no runtime has before its output unless `runnable`) with the generator script.
inline void makeDrivingModel(const fs::path& out, bool small, const std::string& images = {}, bool runnable = true) {
  std::vector<std::string> args{"/usr/bin/python3", TORVANE_DRIVING_MODEL_SCRIPT};
  if (small) args.push_back("--small");
  if (!images.empty()) args.insert(args.end(), {"--images", images});
  if (!runnable) args.push_back("--unrunnable");
  args.push_back(out.string());
  if (testing_support::runProcess(args).exitCode != 0 || !fs::exists(out)) {
    throw std::runtime_error("the driving model generator failed");
  }
}

inline std::vector<std::uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The model server in this process, listening on a loopback port of the system's choice, with
// the CPU backend over a cache folder; with `preload`, it loads the engine loaded last as it
// starts, as the app's server does.
class ServedModel {
 public:
  explicit ServedModel(const fs::path& cacheRoot, bool preload = false) {
    server::ServerConfiguration configuration;
    configuration.host = "127.0.0.1";
    configuration.cacheRoot = cacheRoot;
    configuration.preload = preload;
    configuration.listen = true;
    server_ = server::Server::create(configuration,
                                     std::make_shared<OrtBackend>(OrtProfile::cpu, server::ONNXPreparer::standard(), false, false));
    server_->start();
  }
  ~ServedModel() {
    server_->shutdown();
    server_->join();
  }
  ServedModel(const ServedModel&) = delete;
  ServedModel& operator=(const ServedModel&) = delete;

  // A client connected to the server's port; the server serves the newest connection.
  std::unique_ptr<TestClient> connect() {
    auto port = server_->port();
    if (!port) throw std::runtime_error("the server is not listening");
    return std::make_unique<TestClient>(*port);
  }

  server::EngineHost& host() { return *server_->host(); }
  // The part model file the loaded engine runs (the artifact holds one for the CPU profile), once
  // the job that built it has put the artifact in its place (after "ready").
  fs::path loadedPartModel(const std::string& sha256) {
    server_->host()->waitForJobs();
    return server_->cache()->entry(sha256).path / "model.onnx";
  }

 private:
  std::shared_ptr<server::Server> server_;
};

inline std::string sha256Of(const std::vector<std::uint8_t>& bytes) {
  platform::Sha256 hash;
  hash.update(std::string(bytes.begin(), bytes.end()));
  return hash.hexDigest();
}

// How the zavod's road to an engine ended: the last engine status ("ready" or "failed"), the
// next sequence number the client may use (the server refuses replayed ones) and the stages of
// the progress messages on the way.
struct EngineOutcome {
  nlohmann::json status;
  std::uint32_t seq = 0;
  std::vector<std::string> stages;
};

// The zavod's road to an engine: greeting, engine request, the upload the server asks for, then
// every frame up to the engine reply that says "ready" or "failed".
inline EngineOutcome engineOutcome(TestClient& client, const std::vector<std::uint8_t>& model, std::int64_t frameSkip,
                                   double seconds = 120) {
  std::string sha = sha256Of(model);
  client.sendJSON(Zavod::helloReq, 1, nlohmann::json::object());
  if (client.receive().type != Zavod::helloResp) throw std::runtime_error("no greeting");
  client.sendJSON(Zavod::engineReq, 2,
                  {{"sha256", sha}, {"nbytes", model.size()}, {"frame_skip", frameSkip}});
  EngineOutcome outcome;
  std::uint32_t seq = 3;
  for (;;) {
    Frame frame = client.receive(seconds);
    if (frame.type == Zavod::progress) {
      outcome.stages.push_back(frame.json().value("stage", ""));
      continue;
    }
    if (frame.type == Zavod::error) throw std::runtime_error("the server refused: " + frame.json().dump());
    if (frame.type != Zavod::engineResp) continue;
    auto status = frame.json();
    std::string state = status.value("state", "");
    if (state == "ready" || state == "failed") {
      outcome.status = std::move(status);
      outcome.seq = seq;
      return outcome;
    }
    if (state == "need_upload") {
      std::size_t chunkBytes = status.value("chunk", std::size_t{4194304});
      for (std::size_t at = 0; at < model.size(); at += chunkBytes) {
        std::size_t n = std::min(chunkBytes, model.size() - at);
        client.send(Zavod::uploadChunk, seq++, server::testing::chunk(at, {model.data() + at, n}));
      }
      client.send(Zavod::uploadDone, seq++);
    }
  }
}

// engineOutcome() that throws unless the engine is ready; gives the next sequence number.
inline std::uint32_t requestEngine(TestClient& client, const std::vector<std::uint8_t>& model, std::int64_t frameSkip,
                                   double seconds = 120) {
  EngineOutcome outcome = engineOutcome(client, model, frameSkip, seconds);
  if (outcome.status.value("state", "") != "ready") throw std::runtime_error("the engine failed: " + outcome.status.dump());
  return outcome.seq;
}

// An INFER_REQ body: frame id, flags, the two warped camera images, the packed floats.
inline std::vector<std::uint8_t> inferBody(std::uint32_t frameID, std::uint32_t flags,
                                           const std::vector<std::uint8_t>& warped, const std::vector<float>& packed) {
  std::vector<std::uint8_t> body(8);
  for (int i = 0; i < 4; ++i) {
    body[i] = static_cast<std::uint8_t>(frameID >> (8 * i));
    body[4 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  }
  body.insert(body.end(), warped.begin(), warped.end());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed.data());
  body.insert(body.end(), bytes, bytes + packed.size() * sizeof(float));
  return body;
}

}  // namespace torvane::ort::testing
