#include "LarkspireCar/App/DriveHome.h"

#include "LarkspireCar/App/ConnectionSheet.h"
#include "LarkspireCar/Design/Theme.h"

namespace larkspire::car {

namespace {
constexpr const char* offlineSymbol = "antenna.radiowaves.left.and.right.slash";
}

LinkPresentation presentLink(const LinkState& link, bool configured, const std::optional<std::string>& routeName) {
  switch (link.kind) {
    case LinkState::Kind::live: {
      std::string text = link.onroad ? "Live \u00B7 driving" : "Live \u00B7 parked";
      if (routeName) text += " \u00B7 " + *routeName;
      return {Theme::engaged(), "Live", text, "dot.radiowaves.left.and.right"};
    }
    case LinkState::Kind::failed:
      return {Theme::critical(), "Offline", link.failure, offlineSymbol};
    case LinkState::Kind::connecting:
      return {Theme::warning(), "Connecting", "Connecting\u2026", offlineSymbol};
    case LinkState::Kind::idle:
      break;
  }
  if (configured) return {ui::Color::secondary, "Idle", "Idle", offlineSymbol};
  return {ui::Color::secondary, "Set up", "Not connected", offlineSymbol};
}

ui::View Wordmark() {
  return ui::Text("larkspire").font(ui::Font::largeTitle).weight(ui::Weight::bold).foregroundStyle(Theme::brandGradient());
}

ui::View DriveHome::header(const LinkPresentation& link) {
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

ui::View DriveHome::statusLine(const LinkPresentation& link) {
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

ui::View DriveHome::body() {
  LiveLink& live = services_.live;
  const bool configured = live.connection().isConfigured();
  const std::optional<std::string> route =
      live.link().kind == LinkState::Kind::live && services_.routes ? services_.routes->path() : std::nullopt;
  const LinkPresentation link = presentLink(live.link(), configured, route);
  ui::View content =
      ui::VStack(ui::Align::leading, 16,
                 {
                     header(link),
                     ui::VStack(ui::Align::leading, 10, {statusLine(link)}),
                     ui::If(!configured, [&] { return connectButton(); }),
                     ui::VStack(ui::Align::leading, 10, {sectionCaption(ui::Text("Driving"))}),
                 })
          .padding(ui::Edge::horizontal, 16)
          .padding(ui::Edge::bottom, 24);
  return ui::NavigationStack(
      ui::ScrollView({content})
          .background(AppBackground())
          .navigationBarHidden()
          .sheet(ui::bind(showConnection_),
                 [services = services_] { return ui::make<ConnectionSheet>(services.live, services.routes); })
          // The device settings hub shows in this sheet once it is part of the app.
          .sheet(ui::bind(showSettings_), [] { return ui::View(); }));
}

}  // namespace larkspire::car
