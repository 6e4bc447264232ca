/*
 * Builds a page with two sections from what the activity manager and the notification centre hold
 * at the time of the call. The body makes one card per running activity and one banner per
 * delivered notification, then hands both lists to a shared section helper. The helper shows a
 * line of text in place of an empty list. The page keeps no state of its own, so a change shows up
 * the next time the body is built.
 */
#include "LarkspireCar/Drive/WidgetsBoard.h"

#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Design/Theme.h"
#include "Widgets/WidgetCards.h"

#include "platform/Date.h"
#include "platform/activity/ActivityManager.h"
#include "platform/notify/NotificationCenter.h"

namespace larkspire::car {

namespace ui = platform::ui;

namespace {

// One delivered notification as a Lock Screen banner: the app's badge, the title over the body,
// and the time it came.
ui::View banner(const platform::notify::DeliveredNotification& notification) {
  ui::View badge = ui::Image("car")
                       .foregroundStyle(ui::Color::white)
                       .frame(30, 30)
                       .background(Theme::brandGradient(), ui::RoundedRectangle(7));
  // The notification's own identifier becomes the view's id, which ties a banner to its
  // notification rather than to its place in the list, as new ones push the others down.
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

// Both sections of the page carry the same accessibility identifier, so a lookup by it matches two
// views and must tell them apart by caption.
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
  // The activities as the widget extension draws them on the Lock Screen.
  const platform::Date now = platform::Date::now();
  std::vector<ui::View> cards;
  // Each card gets the same `now`, read once above, so the times on different cards agree within
  // one render.
  for (const auto& activity : platform::activity::ActivityManager::current().activities())
    cards.push_back(dovrin::widgets::activityCard(activity, now));
  const auto& delivered = platform::notify::NotificationCenter::current().delivered();
  std::vector<ui::View> banners;
  // Walks the delivered list from its back: a list of a, b, c becomes banners c, b, a.
  for (auto it = delivered.rbegin(); it != delivered.rend(); ++it) banners.push_back(banner(*it));
  return ui::ScrollView({ui::VStack(ui::Align::leading, 24,
                                    {
                                        ui::Text("Widgets").font(ui::Font::largeTitle).weight(ui::Weight::bold).accessibilityHeading(1),
                                        section("Live Activities", std::move(cards), "No Live Activities"),
                                        section("Notifications", std::move(banners), "No notifications"),
                                    })
                             .padding(20)})
      .background(AppBackground());
}

}  // namespace larkspire::car
