/*
 * Turns the report's codes, parameter keys and fractions into the words and figures of the tune
 * screen, and decides whether a finding may be sent. Codes are looked up in fixed tables first,
 * and one without an entry is humanized, so a code new to the app still gives text. percent()
 * scales a fraction, has ToolsFormat::figure judge the result and formats it through decimal(),
 * except for very small values. acceptable() builds on percent(), so a change to what percent()
 * shows as the missing mark also changes which findings can be accepted.
 */
#include "LarkspireCar/Tools/TuneText.h"

#include "LarkspireCar/Tools/ToolsFormat.h"
#include "platform/ui/Format.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace larkspire::car {

bool TuneFinding::acceptable() const {
  // A target the screen shows as the mark is one the person could not see before accepting it.
  if (!target || TuneText::percent(target) == ToolsFormat::missing || !assessment || assessment->size() != 64) return false;
  // Upper-case digits fail too: 64 characters with one "A" among them are refused.
  for (char c : *assessment)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Built on the first call and shared from then on, so the reference stays valid for callers that
// keep an iterator from find(). The transparent comparison lets a lookup take a string_view or a
// literal without building a string.
const std::map<std::string, std::string, std::less<>>& TuneText::status() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"collecting", "Gathering driving examples"},
      {"unavailable", "Waiting for usable driving data"},
      {"qualifiedFit", "Fit passed validation"},
      {"qualified", "Fit passed validation"},
      {"rejected", "Fit did not pass validation"},
      {"fitting", "Evaluating a possible adjustment"},
      {"applied", "Adjustment applied"},
      {"independent_evidence", "Gathering independent driving examples"},
  };
  return table;
}

// Codes from several places in the report end up here: the reasons of findings, of the current
// analysis and of its application, and detail values that look like codes. Rewording an entry
// therefore changes each of those places.
const std::map<std::string, std::string, std::less<>>& TuneText::reasons() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"recorded_tracking_suggestion_not_yet_qualified_for_automatic_application",
       "Auto Learn reviewed the drive and left your tune unchanged. Consistent suggestions are listed below."},
      {"saved_configuration_is_not_current_application", "Your saved tune isn't the one in use right now."},
      {"training_candidate_not_independently_confirmed",
       "Some parts of the drive suggest this. More independent driving is needed before Auto Learn saves it."},
      {"recorded_candidate_not_independently_confirmed",
       "Your drive suggests this, but separate parts of it haven't confirmed it yet."},
      {"independent_support_for_frozen_training_profile",
       "Separate parts of your drive support this. Controller checks must still pass before it's saved."},
      {"recorded_candidate_requires_automatic_checks", "Your drive suggests this. Auto Learn needs to confirm it first."},
      {"recorded_provisional_suggestion", "Your drive produced this suggestion. Review it while parked."},
      {"partial_drive_provisional_only",
       "Only intact sections of the drive were reviewed, so this won't be saved automatically."},
      {"no_new_native_feasible_training_step", "No safe adjustment passed the checks. Your tune stayed the same."},
      {"no_consistent_adjustment_in_completed_drive",
       "The drive didn't agree on one adjustment. Your tune stayed the same."},
      {"more_independent_eligible_tracking_required", "More complete steering windows are needed before saving a tune."},
      {"bounded_trial_configured_for_next_drive", "Auto Learn saved your steering adjustments for the next drive."},
      {"controller_collection_required", "Waiting for active steering before collecting samples."},
      {"qualified_tracking_episodes_required", "Collecting complete, comparable steering windows."},
      {"original_controller_or_registered_encoder_check_refused",
       "A tune was suggested, but a controller check refused it. Your saved tune was kept."},
      {"observed_unwind_too_slow_left", "Steering came back to centre slowly after left turns."},
      {"observed_unwind_too_slow_right", "Steering came back to centre slowly after right turns."},
      {"observed_center_chatter_center", "Small back-and-forth corrections on straight roads."},
      {"waiting_for_vehicle_offroad", "Waiting for the car to be off before analyzing the drive."},
      {"waiting_for_ignition_off", "Drive analysis starts after the ignition turns off."},
  };
  return table;
}

// The "center_deadband" keys are not listed; heading() builds their text from the key itself.
const std::map<std::string, std::string, std::less<>>& TuneText::headings() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"highway_center_taper_max", "Highway steering smoothness"},
      {"center_taper_max", "Small straight-road corrections"},
      {"ff_gain_left", "Steering response in left turns"},
      {"ff_gain_right", "Steering response in right turns"},
      {"turn_in_boost_left", "Starting left turns"},
      {"turn_in_boost_right", "Starting right turns"},
      {"unwind_taper_left", "Finishing left turns"},
      {"unwind_taper_right", "Finishing right turns"},
      {"friction_threshold_crawl", "Corrections at crawling speed"},
      {"friction_threshold_low", "Corrections at low speed"},
      {"friction_threshold_mid", "Corrections at mid speed"},
      {"friction_threshold_fast", "Corrections at higher speed"},
      {"friction_threshold_highway", "Corrections at highway speed"},
  };
  return table;
}

std::string TuneText::reason(const std::optional<std::string>& code) {
  // A missing and an empty code both give "", so neither reaches humanize().
  if (!code || code->empty()) return {};
  if (auto it = reasons().find(*code); it != reasons().end()) return it->second;
  return ToolsFormat::humanize(code);
}

std::string TuneText::heading(const std::string& key) {
  if (auto it = headings().find(key); it != headings().end()) return it->second;
  // Tested after the table, so an exact entry added there would win over this rule. The third
  // piece of the key goes in the brackets: "center_deadband_left" splits into "center", "deadband"
  // and "left" and gives "Straight-road dead zone (left)".
  if (key.starts_with("center_deadband")) {
    std::vector<std::string> pieces;
    std::string piece;
    // The "_" added at the end makes the loop store the last piece too. Empty pieces from doubled
    // underscores are not stored, so they don't shift the positions.
    for (char c : key + "_") {
      if (c != '_') {
        piece += c;
      } else if (!piece.empty()) {
        pieces.push_back(std::move(piece));
        // A moved-from string has unspecified contents, so it is emptied before the next piece is
        // collected.
        piece.clear();
      }
    }
    return "Straight-road dead zone (" + (pieces.size() >= 3 ? pieces[2] : std::string()) + ")";
  }
  return ToolsFormat::humanize(key);
}

std::string TuneText::percent(std::optional<double> fraction) {
  // A percentage no parameter can be ("1e-298%", "1E300%") shows the mark, as a missing one does.
  const auto shown = ToolsFormat::figure(fraction ? std::optional<double>(*fraction * 100) : std::nullopt);
  // The scaled value is what gets judged, so a fraction whose percentage is out of bounds gives
  // the mark even if the fraction itself would pass.
  if (!shown) return std::string(ToolsFormat::missing);
  const double v = *shown;
  std::string number;
  // Two fraction digits would show a small change as zero or lose most of it. A fraction of
  // 0.00004 is 0.004 percent and is written "0.004%"; an exact zero takes the ordinary path.
  if (std::fabs(v) < 0.01 && v != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    number = buf;
  } else {
    number = decimal(v, 2);
  }
  return number + "%";
}

std::string TuneText::decimal(double value, int maxFraction) {
  std::optional<std::string> text = platform::ui::format::number(value, maxFraction);
  if (!text) return std::string(ToolsFormat::missing);
  std::string number = std::move(*text);
  // The separator is the last "." or "," exactly `maxFraction` digits from the end.
  if (const auto sep = number.find_last_of(".,");
      maxFraction > 0 && sep != std::string::npos && number.size() - sep == static_cast<std::size_t>(maxFraction) + 1) {
    while (number.back() == '0') number.pop_back();
    // Removes a separator left without digits. With two places, "12.50" becomes "12.5", and
    // "12.00" becomes "12." and then "12". In "1,250" the comma is followed by three digits, not
    // two, so it is taken as grouping and the zero stays.
    if (number.size() == sep + 1) number.pop_back();
  }
  return number;
}

}  // namespace larkspire::car

// Mixes in the same fields that the defaulted operator== compares, so equal findings hash alike. A
// field added to the struct can be added here as well to spread the hashes, but a field left out
// of the comparison must not be.
std::size_t std::hash<larkspire::car::TuneFinding>::operator()(const larkspire::car::TuneFinding& f) const {
  std::size_t h = 0;
  // Each step depends on the hash so far, so the order of the calls matters and the same value in
  // two different fields counts differently.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  auto opt = [&mix](const auto& o) {
    using T = std::decay_t<decltype(*o)>;
    // An absent value mixes in a constant instead of being skipped, so moving a number from
    // `baseline` to `target` still changes the sequence that is mixed.
    mix(o ? std::hash<T>{}(*o) : 0x51ed27);
  };
  mix(std::hash<std::string>{}(f.parameter));
  opt(f.baseline);
  opt(f.target);
  opt(f.delta);
  opt(f.windows);
  mix(std::hash<std::string>{}(f.reason));
  opt(f.assessment);
  opt(f.sourceRoute);
  return h;
}
