/*
 * Describes a running job in words and as a small view. text() joins stageName() and amount() into
 * one line, while the view shows the stage title, a bar and the full message, and does not use
 * amount().
 */
#include "TorvaneUI/ProgressRow.h"

#include "TorvaneUI/Numbers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace torvane::ui {

using namespace platform::ui;

std::string ProgressRow::stageName(const std::optional<std::string>& stage) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> titles{{
      {"upload", "Receiving"},
      {"patch", "Preparing"},
      {"parse", "Reading"},
      {"convert", "Converting"},
      {"compile", "Compiling"},
      {"build", "Building"},
      {"save", "Saving"},
      {"load", "Loading"},
      {"warm", "Warming Up"},
      {"failed", "Failed"},
  }};
  if (stage)
    for (auto [word, title] : titles)
      if (*stage == word) return std::string(title);
  return "Working";
}

std::optional<std::string> ProgressRow::amount(double frac, const std::string& msg) {
  if (frac > 0) return numbers::percent(frac);
  // The digits, a space and "s" right before " elapsed" at the very end of the message.
  static constexpr std::string_view tail = " s elapsed";
  // The size test keeps the subtraction from wrapping below zero and drops a message that is
  // nothing but the tail.
  if (msg.size() <= tail.size() || msg.compare(msg.size() - tail.size(), tail.size(), tail) != 0) return std::nullopt;
  std::size_t end = msg.size() - tail.size();
  // For "Compiling, 12 s elapsed", end falls just after "12" and start walks back over both
  // digits, which gives "12 s".
  std::size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(msg[start - 1]))) --start;
  // A message such as "Compiling s elapsed" has no digits before the tail.
  if (start == end) return std::nullopt;
  return msg.substr(start, end - start) + " s";
}

std::string ProgressRow::text(const std::optional<std::string>& stage, double frac, const std::string& msg) {
  std::string line = stageName(stage);
  if (auto a = amount(frac, msg)) line += " \u00B7 " + *a;
  return line;
}

ProgressRow::operator View() const {
  std::vector<View> items{Text(stageName(stage))};
  // The bar is held to 1 while the text is not: 1.2 fills the bar but reads "120%".
  if (frac > 0) items.push_back(ProgressView(std::clamp(frac, 0.0, 1.0)));
  else items.push_back(ProgressView().progressViewStyle("linear"));
  if (!msg.empty()) items.push_back(Text(msg).font(Font::callout).foregroundStyle(Paint::secondary));
  return VStack(Align::leading, 4, std::move(items)).accessibilityElement("combine");
}

}  // namespace torvane::ui
