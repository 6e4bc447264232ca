#pragma once
// How the model server answered the zavod's inference frames over a recent window.
#include <cstdint>
#include <optional>

#include "TorvaneKit/JsonForm.h"

namespace torvane {

struct StatsEvent {
  // Spread of a list of per-frame times, in milliseconds.
  struct Total {
    double mean = 0;
    double p99 = 0;
    double max = 0;
    bool operator==(const Total&) const = default;
    TORVANE_JSON_FORM(Total);
  };
  // Mean time per stage, in milliseconds.
  struct Stages {
    double queue = 0;
    double gpu = 0;
    double other = 0;
    double send = 0;
    bool operator==(const Stages&) const = default;
    TORVANE_JSON_FORM(Stages);
  };
  struct Mean {
    double mean = 0;
    bool operator==(const Mean&) const = default;
    TORVANE_JSON_FORM(Mean);
  };

  std::int64_t frames = 0;  // answered on the current link since it was established
  double fps = 0;
  Total servedMs;
  Stages stagesMs;
  std::int64_t slow = 0;  // frames over 60 ms
  double windowS = 0;
  std::optional<Total> totalMs;
  std::optional<Mean> gpuMs;

  bool operator==(const StatsEvent&) const = default;
  TORVANE_JSON_FORM(StatsEvent);
};

}  // namespace torvane
