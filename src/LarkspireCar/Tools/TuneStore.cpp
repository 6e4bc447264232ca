/*
 * Fetches the device's tuning report, turns its recorded tables into findings and sends an
 * accepted finding back. load() replaces `report` only with a reply that passes isReport(), and
 * the accessors and findings() keep no cache, so they work from the latest `report` at each call.
 * accept() depends on its order: read the report again, look up the same finding in it, check that
 * the car is parked, post, then read once more. `accepting` spans that whole run and keeps a
 * second accept out.
 */
#include "LarkspireCar/Tools/TuneStore.h"

#include "LarkspireCar/Tools/SoftwareStore.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"

#include <map>
#include <utility>

namespace larkspire::car {

using docread::flag;
using docread::member;

namespace {

std::optional<double> number(const std::optional<JSONValue>& value) {
  return value ? value->doubleValue() : std::nullopt;
}

std::optional<JSONValue> element(const JSONValue& row, long i) { return row[i]; }

// Rows lacking either cell are skipped, and an absent table gives an empty map. When a key
// repeats, the later row wins.
std::map<std::string, std::string> pairs(const std::optional<JSONValue>& table) {
  std::map<std::string, std::string> out;
  if (!table) return out;
  for (const JSONValue& row : table->array()) {
    auto key = tText(element(row, 0));
    auto value = tText(element(row, 1));
    if (key && value) out.insert_or_assign(*key, *value);
  }
  return out;
}

}  // namespace

std::optional<JSONValue> TuneStore::current() const { return member(report, "current"); }
std::optional<JSONValue> TuneStore::preference() const { return member(report, "preference"); }
std::optional<JSONValue> TuneStore::details() const { return member(current(), "details"); }

bool TuneStore::canAccept() const {
  const auto pref = preference();
  // Only a `valid` that is present and reads as false blocks accepting; a preference without it
  // does not.
  const auto valid = member(pref, "valid");
  const bool invalid = valid && valid->boolValue() == false;
  return flag(member(pref, "parked")) && !invalid && !accepting;
}

std::vector<TuneFinding> TuneStore::findings() const {
  std::vector<TuneFinding> out;
  const auto d = details();
  if (!d) return out;
  const auto offroad = tText(member(d, "Offroad assessment hash"));
  const auto assessments = pairs(member(d, "Recorded suggestion assessments"));
  const auto sources = pairs(member(d, "Recorded suggestion sources"));
  // These reasons drop rows of the coordinate table only; the route rows further down are not
  // tested against them.
  static const std::set<std::string, std::less<>> rejected{
      "conflicting_recorded_candidates", "heldout_profile_does_not_support_training_step",
      "controller_checks_did_not_support_change"};
  const auto coordinates = member(d, "Recorded coordinate recommendations");
  // A non-empty coordinate table settles the result alone: even when each of its rows is skipped,
  // the route suggestions are not used in its place.
  if (coordinates && !coordinates->array().empty()) {
    for (const JSONValue& row : coordinates->array()) {
      auto parameter = tText(element(row, 0));
      if (!parameter) continue;
      TuneFinding f;
      f.parameter = *parameter;
      f.baseline = number(element(row, 1));
      f.target = number(element(row, 2));
      f.reason = tText(element(row, 4)).value_or("");
      if (!f.target || rejected.contains(f.reason)) continue;
      // Without a baseline the finding keeps its target but has no delta. With 0.5 and 0.75 the
      // delta is 0.25.
      if (f.baseline) f.delta = *f.target - *f.baseline;
      f.windows = tInt(element(row, 3));
      // The parameter's own assessment goes before the report-wide one. With neither, acceptable()
      // is false and the finding can only be shown.
      if (auto it = assessments.find(f.parameter); it != assessments.end())
        f.assessment = it->second;
      else
        f.assessment = offroad;
      if (auto it = sources.find(f.parameter); it != sources.end()) f.sourceRoute = it->second;
      out.push_back(std::move(f));
    }
    return out;
  }
  // Route rows give a change but no target, so acceptable() refuses the findings made here.
  const auto routes = member(d, "Recorded route suggestions");
  if (!routes) return out;
  for (const JSONValue& row : routes->array()) {
    auto parameter = tText(element(row, 0));
    if (!parameter) continue;
    TuneFinding f;
    f.parameter = *parameter;
    f.delta = number(element(row, 1));
    f.windows = tInt(element(row, 2));
    f.reason = tText(element(row, 3)).value_or("");
    out.push_back(std::move(f));
  }
  return out;
}

bool TuneStore::isReport(const JSONValue& reply) {
  const auto latest = reply["current"];
  return latest && latest->kind() == JSONValue::Kind::object;
}

platform::Async<bool> TuneStore::load() { return load(ToolsDevice::current()); }

platform::Async<bool> TuneStore::load(ToolsDevice device) {
  try {
    JSONValue reply = co_await device.get("flm/training-results");
    // Taken as a report, it would hold the screen on "Loading…" for as long as it is the answer.
    if (!isReport(reply)) throw ZavodError::decoding(std::string(ZavodClient::unreadableReply));
    set(report, std::optional<JSONValue>(std::move(reply)));
    set(error, std::optional<std::string>());
    co_return true;
  } catch (const platform::CancellationError&) {
    // Passed on to the awaiting caller, so a cancelled read leaves `error` as it was.
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
  co_return false;
}

platform::Async<void> TuneStore::accept(TuneFinding finding, ToolsDevice device) {
  // acceptable() also guarantees that `target` and `assessment` hold values, which the
  // dereferences below rely on.
  if (!finding.acceptable() || accepting) co_return;
  set(accepting, true);
  // Resets the flag on each way out, exceptions and early returns included. It is created after
  // the guard above, so a refused second call cannot clear the flag of the one still running.
  struct Clear {
    TuneStore* store;
    ~Clear() { store->set(store->accepting, false); }
  } clear{this};

  // Nothing is sent on the strength of a report that could not be read again: the failed read's
  // error stays and the flow ends.
  if (!co_await load(device)) co_return;
  std::optional<TuneFinding> latest;
  for (TuneFinding& f : findings())
    if (f.parameter == finding.parameter) {
      latest = std::move(f);
      break;
    }
  // The target must be exactly equal: 0.12 confirmed and 0.13 read again sends nothing. A changed
  // baseline, window count or reason does not stop the accept.
  if (!latest || !latest->target || *latest->target != *finding.target || latest->assessment != finding.assessment) {
    set(error, std::optional<std::string>(findingsChanged));
    co_return;
  }
  // Tests `parked` directly because canAccept() is false while `accepting` is set.
  if (!flag(member(preference(), "parked"))) {
    set(error, std::optional<std::string>(parkFirst));
    co_return;
  }
  try {
    JSONValue reply = co_await device.post("settings/flm-finding/accept",
                                              {{"parameter", JSONValue(finding.parameter)},
                                               {"target", JSONValue(*finding.target)},
                                               {"assessment", JSONValue(*finding.assessment)}});
    // The reply must name the same parameter as well as say "saved" before the finding counts as
    // accepted.
    if (tText(reply["status"]) == "saved" && tText(reply["parameter"]) == finding.parameter) {
      if (!accepted.contains(finding.parameter)) {
        accepted.insert(finding.parameter);
        // The insert changes the set in place, without set(), so the change is announced here, and
        // only for a new entry.
        changed();
      }
      set(toast, std::optional<std::string>(TuneText::heading(finding.parameter) + " saved for your next drive"));
      set(error, std::optional<std::string>());
    } else {
      set(error, std::optional<std::string>(notConfirmed));
    }
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
  }
  co_await load(device);
}

}  // namespace larkspire::car
