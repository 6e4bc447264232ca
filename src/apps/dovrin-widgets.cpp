// dovrin-widgets: the widget extension, as a process of its own. It reads the car data the app
// keeps in the shared keychain group and the Live Activities the app publishes in the runtime
// folder, follows both, and serves its views to a browser on this machine with its own token.
#include "Widgets/WidgetData.h"
#include "Widgets/WidgetsView.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"
#include "platform/ProgramStart.h"
#include "platform/ui/Host.h"
#include "platform/web/ProgramOptions.h"
#include "platform/web/WebFront.h"

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>

namespace ui = platform::ui;

int main(int argc, char** argv) {
  // Before anything opens a file or a socket, which would take a closed standard stream's place.
  platform::openMissingStandardStreams();
  CLI::App app{"Dovrin Widgets: the Larkspire Car widgets and Live Activities, served to a browser on this machine",
               "dovrin-widgets"};
  std::uint16_t port = 8791;
  platform::web::addPortOption(app, port, "Port of the widgets' web front (127.0.0.1 only; 0 picks a free one)");
  bool dump = false;
  app.add_flag("--dump", dump, "Print the outline of the widgets and exit");
  bool newToken = false;
  app.add_flag("--new-token", newToken, "Replace the widgets' web token, so open pages and old addresses stop working");
  if (auto ended = platform::web::parseCommandLine(app, argc, argv)) return *ended;
  // The log's lines come after the line that says where the page is.
  platform::HeldLogLines heldLogLines;
  // Checked folders, one instance per user's folders, then the port, before anything starts.
  auto start = platform::web::startProgram("dovrin-widgets", platform::InstanceLock::Folder::ofItsOwn,
                                           port, !dump);
  if (!start) return 1;
  const auto& instance = start->instance;
  const auto& listener = start->listener;

  platform::MainLoop loop;
  dovrin::widgets::WidgetData data;
  ui::Host host(ui::make<dovrin::widgets::WidgetsView>(data));
  if (dump) {
    platform::say(stdout, "{}", host.outline());
    return 0;
  }
  data.follow();

  // A token that cannot be kept (a full disk) serves this run.
  std::string token;
  try {
    token = platform::web::keptToken(platform::appFolder(platform::AppFolder::configuration) / "widgets-token", newToken);
  } catch (const platform::PrivateFolderError& e) {
    platform::say(stderr, "dovrin-widgets: {}\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    platform::say(stderr, "dovrin-widgets: cannot keep the web token ({}); it holds until the widgets end.\n", e.what());
    token = platform::web::randomToken();
  }
  platform::web::WebFront front({.listener = listener, .title = "Dovrin Widgets", .token = token});
  front.addWindow("/", host);
  try {
    front.start();
  } catch (const std::exception& e) {
    platform::say(stderr, "dovrin-widgets: {}\n", e.what());
    return 1;
  }
  // The terminal closing (SIGHUP) ends it as cleanly as an interrupt, unless it was started with
  // that ignored (nohup).
  boost::asio::signal_set signals(loop.context());
  for (int signal : platform::terminationSignals()) signals.add(signal);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  instance->announce(front.address());
  platform::say(stdout, "dovrin-widgets\nOpen {}\n", front.address());
  std::fflush(stdout);
  heldLogLines.release();
  loop.run();
  front.stop();
  return 0;
}
