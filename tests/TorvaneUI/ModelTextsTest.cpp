/*
 * Checks the wording of model rows, download progress, status labels and benchmark windows by
 * comparing whole strings, so a changed separator or unit fails as well as a changed word. The
 * formatting functions are called directly with small rows that rowWith and artifact fill. Views
 * are turned into text by tree::outline, without a host or a loop. The tests run on KitTest, which
 * sets the default locale to en_US while a test runs, so figures such as "1.2 MB" do not depend on
 * the machine.
 */
#include "TorvaneUI/Benchmark.h"
#include "TorvaneUI/ModelFormatting.h"
#include "TorvaneUI/ModelStatusLabel.h"

#include "KitLocale.h"
#include "ViewTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
using ::testing::HasSubstr;

using ModelTextsTest = KitTest;

// A size left out is not the same as a size of zero: without one the texts drop the figure. Fields
// not set here, such as the build time and the checksum, keep their defaults and so test the texts
// for a row that lacks them.
ModelRow rowWith(ModelStatus status, std::optional<std::int64_t> bytes = std::nullopt) {
  ModelRow r;
  r.name = "Supercombo";
  r.status = std::move(status);
  r.bytes = bytes;
  return r;
}

InventoryArtifact artifact(std::string backend) {
  InventoryArtifact a;
  a.backend = std::move(backend);
  return a;
}

TEST_F(ModelTextsTest, UseHelpFollowsTheStatus) {
  using K = ModelStatus::Kind;
  struct Case {
    ModelRow row;
    const char* help;
  };
  // Only a model not downloaded, a prepared one and a failed one have help of their own; the other
  // kinds share the general sentence. A known size is worked into the download text in decimal
  // units, so 1'234'567 bytes read as 1.2 MB. The reason for a failure does not change its help.
  const std::vector<Case> cases{
      {rowWith(ModelStatus::of(K::notDownloaded)), "Downloads, prepares it for this iPhone and starts using it"},
      {rowWith(ModelStatus::of(K::notDownloaded), 1'234'567),
       "Downloads 1.2 MB, prepares it for this iPhone and starts using it"},
      {rowWith(ModelStatus::of(K::prepared)), "Starts using it. It is prepared already, so this takes seconds."},
      {rowWith(ModelStatus::failed("")), "Tries again"},
      {rowWith(ModelStatus::failed("disk full")), "Tries again"},
      {rowWith(ModelStatus::of(K::loaded)), "Prepares it for this iPhone and starts using it"},
      {rowWith(ModelStatus::of(K::downloaded)), "Prepares it for this iPhone and starts using it"},
      {rowWith(ModelStatus::of(K::unresolved)), "Prepares it for this iPhone and starts using it"},
      {rowWith(ModelStatus::downloading(0.5, 10)), "Prepares it for this iPhone and starts using it"},
      {rowWith(ModelStatus::preparing("compile", 0.5, "")), "Prepares it for this iPhone and starts using it"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelFormatting::useHelp(c.row, "this iPhone"), c.help);
}

TEST_F(ModelTextsTest, DetailLinesAndPreparedEngines) {
  using K = ModelStatus::Kind;
  ModelRow full = rowWith(ModelStatus::of(K::prepared), 2'500'000);
  full.buildTime = "2026-03-01T12:00:00Z";
  full.preparedFor = {artifact("ort"), artifact("ort"), artifact("trt")};
  // Two artifacts for one engine name it once. The date comes from BuildTime::text instead of a
  // literal, so the check below it makes sure that this text is not empty.
  EXPECT_EQ(ModelFormatting::detailLine(full),
            BuildTime::text(full.buildTime) + " \u00B7 2.5 MB \u00B7 Prepared for ONNX Runtime, TensorRT");
  EXPECT_FALSE(BuildTime::text(full.buildTime).empty());

  ModelRow downloaded = rowWith(ModelStatus::of(K::downloaded));
  EXPECT_EQ(ModelFormatting::detailLine(downloaded), "Downloaded");
  // Once an engine is listed it takes the place of the word "Downloaded", and a backend without a
  // display name appears as it is.
  downloaded.preparedFor = {artifact("metal")};
  EXPECT_EQ(ModelFormatting::detailLine(downloaded), "Prepared for metal");

  ModelRow orphan = rowWith(ModelStatus::of(K::downloaded));
  orphan.status = ModelStatus::of(K::notDownloaded);
  orphan.isOrphan = true;
  // A model known by its file alone falls back step by step: the size if there is one, else the
  // first 16 characters of the checksum, else an empty line.
  orphan.sha256 = std::string(64, 'a');
  EXPECT_EQ(ModelFormatting::detailLine(orphan), std::string(16, 'a'));
  orphan.bytes = 999;
  EXPECT_EQ(ModelFormatting::detailLine(orphan), "999 bytes");
  orphan.bytes.reset();
  orphan.sha256.reset();
  EXPECT_EQ(ModelFormatting::detailLine(orphan), "");
  ModelRow unreadable = rowWith(ModelStatus::of(K::notDownloaded));
  // A build time that cannot be read is left out, not shown raw.
  unreadable.buildTime = "yesterday";
  EXPECT_EQ(ModelFormatting::detailLine(unreadable), "");

  // The lookup minds case: "ort" becomes "ONNX Runtime" above, but "ORT" comes back unchanged.
  EXPECT_EQ(ModelFormatting::backendName("ORT"), "ORT");
  EXPECT_EQ(ModelFormatting::backendName("tinygrad"), "tinygrad");
  EXPECT_EQ(ModelFormatting::diskSummary(5'000'000'000, 1'500'000, 12'000'000'000),
            "Downloads 5 GB \u00B7 Prepared engines 1.5 MB \u00B7 12 GB available");
}

TEST_F(ModelTextsTest, DownloadTextsRoundHalvesAwayAndNeverBreak) {
  struct Case {
    double frac;
    const char* text;
  };
  // 0.125 is 12.5 percent and gives 13, where rounding halves to even would give 12. Fractions
  // outside 0 to 1 are clamped, and NaN counts as 0, since converting it to an integer is
  // undefined in C++.
  const std::vector<Case> cases{{0.125, "Downloading 13%"}, {0.995, "Downloading 100%"}, {0.004, "Downloading 0%"},
                                {1.7, "Downloading 100%"},  {-0.5, "Downloading 0%"},
                                {std::numeric_limits<double>::quiet_NaN(), "Downloading 0%"}};
  for (const auto& c : cases) EXPECT_EQ(ModelStatusLabel::downloadingText(c.frac), c.text) << c.frac;
  // 42.5 percent rounds up to 43 here as well. A rate of zero or less adds no speed to the
  // caption.
  EXPECT_EQ(ModelFormatting::downloadCaption(0.425, 0), "Downloading 43%");
  EXPECT_EQ(ModelFormatting::downloadCaption(0.5, 2'500'000), "Downloading 50%, 2.5 MB/s");
  EXPECT_EQ(ModelFormatting::downloadCaption(0.5, -1), "Downloading 50%");
}

TEST_F(ModelTextsTest, StatusLabels) {
  using K = ModelStatus::Kind;
  struct Case {
    ModelStatus status;
    bool checking;
    std::string outline;
  };
  // The checking flag changes the unresolved status alone. A fraction of 2 is clamped in both the
  // text and the bar, and -1 draws an empty bar. An unnamed stage reads "Working", and a detail
  // appears both as text and as help. A failure without a reason gets no help line.
  const std::vector<Case> cases{
      {ModelStatus::of(K::unresolved), true, "Checking\u2026\n"},
      {ModelStatus::of(K::unresolved), false, "Unavailable\n"},
      {ModelStatus::of(K::notDownloaded), true, "Not downloaded\n"},
      {ModelStatus::downloading(0.5, 0), false, "Downloading 50%\n[progress 0.5/1]\n"},
      {ModelStatus::downloading(2, 1500), false, "Downloading 100%\n[progress 1/1]\n1.5 KB/s\n"},
      {ModelStatus::preparing("compile", 0.25, ""), false, "Compiling\n[progress 0.25/1]\n"},
      {ModelStatus::preparing("", -1, "linking"), false, "Working\n[progress 0/1]\nlinking\n  [help linking]\n"},
      {ModelStatus::of(K::downloaded), false, "Downloaded\n"},
      {ModelStatus::of(K::prepared), false, "Prepared\n"},
      {ModelStatus::of(K::loaded), false, "[checkmark.circle.fill] In Use\n  [help Torvane is using this model]\n"},
      {ModelStatus::failed(""), false, "[exclamationmark.triangle.fill] Failed\n"},
      {ModelStatus::failed("disk full"), false, "[exclamationmark.triangle.fill] Failed\n  [help disk full]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree::outline(ModelStatusLabel(c.status, c.checking)), c.outline);
  SelectableTint tint(pui::Color::green);
  EXPECT_EQ(tint.resolve(SelectableTint::Prominence::standard), pui::Paint(pui::Color::green));
  // With increased prominence the green gives way to the primary paint.
  EXPECT_EQ(tint.resolve(SelectableTint::Prominence::increased), pui::Paint::primary);
}

TEST_F(ModelTextsTest, BenchmarkWindowRows) {
  EXPECT_EQ(tree::outline(BenchmarkWindowRows{{}}), "");
  // The fourth figure of each set of statistics is the one the row shows as P99: 35, 42 and 51.
  std::vector<BenchmarkWindow> windows{{0, BenchmarkStats{20, 20, 25, 35, 40}, "nominal"},
                                       {10, BenchmarkStats{30, 30, 35, 42, 48}, "unknown"},
                                       {20, BenchmarkStats{40, 40, 45, 51, 60}, "serious"}};
  pui::View rows = BenchmarkWindowRows{windows};
  // The start second is written as minutes and seconds, so 10 becomes "0:10". Dividers stand
  // between rows, with none after the last.
  EXPECT_EQ(tree::outline(rows),
            "0:00\nP99 35.0 ms\n[thermometer.low] Normal\n---\n"
            "0:10\nP99 42.0 ms\n[thermometer] Unknown\n---\n"
            "0:20\nP99 51.0 ms\n[thermometer.high] Hot\n");
  auto colour = [&](const char* text) { return *tree::withText(rows, text)->attrAs<pui::Paint>("foreground"); };
  // 35 ms exactly still has the ordinary colour; 42 is orange and 51 red, so the limits lie
  // between these figures.
  EXPECT_EQ(colour("P99 35.0 ms"), pui::Paint(pui::Color::primary));
  EXPECT_EQ(colour("P99 42.0 ms"), pui::Paint(pui::Color::orange));
  EXPECT_EQ(colour("P99 51.0 ms"), pui::Paint(pui::Color::red));
}

}  // namespace
}  // namespace torvane::ui
