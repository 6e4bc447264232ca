#include "platform/web/HtmlDiff.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace web = platform::web;

namespace {

struct Case {
  const char* name;
  std::string before;
  std::string after;
};

// Renders as the web front sends them: a figure changes, rows come and go, text outside the
// Basic Multilingual Plane sits before copied ranges, tags without their end, nothing at all.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"one figure", "<div class=\"card\"><span>Battery</span><b>12.5 V</b></div><p>Updated</p>",
       "<div class=\"card\"><span>Battery</span><b>12.6 V</b></div><p>Updated</p>"},
      {"a row added", "<ul><li>A</li><li>C</li></ul>", "<ul><li>A</li><li>B</li><li>C</li></ul>"},
      {"a row removed", "<ul><li>A</li><li>B</li><li>C</li></ul>", "<ul><li>A</li><li>C</li></ul>"},
      {"rows reordered", "<li>1</li><li>2</li><li>3</li><li>4</li>", "<li>4</li><li>2</li><li>3</li><li>1</li>"},
      {"an attribute", "<button class=\"tab\">Drive</button>", "<button class=\"tab on\">Drive</button>"},
      {"non-ASCII before copies", "<p>Grüße 🚗 vor Ort</p><p>12 °C</p><p>Ende</p>",
       "<p>Grüße 🚗 vor Ort</p><p>13 °C</p><p>Ende</p>"},
      {"non-ASCII changed", "<p>Straße</p><i>x</i><p>🚗🚕</p>", "<p>Strasse</p><i>x</i><p>🚕🚗 東京</p>"},
      {"from nothing", "", "<main><p>First</p></main>"},
      {"to nothing", "<main><p>Last</p></main>", ""},
      {"the same", "<p>Same</p>", "<p>Same</p>"},
      {"text only", "plain words", "plain other words"},
      {"an unclosed tag", "<p>a</p><img src=\"x\"", "<p>b</p><img src=\"x\""},
      {"a stray bracket", "<p>1 > 0</p>", "<p>2 > 0 <</p>"},
  };
  return all;
}

class HtmlDiffRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlDiffRoundTrip, TheEditsRebuildTheNewText) {
  const Case& c = GetParam();
  auto edits = web::diffHtml(c.before, c.after);
  ASSERT_TRUE(edits.has_value());
  EXPECT_EQ(web::applyHtmlEdits(c.before, *edits), c.after);
}

INSTANTIATE_TEST_SUITE_P(Renders, HtmlDiffRoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(HtmlDiff, AOneFigureChangeIsOneSmallInsertBetweenTwoCopies) {
  std::string row = "<div class=\"row\"><span>Label</span><b>0</b></div>";
  std::string before, after;
  for (int i = 0; i < 200; ++i) {
    before += row;
    after += i == 120 ? "<div class=\"row\"><span>Label</span><b>1</b></div>" : row;
  }
  auto edits = web::diffHtml(before, after);
  ASSERT_TRUE(edits.has_value());
  ASSERT_EQ(edits->size(), 3u);
  EXPECT_TRUE((*edits)[0].copy);
  EXPECT_EQ((*edits)[1].text, "1");
  EXPECT_TRUE((*edits)[2].copy);
}

TEST(HtmlDiff, CopiesCountUtf16Units) {
  // "ü" is one unit, "🚗" two: the copy of "</p><b>x</b>" starts after "<p>" and them.
  std::string before = "<p>ü🚗</p><b>x</b>";
  auto edits = web::diffHtml(before, "<p>o</p><b>x</b>");
  ASSERT_TRUE(edits.has_value());
  ASSERT_FALSE(edits->empty());
  const auto& last = edits->back();
  ASSERT_TRUE(last.copy);
  EXPECT_EQ(last.from, 6u);
  EXPECT_EQ(last.length, 12u);
}

TEST(HtmlDiff, EditsThatSplitACharacterOrReachPastTheEndAreRefused) {
  std::string before = "a🚗b";
  EXPECT_EQ(web::applyHtmlEdits(before, {{.copy = true, .from = 0, .length = 4}}), before);
  EXPECT_EQ(web::applyHtmlEdits(before, {{.copy = true, .from = 0, .length = 2}}), std::nullopt);
  EXPECT_EQ(web::applyHtmlEdits(before, {{.copy = true, .from = 2, .length = 2}}), std::nullopt);
  EXPECT_EQ(web::applyHtmlEdits(before, {{.copy = true, .from = 3, .length = 2}}), std::nullopt);
}

// The limit on differing tokens holds on both sides, whether the tokens differ in kind or only
// in order: just under it the edits rebuild the new text, just over it the text goes whole.
TEST(HtmlDiff, TheLimitOnDifferencesHoldsForNewTokensAndForMovedOnes) {
  auto rows = [](int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) s += "<li>" + std::to_string(i) + "</li>";
    return s;
  };
  const std::string kept = rows(0, 400);
  // Rows after the old ones, three tokens each: 999 differences, then 1002.
  for (auto [added, diffed] : {std::pair{333, true}, std::pair{334, false}}) {
    const std::string after = kept + rows(100000, added);
    auto edits = web::diffHtml(kept, after);
    EXPECT_EQ(edits.has_value(), diffed) << added << " rows added";
    if (edits) EXPECT_EQ(web::applyHtmlEdits(kept, *edits), after);
  }
  // The same tokens, the halves swapped: every one differs in place, none in kind.
  const std::string first = rows(0, 600), second = rows(600, 600);
  EXPECT_EQ(web::diffHtml(first + second, second + first), std::nullopt);
}

TEST(HtmlDiff, ScreensWithLittleInCommonAreLeftWhole) {
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    before += "<i>" + std::to_string(i) + "</i>";
    after += "<b>" + std::to_string(i * 7 + 1) + "</b>";
  }
  EXPECT_EQ(web::diffHtml(before, after), std::nullopt);
}

// Under the limit on differences, a window that keeps less than half of its tokens (a tab
// switched: the bars kept, the content another) is sent whole; one that keeps more is edited.
TEST(HtmlDiff, AWindowKeepingLessThanHalfOfItsTokensIsLeftWhole) {
  auto rows = [](const char* tag, int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) s += std::string("<") + tag + ">" + std::to_string(i) + "</" + tag + ">";
    return s;
  };
  const std::string bars = rows("nav", 0, 30);  // 90 tokens kept
  for (auto [changed, diffed] : {std::pair{20, true}, std::pair{120, false}}) {
    const std::string before = bars + rows("li", 0, 120), after = bars + rows("li", 0, 120 - changed) + rows("p", 0, changed);
    auto edits = web::diffHtml(before, after);
    EXPECT_EQ(edits.has_value(), diffed) << changed << " rows changed";
    if (edits) EXPECT_EQ(web::applyHtmlEdits(before, *edits), after);
  }
}

}  // namespace
