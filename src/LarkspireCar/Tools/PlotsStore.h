#pragma once
// The live plots' data: one accepted control sample, the tracking grade of a window of samples,
// and the store that polls the device's live sample and keeps the last 30 seconds of one
// sampling session. Samples are stamped on the monotonic clock when they are accepted, so a
// step of the wall clock neither empties the window nor puts a sample in the future. Main loop
// only.
#include "LarkspireKit/JSONValue.h"
#include "platform/Async.h"
#include "platform/Observable.h"
#include "platform/ui/Style.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

struct PlotSample {
  std::int64_t id = 0;  // the device's sample index
  std::chrono::steady_clock::time_point at;  // when the app accepted it
  std::map<std::string, double, std::less<>> values;
  std::map<std::string, bool, std::less<>> flags;

  std::optional<double> value(std::string_view key) const;
};

struct PlotGrade {
  std::string label;   // "Great", "Good", "Fair", "Poor" or "N/A"
  std::string detail;

  ui::Color color() const;
  bool operator==(const PlotGrade&) const = default;

  // What a grade compares and the limits of its bands.
  struct Rule {
    std::string desired;    // key of the requested value
    std::string actual;     // key of the measured value
    std::string activeKey;  // flag saying the controller was active
    double minSpeed = 0;    // m/s
    double minDemand = 0;   // m/s²
    double great = 0, good = 0, fair = 0;  // largest combined error of each band
    std::optional<double> warnError;       // a single error above it counts as a warning
    std::optional<double> severeError;
  };
  static const Rule& lateral();
  static const Rule& longitudinal();

  // How closely `actual` followed `desired` over the 30 s before the newest sample.
  static PlotGrade compute(const std::vector<PlotSample>& samples, const Rule& rule);
};

class PlotsStore : public platform::Observable {
 public:
  static constexpr std::chrono::seconds window{30};

  std::vector<PlotSample> history;  // oldest first
  std::string state = "loading";
  bool bootStabilizing = false;
  std::optional<JSONValue> latest;
  bool paused = false;
  std::optional<std::string> error;

  // One poll of "plots/live"; nothing while paused. Paused is looked at only when the poll
  // starts: a reply that arrives after Pause is still applied.
  platform::Async<void> load();
  // Takes one reply of "plots/live" as each poll does.
  void accept(const JSONValue& reply);

  PlotGrade lateralGrade() const { return PlotGrade::compute(history, PlotGrade::lateral()); }
  PlotGrade longitudinalGrade() const { return PlotGrade::compute(history, PlotGrade::longitudinal()); }

 private:
  std::optional<std::string> sessionId_;
  std::int64_t lastIndex_ = -1;
};

}  // namespace larkspire::car
