/*
 * Stores the list of sessions in an artifact folder and reads it back with validation. Opening
 * parses the manifest, checks the file names in it, opens the artifact with the collected model
 * names and finally applies the caller's own check. The metadata built by meta repeats the same
 * session entries alongside the providers and preparation version.
 */
#include "TorvaneORT/OrtArtifact.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "TorvaneORT/OrtBackend.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "platform/Files.h"

namespace torvane::ort::OrtArtifact {

using platform::json::Value;
using server::ArtifactInvalid;

void writeManifest(const std::vector<Value>& sessions, const fs::path& folder) {
  Value list = Value::array();
  for (const auto& s : sessions) list.push_back(s);
  // Written in the build's own folder, before it is moved into place; sealing the artifact
  // flushes it.
  const fs::path path = folder / manifestName;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << platform::json::write(list, {.pretty = true});
  // Closing flushes the buffer, so the test has to come afterwards. Stream failures are sticky,
  // which lets this one test cover opening, writing and closing.
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "Could not write " + platform::shownPath(path));
}

Opened open(const fs::path& folder, std::int64_t version, const Check& check) {
  std::string name = folder.filename().string();
  Opened opened;
  try {
    Value list = platform::json::parse(platform::readFile(folder / manifestName));
    // The specific texts thrown in this block never reach the caller; the handler below replaces
    // them, like read and parse errors, with one message naming the artifact.
    if (!list.is_array() || list.empty()) throw std::runtime_error("not a list");
    for (const auto& entry : list) {
      if (!entry.is_object()) throw std::runtime_error("not an object");
      opened.manifest.push_back(entry);
    }
  } catch (const std::exception&) {
    throw ArtifactInvalid(name + ": no readable " + manifestName + " inside");
  }
  std::vector<std::string> models;
  for (const auto& entry : opened.manifest) {
    auto model = entry.find("model");
    if (model == entry.end() || !model->is_string()) throw ArtifactInvalid(name + ": a session names no model");
    // The manifest comes from disk: a path in it never leads outside the folder.
    if (!platform::isPlainFileName(model->get_ref<const std::string&>())) {
      throw ArtifactInvalid(name + ": a session names a model outside the artifact");
    }
    // Unlike the model, the cache is optional: a missing or non-string entry passes here, and only
    // a string is held to the file name rule.
    if (auto cache = entry.find("cache"); cache != entry.end() && cache->is_string() &&
                                          !platform::isPlainFileName(cache->get_ref<const std::string&>())) {
      throw ArtifactInvalid(name + ": a session names a cache outside the artifact");
    }
    models.push_back(model->get<std::string>());
  }
  opened.meta = server::Artifact::open(folder, version, 1, "onnxruntime", models);
  // The check may be an empty function. It runs last, so it sees entries whose names have passed
  // and whose artifact has opened; returned text refuses the artifact.
  if (check) {
    for (const auto& entry : opened.manifest) {
      if (auto problem = check(entry)) throw ArtifactInvalid(name + ": " + *problem);
    }
  }
  return opened;
}

Value meta(const OrtBackend& backend, const std::vector<Value>& manifest, const std::vector<std::string>& providers,
           const fs::path& model, std::chrono::system_clock::time_point started) {
  Value m = server::Artifact::meta(backend, "onnxruntime", model, started);
  Value sessions = Value::array();
  for (const auto& s : manifest) sessions.push_back(s);
  m["sessions"] = sessions;
  m["providers"] = providers;
  m["prepare"] = Profiles::prepareVersion(backend.profile());
  m["preparer"] = preparerWord;
  return m;
}

}  // namespace torvane::ort::OrtArtifact
