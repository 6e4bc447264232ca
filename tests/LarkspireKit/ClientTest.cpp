// The request core, the /v1 calls and the Orrery calls against the fake device.
#include "DeviceTest.h"

#include "LarkspireKit/JSONValue.h"
#include "LarkspireKit/LiveFeed.h"

#include "platform/JsonDecode.h"
#include "support/HostileReplies.h"

#include <cmath>
#include <limits>

namespace larkspire {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using testing::DeviceTest;
namespace hostile = testing_support::hostile;

// Drives the client against a fake device and checks both ends of an exchange: the value or error
// the caller gets and the request the device recorded. A test usually scripts or routes a reply,
// makes the call through client(), takes the value with await or the error with failure, then
// looks at the recorded target, headers and body. Requests add up through a test, so a check on
// the last one has to follow its call before another is made. HTTP errors, undecodable replies,
// bad URLs and missing answers are told apart by the error's kind, and cancellation is kept
// separate from them.
class Client : public DeviceTest {};

TEST_F(Client, StatusMapping) {
  struct Case {
    int status;
    std::string body;
    std::optional<ZavodError> error;
  };
  const std::string good(fakes::FakeDevice::defaultStatus);
  // 299 is still decoded and 300 already fails. 501 turns into notImplemented, named after the
  // last part of the path, and its body is dropped. \xff\xfe is not UTF-8, so that error's text is
  // empty, while the 70000-byte body is kept whole.
  const Case cases[] = {
      {200, good, std::nullopt},
      {299, good, std::nullopt},
      {300, "moved", ZavodError::http(300, "moved")},
      {404, "{\"error\":\"nope\"}", ZavodError::http(404, "{\"error\":\"nope\"}")},
      {500, "\xff\xfe", ZavodError::http(500, "")},
      {501, "whatever", ZavodError::notImplemented("status")},
      {409, std::string(70000, 'x'), ZavodError::http(409, std::string(70000, 'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    device.script("GET", "/v1/status", Reply::text(c.status, c.body));
    if (c.error) {
      EXPECT_EQ(failure(client().status()), c.error);
    } else {
      EXPECT_EQ(await(client().status()).correctionsLogged, 12);
    }
  }
}

TEST_F(Client, EveryRequestCarriesTheBearerTokenAndNothingElseOfItsOwn) {
  await(client().status());
  auto request = device.requestsFor("/v1/status").at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), "Bearer device-token");
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Accept"));
  // The device refuses the token, and the caller sees that as an ordinary HTTP error with the body
  // as its text.
  EXPECT_EQ(failure(client("wrong").status()), ZavodError::http(401, "unauthorized"));

  device.setToken("");
  await(client("").status());
  auto empty = device.requestsFor("/v1/status").back().header("Authorization");
  ASSERT_TRUE(empty);
  // An empty token still sends the header. Just its start is compared, since blanks at the end of
  // a header's value are not part of it and the space after Bearer may be gone on arrival.
  EXPECT_EQ(empty->rfind("Bearer", 0), 0u);
}

TEST_F(Client, ABaseURLPathIsReplacedByTheRequestPath) {
  // The base supplies the host and port; its own path is dropped, not joined to /v1/status.
  auto base = URL::parse(device.url("/some/prefix/"));
  ZavodClient prefixed(ZavodEndpoint(*base, "device-token"));
  await(prefixed.status());
  EXPECT_EQ(device.requests().back().target, "/v1/status");
}

// An empty body is not JSON, so the calls that decode fail despite the 200. The snapshot is handed
// over as raw bytes, where none at all is a valid result.
TEST_F(Client, EmptySuccessfulReplies) {
  device.script("GET", "/v1/status", Reply::text(200, ""));
  EXPECT_EQ(failure(client().status())->kind(), ZavodError::Case::decoding);
  device.script("POST", "/v1/control/arm", Reply::text(200, ""));
  EXPECT_EQ(failure(client().arm())->kind(), ZavodError::Case::decoding);
  device.setSnapshot("");
  EXPECT_EQ(await(client().cameraSnapshot()), "");
}

TEST_F(Client, ControlActionsAndTheirBodies) {
  await(client().arm());
  await(client().disarm());
  await(client().muteRadar());
  await(client().remoteStart());
  await(client().remoteUnlock());
  // These actions send no body and so no Content-Type, unlike the custom control below, whose
  // empty ControlBody is still written out as {}.
  for (const char* action : {"arm", "disarm", "mute_radar", "remote_start", "remote_unlock"}) {
    auto request = device.requestsFor(std::string("/v1/control/") + action).at(0);
    EXPECT_EQ(request.method, "POST") << action;
    EXPECT_EQ(request.body, "") << action;
    EXPECT_FALSE(request.header("Content-Type")) << action;
  }
  auto result = await(client().setLearnFromCorrections(false));
  EXPECT_EQ(result.ok, true);
  // An offset of 0 is a value to send: a field is left out when it is unset, not when it is zero
  // or false.
  await(client().setSLCOffset(0));
  await(client().control("custom", ControlBody{}));
  auto learn = device.requestsFor("/v1/control/learn_corrections").at(0);
  EXPECT_EQ(learn.body, R"({"on":false})");
  EXPECT_EQ(learn.header("Content-Type"), "application/json");
  EXPECT_EQ(device.requestsFor("/v1/control/slc_offset").at(0).body, R"({"mph":0})");
  EXPECT_EQ(device.requestsFor("/v1/control/custom").at(0).body, "{}");

  device.script("POST", "/v1/control/slc_offset", Reply::text(501, ""));
  EXPECT_EQ(failure(client().setSLCOffset(5)), ZavodError::notImplemented("slc_offset"));
}

TEST_F(Client, DeviceTextInAPathStaysOneSegment) {
  // The slashes in the id are escaped, so it cannot climb out of /v1/events/.
  EXPECT_EQ(await(client().eventPhoto("../../config")), "\xff\xd8\xff\xe0photo");
  EXPECT_EQ(device.requests().back().target, "/v1/events/..%2F..%2Fconfig/photo");
  // Dots inside a longer segment may stay, but a segment of just two dots would be resolved as the
  // parent folder, so here the dots are escaped too.
  await(client().eventPhoto(".."));
  EXPECT_EQ(device.requests().back().target, "/v1/events/%2E%2E/photo");
  // A raw ? or # would end the path and start a query or fragment; = has no such role and stays as
  // it is.
  await(client().control("arm?force=1#x", std::nullopt));
  EXPECT_EQ(device.requests().back().target, "/v1/control/arm%3Fforce=1%23x");
  device.script("GET", "/v1/events/a%20b/photo", Reply::text(501, ""));
  EXPECT_EQ(failure(client().eventPhoto("a b")), ZavodError::notImplemented("photo"));
}

TEST_F(Client, ConfigAndEvents) {
  EXPECT_EQ(await(client().config()).correctionsLoggedCount, 12);
  // The body holds just the field that was set, under the device's own key; unset fields do not
  // appear.
  auto result = await(client().patchConfig(ConfigPatch{.sentryDisabled = true}));
  EXPECT_EQ(result.applied.at("SentryDisabled"), ConfigValue(true));
  auto patch = device.requestsFor("/v1/config").back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.body, R"({"SentryDisabled":true})");
  auto events = await(client().events());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, "evt-1");
  // The count says 9 but the list is empty, and the result follows the list.
  device.setEvents(R"({"events":[],"count":9})");
  EXPECT_TRUE(await(client().events()).empty());
  device.script("GET", "/v1/config", Reply::text(501, ""));
  EXPECT_EQ(failure(client().config()), ZavodError::notImplemented("config"));
}

TEST_F(Client, SettingsPageFlow) {
  // In a page's name the slash separates segments and stays, unlike in an event id; the space, ?,
  // ; and the two UTF-8 bytes of é are escaped.
  device.setPage("my%20page%3F%3B%C3%A9/sub",
                 R"({"page":"my page?;é/sub","title":"T","view":"v9","rows":[{"label":"a"},{"label":"b"}]})");
  auto page = await(client().orreryPage("my page?;\u00e9/sub"));
  EXPECT_EQ(page.view, "v9");
  // The reply gives its rows no index; a row takes its position, so the second is 1.
  EXPECT_EQ(page.rows.at(1).index, 1);
  EXPECT_EQ(device.requests().back().target, "/v1/orrery/api/settings/pages/my%20page%3F%3B%C3%A9/sub");

  auto intent = await(client().orreryPreview("v9", 1, "On"));
  EXPECT_EQ(intent.intent, "intent-1");
  EXPECT_EQ(device.requests().back().body, R"({"view":"v9","row":1,"value":"On"})");
  EXPECT_EQ(device.requests().back().header("Content-Type"), "application/json");
  // The argument's type picks the key: text goes out as value, an integer as direction. A
  // direction of 0 is written, not left out.
  await(client().orreryPreview("v9", 2, std::int64_t{0}));
  EXPECT_EQ(device.requests().back().body, R"({"view":"v9","row":2,"direction":0})");
  await(client().orreryResetPreview("v9", 3));
  EXPECT_EQ(device.requests().back().target, "/v1/orrery/api/settings/reset-default");
  EXPECT_EQ(device.requests().back().body, R"({"view":"v9","row":3})");

  device.setPage("steering", R"({"page":"steering","title":"Steering"})");
  // Confirming sends the intent from the preview. The saved page comes back in the same reply: the
  // last request recorded is the confirm itself, with no page read after it.
  auto saved = await(client().orreryConfirm(intent, "steering"));
  EXPECT_EQ(saved.title, "Steering");
  EXPECT_EQ(device.requests().back().body, R"({"intent":"intent-1","confirmed":true,"page":"steering"})");

  device.script("POST", "/v1/orrery/api/settings/preview", Reply::text(409, R"({"error":"changed"})"));
  EXPECT_EQ(failure(client().orreryPreview("v9", 1, "Off")), ZavodError::http(409, R"({"error":"changed"})"));
  // A 200 whose JSON is not a page still fails, so a bare ok is not taken for the saved page.
  device.script("POST", "/v1/orrery/api/settings/confirm", Reply::text(200, R"({"ok":true})"));
  EXPECT_EQ(failure(client().orreryConfirm(intent, "steering"))->kind(), ZavodError::Case::decoding);
}

TEST_F(Client, NonDefaultSettings) {
  // current is a number here and default a string; the number is turned into text.
  device.setNonDefaults(R"({"rows":[{"id":4,"label":"Speed","current":65,"default":"60"}]})");
  auto rows = await(client().orreryChanges());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].current, "65");
  EXPECT_EQ(device.requests().back().target, "/v1/orrery/api/settings/non-defaults");
}

TEST_F(Client, GenericOrreryAccess) {
  device.route("GET", "/v1/orrery/api/", [](const fakes::RecordedRequest&) { return Reply::text(200, "[1]"); });
  EXPECT_EQ(await(client().orreryGet<JSONValue>("")), JSONValue::parse("[1]"));
  device.route("GET", "/v1/orrery/api/drives/stats",
               [](const fakes::RecordedRequest&) { return Reply::text(200, R"({"n":2})"); });
  // The query arrives as given: %2F is not escaped again to %252F, so escaping it is the caller's
  // part.
  auto stats = await(client().orreryGet<JSONValue>("drives/stats?timezone=Europe%2FZurich"));
  EXPECT_EQ(stats["n"]->doubleValue(), 2);
  EXPECT_EQ(device.requests().back().target, "/v1/orrery/api/drives/stats?timezone=Europe%2FZurich");

  // A leading slash is kept and doubles the one in the prefix. A reply of null is a value, unlike
  // an empty body.
  device.route("GET", "/v1/orrery/api//x", [](const fakes::RecordedRequest&) { return Reply::text(200, "null"); });
  EXPECT_EQ(await(client().orreryGet<JSONValue>("/x")), JSONValue());

  // The length is given because the bytes include a zero; without it the string would end after 8
  // of its 10 bytes.
  const std::string image("\x89PNG\r\n\x1a\n\0\xff", 10);
  device.script("GET", "/v1/orrery/api/camera/image", Reply::text(200, image, "image/png"));
  EXPECT_EQ(await(client().orreryData("camera/image")), image);
  EXPECT_EQ(failure(client().orreryData("missing")), ZavodError::http(404, "not found"));

  device.route("POST", "/v1/orrery/api/companion/location",
               [](const fakes::RecordedRequest&) { return Reply::text(200, ""); });
  // The post reaches the device and fails on its empty reply, so a decoding failure does not prove
  // that nothing was sent.
  EXPECT_EQ(failure(client().orreryPost<JSONValue>("companion/location", ControlBody{.mph = 3, .on = std::nullopt}))
                ->kind(),
            ZavodError::Case::decoding);
  EXPECT_EQ(device.requests().back().header("Content-Type"), "application/json");
  EXPECT_EQ(device.requests().back().body, R"({"mph":3})");
}

// JSON has no form for NaN, so encoding this body fails.
struct Unwritable {
  double value = std::numeric_limits<double>::quiet_NaN();
  void toJson(platform::json::Value& out) const { out = {{"value", value}}; }
};

TEST_F(Client, ABodyThatCannotBeWrittenIsNeverSent) {
  auto error = failure(client().orreryPost<JSONValue>("anything", Unwritable{}));
  ASSERT_TRUE(error);
  // Encoding failures share the decoding kind; the text's opening word tells them apart. The body
  // is encoded before anything is sent, hence no recorded request.
  EXPECT_EQ(error->kind(), ZavodError::Case::decoding);
  EXPECT_EQ(error->text().rfind("encode: ", 0), 0u);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(Client, APathThatDoesNotFormAURLIsBadURL) {
  // Generic paths are expected to be escaped already, so a space or a raw é makes the URL invalid,
  // whereas event ids and page names are escaped by the client.
  EXPECT_EQ(failure(client().orreryGet<JSONValue>("a b")), ZavodError::badURL());
  EXPECT_EQ(failure(client().orreryData("caf\u00e9")), ZavodError::badURL());
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(Client, NoAnswerIsTransport) {
  std::uint16_t closedPort;
  {
    // The server is destroyed at the closing brace, before the client dials, which leaves a port
    // number where it no longer listens.
    fakes::FakeHttpServer gone;
    closedPort = gone.port();
  }
  ZavodClient nobody(*ZavodEndpoint::make("127.0.0.1", closedPort, "t"));
  auto refused = failure(nobody.status());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), ZavodError::Case::transport);
  EXPECT_FALSE(refused->text().empty());
}

TEST_F(Client, SilenceAndATrickleBothEndAfterFifteenSeconds) {
  // A device that trickles its reply keeps every wait short: only the whole exchange's deadline
  // ends it.
  for (const auto& [what, reply] : {std::pair{"silence", hostile::silence()}, std::pair{"a trickle", hostile::trickle()}}) {
    SCOPED_TRACE(what);
    device.script("GET", "/v1/status", reply);
    // One more than the requests recorded so far, so the second pass does not count the first
    // one's request as its own.
    auto error = failureAfterSilence(client().status(), 15s, device.requests().size() + 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ZavodError::Case::transport);
  }
}

TEST_F(Client, RepliesPastTheirBoundAreRefusedUnreadAndUnreadableOnesToldInTheAppsWords) {
  const std::string over4MB = "The zavod's reply is over 4 MB, more than this screen can use.";
  struct Case {
    const char* what;
    Reply reply;
    ZavodError error;
  };
  // 50u << 20 is 52428800 bytes. With its length told, a reply can be refused up front; chunked,
  // its size shows as the bytes arrive. The oversized error keeps its status and loses its text.
  // The 1 MB string is within the bound, so it fails in decoding instead.
  const Case cases[] = {
      {"a 50 MB document, its length told", hostile::hugeDocument(50u << 20, true), ZavodError::decoding(over4MB)},
      {"a 50 MB document, chunked", hostile::hugeDocument(50u << 20, false), ZavodError::decoding(over4MB)},
      {"a 20 MB error reply", hostile::hugeError(500, 20u << 20), ZavodError::http(500, "")},
      {"a body neither JSON nor UTF-8", hostile::notUtf8(), ZavodError::decoding(std::string(ZavodClient::unreadableReply))},
      {"a string never closed", hostile::unterminatedString(1u << 20),
       ZavodError::decoding(std::string(ZavodClient::unreadableReply))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.script("GET", "/v1/status", c.reply);
    EXPECT_EQ(failure(client().status()), c.error);
  }
  // A call may bound its reply tighter.
  device.script("GET", "/v1/orrery/api/plots/live", Reply::text(200, R"({"pad":")" + std::string(2000, 'x') + "\"}"));
  // The body is 8 + 2000 + 2 = 2010 bytes, far under 4 MB, so it is the call's own bound of 1024
  // that refuses it.
  EXPECT_EQ(failure(client().orreryGet<JSONValue>("plots/live", 1024)),
            ZavodError::decoding("The zavod's reply is over 1 KB, more than this screen can use."));
  EXPECT_TRUE(device.server().waitForClientCloses(1)) << "the 50 MB are not read to their end";
}

// The device's API has no redirects: a 3xx, wherever it points (another server, or the device
// itself at another path, which a client that followed would ask with the token), is the
// call's failure, for every kind of call, and nothing goes where it points.
TEST_F(Client, ARedirectIsTheCallsFailureAndNothingGoesWhereItPoints) {
  fakes::FakeHttpServer elsewhere;
  struct Call {
    const char* what;
    std::string method;
    std::string path;
    // Takes the client by value, so the coroutine keeps its own copy after the temporary from
    // client() is gone. Returning bool gives calls with different results one type.
    std::function<platform::Async<bool>(ZavodClient)> run;  // true once it ends
  };
  const Call calls[] = {
      {"a read", "GET", "/v1/status", [](ZavodClient c) -> platform::Async<bool> { co_await c.status(); co_return true; }},
      {"a control", "POST", "/v1/control/remote_start",
       [](ZavodClient c) -> platform::Async<bool> { co_await c.remoteStart(); co_return true; }},
      {"a post with a body", "POST", "/v1/orrery/api/companion/location",
       [](ZavodClient c) -> platform::Async<bool> {
         co_await c.orreryPost<JSONValue>("companion/location", ControlBody{.mph = 3, .on = std::nullopt});
         co_return true;
       }},
      {"bytes", "GET", "/v1/orrery/api/logs/raw", [](ZavodClient c) -> platform::Async<bool> { co_await c.orreryData("logs/raw"); co_return true; }},
      {"the live feed", "GET", "/v1/live",
       [](ZavodClient c) -> platform::Async<bool> {
         LiveFeed feed = c.live();
         co_await feed.next();
         co_return true;
       }},
  };
  for (const Call& call : calls) {
    for (const hostile::Redirect& redirect : hostile::redirects(elsewhere)) {
      SCOPED_TRACE(std::string(call.what) + ", " + std::to_string(redirect.status) + " to " + redirect.location);
      device.script(call.method, call.path, Reply::redirect(redirect.status, redirect.location));
      // Requests add up across the cases, so the count is taken afresh for each; one more means
      // neither a retry nor a redirect followed on the device.
      const std::size_t before = device.requests().size();
      EXPECT_EQ(failure(call.run(client())), ZavodError::http(redirect.status, ""));
      EXPECT_EQ(device.requests().size(), before + 1) << "the device was asked again";
      // A relative v1/control/remote_start resolved against /v1/status would give this doubled
      // path.
      EXPECT_TRUE(device.requestsFor("/v1/v1/control/remote_start").empty());
      EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect was followed";
    }
  }
}

TEST_F(Client, ACancelledCallEndsAsCancellationNotAsAFailure) {
  device.script("GET", "/v1/status", hostile::silence());
  std::exception_ptr error;
  bool done = false;
  auto task = platform::Task::spawn([&, c = client()]() -> platform::Async<void> {
    try {
      co_await c.status();
    } catch (...) {
      // Kept so that the exception's type can be checked once the task has ended; done is set
      // whether the call throws or returns.
      error = std::current_exception();
    }
    done = true;
  });
  // Cancelling waits until the device has the request, so that it hits a call in flight and not
  // one still to be sent.
  ASSERT_TRUE(loop.runUntil([&] { return !device.requestsFor("/v1/status").empty(); }));
  task.cancel();
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
  EXPECT_THROW(std::rethrow_exception(error), platform::CancellationError);
}

TEST_F(Client, AnEphemeralSessionCapsEveryWait) {
  Reply silent;
  silent.silent = true;
  device.script("GET", "/v1/status", silent);
  ZavodClient probe(*ZavodEndpoint::make(device.address(), device.port(), "device-token"),
                    ZavodSession::ephemeral(2s));
  auto error = failureAfterSilence(probe.status(), 2s, 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZavodError::Case::transport);
  // The session's timeout is also each exchange's deadline; on the shared session it is 15 s.
  EXPECT_EQ(probe.request("/v1/status", "GET").deadline, std::chrono::milliseconds(2000));
  // The limit belongs to the session, not the endpoint: a new client on the probe's endpoint is
  // back on the shared session.
  EXPECT_EQ(ZavodClient(probe.endpoint()).request("/v1/status", "GET").deadline, std::chrono::milliseconds(15000));
}

}  // namespace
}  // namespace larkspire
