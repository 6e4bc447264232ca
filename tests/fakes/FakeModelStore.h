#pragma once
// A loopback model store: the model index document, the model hub's bucket (ranged reads)
// and three git-LFS batch endpoints, whose answers and object bytes come from the test. It can
// delay, cut a body short, serve wrong bytes, redirect, stall and answer errors.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fakes/FakeHttpServer.h"

namespace fakes {

class FakeModelStore {
 public:
  // Which store knows an object: the bucket or one of the three LFS endpoints, in the order
  // the registry asks them.
  enum class Store { bucket = 0, codeHost = 1, hub = 2, drivingModels = 3 };

  struct Fault {
    int status = 200;                           // another status answers with it
    std::optional<std::string> redirectTo;      // a 302 to this address
    std::chrono::milliseconds delay{0};         // before the answer
    std::optional<std::size_t> cutAfter;        // full length announced, closed after this many bytes
    bool wrongBytes = false;                    // one byte changed: the digest no longer matches
    std::optional<std::size_t> stallAfter;      // sends this many bytes, then nothing
    std::chrono::milliseconds pace{0};          // the body in 20 pieces, this long apart
  };

  FakeModelStore();

  FakeHttpServer& server() { return server_; }
  std::string modelHub() const;   // base address of the hub (bucket and two endpoints)
  std::string codeHost() const;   // base address of the code host (one endpoint)
  std::string indexURL() const;

  void setIndex(std::string body);
  void setIndexReply(Reply reply);
  // Adds an object; returns its SHA-256. It is offered by the given stores.
  std::string addObject(std::string bytes, std::set<Store> stores);
  void setFault(const std::string& oid, Fault fault);
  // Replaces the batch answer of an endpoint with a fixed reply.
  void setBatchReply(Store store, Reply reply);
  // Where an object's bytes are served.
  std::string objectURL(const std::string& oid) const;

  // Requests counted by path prefix.
  std::size_t count(const std::string& method, const std::string& pathPrefix) const;

 private:
  Reply objectReply(const RecordedRequest& request, const std::string& oid, bool ranged);
  Reply batchReply(Store store, const RecordedRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, std::set<Store>> offered_;
  std::map<std::string, Fault> faults_;
  std::map<Store, Reply> batchReplies_;
};

}  // namespace fakes
