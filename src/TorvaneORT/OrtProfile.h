#pragma once
// Device profiles (how a driving model is prepared and on which units its sessions run) and the
// execution unit of one session with its manifest entry.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneServer/Engine/Backend.h"
#include "platform/Json.h"

namespace torvane::ort {

// The execution unit of one session.
struct OrtUnit {
  enum class Kind { coreML, htp, qnnGPU, cpu };
  Kind kind = Kind::cpu;
  std::string computeUnits;  // CoreML's compute-unit choice; empty for the other kinds

  static OrtUnit coreML(std::string units) { return {Kind::coreML, std::move(units)}; }
  static OrtUnit htp() { return {Kind::htp, {}}; }
  static OrtUnit qnnGPU() { return {Kind::qnnGPU, {}}; }
  static OrtUnit cpu() { return {Kind::cpu, {}}; }

  // The manifest entry of a session named `session` that runs the file `model`.
  platform::json::Value entry(const std::string& model, const std::string& session) const;
  // The unit a manifest entry names; none when it names none.
  static std::optional<OrtUnit> fromEntry(const platform::json::Value& entry);

  bool operator==(const OrtUnit&) const = default;
};

enum class OrtProfile { ane, coreml, aneWhole, htp, htpWhole, gpu, cpu };

struct OrtSessionSpec {
  std::string name;
  OrtUnit unit;
};

namespace Profiles {

std::optional<OrtProfile> fromRaw(const std::string& raw);
std::string rawValue(OrtProfile profile);
const std::vector<OrtProfile>& allCases();
// The profiles that use no QNN unit and whose providers `providers` holds, in the order ane,
// ane-whole, coreml, cpu.
std::vector<OrtProfile> available(const std::vector<std::string>& providers);
// Those the linked runtime can run: on Linux only cpu.
std::vector<OrtProfile> available();
// The first available profile.
OrtProfile defaultProfile();

const std::vector<OrtSessionSpec>& sessions(OrtProfile profile);
server::PreparationLayout layout(OrtProfile profile);
std::int64_t prepareVersion(OrtProfile profile);
bool usesCoreML(OrtProfile profile);

}  // namespace Profiles

}  // namespace torvane::ort
