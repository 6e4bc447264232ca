/*
 * Drives the car store against a fake HTTP server and checks the requests it sends and what each
 * reply does to its snapshot, error, banner, command history and the copy saved for the widgets. A
 * test makes its store with makeStore, queues the replies it wants before the operation that
 * should receive them, then calls run, send or wake, which pump the loop until the operation has
 * ended. Where the state midway matters, start leaves the operation in flight and the test pumps
 * the loop itself. `reloads` and `opened` record the store's two callbacks, so they show when the
 * widgets were told to reload and which links were opened.
 */
#include "ElantraTestSupport.h"

#include "LarkspireShared/ElantraActivity.h"
#include "platform/JsonDecode.h"
#include "support/FullDisk.h"
#include "support/HostileReplies.h"

#include <gmock/gmock.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using fakes::FakeCarServer;
using fakes::Reply;
using shared::ElantraConfig;
using shared::SharedStore;
using testing::HasSubstr;
using testing_elantra::ElantraFixture;

using ElantraStoreTest = ElantraFixture;

TEST_F(ElantraStoreTest, AStatusReadFillsTheStoreAndSavesTheSnapshotForTheWidgets) {
  // The padding is deliberate: the spaces, line break, tab and two trailing slashes must be gone
  // when the request is built. Joined as given, the target would be "///api/status" and the
  // Authorization header would not match the bare token.
  auto& store = makeStore(ElantraConfig(" " + server.baseURL() + "// ", "\n " + server.token() + " \t"));
  server.setTelemetryValue("door_status", "closed");
  run(&ElantraStore::refresh);
  EXPECT_FALSE(store.loading());
  EXPECT_EQ(store.error(), std::nullopt);
  ASSERT_TRUE(store.snapshot());
  EXPECT_EQ(store.snapshot()->hvSoc, "78");
  EXPECT_EQ(store.snapshot()->lastSeenAge, 5);
  EXPECT_TRUE(store.snapshot()->isOnline());
  EXPECT_EQ(store.trunk(), "Closed");
  EXPECT_EQ(store.parkAc(), "off");
  EXPECT_EQ(store.doorStatus(), "closed");
  // A reading with no value stays nullopt; it must not turn into "Closed" or "off".
  EXPECT_EQ(store.hood(), std::nullopt);
  EXPECT_EQ(SharedStore::loadSnapshot(), store.snapshot());
  // makeStore writes the configuration straight through SharedStore, which does not touch this
  // counter, so the one reload comes from the status read.
  EXPECT_EQ(reloads, 1);

  // Trimmed address and token; a GET carries no content type.
  const auto reads = requestsTo("/api/status");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].method, "GET");
  EXPECT_EQ(reads[0].target, "/api/status");
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer car-token");
  EXPECT_EQ(reads[0].header("Content-Type"), std::nullopt);
}

TEST_F(ElantraStoreTest, AnAddressWithAPathKeepsIt) {
  // An age of 400 can only come from this route. It shows that "/car/" joins to "/car/api/status";
  // a store that dropped the path would read the fake's usual status, whose age is 5.
  server.http().route("GET", "/car/api/status", Reply::text(200, R"({"last_seen_age": 400})"));
  auto& store = makeStore(ElantraConfig(server.baseURL() + "/car/", server.token()));
  run(&ElantraStore::refresh);
  ASSERT_TRUE(store.snapshot());
  EXPECT_EQ(store.snapshot()->lastSeenAge, 400);
  EXPECT_EQ(store.snapshot()->hvSoc, std::nullopt);
  // A reply with neither telemetry nor commands is still a good read: the readings stay unset and
  // the history is empty.
  EXPECT_EQ(store.trunk(), std::nullopt);
  EXPECT_TRUE(store.commands().empty());
}

// Each failure keeps what the store knew, says what went wrong, saves nothing and leaves
// `loading` off.
TEST_F(ElantraStoreTest, EveryFailedReadKeepsTheLastStatusAndShowsItsText) {
  struct Case {
    Reply reply;
    std::string error;  // exact, or the words it holds when `contains`
    bool contains = false;
  };
  std::vector<Case> cases{
      {FakeCarServer::failure(FakeCarServer::Failure::errorStatus), "Car server is restarting"},
      {FakeCarServer::failure(FakeCarServer::Failure::emptyBody), "HTTP 503"},
      {FakeCarServer::failure(FakeCarServer::Failure::notUtf8), "HTTP 502"},
      // What was wrong goes to the log; the person reads the app's sentence.
      {FakeCarServer::failure(FakeCarServer::Failure::notJson), std::string(ElantraStore::unreadableStatus)},
      {FakeCarServer::failure(FakeCarServer::Failure::numberTelemetry), std::string(ElantraStore::unreadableStatus)},
      {Reply::text(404, std::string(5000, 'x')), std::string(300, 'x') + "\u2026"},
      {Reply::text(500, std::string(299, 'a') + "\u00E9tait"), std::string(299, 'a') + "\u2026"},
  };
  auto& store = makeStore();
  run(&ElantraStore::refresh);
  // Copies, taken after one good read, so that each failure below has something to preserve and
  // can be compared with the state before it.
  const auto good = store.snapshot();
  const auto history = store.commands();
  ASSERT_TRUE(good);
  for (const auto& c : cases) {
    // The queued reply serves the next status read alone, so each round needs its own, queued
    // before refresh runs.
    server.queueStatus(c.reply);
    run(&ElantraStore::refresh);
    ASSERT_TRUE(store.error());
    if (c.contains) EXPECT_THAT(*store.error(), HasSubstr(c.error));
    else EXPECT_EQ(*store.error(), c.error);
    EXPECT_EQ(store.snapshot(), good);
    EXPECT_EQ(store.commands(), history);
    EXPECT_EQ(store.trunk(), "Closed");
    EXPECT_FALSE(store.loading());
  }
  // The single reload belongs to the good read before the loop; the seven failures add none, and
  // the saved snapshot is still the good one.
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(SharedStore::loadSnapshot(), good);
  // The next good read clears the error.
  run(&ElantraStore::refresh);
  EXPECT_EQ(store.error(), std::nullopt);
}

TEST_F(ElantraStoreTest, HostileRepliesAreToldShortlyAndATrickleIsGivenUpOn) {
  namespace hostile = testing_support::hostile;
  // The store's messages name host and port, and the port is known only once the fake is running,
  // so the expected texts are built here.
  const std::string server_ = "127.0.0.1:" + std::to_string(server.http().port());
  struct Case {
    const char* what;
    Reply reply;
    std::string error;
  };
  // 20u << 20 is 20971520 bytes, well past the limit of 1048576, and the limit's message is
  // expected even when the status is 500. The 4096-byte error stays under the limit and is quoted
  // instead: its opening {"error":" takes 10 characters, so 290 x's fill up the 300 that are kept.
  const Case cases[] = {
      {"a status neither JSON nor UTF-8", hostile::notUtf8(), std::string(ElantraStore::unreadableStatus)},
      {"a 20 MB status", hostile::hugeDocument(20u << 20, false),
       "The answer from " + server_ + " is larger than the limit of 1048576 bytes."},
      {"a 500 with 20 MB of text", hostile::hugeError(500, 20u << 20),
       "The answer from " + server_ + " is larger than the limit of 1048576 bytes."},
      {"a 500 with 4 KB of text", hostile::hugeError(500, 4096), "{\"error\":\"" + std::string(290, 'x') + "\u2026"},
      {"a status that trickles", hostile::trickle(), "The request to " + server_ + " timed out."},
      {"silence", hostile::silence(), "The request to " + server_ + " timed out."},
  };
  auto& store = makeStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.queueStatus(c.reply);
    // Started rather than run, because the trickling and silent replies end only when time passes
    // the store's timeout. advanceUntil is given 20 s for that, more than the fifteen seconds a
    // read may take.
    auto done = start([&store] { return store.refresh(); });
    ASSERT_TRUE(hostile::advanceUntil(loop.loop(), loop.clock(), [&] { return *done; }, 20s));
    ASSERT_TRUE(store.error());
    EXPECT_EQ(*store.error(), c.error);
    EXPECT_EQ(hostile::unshowable(*store.error()), "");
  }
}

TEST_F(ElantraStoreTest, ABannerQuotesTheServersTextAsAShortExcerpt) {
  auto& store = makeStore();
  // The cut applies to the quoted text alone: the 13 characters of "Server wake: " come on top of
  // the 300 kept from the 5000.
  server.http().route("POST", "/api/wake", Reply::text(200, R"({"detail":")" + std::string(5000, 'd') + "\"}"));
  wake();
  ASSERT_TRUE(store.banner());
  EXPECT_EQ(*store.banner(), "Server wake: " + std::string(300, 'd') + "\u2026");
}

TEST_F(ElantraStoreTest, AWrongTokenIsRefusedAndTheServersTextShown) {
  auto& store = makeStore(ElantraConfig(server.baseURL(), "stale-token"));
  run(&ElantraStore::refresh);
  // A refused read shows the body as it came, JSON and all; the `detail` field is not picked out
  // here as it is for a server wake. With no earlier read, the snapshot stays unset.
  EXPECT_EQ(store.error(), R"({"detail":"Not authenticated"})");
  EXPECT_EQ(store.snapshot(), std::nullopt);
}

TEST_F(ElantraStoreTest, AReplySlowerThanFifteenSecondsTimesOut) {
  auto& store = makeStore();
  server.queueStatus(FakeCarServer::failure(FakeCarServer::Failure::silent));
  auto done = start([&store] { return store.refresh(); });
  // Waits until the request has really reached the fake before time is moved on, so that the
  // seconds below count against a read that is waiting for its reply.
  ASSERT_TRUE(loop.loop().runUntil([&] { return !server.requests().empty(); }));
  loop.loop().runFor(50ms);
  EXPECT_TRUE(store.loading());
  // 14 s is still inside the limit, so the read must not have ended; the 2 s after it make 16 and
  // carry it past fifteen.
  loop.pump(14s);
  EXPECT_FALSE(*done);
  loop.pump(2s);
  EXPECT_TRUE(loop.loop().runUntil([&] { return *done; }));
  ASSERT_TRUE(store.error());
  EXPECT_FALSE(store.error()->empty());
  EXPECT_FALSE(store.loading());
}

TEST_F(ElantraStoreTest, AddressesThatAreNoURLFailBeforeAnythingIsSent) {
  // The addresses cover blank text, a missing scheme, a missing host with a path or a port after
  // it, a scheme other than http or https, and a space inside the host.
  for (std::string address : {"", "   ", "car.local:8000", "http://", "https:///api", "ftp://car.local",
                              "http://car local", "http://:80"}) {
    auto& store = makeStore(ElantraConfig(address, "token"));
    // isConfigured depends on the token, not the address: it is true here even for an empty
    // address, so the bad address has to be caught when a request is about to be made.
    EXPECT_TRUE(store.isConfigured());
    run(&ElantraStore::refresh);
    EXPECT_EQ(store.error(), "Invalid server URL") << address;
    EXPECT_FALSE(send("lock")) << address;
    EXPECT_EQ(store.error(), "Invalid server URL") << address;
    // Leaving early must not leave sendingCmd set, since the screen keeps its action buttons
    // disabled while it has a value.
    EXPECT_EQ(store.sendingCmd(), std::nullopt);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ElantraStoreTest, WithoutATokenNothingIsSent) {
  // A token made of spaces, tabs or line breaks counts as no token at all.
  for (std::string token : {"", "  ", "\n\t "}) {
    auto& store = makeStore(ElantraConfig(server.baseURL(), token));
    EXPECT_FALSE(store.isConfigured());
    run(&ElantraStore::refresh);
    // A read without a token ends quietly, while a command given in the same state tells the
    // person what to set first.
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_FALSE(send("lock"));
    EXPECT_EQ(store.error(), "Set your car server token first");
    EXPECT_EQ(store.sendingCmd(), std::nullopt);
    wake();
    EXPECT_EQ(store.banner(), std::nullopt);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ElantraStoreTest, ACommandIsPostedThenTheStatusReadAgain) {
  auto& store = makeStore();
  // send returns after both the POST and the status read that follows it, so the checks below see
  // the state that read left.
  EXPECT_TRUE(send("start", "72"));
  EXPECT_EQ(store.banner(), "Queued start");
  EXPECT_EQ(store.error(), std::nullopt);
  EXPECT_EQ(store.sendingCmd(), std::nullopt);
  const auto posts = requestsTo("/api/cmd");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  // The body is compared as text, so the order of the keys and the lack of spaces count; 72
  // travels as a string, not as a number.
  EXPECT_EQ(posts[0].body, R"({"cmd":"start","arg1":"72"})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer car-token");
  // The status read after it shows the command, queued, and the running engine.
  ASSERT_EQ(store.commands().size(), 1u);
  EXPECT_EQ(store.commands()[0].cmd, "start");
  EXPECT_EQ(store.commands()[0].arg1, "72");
  EXPECT_EQ(store.commands()[0].state, "queued");
  EXPECT_TRUE(store.snapshot()->isEngineRunning());

  EXPECT_TRUE(send("lock"));
  // Without an argument the `arg1` key is left out rather than sent as null or as an empty string.
  EXPECT_EQ(requestsTo("/api/cmd").back().body, R"({"cmd":"lock"})");
  EXPECT_EQ(store.snapshot()->isLocked(), true);
  EXPECT_EQ(store.commands().size(), 2u);
}

// A command goes out within two seconds of the tap that gave it, or not at all.
TEST_F(ElantraStoreTest, ACommandGivenTooLongAgoIsNeverSent) {
  auto& store = makeStore();
  // Both ages are measured from this one moment: 3 s lies outside the two-second window and 1 s
  // inside it.
  const auto now = platform::Clock::current().monotonic();
  EXPECT_FALSE(send("horn", std::nullopt, now - 3s));
  EXPECT_THAT(store.error().value_or(""), HasSubstr("Not sent"));
  wake(now - 3s);
  EXPECT_THAT(store.error().value_or(""), HasSubstr("Not sent"));
  EXPECT_EQ(store.banner(), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
  // The same command goes through when it is one second old, so the refusal above came from its
  // age and from nothing else.
  EXPECT_TRUE(send("horn", std::nullopt, now - 1s));
  EXPECT_EQ(requestsTo("/api/cmd").size(), 1u);
}

TEST_F(ElantraStoreTest, TheCommandReplyDecidesTheBanner) {
  struct Case {
    Reply reply;
    std::string banner;
  };
  // The wake part is added only when the reply is an object whose wake_sms is a string with text
  // in it. An empty string, a number, an array, plain text and an empty 204 all leave the plain
  // banner, and none of them makes the command fail.
  const Case cases[] = {
      {Reply::text(200, R"({"wake_sms":"sent to +15550100"})"), "Queued horn \u00B7 wake SMS: sent to +15550100"},
      {Reply::text(200, R"({"wake_sms":""})"), "Queued horn"},
      {Reply::text(200, R"({"wake_sms":3})"), "Queued horn"},
      {Reply::text(200, R"(["wake_sms"])"), "Queued horn"},
      {Reply::text(200, "queued"), "Queued horn"},
      {Reply::text(204, ""), "Queued horn"},
  };
  auto& store = makeStore();
  for (const auto& c : cases) {
    server.queueCommandReply(c.reply);
    EXPECT_TRUE(send("horn"));
    EXPECT_EQ(store.banner(), c.banner);
  }
}

TEST_F(ElantraStoreTest, ARefusedCommandKeepsTheBannerAndReadsNothing) {
  auto& store = makeStore();
  EXPECT_TRUE(send("lock"));
  // Counted after the first command, whose own status read is already included, so an equal count
  // at the end means the refused command read nothing.
  const auto reads = requestsTo("/api/status").size();
  server.queueCommandReply(Reply::text(500, "car asleep"));
  EXPECT_FALSE(send("unlock"));
  EXPECT_EQ(store.error(), "car asleep");
  // The failure sets the error and leaves the last success in place, so banner and error can both
  // have a value at once.
  EXPECT_EQ(store.banner(), "Queued lock");
  EXPECT_EQ(store.sendingCmd(), std::nullopt);
  EXPECT_EQ(requestsTo("/api/status").size(), reads);
}

TEST_F(ElantraStoreTest, EveryActionIsHeldOffWhileACommandIsInFlight) {
  auto& store = makeStore();
  // The one-second delay keeps the POST open long enough for the test to look at sendingCmd before
  // the reply arrives.
  server.queueCommandReply([] {
    Reply r = Reply::text(200, "{}");
    r.delay = 1000ms;
    return r;
  }());
  // start takes an operation without a result, so this coroutine awaits sendCommand and drops the
  // value it returns.
  auto done = start([&store]() -> platform::Async<void> { co_await store.sendCommand("horn"); });
  ASSERT_TRUE(loop.loop().runUntil([&] { return !server.requests().empty(); }));
  EXPECT_EQ(store.sendingCmd(), "horn");
  EXPECT_TRUE(loop.loop().runUntil([&] { return *done; }));
  EXPECT_EQ(store.sendingCmd(), std::nullopt);
}

TEST_F(ElantraStoreTest, AServerWakeSetsItsBannerAndReadsNothing) {
  struct Case {
    std::string body;
    std::string banner;
  };
  // A string `detail` is quoted even when empty, which leaves the bare prefix, unlike an empty
  // wake_sms in a command's reply. A number, or a body that is not JSON, gives the general
  // sentence.
  const Case cases[] = {
      {R"({"detail":"wake SMS sent"})", "Server wake: wake SMS sent"},
      {R"({"detail":""})", "Server wake: "},
      {R"({"detail":5})", "Wake SMS requested"},
      {"ok", "Wake SMS requested"},
  };
  auto& store = makeStore();
  for (const auto& c : cases) {
    server.setWakeBody(c.body);
    wake();
    EXPECT_EQ(store.banner(), c.banner);
    EXPECT_EQ(store.sendingCmd(), std::nullopt);
  }
  const auto wakes = requestsTo("/api/wake");
  // One POST for each case. A wake still sends an empty JSON object, with its content type, and no
  // status read follows it, unlike a command.
  ASSERT_EQ(wakes.size(), 4u);
  EXPECT_EQ(wakes[0].body, "{}");
  EXPECT_EQ(wakes[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(requestsTo("/api/status").empty());
}

TEST_F(ElantraStoreTest, AnOlderReplyNeverReplacesANewerOneAndTheFirstReadToEndEndsLoading) {
  auto& store = makeStore();
  // The first read's reply is slow and says the car is unlocked; the second, quick one says
  // it is locked.
  Reply old = Reply::text(200, R"({"last_seen_age": 3, "telemetry": {"door_lock": "Unlocked"}})");
  old.delay = 1500ms;
  server.queueStatus(old);
  server.queueStatus(Reply::text(200, R"({"last_seen_age": 2, "telemetry": {"door_lock": "Locked"}})"));
  auto first = start([&store] { return store.refresh(); });
  // Replies are handed out in the order requests arrive, so the second read may start only once
  // the first request has taken the slow reply. Started sooner, the two could swap replies.
  ASSERT_TRUE(loop.loop().runUntil([&] { return !server.requests().empty(); }));
  auto second = start([&store] { return store.refresh(); });
  EXPECT_TRUE(loop.loop().runUntil([&] { return *second; }));
  EXPECT_EQ(store.snapshot()->isLocked(), true);
  EXPECT_FALSE(store.loading()) << "the first read to end ends loading, though the other still runs";
  EXPECT_TRUE(loop.loop().runUntil([&] { return *first; }));
  EXPECT_FALSE(store.loading());
  EXPECT_EQ(store.snapshot()->isLocked(), true);
  EXPECT_EQ(SharedStore::loadSnapshot()->isLocked(), true);
  // The late reply is dropped altogether: it changes neither the store nor the saved snapshot, and
  // it reloads no widgets, so the count stays at the newer read's one.
  EXPECT_EQ(reloads, 1);
}

TEST_F(ElantraStoreTest, AReadBegunBeforeACommandCannotUndoIt) {
  auto& store = makeStore();
  // This read begins before the command but its "off" arrives 1.5 s later, after the command's own
  // read has reported a running engine.
  Reply before = Reply::text(200, R"({"last_seen_age": 3, "telemetry": {"engine": "off"}})");
  before.delay = 1500ms;
  server.queueStatus(before);
  auto read = start([&store] { return store.refresh(); });
  ASSERT_TRUE(loop.loop().runUntil([&] { return !server.requests().empty(); }));
  EXPECT_TRUE(send("start", "72"));  // its own read sees the engine running
  EXPECT_TRUE(store.snapshot()->isEngineRunning());
  EXPECT_TRUE(loop.loop().runUntil([&] { return *read; }));
  EXPECT_TRUE(store.snapshot()->isEngineRunning());
  ASSERT_TRUE(store.climateActivity());
  // One activity, still active, shows that the late "off" neither ended the climate activity nor
  // led to a second one.
  EXPECT_EQ(activities.activities().size(), 1u);
  EXPECT_EQ(activities.activities()[0].state, platform::activity::ActivityState::active);
}

TEST_F(ElantraStoreTest, SavingTheConfigurationStoresItAndReloadsTheWidgets) {
  auto& store = makeStore(ElantraConfig());
  // The spaces and the trailing slash are stored exactly as typed; they are trimmed when a request
  // is built, so the setup sheet can show the person's own text again.
  const ElantraConfig typed(" http://car.local/ ", " tok ", "abc", "", "  ");
  store.saveConfig(typed);
  EXPECT_EQ(store.config(), typed);
  EXPECT_EQ(SharedStore::loadConfig(), typed);
  EXPECT_EQ(reloads, 1);
  // Saving by itself reads no status; whoever saves has to call refresh afterwards.
  EXPECT_TRUE(server.requests().empty());
}

// On a full disk the setup is not taken: the old one stays current and kept, and the person
// reads why in the app's words; a status read that cannot be kept for the widgets says so too.
TEST_F(ElantraStoreTest, ASaveOnAFullDiskChangesNothingAndSaysWhy) {
  testing_support::FullDisk disk;
  SKIP_WITHOUT_FULL_DISK(disk);
  auto files = platform::Keychain::files(disk / "keychain");
  // Takes the place of the fixture's in-memory keychain, because a full disk can be felt only by
  // one that writes files.
  platform::Keychain::setStandard(files.get());
  const ElantraConfig before(server.baseURL(), server.token(), "+15550100");
  auto& store = makeStore(ElantraConfig());
  // saveConfig returns the text of its failure, or nullopt when the configuration was kept. This
  // save has to come before the disk is filled, so that there is an old setup to fall back on.
  ASSERT_EQ(store.saveConfig(before), std::nullopt);
  // The successful save has already reloaded the widgets; from zero, the count speaks for the two
  // failed saves alone.
  reloads = 0;
  disk.fill();
  const std::string noRoom = "There is no room left on this computer's disk to save ";
  EXPECT_EQ(store.saveConfig(ElantraConfig(server.baseURL(), server.token(), "+15550199")),
            noRoom + "the car server's setup.");
  EXPECT_EQ(store.config(), before);
  EXPECT_EQ(SharedStore::loadConfig(), before);
  run(&ElantraStore::refresh);
  // The read itself worked, so the person sees the new status although it could not be kept. The
  // error tells of the failed save, and the widgets are not reloaded because there is nothing new
  // for them.
  EXPECT_TRUE(store.snapshot());
  EXPECT_EQ(store.error(), noRoom + "the car's status for the widgets.");
  EXPECT_EQ(reloads, 0);
  // setStandard was given a bare pointer to `files`, which ends with this test, so the fixture's
  // keychain is put back first.
  platform::Keychain::setStandard(keychain.get());
}

// The links the wake buttons open: what each configuration gives. The number goes in as typed;
// a link that does not parse opens nothing.
TEST_F(ElantraStoreTest, WakeLinksFromTheConfiguration) {
  struct Case {
    ElantraConfig config;
    std::optional<std::string> shortcut;
    std::optional<std::string> sms;
  };
  const Case cases[] = {
      {ElantraConfig("", "", "+1-555-010-0100", "WAKE", "Wake Elantra"), "shortcuts://run-shortcut?name=Wake%20Elantra",
       "sms:+1-555-010-0100&body=WAKE"},
      {ElantraConfig("", "", "+1 (555) 010-0", "WAKE", "x"), "shortcuts://run-shortcut?name=x", std::nullopt},
      {ElantraConfig("", "", " 5550100\n", "", " \t"), std::nullopt, "sms:5550100&body="},
      {ElantraConfig("", "", "*86#", "wake now & then", "A&B=C+D?E#F"),
       "shortcuts://run-shortcut?name=A%26B%3DC%2BD%3FE%23F", "sms:*86#&body=wake%20now%20%26%20then"},
      {ElantraConfig("", "", "call me", "x", "Caf\u00E9 / 100%"), "shortcuts://run-shortcut?name=Caf%C3%A9%20/%20100%25",
       std::nullopt},
      {ElantraConfig("", "", "", "WAKE", "Wake"), "shortcuts://run-shortcut?name=Wake", std::nullopt},
      {ElantraConfig("", "", "555&body=PWNED", "WAKE", "x"), "shortcuts://run-shortcut?name=x",
       "sms:555&body=PWNED&body=WAKE"},
      {ElantraConfig("", "", "555\"0100", "WAKE", "x"), "shortcuts://run-shortcut?name=x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElantraStore::wakeShortcutURL(c.config), c.shortcut) << c.config.wakeShortcutName;
    EXPECT_EQ(ElantraStore::wakeSmsURL(c.config), c.sms) << c.config.wakeSmsNumber;
  }
  auto& store = makeStore(ElantraConfig("", "", "+15550100", "WAKE", ""));
  store.openWakeShortcut();
  store.openWakeSMS();
  // The shortcut name is empty, so openWakeShortcut opens nothing and the SMS link is the only
  // entry.
  EXPECT_EQ(opened, std::vector<std::string>{"sms:+15550100&body=WAKE"});
}

}  // namespace
}  // namespace larkspire::car
