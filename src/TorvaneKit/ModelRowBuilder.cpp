/*
 * Turns the last reported catalogue, inventory, downloads, engine and link into the list of model
 * rows. The build step indexes files and artifacts by checksum, makes the catalogue rows in
 * catalogue order, then appends name-sorted rows for checksums the catalogue lacks. Catalogue
 * entries may share a checksum, so one of them is chosen as owner and carries the live download
 * and engine state. A fixed precedence then reduces everything known about a checksum to one
 * status. No state is kept between calls.
 */
#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

#include "TorvaneKit/ModelRow.h"

#include "TorvaneKit/DownloadFailure.h"
#include "TorvaneKit/EngineFailure.h"

namespace torvane {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first match wins: an active or failed download, the engine if it is on this checksum, a
// failure kept with the file, a current artifact, then the bare file. A prepared model that is
// being fetched again therefore shows as downloading.
ModelStatus statusOf(const std::string& sha256, const DownloadEvent* download, const EngineEvent& engine,
                     const std::vector<InventoryArtifact>& artifacts, const InventoryModel* file) {
  if (download && ModelRowBuilder::isActiveDownloadState(download->state)) {
    return ModelStatus::downloading(download->frac, download->rateBps);
  }
  if (download && download->state == "failed") return ModelStatus::downloadFailed(download->detail);
  // An engine without a checksum equals no string here, so the row falls through to what is on
  // disk.
  if (engine.sha256 == sha256) {
    switch (engine.state) {
      case EngineState::building:
      case EngineState::loading:
        return ModelStatus::preparing(engine.stage.value_or(""), engine.frac, engine.msg);
      case EngineState::ready:
        return ModelStatus::of(ModelStatus::Kind::loaded);
      case EngineState::failed:
        // The reason kept with the file goes before the one in the event; the free-text detail is
        // the last resort.
        if (file && file->failure) return ModelStatus::failedBecause(*file->failure);
        return engine.reason ? ModelStatus::failedBecause(*engine.reason) : ModelStatus::failed(engine.detail);
      case EngineState::none:
        break;
    }
  }
  // Why the engine could not prepare the file, kept with it (also across a restart).
  if (file && file->failure) return ModelStatus::failedBecause(*file->failure);
  if (std::any_of(artifacts.begin(), artifacts.end(), [](const auto& a) { return a.current; })) {
    return ModelStatus::of(ModelStatus::Kind::prepared);
  }
  return ModelStatus::of(file ? ModelStatus::Kind::downloaded : ModelStatus::Kind::notDownloaded);
}

}  // namespace

// Ended states are not active, so a "done" event still in the map leaves the status to the engine
// and the disk.
bool ModelRowBuilder::isActiveDownloadState(const std::string& state) { return state == "started" || state == "progress"; }

// The reason may come from a download or from the engine, so both families are asked.
bool ModelStatus::retryCannotMend() const {
  return kind == Kind::failed && (downloadFailure::retryCannotMend(reason) || engineFailure::retryCannotMend(reason));
}

bool isTerminal(const DownloadEvent& download) {
  return download.state == "done" || download.state == "failed" || download.state == "cancelled";
}

// Maps each checksum to the one ref that stands for it. The first entry in catalogue order wins
// unless the user's pick names another: with refs a and b on one checksum and a pick of b, a is
// stored first and then overwritten. A pick that names no listed ref changes nothing.
std::map<std::string, std::string> ModelRowBuilder::owners(const std::vector<CatalogModel>& models,
                                                           const std::map<std::string, std::string>& picks) {
  std::map<std::string, std::string> owner;
  for (const auto& model : models) {
    if (!model.sha256) continue;
    const auto& sha = *model.sha256;
    const auto pick = picks.find(sha);
    if (!owner.contains(sha) || (pick != picks.end() && pick->second == model.ref)) owner[sha] = model.ref;
  }
  return owner;
}

// Orders names without regard to case and with digit runs compared as numbers, so "base 9" comes
// before "base 10". Returns -1, 0 or 1.
int ModelRowBuilder::compareNames(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      // Compare by value: skip leading zeros, then the longer run is larger.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Lengths are compared without the leading zeros, so no number is parsed and a long run
      // cannot overflow. For 10 against 9 the lengths are 2 and 1, and 10 is larger.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      // With equal lengths, character order is numeric order.
      if (const int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c < 0 ? -1 : 1;
      // Equal values may differ in length, as 007 and 7 do, so each index jumps to the end of its
      // own run.
      i = ie;
      j = je;
      continue;
    }
    // The cast is needed because tolower is undefined for negative char values, which UTF-8 bytes
    // can give.
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One name is a prefix of the other, and the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::vector<ModelRow> ModelRowBuilder::build(const std::optional<CatalogEvent>& catalog,
                                             const std::optional<InventoryEvent>& inventory,
                                             const std::map<std::string, DownloadEvent>& downloads,
                                             const EngineEvent& engine, const LinkEvent& link,
                                             const std::map<std::string, std::string>& picks) {
  // Static empties let the references below bind without a copy, and give artifactsOf something
  // lasting to return.
  static const std::vector<InventoryModel> noFiles;
  static const std::vector<InventoryArtifact> noArtifacts;
  const auto& files = inventory ? inventory->models : noFiles;
  const auto& artifacts = inventory ? inventory->artifacts : noArtifacts;

  // The pointers lead into the caller's inventory and are valid for this call only; rows copy what
  // they need.
  std::unordered_map<std::string, const InventoryModel*> fileBySha;
  for (const auto& file : files) fileBySha[file.sha256] = &file;
  std::unordered_map<std::string, std::vector<InventoryArtifact>> artifactsBySha;
  for (const auto& artifact : artifacts) artifactsBySha[artifact.sha256].push_back(artifact);
  const auto artifactsOf = [&](const std::string& sha) -> const std::vector<InventoryArtifact>& {
    const auto found = artifactsBySha.find(sha);
    return found == artifactsBySha.end() ? noArtifacts : found->second;
  };
  const auto downloadOf = [&](const std::string& sha) -> const DownloadEvent* {
    const auto found = downloads.find(sha);
    return found == downloads.end() ? nullptr : &found->second;
  };
  const bool connected = link.state == LinkState::connected;

  std::vector<ModelRow> rows;
  std::set<std::string> refsSeen;
  std::set<std::string> catalogShas;
  if (catalog) {
    const auto owner = owners(catalog->models, picks);
    for (const auto& model : catalog->models) {
      // A repeated ref is skipped, since it would give two rows the same id.
      if (!refsSeen.insert(model.ref).second) continue;
      ModelRow row;
      row.id = "ref:" + model.ref;
      row.name = model.name;
      row.ref = model.ref;
      row.sha256 = model.sha256;
      row.bytes = model.bytes;
      row.buildTime = model.buildTime;
      // Stays as it is when the catalogue entry has no checksum, because nothing else can be
      // looked up then.
      row.status = ModelStatus::of(ModelStatus::Kind::unresolved);
      row.isDefault = catalog->defaultRef == model.ref;
      if (model.sha256) {
        const auto& sha = *model.sha256;
        catalogShas.insert(sha);
        const auto ownerOf = owner.find(sha);
        const bool owns = ownerOf != owner.end() && ownerOf->second == model.ref;
        // An entry that is not the owner sees an idle engine and no download, so one running job
        // does not light up two rows. Its files and artifacts still count.
        const EngineEvent& seen = owns ? engine : EngineEvent::none;
        row.preparedFor = artifactsOf(sha);
        const auto file = fileBySha.find(sha);
        row.status = statusOf(sha, owns ? downloadOf(sha) : nullptr, seen, row.preparedFor,
                              file == fileBySha.end() ? nullptr : file->second);
        row.isLoaded = seen.sha256 == sha && seen.state == EngineState::ready;
        row.isRequestedByZavod = seen.sha256 == sha && connected;
        if (!row.bytes) {
          if (const auto file = fileBySha.find(sha); file != fileBySha.end()) row.bytes = file->second->bytes;
        }
      }
      rows.push_back(std::move(row));
    }
  }

  std::vector<std::string> further;
  std::set<std::string> furtherSeen;
  // Collects each checksum once, in order of first sight, leaving out those that already have a
  // catalogue row.
  const auto note = [&](const std::string& sha) {
    if (!catalogShas.contains(sha) && furtherSeen.insert(sha).second) further.push_back(sha);
  };
  for (const auto& file : files) note(file.sha256);
  for (const auto& artifact : artifacts) note(artifact.sha256);
  // The model the connected zavod asks for that could not reach the phone (its upload had no
  // room, or was larger than the server takes) has a row too, which says why.
  if (connected && engine.state == EngineState::failed && engine.sha256 && link.asks == engine.sha256 &&
      engine.reason && downloadFailure::retryCannotMend(*engine.reason)) {
    note(*engine.sha256);
  }

  std::vector<ModelRow> local;
  std::vector<ModelRow> rest;
  for (const auto& sha : further) {
    const auto fileOf = fileBySha.find(sha);
    const InventoryModel* file = fileOf == fileBySha.end() ? nullptr : fileOf->second;
    ModelRow row;
    row.id = sha;
    row.name = file && file->name ? *file->name : "Unknown model " + sha.substr(0, 16);
    row.sha256 = sha;
    if (file) {
      row.ref = file->ref;
      row.bytes = file->bytes;
    }
    row.preparedFor = artifactsOf(sha);
    row.status = statusOf(sha, downloadOf(sha), engine, row.preparedFor, file);
    row.isLoaded = engine.sha256 == sha && engine.state == EngineState::ready;
    row.isRequestedByZavod = engine.sha256 == sha && connected;
    row.isLocal = file && file->name;
    // A row counts as a local model only with a named file and a checksum of 64 characters, the
    // length of a SHA-256 in hex. The others go to the list placed last.
    row.isOrphan = !(file && file->name) || sha.size() != 64;
    (row.isLocal && !row.isOrphan ? local : rest).push_back(std::move(row));
  }
  const auto byName = [](const ModelRow& a, const ModelRow& b) { return compareNames(a.name, b.name) < 0; };
  // The stable sort keeps discovery order for names that compare equal, such as "m 07" and "M 7".
  std::stable_sort(local.begin(), local.end(), byName);
  std::stable_sort(rest.begin(), rest.end(), byName);
  rows.insert(rows.end(), std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
  rows.insert(rows.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return rows;
}

// Artifacts alone are enough, so this can be true when the model file itself is gone or no
// inventory is given.
bool ModelRow::hasFiles(const std::optional<InventoryEvent>& inventory) const {
  if (!sha256) return false;
  if (!preparedFor.empty()) return true;
  if (!inventory) return false;
  return std::any_of(inventory->models.begin(), inventory->models.end(),
                     [&](const InventoryModel& file) { return file.sha256 == *sha256; });
}

}  // namespace torvane
