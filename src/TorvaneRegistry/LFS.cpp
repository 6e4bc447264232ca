/*
 * Asks one model store where an object can be downloaded. The endpoint decides the path: a bucket
 * is probed at an address built from the oid, and that address is the answer, while an LFS
 * endpoint is sent a batch request whose JSON reply is searched for the object. A failure caught
 * on either path becomes a log line and an empty result, so the caller can turn to another store.
 * The optional lacks flag tells a store that answered without the object from one that gave no
 * usable answer.
 */
#include "TorvaneRegistry/LFS.h"

#include "TorvaneRegistry/HTTP.h"
#include "TorvaneRegistry/RegistryError.h"
#include "TorvaneRegistry/RegistryLog.h"
#include "platform/net/HttpClient.h"

namespace torvane::registry {

JSON Pointer::json() const { return JSON(JSONObject{{"oid", oid}, {"size", size}}); }

std::string StoreSettings::bucket() const { return modelHub + "/buckets/zavod/larkspire-lfs"; }

std::vector<std::string> StoreSettings::endpoints() const {
  return {bucket(), codeHost + "/zavod/larkspire-lfs.git/info/lfs", modelHub + "/zavod/larkspire-lfs.git/info/lfs",
          modelHub + "/" + LFS::drivingModelsRepo + ".git/info/lfs"};
}

std::string LFS::bucketURL(const std::string& oid, const std::string& bucket) { return bucket + "/resolve/sha256/" + oid; }

// Goes by the path alone: bucket() puts "/buckets/" into its address and the three LFS paths do
// not contain it, so a change to those paths must keep this difference or resolve takes the wrong
// branch.
bool LFS::isBucket(const std::string& endpoint) { return endpoint.find("/buckets/") != std::string::npos; }

platform::Async<std::optional<std::string>> LFS::bucketHref(std::string endpoint, Pointer pointer,
                                                            std::shared_ptr<platform::net::HttpClient> session,
                                                            double timeout, bool* lacks) {
  const std::string probe = bucketURL(pointer.oid, endpoint);
  std::optional<std::string> failure;
  try {
    // Asking for bytes 0 to 0 shows that the object is there without fetching the whole model.
    co_await HTTP(session).get(probe, timeout, 1, {{"Range", "bytes=0-0"}});
    co_return probe;
  } catch (const RegistryError& e) {
    failure = e.message();
  }
  // The status reaches this point only as the end of the error text, so the check depends on
  // HTTP's wording for 404. After another failure the flag keeps the caller's value.
  if (lacks && failure->ends_with(": " + HTTP::statusFailure(404)->second)) *lacks = true;
  registryLog().error("{} has no {} ({})", endpoint, pointer.oid.substr(0, 16), *failure);
  co_return std::nullopt;
}

platform::Async<std::optional<DownloadAddress>> LFS::resolve(std::string endpoint, Pointer pointer,
                                                         std::shared_ptr<platform::net::HttpClient> session, double timeout,
                                                         bool* lacks) {
  if (isBucket(endpoint)) {
    auto probe = co_await bucketHref(endpoint, pointer, session, timeout, lacks);
    if (!probe) co_return std::nullopt;
    // namedFrom stays empty because the address was built from the endpoint, not read from an
    // answer.
    co_return DownloadAddress{std::move(*probe), std::nullopt};
  }
  const std::string batch = endpoint + "/objects/batch";
  if (!HTTP::isWebAddress(batch)) co_return std::nullopt;

  platform::net::HttpRequest request;
  request.method = "POST";
  request.url = batch;
  request.timeout = timeoutFromSeconds(timeout);
  request.deadline = request.timeout;
  request.headers.add("Accept", mediaType);
  request.headers.add("Content-Type", mediaType);
  request.body = JSON(JSONObject{{"operation", "download"},
                                 {"transfers", JSON::Array{JSON("basic")}},
                                 {"objects", JSON::Array{pointer.json()}}})
                     .serialized();
  std::optional<JSON> reply;
  platform::net::AddressScope answeredFrom = platform::net::AddressScope::global;
  std::string failure;
  try {
    platform::net::HttpResponse response = co_await session->send(std::move(request));
    HTTP::check(response.status, batch);
    // Saved here because the response goes out of scope before the DownloadAddress is built.
    answeredFrom = response.answeredFrom;
    reply = JSON::parse(response.body);
  } catch (const RegistryError& e) {
    failure = e.message();
  } catch (...) {
    failure = HTTP::describe(std::current_exception());
  }
  // The reply is set only after sending, the status check and parsing have all succeeded, so an
  // empty one covers a failure of any of the three.
  if (!reply) {
    registryLog().error("lfs batch failed at {}: {}", endpoint, failure);
    co_return std::nullopt;
  }

  auto href = batchHref(*reply, pointer, endpoint, lacks);
  if (!href) co_return std::nullopt;
  co_return DownloadAddress{std::move(*href), answeredFrom};
}

std::optional<std::string> LFS::batchHref(const JSON& reply, const Pointer& pointer, const std::string& endpoint,
                                          bool* lacks) {
  const std::string shortOid = pointer.oid.substr(0, 16);
  const JSON* objects = reply["objects"];
  // A reply without an objects array leaves lacks untouched. Past this point the flag stays true
  // until a usable address is found.
  if (!objects || !objects->array()) return std::nullopt;
  // An answer that names the object without an address, or names it not at all.
  if (lacks) *lacks = true;
  for (const JSON& object : *objects->array()) {
    if (!object.object()) continue;
    const JSON* oid = object["oid"];
    if (!oid || !oid->string() || *oid->string() != pointer.oid) continue;
    // An error entry ends the search at once, whereas an entry without a usable address is passed
    // over and a later one with the same oid may still answer.
    if (const JSON* error = object["error"]) {
      const JSON* message = error->object() ? (*error)["message"] : nullptr;
      registryLog().error("{} has no {} ({})", endpoint, shortOid, message ? message->pythonString() : std::string("None"));
      return std::nullopt;
    }
    const JSON* actions = object["actions"];
    const JSON* download = actions ? (*actions)["download"] : nullptr;
    const JSON* href = download ? (*download)["href"] : nullptr;
    // A null or empty href counts as no address.
    if (!href || !href->truthy()) continue;
    std::string address = href->pythonString();
    if (!HTTP::isWebAddress(address)) {
      // Only http and https are followed: a store must not point the download at a file,
      // a pipe or any other scheme.
      registryLog().error("{} gave {} an address that is not http or https", endpoint, shortOid);
      continue;
    }
    if (lacks) *lacks = false;
    return address;
  }
  return std::nullopt;
}

}  // namespace torvane::registry
