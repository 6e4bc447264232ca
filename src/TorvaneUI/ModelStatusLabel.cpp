/*
 * Shows a ModelStatus as a label, choosing the view by the status kind alone. Downloading and
 * preparing share one shape, a text over a bar with an optional caption, and both send their
 * fraction through clampedFraction. The percentage text is a separate static function so that
 * other captions can use the same wording.
 */
#include "TorvaneUI/ModelStatusLabel.h"

#include "TorvaneUI/ByteCount.h"
#include "TorvaneUI/ProgressRow.h"
#include "platform/Checked.h"

#include <algorithm>
#include <cmath>

namespace torvane::ui {

using namespace platform::ui;

namespace {
double clampedFraction(double frac) { return std::isnan(frac) ? 0 : std::clamp(frac, 0.0, 1.0); }

View bar(double frac) { return ProgressView(clampedFraction(frac)).controlSize("small"); }
}  // namespace

std::string ModelStatusLabel::downloadingText(double frac) {
  // A fraction of 0.426 gives 42.6 and so "43%".
  auto percent = platform::checkedRound<int>(clampedFraction(frac) * 100).value_or(0);
  return "Downloading " + std::to_string(percent) + "%";
}

ModelStatusLabel::operator View() const {
  using Kind = ModelStatus::Kind;
  switch (status.kind) {
    case Kind::unresolved:
      return Text(isCheckingCatalog ? "Checking\u2026" : "Unavailable").foregroundStyle(Paint::secondary);
    case Kind::notDownloaded: return Text("Not downloaded").foregroundStyle(Paint::secondary);
    case Kind::downloading: {
      std::vector<View> rows{Text(downloadingText(status.frac)), bar(status.frac)};
      if (status.rateBps > 0)
        rows.push_back(Text(ByteCount::rate(status.rateBps)).font(Font::caption).foregroundStyle(Paint::secondary));
      return VStack(Align::leading, 2, std::move(rows));
    }
    case Kind::downloaded: return Text("Downloaded");
    case Kind::preparing: {
      std::vector<View> rows{Text(ProgressRow::stageName(status.stage)), bar(status.frac)};
      // The message is cut to one line, so its full text is given as help too.
      if (!status.msg.empty())
        rows.push_back(
            Text(status.msg).font(Font::caption).foregroundStyle(Paint::secondary).lineLimit(1).help(status.msg));
      return VStack(Align::leading, 2, std::move(rows));
    }
    case Kind::prepared: return Text("Prepared");
    case Kind::loaded:
      return Label(Text("In Use"), Image("checkmark.circle.fill").foregroundStyle(SelectableTint(Color::green).color))
          .weight(Weight::medium)
          .help("Torvane is using this model");
    // The label says only that it failed; the detail is in the help text.
    case Kind::failed:
      return Label(Text("Failed"), Image("exclamationmark.triangle.fill").foregroundStyle(SelectableTint(Color::red).color))
          .help(status.detail);
  }
  return View();
}

}  // namespace torvane::ui
