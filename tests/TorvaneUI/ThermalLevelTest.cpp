/*
 * Checks how a thermal word becomes a level and how that level becomes the title, note, symbol and
 * tone on screen. In the table test each word is parsed first and the parsed level, not the
 * expected one, feeds the lookups, so a parsing mistake also shows up as wrong looks.
 */
#include <gtest/gtest.h>

#include "TorvaneUI/ThermalLevel.h"

namespace torvane::ui {
namespace {

TEST(ThermalLevelTest, WordsAndLooks) {
  struct Case {
    const char* word;
    ThermalLevel level;
    const char* title;
    std::optional<std::string_view> note;
    const char* symbol;
  };
  // Matching is case-sensitive: "Serious" is not "serious" and falls back to fair, with no note.
  // "unknown" is a word with its own level, not the fallback.
  for (const Case& c : {Case{"nominal", ThermalLevel::nominal, "Normal", std::nullopt, "thermometer.low"},
                        Case{"fair", ThermalLevel::fair, "Warm", std::nullopt, "thermometer.medium"},
                        Case{"unknown", ThermalLevel::unknown, "Unknown", std::nullopt, "thermometer"},
                        Case{"", ThermalLevel::fair, "Warm", std::nullopt, "thermometer.medium"},
                        Case{"Serious", ThermalLevel::fair, "Warm", std::nullopt, "thermometer.medium"},
                        Case{"serious", ThermalLevel::serious, "Hot", "Throttling", "thermometer.high"},
                        Case{"critical", ThermalLevel::critical, "Critical", "Throttling", "flame.fill"}}) {
    SCOPED_TRACE(c.word);
    const auto level = thermalLevel::fromLabel(c.word);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(thermalLevel::title(level), c.title);
    EXPECT_EQ(thermalLevel::note(level), c.note);
    EXPECT_EQ(thermalLevel::symbol(level), c.symbol);
  }
  EXPECT_EQ(thermalLevel::tone(ThermalLevel::serious), platform::ui::Color::orange);
  EXPECT_EQ(thermalLevel::tone(ThermalLevel::critical), platform::ui::Color::red);
  EXPECT_EQ(thermalLevel::tone(ThermalLevel::fair), platform::ui::Color::secondary);
}

}  // namespace
}  // namespace torvane::ui
