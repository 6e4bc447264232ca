/*
 * Serves a model catalog from an index kept on disk and in memory, and brings model files into a
 * local cache. Lookups try the kept index first and download a new one only when it lacks the
 * answer; the download refreshes both copies. A fetch turns an id into a digest and size, accepts
 * a cached file only after its digest matched, and otherwise asks the stores in turn. Import
 * records, read leniently from a JSON list, supply names the index lacks. The two mutexes guard
 * the kept index and the verified stamps, and neither is held across a file read or a co_await.
 */
#include "TorvaneRegistry/Registry.h"

#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/HTTP.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneRegistry/RegistryLog.h"
#include "platform/Files.h"
#include "platform/net/HttpClient.h"

#include <system_error>

namespace torvane::registry {

const std::vector<std::pair<std::string, std::string>>& Registry::artifactSuffixes() {
  static const std::vector<std::pair<std::string, std::string>> table{
      {"trt", ".plan"}, {"tinygrad", ".pkl"}, {"ort", ".ortcache"}, {"litert", ".litertcache"}, {"fake", ".fake"}};
  return table;
}

Registry::Registry(CacheLayout layout, std::shared_ptr<platform::net::HttpClient> session, RegistrySettings settings)
    : layout_(std::move(layout)), session_(std::move(session)), settings_(std::move(settings)) {
  // Goes through layout_ because the parameter has already been moved from.
  layout_.makeRegistryDirectories();
}

// --- The kept index

std::optional<Registry::KeptIndex> Registry::keptIndex() {
  // The stamp is taken before the file is read, so a file replaced in between gets a different
  // stamp on the next call and is parsed again.
  auto status = Files::status(layout_.indexURL());
  if (!status || !status->isFile) return std::nullopt;
  const std::array<double, 2> stamp{status->modified, static_cast<double>(status->size)};
  {
    std::lock_guard guard(keptMutex_);
    if (kept_ && kept_->stamp == stamp) {
      // A null index under a matching stamp records that this very file failed to parse; it isn't
      // read again until its time or size changes.
      if (!kept_->index) return std::nullopt;
      return KeptIndex{kept_->index, status->modified};
    }
  }
  std::shared_ptr<const ModelIndex> index;
  if (auto json = Files::readJSON(layout_.indexURL())) {
    try {
      index = std::make_shared<const ModelIndex>(ModelIndex::parse(*json));
    } catch (const RegistryError&) {
    }
  }
  {
    std::lock_guard guard(keptMutex_);
    // Stored even when index is null, which is how a bad file is remembered. Reading and parsing
    // ran without the lock, so two callers may both parse and the later one's result stays.
    kept_ = Kept{stamp, index};
  }
  if (!index) return std::nullopt;
  return KeptIndex{index, status->modified};
}

std::shared_ptr<const ModelIndex> Registry::modelIndex() {
  auto kept = keptIndex();
  return kept ? kept->index : nullptr;
}

// Downloads, parses, then keeps the index. A download or parse failure leaves by exception before
// anything is written, so the earlier file and memory copy survive it.
platform::Async<Registry::KeptIndex> Registry::fetchIndex() {
  const std::string& url = settings_.stores.indexURL;
  const std::string body = co_await HTTP(session_).get(url, ModelIndex::timeout, std::nullopt);
  JSON json;
  try {
    json = JSON::parse(body);
  } catch (const JSONParseError& e) {
    throw RegistryError::network(url + " did not serve JSON: " + e.what());
  }
  auto index = std::make_shared<const ModelIndex>(ModelIndex::parse(json));
  double fetchedAt = secondsSince1970();
  try {
    // Writes the body as served, not a re-serialized form, so keptIndex() later parses the same
    // text. Former files go only after the new one is in place.
    platform::writeFileAtomically(layout_.indexURL(), body);
    for (const Path& former : layout_.formerRegistryFiles()) Files::removeItem(former);
    if (auto status = Files::status(layout_.indexURL())) {
      std::lock_guard guard(keptMutex_);
      kept_ = Kept{{status->modified, static_cast<double>(status->size)}, index};
      // The file's own time replaces the clock reading, so this result and a later keptIndex()
      // report the same fetch time.
      fetchedAt = status->modified;
    }
  } catch (const std::exception& e) {
    // Failing to keep the index isn't failing to fetch it: the caller still gets the parsed index,
    // with the clock's time as fetchedAt.
    registryLog().error("could not keep the model index: {}", e.what());
  }
  co_return KeptIndex{index, fetchedAt};
}

// --- Catalog

CatalogEvent Registry::payload(const ModelIndex& index, double fetchedAt, std::optional<std::string> error) const {
  CatalogEvent event;
  event.fetchedAt = fetchedAt;
  event.url = settings_.stores.indexURL;
  event.defaultRef = index.defaultRef.value_or(ModelIndex::defaultBigModelRef);
  event.error = std::move(error);
  const auto count = static_cast<std::int64_t>(index.models.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const ModelIndex::Model& model = index.models[static_cast<std::size_t>(i)];
    // The number counts down from the list's length, so the first model has the highest: three
    // models get 3, 2 and 1.
    event.models.push_back(CatalogModel{model.name, model.shortName, model.ref, model.buildTime, count - i, model.oid,
                                        model.size, model.folder});
  }
  return event;
}

CatalogEvent Registry::emptyCatalog(std::optional<std::string> error) const {
  CatalogEvent event;
  event.url = settings_.stores.indexURL;
  event.defaultRef = ModelIndex::defaultBigModelRef;
  event.error = std::move(error);
  return event;
}

std::optional<CatalogEvent> Registry::cachedCatalog() {
  auto kept = keptIndex();
  if (!kept) return std::nullopt;
  return payload(*kept->index, kept->fetchedAt, std::nullopt);
}

// Serves the kept index while it is young enough, else tries a fetch. With maxAge 3600, an index
// fetched 3600 seconds ago is still served and one of 3601 is not.
platform::Async<CatalogEvent> Registry::catalog(bool refresh, double maxAge) {
  std::optional<KeptIndex> current = keptIndex();
  std::optional<std::string> error;
  if (!refresh && current && maxAge >= secondsSince1970() - current->fetchedAt) {
    co_return payload(*current->index, current->fetchedAt, std::nullopt);
  }
  try {
    // current is assigned only if the fetch succeeds. After a RegistryError it still holds the old
    // index, which is then sent together with the error text.
    current = co_await fetchIndex();
  } catch (const RegistryError& e) {
    error = e.message();
  }
  if (current) co_return payload(*current->index, current->fetchedAt, error);
  co_return emptyCatalog(error);
}

// --- Lookups

template <class Find>
platform::Async<decltype(std::declval<Find>()(std::declval<const ModelIndex&>()))> Registry::lookup(Find find,
                                                                                                   std::string missing) {
  if (auto index = modelIndex()) {
    if (auto value = find(*index)) co_return value;
  }
  std::optional<KeptIndex> fetched;
  std::optional<RegistryError> failure;
  try {
    fetched = co_await fetchIndex();
  } catch (const RegistryError& e) {
    failure = e;
  }
  // Keeps the kind of the fetch failure, so a network failure can still be told from a reference
  // that a fresh index doesn't have.
  if (failure) throw RegistryError(failure->kind(), missing + ", and it could not be fetched again: " + failure->message());
  if (auto value = find(*fetched->index)) co_return value;
  throw RegistryError::registry(missing);
}

platform::Async<Pointer> Registry::resolve(std::string ref) {
  if (!CacheLayout::isRef(ref)) throw RegistryError::registry(JSON::pythonRepr(ref) + " is not a 40 character commit");
  auto pointer = co_await lookup([&](const ModelIndex& index) { return index.pointer(ref); },
                                 ref.substr(0, 10) + " is not in the model index");
  co_return *pointer;
}

// Takes id by reference across suspensions, so the caller must keep the string alive until this
// finishes; fetch() does, holding it by value in its own coroutine frame.
platform::Async<Pointer> Registry::pointerFor(const std::string& id) {
  if (CacheLayout::isRef(id)) co_return co_await resolve(id);
  if (CacheLayout::isSHA256(id)) {
    auto size = co_await lookup([&](const ModelIndex& index) { return index.size(id); },
                                "size for " + id.substr(0, 16) + " unknown: it is not in the model index");
    co_return Pointer{id, *size};
  }
  throw RegistryError::registry(JSON::pythonRepr(id) + " is neither a 40 character ref nor a 64 character sha256");
}

std::optional<std::int64_t> Registry::size(const std::string& sha256) {
  auto index = modelIndex();
  return index ? index->size(sha256) : std::nullopt;
}

std::optional<std::string> Registry::ref(const std::string& sha256) {
  auto index = modelIndex();
  return index ? index->ref(sha256) : std::nullopt;
}

// Takes one snapshot of the index and import records, so naming many models reads the files once.
// The closure shares ownership of the index, which keeps the pointers from listedOid valid. An
// index name wins over an import record's, and among duplicate records the first wins.
std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string&)> Registry::nameLookup() {
  auto index = modelIndex();
  auto records = localModels();
  return [index, records = std::move(records)](const std::string& sha256) {
    std::optional<std::string> name;
    if (index) {
      if (const ModelIndex::Model* model = index->listedOid(sha256)) name = model->name;
    }
    if (!name) {
      for (const LocalModel& record : records) {
        if (record.sha256 == sha256) {
          name = record.name;
          break;
        }
      }
    }
    return std::pair{name, index ? index->ref(sha256) : std::nullopt};
  };
}

std::pair<std::optional<std::string>, std::optional<std::string>> Registry::name(const std::string& sha256) {
  return nameLookup()(sha256);
}

// --- Fetch

void Registry::markVerified(const Path& file, const std::string& sha256) {
  auto status = Files::status(file);
  if (!status) return;
  std::lock_guard guard(verifiedMutex_);
  verified_[file.string()] = Stamp{status->modified, status->size, sha256};
}

bool Registry::isMarkedVerified(const Path& file, const std::string& sha256, std::int64_t size) {
  auto status = Files::status(file);
  if (!status || !status->isFile || status->size != size) return false;
  std::lock_guard guard(verifiedMutex_);
  auto found = verified_.find(file.string());
  return found != verified_.end() && found->second.modified == status->modified && found->second.size == size &&
         found->second.digest == sha256;
}

// Goes from cheap to costly: size, then an earlier mark, then a full hash through Files::offload.
// A file that can't be hashed counts as not held, so fetch() goes on to download it.
platform::Async<bool> Registry::holdsVerified(const Path& file, const std::string& sha256, std::int64_t size) {
  auto status = Files::status(file);
  if (!status || !status->isFile || status->size != size) co_return false;
  if (isMarkedVerified(file, sha256, size)) co_return true;
  std::optional<std::string> digest;
  try {
    // The lambda copies the path, so the hashing doesn't depend on the reference parameter.
    digest = (co_await Files::offload([file] { return hashFile(file); })).first;
  } catch (const RegistryError&) {
    co_return false;
  }
  if (*digest != sha256) co_return false;
  markVerified(file, sha256);
  co_return true;
}

platform::Async<Path> Registry::fetch(std::string id, ProgressFunction progress, StopFunction shouldStop) {
  const Pointer pointer = co_await pointerFor(id);
  co_return co_await fetch(pointer, std::move(progress), std::move(shouldStop));
}

platform::Async<Path> Registry::fetch(Pointer pointer, ProgressFunction progress, StopFunction shouldStop) {
  const Path dest = layout_.modelPath(pointer.oid);
  // A file of the right size is used only once its digest is known to match: a file cut
  // short and padded, or a model sharing the first 16 digits, must not pass.
  if (co_await holdsVerified(dest, pointer.oid, pointer.size)) co_return dest;
  const std::string shortOid = pointer.oid.substr(0, 16);
  // No store is asked for a model the download would refuse.
  if (pointer.size > LFS::largestModelBytes) {
    throw RegistryError::tooLarge(LFS::largestModelBytes);
  }
  std::size_t asked = 0, lacking = 0;
  // Stores are asked in order and the first to give an address is used. A download that throws
  // ends the whole fetch; later stores aren't tried.
  for (const std::string& endpoint : settings_.stores.endpoints()) {
    bool lacks = false;
    ++asked;
    auto href = co_await LFS::resolve(endpoint, pointer, session_, settings_.resolveTimeout, &lacks);
    // Counts only stores that clearly said they lack the model. One that gave no address for
    // another reason leaves lacking below asked: with two stores and one such answer, 1 is not 2,
    // and the error below is a network one.
    if (lacks) ++lacking;
    if (!href) continue;
    // A pre-signed address carries its credentials in the query: the log gets it without.
    registryLog().info("fetching {} ({} MB) from {}", shortOid, pointer.size >> 20, HTTP::redacted(href->href));
    Path path = co_await LFS::download(*href, pointer, dest, session_, std::move(progress), std::move(shouldStop),
                                       settings_.download);
    markVerified(path, pointer.oid);
    co_return path;
  }
  // Every store answered that it has no such model: the network is fine, and no retry gets it.
  if (asked > 0 && lacking == asked) throw RegistryError::missing("no model store has " + shortOid);
  throw RegistryError::network("no LFS server has " + shortOid);
}

// --- Import records

namespace {

// The value must be an array, which both callers check first. Items that aren't objects are
// dropped.
std::vector<JSONObject> recordsIn(const JSON& list) {
  std::vector<JSONObject> records;
  for (const JSON& item : *list.array()) {
    if (item.object()) records.push_back(*item.object());
  }
  return records;
}

}  // namespace

// For reading only: a missing, unreadable or non-list file simply gives no records. Code that
// writes the list back needs localRecordsToRewrite(), or an unreadable list would be replaced by a
// nearly empty one.
std::vector<JSONObject> Registry::localRecords() const {
  auto value = Files::readJSON(layout_.localModelsURL());
  if (!value || !value->array()) return {};
  return recordsIn(*value);
}

std::vector<JSONObject> Registry::localRecordsToRewrite() const {
  const Path list = layout_.localModelsURL();
  std::string why;
  try {
    const JSON value = JSON::parse(platform::readFile(list));
    if (value.array()) return recordsIn(value);
    why = "not a list";
  } catch (const std::system_error& e) {
    // A missing file is the normal state before any import, so there is nothing to keep aside.
    if (platform::isMissingFile(e)) return {};
    why = e.code().message();
  } catch (const JSONParseError& e) {
    why = e.what();
  }
  try {
    platform::keepAsideAndSay(list, "The list of imported models", why, "a new list takes its place");
  } catch (const std::system_error& e) {
    // Throwing here stops the caller before it can write over a list that was neither read nor
    // kept.
    throw RegistryError::registry("the list of imported models " + platform::shownPath(list) + " can't be read (" +
                                  why + ") nor kept aside (" + e.code().message() + ")");
  }
  return {};
}

namespace {

std::optional<double> pythonFloat(const JSON& value) {
  if (auto number = value.pythonNumber()) return number;
  if (!value.string()) return std::nullopt;
  std::string text = *value.string();
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  // Python's float() of a text: a decimal number, or the words for infinity and NaN.
  try {
    auto parsed = JSON::parse(text);
    // The boolean test stops the text "true", which is valid JSON, from passing as a number.
    if (auto number = parsed.pythonNumber(); number && !parsed.boolean()) return number;
  } catch (const JSONParseError&) {
  }
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The sign is taken off here and applied at each return, so "-inf" and "-.5" share the unsigned
  // path: "-.5" is parsed as ".5" and returned as -0.5.
  const bool negative = !lower.empty() && lower[0] == '-';
  if (!lower.empty() && (lower[0] == '-' || lower[0] == '+')) lower.erase(0, 1);
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  // Forms JSON refuses but Python reads: ".5", "5.", "+5", "1_0.5".
  std::string plain;
  for (char c : lower) {
    if (c != '_') plain += c;
  }
  char* end = nullptr;
  const double parsed = std::strtod(plain.c_str(), &end);
  // The whole text must be consumed, so "5 MB" is refused. The search for x and p refuses
  // hexadecimal such as "0x10", which strtod reads but Python's float() doesn't.
  if (plain.empty() || end != plain.c_str() + plain.size() || plain.find_first_of("xp") != std::string::npos) return std::nullopt;
  return negative ? -parsed : parsed;
}

}  // namespace

// Skips a record without a digest, a usable byte count or a readable time, and keeps the rest. A
// missing or falsy added_at becomes 0 and a missing or falsy name an empty string, so neither
// costs the record.
std::vector<LocalModel> Registry::localModels() const {
  std::vector<LocalModel> models;
  for (const JSONObject& record : localRecords()) {
    const JSON* sha = record.get("sha256");
    if (!sha) continue;
    const JSON* bytes = record.get("bytes");
    auto count = bytes ? bytes->pythonInt() : std::nullopt;
    if (!count) continue;
    const JSON* added = record.get("added_at");
    auto addedAt = pythonFloat(added && added->truthy() ? *added : JSON(0.0));
    if (!addedAt) continue;
    const JSON* name = record.get("name");
    models.push_back(LocalModel{sha->pythonString(), *count, name && name->truthy() ? name->pythonString() : std::string(), *addedAt});
  }
  return models;
}

}  // namespace torvane::registry
