#pragma once
// A timed run of the loaded engine at the model rate: spreads, windows, the report and its text,
// and the events that tell how a run goes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneKit/JsonForm.h"

namespace torvane {

// Spread of a list of timings, in milliseconds.
struct BenchmarkStats {
  double mean = 0;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;

  static const BenchmarkStats empty;

  bool operator==(const BenchmarkStats&) const = default;
  TORVANE_JSON_FORM(BenchmarkStats);
};

inline const BenchmarkStats BenchmarkStats::empty{};

// About ten seconds of a run.
struct BenchmarkWindow {
  std::int64_t startSecond = 0;
  BenchmarkStats frame;
  std::string thermal;  // the thermal label when the window closed

  bool operator==(const BenchmarkWindow&) const = default;
  TORVANE_JSON_FORM(BenchmarkWindow);
};

struct BenchmarkReport {
  std::string sha256;
  std::string device;
  double seconds = 0;
  std::int64_t frames = 0;
  BenchmarkStats frame;
  BenchmarkStats accelerator;
  BenchmarkStats queues;
  BenchmarkStats output;
  std::string build;
  std::int64_t over35 = 0;
  std::int64_t over50 = 0;
  std::vector<BenchmarkWindow> windows;
  std::string thermalAtStart;
  std::string thermalAtEnd;
  bool cancelled = false;

  // The plain-text report a person reads (lines joined by "\n", none after the last).
  std::string text() const;

  bool operator==(const BenchmarkReport&) const = default;
  TORVANE_JSON_FORM(BenchmarkReport);
};

struct BenchmarkEvent {
  // The detail of a run that failed because its engine was unloaded (another model used, this
  // one stopped or deleted).
  static constexpr const char* modelGone = "the engine was unloaded during the benchmark";

  std::string state;  // "running", "done", "cancelled", "failed"
  double elapsed = 0;
  double total = 0;
  std::int64_t frames = 0;
  std::optional<BenchmarkStats> frame;
  std::optional<BenchmarkReport> report;
  std::string detail;

  bool isFinished() const { return state != "running"; }

  bool operator==(const BenchmarkEvent&) const = default;
  TORVANE_JSON_FORM(BenchmarkEvent);
};

}  // namespace torvane
