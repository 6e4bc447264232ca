/*
 * Builds the widgets page as one scrolling column: the car widget, then a card for each activity
 * in the order WidgetData lists them, or a line of text when there are none. The view keeps no
 * data of its own and reads WidgetData afresh each time body() runs.
 */
#include "Widgets/WidgetsView.h"

#include "LarkspireCar/Design/Theme.h"
#include "Widgets/WidgetCards.h"

namespace dovrin::widgets {

namespace ui = platform::ui;
using larkspire::car::sectionCaption;

ui::View WidgetsView::body() {
  // One time is taken for the whole page, so the cards judge age and staleness at the same moment.
  const platform::Date now = platform::Date::now();
  std::vector<ui::View> activities;
  for (const auto& activity : data_.activities()) activities.push_back(activityCard(activity, now));
  return ui::ScrollView(
             {ui::VStack(ui::Align::leading, 20,
                         {
                             ui::Text("Dovrin Widgets").font(ui::Font::largeTitle).weight(ui::Weight::bold).accessibilityHeading(1),
                             sectionCaption(ui::Text("Home Screen")),
                             carWidget(data_, now),
                             sectionCaption(ui::Text("Live Activities")),
                             activities.empty()
                                 ? ui::Text("No Live Activities").foregroundStyle(ui::Paint::secondary)
                                 : ui::VStack(ui::Align::leading, 10, std::move(activities)),
                         })
                  .padding(20)})
      .background(larkspire::car::AppBackground());
}

}  // namespace dovrin::widgets
