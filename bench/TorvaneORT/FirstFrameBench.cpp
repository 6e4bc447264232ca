// A model's time to its first frame: from the zavod's ENGINE_REQ for a model to the first
// INFER_RESP on it, against the runtime itself making a session on the same file with the same
// intra-op threads and running it once. Four ways for the server: "cold" (the server has never
// seen the model: the request is answered "need_upload", the model comes over the link, is
// prepared, built, checked and loaded), "on disk" (the model file is in the cache, no engine
// is), "warm cache" (the cache holds the engine built for it: it is only loaded) and
// "preloaded" (the engine loaded last, loaded as the server starts, as after the app's
// restart), each for two model sizes, at the zavod's default frame skip unless told.
//
// Every sample runs in a process of its own (this program again, with --sample), so that each
// pays what a first request pays in a fresh process: the runtime's library state, its
// environment, the page cache's copy of the files aside. The server's process starts the
// server, waits half a second (the zavod connects a moment after the server starts, never in
// the same instant), greets it and then times the request; the model's upload is laid out in
// its chunks before the clock, as the zavod has its file at hand. The runtime's process times
// what a program that uses the runtime pays from its start to its first result: the
// environment, the session and the run, each apart. Beside the whole way, each side's first
// frame: the server's from "ready" to the first INFER_RESP, the runtime's first run, and beside
// that run the runtime's second, half a second after it (the server's first frame is its
// engine's second run, after the warm-up's, with the runtime's worker threads asleep since). The
// rounds interleave the columns, each sample's round starting one column later, so that a
// machine drifting during the run moves all alike.
//
//   torvane_first_frame_bench [--rounds R] [--threads N] [--frame-skip F] [--against OTHER] [--timeline]
//     R: rounds of every (model, way, column) sample (default 9)
//     N: the runtime's intra-op threads in both columns (default: as the server plans them,
//        half the machine's processors)
//     F: the frame skip the zavod asks for (default 4, the zavod's own)
//     OTHER: this benchmark as built from other code (a change against the code before it):
//        its server samples run in the same rounds, and its rows are printed below this build's
//     --timeline: each server sample prints the server's messages on the way (progress
//        stages, engine states) with their times since ENGINE_REQ, and the first reply's own
//        timings, on standard error
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    "Usage: torvane_first_frame_bench [--rounds R] [--threads N] [--frame-skip F] [--against OTHER] [--timeline]\n"
    "A model's time from the zavod's ENGINE_REQ to its first INFER_RESP, cold (never seen: uploaded,\n"
    "prepared, built, loaded), with the model on disk, with its engine in the cache and with its engine\n"
    "preloaded as the server starts, against the runtime making its environment and a session on the\n"
    "same file and running it once; and each side's first frame (the server's after \"ready\", the\n"
    "runtime's first run, and its second half a second later). Two model sizes, each sample in a\n"
    "fresh process, the columns interleaved.\n"
    "  --rounds R      rounds of every sample (default 9)\n"
    "  --threads N     the runtime's intra-op threads in both columns (default: the server's plan)\n"
    "  --frame-skip F  the frame skip of the engine request (default 4, the zavod's)\n"
    "  --against OTHER this benchmark built from other code: its server samples in the same rounds\n"
    "  --timeline      each server sample prints the server's messages with their times\n";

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

// One sample's figures, in milliseconds. The server's: `whole` from ENGINE_REQ to the first
// INFER_RESP, `first` from "ready" to it. The runtime's: `environment`, `session` (made, its
// buffers bound), `first` (the first run), `whole` their sum, and `rested` (a second run, half a
// second after the first).
struct Figures {
  double whole = 0, first = 0, environment = 0, session = 0, rested = 0;
};

// The server's sample. With `timeline`, every message of the server on the way goes to
// standard error with its time.
Figures serverSample(const fs::path& modelFile, const fs::path& cache, std::int64_t frameSkip, bool preload,
                     bool timeline) {
  const auto model = t::readBytes(modelFile);
  const std::string sha = t::sha256Of(model);
  t::ServedModel served(cache, preload);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto client = served.connect();
  client->sendJSON(Zavod::helloReq, 1, nlohmann::json::object());
  if (client->receive().type != Zavod::helloResp) throw std::runtime_error("no greeting");

  // One frame of all-one pixels and packed floats (desire, traffic_convention, action_t).
  const std::vector<std::uint8_t> warped(2 * 6 * 128 * 256, 1);
  const std::vector<float> packed(8 + 2 + 2, 1.0f);
  const auto frame = t::inferBody(1, torvane::server::Wire::Flag::resetQueuesBit, warped, packed);
  // The upload in the server's default chunks, should it ask for them in those.
  auto chunksOf = [&](std::size_t chunkBytes) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t at = 0; at < model.size(); at += chunkBytes) {
      const std::size_t n = std::min(chunkBytes, model.size() - at);
      chunks.push_back(torvane::server::testing::chunk(at, {model.data() + at, n}));
    }
    return chunks;
  };
  constexpr std::size_t defaultChunk = 4194304;
  const auto chunks = chunksOf(defaultChunk);

  const auto start = Clock::now();
  client->sendJSON(Zavod::engineReq, 2, {{"sha256", sha}, {"nbytes", model.size()}, {"frame_skip", frameSkip}});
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
      const std::size_t chunkBytes = status.value("chunk", defaultChunk);
      // The chunks laid out before the clock, unless the server asks for other ones (a
      // conditional of the two would copy them inside it).
      std::vector<std::vector<std::uint8_t>> others;
      if (chunkBytes != defaultChunk) others = chunksOf(chunkBytes);
      for (const auto& piece : chunkBytes == defaultChunk ? chunks : others) {
        client->send(Zavod::uploadChunk, seq++, piece);
      }
      client->send(Zavod::uploadDone, seq++);
      note("sent", "the model");
    }
  }
  const auto ready = Clock::now();
  client->send(Zavod::inferReq, seq++, frame);
  for (;;) {
    auto reply = client->receive(60);
    if (reply.type == Zavod::error) throw std::runtime_error("the frame was refused: " + reply.json().dump());
    if (reply.type != Zavod::inferResp) continue;
    Figures figures{.whole = millisecondsSince(start), .first = millisecondsSince(ready)};
    // The server's own account of the frame (its reply's timings, in microseconds): what is
    // left of the first frame beyond its total crossed the link and waited to be read.
    note("infer", {{"gpu_us", reply.word(2)}, {"queue_us", reply.word(3)}, {"total_us", reply.word(4)}});
    if (reply.word(1) != 0) throw std::runtime_error("the frame failed");
    return figures;
  }
}

// The runtime's sample: its environment, a session on the file with its buffers bound, one run.
Figures runtimeSample(const fs::path& modelFile) {
  auto start = Clock::now();
  Figures figures;
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
  figures.environment = millisecondsSince(start);
  start = Clock::now();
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
  figures.session = millisecondsSince(start);
  start = Clock::now();
  session.Run(Ort::RunOptions{nullptr}, binding);
  figures.first = millisecondsSince(start);
  figures.whole = figures.environment + figures.session + figures.first;
  // The run a server's first frame compares with on equal terms: not the first, its worker
  // threads idle since the one before.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  start = Clock::now();
  session.Run(Ort::RunOptions{nullptr}, binding);
  figures.rested = millisecondsSince(start);
  return figures;
}

// The way a server sample finds its cache.
enum class Way { cold, onDisk, warm, preloaded };
constexpr Way ways[] = {Way::cold, Way::onDisk, Way::warm, Way::preloaded};
const char* wayName(Way way) {
  switch (way) {
    case Way::cold: return "cold";
    case Way::onDisk: return "on disk";
    case Way::warm: return "warm cache";
    case Way::preloaded: return "preloaded";
  }
  return "";
}

struct Model {
  std::string label;
  fs::path file;
  fs::path warmCache;  // a cache whose engine for the model is built
};

// Runs one sample in a process of its own; gives its figures.
Figures sample(const std::vector<std::string>& arguments) {
  auto result = testing_support::runProcess(arguments, std::chrono::minutes(5));
  Figures figures;
  // A server sample of another build may print only the first four.
  if (result.exitCode != 0 || std::sscanf(result.output.c_str(), "%lf %lf %lf %lf %lf", &figures.whole, &figures.first,
                                          &figures.environment, &figures.session, &figures.rested) < 4) {
    throw std::runtime_error("a sample failed: " + arguments[2]);
  }
  return figures;
}

// A median and a ratio as the table prints them: "server / runtime = ratio (round ratio)".
void printRatio(const std::vector<double>& server, const std::vector<double>& runtime) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < server.size(); ++i) ratios.push_back(server[i] / runtime[i]);
  std::printf(" %7.1f %7.1f %5.2f %5.2f", median(server), median(runtime), median(server) / median(runtime), median(ratios));
}

int parent(std::optional<int> threads, int rounds, std::int64_t frameSkip, const std::optional<std::string>& against,
           bool timeline) {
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
  std::vector<std::string> sampleArgs{"--frame-skip", std::to_string(frameSkip)};
  if (threads) sampleArgs.insert(sampleArgs.end(), {"--threads", std::to_string(*threads)});
  if (timeline) sampleArgs.push_back("--timeline");
  // The builds whose servers are sampled: this one, then the other.
  std::vector<std::string> builds{self};
  if (against) builds.push_back(*against);
  auto serverArgs = [&](const std::string& build, const Model& model, const fs::path& cache, bool preload) {
    std::vector<std::string> args{build, "--sample", preload ? "preloaded" : "server", model.file.string(), cache.string()};
    args.insert(args.end(), sampleArgs.begin(), sampleArgs.end());
    return args;
  };
  // The warm caches: a first sample builds each model's engine.
  for (const auto& model : models) sample(serverArgs(self, model, model.warmCache, false));

  // [model][way] -> the runtime's samples and each build's server samples.
  struct Seen {
    std::vector<Figures> runtime;
    std::vector<std::vector<Figures>> servers;
  };
  std::vector<std::vector<Seen>> seen(models.size(), std::vector<Seen>(std::size(ways), Seen{{}, std::vector<std::vector<Figures>>(builds.size())}));
  int n = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < models.size(); ++m) {
      for (std::size_t w = 0; w < std::size(ways); ++w) {
        const Model& model = models[m];
        const std::string sha = t::sha256Of(t::readBytes(model.file));
        // Each server sample finds the cache as its way has it.
        auto cacheFor = [&] {
          const fs::path cache = folder / ("cache" + std::to_string(++n));
          if (ways[w] == Way::onDisk) {
            const auto path = torvane::registry::CacheLayout(cache).modelPath(sha);
            fs::create_directories(path.parent_path());
            fs::copy_file(model.file, path);
          } else if (ways[w] == Way::warm || ways[w] == Way::preloaded) {
            fs::copy(model.warmCache, cache, fs::copy_options::recursive);
            // The engine a preloading server loads as it starts: this one, at the frame skip asked for.
            std::ofstream(torvane::registry::CacheLayout(cache).lastLoadedURL())
                << nlohmann::json{{"sha256", sha}, {"frame_skip", frameSkip}}.dump();
          }
          return cache;
        };
        std::vector<std::string> runtimeArgs{self, "--sample", "runtime", model.file.string()};
        runtimeArgs.insert(runtimeArgs.end(), sampleArgs.begin(), sampleArgs.end());
        Seen& into = seen[m][w];
        // The runtime, then every build's server, the order turned by one each time.
        const std::size_t columns = builds.size() + 1;
        const std::size_t first = (static_cast<std::size_t>(round) + m + w) % columns;
        for (std::size_t k = 0; k < columns; ++k) {
          const std::size_t column = (first + k) % columns;
          if (column == 0) {
            into.runtime.push_back(sample(runtimeArgs));
            continue;
          }
          const fs::path cache = cacheFor();
          into.servers[column - 1].push_back(sample(serverArgs(builds[column - 1], model, cache, ways[w] == Way::preloaded)));
          fs::remove_all(cache);
        }
      }
    }
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
  }

  std::printf("Frame skip %lld; medians of %d rounds, ms; each comparison: server, runtime, ratio of the medians,\n"
              "median of the rounds' ratios\n",
              static_cast<long long>(frameSkip), rounds);
  std::printf("  whole way:   ENGINE_REQ to the first INFER_RESP / the runtime's environment + session + run\n"
              "  no env:      the same / the runtime's session + run (the server made its environment as it started)\n"
              "  first frame: \"ready\" to the first INFER_RESP / the runtime's first run\n"
              "  rested:      the same / the runtime's second run, half a second after its first\n");
  for (std::size_t b = 0; b < builds.size(); ++b) {
    if (builds.size() > 1) std::printf("\n%s\n", b == 0 ? "this build" : ("the other build: " + builds[b]).c_str());
    std::printf("%-8s %-11s | %-27s | %-27s | %-27s | %-27s\n", "model", "way", "whole way", "no env", "first frame",
                "rested");
    for (std::size_t m = 0; m < models.size(); ++m) {
      for (std::size_t w = 0; w < std::size(ways); ++w) {
        const std::vector<Figures>& server = seen[m][w].servers[b];
        const std::vector<Figures>& runtime = seen[m][w].runtime;
        auto column = [](const std::vector<Figures>& figures, double (*of)(const Figures&)) {
          std::vector<double> values;
          for (const auto& f : figures) values.push_back(of(f));
          return values;
        };
        const auto serverWhole = column(server, [](const Figures& f) { return f.whole; });
        std::printf("%-8s %-11s |", models[m].label.c_str(), wayName(ways[w]));
        printRatio(serverWhole, column(runtime, [](const Figures& f) { return f.whole; }));
        std::printf(" |");
        printRatio(serverWhole, column(runtime, [](const Figures& f) { return f.session + f.first; }));
        std::printf(" |");
        const auto serverFirst = column(server, [](const Figures& f) { return f.first; });
        printRatio(serverFirst, column(runtime, [](const Figures& f) { return f.first; }));
        std::printf(" |");
        printRatio(serverFirst, column(runtime, [](const Figures& f) { return f.rested; }));
        std::printf("\n");
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv, usage);
  std::optional<int> threads;
  int rounds = 9;
  std::int64_t frameSkip = 4;
  bool timeline = false;
  std::optional<std::string> against;
  // A sample's process: "server MODEL CACHE", "preloaded MODEL CACHE" or "runtime MODEL".
  std::optional<std::string> kind;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--frame-skip" && i + 1 < argc) {
      frameSkip = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--against" && i + 1 < argc) {
      against = fs::absolute(argv[++i]).string();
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
    if (!kind) return parent(threads, rounds, frameSkip, against, timeline);
    auto scoped = plannedThreads(threads);
    std::optional<Figures> figures;
    if ((*kind == "server" || *kind == "preloaded") && files.size() == 2) {
      figures = serverSample(files[0], files[1], frameSkip, *kind == "preloaded", timeline);
    }
    if (*kind == "runtime" && files.size() == 1) figures = runtimeSample(files[0]);
    if (!figures) throw std::runtime_error("an unknown sample");
    std::printf("%.3f %.3f %.3f %.3f %.3f\n", figures->whole, figures->first, figures->environment, figures->session,
                figures->rested);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
