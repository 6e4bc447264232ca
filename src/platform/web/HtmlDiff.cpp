#include "platform/web/HtmlDiff.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace platform::web {

namespace {

// Past this many differing tokens the two texts have little in common (another screen): the
// whole text is cheaper to send than the time and memory of finding the edits.
constexpr std::size_t kMaxDifferences = 1000;
// From this many tokens on, a window with less than half of them in common with the one before
// is another screen too.
constexpr std::size_t kSharedAtLeast = 200;

// UTF-16 code units of a UTF-8 text: one per character, two for those past U+FFFF.
std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

enum class Step : std::uint8_t { same, removed, added };

// The shortest edit between two token sequences (Myers' O(ND) comparison), as one step per
// token: `same` consumes one of each, `removed` one of `a`, `added` one of `b`. Empty optional
// when more than kMaxDifferences tokens differ.
std::optional<std::vector<Step>> compare(const std::vector<int>& a, const std::vector<int>& b) {
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  const auto m = static_cast<std::ptrdiff_t>(b.size());
  const auto maxD = std::min<std::ptrdiff_t>(n + m, kMaxDifferences);
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * maxD + 3));
  const std::ptrdiff_t offset = maxD + 1;
  auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[static_cast<std::size_t>(k + offset)]; };
  // The rounds of the comparison; `keep(d)` sees the furthest x on diagonals -d..d before round
  // d. Returns the number of differences, or -1 past the limit.
  auto rounds = [&](auto&& keep) -> std::ptrdiff_t {
    std::fill(v.begin(), v.end(), 0);
    for (std::ptrdiff_t d = 0; d <= maxD; ++d) {
      keep(d);
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        std::ptrdiff_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
        std::ptrdiff_t y = x - k;
        while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
        at(k) = x;
        if (x >= n && y >= m) return d;
      }
    }
    return -1;
  };
  // First the number of differences alone, in memory of the limit's size: a comparison that
  // fails (another screen) keeps no trace, whose size grows with the square of the differences.
  const std::ptrdiff_t found = rounds([](std::ptrdiff_t) {});
  if (found < 0) return std::nullopt;
  // Then again, keeping the rounds' states one after another: round d's starts at d * d.
  std::vector<std::ptrdiff_t> trace;
  trace.reserve(static_cast<std::size_t>((found + 1) * (found + 1)));
  rounds([&](std::ptrdiff_t d) { trace.insert(trace.end(), v.begin() + (offset - d), v.begin() + (offset + d + 1)); });

  std::vector<Step> steps;
  std::ptrdiff_t x = n, y = m;
  for (std::ptrdiff_t d = found; d >= 0; --d) {
    auto prior = [&](std::ptrdiff_t k) { return trace[static_cast<std::size_t>(d * d + k + d)]; };
    const std::ptrdiff_t k = x - y;
    std::ptrdiff_t prevK = (k == -d || (k != d && prior(k - 1) < prior(k + 1))) ? k + 1 : k - 1;
    std::ptrdiff_t prevX = d == 0 ? 0 : prior(prevK);
    std::ptrdiff_t prevY = d == 0 ? 0 : prevX - prevK;
    while (x > prevX && y > prevY) {
      steps.push_back(Step::same);
      --x, --y;
    }
    if (d == 0) break;
    steps.push_back(x == prevX ? Step::added : Step::removed);
    x = prevX;
    y = prevY;
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

}  // namespace

std::vector<std::string_view> htmlTokens(std::string_view html) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t end;
    if (html[i] == '<') {
      end = html.find('>', i);
      end = end == std::string_view::npos ? html.size() : end + 1;
    } else {
      end = html.find('<', i);
      if (end == std::string_view::npos) end = html.size();
    }
    tokens.push_back(html.substr(i, end - i));
    i = end;
  }
  return tokens;
}

std::optional<std::vector<HtmlEdit>> diffHtml(std::string_view before, std::string_view after) {
  const auto oldTokens = htmlTokens(before);
  const auto newTokens = htmlTokens(after);
  // Where each old token starts, in UTF-16 units; one more entry for the end.
  std::vector<std::size_t> oldStart{0};
  for (auto t : oldTokens) oldStart.push_back(oldStart.back() + utf16Length(t));

  std::size_t prefix = 0;
  while (prefix < oldTokens.size() && prefix < newTokens.size() && oldTokens[prefix] == newTokens[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < oldTokens.size() - prefix && suffix < newTokens.size() - prefix &&
         oldTokens[oldTokens.size() - 1 - suffix] == newTokens[newTokens.size() - 1 - suffix])
    ++suffix;

  std::unordered_map<std::string_view, int> ids;
  auto intern = [&ids](std::string_view t) { return ids.emplace(t, static_cast<int>(ids.size())).first->second; };
  std::vector<int> a, b;
  for (std::size_t i = prefix; i < oldTokens.size() - suffix; ++i) a.push_back(intern(oldTokens[i]));
  for (std::size_t i = prefix; i < newTokens.size() - suffix; ++i) b.push_back(intern(newTokens[i]));
  // Each token one side has more of than the other is a removal or an addition in any edit:
  // when those alone pass the limit (another screen, a tab switched), no comparison comes in
  // under it, and the comparison's time and memory grow with the square of the differences.
  std::vector<std::ptrdiff_t> balance(ids.size(), 0);
  for (int t : a) ++balance[static_cast<std::size_t>(t)];
  for (int t : b) --balance[static_cast<std::size_t>(t)];
  std::size_t unmatched = 0;
  for (std::ptrdiff_t c : balance) unmatched += static_cast<std::size_t>(c < 0 ? -c : c);
  if (unmatched > kMaxDifferences) return std::nullopt;
  // So is a window of some size that shares less than half its tokens with the one before (a
  // tab switched to a smaller one): an edit saves little of its text and costs the most time.
  const std::size_t larger = std::max(oldTokens.size(), newTokens.size());
  if (larger >= kSharedAtLeast && 2 * unmatched > larger) return std::nullopt;
  auto steps = compare(a, b);
  if (!steps) return std::nullopt;

  std::vector<HtmlEdit> edits;
  auto copy = [&](std::size_t firstToken, std::size_t count) {
    if (count == 0) return;
    std::size_t from = oldStart[firstToken], length = oldStart[firstToken + count] - from;
    if (!edits.empty() && edits.back().copy && edits.back().from + edits.back().length == from) {
      edits.back().length += length;
    } else {
      edits.push_back({.copy = true, .from = from, .length = length});
    }
  };
  auto insert = [&](std::string_view text) {
    if (edits.empty() || edits.back().copy) edits.push_back({});
    edits.back().text += text;
  };
  copy(0, prefix);
  std::size_t x = prefix, y = prefix;
  for (Step s : *steps) {
    if (s == Step::same) copy(x++, 1), ++y;
    else if (s == Step::removed) ++x;
    else insert(newTokens[y++]);
  }
  copy(oldTokens.size() - suffix, suffix);
  return edits;
}

std::optional<std::string> applyHtmlEdits(std::string_view before, const std::vector<HtmlEdit>& edits) {
  // The byte offset of each UTF-16 position; none inside a character.
  constexpr std::size_t kInside = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> byteAt;
  for (std::size_t i = 0; i < before.size(); ++i) {
    auto c = static_cast<unsigned char>(before[i]);
    if ((c & 0xC0) == 0x80) continue;
    byteAt.push_back(i);
    if (c >= 0xF0) byteAt.push_back(kInside);
  }
  byteAt.push_back(before.size());
  std::string out;
  for (const HtmlEdit& e : edits) {
    if (!e.copy) {
      out += e.text;
      continue;
    }
    if (e.from + e.length >= byteAt.size()) return std::nullopt;
    std::size_t first = byteAt[e.from], last = byteAt[e.from + e.length];
    if (first == kInside || last == kInside) return std::nullopt;
    out.append(before.substr(first, last - first));
  }
  return out;
}

}  // namespace platform::web
