// The behaviour gallery: small windows, each showing one thing the phone does as a person uses
// it (a task that runs, a message that goes away, a control that is not fought while it is
// held...). behaviour-conformance.js drives each in Chromium and checks what happened, in the
// page: what the app did is written into the window as text.
//
//   behaviour_gallery           serves every case at /case/NAME, prints its address, runs until
//                               SIGINT or SIGTERM
//   behaviour_gallery --cases   prints the cases as JSON (name and what the phone does)
//
// A case is a name, a line saying what the phone does, and its window; its steps and checks are
// the function of the same name in behaviour-conformance.js. Each case's window has a host of its
// own, made when the gallery starts, so a case that needs something to happen after the page
// opens starts it from a control the script uses.
#include "platform/MainLoop.h"
#include "platform/OpenURL.h"
#include "platform/Task.h"
#include "platform/ui/Chart.h"
#include "platform/ui/Format.h"
#include "platform/ui/Host.h"
#include "platform/ui/IdleTimer.h"
#include "platform/ui/Map.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <stdlib.h>

namespace ui = platform::ui;
using namespace std::chrono_literals;

namespace {

struct Drive {
  int number;
  bool operator==(const Drive&) const = default;
};
struct Segment {
  int number;
  bool operator==(const Segment&) const = default;
};

// The picture a case shows from the resources (a wordmark 236 by 48), written at start.
constexpr const char* kWordmark = "wordmark.svg";

struct Case {
  std::string name;
  std::string does;  // what the phone does, in a line
  ui::View window;
};

// ----- Views held by modifiers -----

// A message that clears itself a moment after it appeared, as the app's toast does.
ui::View message(ui::Binding<std::optional<std::string>> text) {
  const std::optional<std::string> shown = text.get();
  if (!shown) return ui::Empty();
  return ui::Text(*shown).accessibilityAnnouncement().padding(10).background(ui::Paint::thinMaterial, ui::Capsule()).task(*shown, [text]() -> platform::Async<void> {
    co_await platform::sleep(300ms);
    text.set(std::nullopt);
  });
}

class MessageInOverlay : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack({ui::Button("Save", [this] { message_ = std::string("Saved"); })})
        .frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity})
        .overlay(message(ui::bind(message_)), ui::Align::bottom);
  }

 private:
  ui::State<std::optional<std::string>> message_;
};

// Says whether its task ran, its appear hook ran and the environment reached it.
class Lives : public ui::Screen {
 public:
  explicit Lives(std::string name) : name_(std::move(name)) {}
  ui::View body() override {
    return ui::EnvironmentReader([this](const ui::Environment& env) {
             const bool read = env.colorScheme == ui::ColorScheme::light || env.colorScheme == ui::ColorScheme::dark;
             return ui::Text(name_ + (*ran_ && *appeared_ && read ? " lives" : " is not resolved"));
           })
        .task([this]() -> platform::Async<void> {
          ran_ = true;
          co_return;
        })
        .onAppear([this] { appeared_ = true; });
  }

 private:
  std::string name_;
  ui::State<bool> ran_ = false, appeared_ = false;
};

ui::View heldViews() {
  auto box = [] { return ui::Text(" ").frame(240, 30); };
  return ui::List({
      ui::Section(ui::make<Lives>("Header"), {
                                                 box().overlay(ui::make<Lives>("Overlay")),
                                                 box().background(ui::make<Lives>("Background")),
                                                 ui::Text(" ").listRowBackground(ui::make<Lives>("Row background")),
                                             }),
      ui::Menu(ui::make<Lives>("Menu label"), {ui::Button("Item")}),
  });
}

// A long list under a message that stays until its button is tapped again, floating over the
// list's foot as the app's toast does.
class MessageOverAList : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> rows{ui::Button(*message_ ? "Hide" : "Show", [this] {
      message_ = *message_ ? std::nullopt : std::optional<std::string>("Renamed");
    })};
    for (int i = 1; i <= 30; ++i) rows.push_back(ui::Text("Row " + std::to_string(i)));
    rows.push_back(ui::Button("Delete Drive", ui::Role::destructive, [] {}));
    std::optional<std::string> shown = *message_;
    ui::View message = shown ? ui::Text(*shown)
                                   .accessibilityAnnouncement()
                                   .padding(ui::Edge::horizontal, 16)
                                   .padding(ui::Edge::vertical, 10)
                                   .background(ui::Paint::thinMaterial, ui::Capsule())
                                   .padding(ui::Edge::bottom, 24)
                             : ui::Empty();
    return ui::List({ui::Section(ui::View(), std::move(rows), ui::Text("Deleting removes the drive for good."))})
        .overlay(std::move(message), ui::Align::bottom);
  }

 private:
  ui::State<std::optional<std::string>> message_;
};

std::vector<Case> heldCases() {
  return {
      {"overlay-message-goes-away", "a message in an overlay clears itself: the overlay's task runs",
       ui::make<MessageInOverlay>()},
      {"held-views-live", "views held by overlays, backgrounds, headers and labels run their tasks and hooks and read the environment",
       heldViews()},
      {"message-leaves-a-lists-end-in-view",
       "a message floating over a list's foot leaves its last rows room to scroll clear of it",
       ui::make<MessageOverAList>()},
  };
}

// ----- Controls in use -----

// Renders again and again, as a window whose store polls does: a tick every 40 ms, shown.
ui::View ticking(ui::State<int>& ticks) {
  return ui::Text("Tick " + std::to_string(*ticks)).task([&ticks]() -> platform::Async<void> {
    for (;;) {
      co_await platform::sleep(40ms);
      ticks = *ticks + 1;
    }
  });
}

// A slider whose label shows the value the app has while the person slides.
class SliderLabel : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack(ui::Align::leading, 12,
                      {ui::Text(fmt::format("Level {:.0f}", *level_)), ui::Slider(ui::bind(level_), 0, 100, 1).accessibilityLabel("Level")})
        .padding();
  }

 private:
  ui::State<double> level_ = 50;
};

// A slider whose app keeps its saved value until the slide ends (a setting sent on release),
// in a window that renders again every frame: each render carries the saved value.
class SliderUnderRenders : public ui::Screen {
 public:
  ui::View body() override {
    ui::Binding<double> value([this] { return *saved_; }, [this](double v) { draft_ = v; });
    return ui::VStack(ui::Align::leading, 12,
                      {ticking(ticks_), ui::Text(fmt::format("Draft {:.0f}", *draft_)),
                       ui::Text(fmt::format("Saved {:.0f}", *saved_)),
                       ui::Slider(value, 0, 100, 1, [this](bool editing) {
                         if (!editing) saved_ = *draft_;
                       }).accessibilityLabel("Level")})
        .padding();
  }

 private:
  ui::State<int> ticks_ = 0;
  ui::State<double> saved_ = 50, draft_ = 50;
};

// A field in a window that renders again every frame.
class FieldUnderRenders : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack(ui::Align::leading, 12,
                      {ticking(ticks_), ui::TextField("Name", ui::bind(name_)), ui::Text("Typed: " + *name_)})
        .padding();
  }

 private:
  ui::State<int> ticks_ = 0;
  ui::State<std::string> name_;
};

// Three fields kept in the order of what they hold: typing in one can move it above the others.
class SortedFields : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<std::pair<std::string, ui::State<std::string>*>> fields{{"Kiwi", &kiwi_}, {"Mango", &mango_}, {"Plum", &plum_}};
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return **a.second < **b.second; });
    std::string order;
    for (const auto& f : fields) order += (order.empty() ? "" : ", ") + f.first;
    return ui::VStack(ui::Align::leading, 12,
                      {ui::ForEach(fields, [](const auto& f) { return f.first; },
                                   [](const auto& f) { return ui::TextField(f.first, ui::bind(*f.second)); }),
                       ui::Text("Order: " + order)})
        .padding();
  }

 private:
  ui::State<std::string> kiwi_ = std::string("k"), mango_ = std::string("m"), plum_ = std::string("p");
};

// A settings page that reloads while its slider is held: each reload shows a notice above the
// rows or takes it away, so what follows shifts, and carries the saved value again. The saved
// value changes a second after the slide ends, as a device's reply does.
class SliderThroughReloads : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> rows;
    if (*reloads_ % 2) rows.push_back(ui::Section(ui::View(), {ui::Text("Reloaded")}));
    ui::Binding<double> value([this] { return *shown_; }, [this](double v) {
      shown_ = v;
      slidTo_ = v;
    });
    rows.push_back(ui::Section(ui::Text("Power"),
                               {ui::Text(fmt::format("Reloads {}, commits {}, saved {:.0f}", *reloads_, *commits_, *saved_)),
                                ui::Slider(value, 0, 100, 1,
                                           [this](bool editing) {
                                             held_ = editing;
                                             if (editing) return;
                                             // What the person let go at, whatever a reload
                                             // showed meanwhile, as the settings slider keeps it.
                                             shown_ = slidTo_;
                                             commits_ = *commits_ + 1;
                                             spawnTask([this, v = slidTo_]() -> platform::Async<void> {
                                               co_await platform::sleep(1s);
                                               saved_ = v;
                                               shown_ = v;
                                             });
                                           })
                                    .accessibilityLabel("Sleep When Parked")})
                       .id("power"));
    // Reloads come while the thumb is held (another tab's change, a poll).
    return ui::List(std::move(rows)).task(*held_, [this]() -> platform::Async<void> {
      while (*held_) {
        co_await platform::sleep(60ms);
        reloads_ = *reloads_ + 1;
        shown_ = *saved_;  // the reloaded page's value
      }
    });
  }

 private:
  ui::State<bool> held_ = false;
  ui::State<int> reloads_ = 0, commits_ = 0;
  ui::State<double> saved_ = 50, shown_ = 50;
  double slidTo_ = 50;
};

// The car's temperature: a stepper at each of its bounds and one between them.
class TemperatureSteppers : public ui::Screen {
 public:
  ui::View body() override {
    auto stepper = [](const char* name, ui::State<double>& t) {
      return ui::HStack({ui::Text(fmt::format("{} {:.0f}", name, *t)), ui::Spacer(),
                         ui::Stepper(name, ui::bind(t), 62, 82, 1).labelsHidden().fixedSize().accessibilityIdentifier(name)});
    };
    return ui::VStack(ui::Align::leading, 12, {stepper("Low", low_), stepper("High", high_), stepper("Middle", middle_)}).padding();
  }

 private:
  ui::State<double> low_ = 62, high_ = 82, middle_ = 70;
};

// A camera chosen in a segmented picker and a sound pack in an inline one, with a button between.
class Choices : public ui::Screen {
 public:
  ui::View body() override {
    const std::vector<std::string> cameras{"Cabin", "Wide road", "Road"}, packs{"Classic", "Retro Arcade", "Soft Chime"};
    auto options = [](const std::vector<std::string>& titles) {
      std::vector<ui::View> out;
      for (std::size_t i = 0; i < titles.size(); ++i) out.push_back(ui::Text(titles[i]).tag(static_cast<int>(i)));
      return out;
    };
    return ui::VStack(ui::Align::leading, 12,
                      {ui::Picker("Camera", ui::bind(camera_), options(cameras)).pickerStyle("segmented"),
                       ui::Text("Camera " + cameras[*camera_]), ui::Button("After the cameras", [] {}),
                       ui::Picker("Pack", ui::bind(pack_), options(packs)).pickerStyle("inline"), ui::Text("Pack " + packs[*pack_])})
        .padding();
  }

 private:
  ui::State<int> camera_ = 1, pack_ = 0;
};

// A button that renders move while it is pressed, as a saved change grows the row above it
// (its reset menu comes): let go where it was pressed, it is still tapped.
class ButtonMovedUnderThePress : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack({ui::Button(*shifting_ ? "Stop" : "Shift", [this] { shifting_ = !*shifting_; }),
                       ui::Text("Moves " + std::to_string(*moves_)).frame(ui::Frame{.height = *moves_ % 2 ? 50.0 : 30.0}),
                       ui::Button("Recalibrate", [this] { taps_ = *taps_ + 1; }),
                       ui::Text("Taps " + std::to_string(*taps_))})
        .task(*shifting_, [this]() -> platform::Async<void> {
          while (*shifting_) {
            co_await platform::sleep(300ms);
            if (*shifting_) moves_ = *moves_ + 1;
          }
        });
  }

 private:
  ui::State<bool> shifting_ = false;
  ui::State<int> moves_ = 0, taps_ = 0;
};

std::vector<Case> controlCases() {
  return {
      {"choices-answer-the-arrows",
       "a segmented or inline picker is one stop of Tab, on its chosen option, and the arrows, Home and End choose another",
       ui::make<Choices>()},
      {"press-stays-with-the-button-a-render-moves",
       "a button a render moves a little while it is pressed is tapped when let go where it was pressed; "
       "a pointer taken away taps nothing",
       ui::make<ButtonMovedUnderThePress>()},
      {"slider-held-through-a-reload",
       "a slider held while its page reloads keeps its element and the person's value; let go, it is committed once",
       ui::make<SliderThroughReloads>()},
      {"stepper-shows-its-end-disabled", "a stepper at a bound shows that end disabled, and enabled again once it moves away",
       ui::make<TemperatureSteppers>()},
      {"slider-label-follows-the-thumb", "a slider's value reaches the app while it slides, so its label follows the thumb",
       ui::make<SliderLabel>()},
      {"slider-held-keeps-its-value-under-renders",
       "renders during a slide leave the thumb where the finger is; the slide ends with that value",
       ui::make<SliderUnderRenders>()},
      {"field-keeps-its-typing-under-renders", "renders while a field is typed into leave what was typed",
       ui::make<FieldUnderRenders>()},
      {"field-moved-by-the-app-keeps-its-typing",
       "a field the app moves while it is typed into keeps the focus, the caret and what was typed",
       ui::make<SortedFields>()},
  };
}

// ----- Lists and grids -----

// A row with a control at its trailing edge and swipe actions on both edges.
class SwipeRow : public ui::Screen {
 public:
  ui::View body() override {
    return ui::List({ui::HStack({ui::Text(*deleted_ ? "Deleted" : "Drive to work"), ui::Spacer(),
                                 ui::Button("Open", [this] { opened_ = *opened_ + 1; }).buttonStyle("bordered")})
                         .swipeActions({ui::Button("Delete", ui::Role::destructive, [this] { deleted_ = true; })})
                         .swipeActions({ui::Button("Pin", [this] { pinned_ = *pinned_ + 1; })}, "leading"),
                     ui::Text("Opened " + std::to_string(*opened_) + ", pinned " + std::to_string(*pinned_))});
  }

 private:
  ui::State<bool> deleted_ = false;
  ui::State<int> opened_ = 0;
  ui::State<int> pinned_ = 0;
};

// 400 tiles in a scrolling grid; each tile's task counts itself, as a thumbnail's download would.
class ManyTiles : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> cells;
    for (int i = 0; i < 400; ++i)
      cells.push_back(ui::Text("Tile " + std::to_string(i))
                          .frame(ui::Frame{.maxWidth = ui::infinity})
                          .frame(ui::Frame{.height = 120})
                          .background(ui::Color::teal.withOpacity(0.3))
                          .task([this]() -> platform::Async<void> {
                            started_ = *started_ + 1;
                            co_return;
                          })
                          .id("tile-" + std::to_string(i)));
    ui::GridItem column = ui::GridItem::adaptive(160);
    return ui::VStack(ui::Align::leading, 0,
                      {ui::Text("Started " + std::to_string(*started_)).accessibilityIdentifier("started").padding(),
                       ui::ScrollView({ui::LazyVGrid({column}, ui::Align::center, 12, std::move(cells)).padding(16)})});
  }

 private:
  ui::State<int> started_ = 0;
};

// Rows that each hold one control, as the Drives tab and the settings show them: a drive's link
// with its two lines, a page's link, a button and a setting's button above its reason, a switch
// and a picker; and a row whose switch stands beside a button, which stays two targets.
class OneControlRows : public ui::Screen {
 public:
  ui::View body() override {
    auto count = [this](const char* what) {
      return [this, what] { tapped_ = std::string(what) + " " + std::to_string(++taps_[what]); };
    };
    return ui::NavigationStack(
        ui::List({ui::Section("Drives", {ui::NavigationLink(Drive{7}, ui::VStack(ui::Align::leading, 6,
                                                                                   {ui::Text("Drive 0007").font(ui::Font::headline),
                                                                                    ui::Text("\u2248 5 min \u00b7 5 segments")
                                                                                        .font(ui::Font::caption)})
                                                                           .padding(ui::Edge::vertical, 2))}),
                  ui::Section("Settings", {ui::NavigationLink("Device & System", Segment{2}),
                                           ui::Button("Reset calibration", count("Reset")),
                                           ui::VStack(ui::Align::leading, 6,
                                                      {ui::Button("Reboot", count("Reboot")),
                                                       ui::Text("Reboots the zavod at once.").font(ui::Font::footnote)})}),
                  ui::Section(ui::View(), {ui::HStack({ui::Toggle("Chime", ui::bind(chime_)).labelsHidden(),
                                                       ui::Button("Play", count("Play"))}),
                                           ui::Text("Tapped " + *tapped_)}),
                  ui::Section("Controls", {ui::Toggle("Share location", ui::bind(share_)),
                                           ui::Picker("Units", ui::bind(units_), {ui::Text("Metric").tag(0), ui::Text("Imperial").tag(1)})})})
            .navigationTitle("Rows")
            .navigationDestination<Drive>([](const Drive& d) { return ui::Text(fmt::format("Drive {} shown", d.number)).navigationTitle("Drive"); })
            .navigationDestination<Segment>([](const Segment&) { return ui::Text("Page shown").navigationTitle("Device & System"); }));
  }

 private:
  ui::State<std::string> tapped_ = std::string("nothing");
  ui::State<bool> chime_ = false, share_ = false;
  ui::State<int> units_ = 0;
  std::map<std::string, int> taps_;
};

std::vector<Case> listCases() {
  return {
      {"row-is-one-target",
       "a row that holds one control is that control between its separators: a tap at its edges, on its last pixel row too, does it, a "
       "switch's and a picker's as well; a row of two stays two",
       ui::make<OneControlRows>()},
      {"swipe-actions-need-a-drag",
       "a row's swipe actions come out on a drag, not under a pointer passing over it, each on its own edge",
       ui::make<SwipeRow>()},
      {"lazy-grid-builds-near-the-view", "a lazy grid builds and starts only the cells near what shows, and the rest as it scrolls",
       ui::make<ManyTiles>()},
  };
}

// ----- Maps -----

// A live map that follows the user until the person moves it, and a button that follows again,
// as the Navigate tab's Recentre does. "Ping" lets a script know the app has read every event
// the page sent before it.
class FollowingMap : public ui::Screen {
 public:
  ui::View body() override {
    ui::Binding<ui::MapCamera> camera([this] { return *camera_; },
                                      [this](ui::MapCamera moved) {
                                        camera_ = moved;
                                        follow_ = std::string("none");
                                      });
    return ui::VStack(
        {ui::Map(camera, {ui::UserAnnotation(*user_, std::nullopt).id("user")}, *follow_)
             .mapTiles("")
             .frame(ui::Frame{.height = 420}),
         ui::HStack({ui::Button("Follow", [this] { follow_ = std::string("userLocation"); }),
                     // The user's next fix: the camera goes with it while following.
                     ui::Button("Step", [this] {
                       user_ = ui::Coordinate{user_->latitude + 0.0003, user_->longitude};
                       if (*follow_ == "userLocation") camera_ = ui::MapCamera{*user_, camera_->distance};
                     }),
                     ui::Button("Ping", [this] { pings_ = *pings_ + 1; })}),
         ui::Text("Follows " + *follow_ + ", pings " + std::to_string(*pings_))});
  }

 private:
  ui::State<ui::Coordinate> user_ = ui::Coordinate{37.7955, -122.3937};
  ui::State<ui::MapCamera> camera_ = ui::MapCamera{*user_, 2000};
  ui::State<std::string> follow_ = std::string("none");
  ui::State<int> pings_ = 0;
};

std::vector<Case> mapCases() {
  static constexpr ui::Coordinate ferry{37.7955, -122.3937};
  return {
      {"map-without-tiles-follows-the-scheme",
       "a map with no tiles set is drawn on the scheme's ground, its note readable on it, light and dark",
       ui::Map(ui::constant(ui::MapCamera{ferry, 2000}), {}, "none")
           .mapTiles("")
           .frame(ui::Frame{.height = 420})},
      {"app-camera-wins-over-a-glide",
       "a camera the app sets (following the user again) wins over the person's flick still gliding",
       ui::make<FollowingMap>()},
      {"glide-wins-over-the-follow",
       "while the map follows the user, the person's drag or flick still gliding goes on past the user's next fix and stops the following",
       ui::make<FollowingMap>()},
  };
}

// ----- Arrangements, controls and dialogs as drawn -----

// A drive's chips: one row where it fits, else a column.
ui::View chips(const std::string& name) {
  std::vector<ui::View> group{ui::Label("Small", "cpu"), ui::Label("2 distracted", "eye"),
                              ui::Label("1 unresponsive", "exclamationmark.triangle")};
  return ui::ViewThatFits("horizontal", {ui::HStack(ui::Align::center, 12, group), ui::VStack(ui::Align::leading, 6, group)})
      .font(ui::Font::caption)
      .accessibilityIdentifier(name);
}

ui::View arrangements() {
  return ui::VStack(ui::Align::leading, 16,
                    {ui::Text("Narrow"), chips("narrow").frame(ui::Frame{.width = 150, .alignment = ui::Align::leading}),
                     ui::Text("Wide"), chips("wide")})
      .padding()
      .frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity, .alignment = ui::Align::topLeading});
}

ui::View buttons() {
  return ui::VStack(ui::Align::center, 16,
                    {ui::Button(ui::Label("1 Minute", "play.fill"), [] {}).buttonStyle("borderedProminent").accessibilityIdentifier("filled"),
                     ui::Button(ui::Label("Take snapshot", "camera"), [] {}).buttonStyle("glassProminent").accessibilityIdentifier("glass-filled"),
                     ui::Button(ui::Label("Cancel", "stop.fill"), ui::Role::destructive, [] {}).buttonStyle("glass").accessibilityIdentifier("destructive"),
                     ui::Button(ui::Label("Open", "arrow.up.right"), [] {}).buttonStyle("bordered").accessibilityIdentifier("bordered")})
      .padding()
      .tint(ui::Color::pink);
}

// A screen under the app's tint with a menu and a confirmation dialog of the same items.
class TintedChoices : public ui::Screen {
 public:
  ui::View body() override {
    auto items = [] {
      return std::vector<ui::View>{ui::Button(ui::Label("Use as driving model", "steeringwheel"), [] {}),
                                   ui::Button(ui::Label("Add to favourites", "star"), [] {})};
    };
    std::vector<ui::View> menuItems = items();
    menuItems.push_back(ui::Text("Needs a GPU"));
    return ui::VStack(ui::Align::leading, 16,
                      {ui::HStack({ui::Spacer(), ui::Menu(ui::Label("More", "ellipsis.circle"), std::move(menuItems))}),
                       ui::Button("Ask", [this] { asking_ = true; }).accessibilityIdentifier("ask")})
        .padding()
        .confirmationDialog("Use Small?", ui::bind(asking_), true, items())
        .tint(ui::Color::pink);
  }

 private:
  ui::State<bool> asking_ = false;
};

// A message on a material over stripes of the primary colour, the worst case for what shows
// through.
ui::View materialOverStripes() {
  std::vector<ui::View> stripes;
  for (int i = 0; i < 40; ++i) stripes.push_back(ui::Rectangle().fill(i % 2 ? ui::Paint(ui::Color::clear) : ui::Paint(ui::Color::primary)).frame(ui::Frame{.height = 3}));
  return ui::ZStack(ui::Align::center,
                    {ui::VStack(ui::Align::center, 0, std::move(stripes)).frame(ui::Frame{.maxWidth = ui::infinity}),
                     ui::Text("Drive excluded from stats")
                         .font(ui::Font::callout)
                         .accessibilityIdentifier("message")
                         .padding(ui::Edge::horizontal, 16)
                         .padding(ui::Edge::vertical, 10)
                         .background(ui::Paint::thinMaterial, ui::Capsule())
                         .accessibilityIdentifier("toast")});
}

// A device's garbage in a chart: huge and missing values among good ones, absurd axis marks.
ui::View garbageChart() {
  std::vector<ui::ChartPoint> points;
  for (int i = 0; i < 30; ++i)
    points.push_back({-30.0 + i, i % 6 == 0 ? (i % 12 ? 1e308 : -1e308) : i % 7 == 0 ? std::nan("") : std::sin(i / 3.0)});
  return ui::Chart({ui::LineSeries("Steering", points), ui::BarMark({"t", 1e308}, {"v", -1e308})})
      .chartXScale(-30, 0)
      .chartYAxisMarks({{1e308, "1e308"}, {0, "0"}, {1, std::string(200, '0')}})
      .frame(ui::Frame{.height = 190, .maxWidth = ui::infinity})
      .padding()
      .accessibilityIdentifier("chart");
}

// A live plot's frame: the last 30 s with a mark, each a grid line and a label, every 10 s.
ui::View markedChart() {
  std::vector<ui::ChartPoint> points;
  for (int i = 0; i <= 30; ++i) points.push_back({-30.0 + i, std::sin(i / 4.0)});
  return ui::Chart({ui::LineSeries("Steering", points)})
      .chartXScale(-30, 0)
      .chartXAxisMarks({{-30, "-30s"}, {-20, "-20s"}, {-10, "-10s"}, {0, "now"}})
      .frame(ui::Frame{.height = 190, .maxWidth = ui::infinity})
      .padding()
      .accessibilityIdentifier("chart");
}

// A line of text at each weight, named by it.
ui::View textWeights() {
  std::vector<ui::View> lines;
  for (const char* weight : {ui::Weight::ultraLight, ui::Weight::thin, ui::Weight::light, ui::Weight::regular, ui::Weight::medium,
                             ui::Weight::semibold, ui::Weight::bold, ui::Weight::heavy, ui::Weight::black})
    lines.push_back(ui::Text(fmt::format("Speed 88 km/h {}", weight)).weight(weight).accessibilityIdentifier(weight));
  return ui::VStack(ui::Align::leading, 8, std::move(lines)).padding();
}

// Menus in the last rows of cards: a drive's stats menu, a setting's reset, a model's actions
// (a divider before Delete, as on a model's row); a filter above the stack; what was chosen is
// written beside the filter.
class MenusInCards : public ui::Screen {
 public:
  ui::View body() override {
    auto choose = [this](std::string what) { return [this, what] { chosen_ = what; }; };
    auto card = [&](const std::string& title, const std::string& menu, std::vector<std::string> items) {
      std::vector<ui::View> buttons;
      for (const auto& item : items) buttons.push_back(item == "-" ? ui::Divider() : ui::Button(item, choose(item)));
      return ui::Section(ui::Text(title), {ui::Text(title + " first row"),
                                           ui::HStack({ui::Text(title + " last row"), ui::Spacer(), ui::Menu(menu, std::move(buttons))})});
    };
    return ui::VStack(
        ui::Align::leading, 0,
        {ui::HStack({ui::Text("Chose " + *chosen_), ui::Spacer(),
                     ui::Menu("Filter", {ui::Button("All drives", choose("All drives")), ui::Button("Preserved", choose("Preserved"))})})
             .padding(),
         ui::NavigationStack(ui::List({ui::Section(ui::View(), {ui::NavigationLink("Details", Drive{7})}),
                                       card("Stats", "Drive stats", {"Ignore in stats", "Include in stats"}),
                                       card("Power", "Sleep When Parked", {"Reset to default"}),
                                       ui::Section(ui::Text("Spacer"), {ui::Text(" ").frame(ui::Frame{.height = 300})}),
                                       card("Models", "Model actions", {"Use", "Stop Using", "-", "Delete"})})
                                 .navigationTitle("Cards")
                                 .navigationBarTitleDisplayMode("inline")
                                 .navigationDestination<Drive>([](const Drive& d) {
                                   return ui::Text(fmt::format("Drive {} shown", d.number)).navigationTitle("Details");
                                 }))});
  }

 private:
  ui::State<std::string> chosen_ = std::string("nothing");
};

// A pushed screen whose title runs long, with a star in its toolbar, and a name row as long.
ui::View longTitle() {
  const std::string name = "Weekend trip to the lake house with the whole family, the dog and two bikes on the roof rack";
  return ui::NavigationStack(ui::Form({ui::Section(ui::View(), {ui::LabeledContent("Name", name), ui::LabeledContent("Distance", "12.4 km")})})
                                 .navigationTitle(name)
                                 .navigationBarTitleDisplayMode("inline")
                                 .toolbar({ui::ToolbarItem("topBarTrailing",
                                                           ui::Button(ui::Label("Preserve", "star"), [] {}).labelStyle("iconOnly").accessibilityIdentifier("star"))}));
}

// What peers send, as they send it: a value with a right-to-left override, a mode name of
// 10,000 characters, and a setting's value of 1e308.
ui::View peerTexts() {
  const std::string override = "\u202E";
  return ui::VStack(ui::Align::leading, 12,
                    {ui::HStack({ui::Text("Trunk"), ui::Text(override + "Open").accessibilityIdentifier("open")}),
                     ui::HStack(ui::Align::center, std::nullopt,
                                {ui::Label("Engine Running", "engine.combustion.fill").font(ui::Font::headline).accessibilityIdentifier("state"),
                                 ui::Spacer(),
                                 ui::Text(std::string(10000, 'M'))
                                     .font(ui::Font::caption.designed(ui::Design::monospaced))
                                     .padding(ui::Edge::horizontal, 8)
                                     .background(ui::Paint(ui::Color::gray.withOpacity(0.2)), ui::Capsule())
                                     .accessibilityIdentifier("badge")})
                         .padding()
                         .background(ui::Paint(ui::Color::gray.withOpacity(0.1)), ui::RoundedRectangle(16))
                         .accessibilityIdentifier("hero"),
                     ui::Text(ui::format::number(1e308, 0).value_or("\u2013")).accessibilityIdentifier("huge")})
      .padding()
      .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading});
}

std::vector<Case> drawnCases() {
  return {
      {"menu-floats-above-its-card",
       "a menu in a card's last row floats above every container, inside the window, upward where there is no room below",
       ui::make<MenusInCards>()},
      {"one-menu-opens-at-a-time", "one menu is open at a time; a tap outside, Escape, scrolling and a navigation close it",
       ui::make<MenusInCards>()},
      {"long-title-keeps-its-toolbar", "a long inline title is cut with an ellipsis and its toolbar items stay in view; a row's label keeps its line",
       longTitle()},
      {"peer-text-keeps-to-itself",
       "a peer's text is isolated from its neighbours' direction, a huge one is bounded and a huge number written short",
       peerTexts()},
      {"view-that-fits-falls-back-to-a-column",
       "the first arrangement that fits the width offered shows, else the next; it is chosen again when the width changes",
       arrangements()},
      {"linear-progress-without-a-fraction-moves", "a linear progress view without a fraction is a bar whose fill keeps moving",
       ui::VStack(ui::Align::leading, 12, {ui::Text("Preparing"), ui::ProgressView().progressViewStyle("linear").accessibilityIdentifier("bar")})
           .padding()},
      {"button-label-takes-its-foreground", "a button's label symbol is drawn in the button's foreground, not in the tint it sits on",
       buttons()},
      {"dialogs-and-menus-take-the-tint", "dialogs and menus take the app's tint and align their items alike",
       ui::make<TintedChoices>()},
      {"material-keeps-its-text-readable", "a material keeps its text readable over any content, light and dark, blurred or not",
       materialOverStripes()},
      {"chart-of-garbage-still-draws", "a chart of values that are not sane leaves them out and draws the rest, without errors",
       garbageChart()},
      {"chart-axis-marks-draw-grid-lines", "each axis mark a chart is given draws a grid line across the plot under its label",
       markedChart()},
      {"text-set-in-its-own-face", "text is set in the system face at the weight asked for, at every weight there is",
       textWeights()},
  };
}

// ----- The window -----

// A stack of drives with a sheet, as the Drives tab has: the browser's Back and Forward walk it.
class HistoryOfDrives : public ui::Screen {
 public:
  ui::View body() override {
    return ui::NavigationStack(
               ui::List({ui::NavigationLink("Drive 1", Drive{1}), ui::NavigationLink("Drive 2", Drive{2}),
                         ui::Button("Filters", [this] { filters_ = true; })})
                   .navigationTitle("Drives")
                   .navigationDestination<Drive>([](const Drive& d) {
                     return ui::List({ui::NavigationLink("Segment 1", Segment{1})}).navigationTitle(fmt::format("Drive {}", d.number));
                   })
                   .navigationDestination<Segment>([](const Segment& s) {
                     return ui::Text(fmt::format("Segment {} shown", s.number)).navigationTitle("Segment");
                   }))
        .sheet(ui::bind(filters_), [] {
          return ui::NavigationStack(
              ui::List({ui::NavigationLink("Sort order", Segment{9})})
                  .navigationTitle("Filters")
                  .navigationDestination<Segment>([](const Segment&) { return ui::Text("Sort order shown").navigationTitle("Sort"); }));
        });
  }

 private:
  ui::State<bool> filters_ = false;
};

// A sheet of each kind: one a swipe closes, one whose content refuses it.
class SheetsToDrag : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack(ui::Align::leading, 12,
                      {ui::Button("Open", [this] { open_ = true; }), ui::Button("Open locked", [this] { locked_ = true; }),
                       ui::Text(fmt::format("Closed {}", *closed_))})
        .padding()
        .frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity, .alignment = ui::Align::topLeading})
        .sheet(ui::bind(open_), [] { return ui::Text("Connection").padding().frame(ui::Frame{.maxWidth = ui::infinity}); },
               [this] { closed_ = *closed_ + 1; })
        .sheet(ui::bind(locked_), [this] {
          return ui::VStack({ui::Text("Saving"), ui::Button("Done", [this] { locked_ = false; })}).padding().interactiveDismissDisabled();
        });
  }

 private:
  ui::State<bool> open_ = false, locked_ = false;
  ui::State<int> closed_ = 0;
};

// A live map shown and taken away again, as a visit to the Navigate tab and back does.
class MapVisits : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> layers;
    for (int i = 0; i < 40; ++i)
      layers.push_back(ui::Marker(fmt::format("Stop {}", i), "mappin", {37.79 + i * 0.001, -122.39}).id(fmt::format("stop-{}", i)));
    return ui::VStack({ui::Button(*shown_ ? "Leave" : "Visit", [this] {
                         shown_ = !*shown_;
                         visits_ = *visits_ + (*shown_ ? 1 : 0);
                       }),
                       ui::Text(fmt::format("Visits {}", *visits_)),
                       *shown_ ? ui::Map(ui::Binding<ui::MapCamera>([this] { return camera_; }, [this](ui::MapCamera c) { camera_ = c; }),
                                         std::move(layers), "none").mapTiles("").frame(ui::Frame{.height = 300}) : ui::View(ui::Empty())});
  }

 private:
  ui::MapCamera camera_{{37.79, -122.39}, 4000};
  ui::State<bool> shown_ = false;
  ui::State<int> visits_ = 0;
};

// A counter and a field, for taps and typing made while the page is cut off from the app or its
// line stalls.
class TapsWhileAway : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack(ui::Align::leading, 12,
                      {ui::Button("Count", [this] { taps_ = *taps_ + 1; }), ui::Text(fmt::format("Taps {}", *taps_)),
                       ui::TextField("Note", ui::bind(note_)), ui::Text("Note: " + *note_)})
        .padding();
  }

 private:
  ui::State<int> taps_ = 0;
  ui::State<std::string> note_ = std::string();
};

// A car's setup, as the Elantra tab has it: Connect, at the foot of the screen, opens a sheet
// whose Save (or Return in its field, its default action) stores the token and closes it, and the
// button that opened it gives way to another at the head ("Online").
class SetupSheet : public ui::Screen {
 public:
  ui::View body() override {
    const bool saved = !saved_->empty();
    auto open = [this] { open_ = true; };
    return ui::VStack(ui::Align::leading, 12,
                      {ui::HStack({ui::Text(saved ? "Saved " + *saved_ : std::string("Not set up")),
                                   ui::If(saved, [&] { return ui::Button("Online", open); })}),
                       ui::Button("Lock", [] {}), ui::If(!saved, [&] { return ui::Button("Connect", open); })})
        .padding()
        .sheet(ui::bind(open_), [this] {
          return ui::NavigationStack(
              ui::Form({ui::Section("Car Server", {ui::SecureField("UI Token", ui::bind(token_))}),
                        ui::Section(ui::View(), {ui::Button("Save", [this] {
                                                   saved_ = *token_;
                                                   open_ = false;
                                                 })
                                                     .disabled(token_->empty())
                                                     .keyboardShortcut("defaultAction")})})
                  .navigationTitle("Car Setup")
                  .navigationBarTitleDisplayMode("inline")
                  .toolbar({ui::ToolbarItem("cancellationAction", ui::Button("Cancel", [this] { open_ = false; }))}));
        });
  }

 private:
  ui::State<bool> open_ = false;
  ui::State<std::string> token_, saved_;
};

// The app's five tabs, for what is drawn while the app is away.
ui::View fiveTabs() {
  std::vector<ui::View> tabs;
  for (const char* name : {"Drive", "Elantra", "Navigate", "Drives", "Tools"})
    tabs.push_back(ui::Tab(name, "circle", ui::Text(std::string(name) + " content")));
  return ui::TabView(std::move(tabs));
}

// What a phone's window shows at the top of its tabs, as the Drive and Elantra tabs have it: a
// wordmark beside a settings button and the link's state, a title beside its state, a row of an
// icon and a long state, three small tiles and a strip of pills; and, as a tool's card has it, a
// long state beside a short pill, a list's row of a title held to one line beside its figure, a
// search field with a long hint beside its Cancel, and a note naming command-line options; to
// be read in a window narrower than any phone's (one at 200 % zoom).
ui::View pill(std::string text, std::string symbol) {
  return ui::Label(ui::Text(std::move(text)).lineLimit(1), ui::Image(std::move(symbol)))
      .font(ui::Font::subheadline)
      .weight(ui::Weight::semibold)
      .padding(ui::Edge::horizontal, 12)
      .padding(ui::Edge::vertical, 7)
      .background(ui::Paint::glass, ui::Capsule());
}

// A pill made as a stack of its symbol and its words, as the tools draw one.
ui::View stackedPill(std::string text, std::optional<std::string> symbol) {
  std::vector<ui::View> items;
  if (symbol) items.push_back(ui::Image(std::move(*symbol)));
  items.push_back(ui::Text(std::move(text)));
  return ui::HStack(ui::Align::center, 4, std::move(items))
      .font(ui::Font::caption.weighted(ui::Weight::semibold))
      .padding(ui::Edge::horizontal, 8)
      .padding(ui::Edge::vertical, 3)
      .background(ui::Paint(ui::Color::orange.withOpacity(0.15)), ui::Capsule());
}

ui::View tile(std::string title, std::string value) {
  return ui::VStack(ui::Align::leading, 2,
                    {ui::Text(std::move(title)).font(ui::Font::caption2).foregroundStyle(ui::Paint::secondary),
                     ui::Text(std::move(value)).font(ui::Font::footnote).weight(ui::Weight::semibold).lineLimit(1)})
      .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading})
      .padding(8)
      .background(ui::Paint(ui::Color::secondary.withOpacity(0.1)), ui::RoundedRectangle(12));
}

// Rows as a phone's screens hold them: a switch's row of an icon and a long title over its
// state, a labelled figure with a long title and a long value, tiles of large figures sharing a
// grid's row, a segmented picker of long titles and a plot with its marks.
ui::View phoneRows() {
  auto off = ui::Binding<bool>([] { return false; }, [](bool) {});
  auto first = ui::Binding<int>([] { return 0; }, [](int) {});
  std::vector<ui::View> choices;
  for (const char* title : {"Off", "USB computer", "iPhone / iPad"}) choices.push_back(ui::Text(title).tag(static_cast<int>(choices.size())));
  auto figure = [](std::string title, std::string value) {
    return ui::VStack(ui::Align::leading, 4,
                      {ui::Text(std::move(title)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary),
                       ui::Text(std::move(value)).font(ui::Font::system(30)).weight(ui::Weight::bold).lineLimit(1)})
        .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading})
        .padding(12)
        .background(ui::Paint(ui::Color::secondary.withOpacity(0.1)), ui::RoundedRectangle(12));
  };
  return ui::VStack(ui::Align::leading, 16,
                    {ui::Toggle(ui::HStack(ui::Align::center, 12,
                                           {ui::Image("location.fill").frame(36, 36),
                                            ui::VStack(ui::Align::leading, 2,
                                                       {ui::Text("Share phone location").weight(ui::Weight::medium),
                                                        ui::Text("Off").font(ui::Font::footnote).lineLimit(2)}),
                                            ui::Spacer()}),
                                off),
                     ui::LabeledContent("Longitudinal control", ui::Text("HYUNDAI_ELANTRA_2021")),
                     ui::LazyVGrid({ui::GridItem::flexible(), ui::GridItem::flexible()}, ui::Align::center, 10,
                                   {figure("Odometer", "12408"), figure("Ignition", "off")}),
                     ui::Picker("Connection", first, std::move(choices)).pickerStyle("segmented"), markedChart()});
}

ui::View tabTops() {
  return ui::ScrollView({
      ui::VStack(ui::Align::leading, 16,
                 {ui::HStack({ui::ImageFile(kWordmark).resizable().scaledToFit().frame(ui::Frame{.height = 40}).accessibilityIdentifier("wordmark"),
                              ui::Spacer(),
                              ui::Button(ui::Image("slider.horizontal.3").padding(8).background(ui::Paint::ultraThinMaterial, ui::Circle()), [] {})
                                  .buttonStyle("plain")
                                  .accessibilityLabel("Settings"),
                              ui::Button(ui::HStack(ui::Align::center, 6,
                                                    {ui::Circle().fill(ui::Color::orange).frame(8, 8),
                                                     ui::Text("Connecting").font(ui::Font::footnote).weight(ui::Weight::semibold)})
                                             .padding(ui::Edge::horizontal, 12)
                                             .padding(ui::Edge::vertical, 7)
                                             .background(ui::Paint::ultraThinMaterial, ui::Capsule()),
                                         [] {})
                                  .buttonStyle("plain")}),
                  ui::HStack({ui::Text("Elantra").font(ui::Font::largeTitle).weight(ui::Weight::bold), ui::Spacer(),
                              pill("Online", "circle.fill")}),
                  ui::HStack(ui::Align::center, 12,
                             {ui::Image("cpu").frame(36, 36).background(ui::Paint(ui::Color::green.withOpacity(0.15)), ui::RoundedRectangle(10)),
                              ui::Text("Torvane \u00B7 Waiting for Zavod").font(ui::Font::body), ui::Spacer(),
                              ui::Image("chevron.right").foregroundStyle(ui::Paint::tertiary)}),
                  ui::HStack({stackedPill("Waiting for the vehicle to finish its very long calibration before any review",
                                          "dot.radiowaves.up.forward"),
                              ui::Spacer(), stackedPill("Stale", std::nullopt)}),
                  ui::HStack(ui::Align::center, 8, {tile("Lock", "Unlocked"), tile("12V", "OK"), tile("Trunk", "Closed")}),
                  ui::HStack(ui::Align::center, 10, {pill("Parked", "parkingsign.circle"), pill("18\u00B0C outside", "thermometer.medium"), ui::Spacer(0)}),
                  ui::HStack(ui::Align::firstTextBaseline, 6,
                             {ui::Text("Morning commute to the office").font(ui::Font::headline).lineLimit(1), ui::Spacer(4),
                              ui::Text("12.4 km").font(ui::Font::subheadline).weight(ui::Weight::semibold)}),
                  ui::HStack(ui::Align::center, 10,
                             {ui::Image("magnifyingglass"),
                              ui::TextField("Search for your home address",
                                            ui::Binding<std::string>([] { return std::string(); }, [](std::string) {}))
                                  .attr("submitLabel", "search"),
                              ui::Button("Cancel", [] {})}),
                  ui::Text("No location source is set, so the map cannot show where you are. Start the app with --gpsd HOST:PORT or "
                           "--location-replay FILE.")
                      .font(ui::Font::footnote)
                      .accessibilityIdentifier("options-note"),
                  phoneRows()})
          .padding(16)});
}

std::vector<Case> windowCases() {
  return {
      {"narrow-window-keeps-words-whole",
       "in a window narrower than a phone's (at 200 % zoom) a row stacks its parts and a title wraps before a word is cut: no word is "
       "broken inside or cut, unless longer than the line; a wordmark keeps a readable size; nothing runs past the edge, nor out of "
       "the shape it is drawn on; a chart keeps its text at the page's size",
       tabTops()},
      {"disconnected-covers-nothing", "while the app is away the window says so without covering anything it shows",
       fiveTabs()},
      {"taps-while-disconnected-do-nothing",
       "while the page is cut off from the app its controls are dimmed and take nothing, and nothing done meanwhile acts once it is back",
       ui::make<TapsWhileAway>()},
      {"taps-on-a-stalled-link-do-nothing",
       "a page whose line stops without closing shows itself cut off within about 2 s, and a tap the line held acts neither then nor "
       "once it moves again, when the page says it was not sent",
       ui::make<TapsWhileAway>()},
      {"a-page-held-up-itself-says-what-it-did-not-send",
       "a tap made while the page's own thread was busy for 3 s is not sent and the page says so; letters typed meanwhile are taken",
       ui::make<TapsWhileAway>()},
      {"text-typed-into-a-line-that-is-cut-is-kept",
       "letters typed into a line that is then cut are kept in their field, and the app has them once the page is back",
       ui::make<TapsWhileAway>()},
      {"text-typed-into-a-stalled-line-stays-as-typed",
       "letters typed into a line that stalls are what their field shows, while the page is cut off and once it is back, whatever "
       "echoes of older letters the app sends meanwhile, and the app has them",
       ui::make<TapsWhileAway>()},
      {"a-press-begun-in-reach-is-finished",
       "a press begun while the app answers, let go once the page shows itself cut off (a busy app, a line that stalls), acts when the "
       "app then has it in time",
       ui::make<TapsWhileAway>()},
      {"a-render-while-the-app-is-unheard-keeps-the-page-cut-off",
       "a render that comes while the app's answers do not (a busy app writes the renders it owes first) leaves the page cut off: "
       "its controls take nothing until the answers come again",
       ui::make<TapsWhileAway>()},
      {"a-tap-the-page-cannot-send-says-so",
       "a tap on a window the page cannot send from (the window as served, before its socket's first render) says it was not sent",
       ui::make<TapsWhileAway>()},
      {"a-page-held-up-itself-keeps-its-link",
       "a page whose own thread was held for seconds while the app answered does not show itself cut off, and a tap once it runs acts",
       ui::make<TapsWhileAway>()},
      {"browser-back-is-the-apps-back",
       "each push and each sheet is a history entry: Back pops or closes as the app's Back, Forward pushes or reopens again, the app's Back keeps the history in step",
       ui::make<HistoryOfDrives>()},
      {"sheet-drags-down-to-close", "a sheet follows a drag on its grabber and closes when let go far enough down, unless its content refuses",
       ui::make<SheetsToDrag>()},
      {"map-visits-leave-nothing-behind", "a live map shown and taken away again and again leaves no error and no memory behind",
       ui::make<MapVisits>()},
      {"window-fills-a-phone-screen", "on a phone-sized screen the window is the screen; on a larger one a phone-sized frame",
       ui::Text("Content").frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity})},
      {"narrow-window-keeps-the-bar-in-view",
       "in a window narrower than a phone's the navigation bar's items stay inside it with their titles whole, wrapping onto lines of "
       "their own, and the bar's title has a line of its own",
       ui::NavigationStack(ui::List({ui::Section(ui::View(), {ui::NavigationLink("Logs", Segment{1})})})
                               .navigationTitle("Model Server")
                               .navigationDestination<Segment>([](const Segment&) {
                                 return ui::Text("Logs shown")
                                     .navigationTitle("Logs")
                                     .navigationBarTitleDisplayMode("inline")
                                     .toolbar({ui::ToolbarItem("topBarLeading", ui::Button("Close the Model Server", [] {})),
                                               ui::ToolbarItem("topBarTrailing", ui::Button("Share", [] {})),
                                               ui::ToolbarItem("topBarTrailing", ui::Button("Add Model File", [] {}))});
                               }))},
      {"navigation-subtitle-keeps-one-line",
       "a navigation subtitle of any length keeps to one line under the title, cut with an ellipsis",
       ui::NavigationStack(ui::Text("Content")
                               .navigationTitle("Title")
                               .navigationSubtitle("Model Failed \u00B7 Endless " + std::string(10000, 'o') + "ne and more words"))},
  };
}

// ----- The keyboard -----

// A drive's screen, as the Drives tab shows one: a Rename alert with a field, a sheet of filters
// over a dozen controls, a row's menu and a pushed screen; what the person did is written below.
class KeyboardWindow : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> rows;
    rows.push_back(ui::Section(ui::View(), {ui::Text(fmt::format("Name {}, saves {}, cancels {}, filters {}", *name_, *saves_, *cancels_,
                                                                  *filterCloses_)),
                                             ui::Button("Rename", [this] {
                                               draft_ = *name_;
                                               renaming_ = true;
                                             }),
                                             ui::Button("Filters", [this] { filters_ = true; }),
                                             ui::NavigationLink("Details", Drive{3}),
                                             ui::Text("Drive to work").contextMenu({ui::Button("Preserve", [this] { chosen_ = std::string("Preserve"); }),
                                                                                    ui::Button("Delete", ui::Role::destructive, [this] { chosen_ = std::string("Delete"); })}),
                                             ui::Text("Chose " + *chosen_)}));
    std::vector<ui::View> behind;
    for (int i = 1; i <= 11; ++i) behind.push_back(ui::Button(fmt::format("Behind {}", i), [] {}));
    rows.push_back(ui::Section(ui::Text("More"), std::move(behind)));
    return ui::NavigationStack(ui::List(std::move(rows))
                                   .navigationTitle("Trip to the lake")
                                   .navigationDestination<Drive>([](const Drive& d) {
                                     return ui::Text(fmt::format("Drive {} shown", d.number)).navigationTitle("Details");
                                   }))
        .alert("Rename drive", ui::bind(renaming_),
               {ui::TextField("Name", ui::bind(draft_)), ui::Button("Save", [this] {
                  name_ = *draft_;
                  saves_ = *saves_ + 1;
                }),
                ui::Button("Cancel", ui::Role::cancel, [this] { cancels_ = *cancels_ + 1; })},
               ui::Text("Orrery shows this name instead of the route id."))
        .sheet(ui::bind(filters_),
               [this] {
                 return ui::NavigationStack(ui::Form({ui::Toggle("Preserved only", ui::bind(preservedOnly_)),
                                                      ui::TextField("Search drives", ui::bind(search_))})
                                                .navigationTitle("Filters")
                                                .toolbar({ui::ToolbarItem("confirmationAction", ui::Button("Done", [this] { filters_ = false; }))}));
               },
               [this] { filterCloses_ = *filterCloses_ + 1; });
  }

 private:
  ui::State<std::string> name_ = std::string("Trip"), draft_, search_, chosen_ = std::string("nothing");
  ui::State<bool> renaming_ = false, filters_ = false, preservedOnly_ = false;
  ui::State<int> saves_ = 0, cancels_ = 0, filterCloses_ = 0;
};

// A tool's screen as a screen reader and the keyboard meet it, in two tabs. The first: sections
// with titles (one whose title holds a button), a disclosure, a menu shown as a symbol alone, a
// choice whose chosen row is marked by a symbol the app names, a search field behind its
// magnifying glass, a share link not ready yet, a named gauge, a tile with a context menu, and a place that a
// tap on it fills with a route and its buttons; the second tab (a route on a live map) has a bar
// above the tab bar that the first lacks.
class ReaderWindow : public ui::Screen {
 public:
  ui::View body() override {
    auto mode = [this](std::string title, int n) {
      std::vector<ui::View> row{ui::Text(title), ui::Spacer()};
      if (*mode_ == n) row.push_back(ui::Image("checkmark").accessibilityLabel("Selected"));
      return ui::Button(ui::HStack(std::move(row)), [this, n] { mode_ = n; });
    };
    ui::View place = *chosen_ ? ui::VStack({ui::Text("Blue Bottle Cafe, 3 min"),
                                            ui::HStack({ui::Button("Go", [this] { went_ = *went_ + 1; }),
                                                        ui::Button("Cancel route", [this] { chosen_ = false; })})})
                              : ui::Button("Blue Bottle Cafe", [this] { chosen_ = true; });
    ui::View first =
        ui::NavigationStack(
            ui::List({ui::Section("Steering", {mode("Automatic", 0), mode("Force offroad", 1)}),
                      ui::Section(ui::HStack({ui::Text("Places"), ui::Spacer(), ui::Button("Edit", [] {})}),
                                  {ui::HStack({ui::Image("magnifyingglass"), ui::TextField("Where to?", ui::bind(search_))}), place,
                                   ui::Text(fmt::format("Went {}", *went_))}),
                      ui::Section("Details", {ui::DisclosureGroup("Analysis details", ui::bind(details_), {ui::Text("Fit passed")}),
                                              ui::ShareLink("Report").disabled(),
                                              ui::Gauge(0.75, 0, 1).accessibilityLabel("Windows"),
                                              ui::Menu(ui::Image("line.3.horizontal.decrease.circle"),
                                                       {ui::Button("Installed", [this] { filter_ = std::string("Installed"); }),
                                                        ui::Button("Favourites", [this] { filter_ = std::string("Favourites"); })})
                                                  .accessibilityLabel("Filter"),
                                              ui::Button("After the menu", [] {}), ui::Text("Filter " + *filter_),
                                              ui::HStack({ui::Button("Event tile", [] {}).contextMenu(
                                                              {ui::Button("Delete event", [this] { deletedEvents_ = *deletedEvents_ + 1; })}),
                                                          ui::Spacer(), ui::Button("After the tile", [] {})}),
                                              ui::Text(fmt::format("Deleted events {}", *deletedEvents_))})})
                .navigationTitle("Reader"));
    // The second tab: a route on a live map, its line drawn and its end a pin.
    static constexpr ui::Coordinate from{37.7955, -122.3937}, to{37.7824, -122.4077};
    ui::View second = ui::VStack({ui::Text("Second shown"),
                                  ui::Map(ui::constant(ui::MapCamera{from, 3000}),
                                          {ui::MapPolyline({from, to}).stroke(ui::Color::blue, 6), ui::Marker("Blue Bottle Cafe", "flag", to)})
                                      .mapTiles("")
                                      .frame(ui::Frame{.height = 300})});
    ui::View tabs = ui::TabView(ui::bind(tab_), {ui::Tab("First", "gauge.with.needle.fill", std::move(first)).tag(0),
                                                 ui::Tab("Second", "shippingbox.fill", std::move(second)).tag(1)});
    if (*tab_ == 1) tabs = tabs.tabViewBottomAccessory(ui::Text("Bar of the second tab").padding());
    return tabs;
  }

 private:
  ui::State<int> mode_ = 0, went_ = 0, tab_ = 0, deletedEvents_ = 0;
  ui::State<bool> details_ = false, chosen_ = false;
  ui::State<std::string> search_, filter_ = std::string("All");
};

// Controls that draw less than a finger needs, as the app's screens have them: a symbol alone in
// the navigation bar (a drive's star), a row's menu shown as a symbol, a line of caption-sized
// text as a button, a picker shown as a menu, a slider and a grabber a tap moves; and a pushed
// level's Back.
class SmallControls : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> modes;
    for (const char* title : {"Auto", "Manual"}) modes.push_back(ui::Text(title).tag(static_cast<int>(modes.size())));
    return ui::NavigationStack(
        ui::VStack(
            ui::Align::leading, 8,
            {ui::HStack({ui::Capsule().fill(ui::Paint::secondary).frame(38, 5)})
                 .frame(ui::Frame{.maxWidth = ui::infinity})
                 .onTapGesture([this] { grabbed_ = *grabbed_ + 1; })
                 .accessibilityLabel("Resize panel")
                 .accessibilityAddTraits("button"),
             ui::List({ui::Section("Drive",
                                   {ui::HStack({ui::Text("Coast road"), ui::Spacer(),
                                                ui::Menu(ui::Image("ellipsis").accessibilityLabel("More"),
                                                         {ui::Button("Delete", [this] { taps_ = *taps_ + 1; })})}),
                                    ui::Button("Open in Maps", [this] { taps_ = *taps_ + 1; }).font(ui::Font::caption).buttonStyle("borderless"),
                                    ui::Picker("Mode", ui::bind(mode_), std::move(modes)).pickerStyle("menu"),
                                    ui::Slider(ui::bind(level_), 0, 1).accessibilityLabel("Level"),
                                    ui::NavigationLink("Segment 1", Segment{1})})})})
            .navigationTitle("Targets")
            .navigationBarTitleDisplayMode("inline")
            .toolbar({ui::ToolbarItem("topBarTrailing", ui::Button(ui::Image("star"), [this] { taps_ = *taps_ + 1; })
                                                            .buttonStyle("plain")
                                                            .accessibilityLabel("Preserve"))})
            .navigationDestination<Segment>([](const Segment& s) {
              return ui::Text(fmt::format("Segment {} shown", s.number)).navigationTitle(fmt::format("Segment {}", s.number));
            }));
  }

 private:
  ui::State<int> taps_ = 0, grabbed_ = 0, mode_ = 0;
  ui::State<double> level_ = 0.5;
};

// Controls busy while what they started runs, as a drive's Preserve switch, a car's command and
// an alert's Save are: each is disabled until the script presses "Finish" (by a click of its own,
// which moves no focus); and a stepper whose "+" reaches its end.
class BusyControls : public ui::Screen {
 public:
  ui::View body() override {
    auto start = [this] { busy_ = true; };
    return ui::NavigationStack(
        ui::List({ui::Section(ui::View(), {ui::Button("Save", [this, start] {
                                               saves_ = *saves_ + 1;
                                               start();
                                             }).disabled(*busy_),
                                             ui::Toggle("Preserve", ui::Binding<bool>([this] { return *preserved_; },
                                                                                      [this, start](bool on) {
                                                                                        preserved_ = on;
                                                                                        start();
                                                                                      }))
                                                 .disabled(*busy_),
                                             ui::Stepper(fmt::format("Climate {:.0f}", *climate_), ui::bind(climate_), 62, 82),
                                             ui::Button("Rename", [this] {
                                               draft_ = *name_;
                                               renaming_ = true;
                                             }).disabled(*busy_)}),
                  ui::Section(ui::View(), {ui::Text(fmt::format("Saves {}, {}, {}, name {}", *saves_, *preserved_ ? "preserved" : "not preserved",
                                                                *busy_ ? "busy" : "idle", *name_)),
                                           ui::Button("Finish", [this] { busy_ = false; })})})
            .navigationTitle("Drive"))
        .alert("Rename drive", ui::bind(renaming_),
               {ui::TextField("Name", ui::bind(draft_)), ui::Button("Save", [this, start] {
                  name_ = *draft_;
                  start();
                }),
                ui::Button("Cancel", ui::Role::cancel, [] {})});
  }

 private:
  ui::State<bool> busy_ = false, preserved_ = false, renaming_ = false;
  ui::State<int> saves_ = 0;
  ui::State<double> climate_ = 80;
  ui::State<std::string> name_ = std::string("Trip"), draft_;
};

// A drive's screen pushed over the list: a preview a tap replaces with what fetches it and then
// with its player, as the segment screen's "Play preview video" is, and segment rows that push
// a screen of their own.
class PushedPreview : public ui::Screen {
 public:
  ui::View body() override {
    return ui::NavigationStack(
        ui::List({ui::Section(ui::View(), {ui::NavigationLink("Drive 3", Drive{3})})})
            .navigationTitle("Drives")
            .navigationDestination<Drive>([this](const Drive&) { return drive(); })
            .navigationDestination<Segment>([](const Segment& s) {
              return ui::Text(fmt::format("Segment {} shown", s.number)).navigationTitle(fmt::format("Segment {}", s.number));
            }));
  }

 private:
  ui::View drive() {
    ui::View preview;
    if (*preview_ == 0)
      preview = ui::Button(ui::Label("Play preview video", "play.circle.fill"), [this] {
        preview_ = 1;
        spawnTask([this]() -> platform::Async<void> {
          co_await platform::sleep(300ms);
          preview_ = 2;
        });
      });
    else if (*preview_ == 1)
      preview = ui::HStack(ui::Align::center, 10, {ui::ProgressView(), ui::Text("Fetching video from the zavod\u2026")});
    else
      preview = ui::Button("Stop preview", [this] { preview_ = 0; });
    return ui::List({ui::Section("Preview", {preview}),
                     ui::Section("Segments", {ui::NavigationLink("Segment 1", Segment{1}), ui::NavigationLink("Segment 2", Segment{2})})})
        .navigationTitle("Drive 3")
        .navigationBarTitleDisplayMode("inline");
  }

  ui::State<int> preview_ = 0;
};

// The settings as the Drive tab opens them: a sheet whose list a field searches.
class SearchInSheet : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack(ui::Align::leading, 12,
                      {ui::Button("Settings", [this] { open_ = true; }),
                       ui::Text(fmt::format("Query '{}', closed {}", *query_, *closed_))})
        .padding()
        .sheet(ui::bind(open_),
               [this] {
                 std::vector<ui::View> rows;
                 for (const char* name : {"Lane Centering", "Power", "Data"})
                   if (std::string(name).find(*query_) != std::string::npos) rows.push_back(ui::Text(name));
                 return ui::NavigationStack(ui::List({ui::Section(ui::View(), std::move(rows))})
                                                .navigationTitle("Settings")
                                                .searchable(ui::bind(query_), "Search all settings"));
               },
               [this] { closed_ = *closed_ + 1; });
  }

 private:
  ui::State<bool> open_ = false;
  ui::State<std::string> query_;
  ui::State<int> closed_ = 0;
};

// Search fields outside any sheet: the Navigate tab's own, a field in a capsule whose return key
// says Search, with its focus bound and a cancel button while it has the focus, and a list's
// searchable field in the navigation bar.
class SearchFields : public ui::Screen {
 public:
  ui::View body() override {
    auto field = ui::HStack(ui::Align::center, 10,
                            {ui::Image("magnifyingglass"),
                             ui::TextField("Where to?", ui::bind(where_)).focused(ui::bind(focused_)).attr("submitLabel", "search"),
                             ui::If(*focused_, [this] {
                               return ui::Button(ui::Image("xmark.circle.fill"), [this] { focused_ = false; })
                                   .buttonStyle("plain")
                                   .accessibilityLabel("Cancel search");
                             })})
                     .padding(ui::Edge::horizontal, 14)
                     .frame(ui::Frame{.height = 46})
                     .background(ui::Paint::thinMaterial, ui::Capsule());
    return ui::NavigationStack(ui::List({ui::Section(ui::View(), {field, ui::Text(fmt::format("Where to '{}', {}", *where_, *focused_ ? "focused" : "left")),
                                                                   ui::Text(fmt::format("Filter '{}'", *filter_))})})
                                   .navigationTitle("Search")
                                   .searchable(ui::bind(filter_), "Filter processes"));
  }

 private:
  ui::State<std::string> where_, filter_;
  ui::State<bool> focused_ = false;
};

// The app's five tabs, each with a control of its own, and the tab shown written below.
class FiveTabs : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> tabs;
    int i = 0;
    for (const char* name : {"Drive", "Elantra", "Navigate", "Drives", "Tools"}) {
      tabs.push_back(ui::Tab(name, "circle",
                             ui::VStack(ui::Align::leading, 12,
                                        {ui::Text(fmt::format("{} shown", name)), ui::Button(fmt::format("In {}", name), [] {})})
                                 .padding())
                         .tag(i++));
    }
    return ui::TabView(ui::bind(tab_), std::move(tabs));
  }

 private:
  ui::State<int> tab_ = 0;
};

ui::View longDriveList(int count = 2000);

// Three tabs, each with places a person leaves: a stack over 2,000 drives, a stack over a list of
// 60 settings built whole, each opening a long page, and a scroll view of 80 notes.
class TabsWithPlaces : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<ui::View> settings, notes;
    for (int i = 1; i <= 60; ++i) settings.push_back(ui::NavigationLink(fmt::format("Setting {}", i), Segment{i}));
    for (int i = 1; i <= 80; ++i) notes.push_back(ui::Text(fmt::format("Note {}", i)).padding(ui::Edge::vertical, 8));
    auto page = [](const Segment& s) {
      std::vector<ui::View> lines;
      for (int i = 1; i <= 60; ++i) lines.push_back(ui::Text(fmt::format("Setting {} line {}", s.number, i)).padding(ui::Edge::vertical, 8));
      return ui::ScrollView({ui::VStack(ui::Align::leading, 0, std::move(lines)).padding()}).navigationTitle(fmt::format("Setting {}", s.number));
    };
    return ui::TabView(ui::bind(tab_), {ui::Tab("Drives", "car", longDriveList()).tag(0),
                                        ui::Tab("Settings", "gear",
                                                ui::NavigationStack(ui::List({ui::Section(ui::View(), std::move(settings))})
                                                                        .navigationTitle("Settings")
                                                                        .navigationDestination<Segment>(page)))
                                            .tag(1),
                                        ui::Tab("Notes", "doc.text", ui::ScrollView({ui::VStack(ui::Align::leading, 0, std::move(notes)).padding()}))
                                            .tag(2)});
  }

 private:
  ui::State<int> tab_ = 0;
};

std::vector<Case> keyboardCases() {
  return {
      {"search-field-lets-go-before-its-sheet",
       "Escape in a search field with text clears it, as the phone's does; the next Escape closes the sheet it is in",
       ui::make<SearchInSheet>()},
      {"search-fields-clear-then-leave",
       "a search field is a searchbox; outside a sheet Escape clears its text first, and the next leaves it, the focus staying on "
       "its bar, where Tab takes it back in",
       ui::make<SearchFields>()},
      {"tab-bar-is-one-stop", "the tab bar is one stop of Tab, on the tab shown; the arrows, Home and End choose the next, the previous, "
                              "the first and the last tab",
       ui::make<FiveTabs>()},
      {"tabs-keep-their-places",
       "each tab keeps its stack, each level's scroll place and the row the keyboard was on while another tab shows, chosen by a tap "
       "or by the tab bar's arrows; a tab shown for the first time opens at its top",
       ui::make<TabsWithPlaces>()},
      {"busy-control-keeps-the-focus",
       "a control busy while its action runs keeps the focus and says it is disabled; Enter does nothing until it is free again; a "
       "stepper's end keeps it too",
       ui::make<BusyControls>()},
      {"alert-default-action-gives-the-focus-back",
       "an alert's default action, from Return in its field or a click, gives the focus back to the control that opened it, busy or not",
       ui::make<BusyControls>()},
      {"focus-stays-in-the-screen",
       "a control a tap replaces leaves the focus in its row and on what comes there; Back gives the focus to the row that pushed",
       ui::make<PushedPreview>()},
      {"focus-comes-back-with-the-connection",
       "the focus a lost connection took from the page waits on the \"Disconnected\" it shows and comes back to where it was once it is back",
       ui::make<TapsWhileAway>()},
      {"sheet-save-keeps-the-focus-in-the-window",
       "a sheet's Save, by the mouse, by the keyboard or by Return in its field (its default action), gives the focus to the window "
       "even when the button that opened it gave way to another",
       ui::make<SetupSheet>()},
      {"link-notice-holds-the-focus",
       "a link's notice that it opens in another app takes the focus and, on OK or Escape, gives it back to what opened it",
       ui::VStack(ui::Align::leading, 12, {ui::Button("Text the car", [] { platform::openURL("sms:+15550100&body=wake"); }),
                                           ui::Button("Open in Maps", [] { platform::openURL("geo:37.7793,-122.4193"); })})
           .padding()},
      {"alert-answers-the-keyboard",
       "an alert takes the focus in its field, keeps Tab inside, saves on Return, cancels on Escape and gives the focus back",
       ui::make<KeyboardWindow>()},
      {"sheet-holds-the-keyboard",
       "a sheet opened with Enter takes the focus, keeps Tab inside while modal, closes on Escape and gives the focus back",
       ui::make<KeyboardWindow>()},
      {"row-menu-gives-the-focus-back", "a row's menu takes the focus, its arrows walk its items and Escape gives the focus back",
       ui::make<KeyboardWindow>()},
      {"browser-back-answers-an-alert", "the browser's Back answers an alert as its Cancel does and keeps what Forward brings back",
       ui::make<KeyboardWindow>()},
      {"swipe-actions-answer-the-keyboard", "Tab reaches a row's swipe actions, shown while the keyboard is in the row, and Enter does each",
       ui::make<SwipeRow>()},
      {"reader-hears-titles-states-and-names",
       "a screen reader hears section titles as headings, whether a disclosure is open, a symbol the app names, a menu "
       "shown as a symbol by its name, a share link not ready as one, a named gauge once, a live map as a map with its pins, and no symbol "
       "that text or a field names nor a map's lines",
       ui::make<ReaderWindow>()},
      {"focus-stays-where-the-view-changes",
       "a control that a tap takes away leaves the focus in what replaces it, and a tab chosen keeps the focus as the bar "
       "above the tabs comes and goes",
       ui::make<ReaderWindow>()},
      {"targets-are-a-finger-wide",
       "every control a finger or a pointer acts on is at least 24 points square, where it draws less: a symbol alone in the "
       "navigation bar, a row's menu as a symbol, caption-sized text as a button, a menu picker, a slider, a grabber and Back",
       ui::make<SmallControls>()},
      {"tab-closes-a-menu",
       "Tab from an open menu closes it and goes on to what follows its button, Shift+Tab to what precedes it; a view's "
       "context menu opened from the keyboard gives the focus back to the view on Escape and on Tab",
       ui::make<ReaderWindow>()},
  };
}

// ----- Long texts and long lists -----

// A row of a device's huge label and value beside a short one, and a count a tap moves, so a
// render comes after the person opened the long row.
class LongTexts : public ui::Screen {
 public:
  ui::View body() override {
    std::string label, value;
    for (int i = 0; label.size() < 3000; ++i) label += "Label word " + std::to_string(i) + " ";
    for (int i = 0; value.size() < 500; ++i) value += "value" + std::to_string(i) + " ";
    return ui::List({ui::Section(ui::View(), {ui::LabeledContent(label, value).accessibilityIdentifier("long"),
                                              ui::LabeledContent("Short", "On").accessibilityIdentifier("short"),
                                              ui::Button("Count " + std::to_string(*count_), [this] { count_ = *count_ + 1; })})});
  }

 private:
  ui::State<int> count_ = 0;
};

// `count` drives, each a link to its screen.
ui::View longDriveList(int count) {
  std::vector<int> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(i);
  return ui::NavigationStack(
      ui::List({ui::Section(ui::View(), {ui::ForEach(numbers, [](int i) {
                              return ui::NavigationLink(
                                  Drive{i}, ui::VStack(ui::Align::leading, 2,
                                                       {ui::Text(fmt::format("Drive {:04}", i)),
                                                        ui::Text(i % 3 ? "3 segments" : "12.4 km \u00b7 18 min").font(ui::Font::caption)}));
                            })})})
          .navigationTitle("Drives")
          .navigationDestination<Drive>([](const Drive& d) { return ui::Text(fmt::format("Drive {:04} shown", d.number)).navigationTitle("Drive"); }));
}

// 300 drives, each with a Remove button that takes its row out of the list.
class RemovableRows : public ui::Screen {
 public:
  ui::View body() override {
    std::vector<int> shown;
    for (int i = 0; i < 300; ++i)
      if (!removed_->contains(i)) shown.push_back(i);
    return ui::List({ui::Section(ui::View(), {ui::ForEach(shown, [this](int i) {
                                   return ui::HStack({ui::Text(fmt::format("Drive {:04}", i)), ui::Spacer(),
                                                      ui::Button("Remove", [this, i] { removed_.mutate([i](std::set<int>& r) { r.insert(i); }); })
                                                          .accessibilityLabel(fmt::format("Remove {:04}", i))});
                                 })})});
  }

 private:
  ui::State<std::set<int>> removed_;
};

// Figures in tiles narrower than they are: a stack with a minimum scale over a text of its own
// font ("Unknown" in a title face) and a text with one ("19 hr 57 min" at 30 points), beside a
// segmented picker of three long titles in a narrow column.
ui::View narrowFigures() {
  auto tile = [](ui::View figure, const char* name) {
    return figure.frame(ui::Frame{.width = 96, .alignment = ui::Align::leading}).accessibilityIdentifier(name);
  };
  return ui::VStack(ui::Align::leading, 12,
                    {tile(ui::HStack(ui::Align::firstTextBaseline, 3, {ui::Text("Unknown").font(ui::Font::title)}).lineLimit(1).minimumScaleFactor(0.6),
                          "stacked"),
                     tile(ui::Text("19 hr 57 min").font(ui::Font::system(30, ui::Weight::bold)).lineLimit(1).minimumScaleFactor(0.5),
                          "alone"),
                     ui::Picker("Mode", ui::constant<std::string>("usb"),
                                {ui::Text("Off").tag(std::string("off")), ui::Text("USB computer").tag(std::string("usb")),
                                 ui::Text("iPhone / iPad").tag(std::string("ios"))})
                         .pickerStyle("segmented")
                         .frame(ui::Frame{.width = 220})
                         .accessibilityIdentifier("segments")})
      .padding();
}

std::vector<Case> longCases() {
  return {
      {"narrow-figures-shrink-to-their-line",
       "a figure with a minimum scale shrinks to keep its line, the texts of a stack with it; a segment keeps its title on one line",
       narrowFigures()},
      {"long-label-and-value-keep-to-their-lines",
       "a row's long label and long value share its width, each cut after a few lines with an ellipsis; a tap shows the row whole",
       ui::make<LongTexts>()},
      {"long-list-keeps-its-place-on-back",
       "a list of thousands of rows holds only those near the view, and Back (the app's or the browser's) returns to the row the person left",
       longDriveList()},
      {"long-list-keeps-its-place-on-reload",
       "a reload of the page keeps the screen the app has, and its long list where the person left it",
       longDriveList()},
      {"row-double-clicked-opens-once", "a fast double click on a row opens it once: one Back returns to the list, and the history holds one entry",
       longDriveList()},
      {"scroll-reported-after-a-push-counts",
       "a list scrolled, pushed over and shown again a moment later still builds the rows its view shows once the page reports them",
       longDriveList()},
      {"long-list-walked-by-the-keyboard",
       "Tab, the arrows, Home and End walk a list of 300 rows to its last row, each laid out as the focus reaches it and scrolled "
       "into view, each saying where it stands among all 300",
       longDriveList(300)},
      {"removed-row-leaves-the-focus-in-view",
       "Remove on a row far down a long list takes the row away and leaves the focus on the row that takes its place, in view",
       ui::make<RemovableRows>()},
      {"longer-list-walked-by-the-keyboard", "a list of 2,000 rows is walked by the keys the same, at a person's pace too",
       longDriveList()},
      {"pages-show-their-own-rows", "two pages (browser tabs) of one window, each scrolled to its own place in a long list, each show its rows",
       longDriveList()},
  };
}

// ----- Controls' rules -----

// Controls that are disabled, each in its own way, beside one that is not: the app counts the
// taps each side receives.
class DisabledControls : public ui::Screen {
 public:
  ui::View body() override {
    auto disabledTap = [this] { disabledTaps_ = *disabledTaps_ + 1; };
    return ui::VStack(ui::Align::leading, 12,
                      {ui::Text("Disabled taps " + std::to_string(*disabledTaps_)),
                       ui::Text("Enabled taps " + std::to_string(*enabledTaps_)),
                       ui::Button("Disabled button", disabledTap).disabled(true),
                       ui::ShareLink("Nothing to share", "Notes", ui::Label("Disabled share", "square.and.arrow.up")).disabled(true),
                       ui::Menu("Disabled menu", {ui::Button("Menu item", disabledTap)}).disabled(true),
                       ui::VStack({ui::Text("Tap target in a disabled stack").onTapGesture(disabledTap),
                                   ui::ShareLink("Nothing either", "Notes", ui::Label("Share in a disabled stack", "square.and.arrow.up"))})
                           .disabled(true),
                       ui::Button("Enabled button", [this] { enabledTaps_ = *enabledTaps_ + 1; })})
        .padding();
  }

 private:
  ui::State<int> disabledTaps_ = 0, enabledTaps_ = 0;
};

// A port field that takes only numbers: on Enter anything else gives way to the stored port.
class SubmittedField : public ui::Screen {
 public:
  ui::View body() override {
    return ui::VStack(ui::Align::leading, 12,
                      {ui::TextField("Port", ui::bind(text_)).onSubmit([this] {
                         const std::string& typed = *text_;
                         if (!typed.empty() && typed.find_first_not_of("0123456789") == std::string::npos && typed.size() < 6)
                           stored_ = typed;
                         else
                           text_ = *stored_;
                       }),
                       ui::Text("Stored " + *stored_)})
        .padding()
        .onAppear([this] { text_ = *stored_; });
  }

 private:
  ui::State<std::string> text_, stored_ = std::string("5599");
};

ui::View keepScreenOn() {
  auto& timer = ui::IdleTimer::shared();
  return ui::Form({ui::Toggle("Keep Screen On", ui::Binding<bool>([&timer] { return timer.disabled(); },
                                                                   [&timer](bool on) { timer.setDisabled(on); }))});
}

// A switch whose action throws, as a save that failed and that no screen caught, beside a
// button that counts.
class ThrowingAction : public ui::Screen {
 public:
  ui::View body() override {
    return ui::Form({ui::Toggle("Throwing switch", ui::Binding<bool>([] { return false; },
                                                                     [](bool) { throw std::runtime_error("disk full"); })),
                     ui::Button("Count", [this] { taps_ = *taps_ + 1; }), ui::Text("Taps " + std::to_string(*taps_))});
  }

 private:
  ui::State<int> taps_ = 0;
};

std::vector<Case> ruleCases() {
  return {
      {"disabled-control-does-nothing",
       "a disabled button, share link, menu or tap target does nothing, whatever disabled it",
       ui::make<DisabledControls>()},
      {"submitted-field-shows-the-apps-value", "Return ends a field's editing: it then shows what the app made of it",
       ui::make<SubmittedField>()},
      {"keep-screen-on-holds-the-wake-lock",
       "while the app keeps the screen on, a page that shows it holds the screen's wake lock, taken again when it shows again",
       keepScreenOn()},
      {"failed-action-keeps-the-page",
       "an action that fails leaves the page connected: the control shows the app's value again and the next tap is heard",
       ui::make<ThrowingAction>()},
      {"progress-bar-keeps-its-track-in-dark-mode", "a tinted progress bar keeps the system's track in either scheme",
       ui::VStack({ui::ProgressView(30, 100).tint(ui::Color::red)}).padding()},
      {"link-notices-show-one-at-a-time", "a link that opens in another app shows one notice, whatever the taps",
       // Below where the notice shows.
       ui::Button("Text the car", [] { platform::openURL("sms:+15550100&body=wake"); })
           .frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity})},
  };
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (auto group : {heldCases, controlCases, listCases, mapCases, drawnCases, windowCases, keyboardCases, longCases, ruleCases})
    for (Case& c : group()) cases.push_back(std::move(c));
  return cases;
}

std::string manifest(const std::vector<Case>& cases) {
  nlohmann::json out = nlohmann::json::array();
  for (const Case& c : cases) out.push_back({{"name", c.name}, {"does", c.does}, {"path", "/case/" + c.name}});
  return out.dump(1) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: behaviour_gallery           serves every case at /case/NAME, prints its address, runs until\n"
      "                                   SIGINT or SIGTERM\n"
      "       behaviour_gallery --cases   prints the cases as JSON (name and what the phone does)\n");
  std::vector<Case> cases = allCases();
  if (argc > 1 && std::strcmp(argv[1], "--cases") == 0) {
    fmt::print("{}", manifest(cases));
    return 0;
  }
  platform::MainLoop loop;
  std::vector<std::unique_ptr<ui::Host>> hosts;
  // The pictures the cases show from the resources, in a folder of this run's own.
  std::string folder = (std::filesystem::temp_directory_path() / "behaviour-gallery-XXXXXX").string();
  if (!mkdtemp(folder.data())) throw std::runtime_error("no folder for the gallery's pictures");
  const std::filesystem::path resources = folder;
  std::ofstream(resources / kWordmark) << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 236 48\" width=\"236\" height=\"48\">"
                                          "<rect width=\"236\" height=\"48\" rx=\"8\" fill=\"#E03E7E\"/></svg>";
  platform::web::WebFrontOptions options;
  options.resourcesDir = resources;
  platform::web::WebFront front(options);
  for (const Case& c : cases) {
    hosts.push_back(std::make_unique<ui::Host>(c.window));
    front.addWindow("/case/" + c.name, *hosts.back());
  }
  const int ended = testing_support::serveUntilSignalled(loop, front);
  std::filesystem::remove_all(resources);
  return ended;
}
