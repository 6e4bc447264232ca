/*
 * Converts the model index and its entries to JSON members and back. Writing passes the outer
 * writer's key style on to the list of entries, and reading builds each entry through
 * CatalogModel's own read.
 */
#include "TorvaneKit/CatalogEvent.h"

#include "TorvaneKit/JsonCoding.h"

namespace torvane {

TORVANE_JSON_FORM_WRAPPERS(CatalogModel)
TORVANE_JSON_FORM_WRAPPERS(CatalogEvent)

void CatalogModel::write(coding::ObjectWriter& w) const {
  w.text("name", name);
  w.text("shortName", shortName);
  w.text("ref", ref);
  w.text("buildTime", buildTime);
  w.integer("index", index);
  w.optText("sha256", sha256);
  w.optInteger("bytes", bytes);
  w.optText("folder", folder);
}

CatalogModel CatalogModel::read(const coding::ObjectReader& r) {
  // The values fill the fields in declaration order, so a field moved in the struct must move here
  // too. The first four are all strings and would swap without a compile error.
  return {r.text("name"),    r.text("shortName"),    r.text("ref"),       r.text("buildTime"),
          r.integer("index"), r.optText("sha256"), r.optInteger("bytes"), r.optText("folder")};
}

void CatalogEvent::write(coding::ObjectWriter& w) const {
  w.optNumber("fetchedAt", fetchedAt);
  w.text("url", url);
  w.text("defaultRef", defaultRef);
  w.optText("error", error);
  w.value("models", coding::writeList(models, w.style()));
}

CatalogEvent CatalogEvent::read(const coding::ObjectReader& r) {
  CatalogEvent e;
  e.fetchedAt = r.optNumber("fetchedAt");
  e.url = r.text("url");
  e.defaultRef = r.text("defaultRef");
  e.error = r.optText("error");
  e.models = r.array("models", coding::reader<CatalogModel>());
  return e;
}

}  // namespace torvane
