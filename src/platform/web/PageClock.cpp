#include "platform/web/PageClock.h"

namespace platform::web {

void PageClock::arrived(double pageMs, double now) {
  const double bound = now - pageMs;
  if (upper_ && bound >= upperAt(now)) return;
  upper_ = Bound{bound, now};
  if (lower_ && lowerAt(now) > bound) lower_.reset();
}

void PageClock::heard(double writtenMs, double pageMs, double now) {
  if (writtenMs > now) return;  // no answer was written then
  // Loosened from when the answer was written, before the page heard it: the report of hearing
  // it may come long after.
  const Bound candidate{writtenMs - pageMs, writtenMs};
  const double bound = candidate.value - kMaxDrift * (now - candidate.at);
  if (lower_ && bound <= lowerAt(now)) return;
  lower_ = candidate;
  if (upper_ && upperAt(now) < bound) upper_.reset();
}

std::optional<PageClock::Age> PageClock::age(double pageMs, double now) const {
  if (!upper_) return std::nullopt;
  Age age{.least = now - pageMs - upperAt(now)};
  if (lower_) age.most = now - pageMs - lowerAt(now);
  return age;
}

}  // namespace platform::web
