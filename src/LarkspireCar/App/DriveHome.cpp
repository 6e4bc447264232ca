/*
 * Builds the home screen from the live link's state and the services that are present. body() has
 * presentLink() turn the link into one LinkPresentation and hands it to header() and preview(), so
 * the pill and the status line agree. Buttons only set flags; body() binds those flags to the
 * sheets and the full-screen cover, and binds the text of a failed save to the alert. The wordmark
 * is state for the whole process, kept apart from the screen: wordmarkIn() looks for the picture,
 * setWordmark() stores its name and Wordmark() reads it at each call.
 */
#include "LarkspireCar/App/DriveHome.h"

#include "LarkspireCar/App/ConnectionSheet.h"
#include "LarkspireCar/App/SkelvaneViewController.h"
#include "LarkspireCar/Design/Theme.h"

#include <fstream>

namespace larkspire::car {

namespace {
constexpr const char* offlineSymbol = "antenna.radiowaves.left.and.right.slash";
constexpr const char* wordmarkResource = "wordmark.svg";

// A static inside a function, created empty at the first call and returned by reference so that
// setWordmark() can write through it. Until then Wordmark() shows the text.
std::optional<std::string>& wordmarkImage() {
  static std::optional<std::string> image;
  return image;
}

// A 36 × 36 tile with the symbol in `tint` over the tint at opacity 0.15.
ui::View iconTile(const std::string& icon, const ui::Color& tint) {
  // The frame is set before the background, so the rounded rectangle fills the whole tile and not
  // just the symbol's own bounds.
  return ui::Image(icon)
      .font(ui::Font::body)
      .weight(ui::Weight::semibold)
      .foregroundStyle(tint)
      .frame(36, 36)
      .background(tint.withOpacity(0.15), ui::RoundedRectangle(10));
}
}  // namespace

// `configured` matters only for an idle link and `routeName` only for a live one. An idle link
// reads "Idle" when a connection is set up, and "Set up" with the text "Not connected" when none
// is.
LinkPresentation presentLink(const LinkState& link, bool configured, const std::optional<std::string>& routeName) {
  switch (link.kind) {
    case LinkState::Kind::live: {
      // The text grows by parts: a parked car with a route named "usb" gives "Live · parked ·
      // usb", and without a route "Live · parked". The pill word stays "Live" in each case.
      std::string text = link.onroad ? "Live \u00B7 driving" : "Live \u00B7 parked";
      if (routeName) text += " \u00B7 " + *routeName;
      return {Theme::engaged(), "Live", text, "dot.radiowaves.left.and.right"};
    }
    case LinkState::Kind::failed:
      // The link's own failure text becomes the status line, while the pill keeps to one short
      // word.
      return {Theme::critical(), "Offline", link.failure, offlineSymbol};
    case LinkState::Kind::connecting:
      return {Theme::warning(), "Connecting", "Connecting\u2026", offlineSymbol};
    // Idle leaves the switch because its wording still depends on `configured`, which is tested
    // below.
    case LinkState::Kind::idle:
      break;
  }
  if (configured) return {ui::Color::secondary, "Idle", "Idle", offlineSymbol};
  return {ui::Color::secondary, "Set up", "Not connected", offlineSymbol};
}

// A plain write with no lock and no word to the screens: a Wordmark() view already built keeps
// what it read, so call this before the first screen is built.
void setWordmark(std::optional<std::string> resourceName) { wordmarkImage() = std::move(resourceName); }

// Looks at the content, not just the name: "<svg" must lie wholly within the first 256 bytes, so a
// longer prologue or comment before the tag makes the picture count as absent. A missing file
// reads zero bytes and gives nullopt as well.
std::optional<std::string> wordmarkIn(const std::filesystem::path& resourcesDir) {
  std::ifstream in(resourcesDir / wordmarkResource, std::ios::binary);
  std::string start(256, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  // Cuts the buffer to what was really read. A 90-byte file fails the full read, yet gcount() is
  // 90 and its text is still searched.
  start.resize(static_cast<std::size_t>(in.gcount()));
  if (start.find("<svg") == std::string::npos) return std::nullopt;
  return wordmarkResource;
}

ui::View Wordmark() {
  if (const auto& image = wordmarkImage()) return ui::ImageFile(*image).resizable().scaledToFit();
  return ui::Text("larkspire").font(ui::Font::largeTitle).weight(ui::Weight::bold).foregroundStyle(Theme::brandGradient());
}

ui::View drivingRow(const std::string& icon, const ui::Color& tint, const std::string& title,
                    const std::string& detail) {
  // The spacer takes up the width left over, which keeps the icon and text at the leading edge.
  // The rectangular content shape makes that blank part of the row respond to touch too.
  return ui::HStack(ui::Align::center, 12,
                    {
                        iconTile(icon, tint),
                        ui::VStack(ui::Align::leading, 2,
                                   {
                                       ui::Text(title)
                                           .font(ui::Font::body)
                                           .weight(ui::Weight::medium)
                                           .foregroundStyle(ui::Paint::primary),
                                       ui::Text(detail)
                                           .font(ui::Font::footnote)
                                           .foregroundStyle(ui::Paint::secondary)
                                           .lineLimit(2),
                                   }),
                        ui::Spacer(),
                    })
      .padding(ui::Edge::vertical, 6)
      .contentShape(ui::Rectangle());
}

ui::View DriveDashboardSlot(const AppServices& services) {
  // An unset dashboard gives an empty view, so body() can place the slot without a test of its
  // own.
  return services.dashboard ? services.dashboard() : ui::View();
}

ui::View DriveHome::header(const LinkPresentation& link) {
  // Draws the same thin outline on whichever shape it is given; each button passes the shape of
  // its own background, so the two edges coincide.
  auto ring = [](ui::View shape) { return shape.strokeBorder(ui::Color::white.withOpacity(0.14), 1); };
  return ui::HStack({
                        Wordmark().frame(ui::Frame{.height = 40}),
                        ui::Spacer(),
                        ui::Button(ui::Image("slider.horizontal.3")
                                       .font(ui::Font::footnote)
                                       .weight(ui::Weight::semibold)
                                       .padding(8)
                                       .background(ui::Paint::ultraThinMaterial, ui::Circle())
                                       .overlay(ring(ui::Circle())),
                                   [this] { showSettings_ = true; })
                            .buttonStyle("plain")
                            .accessibilityLabel("Settings"),
                        ui::Button(ui::HStack(ui::Align::center, 6,
                                              {ui::Circle().fill(link.color).frame(8, 8),
                                               ui::Text(link.shortText).font(ui::Font::footnote).weight(ui::Weight::semibold)})
                                       .padding(ui::Edge::horizontal, 12)
                                       .padding(ui::Edge::vertical, 7)
                                       .background(ui::Paint::ultraThinMaterial, ui::Capsule())
                                       .overlay(ring(ui::Capsule())),
                                   [this] { showConnection_ = true; })
                            .buttonStyle("plain")
                            .accessibilityLabel("Connection: " + link.shortText),
                    })
      .padding(ui::Edge::top, 8);
}

ui::View DriveHome::preview(const LinkPresentation& link) {
  // The card's height follows from its width: at 360 points wide it is 135 high (360 × 3 / 8). The
  // clip and the outline must use the same radius, or the border would leave the corners.
  return ui::VStack(ui::Align::leading, 10,
                    {
                        ui::make<SkelvanePreview>(services_)
                            .aspectRatio(8.0 / 3.0, "fit")
                            .clipShape(ui::RoundedRectangle(Theme::radiusHero))
                            .overlay(ui::RoundedRectangle(Theme::radiusHero)
                                         .strokeBorder(ui::Color::white.withOpacity(0.12), 1)),
                        statusLine(link),
                    });
}

ui::View DriveHome::statusLine(const LinkPresentation& link) {
  // Digits of equal width keep the frame rate from shifting sideways as its value changes.
  return ui::HStack({
                        ui::Label(link.text, link.symbol)
                            .font(ui::Font::footnote)
                            .weight(ui::Weight::medium)
                            .foregroundStyle(ui::Paint::secondary),
                        ui::Spacer(),
                        ui::Text(std::to_string(services_.live.fps()) + " fps")
                            .font(ui::Font::footnote)
                            .monospacedDigit()
                            .foregroundStyle(ui::Paint::tertiary),
                    })
      .padding(ui::Edge::horizontal, 4);
}

ui::View DriveHome::connectButton() {
  // An unlimited maximum width lets the label stretch; the capsule is applied after this frame, so
  // it spans the full width as well.
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  return ui::Button(ui::Label("Connect to your zavod", "link.badge.plus")
                        .font(ui::Font::headline)
                        .frame(wide)
                        .padding(ui::Edge::vertical, 14)
                        .background(Theme::brandGradient(), ui::Capsule())
                        .foregroundStyle(ui::Color::white),
                    [this] { showConnection_ = true; });
}

// Each service is an optional pointer, and a null one simply has no row. The actions keep `this`
// or the service's raw pointer, so both must outlive the views made here.
ui::View DriveHome::driving() {
  std::vector<ui::View> rows;
  if (ModelServerHost* modelServer = services_.modelServer) {
    // Laid out like drivingRow() but not built with it, because the model server supplies the
    // middle part itself through statusRow().
    rows.push_back(ui::Button(ui::HStack(ui::Align::center, 12,
                                         {
                                             iconTile("cpu.fill", Theme::engaged()),
                                             modelServer->statusRow(),
                                             ui::Image("chevron.right")
                                                 .font(ui::Font::footnote)
                                                 .weight(ui::Weight::semibold)
                                                 .foregroundStyle(ui::Paint::tertiary),
                                         })
                                  .padding(ui::Edge::vertical, 6)
                                  .contentShape(ui::Rectangle()),
                              [this] { showTorvane_ = true; })
                       .buttonStyle("plain"));
  }
  if (LocationShare* location = services_.location) {
    // The divider belongs between two rows; when location sharing is the only row, none is drawn
    // above it.
    if (!rows.empty()) rows.push_back(ui::Divider().padding(ui::Edge::leading, 52));
    // The switch holds no copy of the setting: it reads the service and writes to it. What
    // setEnabled() returns goes into saveFailure_, where a text raises the alert in body() and an
    // empty result leaves none.
    rows.push_back(ui::Toggle(drivingRow("location.fill", Theme::pink(), "Share phone location",
                                         location->statusText()),
                              ui::Binding<bool>([location] { return location->enabled(); },
                                                [this, location](bool on) { saveFailure_ = location->setEnabled(on); }))
                       .padding(ui::Edge::trailing, 4));
  }
  // With neither service there is no card, and no "Driving" caption standing over nothing.
  if (rows.empty()) return {};
  return ui::VStack(ui::Align::leading, 10,
                    {
                        sectionCaption(ui::Text("Driving")),
                        glassCard(ui::VStack(ui::Align::center, 0, std::move(rows))),
                    });
}

ui::View DriveHome::body() {
  LiveLink& live = services_.live;
  const bool configured = live.connection().isConfigured();
  // The route is asked for only while the link is live and a route search exists; while
  // connecting, for example, it stays nullopt.
  const std::optional<std::string> route =
      live.link().kind == LinkState::Kind::live && services_.routes ? services_.routes->path() : std::nullopt;
  const LinkPresentation link = presentLink(live.link(), configured, route);
  ui::View content =
      ui::VStack(ui::Align::leading, 16,
                 {
                     header(link),
                     preview(link),
                     ui::If(!configured, [&] { return connectButton(); }),
                     driving(),
                     DriveDashboardSlot(services_),
                 })
          .padding(ui::Edge::horizontal, 16)
          .padding(ui::Edge::bottom, 24);
  // The sheet and cover builders capture copies of the services and not `this`, whereas the
  // bindings refer to this screen's own members. A new presentation needs both: a flag that some
  // button sets and a modifier here bound to it.
  return ui::NavigationStack(
      ui::ScrollView({content})
          .background(AppBackground())
          .navigationBarHidden()
          .sheet(ui::bind(showConnection_),
                 [services = services_] { return ui::make<ConnectionSheet>(services.live, services.routes); })
          .sheet(ui::bind(showSettings_),
                 [services = services_] { return services.settingsHome ? services.settingsHome() : ui::View(); })
          .fullScreenCover(ui::bind(showTorvane_),
                           [modelServer = services_.modelServer] {
                             // The row that opens this cover exists only with a model server, but
                             // the builder tests the pointer itself and falls back to an empty
                             // view.
                             return modelServer ? modelServer->screen() : ui::View();
                           })
          .alert<std::string>(
              "Couldn't Save Setting", ui::bind(saveFailure_),
              [](const std::string&) { return std::vector<ui::View>{ui::Button("OK", ui::Role::cancel)}; },
              [](const std::string& failure) { return ui::View(ui::Text(failure)); }));
}

}  // namespace larkspire::car
