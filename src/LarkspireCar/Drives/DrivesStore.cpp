/*
 * Fetches the recorded drives, their details and segment summaries with clients from the device
 * connection, and sends the drive actions. The list load and the actions note the connection's
 * generation before they wait and compare it afterwards, because a changed device has emptied the
 * fields in between. An action marks its drive busy, sends its request, then either runs a load or
 * leaves a flag that makes the running load go round again. List and detail requests are numbered
 * at sending, so replies older than a deletion can be told apart.
 */
#include "LarkspireCar/Drives/DrivesStore.h"

#include "LarkspireCar/Settings/RequestOutcome.h"
#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireKit/ZavodError.h"

#include "platform/Clock.h"
#include "platform/Task.h"
#include "platform/TaskGroup.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace larkspire::car {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using platform::Async;
using platform::asChild;

// Built once, on the first call, and shared by the operations that find no client.
const std::string& notConfiguredText() {
  static const std::string text = SettingsStore::describe(ZavodError::notConfigured());
  return text;
}

// Blanks (the space separators and tab) and line breaks.
bool isTrimmed(std::string_view s, std::size_t at, std::size_t& length) {
  // `at` must lie inside the text. `length` is written only on a match, so callers read it only
  // after true.
  const auto c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
    length = 1;
    return true;
  }
  // The multi-byte ones, as UTF-8.
  static constexpr std::string_view wide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Comparing against the rest of the text keeps a cut-off sequence at the end from matching or
  // being read past.
  for (std::string_view w : wide) {
    if (s.substr(at).starts_with(w)) {
      length = w.size();
      return true;
    }
  }
  return false;
}

}  // namespace

DrivesStore::DrivesStore(ZavodConnection& connection, DashboardStore& dashboard)
    : connection_(connection), dashboard_(dashboard) {}

// The pointer leads into `routes_`, so a list load or a deletion can invalidate it; don't keep it
// across a wait.
const DrivesAPI::Route* DrivesStore::route(std::string_view routeId) const {
  for (const auto& r : routes_)
    if (r.routeId == routeId) return &r;
  return nullptr;
}

std::string DrivesStore::query(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  static constexpr std::string_view kept = "-._~!$'()*,;:@/";
  std::string out;
  for (char c : value) {
    // Escaping works on bytes, so a two-byte character becomes two escapes. The unsigned value
    // keeps both table indexes within 0 to 15: "|" is 0x7C, which gives digits 7 and 12, hence
    // "%7C".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kept.find(c) != kept.npos) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    }
  }
  return out;
}

std::optional<std::string> DrivesStore::trimmedName(std::string_view name) {
  std::size_t begin = 0, length = 0;
  while (begin < name.size() && isTrimmed(name, begin, length)) begin += length;
  std::size_t end = name.size();
  // Walk back over whole trailing characters: try each trimmed form that ends at `end`.
  for (bool again = true; again && end > begin;) {
    again = false;
    // The longest trimmed form has three bytes, and the second bound stops the walk at `begin`.
    for (std::size_t width = 1; width <= 3 && width <= end - begin; ++width) {
      // The match must end exactly at `end`. In "x a", width 2 finds the blank before "a" with
      // length 1, so the "a" is kept.
      if (isTrimmed(name, end - width, length) && length == width) {
        end -= width;
        again = true;
        break;
      }
    }
  }
  std::string_view trimmed = name.substr(begin, end - begin);
  // The limit counts bytes: 64 two-byte letters pass, 65 don't.
  if (trimmed.empty() || trimmed.size() > 128) return std::nullopt;
  return std::string(trimmed);
}

bool DrivesStore::deletedSince(const std::string& routeId, std::uint64_t request) const {
  auto it = deletedAt_.find(routeId);
  // The mark is the number the next request will get, hence the strict comparison. With a mark of
  // 7, replies to requests 0 to 6 leave the drive out, while request 7 was sent after the deletion
  // and counts.
  return it != deletedAt_.end() && request < it->second;
}

// The request counter is deliberately absent here: it keeps rising across devices, so no number is
// given out twice.
void DrivesStore::forgetDevice() {
  routes_.clear();
  loaded_ = false;
  // Lets the new device's load start even while a load of the old one is still waiting.
  loading_ = false;
  partialHistory_ = false;
  details_.clear();
  detailErrors_.clear();
  summaries_.clear();
  busy_.clear();
  error_.reset();
  actionError_.reset();
  toast_.reset();
  lastLoad_.reset();
  reloadPending_ = false;
  deletedAt_.clear();
  changed();
}

// --- Loads ---

Async<void> DrivesStore::loadIfStale() {
  // Loaded at 100 s, the list is kept at 129 s and fetched again at 130 s. The monotonic clock
  // makes this independent of changes to the wall clock.
  if (loaded_ && lastLoad_ && platform::Clock::current().monotonic() - *lastLoad_ < staleAfter) co_return;
  co_await load();
}

Async<void> DrivesStore::load() {
  // A second caller doesn't wait for the running load, so its return doesn't mean the list is
  // fresh.
  if (loading_) co_return;
  if (!connection_.client()) {
    set(error_, std::optional(notConfiguredText()));
    co_return;
  }
  set(loading_, true);
  const std::uint64_t device = connection_.generation();
  // An action that meets the load asks for one more round, as the replies may predate it: the
  // list and the statistics again, as every load fetches them.
  do {
    // Cleared before the fetch, not after it: an action that ends while the fetch waits sets it
    // again, and that request for another round must survive.
    reloadPending_ = false;
    co_await (asChild(fetchList()) && asChild(dashboard_.refreshStats()));
    // A load of the device before leaves the new one's loads alone.
    if (!current(device)) co_return;
  } while (reloadPending_);
  set(loading_, false);
}

Async<void> DrivesStore::fetchList() {
  auto client = connection_.client();
  if (!client) {
    set(error_, std::optional(notConfiguredText()));
    co_return;
  }
  // Taken before the wait. If this request gets 4, a deletion during the wait stores 5, and 4 < 5
  // filters the drive out of this reply.
  const std::uint64_t request = requests_++;
  auto reply = co_await attemptRequest(client->orreryGet<DrivesAPI::Local>("recordings/local"));
  if (reply.value) {
    auto routes = std::move(reply.value->routes);
    std::erase_if(routes, [&](const DrivesAPI::Route& r) { return deletedSince(r.routeId, request); });
    // Newest first; undated drives after every dated one, in the reply's order.
    std::stable_sort(routes.begin(), routes.end(), [](const DrivesAPI::Route& a, const DrivesAPI::Route& b) {
      auto da = a.date(), db = b.date();
      // Two undated drives compare false both ways, which the sort needs to treat them as equal.
      if (!da || !db) return da.has_value() && !db.has_value();
      return *da > *db;
    });
    set(routes_, std::move(routes));
    set(partialHistory_, reply.value->partialHistory.value_or(false) || reply.value->scanIncomplete.value_or(false));
    set(loaded_, true);
    // Moves only on success. A failed load leaves the earlier drives and their time in place
    // beside the error text.
    lastLoad_ = platform::Clock::current().monotonic();
    set(error_, std::nullopt);
  } else if (!reply.cancelled) {
    set(error_, reply.error);
  }
}

// Returns nothing for a missing client, a failure, a cancellation and a drive deleted meanwhile;
// only the first two leave an error text.
Async<std::optional<DrivesAPI::Detail>> DrivesStore::loadDetail(std::string routeId) {
  auto client = connection_.client();
  if (!client) {
    detailErrors_[routeId] = notConfiguredText();
    changed();
    co_return std::nullopt;
  }
  const std::uint64_t request = requests_++;
  auto reply =
      co_await attemptRequest(client->orreryGet<DrivesAPI::DetailReply>("recordings/detail?routeId=" + query(routeId)));
  if (reply.value) {
    if (deletedSince(routeId, request)) co_return std::nullopt;
    // This stores a copy, since the reply's own value is moved out to the caller below.
    details_.insert_or_assign(routeId, reply.value->route);
    detailErrors_.erase(routeId);
    changed();
    co_return std::move(reply.value->route);
  }
  if (!reply.cancelled) {
    // A detail loaded earlier stays in `details_` next to this text.
    detailErrors_[routeId] = *reply.error;
    changed();
  }
  co_return std::nullopt;
}

// A failure is thrown and not cached, so a later call asks again. A fetched summary is kept until
// the device changes.
Async<DrivesAPI::SegmentSummary> DrivesStore::loadSummary(std::string segmentName) {
  if (auto it = summaries_.find(segmentName); it != summaries_.end()) co_return it->second;
  auto client = connection_.client();
  if (!client) throw ZavodError::notConfigured();
  auto summary =
      co_await client->orreryGet<DrivesAPI::SegmentSummary>("recordings/segment-summary?segmentName=" + query(segmentName));
  summaries_.insert_or_assign(segmentName, summary);
  changed();
  co_return summary;
}

// --- Actions ---

Async<void> DrivesStore::reload() {
  // The running load's loop does the extra round, so the caller goes on before the list is fresh.
  if (loading_) {
    reloadPending_ = true;
    co_return;
  }
  co_await load();
}

// The result tells whether the device accepted the request; a failed reload afterwards doesn't
// turn it into false.
Async<bool> DrivesStore::act(std::string routeId, Async<JSONValue> request, std::string done, bool reload) {
  busy_.insert(routeId);
  changed();
  const std::uint64_t device = connection_.generation();
  auto reply = co_await attemptRequest(std::move(request));
  // The busy mark is left alone here: the set was emptied with the device change, and the same id
  // in it now would belong to the new device.
  if (!current(device)) co_return false;
  if (!reply.value) {
    if (!reply.cancelled) set(actionError_, reply.error);
    busy_.erase(routeId);
    changed();
    co_return false;
  }
  set(toast_, std::optional(std::move(done)));
  if (reload) {
    // `this->` is needed because the parameter `reload` hides the method.
    co_await this->reload();
    if (current(device)) co_await loadDetail(routeId);
    if (!current(device)) co_return true;
  }
  busy_.erase(routeId);
  changed();
  co_return true;
}

Async<bool> DrivesStore::rename(std::string routeId, std::string name) {
  return rename(std::move(routeId), std::move(name), connection_.client());
}

Async<bool> DrivesStore::rename(std::string routeId, std::string name, std::optional<ZavodClient> client) {
  // The name is checked before the client, so a bad name is reported even when no device is set.
  auto trimmed = trimmedName(name);
  if (!trimmed) {
    set(actionError_, std::optional<std::string>("Choose a name of 1–128 bytes."));
    co_return false;
  }
  if (!client) {
    set(actionError_, std::optional(notConfiguredText()));
    co_return false;
  }
  co_return co_await act(routeId,
                         client->orreryPost<JSONValue>("recordings/action", DrivesAPI::Rename{routeId, *trimmed}),
                         "Renamed", true);
}

Async<bool> DrivesStore::setPreserved(std::string routeId, bool preserved) {
  auto client = connection_.client();
  if (!client) {
    set(actionError_, std::optional(notConfiguredText()));
    co_return false;
  }
  co_return co_await act(routeId,
                         client->orreryPost<JSONValue>("recordings/action", DrivesAPI::Preserve{routeId, preserved}),
                         preserved ? "Preserved" : "No longer preserved", true);
}

Async<bool> DrivesStore::deleteDrive(std::string routeId) {
  return deleteDrive(std::move(routeId), connection_.client());
}

Async<bool> DrivesStore::deleteDrive(std::string routeId, std::optional<ZavodClient> client) {
  if (!client) {
    set(actionError_, std::optional(notConfiguredText()));
    co_return false;
  }
  // No reload inside `act`: the deletion must first be marked below, and there is no detail left
  // to fetch.
  if (!co_await act(routeId, client->orreryPost<JSONValue>("recordings/action", DrivesAPI::Delete{routeId}),
                    "Drive deleted", false))
    co_return false;
  // Replies to requests already sent may still list it: they are not to bring it back.
  deletedAt_[routeId] = requests_;
  std::erase_if(routes_, [&](const DrivesAPI::Route& r) { return r.routeId == routeId; });
  details_.erase(routeId);
  changed();
  // This request's number is not below the mark just stored, so its reply is taken as it stands.
  co_await reload();
  co_return true;
}

Async<void> DrivesStore::setIgnored(std::string routeId, bool ignored) {
  busy_.insert(routeId);
  changed();
  const std::uint64_t device = connection_.generation();
  // The outcome comes back as the dashboard's toast, which is taken over below and cleared there
  // so that it isn't held twice.
  co_await dashboard_.setIgnored(routeId, ignored);
  if (!current(device)) co_return;
  set(toast_, dashboard_.toast());
  dashboard_.setToast(std::nullopt);
  busy_.erase(routeId);
  changed();
}

}  // namespace larkspire::car
