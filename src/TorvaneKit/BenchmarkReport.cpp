/*
 * Encodes benchmark results as JSON, decodes them and lays a finished report out as plain text.
 * The records nest: an event may carry frame statistics and a whole report, and a report holds
 * four sets of statistics and a list of windows, each with its own. Every level writes its own
 * keys and hands the writer's style down, and reading descends the same way. The text form only
 * formats stored figures; it recomputes none of them.
 */
#include "TorvaneKit/BenchmarkReport.h"

#include <cmath>

#include "TorvaneKit/JsonCoding.h"
#include "TorvaneKit/PythonRound.h"
#include "platform/Checked.h"

namespace torvane {

TORVANE_JSON_FORM_WRAPPERS(BenchmarkStats)
TORVANE_JSON_FORM_WRAPPERS(BenchmarkWindow)
TORVANE_JSON_FORM_WRAPPERS(BenchmarkReport)
TORVANE_JSON_FORM_WRAPPERS(BenchmarkEvent)

void BenchmarkStats::write(coding::ObjectWriter& w) const {
  w.number("mean", mean);
  w.number("p50", p50);
  w.number("p90", p90);
  w.number("p99", p99);
  w.number("max", max);
}

BenchmarkStats BenchmarkStats::read(const coding::ObjectReader& r) {
  // Positional, and all five are numbers, so this order must match the order in which the struct
  // takes them.
  return {r.number("mean"), r.number("p50"), r.number("p90"), r.number("p99"), r.number("max")};
}

void BenchmarkWindow::write(coding::ObjectWriter& w) const {
  w.integer("startSecond", startSecond);
  // The nested object takes the style of the writer around it, so one document keeps one style
  // throughout.
  w.value("frame", coding::write(frame, w.style()));
  w.text("thermal", thermal);
}

BenchmarkWindow BenchmarkWindow::read(const coding::ObjectReader& r) {
  return {r.integer("startSecond"), BenchmarkStats::read(r.object("frame")), r.text("thermal")};
}

void BenchmarkReport::write(coding::ObjectWriter& w) const {
  w.text("sha256", sha256);
  w.text("device", device);
  w.number("seconds", seconds);
  w.integer("frames", frames);
  w.value("frame", coding::write(frame, w.style()));
  w.value("accelerator", coding::write(accelerator, w.style()));
  w.value("queues", coding::write(queues, w.style()));
  w.value("output", coding::write(output, w.style()));
  w.text("build", build);
  w.integer("over35", over35);
  w.integer("over50", over50);
  w.value("windows", coding::writeList(windows, w.style()));
  w.text("thermalAtStart", thermalAtStart);
  w.text("thermalAtEnd", thermalAtEnd);
  w.flag("cancelled", cancelled);
}

BenchmarkReport BenchmarkReport::read(const coding::ObjectReader& r) {
  // Filled in by field name, so reordering these lines can't put a value in the wrong field,
  // unlike the brace lists above.
  BenchmarkReport b;
  b.sha256 = r.text("sha256");
  b.device = r.text("device");
  b.seconds = r.number("seconds");
  b.frames = r.integer("frames");
  b.frame = BenchmarkStats::read(r.object("frame"));
  b.accelerator = BenchmarkStats::read(r.object("accelerator"));
  b.queues = BenchmarkStats::read(r.object("queues"));
  b.output = BenchmarkStats::read(r.object("output"));
  b.build = r.text("build");
  b.over35 = r.integer("over35");
  b.over50 = r.integer("over50");
  b.windows = r.array("windows", coding::reader<BenchmarkWindow>());
  b.thermalAtStart = r.text("thermalAtStart");
  b.thermalAtEnd = r.text("thermalAtEnd");
  b.cancelled = r.flag("cancelled");
  return b;
}

void BenchmarkEvent::write(coding::ObjectWriter& w) const {
  w.text("state", state);
  w.number("elapsed", elapsed);
  w.number("total", total);
  w.integer("frames", frames);
  // An event without statistics or a report leaves the key out, and read() then leaves that
  // optional empty.
  if (frame) w.value("frame", coding::write(*frame, w.style()));
  if (report) w.value("report", coding::write(*report, w.style()));
  w.text("detail", detail);
}

BenchmarkEvent BenchmarkEvent::read(const coding::ObjectReader& r) {
  BenchmarkEvent e;
  e.state = r.text("state");
  e.elapsed = r.number("elapsed");
  e.total = r.number("total");
  e.frames = r.integer("frames");
  if (auto o = r.optObject("frame")) e.frame = BenchmarkStats::read(*o);
  if (auto o = r.optObject("report")) e.report = BenchmarkReport::read(*o);
  e.detail = r.text("detail");
  return e;
}

namespace {

std::string padLeft(std::string text, std::size_t width) {
  // The test also guards the subtraction, which is unsigned and would wrap for text longer than
  // the width. Such text comes back whole, never cut.
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string phrase(const BenchmarkStats& s) {
  return "mean " + formatFixed(s.mean, 1) + "  p50 " + formatFixed(s.p50, 1) + "  p90 " + formatFixed(s.p90, 1) +
         "  p99 " + formatFixed(s.p99, 1) + "  max " + formatFixed(s.max, 1) + " ms";
}

// Whole seconds of a run's length, cut toward zero; a value no run produces (not finite, or out
// of range) is clamped rather than undefined.
std::string wholeSeconds(double seconds) {
  // NaN lies on neither side of a range, so it is settled before the clamp. An ordinary 59.9 goes
  // on and gives "59".
  if (std::isnan(seconds)) return "0";
  return std::to_string(platform::clampedTruncate<std::int64_t>(seconds));
}

}  // namespace

// Builds the report line by line. The last fixed line has no newline, and the window block starts
// each of its lines with one, so the text ends without a newline either way.
std::string BenchmarkReport::text() const {
  std::string out;
  out += "Torvane benchmark, " + device + "\n";
  // Sixteen characters are enough to tell models apart by eye; a shorter or empty sha256 is shown
  // whole, as substr() from 0 doesn't throw. The 20 Hz is fixed wording, not worked out from
  // frames and seconds.
  out += "model " + sha256.substr(0, 16) + ", " + std::to_string(frames) + " frames at 20 Hz over " +
         wholeSeconds(seconds) + " s" + (cancelled ? " (stopped early)" : "") + "\n";
  out += build + "\n";
  // The four labels are padded to 13 characters so that their figures line up; a longer label
  // would need all four widened.
  out += "frame        " + phrase(frame) + "\n";
  out += "accelerator  " + phrase(accelerator) + "\n";
  out += "queues       " + phrase(queues) + "\n";
  out += "output       " + phrase(output) + "\n";
  out += "over 35 ms: " + std::to_string(over35) + "   over 50 ms: " + std::to_string(over50) + "\n";
  out += "temperature: " + thermalAtStart + " at start, " + thermalAtEnd + " at end";
  if (!windows.empty()) {
    out += "\nby window:";
    for (const auto& w : windows) {
      // Start 60 with mean 21.4 gives "  60 s  mean  21.4" after the indent. The columns hold up
      // to 9999 seconds and 999.9 ms; a longer number is kept whole and pushes the rest of its
      // line right.
      out += "\n  " + padLeft(std::to_string(w.startSecond), 4) + " s  mean " + padLeft(formatFixed(w.frame.mean, 1), 5) +
             "  p99 " + padLeft(formatFixed(w.frame.p99, 1), 5) + "  max " + padLeft(formatFixed(w.frame.max, 1), 5) +
             " ms  " + w.thermal;
    }
  }
  return out;
}

}  // namespace torvane
