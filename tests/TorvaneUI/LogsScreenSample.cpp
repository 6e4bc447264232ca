// The Logs screen in its navigation stack over a log buffer this program fills, for the browser
// test (the usage below says how it is filled).
#include "TorvaneKit/LogBuffer.h"
#include "TorvaneUI/LogsScreen.h"
#include "platform/MainLoop.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"

#include <iostream>
#include <string>
#include <thread>

namespace {

// Builds the same text for the same number, so the browser test can work out which line to expect.
// The time advances one second per line and the minutes wrap within 10 to 59. For i = 3661 the
// seconds are 1, the minutes 10 + 61 % 50 = 21 and the level index 1, giving "09:21:01.123 INFO
// server: frame 3661".
std::string line(std::size_t i) {
  static const char* const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARNING", "ERROR"};
  const std::size_t s = i % 60;
  return "09:" + std::to_string(10 + i / 60 % 50) + ":" + (s < 10 ? "0" : "") + std::to_string(s) + ".123 " +
         levels[i % 6] + " server: frame " + std::to_string(i) + " served in 12 ms, queue 0";
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_logs_sample\n"
      "The Logs screen in its navigation stack at \"/\" over a log buffer this program fills: prints its\n"
      "address, then lines on stdin: \"fill N\" clears the log and appends N lines, \"add\" appends one\n"
      "more. Each line names its number (\"frame N\"), counted from the first appended. Serves until\n"
      "SIGINT or SIGTERM.\n");
  platform::MainLoop loop;
  torvane::LogBuffer logs;
  std::size_t next = 0;
  platform::ui::Host host(platform::ui::NavigationStack(platform::ui::make<torvane::ui::LogsScreen>(logs)));
  platform::web::WebFront front({});
  front.addWindow("/", host);

  // getline blocks, so stdin has a thread of its own and each command is posted to the loop, where
  // the log is changed. The command is captured by copy because the next getline overwrites the
  // variable.
  std::thread reader([&] {
    std::string command;
    while (std::getline(std::cin, command))
      loop.post([&, command] {
        if (command.rfind("fill ", 0) == 0) {
          logs.clear();
          const std::size_t count = std::stoul(command.substr(5));
          // The shared counter is the loop variable, so after "fill 3" it stands at 3 and "add"
          // appends frame 3.
          for (next = 0; next < count; ++next) logs.append(line(next));
        } else if (command == "add") {
          logs.append(line(next++));
        }
      });
  });
  reader.detach();
  return testing_support::serveUntilSignalled(loop, front);
}
