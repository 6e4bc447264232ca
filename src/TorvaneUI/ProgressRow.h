#pragma once
// The progress of a model job on the server (a download, a preparation, a build): its stage's
// title, a short amount, one line of both, and a small view with a bar and the message.
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace torvane::ui {

struct ProgressRow {
  std::optional<std::string> stage;
  double frac = 0;  // 1 is done; 0 or below: not reported
  std::string msg;

  // "Compiling" for "compile" and so on; "Working" for any other word or none.
  static std::string stageName(const std::optional<std::string>& stage);
  // "42%" for a reported fraction (not clamped), else the "12 s" of a message ending in
  // "12 s elapsed", else none.
  static std::optional<std::string> amount(double frac, const std::string& msg);
  // The stage name, then " · " and the amount when there is one.
  static std::string text(const std::optional<std::string>& stage, double frac, const std::string& msg);

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
