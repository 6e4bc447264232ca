/*
 * Serves a model index, Git LFS batch endpoints for several stores, and the objects themselves
 * from one HTTP server. An added object is named by the SHA-256 of its bytes and listed with the
 * stores that offer it; a batch request answers with links into the objects path, where the
 * download meets any fault set for that object. Tests fill the maps while handlers read them on
 * the server's thread, so both sides take the mutex.
 */
#include "fakes/FakeModelStore.h"

#include <nlohmann/json.hpp>

#include "platform/Sha256.h"

namespace fakes {

namespace {
// Both prefixes end in a slash, so cutting them off a request path leaves the bare object id.
const std::string bucketPrefix = "/hub/buckets/zavod/larkspire-lfs/resolve/sha256/";
const std::string objectsPrefix = "/objects/";
}  // namespace

FakeModelStore::FakeModelStore() {
  server_.routePrefix("GET", bucketPrefix, [this](const RecordedRequest& request) {
    const std::string oid = request.path().substr(bucketPrefix.size());
    {
      // The block releases the mutex before objectReply() takes it again.
      std::lock_guard guard(mutex_);
      auto offered = offered_.find(oid);
      if (offered == offered_.end() || !offered->second.contains(Store::bucket)) return Reply::text(404, "Entry not found");
    }
    return objectReply(request, oid, true);
  });
  // Does not check which stores offer the object: any object that was added can be fetched here.
  server_.routePrefix("GET", objectsPrefix, [this](const RecordedRequest& request) {
    return objectReply(request, request.path().substr(objectsPrefix.size()), false);
  });
  const std::pair<Store, std::string> endpoints[] = {
      {Store::codeHost, "/git/zavod/larkspire-lfs.git/info/lfs/objects/batch"},
      {Store::hub, "/hub/zavod/larkspire-lfs.git/info/lfs/objects/batch"},
      {Store::drivingModels, "/hub/zavod/larkspire_driving_models.git/info/lfs/objects/batch"}};
  for (const auto& [store, path] : endpoints) {
    // The store is copied into the handler because the array ends with the constructor.
    server_.route("POST", path, [this, store = store](const RecordedRequest& request) { return batchReply(store, request); });
  }
}

std::string FakeModelStore::modelHub() const { return server_.url("/hub"); }
std::string FakeModelStore::codeHost() const { return server_.url("/git"); }
std::string FakeModelStore::indexURL() const { return server_.url("/index/v1.json"); }
std::string FakeModelStore::objectURL(const std::string& oid) const { return server_.url(objectsPrefix + oid); }

void FakeModelStore::setIndex(std::string body) { setIndexReply(Reply::text(200, std::move(body), "application/json")); }

// Each call replaces the route, so the newest index is served from the next request on.
void FakeModelStore::setIndexReply(Reply reply) { server_.route("GET", "/index/v1.json", std::move(reply)); }

// Hashes before the bytes are moved away. Adding the same bytes again gives the same id and
// replaces its set of stores rather than extending it.
std::string FakeModelStore::addObject(std::string bytes, std::set<Store> stores) {
  const std::string oid = platform::Sha256::hex(bytes);
  std::lock_guard guard(mutex_);
  objects_[oid] = std::move(bytes);
  offered_[oid] = std::move(stores);
  return oid;
}

// Kept by id apart from the objects, so it may be set before or after the object is added and
// stays until replaced.
void FakeModelStore::setFault(const std::string& oid, Fault fault) {
  std::lock_guard guard(mutex_);
  faults_[oid] = std::move(fault);
}

void FakeModelStore::setBatchReply(Store store, Reply reply) {
  std::lock_guard guard(mutex_);
  batchReplies_[store] = std::move(reply);
}

std::size_t FakeModelStore::count(const std::string& method, const std::string& pathPrefix) const {
  std::size_t n = 0;
  for (const RecordedRequest& request : server_.requests()) {
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    if (request.method == method && request.path().rfind(pathPrefix, 0) == 0) ++n;
  }
  return n;
}

// Copies the bytes and the fault under the lock and builds the reply without it. A redirect wins
// over a status, and a status over the body faults; wrong bytes can be combined with a stall, a
// slow pace or a cut.
Reply FakeModelStore::objectReply(const RecordedRequest& request, const std::string& oid, bool ranged) {
  std::string bytes;
  Fault fault;
  {
    std::lock_guard guard(mutex_);
    auto found = objects_.find(oid);
    if (found == objects_.end()) return Reply::text(404, "Not Found");
    bytes = found->second;
    if (auto f = faults_.find(oid); f != faults_.end()) fault = f->second;
  }
  // A ranged probe is answered plainly; the faults are for the download.
  if (ranged && request.header("Range")) return rangedReply(request, bytes);
  Reply reply;
  if (fault.redirectTo) {
    reply = Reply::redirect(302, *fault.redirectTo);
  } else if (fault.status != 200) {
    reply = Reply::text(fault.status, "refused");
  } else {
    // Flips one bit in the middle of the copy, byte 5 of 10. The length stays right, so only a
    // check of the content can notice, and the stored object is unchanged.
    if (fault.wrongBytes && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x01;
    if (fault.stallAfter) {
      reply = Reply::chunked({Piece{bytes.substr(0, *fault.stallAfter)}}, Reply::Ending::hold);
    } else if (fault.pace.count() > 0) {
      std::vector<Piece> pieces;
      // Gives at most 20 pieces: 100 bytes make steps of 6 and so 17 pieces, each sent after the
      // pace. The added 1 keeps the step above zero for bodies under 20 bytes, where the loop
      // would otherwise never end.
      const std::size_t step = bytes.size() / 20 + 1;
      for (std::size_t at = 0; at < bytes.size(); at += step) pieces.push_back({bytes.substr(at, step), fault.pace});
      reply = Reply::chunked(std::move(pieces));
    } else {
      reply = Reply::text(200, std::move(bytes), "application/octet-stream");
      reply.cutAfter = fault.cutAfter;
    }
  }
  // Applies to redirects and refusals too, but not to the missing objects and ranged probes
  // answered above.
  reply.delay = fault.delay;
  return reply;
}

Reply FakeModelStore::batchReply(Store store, const RecordedRequest& request) {
  std::lock_guard guard(mutex_);
  // A fixed reply is given whatever the request holds, even one that does not parse.
  if (auto fixed = batchReplies_.find(store); fixed != batchReplies_.end()) return fixed->second;
  nlohmann::json answer = {{"transfer", "basic"}, {"objects", nlohmann::json::array()}};
  // With exceptions off, a body that is not JSON gives a discarded value, which fails the object
  // test below and so gets a 200 with an empty list.
  const nlohmann::json asked = nlohmann::json::parse(request.body, nullptr, false);
  if (asked.is_object() && asked.contains("objects") && asked["objects"].is_array()) {
    for (const auto& object : asked["objects"]) {
      const std::string oid = object.value("oid", "");
      auto offered = offered_.find(oid);
      if (offered != offered_.end() && offered->second.contains(store)) {
        // The size is echoed from the request, not taken from the stored bytes. An object the
        // store does not offer gets an error entry of its own while the reply as a whole stays
        // 200, so one request can mix both.
        answer["objects"].push_back({{"oid", oid}, {"size", object.value("size", 0)},
                                     {"actions", {{"download", {{"href", server_.url(objectsPrefix + oid) + "?X-Signature=secret"}}}}}});
      } else {
        answer["objects"].push_back({{"oid", oid}, {"size", object.value("size", 0)},
                                     {"error", {{"code", 404}, {"message", "Object does not exist"}}}});
      }
    }
  }
  return Reply::text(200, answer.dump(), "application/vnd.git-lfs+json");
}

}  // namespace fakes
