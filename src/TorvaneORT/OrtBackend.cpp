/*
 * Prepares a model as an artifact folder of onnxruntime sessions and opens such a folder as an
 * engine. During a build the preparer writes one model file per session of the profile, HTP files
 * are compiled to an EP context, and the manifest is written once the file names are final. The
 * sessions are then opened as a check, and what was measured goes into the sidecar, which the next
 * build reads to pace its progress. Build and load both turn manifest entries into session plans
 * through plans() and open them through openEngine(), so an entry means the same in the work
 * folder and in the finished artifact.
 */
#include "TorvaneORT/OrtBackend.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TorvaneKit/PythonRound.h"
#include "TorvaneORT/Ort.h"
#include "TorvaneORT/OrtArtifact.h"
#include "TorvaneORT/OrtEngine.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Engine/HostChip.h"
#include "TorvaneServer/Engine/JobStop.h"
#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/TestPause.h"

namespace torvane::ort {

namespace fs = std::filesystem;
using platform::json::Value;
using server::HostError;

namespace {

std::string quotedList(const std::vector<std::string>& names) {
  // Two names a and b give ["a", "b"], and no names give [], so an empty list still shows in the
  // error text.
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

// Uses the steady clock, so a change of the system time during a long compile cannot distort the
// duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rounds for progress texts only. A value checkedRound cannot represent becomes 0 rather than an
// error.
std::int64_t wholeSeconds(double s) { return platform::checkedRound<std::int64_t>(s).value_or(0); }

// The engine of `plans`, its sessions opened on a thread of their own that a stop of the job
// leaves running (server::JobStop::outlast): a large model's take seconds, and nothing cuts
// them short.
std::shared_ptr<OrtEngine> openEngine(std::vector<SessionPlan> plans, std::string device, bool keepAlive,
                                      bool keepCPUWarm) {
  // The plans and the device name move into the closure because the thread may still be opening
  // sessions after the caller has left. It must own all it reads.
  return server::JobStop::outlast("torvane-load", [plans = std::move(plans), device = std::move(device), keepAlive,
                                                   keepCPUWarm] {
    platform::pauseForTest("LARKSPIRE_TEST_PAUSE_IN_ENGINE_LOAD");
    return std::make_shared<OrtEngine>(plans, device, keepAlive, keepCPUWarm);
  });
}

// A value that is not an object, a missing key and a non-number all give nullopt, so callers can
// ask any sidecar value and supply a default with value_or.
std::optional<double> number(const Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The stem "my-model_v2" with the part "enc" gives "mymodelv2enc".
std::string coreMLCacheKey(const std::string& stem, const std::string& part) {
  std::string out;
  for (char c : stem + part) {
    // The ranges are spelled out because isalnum depends on the locale and could let other
    // characters through.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.substr(0, 63);
}

// Symbolic links count as 0, both at `path` itself and inside the folder, so nothing outside the
// tree is added. Errors are not reported: an unreadable path gives 0, and a walk that breaks off
// gives the sum so far.
std::int64_t sizeOnDisk(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(status)) {
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
  }
  if (!fs::is_directory(status)) return 0;
  std::int64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code for the entry, since the loop ends when `ec` is set. A file that
    // cannot be read is left out and the walk goes on.
    std::error_code e;
    if (it->is_regular_file(e) && !it->is_symlink(e)) {
      auto size = it->file_size(e);
      if (!e) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

// ---- Session plans ----

SessionPlan SessionPlan::coreML(const fs::path& model, const std::string& computeUnits,
                                const std::optional<fs::path>& cacheDirectory) {
  // "ALL" sets both the neural engine and the GPU flag, while "CPUAndGPU" sets only the GPU one.
  // OrtEngine reads these flags to decide which keep-alive and keep-warm helpers it creates.
  bool neural = computeUnits == "CPUAndNeuralEngine" || computeUnits == "ALL";
  SessionPlan plan;
  plan.model = model;
  plan.provider = "CoreML";
  plan.options = {{"ModelFormat", "MLProgram"}, {"MLComputeUnits", computeUnits}};
  if (neural) plan.options["SpecializationStrategy"] = "FastPrediction";
  if (cacheDirectory) plan.options["ModelCacheDirectory"] = cacheDirectory->string();
  plan.threads = 1;
  plan.label = "CoreML(" + computeUnits + ")";
  plan.usesGPU = computeUnits == "CPUAndGPU" || computeUnits == "ALL";
  plan.usesNeuralEngine = neural;
  return plan;
}

OrtBackend::OrtBackend(OrtProfile profile, std::shared_ptr<server::ModelPreparer> preparer, bool keepAlive,
                       bool keepCPUWarm, std::optional<std::string> chip)
    : profile_(profile),
      keepAlive_(keepAlive),
      keepCPUWarm_(keepCPUWarm),
      preparer_(std::move(preparer)),
      chip_(server::HostChip::resolve(chip)) {}

std::string OrtBackend::runtimeVersion() const { return OrtRuntime::version(); }

std::string OrtBackend::deviceTag() const { return server::sanitize(Profiles::rawValue(profile_) + "-" + chip_); }

server::ModelSpec OrtBackend::deriveSpec(const fs::path& model, const std::string& sha256, std::int64_t nbytes,
                                         std::int64_t frameSkip) {
  return preparer_->readSpec(model, sha256, nbytes, frameSkip);
}

// compileContext() and plan() both take the HTP options from here, so a context is compiled with
// the options its session is later opened with. CoreML gets an empty map because
// SessionPlan::coreML() fills in its own options.
std::map<std::string, std::string> OrtBackend::providerOptions(const OrtUnit& unit) const {
  switch (unit.kind) {
    case OrtUnit::Kind::htp:
      return {{"backend_type", "htp"},
              {"htp_performance_mode", keepAlive_ ? "burst" : "sustained_high_performance"},
              {"htp_graph_finalization_optimization_mode", "3"},
              {"enable_htp_fp16_precision", "1"},
              {"qnn_context_priority", "high"}};
    case OrtUnit::Kind::qnnGPU: return {{"backend_type", "gpu"}};
    case OrtUnit::Kind::cpu:
    case OrtUnit::Kind::coreML: return {};
  }
  return {};
}

// Maps a unit to the provider, options, thread count and label of one session. The closing flags
// are GPU use and neural engine use: the HTP counts as a neural engine. A plan without a provider
// runs on the CPU and is the one that gets the host's thread count; the others get 1.
SessionPlan OrtBackend::plan(const OrtUnit& unit, const fs::path& model, const std::optional<fs::path>& cache) const {
  switch (unit.kind) {
    case OrtUnit::Kind::htp:
      return {model, "QNN", providerOptions(unit), 1, "QNN(htp)", false, true};
    case OrtUnit::Kind::qnnGPU:
      return {model, "QNN", providerOptions(unit), 1, "QNN(gpu)", true, false};
    case OrtUnit::Kind::cpu:
      return {model, std::nullopt, {}, server::HostChip::cpuThreads(), "CPU", false, false};
    case OrtUnit::Kind::coreML:
      return SessionPlan::coreML(model, unit.computeUnits, cache);
  }
  return {};
}

// Entries hold names relative to their folder, so the same entries work with the work folder
// during a build and with the finished artifact on load. The order is kept because it is the order
// in which the engine runs the sessions.
std::vector<SessionPlan> OrtBackend::plans(const fs::path& artifact, const std::vector<Value>& entries) const {
  std::vector<SessionPlan> out;
  for (const auto& entry : entries) {
    // The CPU fallback is not reached from load(), whose check refuses an entry that names no
    // unit.
    OrtUnit unit = OrtUnit::fromEntry(entry).value_or(OrtUnit::cpu());
    std::optional<fs::path> cache;
    if (auto name = text(entry, "cache")) cache = artifact / *name;
    out.push_back(plan(unit, artifact / text(entry, "model").value_or(""), cache));
  }
  return out;
}

// ---- Build ----

void OrtBackend::prepareRuntime() { OrtRuntime::load(); }

// `checked` is filled inside the build callback and stays null for a CoreML profile, because that
// branch returns the result of checkCoreML(), which closes its engine. A caller must expect null
// then.
std::shared_ptr<server::Engine> OrtBackend::build(const fs::path& model, const fs::path& artifact,
                                                  const server::Progress& report, const Value& metaExtra) {
  auto started = platform::Clock::current().now();
  // Read before the new build starts: its compile time and byte counts are the estimates for this
  // build's progress.
  Value previous = server::Artifact::sidecar(artifact);
  std::shared_ptr<OrtEngine> checked;
  server::Artifact::build(artifact, metaExtra, report, [&](const fs::path& work) -> Value {
    fs::create_directories(work);
    bool coreML = Profiles::usesCoreML(profile_);
    report("patch", 0, coreML ? "preparing the model for CoreML" : "preparing the model");
    // The cache keys are derived from the artifact's own name rather than from the work folder the
    // files are first written to.
    std::string stem = artifact.stem().string();
    auto prepared = preparer_->prepare(model, work, Profiles::layout(profile_),
                                       [stem](const std::string& part) { return coreMLCacheKey(stem, part); });
    log_.info("prepared " + model.filename().string() + ": " + prepared.summary);

    const auto& sessions = Profiles::sessions(profile_);
    std::vector<std::string> partNames, sessionNames;
    for (const auto& part : prepared.parts) partNames.push_back(part.name);
    for (const auto& session : sessions) sessionNames.push_back(session.name);
    // The loop below pairs parts and sessions by index, so names and order must both agree. Parts
    // ["b", "a"] for sessions ["a", "b"] are refused, as they would put each model on the other's
    // unit.
    if (partNames != sessionNames) {
      throw HostError::failed("the preparation wrote " + quotedList(partNames) + ", expected " +
                              quotedList(sessionNames));
    }
    for (const auto& part : prepared.parts) {
      // File names are joined to the folder and stored in the manifest, so a name such as
      // "../x.onnx" would lead out of the artifact.
      if (!platform::isPlainFileName(part.file)) {
        throw HostError::failed("the preparation wrote " + part.file + " outside the artifact");
      }
    }
    report("patch", 1, "prepared");

    // Without an earlier figure this is the backend's own 180 seconds, not the 10 of
    // CoreMLProgress.
    double expectCompile = number(previous, "compile_seconds").value_or(expectedCompileSeconds);
    auto loopStart = std::chrono::steady_clock::now();
    std::vector<Value> entries;
    bool anyHTP = false;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      const auto& [name, unit] = sessions[i];
      Value entry = unit.entry(prepared.parts[i].file, name);
      if (unit.kind == OrtUnit::Kind::htp) {
        anyHTP = true;
        // Replaces the prepared file's name with the one to load from now on, which is the context
        // model, or the same file again if no context was written.
        entry["model"] = compileContext(name, prepared.parts[i].file, work, expectCompile, report);
      } else if (unit.kind == OrtUnit::Kind::coreML) {
        // The entry of a CoreML unit must carry a "cache" string; get() throws otherwise. The
        // folder is made here so that it exists when the session opens and fills it.
        fs::create_directories(work / entry["cache"].get<std::string>());
      }
      entries.push_back(std::move(entry));
    }
    double loopSeconds = secondsSince(loopStart);
    if (anyHTP) report("compile", 1, fmt::format("compiled in {} s", wholeSeconds(loopSeconds)));
    // Must follow the loop, since compiling can change an entry's "model".
    OrtArtifact::writeManifest(entries, work);

    if (coreML) {
      std::int64_t weightBytes = 0;
      for (const auto& part : prepared.parts) weightBytes += part.weightBytes;
      return checkCoreML(work, entries, weightBytes, previous, model, started, report);
    }

    // The sessions made here serve: the artifact's files move, but a session holds its model.
    // Their first run, the caller's, checks that the model runs.
    auto loadStart = std::chrono::steady_clock::now();
    server::Ticker::during(1.0, server::Ticker::paced("load", "loading the model to check it runs", 0, report), [&] {
      checked = openEngine(plans(work, entries), deviceTag(), keepAlive_, keepCPUWarm_);
    });
    Value meta = OrtArtifact::meta(*this, entries, checked->providers(), model, started);
    // The next build of this artifact reads this as its expected compile time.
    meta["compile_seconds"] = pythonRound(loopSeconds, 1);
    meta["load_seconds"] = pythonRound(secondsSince(loadStart), 1);
    meta["artifact_bytes"] = sizeOnDisk(work);
    return meta;
  });
  return checked;
}

// Compiles one prepared model to an EP context and gives the file name the manifest should use. A
// session "model" made from "model.onnx" gives "model_ctx.onnx", and the source is deleted. If no
// context appears, the source stays and its name is returned, so the artifact still works but
// compiles on each load.
std::string OrtBackend::compileContext(const std::string& session, const std::string& file, const fs::path& work,
                                       double took, const server::Progress& report) const {
  fs::path source = work / file;
  std::string targetName = session + "_ctx.onnx";
  fs::path target = work / targetName;
  std::string message = "compiling " + session + " for the NPU";
  report("compile", 0, message);
  server::Ticker::during(2.0, server::Ticker::paced("compile", message, took, report), [&] {
    // Opening the session compiles it, on a thread a stop leaves running as a load's.
    server::JobStop::outlast("torvane-load", [source, options = providerOptions(OrtUnit::htp()), target] {
      // The session is dropped as soon as it is open, because only the files it writes are wanted.
      // Embed mode 0 puts the compiled binary in a file beside the context model instead of inside
      // it, so both must stay in the folder.
      OrtSession compiled(source, std::string("QNN"), options,
                          {{"ep.context_enable", "1"}, {"ep.context_file_path", target.string()},
                           {"ep.context_embed_mode", "0"}});
    });
  });
  std::error_code ec;
  // The file's presence decides, not the lack of an exception. A failed removal is ignored, as the
  // manifest no longer names the source.
  if (fs::exists(target, ec)) {
    fs::remove(source, ec);
    return targetName;
  }
  log_.warning("onnxruntime wrote no EP context for " + session + "; each load will compile it again");
  return file;
}

// ---- CoreML check ----

CoreMLProgress::CoreMLProgress(std::vector<fs::path> caches, std::int64_t weightBytes, Value expect)
    : caches_(std::move(caches)), weightBytes_(weightBytes), expect_(std::move(expect)) {}

// Walks the caches while the runtime may still be writing to them, so files can vanish between two
// calls. Such errors skip the file or end the walk of that cache, and the sums are a snapshot.
std::pair<std::int64_t, std::int64_t> CoreMLProgress::measure() const {
  std::int64_t converted = 0, compiled = 0;
  for (const auto& cache : caches_) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code e;
      if (!it->is_regular_file(e) || e) continue;
      auto size = it->file_size(e);
      std::int64_t bytes = e ? 0 : static_cast<std::int64_t>(size);
      auto relative = it->path().lexically_relative(cache);
      // Any path component may match: "x/compiled_model.mlmodelc/weights.bin" counts as compiled
      // and "x/Data/weights.bin" as converted. The path is taken relative to the cache so that the
      // folders above it have no say.
      bool isCompiled = std::any_of(relative.begin(), relative.end(), [](const fs::path& c) { return c == compiledDir; });
      (isCompiled ? compiled : converted) += bytes;
    }
  }
  return {converted, compiled};
}

// The first compiled byte switches the stage from "convert" to "compile". With 1000 weight bytes
// and 400 converted the fraction is 0.4. Estimates stop at 0.95 because the byte counts and times
// are guesses; checkCoreML() reports 1 once the sessions are open.
CoreMLProgress::Report CoreMLProgress::tick(double elapsed) const {
  auto [converted, compiled] = measure();
  if (compiled != 0) {
    auto expectBytes = number(expect_, "compile_bytes");
    // Without a usable size from an earlier build, time is the measure: 5 of the default 10
    // seconds give 0.5. The test against 1 also keeps the whole number used as divisor below from
    // being 0.
    if (!expectBytes || *expectBytes < 1) {
      double seconds = number(expect_, "compile_seconds").value_or(expectedCompileSeconds);
      return {"compile", std::min(0.95, elapsed / seconds),
              fmt::format("compiling for CoreML, {} written, {} s elapsed", server::formatBytes(compiled),
                          platform::clampedTruncate<std::int64_t>(elapsed))};
    }
    auto e = static_cast<std::int64_t>(*expectBytes);
    return {"compile", std::min(0.95, static_cast<double>(compiled) / static_cast<double>(e)),
            "compiling for CoreML, " + server::formatBytes(compiled) + " of " + server::formatBytes(e) + " written"};
  }
  // The size of the weights comes first. If the preparer gave none, the bytes converted in the
  // last build stand in, and with neither the fraction stays 0.
  std::int64_t total = weightBytes_ > 0 ? weightBytes_
                                        : static_cast<std::int64_t>(number(expect_, "convert_bytes").value_or(0));
  if (total > 0) {
    return {"convert", std::min(0.95, static_cast<double>(converted) / static_cast<double>(total)),
            "converting for CoreML, " + server::formatBytes(converted) + " of " + server::formatBytes(total) +
                " written"};
  }
  return {"convert", 0, "converting for CoreML, " + server::formatBytes(converted) + " written"};
}

// Folders are collected first and deleted after the walk, since removing entries under a running
// directory iterator could upset it.
std::int64_t CoreMLProgress::dropConvertedModels(const std::vector<fs::path>& caches) {
  std::int64_t freed = 0;
  for (const auto& cache : caches) {
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code e;
      if (it->path().filename() != "Data" || !it->is_directory(e) || e) continue;
      // The folder will go as a whole, so there is no need to look inside it.
      it.disable_recursion_pending();
      // Data with no compiled model beside it is kept, as nothing there replaces it.
      if (fs::exists(it->path().parent_path() / compiledDir, e)) doomed.push_back(it->path());
    }
    for (const auto& folder : doomed) {
      freed += sizeOnDisk(folder);
      std::error_code e;
      fs::remove_all(folder, e);
    }
  }
  return freed;
}

// Opens the sessions, which makes CoreML convert and compile into the caches, then runs the engine
// once. The order matters: sizes are measured before converted data is deleted, and deletion waits
// until the run has succeeded and the engine is closed.
Value OrtBackend::checkCoreML(const fs::path& work, const std::vector<Value>& entries, std::int64_t weightBytes,
                              const Value& expect, const fs::path& model,
                              std::chrono::system_clock::time_point started, const server::Progress& report) const {
  std::vector<fs::path> caches;
  for (const auto& entry : entries) {
    if (auto name = text(entry, "cache")) caches.push_back(work / *name);
  }
  CoreMLProgress progress(caches, weightBytes, expect);
  report("convert", 0, "converting for CoreML");
  auto start = std::chrono::steady_clock::now();
  auto engine = server::Ticker::during(
      2.0,
      [&](double elapsed) {
        auto r = progress.tick(elapsed);
        // Both helpers are off because this engine runs once and is then closed.
        report(r.stage, r.fraction, r.text);
      },
      [&] { return openEngine(plans(work, entries), deviceTag(), false, false); });
  auto [converted, compiled] = progress.measure();
  // Covers conversion as well as compilation, since both happen while the sessions open.
  double seconds = secondsSince(start);
  report("convert", 1, "converted " + server::formatBytes(converted));
  report("compile", 1, fmt::format("compiled in {} s", wholeSeconds(seconds)));
  engine->run();  // a failure closes the engine as it goes
  engine->close();
  std::int64_t freed = CoreMLProgress::dropConvertedModels(caches);
  if (freed > 0) {
    log_.info("removed " + server::formatBytes(freed) + " of converted model the compiled one replaces");
  }
  // close() leaves the provider labels in place, so they can still be read here.
  Value meta = OrtArtifact::meta(*this, entries, engine->providers(), model, started);
  // This and the next two values are what CoreMLProgress takes as `expect` in the next build. The
  // converted size is the one before deletion.
  meta["convert_bytes"] = converted;
  meta["compile_bytes"] = compiled;
  meta["compile_seconds"] = pythonRound(seconds, 1);
  meta["freed_bytes"] = freed;
  return meta;
}

// ---- Load ----

std::shared_ptr<server::Engine> OrtBackend::load(const fs::path& artifact, const server::Progress& report) {
  auto opened = OrtArtifact::open(artifact, Profiles::prepareVersion(profile_),
                                  [&](const Value& entry) -> std::optional<std::string> {
                                    auto unit = OrtUnit::fromEntry(entry);
                                    if (!unit) return "a session names no unit";
                                    if (unit->kind == OrtUnit::Kind::coreML) {
                                      // An entry without a cache passes. A named cache must exist
                                      // and hold something, or opening the session would have to
                                      // convert and compile the model again.
                                      if (auto cache = text(entry, "cache")) {
                                        std::error_code ec;
                                        bool empty = fs::directory_iterator(artifact / *cache, ec) ==
                                                     fs::directory_iterator();
                                        if (ec || empty) {
                                          return "the CoreML cache for " + text(entry, "model").value_or(*cache) +
                                                 " is empty";
                                        }
                                      }
                                    }
                                    return std::nullopt;
                                  });
  std::string what = Profiles::usesCoreML(profile_) ? "the CoreML model" : "the model";
  std::shared_ptr<OrtEngine> engine;
  auto [loaded, seconds] = server::Artifact::load(artifact, opened.meta, what, report, [&] {
    // Kept as an OrtEngine too, for the provider labels logged below.
    engine = openEngine(plans(artifact, opened.manifest), deviceTag(), keepAlive_, keepCPUWarm_);
    return std::static_pointer_cast<server::Engine>(engine);
  });
  std::string providers;
  for (const auto& label : engine->providers()) providers += (providers.empty() ? "" : " then ") + label;
  log_.info(fmt::format("onnxruntime sessions on {} in {:.1f} s: {}", Profiles::rawValue(profile_), seconds,
                        providers));
  return loaded;
}

// ---- Pass-through preparation ----

server::ModelSpec PlainPreparer::readSpec(const fs::path& model, const std::string& sha256, std::int64_t nbytes,
                                          std::int64_t frameSkip) const {
  // A preparer made without a reader can still prepare models; only asking it for a spec fails.
  if (!readSpec_) throw HostError::failed("no model spec reader for " + model.filename().string());
  return readSpec_(model, sha256, nbytes, frameSkip);
}

// Ignores the layout and the cache keys. Since build() compares part names with session names,
// this suits only a profile whose single session is called "model".
server::PreparedModel PlainPreparer::prepare(const fs::path& model, const fs::path& into, server::PreparationLayout,
                                             std::function<std::string(const std::string&)>) const {
  fs::create_directories(into);
  // As the part writer's, the copy is flushed when the artifact is sealed.
  fs::copy_file(model, into / "model.onnx", fs::copy_options::overwrite_existing);
  // The whole file's size serves as the weight size, so it includes the graph and is an upper
  // estimate for progress.
  return {{{"model", "model.onnx", static_cast<std::int64_t>(fs::file_size(model))}}, "copied unchanged"};
}

}  // namespace torvane::ort
