/*
 * Passes a reload request between processes through one small file: reloadAllTimelines replaces
 * its text with a new mark, and a reader that compares reloadMark with the mark it saw last
 * notices the request.
 */
#include "platform/activity/WidgetCenter.h"

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Logger.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>

namespace platform::activity {

std::filesystem::path sharedRuntimeFolder() { return appFolder(AppFolder::runtime); }

std::filesystem::path WidgetCenter::reloadFile() { return sharedRuntimeFolder() / "widget-timelines"; }

void WidgetCenter::reloadAllTimelines() {
  static std::atomic<std::uint64_t> sequence{0};
  // The process, the time and a sequence number: never the mark of an earlier request.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // The sequence number tells apart two requests of one process that fall on the same clock tick.
  const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(ticks) + "-" + std::to_string(++sequence);
  try {
    writeFileAtomically(reloadFile(), mark, 0600);
  } catch (const std::exception& e) {
    static const Logger logger("io.tarnwick.larkspire", "WidgetCenter");
    logger.warning(std::string("could not ask the widgets to reload: ") + e.what());
  }
}

// A failed read gives the same empty mark as a file that was never written.
std::string WidgetCenter::reloadMark() {
  try {
    return readFile(reloadFile());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace platform::activity
