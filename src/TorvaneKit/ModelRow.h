#pragma once
// One entry of the model list the model-server screens show, its status, the pure builder
// that merges the catalogue, what the phone holds, the downloads and the engine into the list,
// and the texts a row is shown with.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneKit/CatalogEvent.h"
#include "TorvaneKit/DownloadEvent.h"
#include "TorvaneKit/InventoryEvent.h"
#include "TorvaneKit/StatusEvents.h"

namespace torvane {

// Where a model stands on this phone. The payload fields are set only for their kind.
struct ModelStatus {
  enum class Kind { downloading, preparing, failed, unresolved, notDownloaded, downloaded, prepared, loaded };
  Kind kind = Kind::unresolved;
  double frac = 0;     // downloading, preparing
  double rateBps = 0;  // downloading
  std::string stage;   // preparing
  std::string msg;     // preparing
  std::string detail;  // failed
  std::string reason;  // what the row shows of a failure: a download's detail, or the engine's reason kept with the file

  static ModelStatus downloading(double frac, double rateBps) { return {Kind::downloading, frac, rateBps, {}, {}, {}, {}}; }
  static ModelStatus preparing(std::string stage, double frac, std::string msg) {
    return {Kind::preparing, frac, 0, std::move(stage), std::move(msg), {}, {}};
  }
  static ModelStatus failed(std::string detail) { return {Kind::failed, 0, 0, {}, {}, std::move(detail), {}}; }
  static ModelStatus downloadFailed(std::string detail) {
    return {Kind::failed, 0, 0, {}, {}, detail, detail};
  }
  // A failure the row shows with its reason: the engine's, kept with the model's file.
  static ModelStatus failedBecause(std::string reason) { return downloadFailed(std::move(reason)); }
  static ModelStatus of(Kind kind) { return {kind, 0, 0, {}, {}, {}, {}}; }
  // A failure whose reason no retry mends while things stay as they are (a model over the size
  // the server takes, no room for it, a model the engine can make nothing of): no Retry, and no
  // use, is offered for it.
  bool retryCannotMend() const;
  bool operator==(const ModelStatus&) const = default;
};

struct ModelRow {
  // "ref:" and the catalogue reference for a catalogue row; the SHA-256 for a file of the phone.
  std::string id;
  std::string name;
  std::optional<std::string> ref;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> bytes;
  std::optional<std::string> buildTime;  // ISO 8601, shown through BuildTime::text
  ModelStatus status;
  std::vector<InventoryArtifact> preparedFor;  // artifacts of this SHA-256, inventory order
  bool isLoaded = false;            // the engine holds this model and is ready
  bool isDefault = false;           // the catalogue's default reference
  bool isRequestedByZavod = false;  // the engine works on it while the zavod is connected
  bool isLocal = false;             // a named file of the phone outside the catalogue
  bool isOrphan = false;            // a file or artifact the inventory does not name
  // Picked here while the zavod is served another model: the engine serves the zavod's model
  // again, and the zavod asks for this one when it next greets (the model store sets it).
  bool isPickedForZavod = false;
  // With isPickedForZavod: the zavod greeted again since, asked for its own model and is served it.
  bool zavodKeptItsOwn = false;

  // Whether the phone holds this row's model file or engine artifacts.
  bool hasFiles(const std::optional<InventoryEvent>& inventory) const;
  // `name` without a trailing " (Month D, YYYY)".
  std::string displayName() const;
  bool operator==(const ModelRow&) const = default;
};

namespace ModelRowBuilder {
// The download states of a running download: "started" and "progress".
bool isActiveDownloadState(const std::string& state);
// The rows: catalogue rows in catalogue order, then named files of the phone, then the rest
// (among them the model the zavod asks for that could not reach the phone, failed for it), each
// of the last two groups sorted by name as a file browser does. `downloads` holds the latest
// event per SHA-256; `picks` the reference the user chose for a SHA-256.
std::vector<ModelRow> build(const std::optional<CatalogEvent>& catalog, const std::optional<InventoryEvent>& inventory,
                            const std::map<std::string, DownloadEvent>& downloads, const EngineEvent& engine,
                            const LinkEvent& link, const std::map<std::string, std::string>& picks);
// For each SHA-256 the catalogue lists, the reference of the entry that owns it: the first
// entry, unless the user picked another with the same SHA-256.
std::map<std::string, std::string> owners(const std::vector<CatalogModel>& models,
                                          const std::map<std::string, std::string>& picks);
// File-browser order of two names: letters without regard to case, digit runs by value.
// Negative, zero or positive.
int compareNames(const std::string& a, const std::string& b);
}  // namespace ModelRowBuilder

// "done", "failed" or "cancelled".
bool isTerminal(const DownloadEvent& download);

namespace BuildTime {
// An ISO 8601 internet date and time (with or without fractional seconds, with a zone).
std::optional<std::chrono::system_clock::time_point> date(const std::optional<std::string>& text);
// The date, abbreviated ("Mar 1, 2026") in the local time zone; empty when unreadable.
std::string text(const std::optional<std::string>& text);
}  // namespace BuildTime

}  // namespace torvane
