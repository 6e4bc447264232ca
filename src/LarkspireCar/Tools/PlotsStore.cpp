/*
 * Polls live driving values, keeps a short history of them and grades how closely the car follows
 * what was requested. load() fetches a reply and accept() turns it into at most one new sample,
 * stamped on arrival and appended in time order. PlotGrade::compute() relies on that order, since
 * it takes the last sample as the newest, and reduces the errors to a label and an explanation.
 */
#include "LarkspireCar/Tools/PlotsStore.h"

#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "platform/Clock.h"
#include "platform/Task.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace larkspire::car {
namespace {

// accept() files these keys under a sample's flags and other keys under its values if numeric. A
// rule's activeKey must be listed here, or compute() would find no active sample.
constexpr const char* flagKeys[] = {"lateralControlActive", "longitudinalControlActive", "controlsActive", "controlsFresh",
                                    "poseFresh"};

bool isFlagKey(std::string_view key) {
  return std::find(std::begin(flagKeys), std::end(flagKeys), key) != std::end(flagKeys);
}

// An acceleration a car can have, in m/s² (about 100 g); beyond it, or not a number, a value is
// garbage a grade leaves out.
bool saneAcceleration(double v) { return v >= -1000 && v <= 1000; }

}  // namespace

std::optional<double> PlotSample::value(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Chosen by the label's text, so a label renamed in compute() must be renamed here too; "N/A"
// falls through to the neutral colour.
ui::Color PlotGrade::color() const {
  if (label == "Great") return ToolsColor::engaged();
  if (label == "Good") return ui::Color::teal;
  if (label == "Fair") return ToolsColor::warning();
  if (label == "Poor") return ToolsColor::critical();
  return ui::Color::secondary;
}

const PlotGrade::Rule& PlotGrade::lateral() {
  // This rule has no warning or severe limits, so both rates come out as 0 and the score alone
  // picks the band.
  static const Rule rule{"desiredLateralAccel", "actualLateralAccel", "lateralControlActive", 0.5, 0.008, 0.15, 0.3, 0.5,
                         std::nullopt, std::nullopt};
  return rule;
}

const PlotGrade::Rule& PlotGrade::longitudinal() {
  static const Rule rule{"desiredLongitudinalAccel", "actualLongitudinalAccel", "longitudinalControlActive", 0, 0.05, 0.32,
                         0.52, 0.78, 0.52, 0.9};
  return rule;
}

PlotGrade PlotGrade::compute(const std::vector<PlotSample>& samples, const Rule& rule) {
  if (samples.empty()) return {"N/A", "Waiting for data"};
  const auto end = samples.back().at;
  std::vector<double> errors;
  for (const PlotSample& s : samples) {
    // Age is measured from the newest sample rather than the clock, so the grade holds still when
    // samples stop arriving.
    if (s.at < end - PlotsStore::window) continue;
    auto active = s.flags.find(rule.activeKey);
    // A missing flag counts as inactive: without proof that the car was in control, the error says
    // nothing about its tracking.
    if (active == s.flags.end() || !active->second) continue;
    const auto desired = s.value(rule.desired);
    const auto actual = s.value(rule.actual);
    if (!desired || !actual || !saneAcceleration(*desired) || !saneAcceleration(*actual)) continue;
    if (s.value("speedMps").value_or(0) < rule.minSpeed) continue;
    // With both values near zero the error is tiny whatever the controller does, and such samples
    // would flatter the grade.
    if (std::max(std::abs(*desired), std::abs(*actual)) < rule.minDemand) continue;
    errors.push_back(std::abs(*desired - *actual));
  }
  const std::size_t n = errors.size();
  // Returning here also ensures that n - 1 and the indexes below are valid.
  if (n < 8) return {"N/A", std::to_string(n) + " of 8 driving samples"};
  std::sort(errors.begin(), errors.end());
  // Interpolates between neighbours in the sorted errors: with n = 8 and p = 0.5 the position is
  // 3.5, halfway between errors[3] and errors[4].
  auto percentile = [&](double p) {
    const double pos = static_cast<double>(n - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = static_cast<std::size_t>(std::ceil(pos));
    return errors[lo] + (errors[hi] - errors[lo]) * (pos - static_cast<double>(lo));
  };
  // Mostly the typical error, with a share for the bad moments: a median of 0.10 and a 90th
  // percentile of 0.30 give 0.07 + 0.09 = 0.16.
  const double score = 0.7 * percentile(0.5) + 0.3 * percentile(0.9);
  auto rate = [&](const std::optional<double>& limit) {
    if (!limit) return 0.0;
    const auto over = std::count_if(errors.begin(), errors.end(), [&](double e) { return e > *limit; });
    return static_cast<double>(over) / static_cast<double>(n);
  };
  const double warning = rate(rule.warnError);
  const double severe = rate(rule.severeError);
  struct Band {
    const char* label;
    double limit, warning, severe;
  };
  const Band bands[] = {{"Great", rule.great, 0.18, 0.05}, {"Good", rule.good, 0.34, 0.12}, {"Fair", rule.fair, 0.55, 0.24}};
  std::string label = "Poor";
  // Bands run from best to worst and the first whose three limits all hold wins. A score fit for
  // "Great" with a warning rate of 0.20 and a severe rate of 0.10 is only "Good".
  for (const Band& band : bands)
    if (score <= band.limit && warning <= band.warning && severe <= band.severe) {
      label = band.label;
      break;
    }
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.2f", score);
  return {label, std::to_string(n) + " samples \u00b7 error " + figure + " m/s\u00b2"};
}

platform::Async<void> PlotsStore::load() {
  if (paused) co_return;
  JSONValue reply;
  try {
    reply = co_await ToolsAPI::get("plots/live");
  } catch (const platform::CancellationError&) {
    // Handlers are tried in order; this one stands first so that a cancelled load leaves as a
    // cancellation and is not recorded as an error.
    throw;
  } catch (const std::exception& failure) {
    set(error, std::optional<std::string>(ToolsAPI::describe(failure)));
    co_return;
  }
  set(error, std::optional<std::string>());
  // Pausing stops the next poll, not one already on its way: its reply is applied.
  accept(reply);
}

void PlotsStore::accept(const JSONValue& reply) {
  set(state, tText(reply["state"]).value_or("unknown"));
  const auto boot = reply["bootStabilizing"];
  set(bootStabilizing, boot && boot->boolValue().value_or(false));
  const auto values = reply["values"];
  // The state is already published at this point, but without current values the history stays as
  // it was.
  if (state != "current" || !values || values->kind() == JSONValue::Kind::null) return;
  set(latest, values);
  const auto sid = tText(reply["sessionId"]);
  const std::int64_t idx = tInt(reply["sampleIndex"]).value_or(0);
  // A new session or an index that runs backwards means counting has restarted: after 57, index 3
  // clears the history. Resetting to -1 lets index 0 count as new.
  if (sid != sessionId_ || idx < lastIndex_) {
    history.clear();
    sessionId_ = sid;
    lastIndex_ = -1;
    changed();
  }
  // Polling can return the same sample again; storing it twice would give it double weight in the
  // grade.
  if (idx == lastIndex_) return;
  lastIndex_ = idx;
  PlotSample sample;
  sample.id = idx;
  for (const auto& [key, member] : values->object()) {
    if (isFlagKey(key)) {
      sample.flags.emplace(key, member.boolValue().value_or(false));
    } else if (member.kind() == JSONValue::Kind::number) {
      sample.values.emplace(key, *member.doubleValue());
    }
  }
  // Arrival time on the monotonic clock, which changes to the wall clock do not disturb.
  const auto now = platform::Clock::current().monotonic();
  sample.at = now;
  history.push_back(std::move(sample));
  std::erase_if(history, [&](const PlotSample& s) { return s.at < now - window; });
  changed();
}

}  // namespace larkspire::car
