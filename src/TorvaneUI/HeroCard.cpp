/*
 * Turns a status snapshot into one card. The conversion asks the state for its hero once and
 * switches on the kind, and each case returns its own view. Live headroom and progress become a
 * SummaryCard; the other kinds become an empty-state message stretched by the local `card` helper,
 * some with buttons. Those buttons run the callbacks in `actions`, so the card itself changes
 * nothing and shows a new state only when built again from a new snapshot.
 */
#include "TorvaneUI/HeroCard.h"

#include "TorvaneKit/DownloadFailure.h"
#include "TorvaneKit/EngineFailure.h"
#include "TorvaneKit/ModelStore.h"
#include "TorvaneUI/Benchmark.h"
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/FrameBudgetView.h"
#include "TorvaneUI/HeadroomRing.h"
#include "TorvaneUI/ProgressRow.h"

#include <algorithm>

namespace torvane::ui {

using namespace platform::ui;

namespace {

// A button that calls `action` when one was given.
View actionButton(std::string title, const std::function<void()>& action, std::string style) {
  // The callback is captured by copy, so the button does not depend on the card value that made
  // it. Calling an empty std::function throws, hence the test before the call.
  return Button(std::move(title), [action] {
           if (action) action();
         })
      .buttonStyle(std::move(style));
}

}  // namespace

HeroCard::operator View() const {
  // The empty-state parts, stretched to the card's width on the card's background.
  auto card = [this](View content) {
    // The stretch and the padding come before the background, so the background covers the full
    // width and the padded height rather than just the text.
    Frame full;
    full.maxWidth = infinity;
    return content.frame(full)
        .padding(Edge::vertical, compact ? 0 : 12)
        .background(cardBackground(), RoundedRectangle(cardCornerRadius));
  };
  StatusState::Hero hero = state.hero();
  switch (hero.kind) {
    case StatusState::Hero::Kind::budget: {
      double p99 = hero.stats.servedMs.p99;
      // Taken from the same p99 as the ring, so the card's tint and the ring's colour agree.
      auto room = FrameBudgetView::Room::of(FrameBudgetView::budgetMs - p99);
      Frame ring;
      ring.maxWidth = compact ? 210 : 290;
      Frame centred;
      centred.maxWidth = infinity;
      // The inner frame limits the ring to 210 or 290 points; the outer one then takes the full
      // width around it. In the opposite order the ring would not be centred across the card.
      View content = VStack(Align::center, compact ? 12 : 20,
                            {View(HeadroomRing{p99, compact ? 16.0 : 22.0}).frame(ring).frame(centred),
                             HStack(Align::center, 0,
                                    {Figure("P99", p99), Divider(), Figure("Max", hero.stats.servedMs.max)})});
      return SummaryCard{"Headroom", "gauge.with.needle.fill", StatusBadge::color(room.tone()), "Last 10 s",
                         std::move(content)};
    }
    case StatusState::Hero::Kind::progress: {
      const EngineEvent& event = hero.engine;
      // A fraction of 0, below 0 or NaN fails the test and gives a bar without a value; one above
      // 1, say 1.2, is held at 1.
      View bar = event.frac > 0 ? ProgressView(std::min(event.frac, 1.0)) : ProgressView().progressViewStyle("linear");
      View content = VStack(Align::leading, 10,
                            {Text(state.modelName.value_or("Model")).font(Font::title2).weight(Weight::bold),
                             bar.tint(Color::blue),
                             Text(ProgressRow::stageName(event.stage))
                                 .font(Font::subheadline)
                                 .foregroundStyle(Paint::secondary)
                                 .contentTransition("opacity")});
      return SummaryCard{event.state == EngineState::loading ? "Loading" : "Preparing", "gearshape.2.fill", Color::blue,
                         ProgressRow::amount(event.frac, event.msg), std::move(content)};
    }
    case StatusState::Hero::Kind::failed: {
      // While serving, the failure is the model's and its sentence is shown; otherwise the server
      // itself has stopped and the card points to the logs.
      bool model = state.runState.isServing();
      // No retry gets room the disk lacks, nor a model the engine can make nothing of.
      const bool mendable =
          !model || !(downloadFailure::retryCannotMend(hero.sentence) || engineFailure::retryCannotMend(hero.sentence));
      std::vector<View> buttons;
      // A stopped server can be retried whatever the sentence says, since `mendable` looks at it
      // only for a model. With no button added, the card is text alone.
      if (mendable) buttons.push_back(actionButton("Try Again", actions.retry, "glass"));
      return card(ContentUnavailable(model ? "Model Failed" : "Torvane Stopped", "exclamationmark.triangle",
                                     model ? hero.sentence : "See Logs for details.", std::move(buttons)));
    }
    case StatusState::Hero::Kind::smallModel:
      return card(ContentUnavailable("Driving on Small Model", "car", "Re-engage cruise to engage the big model."));
    case StatusState::Hero::Kind::idle:
      return card(ContentUnavailable("Ready", "checkmark.circle", "The big model takes over when you drive."));
    case StatusState::Hero::Kind::waiting:
      // Tested before the connection texts, so denied access shows the way to Settings even when a
      // cable address or a dial target is set.
      if (state.localNetworkDenied)
        return card(ContentUnavailable("Local Network Off", "wifi.exclamationmark",
                                       "Allow Local Network access so the zavod can connect.",
                                       {actionButton("Open Settings", actions.openSettings, "glassProminent")}));
      // A cable address wins over a dial target, and the target is read only after it is known to
      // be there.
      return card(ContentUnavailable("Waiting for Zavod", "cable.connector",
                                     state.cableAddress  ? "Connecting over USB."
                                     : state.dialTarget ? "Connecting to " + *state.dialTarget + "."
                                                        : "Plug in the zavod.")
                      .symbolEffect("pulse"));
    case StatusState::Hero::Kind::noModel: {
      // A connected zavod that no model answers is told of first, then what it is offered.
      std::string zavod;
      // Left empty when no zavod is connected; the texts below use that emptiness to choose their
      // wording.
      if (state.link.state == LinkState::connected) {
        zavod = "The zavod is connected, and no model answers its frames. ";
        zavod += state.pickedModel ? "It switches to " + *state.pickedModel + " when it connects again."
                                   : "Choose one to use.";
      }
      // Returns before the model buttons are built, so a failed catalogue offers only another try.
      if (state.catalogUnavailable)
        return card(ContentUnavailable("No Model", "shippingbox",
                                       (zavod.empty() ? "" : zavod + " ") + "Couldn't load models. Check your connection.",
                                       {actionButton("Try Again", actions.refreshCatalog, "glass")}));
      std::vector<View> buttons;
      // The order matters: the default model must exist before it is read. One already picked for
      // the zavod is not offered again.
      if (state.defaultModel && ModelStore::canUse(*state.defaultModel) && !state.defaultModel->isPickedForZavod)
      {
        // "Get" fetches it; one already on the phone is only used.
        const auto kind = state.defaultModel->status.kind;
        const bool onPhone = kind == ModelStatus::Kind::downloaded || kind == ModelStatus::Kind::prepared;
        buttons.push_back(actionButton((onPhone ? "Use " : "Get ") + state.defaultModel->displayName(), actions.useDefault,
                                       "glassProminent"));
      }
      // Added in either case, so the card has one or two buttons, with the default model's first.
      buttons.push_back(actionButton("Browse Models", actions.openModels, "automatic"));
      return card(ContentUnavailable("No Model", "shippingbox", zavod.empty() ? "Get a model before you drive." : zavod,
                                     std::move(buttons)));
    }
    case StatusState::Hero::Kind::benchmarking: {
      return card(ContentUnavailable("Benchmark Running", "stopwatch",
                                     "The zavod is connected; its frames go unanswered until the benchmark ends."));
    }
  }
  // Each case above returns, so only a kind without a case gets this empty view.
  return View();
}

}  // namespace torvane::ui
