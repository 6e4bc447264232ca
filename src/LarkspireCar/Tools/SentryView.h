#pragma once
// The sentry screens of the Tools tab, all over the one shared SentryStore (tests give their
// own): the events screen (figures, links to the device's Sentry settings and the notification
// channels, and a grid of event tiles with thumbnails, polled every 10 s), the screen of one
// event (each camera's still, shared as a file, and the event's deletion), and the read-only
// screen of the device's notification channels (polled every 5 s).
#include "LarkspireCar/Tools/SentryStore.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "platform/ui/ImageBytes.h"
#include "platform/ui/Screen.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace larkspire::car {

class SentryView : public ui::Screen {
 public:
  explicit SentryView(SentryStore& store = SentryStore::shared()) : store_(store) {}
  ui::View body() override;

 private:
  ui::View header() const;
  ui::View links() const;
  ui::View tile(const SentryEvent& event) const;
  void askDelete(const SentryEvent& event);

  SentryStore& store_;
  ui::State<std::optional<ToolsConfirm>> confirm_;
};

class SentryEventView : public ui::Screen {
 public:
  explicit SentryEventView(SentryEvent event, SentryStore& store = SentryStore::shared())
      : event_(std::move(event)), store_(store) {}
  ui::View body() override;

 private:
  // Fetches the stills without one, one camera at a time in the event's order.
  platform::Async<void> loadPhotos();
  ui::View cameraSection(const std::string& camera) const;
  void confirmDelete();

  SentryEvent event_;
  SentryStore& store_;
  ui::State<std::map<std::string, ui::ImageBytes>> images_;
  ui::State<std::set<std::string>> failed_;
  ui::State<std::optional<ToolsConfirm>> confirm_;
  // Why the last deletion from this screen failed.
  ui::State<std::optional<std::string>> deleteError_;
};

class SentryNotificationsView : public ui::Screen {
 public:
  ui::View body() override;

  // The channels in the order of their rows: key, label, symbol.
  struct Channel {
    const char* key;
    const char* label;
    const char* symbol;
  };
  static const std::vector<Channel>& channels();
  // The row of one channel from its member of "channels" (any value; not an object reads as
  // all fallbacks).
  static ui::View channelRow(const Channel& channel, const JSONValue& value);

 private:
  platform::Async<void> load();

  ui::State<std::optional<JSONValue>> json_;
  ui::State<std::optional<std::string>> error_;
};

}  // namespace larkspire::car
