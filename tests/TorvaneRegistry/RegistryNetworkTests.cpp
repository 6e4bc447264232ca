/*
 * Runs the registry's fetch, resolve and catalog paths end to end against fake HTTP servers on
 * loopback addresses and a cache in a temporary folder. A test puts objects, an index, a batch
 * reply or a fault into the fake store, runs a Registry or LFS call to its end with block, then
 * checks the result or the RegistryError. It also looks at what was left on disk, what was logged
 * and how many requests or connections the servers counted. Those counts show that a refusal or a
 * cached answer cost no traffic, so they are compared with a figure taken just before the step.
 * Steps within a test build on each other: replies, faults and cached files stay in force until
 * replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "Block.h"
#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/HTTP.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneRegistry/RegistryError.h"
#include "fakes/FakeModelStore.h"
#include "fakes/TempFolder.h"
#include "platform/Logger.h"
#include "platform/Sha256.h"
#include "platform/net/HttpClient.h"
#include "support/FullDisk.h"

using namespace torvane::registry;
using fakes::FakeModelStore;
namespace fs = std::filesystem;

namespace {

// Forty characters is the length the registry takes for a ref; a 64 character string is read as a
// sha256 instead.
const std::string refA = std::string(40, 'a');

// Members are destroyed in reverse order, so the fixture lets go of its client before the folder
// and the store that client talks to. Registries made inside a test body are gone before any of
// them.
class RegistryNetwork : public ::testing::Test {
 protected:
  RegistryNetwork() : root("registry-net"), client(std::make_shared<platform::net::HttpClient>()) {}

  // The default reading of 1 TiB free keeps the room check out of tests that are not about it;
  // nullopt stands for a disk whose free space can't be read. The 500 ms idle timeout is what ends
  // the stalled download, so raising it slows that case by as much.
  RegistrySettings settings(std::optional<std::int64_t> free = std::int64_t{1} << 40) {
    RegistrySettings s;
    s.stores.indexURL = store.indexURL();
    s.stores.modelHub = store.modelHub();
    s.stores.codeHost = store.codeHost();
    s.download.freeBytes = [free](const fs::path&) { return free; };
    s.download.idleTimeout = std::chrono::milliseconds(500);
    s.resolveTimeout = 5;
    return s;
  }

  // The size is written as given and never compared with the stored object, which lets a test list
  // 5 GiB for an object of 100,000 bytes.
  std::string indexFor(const std::string& oid, std::size_t size) {
    return "{\"schema\": 1, \"models\": [{\"ref\": \"" + refA + "\", \"oid\": \"" + oid + "\", \"size\": " +
           std::to_string(size) + ", \"name\": \"A\"}]}";
  }

  static std::optional<std::string> hrefOf(const std::optional<DownloadAddress>& address) {
    return address ? std::optional(address->href) : std::nullopt;
  }

  // A fetch that succeeds comes back as a registry error saying "fetched", so comparing it with
  // another kind fails with a readable message. A test that expects the registry kind itself must
  // check the message too. Exceptions of other types pass through to the test.
  RegistryError fetchFailure(Registry& registry, const Pointer& pointer, StopFunction stop = {}) {
    try {
      block(registry.fetch(pointer, {}, std::move(stop)));
    } catch (const RegistryError& e) {
      return e;
    }
    return RegistryError::registry("fetched");
  }

  FakeModelStore store;
  fakes::TempFolder root;
  std::shared_ptr<platform::net::HttpClient> client;
};

}  // namespace

TEST_F(RegistryNetwork, HttpGetWordsFailuresAsUrllib) {
  HTTP http(client);
  // Neither string has a scheme, so both must be turned down with the same wording, one being free
  // text and the other a bare path.
  for (const std::string url : {"not a url", "/index/v1.json"}) {
    try {
      block(http.get(url, 5, std::nullopt));
      FAIL();
    } catch (const RegistryError& e) {
      EXPECT_EQ(e.message(), "could not fetch " + url + ": unknown url type");
    }
  }
  store.server().route("GET", "/ten", fakes::Reply::text(200, "0123456789"));
  // The last argument caps the body and cuts it without an error: of ten bytes, a cap of 1 keeps
  // "0" and a cap of 0 gives an empty string. Zero is therefore a real limit, and nullopt is the
  // way to give none.
  EXPECT_EQ(block(http.get(store.server().url("/ten"), 5, 1)), "0");
  EXPECT_EQ(block(http.get(store.server().url("/ten"), 5, 0)), "");
  try {
    block(http.get(store.server().url("/missing"), 5, std::nullopt));
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_TRUE(e.isNetwork());
    EXPECT_EQ(e.message(), "could not fetch " + store.server().url("/missing") + ": HTTP Error 404: Not Found");
  }
  // Failure starts at 300, so a redirect that is not followed counts as one; the file: redirect
  // further down is reported as HTTP Error 302 for this reason.
  EXPECT_FALSE(HTTP::statusFailure(299));
  EXPECT_TRUE(HTTP::statusFailure(300));
  // User, password and query are all dropped, and the ellipsis shows that a query was there.
  EXPECT_EQ(HTTP::redacted("https://u:p@host/o/1?X-Sig=abc"), "https://host/o/1?…");
}

TEST_F(RegistryNetwork, BatchRepliesAndProbes) {
  const std::string bytes = "model bytes";
  // The object is placed in two stores and left out of the code host, so the endpoints below give
  // both a hit and a miss.
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::bucket, FakeModelStore::Store::hub});
  const Pointer pointer{oid, static_cast<std::int64_t>(bytes.size())};
  const auto endpoints = settings().stores.endpoints();
  ASSERT_EQ(endpoints.size(), 4u);
  EXPECT_TRUE(LFS::isBucket(endpoints[0]));
  EXPECT_FALSE(LFS::isBucket(endpoints[1]));
  // The capture has to exist before the first resolve, and it gathers text for the whole test;
  // later searches also see the lines of earlier calls.
  platform::LogCapture logs;
  const auto probe = block(LFS::resolve(endpoints[0], pointer, client, 5));
  EXPECT_EQ(hrefOf(probe), LFS::bucketURL(oid, endpoints[0]));
  EXPECT_EQ(probe->namedFrom, std::nullopt) << "the bucket's address is the store's own";
  // A store without the object yields nullopt and a log line instead of an exception. The log
  // names the object by the first 16 characters of its oid.
  EXPECT_EQ(block(LFS::resolve(endpoints[1], pointer, client, 5)), std::nullopt);
  EXPECT_NE(logs.text().find("has no " + oid.substr(0, 16) + " (Object does not exist)"), std::string::npos);
  auto address = block(LFS::resolve(endpoints[2], pointer, client, 5));
  ASSERT_TRUE(address);
  // rfind with position 0 can match only at the start, so this is a prefix test: the address may
  // carry a query after the object's URL.
  EXPECT_EQ(address->href.rfind(store.objectURL(oid), 0), 0u);
  EXPECT_EQ(address->namedFrom, platform::net::AddressScope::loopback) << "named by the store that answered";
  const auto batches = store.server().requests();
  // Index 2 is the third request recorded, and counts on each of the three resolve calls above
  // having sent one. Another resolve placed before this line would shift nothing, but one placed
  // ahead of the hub's would.
  const auto& batch = batches[2];
  // The body is compared as text, so key order and the spaces after colons and commas matter. Size
  // 11 is the length of "model bytes".
  EXPECT_EQ(batch.body, "{\"operation\": \"download\", \"transfers\": [\"basic\"], \"objects\": [{\"oid\": \"" + oid +
                            "\", \"size\": 11}]}");
  EXPECT_EQ(batch.header("Accept"), "application/vnd.git-lfs+json");

  const std::string other = std::string(64, '9');
  // Each reply is paired with the address resolve must pick. An entry for another oid is skipped,
  // an empty href gives way to a later entry for the same oid, and a file: address is not
  // accepted. A null error, an empty object and a top-level array must each end as nullopt without
  // throwing.
  const std::pair<std::string, std::optional<std::string>> replies[] = {
      {"{\"objects\": [{\"oid\": \"" + other + "\", \"actions\": {\"download\": {\"href\": \"http://127.0.0.1:1/x\"}}}, "
       "{\"oid\": \"" + oid + "\", \"actions\": {\"download\": {\"href\": \"http://127.0.0.1:1/y\"}}}]}", "http://127.0.0.1:1/y"},
      {"{\"objects\": [{\"oid\": \"" + oid + "\", \"actions\": {\"download\": {\"href\": \"\"}}}, "
       "{\"oid\": \"" + oid + "\", \"actions\": {\"download\": {\"href\": \"http://127.0.0.1:1/z\"}}}]}", "http://127.0.0.1:1/z"},
      {"{\"objects\": [{\"oid\": \"" + oid + "\", \"actions\": {\"download\": {\"href\": \"file:///etc/passwd\"}}}]}", std::nullopt},
      {"{\"objects\": [{\"oid\": \"" + oid + "\", \"error\": null}]}", std::nullopt},
      {"{}", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [body, expected] : replies) {
    store.setBatchReply(FakeModelStore::Store::codeHost, fakes::Reply::text(200, body));
    EXPECT_EQ(hrefOf(block(LFS::resolve(endpoints[1], pointer, client, 5))), expected) << body;
  }
  // "(None)" stands where a store's error text would be, as in "(Object does not exist)" above.
  // The search covers all the replies, so it doesn't tell which of them logged it.
  EXPECT_NE(logs.text().find("(None)"), std::string::npos);
  store.setBatchReply(FakeModelStore::Store::codeHost, fakes::Reply::text(500, "oops"));
  // An HTTP failure in the batch request is also logged and turned into nullopt, so one broken
  // store doesn't by itself raise an error from resolve.
  EXPECT_EQ(block(LFS::resolve(endpoints[1], pointer, client, 5)), std::nullopt);
  EXPECT_NE(logs.text().find("lfs batch failed at " + endpoints[1] + ": could not fetch"), std::string::npos);
}

TEST_F(RegistryNetwork, FetchDownloadsVerifiesAndReusesTheVerifiedFile) {
  const std::string bytes(300'000, 'm');
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::drivingModels});
  // Fetching by ref needs the index to turn refA into an oid and size, so the index must be set
  // before the fetch; the later fetches pass a Pointer and need no lookup.
  store.setIndex(indexFor(oid, bytes.size()));
  Registry registry(CacheLayout(root.path()), client, settings());
  std::vector<double> reports;
  std::mutex mutex;
  platform::LogCapture logs;
  // The callback takes a lock in case progress is reported from another thread. The reads below
  // need none, as block has returned by then.
  const fs::path path = block(registry.fetch(refA, [&](double f) { std::lock_guard g(mutex); reports.push_back(f); }, {}));
  EXPECT_EQ(path, root / "models" / (oid.substr(0, 16) + ".onnx"));
  EXPECT_EQ(platform::Sha256::hexOfFile(path), oid);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0);
  // Reports are thinned instead of following every chunk: 102 leaves room for each whole percent
  // from 0 to 100, which is 101 values, and one more.
  EXPECT_LE(reports.size(), 102u);
  EXPECT_EQ(logs.text().find("X-Signature"), std::string::npos) << "the pre-signed query stays out of the log";
  // Comparing the whole listing also shows that no partial file stays beside the finished one.
  EXPECT_EQ(Files::names(root / "models"), std::vector<std::string>{oid.substr(0, 16) + ".onnx"});
  const auto before = store.count("GET", "/objects/");
  // The same registry has verified this file already, so the second fetch must not ask for the
  // object again.
  block(registry.fetch(Pointer{oid, static_cast<std::int64_t>(bytes.size())}, {}, {}));
  EXPECT_EQ(store.count("GET", "/objects/"), before);

  // A file of the right size with other bytes is not trusted: it is downloaded again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes.size(), 'x');
  // The first registry has already accepted this path, so a new one is made over the same folder
  // and must judge the file as it is on disk. The temporary stream above closes at the end of its
  // statement, so the replaced bytes are written out by now. Their size still matches, which
  // leaves the digest to tell them apart.
  Registry fresh(CacheLayout(root.path()), client, settings());
  block(fresh.fetch(Pointer{oid, static_cast<std::int64_t>(bytes.size())}, {}, {}));
  EXPECT_EQ(platform::Sha256::hexOfFile(path), oid);
  EXPECT_EQ(store.count("GET", "/objects/"), before + 1);
}

TEST_F(RegistryNetwork, DownloadFailuresLeaveNoFile) {
  const std::string bytes(100'000, 'q');
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::hub});
  const std::string shortOid = oid.substr(0, 16);
  const Pointer pointer{oid, static_cast<std::int64_t>(bytes.size())};
  // An empty message in expected means that only the kind is compared, for failures whose wording
  // depends on the transport or on the digest received.
  struct Case {
    std::string name;
    FakeModelStore::Fault fault;
    RegistryError expected;
  };
  const std::string redirected = store.objectURL(oid) + "-elsewhere";
  const std::vector<Case> cases = {
      {"404", {.status = 404}, RegistryError::network("could not download " + shortOid + ": HTTP Error 404: Not Found")},
      {"short", {.cutAfter = bytes.size() - 1}, RegistryError::network("")},
      {"wrong digest", {.wrongBytes = true}, RegistryError::verify("")},
      {"redirect to a file", {.redirectTo = "file:///etc/passwd"},
       RegistryError::network("could not download " + shortOid + ": HTTP Error 302: Found")},
      {"stall", {.stallAfter = 1000}, RegistryError::network("")},
  };
  for (const Case& c : cases) {
    store.setFault(oid, c.fault);
    // Each case gets a new registry while the cache folder is shared, so the check for an empty
    // models folder at the end also protects the next case from a leftover file.
    Registry registry(CacheLayout(root.path()), client, settings());
    const RegistryError error = fetchFailure(registry, pointer);
    EXPECT_EQ(error.kind(), c.expected.kind()) << c.name << ": " << error.message();
    if (!c.expected.message().empty()) EXPECT_EQ(error.message(), c.expected.message()) << c.name;
    if (c.name == "wrong digest") EXPECT_EQ(error.message().rfind("downloaded bytes hash to ", 0), 0u);
    // Cut one byte short, the transfer may be noticed by the connection or by the byte count,
    // 99999 against 100000, so either wording passes.
    if (c.name == "short") EXPECT_TRUE(error.message().rfind("could not download " + shortOid, 0) == 0 ||
                                       error.message() == shortOid + " is 99999 bytes, expected 100000") << error.message();
    EXPECT_TRUE(Files::names(root / "models").empty()) << c.name;
  }

  // A redirect to another http address is followed.
  const std::string moved = store.addObject(bytes + "!", {});
  store.setFault(oid, {.redirectTo = store.objectURL(moved)});
  Registry registry(CacheLayout(root.path()), client, settings());
  EXPECT_EQ(fetchFailure(registry, pointer).kind(), RegistryError::Kind::verify);
  // The redirect must be cleared here, or the cancelled and low-space fetches below would still be
  // sent to the other object.
  store.setFault(oid, {});

  // Stopped mid-stream.
  std::atomic<int> asks{0};
  // The first two asks are answered with false and the third with true, so the fetch gets under
  // way before it is told to stop.
  const RegistryError stopped = fetchFailure(registry, pointer, [&] { return ++asks > 2; });
  EXPECT_EQ(stopped, RegistryError::cancelled("download cancelled"));
  EXPECT_TRUE(Files::names(root / "models").empty());

  // Not enough room: size + 64 MiB passes exactly, one byte less fails before any request.
  const auto before = store.count("GET", "/objects/");
  // The need is 100,000 + 67,108,864 = 67,208,864 bytes and one byte less is free. The message
  // rounds the need up to 67.3 MB but shows the free space as 67.2 MB; with both rounded alike, it
  // would name the same figure twice.
  Registry tight(CacheLayout(root.path()), client, settings(pointer.size + LFS::freeSlack - 1));
  EXPECT_EQ(fetchFailure(tight, pointer),
            RegistryError(RegistryError::Kind::noRoom,
                          "There is no room left on this computer's disk to save the model: it needs 67.3 MB free "
                          "(67.1 MB of it kept spare for the system), and 67.2 MB are free."));
  EXPECT_EQ(store.count("GET", "/objects/"), before);
  // An unreadable free space refuses the download instead of being taken as enough. The message
  // goes on to name a place, so only its start is compared.
  Registry unknown(CacheLayout(root.path()), client, settings(std::nullopt));
  EXPECT_EQ(fetchFailure(unknown, pointer).message().rfind("could not tell how much space is free in ", 0), 0u);
  Registry exact(CacheLayout(root.path()), client, settings(pointer.size + LFS::freeSlack));
  // With exactly size plus slack free the fetch goes through, which puts the limit at "less than"
  // and not "at most".
  EXPECT_NO_THROW(block(exact.fetch(pointer, {}, {})));
}

// A store's answer names where the model is downloaded from: that address is held to the rule
// redirects keep, whatever store names it, at every hop, so that a store out there cannot send
// the download into this machine or its network. Loopback addresses stand for the networks: the
// store answers from 127.0.0.1, taken for each kind of address in turn, and the servers it
// names (127.0.0.2 for loopback, .3 for a private network, .4 for link-local, .5 out there,
// which redirects on to the others) count every connection they take.
TEST_F(RegistryNetwork, AStoreMayNameOnlyADownloadAddressItCouldRedirectTo) {
  using platform::net::AddressScope;
  const std::string bytes(50'000, 'h');
  const std::string oid = store.addObject(bytes, {});  // the batch answer is the test's
  const Pointer pointer{oid, static_cast<std::int64_t>(bytes.size())};
  const fs::path model = root / "models" / (oid.substr(0, 16) + ".onnx");

  const auto scopeName = [](AddressScope scope) {
    switch (scope) {
      case AddressScope::loopback: return "loopback";
      case AddressScope::privateNetwork: return "private";
      case AddressScope::linkLocal: return "link-local";
      case AddressScope::local: return "local";
      case AddressScope::global: return "global";
    }
    return "?";
  };
  // Each address is both the place a fake server listens on and the key by which the scope
  // function below classifies it, so the two uses must stay in step.
  const std::pair<AddressScope, std::string> places[] = {{AddressScope::loopback, "127.0.0.2"},
                                                         {AddressScope::privateNetwork, "127.0.0.3"},
                                                         {AddressScope::linkLocal, "127.0.0.4"},
                                                         {AddressScope::global, "127.0.0.5"}};
  AddressScope storeScope = AddressScope::global;
  platform::net::HttpClient::Options options;
  // The function captures locals by reference, and storeScope is changed between cases, so one
  // client can see the same store as a different kind of address each time. The client must not be
  // used after these locals are gone.
  options.addressScope = [&](std::string_view address) {
    if (address == store.server().address()) return storeScope;
    for (const auto& [scope, place] : places)
      if (address == place) return scope;
    return AddressScope::global;
  };
  auto session = std::make_shared<platform::net::HttpClient>(options);
  std::map<AddressScope, std::unique_ptr<fakes::FakeHttpServer>> servers;
  for (const auto& [scope, place] : places) {
    auto& server = servers[scope] = std::make_unique<fakes::FakeHttpServer>(fakes::FakeHttpServer::Options{.address = place});
    // The handler holds bytes by reference; bytes is declared before the servers and so outlives
    // them.
    server->route("GET", "/model", [&bytes](const fakes::RecordedRequest& request) { return fakes::rangedReply(request, bytes); });
  }
  fakes::FakeHttpServer& outThere = *servers[AddressScope::global];
  for (const auto& [scope, place] : places)
    outThere.route("GET", "/on/" + place, fakes::Reply::redirect(302, servers[scope]->url("/model")));

  struct Case {
    AddressScope store;
    AddressScope named;    // the server the answer names
    bool redirected;       // named through the one out there
    bool downloads;
  };
  // Read a row as who answers, whom it names, by which way, and whether that works. A store may
  // name its own kind of address. In the row where a loopback store goes through the server out
  // there to a private one, the first hop is taken and the second refused, because each hop is
  // judged from where it was named.
  const Case cases[] = {
      {AddressScope::global, AddressScope::loopback, false, false},
      {AddressScope::global, AddressScope::privateNetwork, false, false},
      {AddressScope::global, AddressScope::linkLocal, false, false},
      {AddressScope::global, AddressScope::loopback, true, false},
      {AddressScope::global, AddressScope::privateNetwork, true, false},
      {AddressScope::global, AddressScope::linkLocal, true, false},
      {AddressScope::linkLocal, AddressScope::privateNetwork, false, false},
      {AddressScope::privateNetwork, AddressScope::loopback, false, false},
      {AddressScope::loopback, AddressScope::privateNetwork, true, false},
      {AddressScope::privateNetwork, AddressScope::privateNetwork, false, true},
      {AddressScope::loopback, AddressScope::loopback, false, true},
      {AddressScope::global, AddressScope::global, false, true},
  };
  for (const Case& c : cases) {
    fakes::FakeHttpServer& named = *servers[c.named];
    const std::string href = c.redirected ? outThere.url("/on/" + named.address()) : named.url("/model");
    const std::string name = std::string(scopeName(c.store)) + " store naming " + href;
    storeScope = c.store;
    store.setBatchReply(FakeModelStore::Store::codeHost,
                        fakes::Reply::text(200, "{\"objects\": [{\"oid\": \"" + oid + "\", \"size\": " +
                                                    std::to_string(bytes.size()) +
                                                    ", \"actions\": {\"download\": {\"href\": \"" + href + "\"}}}]}"));
    // The servers live through all the cases and their counters keep growing, so each case
    // measures the difference from here.
    const std::size_t reachedBefore = named.connectionsAccepted();
    const std::size_t outThereBefore = outThere.connectionsAccepted();
    Registry registry(CacheLayout(root.path()), session, settings());
    if (c.downloads) {
      EXPECT_EQ(block(registry.fetch(pointer, {}, {})), model) << name;
      EXPECT_EQ(named.connectionsAccepted(), reachedBefore + 1) << name;
      // Without this removal the next case that downloads could be met from the cache, and its
      // server would count no connection.
      fs::remove(model);
      continue;
    }
    const RegistryError error = fetchFailure(registry, pointer);
    EXPECT_EQ(error.kind(), RegistryError::Kind::registry) << name << ": " << error.message();
    // This line does the telling: fetchFailure gives the registry kind for a successful fetch as
    // well, so the kind alone would not show a refusal.
    EXPECT_NE(error.message().find("it leads to a local address"), std::string::npos) << name << ": " << error.message();
    EXPECT_EQ(named.connectionsAccepted(), reachedBefore) << name << ": it was dialled";
    // One connection to the server out there shows that the refusal came at the redirect, after
    // the first address had been accepted.
    if (c.redirected && c.named != AddressScope::global) EXPECT_EQ(outThere.connectionsAccepted(), outThereBefore + 1) << name;
    EXPECT_TRUE(Files::names(root / "models").empty()) << name;
    fs::remove(model);
  }
}

// A disk that fills up while the bytes come (its free space read as plenty): the write's
// failure is told as a full disk, and the partial file goes.
TEST(RegistryNetworkFullDisk, AWriteThatFindsNoRoomIsToldAsAFullDisk) {
  testing_support::FullDisk disk(64 << 10);  // before any thread: the store's, the client's
  SKIP_WITHOUT_FULL_DISK(disk);
  FakeModelStore store;
  // 1 MiB against a disk of 64 KiB, sixteen times its size, so the write is sure to run out of
  // room.
  const std::string bytes(1 << 20, 'f');
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::hub});
  RegistrySettings settings;
  settings.stores.indexURL = store.indexURL();
  settings.stores.modelHub = store.modelHub();
  settings.stores.codeHost = store.codeHost();
  // Claiming 1 TiB gets the fetch past its check before the download; otherwise it would be
  // refused there and the failing write never reached.
  settings.download.freeBytes = [](const fs::path&) { return std::int64_t{1} << 40; };
  Registry registry(CacheLayout(disk / "cache"), std::make_shared<platform::net::HttpClient>(), settings);
  try {
    block(registry.fetch(Pointer{oid, static_cast<std::int64_t>(bytes.size())}, {}, {}));
    FAIL() << "a model larger than the disk was downloaded";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e, RegistryError::noRoom());
  }
  for (const std::string& name : Files::names(disk / "cache" / "models")) ADD_FAILURE() << "left behind: " << name;
}

// The index's size is the store's word: a model listed at 5 GiB is refused before its bytes
// are asked for, as the server takes no model over 2 GiB; one of exactly 2 GiB is fetched (and
// here fails its size check, the store having fewer bytes).
TEST_F(RegistryNetwork, ADownloadIsBoundByTheLargestModelWhateverTheIndexSays) {
  const std::string bytes(100'000, 'b');
  const std::string oid = store.addObject(bytes, {FakeModelStore::Store::hub});
  const std::string shortOid = oid.substr(0, 16);
  // 5 << 30 is 5,368,709,120 bytes. The default free space of 1 TiB is well above it, so the size
  // limit is what refuses the model and not the room check.
  store.setIndex(indexFor(oid, std::size_t{5} << 30));
  Registry registry(CacheLayout(root.path()), client, settings());
  try {
    block(registry.fetch(refA, {}, {}));
    FAIL() << "fetched";
  } catch (const RegistryError& e) {
    // 2.1 GB is the decimal form of 2 GiB, 2,147,483,648 bytes.
    EXPECT_EQ(e, RegistryError(RegistryError::Kind::tooLarge, "This model is larger than the 2.1 GB the server takes for a model."));
  }
  EXPECT_EQ(store.count("GET", "/objects/"), 0u);
  EXPECT_EQ(fetchFailure(registry, Pointer{oid, LFS::largestModelBytes + 1}).kind(), RegistryError::Kind::tooLarge)
      << "one byte over";
  EXPECT_EQ(store.count("GET", "/objects/"), 0u);

  // At exactly the limit the request is sent, and the 100,000 bytes that come back fail the size
  // check. This error and the single GET below show that the limit itself is allowed.
  EXPECT_EQ(fetchFailure(registry, Pointer{oid, LFS::largestModelBytes}),
            RegistryError::verify(shortOid + " is 100000 bytes, expected " + std::to_string(LFS::largestModelBytes)));
  EXPECT_EQ(store.count("GET", "/objects/"), 1u);
  EXPECT_TRUE(Files::names(root / "models").empty());
}

TEST_F(RegistryNetwork, CatalogKeepsTheIndexAndReportsFailures) {
  const std::string oid = std::string(64, 'e');
  store.setIndex(indexFor(oid, 10));
  Registry registry(CacheLayout(root.path()), client, settings());
  EXPECT_FALSE(registry.cachedCatalog());
  EXPECT_EQ(registry.size(oid), std::nullopt);
  // A catalog.json is planted so that the catalog call can be seen to remove it. An ofstream
  // creates no folders, so this counts on the registry folder being there already.
  std::ofstream(root / "registry/catalog.json") << "{}";
  torvane::CatalogEvent event = block(registry.catalog(false, 3600));
  ASSERT_EQ(event.models.size(), 1u);
  // Positions in the catalog start at 1.
  EXPECT_EQ(event.models[0].index, 1);
  // The index served here lists refA alone, so the default ref doesn't come from it and may name a
  // model the catalog lacks.
  EXPECT_EQ(event.defaultRef, "bf3e3631b3f91d92a1020a5e0dd4298b93ff4244");
  // The fetch time is the kept index file's modification time, so touching that file changes what
  // is reported.
  EXPECT_EQ(event.fetchedAt, Files::status(root / "registry/index.json")->modified);
  EXPECT_FALSE(fs::exists(root / "registry/catalog.json"));
  EXPECT_EQ(registry.size(oid), 10);
  EXPECT_EQ(registry.ref(oid), refA);
  EXPECT_EQ(registry.name(oid), (std::pair<std::optional<std::string>, std::optional<std::string>>{"A", refA}));

  const auto fetches = store.count("GET", "/index/");
  // The index was fetched a moment ago, well within 3600, so it is answered from the kept copy.
  block(registry.catalog(false, 3600));
  EXPECT_EQ(store.count("GET", "/index/"), fetches);
  store.setIndexReply(fakes::Reply::text(503, "down"));
  // Passing true asks the store again despite the recent copy. The failure is carried in
  // event.error beside the models kept from before, and nothing is thrown.
  event = block(registry.catalog(true, 3600));
  EXPECT_EQ(event.models.size(), 1u);
  EXPECT_EQ(event.error, "could not fetch " + store.indexURL() + ": HTTP Error 503: Service Unavailable");

  try {
    // The form is checked first: "main" is turned down for its shape, with no word of the index,
    // although the index is failing at this point.
    block(registry.resolve("main"));
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.message(), "'main' is not a 40 character commit");
  }
  try {
    // A well-formed ref that the kept index lacks makes the registry fetch the index again. The
    // store still answers 503, so the error gives both facts and counts as a network failure; the
    // ref is shortened to ten characters.
    block(registry.resolve(std::string(40, 'c')));
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_TRUE(e.isNetwork());
    EXPECT_EQ(e.message(), "cccccccccc is not in the model index, and it could not be fetched again: could not fetch " +
                               store.indexURL() + ": HTTP Error 503: Service Unavailable");
  }
  try {
    block(registry.fetch(std::string("zzz"), {}, {}));
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.message(), "'zzz' is neither a 40 character ref nor a 64 character sha256");
  }
  // Every store answers, and none has the model: no network failure, which a retry might mend.
  EXPECT_EQ(fetchFailure(registry, Pointer{oid, 10}), RegistryError::missing("no model store has " + oid.substr(0, 16)));
}
