// A model's time to its first frame: from the zavod's ENGINE_REQ for a model to the first
// INFER_RESP on it, against the runtime itself making a session on the same file with the same
// intra-op threads and running it once. Three ways for the server: "cold" (the server has
// never seen the model: the request is answered "need_upload", the model comes over the link,
// is prepared, built, checked and loaded), "on disk" (the model file is in the cache, no engine
// is) and "warm" (the cache holds the engine built for it: it is only loaded), each for two
// model sizes.
//
// Every sample runs in a process of its own (this program again, with --sample), so that each
// pays what a first request pays in a fresh process: the runtime's library state, its
// environment, the page cache's copy of the files aside. The server's process starts the
// server, waits half a second (the zavod connects a moment after the server starts, never in
// the same instant), greets it and then times the request; the runtime's process times what a
// program that uses the runtime pays from its start to its first result: the environment, the
// session and the run. The rounds interleave the columns, each round starting with the other
// one, so that a machine drifting during the run moves both alike.
//
//   torvane_first_frame_bench [--rounds R] [--threads N] [--timeline]
//     R: rounds of every (model, way, column) sample (default 9)
//     N: the runtime's intra-op threads in both columns (default: as the server plans them,
//        half the machine's processors)
//     --timeline: each server sample prints the server's messages on the way (progress
//        stages, engine states) with their times since ENGINE_REQ, on standard error
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneORT/ServedModel.h"
#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneServer/Engine/HostChip.h"
#include "support/ProgramHelp.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace t = torvane::ort::testing;
namespace Zavod = torvane::server::testing::Zavod;

constexpr std::string_view usage =
    "Usage: torvane_first_frame_bench [--rounds R] [--threads N] [--timeline]\n"
    "A model's time from the zavod's ENGINE_REQ to its first INFER_RESP, cold (never seen: uploaded,\n"
    "prepared, built, loaded), with the model on disk and with its engine in the cache, against the\n"
    "runtime making a session on the same file and running it once; two model sizes, each sample\n"
    "in a fresh process, the columns interleaved.\n"
    "  --rounds R   rounds of every sample (default 9)\n"
    "  --threads N  the runtime's intra-op threads in both columns (default: the server's plan)\n"
    "  --timeline   each server sample prints the server's messages with their times\n";

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Half the processors the server plans as intra-op threads, or `threads` when given.
std::optional<torvane::server::ScopedReadings> plannedThreads(std::optional<int> threads) {
  if (!threads) return std::nullopt;
  torvane::server::PlatformReadings chosen = torvane::server::PlatformReadings::fromSystem();
  chosen.activeProcessorCount = [n = *threads] { return std::int64_t{2} * n; };
  return std::optional<torvane::server::ScopedReadings>(std::in_place, chosen);
}

// The server's sample: ENGINE_REQ to the first INFER_RESP, in milliseconds. With `timeline`,
// every message of the server on the way goes to standard error with its time.
double serverSample(const fs::path& modelFile, const fs::path& cache, bool timeline) {
  const auto model = t::readBytes(modelFile);
  const std::string sha = t::sha256Of(model);
  t::ServedModel served(cache);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto client = served.connect();
  client->sendJSON(Zavod::helloReq, 1, nlohmann::json::object());
  if (client->receive().type != Zavod::helloResp) throw std::runtime_error("no greeting");

  // One frame of all-one pixels and packed floats (desire, traffic_convention, action_t).
  const std::vector<std::uint8_t> warped(2 * 6 * 128 * 256, 1);
  const std::vector<float> packed(8 + 2 + 2, 1.0f);
  const auto frame = t::inferBody(1, 0, warped, packed);

  const auto start = Clock::now();
  client->sendJSON(Zavod::engineReq, 2, {{"sha256", sha}, {"nbytes", model.size()}, {"frame_skip", 1}});
  std::uint32_t seq = 3;
  auto note = [&](const char* what, const nlohmann::json& body) {
    if (timeline) std::fprintf(stderr, "%8.1f ms  %s %s\n", millisecondsSince(start), what, body.dump().c_str());
  };
  for (;;) {
    auto reply = client->receive(120);
    if (reply.type == Zavod::progress) note("progress", reply.json());
    if (reply.type == Zavod::error) throw std::runtime_error("the server refused: " + reply.json().dump());
    if (reply.type != Zavod::engineResp) continue;
    const auto status = reply.json();
    const std::string state = status.value("state", "");
    note("engine", {{"state", state}, {"detail", status.value("detail", "")}});
    if (state == "ready") break;
    if (state == "failed") throw std::runtime_error("the engine failed: " + status.dump());
    if (state == "need_upload") {
      const std::size_t chunkBytes = status.value("chunk", std::size_t{4194304});
      for (std::size_t at = 0; at < model.size(); at += chunkBytes) {
        const std::size_t n = std::min(chunkBytes, model.size() - at);
        client->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(at, {model.data() + at, n}));
      }
      client->send(Zavod::uploadDone, seq++);
      note("sent", "the model");
    }
  }
  client->send(Zavod::inferReq, seq++, frame);
  for (;;) {
    auto reply = client->receive(60);
    if (reply.type == Zavod::error) throw std::runtime_error("the frame was refused: " + reply.json().dump());
    if (reply.type != Zavod::inferResp) continue;
    const double ms = millisecondsSince(start);
    note("infer", "the first frame's reply");
    if (reply.word(1) != 0) throw std::runtime_error("the frame failed");
    return ms;
  }
}

// The runtime's sample: its environment, a session on the file, its buffers bound, one run, in
// milliseconds.
double runtimeSample(const fs::path& modelFile) {
  const auto start = Clock::now();
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
  Ort::Session session(env, modelFile.c_str(), t::cpuSessionOptions());
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::IoBinding binding(session);
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Ort::Value> values;
  std::vector<Ort::AllocatedStringPtr> names;
  Ort::AllocatorWithDefaultOptions allocator;
  auto bind = [&](Ort::TypeInfo info, Ort::AllocatedStringPtr name, bool output) {
    auto tensor = info.GetTensorTypeAndShapeInfo();
    auto shape = tensor.GetShape();
    std::size_t count = 1;
    for (auto d : shape) count *= static_cast<std::size_t>(d);
    const auto type = tensor.GetElementType();
    const std::size_t width = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 ? 1
                              : type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? 2
                                                                              : 4;
    auto& bytes = buffers.emplace_back(count * width);
    values.push_back(Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), shape.data(), shape.size(), type));
    if (output) {
      binding.BindOutput(name.get(), values.back());
    } else {
      binding.BindInput(name.get(), values.back());
    }
    names.push_back(std::move(name));
  };
  const std::size_t inputs = session.GetInputCount(), outputs = session.GetOutputCount();
  buffers.reserve(inputs + outputs);
  for (std::size_t i = 0; i < inputs; ++i) bind(session.GetInputTypeInfo(i), session.GetInputNameAllocated(i, allocator), false);
  for (std::size_t i = 0; i < outputs; ++i) {
    bind(session.GetOutputTypeInfo(i), session.GetOutputNameAllocated(i, allocator), true);
  }
  session.Run(Ort::RunOptions{nullptr}, binding);
  return millisecondsSince(start);
}

// The way a server sample finds its cache.
enum class Way { cold, onDisk, warm };
const char* wayName(Way way) {
  switch (way) {
    case Way::cold: return "cold";
    case Way::onDisk: return "on disk";
    case Way::warm: return "warm cache";
  }
  return "";
}

struct Model {
  std::string label;
  fs::path file;
  fs::path warmCache;  // a cache whose engine for the model is built
};

// Runs one sample in a process of its own; gives its milliseconds.
double sample(const std::vector<std::string>& arguments) {
  auto result = testing_support::runProcess(arguments, std::chrono::minutes(5));
  if (result.exitCode != 0) throw std::runtime_error("a sample failed: " + arguments[2]);
  return std::stod(result.output);
}

int parent(std::optional<int> threads, int rounds, bool timeline) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  testing_support::TempFolder folder("torvane-first-frame-bench");
  std::vector<Model> models;
  for (const auto& [name, plan] : {std::pair<std::string, std::string>{"driving", ""}, {"wide", "2200"}}) {
    fs::path file = folder / (name + ".onnx");
    std::vector<std::string> args{"/usr/bin/python3", TORVANE_DRIVING_MODEL_SCRIPT};
    if (!plan.empty()) args.insert(args.end(), {"--plan", plan});
    args.push_back(file.string());
    if (testing_support::runProcess(args).exitCode != 0) throw std::runtime_error("the model generator failed");
    char label[64];
    std::snprintf(label, sizeof label, "%.1f MB", static_cast<double>(fs::file_size(file)) / 1e6);
    models.push_back({label, file, folder / (name + "-warm")});
  }
  std::vector<std::string> threadArgs;
  if (threads) threadArgs = {"--threads", std::to_string(*threads)};
  if (timeline) threadArgs.push_back("--timeline");
  auto serverArgs = [&](const Model& model, const fs::path& cache) {
    std::vector<std::string> args{self, "--sample", "server", model.file.string(), cache.string()};
    args.insert(args.end(), threadArgs.begin(), threadArgs.end());
    return args;
  };
  // The warm caches: a first sample builds each model's engine.
  for (const auto& model : models) sample(serverArgs(model, model.warmCache));

  const Way ways[] = {Way::cold, Way::onDisk, Way::warm};
  // [model][way] -> the server's and the runtime's samples.
  std::vector<std::vector<std::pair<std::vector<double>, std::vector<double>>>> seen(
      models.size(), std::vector<std::pair<std::vector<double>, std::vector<double>>>(3));
  int n = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < models.size(); ++m) {
      for (std::size_t w = 0; w < 3; ++w) {
        const Model& model = models[m];
        const fs::path cache = folder / ("cache" + std::to_string(++n));
        const std::string sha = t::sha256Of(t::readBytes(model.file));
        if (ways[w] == Way::onDisk) {
          const auto path = torvane::registry::CacheLayout(cache).modelPath(sha);
          fs::create_directories(path.parent_path());
          fs::copy_file(model.file, path);
        } else if (ways[w] == Way::warm) {
          fs::copy(model.warmCache, cache, fs::copy_options::recursive);
        }
        std::vector<std::string> runtimeArgs{self, "--sample", "runtime", model.file.string()};
        runtimeArgs.insert(runtimeArgs.end(), threadArgs.begin(), threadArgs.end());
        auto& [server, runtime] = seen[m][w];
        if ((round + static_cast<int>(m + w)) % 2 == 0) {
          server.push_back(sample(serverArgs(model, cache)));
          runtime.push_back(sample(runtimeArgs));
        } else {
          runtime.push_back(sample(runtimeArgs));
          server.push_back(sample(serverArgs(model, cache)));
        }
        fs::remove_all(cache);
      }
    }
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
  }

  std::printf("ENGINE_REQ to the first INFER_RESP against the runtime's session and run, medians of %d rounds (ms)\n",
              rounds);
  std::printf("%-8s %-11s %9s %9s %7s %13s\n", "model", "way", "server", "runtime", "ratio", "round ratio");
  for (std::size_t m = 0; m < models.size(); ++m) {
    for (std::size_t w = 0; w < 3; ++w) {
      const auto& [server, runtime] = seen[m][w];
      std::vector<double> ratios;
      for (std::size_t i = 0; i < server.size(); ++i) ratios.push_back(server[i] / runtime[i]);
      std::printf("%-8s %-11s %9.1f %9.1f %7.2f %13.2f\n", models[m].label.c_str(), wayName(ways[w]), median(server),
                  median(runtime), median(server) / median(runtime), median(ratios));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv, usage);
  std::optional<int> threads;
  int rounds = 9;
  bool timeline = false;
  std::optional<std::string> kind;  // a sample's process: "server MODEL CACHE" or "runtime MODEL"
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--timeline") {
      timeline = true;
    } else if (arg == "--sample" && i + 1 < argc) {
      kind = argv[++i];
    } else if (kind) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
      return 2;
    }
  }
  try {
    if (!kind) return parent(threads, rounds, timeline);
    auto scoped = plannedThreads(threads);
    double ms = -1;
    if (*kind == "server" && files.size() == 2) ms = serverSample(files[0], files[1], timeline);
    if (*kind == "runtime" && files.size() == 1) ms = runtimeSample(files[0]);
    if (ms < 0) throw std::runtime_error("an unknown sample");
    std::printf("%.3f\n", ms);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
