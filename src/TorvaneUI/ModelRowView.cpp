/*
 * Draws one model row from a copy of its ModelRow. The View conversion at the end puts the title
 * above subtitle() and sets accessory() at the trailing edge; both switch on the same status, so
 * the text and the control agree. Statuses with nothing under way fall through to details(),
 * unless the model is picked for the zavod. The buttons hold copies of the callbacks and nothing
 * of the row value itself, which may be gone by the time one is tapped.
 */
#include "TorvaneUI/ModelRowView.h"

#include "TorvaneUI/ByteCount.h"
#include "TorvaneUI/ModelFormatting.h"
#include "TorvaneUI/ModelsScreen.h"
#include "TorvaneUI/Numbers.h"
#include "TorvaneUI/ProgressRing.h"
#include "TorvaneUI/ProgressRow.h"

#include <vector>

namespace torvane::ui {

using namespace platform::ui;
using Kind = ModelStatus::Kind;

namespace {
// Calling an empty std::function throws, so an action the list left unset makes the tap do
// nothing.
void call(const std::function<void()>& action) {
  if (action) action();
}
}  // namespace

// Unknown parts are skipped: a prepared orphan with a checksum and a size but no build date gives
// the first 12 characters of the checksum, the size and "Ready".
std::string ModelRowView::details() const {
  std::vector<std::string> parts;
  if (row.isOrphan && row.sha256) parts.push_back(row.sha256->substr(0, 12));
  if (row.bytes) parts.push_back(ByteCount::string(*row.bytes));
  if (std::string built = BuildTime::text(row.buildTime); !built.empty()) parts.push_back(std::move(built));
  if (row.status.kind == Kind::prepared) parts.emplace_back("Ready");
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " · ") + part;
  return out;
}

std::string ModelRowView::subtitle() const {
  const ModelStatus& s = row.status;
  switch (s.kind) {
    case Kind::downloading: {
      std::string text = "Downloading · " + numbers::percent(s.frac);
      // A rate of zero or less is left out, so the line ends at the percentage.
      if (s.rateBps > 0) text += " · " + ByteCount::rate(s.rateBps);
      return text;
    }
    case Kind::preparing:
      return ProgressRow::text(s.stage, s.frac, s.msg);
    case Kind::failed:
      return s.reason.empty() ? "Failed" : "Failed: " + s.reason;
    case Kind::unresolved:
      return "Checking…";
    case Kind::loaded:
      return row.isOrphan && row.sha256 ? "In Use · " + row.sha256->substr(0, 12) : "In Use";
    case Kind::notDownloaded:
    case Kind::downloaded:
    case Kind::prepared:
      // The engine serves the zavod's model again; the zavod hears of this pick when it greets,
      // and may ask for its own model all the same.
      if (row.isPickedForZavod && row.zavodKeptItsOwn) return "Picked · The zavod asked for its own model when it connected again";
      // The narrower test above has to come first: a row whose zavod kept its own model is picked
      // as well, and would get this text instead.
      if (row.isPickedForZavod) return "Picked · The zavod switches to it when it connects again";
      return details();
  }
  return {};
}

Color ModelRowView::subtitleTone() const {
  switch (row.status.kind) {
    case Kind::failed: return Color::red;
    case Kind::loaded: return Color::green;
    default: return Color::secondary;
  }
}

View ModelRowView::pill(const std::string& title) const {
  // Copied into a local so that the button's closure captures the function and not this.
  auto action = use;
  return Button(Text(title).font(Font::subheadline).weight(Weight::bold).lineLimit(1).fixedSize(), [action] { call(action); })
      .buttonStyle("bordered")
      .buttonBorderShape("capsule")
      .accessibilityHint(ModelFormatting::useHelp(row, "this " + deviceName));
}

View ModelRowView::accessory() const {
  const ModelStatus& s = row.status;
  switch (s.kind) {
    case Kind::downloading: {
      auto action = cancel;
      return Button(View(ProgressRing{s.frac, true}), [action] { call(action); })
          .buttonStyle("borderless")
          .accessibilityLabel("Stop Download");
    }
    case Kind::preparing:
      return ProgressRing{s.frac, false};
    case Kind::failed:
      // No retry gets a model over the size the server takes, nor one the disk has no room for
      // (the row loses the failure once it fits), nor prepares a model the engine could not
      // make anything of.
      if (s.retryCannotMend()) return Empty();
      return pill("Retry");
    case Kind::notDownloaded:
      return pill("Get");
    case Kind::downloaded:
    case Kind::prepared:
      return pill("Use");
    // The mark opens a menu instead of stopping the model itself, so ending use takes a second,
    // deliberate tap.
    case Kind::loaded: {
      auto action = stop;
      return Menu(Image("checkmark.circle.fill").font(Font::title2).foregroundStyle(Color::green),
                  {Button(Label("Stop Using", "stop.circle"), [action] { call(action); })})
          .accessibilityLabel("In Use");
    }
    case Kind::unresolved:
      break;
  }
  return Empty();
}

ModelRowView::operator View() const {
  std::vector<View> title{Text(ModelsScreen::shownName(row)).lineLimit(1)};
  if (row.isDefault) title.push_back(ModelTag("Default", Color::accent));
  // The status text gets up to 4 lines for a failure and 3 for a picked model, whose sentences are
  // long, and otherwise 1. Digits of equal width keep the line from shifting as the percentage and
  // rate change.
  return HStack(Align::center, 12,
                {VStack(Align::leading, 2,
                        {HStack(Align::center, 6, std::move(title)),
                         // A failure's reason is read whole.
                         Text(subtitle())
                             .font(Font::subheadline)
                             .lineLimit(row.status.kind == Kind::failed ? 4 : row.isPickedForZavod ? 3 : 1)
                             .monospacedDigit()
                             .foregroundStyle(subtitleTone())}),
                 Spacer(8), accessory()})
      .padding(Edge::vertical, 2)
      .accessibilityElement("combine");
}

}  // namespace torvane::ui
