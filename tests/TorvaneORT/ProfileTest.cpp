// Device profiles, execution units and session plans.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TorvaneORT/OrtBackend.h"
#include "TorvaneServer/Engine/HostChip.h"

namespace torvane::ort {
namespace {

using platform::json::Value;
using server::PreparationLayout;

// Matching is exact, with no trimming or case folding: "ANE", "ane " and the empty string each
// give nullopt. The round trip over allCases() then makes each profile's raw name read back as
// that same profile.
TEST(OrtProfile, RawValuesAreExact) {
  EXPECT_EQ(Profiles::fromRaw("ane-whole"), OrtProfile::aneWhole);
  EXPECT_EQ(Profiles::fromRaw("htp-whole"), OrtProfile::htpWhole);
  for (const char* bad : {"ANE", "ane ", ""}) EXPECT_EQ(Profiles::fromRaw(bad), std::nullopt) << bad;
  for (auto p : Profiles::allCases()) EXPECT_EQ(Profiles::fromRaw(Profiles::rawValue(p)), p);
  // A new profile has to raise this count, and also needs a row in the Table test below, which
  // lists its profiles by hand. The two ends pin the order, with ane first and cpu last.
  ASSERT_EQ(Profiles::allCases().size(), 7u);
  EXPECT_EQ(Profiles::allCases().front(), OrtProfile::ane);
  EXPECT_EQ(Profiles::allCases().back(), OrtProfile::cpu);
}

TEST(OrtProfile, AvailableFollowsTheRuntimesProviders) {
  using P = OrtProfile;
  // One CoreML provider opens three profiles at once, and the result keeps the profiles' own
  // order.
  EXPECT_EQ(Profiles::available({"CoreMLExecutionProvider", "CPUExecutionProvider"}),
            (std::vector<P>{P::ane, P::aneWhole, P::coreml, P::cpu}));
  // A provider's name in the list is not always enough: with QNN present, this build still offers
  // none of htp, htpWhole and gpu.
  EXPECT_EQ(Profiles::available({"CPUExecutionProvider", "QNNExecutionProvider"}), (std::vector<P>{P::cpu}));
  // This runtime build: only the CPU profile, which is the default.
  EXPECT_EQ(Profiles::available(), (std::vector<P>{P::cpu}));
  EXPECT_EQ(Profiles::defaultProfile(), P::cpu);
}

// Each row states everything a profile decides. The split profiles have two sessions, vision
// before policy, with a unit each; the others run one session named "model" on one unit.
TEST(OrtProfile, Table) {
  struct Row {
    OrtProfile profile;
    std::vector<std::string> names;
    std::vector<OrtUnit> units;
    PreparationLayout layout;
    bool coreML;
  };
  using P = OrtProfile;
  using L = PreparationLayout;
  for (const auto& r : std::vector<Row>{
           {P::ane, {"vision", "policy"}, {OrtUnit::coreML("CPUAndNeuralEngine"), OrtUnit::coreML("CPUAndGPU")}, L::split, true},
           {P::coreml, {"model"}, {OrtUnit::coreML("CPUAndGPU")}, L::whole, true},
           {P::aneWhole, {"model"}, {OrtUnit::coreML("ALL")}, L::aneWhole, true},
           {P::htp, {"vision", "policy"}, {OrtUnit::htp(), OrtUnit::qnnGPU()}, L::split, false},
           {P::htpWhole, {"model"}, {OrtUnit::htp()}, L::aneWhole, false},
           {P::gpu, {"model"}, {OrtUnit::qnnGPU()}, L::whole, false},
           {P::cpu, {"model"}, {OrtUnit::cpu()}, L::whole, false},
       }) {
    std::vector<std::string> names;
    std::vector<OrtUnit> units;
    // Names and units are gathered in session order into two lists, so a swapped pair fails just
    // as a missing session does.
    for (const auto& s : Profiles::sessions(r.profile)) {
      names.push_back(s.name);
      units.push_back(s.unit);
    }
    // The assertions are shared by all rows, so the raw name is printed to tell which profile
    // failed.
    auto raw = Profiles::rawValue(r.profile);
    EXPECT_EQ(names, r.names) << raw;
    EXPECT_EQ(units, r.units) << raw;
    EXPECT_EQ(Profiles::layout(r.profile), r.layout) << raw;
    EXPECT_EQ(Profiles::usesCoreML(r.profile), r.coreML) << raw;
    EXPECT_EQ(Profiles::prepareVersion(r.profile), 5) << raw;
  }
}

// The model file and session name given to entry() are not part of a unit, so a unit read back
// must equal the one that wrote the entry without them.
TEST(OrtUnit, EntriesRoundTripAndUseTheirOwnKeys) {
  for (const auto& unit : {OrtUnit::coreML("ALL"), OrtUnit::coreML("CPUAndGPU"), OrtUnit::htp(), OrtUnit::qnnGPU(),
                           OrtUnit::cpu()}) {
    EXPECT_EQ(OrtUnit::fromEntry(unit.entry("m.onnx", "vision")), unit);
  }
  // The key tells the two families apart: a QNN unit is written under "unit", while CoreML compute
  // units go under "units" with a cache folder made from the session name, here "coreml-" and
  // "vision".
  EXPECT_EQ(OrtUnit::qnnGPU().entry("m.onnx", "model"), Value::parse(R"({"model":"m.onnx","unit":"gpu"})"));
  EXPECT_EQ(OrtUnit::coreML("ALL").entry("v.onnx", "vision"),
            Value::parse(R"({"model":"v.onnx","units":"ALL","cache":"coreml-vision"})"));
  EXPECT_NE(OrtUnit::coreML("CPUAndGPU"), OrtUnit::coreML("ALL"));
  EXPECT_EQ(OrtUnit::htp(), OrtUnit::htp());
}

// A known string under "unit" wins, so "cpu" beside "units":"ALL" gives the CPU. A "unit" that is
// not a string is passed over: with 7 there, "units" decides and gives CoreML. A "units" of 3
// gives the CPU, and an entry with neither key gives nullopt.
TEST(OrtUnit, ReadingEntries) {
  struct Case {
    const char* json;
    std::optional<OrtUnit> unit;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"unit":"coreml"})", std::nullopt},
           {R"({"unit":"cpu","units":"ALL"})", OrtUnit::cpu()},
           {R"({"units":3})", OrtUnit::cpu()},
           {R"({"unit":7,"units":"ALL"})", OrtUnit::coreML("ALL")},
           {R"({"model":"model.onnx"})", std::nullopt},
           {R"({"unit":"htp"})", OrtUnit::htp()},
       }) {
    EXPECT_EQ(OrtUnit::fromEntry(Value::parse(c.json)), c.unit) << c.json;
  }
}

// Fixed readings stand in for the machine's own during each test, so the plans do not vary with
// the host or its thermal state.
class Plans : public ::testing::Test {
 protected:
  server::PlatformReadings readings{[] { return std::optional<std::string>(); }, [] { return std::int64_t{6}; },
                                    [] { return server::ThermalState::nominal; }, {}};
  // Members are built in the order they are declared, so this must stay below the readings it is
  // built from.
  server::ScopedReadings scoped{readings};
};

// The two backends differ in one constructor argument, and only the HTP performance mode may
// follow it. Erasing that key from both copies lets the comparison catch any other option that
// starts to differ.
TEST_F(Plans, ProviderOptionsFollowKeepAliveOnlyForHTP) {
  OrtBackend on(OrtProfile::htp, nullptr, true, false, "X");
  OrtBackend off(OrtProfile::htp, nullptr, false, false, "X");
  EXPECT_EQ(on.providerOptions(OrtUnit::htp()).at("htp_performance_mode"), "burst");
  EXPECT_EQ(off.providerOptions(OrtUnit::htp()).at("htp_performance_mode"), "sustained_high_performance");
  auto a = on.providerOptions(OrtUnit::htp()), b = off.providerOptions(OrtUnit::htp());
  a.erase("htp_performance_mode");
  b.erase("htp_performance_mode");
  EXPECT_EQ(a, b);
  EXPECT_EQ(on.providerOptions(OrtUnit::qnnGPU()), off.providerOptions(OrtUnit::qnnGPU()));
  EXPECT_TRUE(on.providerOptions(OrtUnit::cpu()).empty());
}

// The compute units set the two device flags: "ALL" sets both, and the narrower choices set one
// each. The specialization option comes with "ALL" and is absent for "CPUAndGPU".
TEST_F(Plans, CoreMLPlansByComputeUnits) {
  auto all = SessionPlan::coreML("m.onnx", "ALL", std::nullopt);
  EXPECT_TRUE(all.usesGPU && all.usesNeuralEngine);
  EXPECT_EQ(all.options.at("SpecializationStrategy"), "FastPrediction");
  // The cache folder is optional; when given, its path goes into the options unchanged.
  auto gpu = SessionPlan::coreML("m.onnx", "CPUAndGPU", std::filesystem::path("/a/coreml-model"));
  EXPECT_TRUE(gpu.usesGPU);
  EXPECT_FALSE(gpu.usesNeuralEngine);
  EXPECT_FALSE(gpu.options.count("SpecializationStrategy"));
  EXPECT_EQ(gpu.options.at("ModelCacheDirectory"), "/a/coreml-model");
  auto ne = SessionPlan::coreML("m.onnx", "CPUAndNeuralEngine", std::nullopt);
  EXPECT_FALSE(ne.usesGPU);
  EXPECT_TRUE(ne.usesNeuralEngine);
  EXPECT_EQ(ne.label, "CoreML(CPUAndNeuralEngine)");
  EXPECT_EQ(ne.provider, "CoreML");
}

// The entries decide the plans, not the backend's profile: this backend is ane, yet the cpu and
// htp entries get plans of their own. Model and cache names are joined to the artifact folder, so
// "v.onnx" becomes "/art/v.onnx".
TEST_F(Plans, ManifestEntriesBecomePlansInOrder) {
  OrtBackend backend(OrtProfile::ane, nullptr, false, false, "X");
  auto plans = backend.plans("/art", {Value::parse(R"({"model":"v.onnx","units":"CPUAndNeuralEngine","cache":"coreml-vision"})"),
                                      Value::parse(R"({"model":"p.onnx","units":"CPUAndGPU","cache":5})"),
                                      Value::parse(R"({"model":"m.onnx","unit":"cpu"})"),
                                      Value::parse(R"({"model":"q.onnx","unit":"htp"})")});
  // This one asserts, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(plans.size(), 4u);
  EXPECT_EQ(plans[0].model, "/art/v.onnx");
  EXPECT_EQ(plans[0].options.at("ModelCacheDirectory"), "/art/coreml-vision");
  EXPECT_EQ(plans[1].label, "CoreML(CPUAndGPU)");
  // The entry's cache is the number 5, not a string, so the plan is still made but has no cache
  // folder.
  EXPECT_FALSE(plans[1].options.count("ModelCacheDirectory"));
  // A CPU plan has no provider and no options, and neither device flag is set; comparing the whole
  // struct covers each field at once.
  EXPECT_EQ(plans[2], (SessionPlan{"/art/m.onnx", std::nullopt, {}, 3, "CPU", false, false}));
  EXPECT_EQ(plans[3].provider, "QNN");
  EXPECT_EQ(plans[3].label, "QNN(htp)");
  EXPECT_TRUE(plans[3].usesNeuralEngine);
}

// The device tag joins the profile's raw name and the device name with a hyphen. Spaces become
// underscores, and an empty name becomes "unknown".
TEST_F(Plans, DeviceTagAndIdentity) {
  EXPECT_EQ(OrtBackend(OrtProfile::ane, nullptr, false, false, "Apple A17 Pro").deviceTag(), "ane-Apple_A17_Pro");
  EXPECT_EQ(OrtBackend(OrtProfile::cpu, nullptr, false, false, "").deviceTag(), "cpu-unknown");
  // No graphics device name on this platform.
  OrtBackend backend(OrtProfile::cpu, nullptr, false, false);
  EXPECT_EQ(backend.deviceTag(), "cpu-unknown");
  // The runtime's version is part of the tag, so moving to another runtime changes this text, as
  // it does the version expected in ShimTest.cpp.
  EXPECT_EQ(backend.tag(), "ort1.29.0.cpu-unknown");
  EXPECT_EQ(backend.suffix(), ".ortcache");
}

// Other characters are dropped, not replaced, before the parts are joined: "abc-1.2" and "vision"
// give "abc12vision". In the second case 70 + 1 = 71 characters are cut to 63.
TEST(CoreMLCacheKey, KeepsLettersAndDigitsUpTo63) {
  EXPECT_EQ(coreMLCacheKey("abc-1.2", "vision"), "abc12vision");
  EXPECT_EQ(coreMLCacheKey(std::string(70, 'a'), "x").size(), 63u);
}

}  // namespace
}  // namespace torvane::ort
