/*
 * Builds routes through named factories and hashes them for use as navigation values. The
 * constructor is private, so a route gets its payload only from the factory of its case, and
 * `hash` can read the fields that belong to that case.
 */
#include "LarkspireCar/Tools/ToolsRoute.h"

#include <stdexcept>
#include <utility>

namespace larkspire::car {
namespace {

void feed(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

ToolsRoute ToolsRoute::of(Case c) {
  // ToolsView::destination dereferences the event of a sentryEvent route without a test, so a
  // route of that case must not be made here without one.
  if (c == Case::sentryEvent || c == Case::crashReport || c == Case::wrenholtLog)
    throw std::invalid_argument("this route carries a payload");
  return ToolsRoute(c);
}

ToolsRoute ToolsRoute::sentryEvent(SentryEvent event) {
  ToolsRoute r(Case::sentryEvent);
  r.event_ = std::move(event);
  return r;
}

ToolsRoute ToolsRoute::crashReport(std::string id, std::string name) {
  ToolsRoute r(Case::crashReport);
  r.id_ = std::move(id);
  r.name_ = std::move(name);
  return r;
}

ToolsRoute ToolsRoute::wrenholtLog(std::string name, std::optional<std::uint64_t> size) {
  ToolsRoute r(Case::wrenholtLog);
  r.name_ = std::move(name);
  r.size_ = size;
  return r;
}

// Equal routes must give equal hashes, so only compared fields are fed. The order of feeding
// matters, as each step mixes in the seed so far.
std::size_t ToolsRoute::hash() const {
  std::size_t seed = 0;
  feed(seed, static_cast<std::size_t>(case_));
  std::hash<std::string> text;
  switch (case_) {
    case Case::sentryEvent:
      feed(seed, text(event_->id));
      feed(seed, text(event_->kind));
      feed(seed, event_->date ? std::hash<double>()(event_->date->sinceReferenceDate) : 0);
      feed(seed, event_->images.size());
      for (const std::string& image : event_->images) feed(seed, text(image));
      break;
    case Case::crashReport:
      feed(seed, text(id_));
      feed(seed, text(name_));
      break;
    case Case::wrenholtLog:
      feed(seed, text(name_));
      // A missing size feeds 0 and may collide with a size of 0; equality still tells the two
      // apart.
      feed(seed, size_ ? std::hash<std::uint64_t>()(*size_) : 0);
      break;
    default:
      break;
  }
  return seed;
}

}  // namespace larkspire::car
