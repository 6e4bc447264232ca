/*
 * Converts download, import and shutdown-request events to JSON members and back. Each write and
 * its read must use the same keys, or a value is lost on the round trip. A download's room is an
 * object of its own, handled by DownloadRoom's pair of methods.
 */
#include "TorvaneKit/DownloadEvent.h"

#include "TorvaneKit/JsonCoding.h"

namespace torvane {

TORVANE_JSON_FORM_WRAPPERS(DownloadRoom)
TORVANE_JSON_FORM_WRAPPERS(DownloadEvent)
TORVANE_JSON_FORM_WRAPPERS(ImportEvent)
TORVANE_JSON_FORM_WRAPPERS(ShutdownRequestEvent)

void DownloadRoom::write(coding::ObjectWriter& w) const {
  w.integer("needed", needed);
  w.integer("spare", spare);
}

// Filled by position, needed before spare; both are 64-bit integers, so a swap would compile.
DownloadRoom DownloadRoom::read(const coding::ObjectReader& r) { return {r.integer("needed"), r.integer("spare")}; }

void DownloadEvent::write(coding::ObjectWriter& w) const {
  w.text("sha256", sha256);
  w.optText("ref", ref);
  w.text("state", state);
  w.number("frac", frac);
  w.integer("bytes", bytes);
  w.integer("total", total);
  w.number("rateBps", rateBps);
  w.text("detail", detail);
  w.optText("source", source);
  // Without a room the member is left out altogether, rather than written with zeros that would
  // read as real figures.
  if (room) w.value("room", coding::write(*room, w.style()));
}

DownloadEvent DownloadEvent::read(const coding::ObjectReader& r) {
  DownloadEvent e;
  e.sha256 = r.text("sha256");
  e.ref = r.optText("ref");
  e.state = r.text("state");
  e.frac = r.number("frac");
  e.bytes = r.integer("bytes");
  e.total = r.integer("total");
  e.rateBps = r.number("rateBps");
  e.detail = r.text("detail");
  e.source = r.optText("source");
  // When there is no room object the field stays unset, which mirrors what write leaves out.
  if (const auto room = r.optObject("room")) e.room = DownloadRoom::read(*room);
  return e;
}

void ImportEvent::write(coding::ObjectWriter& w) const {
  w.text("path", path);
  w.text("state", state);
  w.number("frac", frac);
  w.optText("sha256", sha256);
  w.text("detail", detail);
}

ImportEvent ImportEvent::read(const coding::ObjectReader& r) {
  return {r.text("path"), r.text("state"), r.number("frac"), r.optText("sha256"), r.text("detail")};
}

void ShutdownRequestEvent::write(coding::ObjectWriter& w) const { w.text("reason", reason); }
ShutdownRequestEvent ShutdownRequestEvent::read(const coding::ObjectReader& r) { return {r.text("reason")}; }

}  // namespace torvane
