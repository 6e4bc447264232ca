/*
 * Builds the three sentry screens: the events grid, one event with its photos, and the
 * notification channels. The first two draw from the sentry store and delete through it, so a
 * deletion started on either is marked on both. Deleting takes two steps: a press fills confirm_,
 * which body() binds to a dialog, and the dialog's action runs the request for the device that was
 * current when the question was asked. The notifications screen keeps its own last reply and
 * redraws its sections from that. The grid and the notifications poll while the event screen loads
 * its photos once as a task.
 */
#include "LarkspireCar/Tools/SentryView.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Settings/PageRoute.h"
#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsImageCache.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <utility>
#include <vector>

namespace larkspire::car {
namespace {

// Shared by the grid's context menu and the event screen, so both ask the same question.
constexpr const char* deleteOneMessage = "The event and its photos are removed from the zavod. This can't be undone.";

// Takes the whole width on offer. A tile's thumbnail passes a fixed height of 110, a photo on the
// event screen passes a minimum of 180 and may grow.
ui::Frame fullWidth(std::optional<double> height = std::nullopt, std::optional<double> minHeight = std::nullopt) {
  ui::Frame f;
  f.maxWidth = ui::infinity;
  f.height = height;
  f.minHeight = minHeight;
  return f;
}

// A spinner with a word of what runs, in the secondary style.
ui::View running(std::string text) {
  return ui::HStack(ui::Align::center, 8,
                    {ui::ProgressView().controlSize("small"),
                     ui::Text(std::move(text)).font(ui::Font::callout).foregroundStyle(ui::Paint::secondary)});
}

// The row of a link; the link itself draws the chevron at its end.
ui::View linkRow(std::string title, std::string symbol) {
  return ui::HStack(ui::Align::center, 12,
                    {ui::Image(std::move(symbol)).foregroundStyle(ToolsColor::accent()).frame(ui::Frame{.width = 24}),
                     ui::Text(std::move(title)), ui::Spacer()})
      .padding(ui::Edge::horizontal, 16)
      .padding(ui::Edge::vertical, 12)
      .contentShape(ui::Rectangle());
}

// `at` against `now` in numbers with the narrowest units ("3h ago"), in the largest unit of
// which the distance holds at least one; the missing mark when ICU cannot write it.
std::string shortRelative(platform::Date at, platform::Date now) {
  // Negative for a moment in the past. The sign is kept up to the formatter, which uses it to
  // choose between "ago" and "in".
  const double seconds = at.since1970() - now.since1970();
  struct Unit {
    double size;
    URelativeDateTimeUnit unit;
  };
  // Must run from largest to smallest, because the first unit that fits is taken. Months count as
  // 30 days and years as 365, so 360 days ago comes out as 12 months, not as a year.
  static constexpr Unit units[] = {{365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
                                   {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                                   {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE}};
  // Stays in place for distances under a minute, which fit none of the units above.
  Unit chosen{1.0, UDAT_REL_UNIT_SECOND};
  for (const Unit& u : units)
    if (std::fabs(seconds) >= u.size) {
      chosen = u;
      break;
    }
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_NARROW,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString text;
  // Truncation drops the unfinished part: 10000 s ago picks hours, -10000 / 3600 is -2.78, and the
  // text says 2 hours ago. Formatting is skipped when the formatter could not be built.
  if (U_SUCCESS(status)) formatter.formatNumeric(std::trunc(seconds / chosen.size), chosen.unit, text, status);
  // One exit for both troubles. With a distance that is not finite, whatever text was formatted
  // above is discarded.
  if (U_FAILURE(status) || !std::isfinite(seconds)) return std::string(ToolsFormat::missing);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// The events screen.

ui::View SentryView::header() const {
  std::optional<std::string> unit;
  if (store_.capacity && *store_.capacity >= 0) unit = "of " + ToolsFormat::count(store_.capacity);  // none below zero
  std::string latest(ToolsFormat::missing);
  // The store sorts newest first with undated events last, so the front entry is the latest. If it
  // has no date, none of the others has one either.
  if (!store_.events.empty() && store_.events.front().date)
    latest = shortRelative(*store_.events.front().date, platform::Date::now());
  // Until a list has come the count shows the missing mark, since a 0 would claim that the device
  // has no events.
  return toolsGlass(ui::HStack(
      ui::Align::center, 16,
      {ToolsStat{"Events", store_.loaded ? std::to_string(store_.events.size()) : std::string(ToolsFormat::missing), unit,
                 ToolsColor::accent()},
       ToolsStat{"Storage", ToolsFormat::bytes(store_.storageBytes), std::nullopt},
       ToolsStat{"Latest", latest, std::nullopt}}));
}

ui::View SentryView::links() const {
  return ui::VStack(ui::Align::leading, 0,
                    {ui::NavigationLink(PageRoute{"sentry", "Sentry Mode"}, linkRow("Sentry settings", "slider.horizontal.3")),
                     ui::Divider().padding(ui::Edge::leading, 44),
                     ui::NavigationLink(ToolsRoute::of(ToolsRoute::Case::sentryNotifications),
                                        linkRow("Notifications", "bell.badge"))})
      .buttonStyle("plain")
      .padding(ui::Edge::vertical, 4)
      .background(ui::RoundedRectangle(Theme::radiusCard).fill(ui::Paint::glass));
}

ui::View SentryView::tile(const SentryEvent& event) const {
  ui::View thumbnail;
  // An event without a still gets a drawn placeholder at the same height, which keeps the tiles of
  // the grid alike.
  if (auto camera = event.thumbnailCamera())
    thumbnail = ToolsRemoteImage{event.imagePath(*camera)};
  else
    thumbnail = ui::ZStack({ui::Rectangle().fill(ui::Color::black.withOpacity(0.25)),
                            ui::Image("photo").foregroundStyle(ui::Paint::secondary)});
  std::vector<ui::View> top{ToolsPill{event.kindLabel(), event.kindColor(), std::nullopt}, ui::Spacer()};
  // The corner has room for one mark, and a running deletion wins over the photo count. The count
  // appears from two photos up, as a single one is already the thumbnail.
  if (store_.deleting().contains(event.id))
    top.push_back(ui::ProgressView().controlSize("small").accessibilityLabel("Deleting"));
  else if (event.images.size() >= 2)
    top.push_back(ui::Label(std::to_string(event.images.size()), "camera")
                      .font(ui::Font::caption2)
                      .foregroundStyle(ui::Paint::secondary));
  // An undated event is still listed. It says "Unknown time" where the stamp would be, and the
  // line below is left to ToolsFormat::relative.
  ui::View caption = ui::VStack(
      ui::Align::leading, 4,
      {ui::HStack(std::move(top)),
       ui::Text(event.date ? ToolsFormat::stamp(event.date) : "Unknown time").font(ui::Font::subheadline.weighted(ui::Weight::semibold)),
       ui::Text(ToolsFormat::relative(event.date)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)});
  return ui::VStack(ui::Align::leading, 0,
                    {thumbnail.frame(fullWidth(110)).clipShape(ui::Rectangle()), caption.padding(10)})
      .background(ui::RoundedRectangle(Theme::radiusTile).fill(ui::Paint::glass))
      .clipShape(ui::RoundedRectangle(Theme::radiusTile));
}

// Sends nothing itself; it only sets the question that body() shows. The event is captured by
// value because a poll may replace the store's list while the dialog is open.
void SentryView::askDelete(const SentryEvent& event) {
  // The store outlives every screen: the deletion is a task of its own, for the zavod whose
  // event the person is asked about.
  confirm_ = ToolsConfirm(
      "Delete this event?", deleteOneMessage, "Delete",
      ui::detachedAction([store = &store_, event, device = ToolsDevice::current()]() -> platform::Async<void> {
        // The result is not needed here: a refusal is left in the store's `error`, which body()
        // shows as a banner, and a success sets the toast.
        co_await store->deleteEvent(event, device);
      }));
}

ui::View SentryView::body() {
  // The actions that may outlive this screen capture this pointer to the store and not `this`.
  SentryStore* store = &store_;
  auto load = [store]() -> platform::Async<void> { co_await store->load(); };
  std::vector<ui::View> items{header(), links()};
  // Before the first list the error goes to the load state below instead, so it is not shown
  // twice.
  if (store_.error && store_.loaded) items.push_back(ToolsBanner{*store_.error});
  if (store_.deletingAll()) items.push_back(running("Deleting all events\u2026"));
  if (!store_.loaded) {
    // Reached both while the first load runs and after it has failed; store_.error tells the two
    // apart. The retry uses the same load as the poll.
    items.push_back(ToolsLoadState{true, store_.error, ui::detachedAction(load)});
  } else if (store_.events.empty()) {
    items.push_back(ui::ContentUnavailable("No Sentry events", "shield.checkered",
                                           "When Sentry sees something while the car is parked, the photos show up here."));
  } else {
    std::vector<ui::View> cells;
    for (const SentryEvent& event : store_.events) {
      // Disables the menu's Delete for an event already on its way out. The store would ignore a
      // second request anyway, but the person would have confirmed it for nothing.
      const bool deleting = store_.deleting().contains(event.id);
      // Tiles are identified by event id and not by position, since a new event at the front
      // shifts all the others.
      cells.push_back(ui::NavigationLink(ToolsRoute::sentryEvent(event), tile(event))
                          .buttonStyle("plain")
                          .contextMenu({ui::Button(ui::Label("Delete", "trash"), ui::Role::destructive,
                                                   [this, event] { askDelete(event); })
                                            .disabled(deleting)
                                            .accessibilityIdentifier("delete-" + event.id)})
                          .accessibilityIdentifier("sentry-event-" + event.id)
                          .id(event.id));
    }
    // As many columns as fit at a minimum width of 160, with the same gap of 12 between columns as
    // between rows.
    ui::GridItem column = ui::GridItem::adaptive(160);
    column.spacing = 12;
    items.push_back(ui::LazyVGrid({column}, ui::Align::center, 12, std::move(cells)));
  }
  // Taken when the screen is drawn and used only in the question's wording. The request deletes
  // everything the device has, including events that arrived since.
  const std::size_t count = store_.events.size();
  ui::View menu = ui::Menu(ui::Image("ellipsis").accessibilityLabel("More"),
                           {ui::Button(ui::Label("Delete all events", "trash"), ui::Role::destructive,
                                       [this, store, count] {
                                         confirm_ = ToolsConfirm(
                                             "Delete all " + std::to_string(count) + " Sentry events?",
                                             "Every event and its photos are removed from the zavod. This can't be undone.",
                                             "Delete all",
                                             ui::detachedAction(
                                                 [store, device = ToolsDevice::current()]() -> platform::Async<void> {
                                                   // The device was captured when the menu entry was
                                                   // pressed, so a change of device while the dialog is
                                                   // open does not redirect the deletion.
                                                   co_await store->deleteAll(device);
                                                 }));
                                       })
                                .disabled(store_.events.empty() || store_.deletingAll())});
  ui::View screen = ui::ScrollView({ui::VStack(ui::Align::leading, 16, std::move(items)).padding(16)})
                        .background(AppBackground())
                        .navigationTitle("Sentry")
                        .toolbar({ui::ToolbarItem("topBarTrailing", std::move(menu))})
                        .refreshable(load);
  // Each step wraps the result of the one before: the dialog, then the toast over the bottom edge,
  // then the poll around the whole screen.
  screen = toolsConfirm(std::move(screen), ui::bind(confirm_));
  // Bound to the store and not to this screen, so the message of a deletion made on the event
  // screen appears here on return.
  screen = screen.overlay(ToastView(ui::bind(store_, &SentryStore::toast)), ui::Align::bottom);
  return toolsPoll(std::move(screen), 10, load);
}

// The event screen.

platform::Async<void> SentryEventView::loadPhotos() {
  // One photo at a time, in the device's order. Each is stored as soon as it arrives, so its
  // section can show it while the later ones are still loading.
  for (const std::string& camera : event_.images) {
    // Only loaded photos are skipped. A camera marked as failed is tried again on another run, and
    // a success then wins because cameraSection() looks at images_ first.
    if (images_->contains(camera)) continue;
    try {
      ui::ImageBytes image = co_await ToolsImageCache::shared().load(event_.imagePath(camera));
      images_.mutate([&](auto& images) { images.insert_or_assign(camera, std::move(image)); });
    } catch (const platform::CancellationError&) {
      // The photo being fetched is marked before the cancellation goes on, so its section does not
      // keep a spinner. Cameras not yet reached stay unmarked.
      failed_.mutate([&](auto& failed) { failed.insert(camera); });
      throw;
    } catch (const std::exception&) {
      // One missing photo does not stop the others; the loop goes on with the next camera.
      failed_.mutate([&](auto& failed) { failed.insert(camera); });
    }
  }
}

// A section is in one of three states: loaded, failed, or still to come. Sharing is offered only
// in the first, as it needs the image's bytes.
ui::View SentryEventView::cameraSection(const std::string& camera) const {
  std::vector<ui::View> caption{ui::Text(SentryEvent::cameraLabel(camera)).font(ui::Font::headline), ui::Spacer()};
  ui::View content;
  if (auto it = images_->find(camera); it != images_->end()) {
    const ui::ImageBytes& image = it->second;
    const std::string type = image.info().type;
    // The shared file is named by the type found in the image, so an "image/png" from camera
    // "wide" ends in "wide.png". Types other than these three are named jpg.
    const std::string extension = type == "image/png" ? "png" : type == "image/webp" ? "webp" : type == "image/gif" ? "gif" : "jpg";
    caption.push_back(ui::ShareLink(ui::ShareFile(image.shared(), "Sentry " + event_.id + " " + camera + "." + extension, type),
                                    "Sentry " + SentryEvent::cameraLabel(camera),
                                    // Named by its camera: the screen has one per still.
                                    ui::Image("square.and.arrow.up").accessibilityLabel("Share " + SentryEvent::cameraLabel(camera)))
                          .accessibilityIdentifier("share-" + camera));
    content = ui::Image(image).resizable().scaledToFit();
  } else if (failed_->contains(camera)) {
    content = ui::Label("Photo unavailable", "photo.badge.exclamationmark").foregroundStyle(ui::Paint::secondary);
  } else {
    // Also covers photos still waiting their turn in loadPhotos().
    content = ui::ProgressView();
  }
  // The minimum height keeps room for the spinner or the failure label before a photo gives the
  // section its size.
  ui::View frame = ui::ZStack({ui::RoundedRectangle(Theme::radiusTile).fill(ui::Color::black.withOpacity(0.3)), std::move(content)})
                       .frame(fullWidth(std::nullopt, 180))
                       .clipShape(ui::RoundedRectangle(Theme::radiusTile));
  return ui::VStack(ui::Align::leading, 8, {ui::HStack(std::move(caption)), std::move(frame)}).id(camera);
}

void SentryEventView::confirmDelete() {
  // A task of the screen that runs to its end when the screen leaves: the deletion lands in the
  // store the events screen shows, and dismiss() does nothing once the screen has gone.
  // It is for the zavod whose event the person is asked about.
  confirm_ = ToolsConfirm("Delete this event?", deleteOneMessage, "Delete",
                          taskAction([this, device = ToolsDevice::current()]() -> platform::Async<void> {
                            // The deletion may have been started elsewhere while the dialog was
                            // open. deleteEvent() would answer false for it, which the branch
                            // below would report as a refusal.
                            if (store_.deleting().contains(event_.id)) co_return;  // the one running decides
                            // Removes the banner of an earlier attempt before the new one starts.
                            deleteError_ = std::nullopt;
                            // True means that the device accepted the deletion, even if the reload
                            // after it failed, so leaving the screen is right in both cases.
                            if (co_await store_.deleteEvent(event_, device)) {
                              dismiss();
                            } else {
                              // The reason is copied because the store's `error` is shared and the
                              // next successful load clears it. The fixed text serves when it is
                              // already gone.
                              deleteError_ = store_.error.value_or("The event could not be deleted.");
                            }
                          }, ui::OnLeave::finish));
}

ui::View SentryEventView::body() {
  std::vector<ui::View> items{ui::HStack(
      {ToolsPill{event_.kindLabel(), event_.kindColor(), "exclamationmark.shield"}, ui::Spacer(),
       ui::Text(ToolsFormat::relative(event_.date)).font(ui::Font::callout).foregroundStyle(ui::Paint::secondary)})};
  if (store_.deleting().contains(event_.id)) items.push_back(running("Deleting this event\u2026"));
  // deleteError_ wraps an optional: the first star reaches the optional, the second the text in
  // it.
  if (*deleteError_) items.push_back(ToolsBanner{"Not deleted: " + **deleteError_, ToolsColor::critical()});
  if (event_.images.empty())
    items.push_back(ui::ContentUnavailable("No photos", "photo", "This event was recorded without a camera still."));
  // Drawn from event_ and not looked up in the store, so the photos remain while a deletion takes
  // the event off the shared list.
  for (const std::string& camera : event_.images) items.push_back(cameraSection(camera));
  // loadPhotos() is tied to the screen as a task, unlike the deletion, which is allowed to finish
  // after the screen has left.
  ui::View screen = ui::ScrollView({ui::VStack(ui::Align::leading, 16, std::move(items)).padding(16)})
                        .background(AppBackground())
                        .navigationTitle(event_.date ? ToolsFormat::stamp(event_.date) : "Event")
                        .navigationBarTitleDisplayMode("inline")
                        .toolbar({ui::ToolbarItem("topBarTrailing", ui::Button(ui::Label("Delete", "trash"), ui::Role::destructive,
                                                                               [this] { confirmDelete(); }))})
                        .task([this]() -> platform::Async<void> { co_await loadPhotos(); });
  return toolsConfirm(std::move(screen), ui::bind(confirm_));
}

// The notifications screen.

const std::vector<SentryNotificationsView::Channel>& SentryNotificationsView::channels() {
  // Sets the order and wording of the rows. Each key must match the one under "channels" in the
  // reply, as body() looks the channels up by it.
  static const std::vector<Channel> all{
      {"appPush", "Cindervale app push", "iphone.radiowaves.left.and.right"},
      {"webPush", "Browser push", "globe"},
      {"ntfy", "ntfy", "bell"},
      {"webhook", "Webhook", "link"},
      {"discord", "Discord", "bubble.left.and.bubble.right"},
  };
  return all;
}

namespace {

// A missing value, one that is not a boolean, and false all read as off.
bool flagOf(const std::optional<JSONValue>& value) { return value && value->boolValue().value_or(false); }

}  // namespace

ui::View SentryNotificationsView::channelRow(const Channel& channel, const JSONValue& value) {
  const bool enabled = flagOf(value["enabled"]);
  const bool configured = flagOf(value["configured"]);
  const std::string state = tText(value["lastState"]).value_or("idle");
  const auto lastError = tText(value["lastError"]);
  const auto pending = tInt(value["pending"]);
  std::string status = "Not set up";
  // Being set up comes first: a channel that is enabled but not configured still reads "Not set
  // up". The last state is added only to a channel that is on, with "idle" standing in when the
  // device gives none.
  if (configured) {
    status = enabled ? "On \u00b7 last " : "Off";
    // Lowered because the state continues a sentence. The cast to unsigned char is needed:
    // std::tolower is undefined for the negative values that bytes beyond ASCII have where char is
    // signed.
    if (enabled)
      for (char c : ToolsFormat::humanize(state)) status += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::vector<ui::View> lines{ui::Text(channel.label),
                              ui::Text(status).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)};
  // Shown whatever the channel's status, so an error can also stand under one that is off.
  if (lastError) lines.push_back(ui::Text(*lastError).font(ui::Font::caption).foregroundStyle(ToolsColor::critical()));
  std::vector<ui::View> row{
      ui::Image(channel.symbol)
          .foregroundStyle(enabled ? ui::Paint(ToolsColor::accent()) : ui::Paint::secondary)
          .frame(ui::Frame{.width = 24}),
      ui::VStack(ui::Align::leading, 3, std::move(lines)), ui::Spacer()};
  // Waiting messages take the place of the "On" mark and show for a disabled channel too. With 3
  // pending the pill says "3 pending"; with 0 it falls back to "On" if enabled.
  if (pending && *pending > 0)
    row.push_back(ToolsPill{std::to_string(*pending) + " pending", ToolsColor::warning(), std::nullopt});
  else if (enabled)
    row.push_back(ToolsPill{"On", ToolsColor::engaged(), std::nullopt});
  return ui::HStack(ui::Align::top, 12, std::move(row)).id(channel.key);
}

// A failure sets error_ but keeps the last reply, so a poll that fails does not empty the screen.
platform::Async<void> SentryNotificationsView::load() {
  try {
    json_ = std::optional<JSONValue>(co_await ToolsAPI::get("sentry/notifications"));
    error_ = std::nullopt;
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    error_ = std::optional<std::string>(ToolsAPI::describe(failure));
  }
}

ui::View SentryNotificationsView::body() {
  // The lambda has the same name as the method, so the explicit this-> is what reaches the method.
  auto load = [this]() -> platform::Async<void> { co_await this->load(); };
  std::vector<ui::View> sections;
  // The error is used only while there is no reply at all; after that the sections below are drawn
  // from the last one received.
  if (!*json_) {
    sections.push_back(ToolsLoadState{true, *error_, taskAction(load)});
  } else {
    const JSONValue& reply = **json_;
    std::vector<ui::View> rows;
    // Walks the app's own table and not the reply, which fixes the order. A channel missing from
    // the reply gets no row, and one the table does not know is passed over.
    if (auto all = reply["channels"])
      for (const Channel& channel : channels())
        if (auto value = (*all)[channel.key]) rows.push_back(channelRow(channel, *value));
    ui::View footer;
    if (flagOf(reply["queueFull"]))
      footer = ui::Text("The delivery queue is full.").foregroundStyle(ToolsColor::warning());
    sections.push_back(ui::Section(ui::Text("Channels"), std::move(rows), std::move(footer)));

    if (auto list = reply["appSubscriptions"]; list && !list->array().empty()) {
      std::vector<ui::View> phones;
      // Numbers the rows, as subscriptions may lack both label and appId and so cannot identify
      // themselves.
      int position = 0;
      for (const JSONValue& sub : list->array()) {
        std::vector<ui::View> lines{
            ui::Text(tText(sub["label"]).value_or("Phone")).font(ui::Font::body.weighted(ui::Weight::medium)),
            ui::Text(tText(sub["appId"]).value_or("")).font(ui::Font::caption.designed(ui::Design::monospaced)).foregroundStyle(ui::Paint::secondary)};
        // The time is added only next to a result. "lastAt" is read as seconds, where the events'
        // "systemTimeMs" is in milliseconds.
        if (auto result = tText(sub["lastResult"]))
          lines.push_back(ui::Text(*result + " \u00b7 " + ToolsFormat::relative(ToolsFormat::dateSeconds(tNumber(sub["lastAt"]))))
                              .font(ui::Font::caption)
                              .foregroundStyle(ui::Paint::secondary));
        phones.push_back(ui::VStack(ui::Align::leading, 3, std::move(lines)).id("phone-" + std::to_string(position++)));
      }
      sections.push_back(ui::Section("Phones subscribed to app push", std::move(phones)));
    }

    // An absent or empty object leaves the whole section out.
    if (auto relay = reply["relayEnrollment"]; relay && !relay->object().empty()) {
      std::vector<ui::View> rows2{ui::LabeledContent("Enrollment", ToolsFormat::humanize(tText((*relay)["state"]).value_or("unknown")))};
      // Left out when the device gives no number, while the browser count below falls back to 0.
      // That count comes from the top level of the reply, not from the relay's object.
      if (auto registered = tInt((*relay)["registeredCount"]))
        rows2.push_back(ui::LabeledContent("Registered phones", std::to_string(*registered)));
      rows2.push_back(ui::LabeledContent("Browser subscriptions", std::to_string(tInt(reply["subscriptionCount"]).value_or(0))));
      sections.push_back(ui::Section("Push relay", std::move(rows2)));
    }

    sections.push_back(ui::Section(
        "", {ui::Label(ui::Text("larkspire can't receive Sentry pushes through Cindervale's relay: it only holds the push key for the "
                                "Cindervale BT app. The ntfy or webhook channel can reach a push service of your own. Channels are "
                                "set up in Orrery for now.")
                           .font(ui::Font::footnote),
                       ui::Image("info.circle").foregroundStyle(ToolsColor::info()))}));
  }
  ui::View list = toolsBackground(ui::List(std::move(sections)))
                      .navigationTitle("Notifications")
                      .navigationBarTitleDisplayMode("inline")
                      .refreshable(load);
  // Polls every 5 s with the same load that pulling down and the retry use.
  return toolsPoll(std::move(list), 5, load);
}

}  // namespace larkspire::car
