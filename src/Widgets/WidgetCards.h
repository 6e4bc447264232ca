#pragma once
// The widget extension's cards: the car widget (the car's last known state as the app saved it)
// and the Live Activities, the car action's and the drive's drawn from their attributes and
// content state, any other kind by its name. The widget process shows them all; the app's own
// widgets page, which stands in for the Lock Screen, shows the activities with the same cards.
#include "Widgets/WidgetData.h"
#include "platform/activity/ActivityManager.h"
#include "platform/ui/View.h"

namespace dovrin::widgets {

// The car widget as it stands at `now`.
platform::ui::View carWidget(const WidgetData& data, platform::Date now);

// The card of one activity as it stands at `now` ("Stale" past its stale date, "Ended" once
// ended), identified by the activity's id.
platform::ui::View activityCard(const platform::activity::Activity& activity, platform::Date now);

}  // namespace dovrin::widgets
