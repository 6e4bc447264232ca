/*
 * Maps the statistics report to and from JSON, with each nested block handled by its own write and
 * read pair. The key strings in a pair must stay identical, since nothing else ties the two
 * directions together.
 */
#include "TorvaneKit/StatsEvent.h"

#include "TorvaneKit/JsonCoding.h"

namespace torvane {

TORVANE_JSON_FORM_WRAPPERS(StatsEvent)
TORVANE_JSON_FORM_WRAPPERS(StatsEvent::Total)
TORVANE_JSON_FORM_WRAPPERS(StatsEvent::Stages)
TORVANE_JSON_FORM_WRAPPERS(StatsEvent::Mean)

void StatsEvent::Total::write(coding::ObjectWriter& w) const {
  w.number("mean", mean);
  w.number("p99", p99);
  w.number("max", max);
}
StatsEvent::Total StatsEvent::Total::read(const coding::ObjectReader& r) {
  // The braces fill members in declaration order. All are doubles, so a swapped pair would compile
  // and silently exchange the figures.
  return {r.number("mean"), r.number("p99"), r.number("max")};
}

void StatsEvent::Stages::write(coding::ObjectWriter& w) const {
  w.number("queue", queue);
  w.number("gpu", gpu);
  w.number("other", other);
  w.number("send", send);
}
StatsEvent::Stages StatsEvent::Stages::read(const coding::ObjectReader& r) {
  // Follows the declaration order queue, gpu, other, send for the same reason.
  return {r.number("queue"), r.number("gpu"), r.number("other"), r.number("send")};
}

void StatsEvent::Mean::write(coding::ObjectWriter& w) const { w.number("mean", mean); }
StatsEvent::Mean StatsEvent::Mean::read(const coding::ObjectReader& r) { return {r.number("mean")}; }

void StatsEvent::write(coding::ObjectWriter& w) const {
  w.integer("frames", frames);
  w.number("fps", fps);
  // Nested blocks take the outer writer's style so the whole report is written in one form.
  w.value("servedMs", coding::write(servedMs, w.style()));
  w.value("stagesMs", coding::write(stagesMs, w.style()));
  w.integer("slow", slow);
  w.number("windowS", windowS);
  // An unset block leaves its key out instead of writing zeros, so a reader can tell "not
  // measured" from 0 ms.
  if (totalMs) w.value("totalMs", coding::write(*totalMs, w.style()));
  if (gpuMs) w.value("gpuMs", coding::write(*gpuMs, w.style()));
}

StatsEvent StatsEvent::read(const coding::ObjectReader& r) {
  StatsEvent e;
  e.frames = r.integer("frames");
  e.fps = r.number("fps");
  e.servedMs = Total::read(r.object("servedMs"));
  e.stagesMs = Stages::read(r.object("stagesMs"));
  e.slow = r.integer("slow");
  e.windowS = r.number("windowS");
  if (auto o = r.optObject("totalMs")) e.totalMs = Total::read(*o);
  if (auto o = r.optObject("gpuMs")) e.gpuMs = Mean::read(*o);
  return e;
}

}  // namespace torvane
