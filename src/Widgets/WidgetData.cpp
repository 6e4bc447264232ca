/*
 * Holds the car data and activities in memory and finds changes by comparison. The constructor
 * loads both and records a reload mark, the activities file's text and a clock text. poll()
 * compares these with fresh ones, reloads what differs and calls changed() once at the end;
 * follow() repeats it through a timer.
 */
#include "Widgets/WidgetData.h"

#include "LarkspireShared/SharedStore.h"
#include "platform/Files.h"
#include "platform/activity/WidgetCenter.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace dovrin::widgets {

namespace {

// The host of an http(s) address, lower-cased; empty when there is none.
std::string hostOf(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  auto rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 address keeps its colons; without a closing bracket, npos + 1 wraps to 0 and
  // the host is empty.
  if (rest.starts_with('[')) rest = rest.substr(0, rest.find(']') + 1);
  else rest = rest.substr(0, rest.find(':'));
  std::string host(rest);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

std::string readOrEmpty(const std::filesystem::path& file) {
  try {
    return platform::readFile(file);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

WidgetData::WidgetData() : WidgetData(Options{}) {}

WidgetData::WidgetData(Options options) : options_(std::move(options)) {
  // The mark is read before the data, so a reload asked for during loadCar() still shows as a new
  // mark at the next poll. The clock text comes last, being built from the snapshot and
  // activities.
  reloadMark_ = platform::activity::WidgetCenter::reloadMark();
  loadCar();
  activitiesText_ = readOrEmpty(options_.activitiesFile);
  activities_ = platform::activity::ActivityManager::readPublished(options_.activitiesFile);
  clockFace_ = clockFace(platform::Date::now());
}

WidgetData::~WidgetData() { timer_.cancel(); }

void WidgetData::loadCar() {
  const auto config = larkspire::shared::SharedStore::loadConfig();
  serverHost_ = hostOf(config.baseURL);
  configured_ = std::any_of(config.uiToken.begin(), config.uiToken.end(),
                            [](unsigned char c) { return std::isspace(c) == 0; });
  snapshot_ = larkspire::shared::SharedStore::loadSnapshot();
}

bool WidgetData::poll() {
  bool anything = false;
  if (auto mark = platform::activity::WidgetCenter::reloadMark(); mark != reloadMark_) {
    reloadMark_ = std::move(mark);
    ++reloads_;
    loadCar();
    anything = true;
  }
  if (auto text = readOrEmpty(options_.activitiesFile); text != activitiesText_) {
    activitiesText_ = std::move(text);
    activities_ = platform::activity::ActivityManager::readPublished(options_.activitiesFile);
    anything = true;
  }
  // Compared after both reloads, so the text is built from the new data.
  if (auto face = clockFace(platform::Date::now()); face != clockFace_) {
    clockFace_ = std::move(face);
    anything = true;
  }
  if (anything) changed();
  return anything;
}

std::string WidgetData::clockFace(platform::Date now) const {
  std::string face;
  if (snapshot_) {
    if (const auto age = snapshot_->effectiveAge(now)) face = larkspire::shared::lastSeenText(*age);
  }
  for (const auto& activity : activities_) face += activity.isStale(now) ? " stale" : " fresh";
  return face;
}

void WidgetData::follow() { schedule(); }

void WidgetData::schedule() {
  // Set again once poll() returns, so polls don't overlap. The callback uses `this`, hence the
  // cancel in the destructor.
  timer_ = platform::Clock::current().schedule(options_.pollInterval, [this] {
    poll();
    schedule();
  });
}

}  // namespace dovrin::widgets
