/*
 * Describes on which units a driving model's sessions run and how the model is prepared. One
 * static table gives each profile its text name, sessions and layout, and the lookups read their
 * row from it. A unit turns into a manifest entry and back again, with CoreML under a key of its
 * own. The default profile is the front of a fixed preference order, filtered by the providers the
 * runtime reports.
 */
#include "TorvaneORT/OrtProfile.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "TorvaneORT/Ort.h"

namespace torvane::ort {

using platform::json::Value;

Value OrtUnit::entry(const std::string& model, const std::string& session) const {
  Value e = Value::object();
  e["model"] = model;
  switch (kind) {
    case Kind::htp: e["unit"] = "htp"; break;
    case Kind::qnnGPU: e["unit"] = "gpu"; break;
    case Kind::cpu: e["unit"] = "cpu"; break;
    // CoreML writes "units" where the other kinds write "unit", and fromEntry tells them apart by
    // that key. A session named "vision" gets the cache name "coreml-vision".
    case Kind::coreML:
      e["units"] = computeUnits;
      e["cache"] = "coreml-" + session;
      break;
  }
  return e;
}

std::optional<OrtUnit> OrtUnit::fromEntry(const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  // An unknown "unit" text ends the search with none, but a "unit" that is not a string falls
  // through to "units".
  if (auto it = entry.find("unit"); it != entry.end() && it->is_string()) {
    const auto& unit = it->get_ref<const std::string&>();
    if (unit == "htp") return htp();
    if (unit == "gpu") return qnnGPU();
    if (unit == "cpu") return cpu();
    return std::nullopt;
  }
  // A "units" key that holds something other than a string, such as null, means the CPU.
  if (auto it = entry.find("units"); it != entry.end()) {
    if (it->is_string()) return coreML(it->get<std::string>());
    return cpu();
  }
  return std::nullopt;
}

namespace Profiles {

namespace {

struct Row {
  OrtProfile profile;
  const char* raw;
  std::vector<OrtSessionSpec> sessions;
  server::PreparationLayout layout;
};

// Rows must stand in the order of the OrtProfile enumerators, because row() uses the enum value as
// an index: htp is 3 and so reads the fourth row.
const std::vector<Row>& table() {
  using L = server::PreparationLayout;
  static const std::vector<Row> rows = {
      {OrtProfile::ane, "ane",
       {{"vision", OrtUnit::coreML("CPUAndNeuralEngine")}, {"policy", OrtUnit::coreML("CPUAndGPU")}}, L::split},
      {OrtProfile::coreml, "coreml", {{"model", OrtUnit::coreML("CPUAndGPU")}}, L::whole},
      {OrtProfile::aneWhole, "ane-whole", {{"model", OrtUnit::coreML("ALL")}}, L::aneWhole},
      {OrtProfile::htp, "htp", {{"vision", OrtUnit::htp()}, {"policy", OrtUnit::qnnGPU()}}, L::split},
      {OrtProfile::htpWhole, "htp-whole", {{"model", OrtUnit::htp()}}, L::aneWhole},
      {OrtProfile::gpu, "gpu", {{"model", OrtUnit::qnnGPU()}}, L::whole},
      {OrtProfile::cpu, "cpu", {{"model", OrtUnit::cpu()}}, L::whole},
  };
  return rows;
}

const Row& row(OrtProfile profile) { return table()[static_cast<std::size_t>(profile)]; }

}  // namespace

std::optional<OrtProfile> fromRaw(const std::string& raw) {
  for (const auto& r : table()) {
    if (raw == r.raw) return r.profile;
  }
  return std::nullopt;
}

std::string rawValue(OrtProfile profile) { return row(profile).raw; }

const std::vector<OrtProfile>& allCases() {
  static const std::vector<OrtProfile> cases = {OrtProfile::ane, OrtProfile::coreml, OrtProfile::aneWhole,
                                                OrtProfile::htp, OrtProfile::htpWhole, OrtProfile::gpu,
                                                OrtProfile::cpu};
  return cases;
}

std::vector<OrtProfile> available(const std::vector<std::string>& providers) {
  auto has = [&](const char* name) { return std::find(providers.begin(), providers.end(), name) != providers.end(); };
  std::vector<OrtProfile> out;
  // The order here is the preference, since defaultProfile() takes the front. With only the CPU
  // provider present, the result is just cpu.
  for (OrtProfile p : {OrtProfile::ane, OrtProfile::aneWhole, OrtProfile::coreml, OrtProfile::cpu}) {
    if (has(usesCoreML(p) ? "CoreMLExecutionProvider" : "CPUExecutionProvider")) out.push_back(p);
  }
  return out;
}

std::vector<OrtProfile> available() { return available(OrtRuntime::availableProviders()); }

OrtProfile defaultProfile() {
  auto profiles = available();
  return profiles.empty() ? OrtProfile::cpu : profiles.front();
}

const std::vector<OrtSessionSpec>& sessions(OrtProfile profile) { return row(profile).sessions; }

server::PreparationLayout layout(OrtProfile profile) { return row(profile).layout; }

std::int64_t prepareVersion(OrtProfile) { return 5; }

bool usesCoreML(OrtProfile profile) {
  const auto& s = sessions(profile);
  return std::any_of(s.begin(), s.end(), [](const OrtSessionSpec& x) { return x.unit.kind == OrtUnit::Kind::coreML; });
}

}  // namespace Profiles

}  // namespace torvane::ort
