#include "LarkspireCar/App/ConnectionSheet.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireKit/Text.h"
#include "LarkspireKit/URL.h"

#include <algorithm>
#include <string_view>
#include <variant>

namespace larkspire::car {

namespace {

// Whether `typed` is a host with a port after it ("100.64.0.12:8781", "[fd00::5]:8781").
bool hasPort(std::string_view typed) {
  const auto colon = typed.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == typed.size()) return false;
  const std::string_view port = typed.substr(colon + 1);
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         isRequestHost(typed.substr(0, colon));
}

}  // namespace

void ConnectionSheet::save() {
  // A host that is not a host name or an IP address is refused; the field keeps it for mending.
  // The zavod's API is always on its one port, which the sheet saves with every address.
  const std::string typed = text::trimSpaces(host_);
  if (!isRequestHost(typed)) {
    saveProblem_ = hasPort(typed) ? "Give the address alone, such as 100.64.0.12: the zavod is always reached on port " +
                                        std::to_string(port) + "."
                                  : "The address must be a host name or an IP address, such as 100.64.0.12.";
    return;
  }
  // A connection that was not kept changes nothing: the token stays in its field to be saved
  // again, and the link goes on with the device saved before. One that was kept starts the
  // device's screens afresh: the live feed, the route search and the stores follow it.
  const auto saved = live_.connection().configure(host_, port, token_);
  saveProblem_ = saved.failure.value_or("");
  if (saved.failure) return;
  token_.clear();
}

void ConnectionSheet::test() {
  ui::spawn([&connection = live_.connection(), result = testResult_]() -> platform::Async<void> {
    auto outcome = co_await connection.test();
    if (const auto* error = std::get_if<ZavodError>(&outcome))
      *result = "Failed: " + error->description();
    else
      *result = "Connected";
  });
}

void ConnectionSheet::findRoute() {
  if (!routes_) return;
  ui::spawn([routes = routes_]() -> platform::Async<void> { co_await routes->refresh(true); });
}

ui::View ConnectionSheet::body() {
  ZavodConnection& connection = live_.connection();
  const bool configured = connection.isConfigured();
  const std::string& testResult = testResult_->get();
  std::optional<std::string> route = routes_ ? routes_->path() : std::nullopt;
  return ui::NavigationStack(
      ui::Form({
                   ui::Section(
                       "Zavod",
                       {
                           ui::TextField("NetBird or hotspot IP",
                                         ui::Binding<std::string>([this] { return host_; },
                                                                  [this](std::string typed) {
                                                                    if (typed.size() > maxHostLength)
                                                                      typed.resize(maxHostLength);
                                                                    host_ = std::move(typed);
                                                                  }))
                               .keyboardType("numbersAndPunctuation")
                               .textInputAutocapitalization("never")
                               .autocorrectionDisabled(),
                           ui::SecureField(configured ? "API token (saved)" : "API token", ui::bind(token_)),
                           ui::Button("Save", [this] { save(); }).disabled(host_.empty() || token_.empty()),
                           ui::If(!saveProblem_.empty(),
                                  [&] {
                                    return ui::Text(saveProblem_).font(ui::Font::footnote).foregroundStyle(
                                        Theme::warning());
                                  }),
                           ui::Button("Test connection", [this] { test(); }).disabled(!configured),
                           ui::If(!testResult.empty(),
                                  [&] {
                                    return ui::Text(testResult).font(ui::Font::footnote).accessibilityAnnouncement();
                                  }),
                       },
                       "The token is /data/larkspire/api_token on the zavod. It is kept in the Keychain."),
                   ui::Section("Live feed",
                               {
                                   ui::LabeledContent("Frames", std::to_string(live_.fps()) + "/s"),
                                   ui::LabeledContent("Route", route.value_or("Checking\u2026")),
                                   ui::Button("Find best route", [this] { findRoute(); }),
                               },
                               "larkspire tries the Torvane USB-C cable first, then this address, then the "
                               "zavod's own hotspot."),
               })
          .onAppear([this, &connection] { host_ = connection.host(); })
          .navigationTitle("Connection")
          .navigationBarTitleDisplayMode("inline")
          .toolbar({ui::ToolbarItem("confirmationAction", ui::Button("Done", [this] { dismiss(); }))}));
}

}  // namespace larkspire::car
