// dovrin-widgets: the widget extension, as a process of its own. It reads the car data the app
// keeps in the shared keychain group and the Live Activities the app publishes in the runtime
// folder, follows both, and serves its views to a browser on this machine with its own token.
#include "Widgets/WidgetData.h"
#include "Widgets/WidgetsView.h"
#include "platform/Files.h"
#include "platform/MainLoop.h"
#include "platform/ui/Host.h"
#include "platform/web/WebFront.h"

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>

namespace ui = platform::ui;

int main(int argc, char** argv) {
  CLI::App app{"Dovrin Widgets: the Larkspire Car widgets and Live Activities, served to a browser on this machine",
               "dovrin-widgets"};
  std::uint16_t port = 8791;
  app.add_option("--port", port, "Port of the widgets' web front (127.0.0.1 only; 0 picks a free one)");
  bool dump = false;
  app.add_flag("--dump", dump, "Print the outline of the widgets and exit");
  bool newToken = false;
  app.add_flag("--new-token", newToken, "Replace the widgets' web token, so open pages and old addresses stop working");
  CLI11_PARSE(app, argc, argv);
  platform::prepareAppFolders();

  platform::MainLoop loop;
  dovrin::widgets::WidgetData data;
  ui::Host host(ui::make<dovrin::widgets::WidgetsView>(data));
  if (dump) {
    fmt::print("{}", host.outline());
    return 0;
  }
  data.follow();

  std::string token;
  try {
    token = platform::web::keptToken(platform::configHome() / "larkspire" / "widgets-token", newToken);
  } catch (const std::exception& e) {
    fmt::print(stderr, "dovrin-widgets: cannot keep the web token: {}\n", e.what());
    return 1;
  }
  platform::web::WebFront front({.port = port, .title = "Dovrin Widgets", .token = token});
  front.addWindow("/", host);
  try {
    front.start();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "dovrin-widgets: cannot serve on 127.0.0.1:{}: {}\n", port, e.what());
    return 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "dovrin-widgets: {}\n", e.what());
    return 1;
  }
  boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  fmt::print("dovrin-widgets\nOpen {}\n", front.address());
  std::fflush(stdout);
  loop.run();
  front.stop();
  return 0;
}
