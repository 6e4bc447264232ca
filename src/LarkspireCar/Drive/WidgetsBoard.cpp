#include "LarkspireCar/Drive/WidgetsBoard.h"

#include "LarkspireCar/Design/DriveFormat.h"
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

// One delivered notification as a Lock Screen banner: the app's badge, the title over the body,
// and the time it came.
ui::View banner(const platform::notify::DeliveredNotification& notification) {
  ui::View badge = ui::Image("car")
                       .foregroundStyle(ui::Color::white)
                       .frame(30, 30)
                       .background(Theme::brandGradient(), ui::RoundedRectangle(7));
  return glassCard(ui::HStack(ui::Align::top, 12,
                              {
                                  badge,
                                  ui::VStack(ui::Align::leading, 2,
                                             {
                                                 ui::Text(notification.request.title).font(ui::Font::headline),
                                                 ui::Text(notification.request.body),
                                             }),
                                  ui::Spacer(),
                                  ui::Text(DriveFormat::when(notification.date))
                                      .font(ui::Font::footnote)
                                      .foregroundStyle(ui::Color::secondary),
                              }))
      .id(notification.request.identifier);
}

ui::View section(std::string title, std::vector<ui::View> items, std::string none) {
  return ui::VStack(ui::Align::leading, 8,
                    {
                        sectionCaption(ui::Text(std::move(title))),
                        items.empty() ? ui::Text(std::move(none)).foregroundStyle(ui::Color::secondary)
                                      : ui::VStack(ui::Align::leading, 10, std::move(items)),
                    })
      .accessibilityIdentifier("widgets-section");
}

}  // namespace

ui::View WidgetsBoard::body() {
  std::vector<ui::View> cards;
  for (const auto& activity : platform::activity::ActivityManager::current().activities())
    cards.push_back((activity.kind == LiveActivityController::activityKind ? driveActivity(activity)
                                                                            : otherActivity(activity))
                        .id(activity.id));
  const auto& delivered = platform::notify::NotificationCenter::current().delivered();
  std::vector<ui::View> banners;
  for (auto it = delivered.rbegin(); it != delivered.rend(); ++it) banners.push_back(banner(*it));
  return ui::ScrollView({ui::VStack(ui::Align::leading, 24,
                                    {
                                        ui::Text("Widgets").font(ui::Font::largeTitle).weight(ui::Weight::bold),
                                        section("Live Activities", std::move(cards), "No Live Activities"),
                                        section("Notifications", std::move(banners), "No notifications"),
                                    })
                             .padding(20)})
      .background(AppBackground());
}

}  // namespace larkspire::car
