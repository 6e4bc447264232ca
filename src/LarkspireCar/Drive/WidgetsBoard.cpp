#include "LarkspireCar/Drive/WidgetsBoard.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Drive/LiveActivityController.h"

#include "platform/Date.h"
#include "platform/activity/ActivityManager.h"
#include "platform/notify/NotificationCenter.h"

#include <fmt/format.h>

namespace larkspire::car {

namespace ui = platform::ui;
using platform::activity::Activity;

namespace {

// One drive activity as the Lock Screen would show it.
ui::View driveActivity(const Activity& activity) {
  std::vector<ui::View> rows;
  try {
    const auto state = shared::DriveActivityAttributes::ContentState::fromJsonText(activity.content.state);
    rows.push_back(ui::HStack({
        ui::Text(fmt::format("{} mph", state.speedMph)).font(ui::Font::title2).weight(ui::Weight::bold),
        ui::If(state.setMph.has_value(), [&] { return ui::Text(fmt::format("Set {}", *state.setMph)); }),
        ui::Spacer(),
        ui::Text(state.mode).foregroundStyle(state.mode == "engaged" ? Theme::engaged() : ui::Color::secondary),
    }));
    if (state.maneuver)
      rows.push_back(ui::Label(fmt::format("{} · {}", *state.maneuver, state.distanceText.value_or("–")),
                               "arrow.turn.up.right"));
    if (state.road) rows.push_back(ui::Text(*state.road).font(ui::Font::caption));
  } catch (const std::exception&) {
    rows.push_back(ui::Text(activity.content.state).font(ui::Font::caption));
  }
  if (activity.state == platform::activity::ActivityState::ended)
    rows.push_back(ui::Text("Ended").font(ui::Font::caption).foregroundStyle(ui::Color::secondary));
  else if (activity.isStale(platform::Date::now()))
    rows.push_back(ui::Text("Stale").font(ui::Font::caption).foregroundStyle(ui::Color::secondary));
  return glassCard(ui::VStack(ui::Align::leading, 6, std::move(rows)));
}

ui::View otherActivity(const Activity& activity) {
  return glassCard(ui::VStack(ui::Align::leading, 4, {
                                                         ui::Text(activity.kind).font(ui::Font::headline),
                                                         ui::Text(activity.content.state).font(ui::Font::caption),
                                                     }));
}

}  // namespace

ui::View WidgetsBoard::body() {
  const auto activities = platform::activity::ActivityManager::current().activities();
  const auto& delivered = platform::notify::NotificationCenter::current().delivered();
  std::vector<ui::View> banners;
  for (auto it = delivered.rbegin(); it != delivered.rend(); ++it)
    banners.push_back(glassCard(ui::VStack(ui::Align::leading, 2, {
                                                                      ui::Text(it->request.title).font(ui::Font::headline),
                                                                      ui::Text(it->request.body),
                                                                  }))
                          .id(it->request.identifier));
  std::vector<ui::View> cards;
  for (const auto& activity : activities)
    cards.push_back((activity.kind == LiveActivityController::activityKind ? driveActivity(activity)
                                                                            : otherActivity(activity))
                        .id(activity.id));
  return ui::ScrollView({ui::VStack(
             ui::Align::leading, 16,
             {
                 sectionCaption(ui::Text("Notifications")),
                 banners.empty() ? ui::Text("No notifications").foregroundStyle(ui::Color::secondary)
                                 : ui::VStack(ui::Align::leading, 8, std::move(banners)),
                 sectionCaption(ui::Text("Live Activities")),
                 cards.empty() ? ui::Text("No Live Activities").foregroundStyle(ui::Color::secondary)
                               : ui::VStack(ui::Align::leading, 8, std::move(cards)),
             })
                            .padding(16)})
      .background(AppBackground());
}

}  // namespace larkspire::car
