#pragma once
// One model's status as a compact label (a word, a progress bar with its caption, or a title
// with a coloured symbol), and the tint that gives way to the primary style on a prominent
// background such as a selected row's highlight.
#include "TorvaneKit/ModelRow.h"
#include "platform/ui/View.h"

#include <string>

namespace torvane::ui {

struct SelectableTint {
  enum class Prominence { standard, increased };

  explicit SelectableTint(platform::ui::Color color, platform::ui::Paint selected = platform::ui::Paint::primary)
      : color(std::move(color)), selected(std::move(selected)) {}
  platform::ui::Color color;
  platform::ui::Paint selected;

  platform::ui::Paint resolve(Prominence prominence) const {
    return prominence == Prominence::increased ? selected : platform::ui::Paint(color);
  }
};

struct ModelStatusLabel {
  ModelStatusLabel(ModelStatus status, bool isCheckingCatalog) : status(std::move(status)), isCheckingCatalog(isCheckingCatalog) {}
  ModelStatus status;
  bool isCheckingCatalog = false;

  // "Downloading 43%": the fraction limited to 0...1, rounded half away from zero (0 when it
  // is not a number).
  static std::string downloadingText(double frac);
  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
