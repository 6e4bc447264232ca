/*
 * Converts the server's inventory to JSON members and back: the models, the engine artifacts, the
 * disk use and which model is loaded. InventoryEvent is the outer object; it hands its key style
 * to the nested lists and the disk object when writing, and calls their own reads when reading.
 * The keys in each write and read must stay the same.
 */
#include "TorvaneKit/InventoryEvent.h"

#include "TorvaneKit/JsonCoding.h"

namespace torvane {

TORVANE_JSON_FORM_WRAPPERS(InventoryModel)
TORVANE_JSON_FORM_WRAPPERS(InventoryArtifact)
TORVANE_JSON_FORM_WRAPPERS(InventoryDisk)
TORVANE_JSON_FORM_WRAPPERS(InventoryEvent)

void InventoryModel::write(coding::ObjectWriter& w) const {
  w.text("sha256", sha256);
  w.integer("bytes", bytes);
  w.text("path", path);
  w.optText("name", name);
  w.optText("ref", ref);
  w.optText("failure", failure);
}

InventoryModel InventoryModel::read(const coding::ObjectReader& r) {
  // Filled in declaration order. The last three are all optional strings, so a swap of name, ref
  // and failure would compile unnoticed.
  return {r.text("sha256"), r.integer("bytes"), r.text("path"), r.optText("name"), r.optText("ref"), r.optText("failure")};
}

void InventoryArtifact::write(coding::ObjectWriter& w) const {
  w.text("sha256", sha256);
  w.text("key", key);
  w.text("path", path);
  w.integer("bytes", bytes);
  w.text("backend", backend);
  w.optText("runtimeVersion", runtimeVersion);
  w.text("device", device);
  w.optText("builtAt", builtAt);
  w.optNumber("buildSeconds", buildSeconds);
  w.optText("checkpoint", checkpoint);
  w.flag("current", current);
}

InventoryArtifact InventoryArtifact::read(const coding::ObjectReader& r) {
  // Set by field name, so the order here is free, but a new field forgotten here keeps its default
  // without a compile error.
  InventoryArtifact a;
  a.sha256 = r.text("sha256");
  a.key = r.text("key");
  a.path = r.text("path");
  a.bytes = r.integer("bytes");
  a.backend = r.text("backend");
  a.runtimeVersion = r.optText("runtimeVersion");
  a.device = r.text("device");
  a.builtAt = r.optText("builtAt");
  a.buildSeconds = r.optNumber("buildSeconds");
  a.checkpoint = r.optText("checkpoint");
  a.current = r.flag("current");
  return a;
}

void InventoryDisk::write(coding::ObjectWriter& w) const {
  w.integer("modelsBytes", modelsBytes);
  w.integer("enginesBytes", enginesBytes);
  w.integer("freeBytes", freeBytes);
}

InventoryDisk InventoryDisk::read(const coding::ObjectReader& r) {
  // Three 64-bit integers filled by position; their order must follow the struct's.
  return {r.integer("modelsBytes"), r.integer("enginesBytes"), r.integer("freeBytes")};
}

void InventoryEvent::write(coding::ObjectWriter& w) const {
  w.optText("loaded", loaded);
  w.optText("lastLoaded", lastLoaded);
  w.value("models", coding::writeList(models, w.style()));
  w.value("artifacts", coding::writeList(artifacts, w.style()));
  w.value("disk", coding::write(disk, w.style()));
}

InventoryEvent InventoryEvent::read(const coding::ObjectReader& r) {
  InventoryEvent e;
  e.loaded = r.optText("loaded");
  e.lastLoaded = r.optText("lastLoaded");
  e.models = r.array("models", coding::reader<InventoryModel>());
  e.artifacts = r.array("artifacts", coding::reader<InventoryArtifact>());
  // The disk is a plain member, not an optional one, so it is read with object rather than
  // optObject and has no unset state.
  e.disk = InventoryDisk::read(r.object("disk"));
  return e;
}

}  // namespace torvane
