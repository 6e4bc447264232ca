// ToolsAPI against the fake device over loopback: what it sends, how every reply and failure
// comes back, and the encoding of path segments that come from data.
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/WrenholtLogView.h"
#include "ToolsTest.h"
#include "support/HostileReplies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace larkspire::car::testing {
namespace {

using namespace std::chrono_literals;
using Case = ZavodError::Case;


// Runs ToolsAPI calls against a fake device and checks both ends of each exchange: the requests
// the device recorded, and the value or ZavodError the caller got back. Typically a reply is
// scripted for a method and path, then settle runs the call to its end, or start launches it when
// something has to happen while it is in flight. The helpers value and error then unwrap the
// outcome. Connection, device and loop come from the base fixture and serve all steps of one test,
// so recorded requests add up within it, and counts are checked as totals or as differences. The
// path encoding is tested on plain strings first and then through a request.
class ToolsAPITest : public ToolsTest {};

// A call with its value dropped, for a table of calls of different values.
template <class T>
platform::Async<int> ended(platform::Async<T> work) {
  // A failure of the inner call is thrown out of this co_await and passes through unchanged, so
  // the 0 below stands for success alone.
  co_await std::move(work);
  co_return 0;
}

// Covers two states that must look the same to a caller: no connection handed to ToolsAPI at all,
// and a connection that is present but cleared.
TEST_F(ToolsAPITest, WithoutADeviceEveryCallFailsUnconfiguredAndSendsNothing) {
  ToolsAPI::use(nullptr);
  EXPECT_FALSE(ToolsAPI::client());
  EXPECT_EQ(error(settle(ToolsAPI::get("models/manager"))).kind(), Case::notConfigured);
  EXPECT_EQ(error(settle(ToolsAPI::data("sentry/image/a/b"))).kind(), Case::notConfigured);
  EXPECT_EQ(error(settle(ToolsAPI::post("sentry/arm", {}))).kind(), Case::notConfigured);
  EXPECT_EQ(error(settle(ToolsAPI::postRaw("camera/snapshot", {}))).kind(), Case::notConfigured);
  ToolsAPI::use(&connection);
  connection.clear();
  EXPECT_FALSE(ToolsAPI::client());
  EXPECT_EQ(ToolsAPI::describe(error(settle(ToolsAPI::get("models/manager")))),
            "Set the zavod address and token on the Drive tab.");
  EXPECT_TRUE(device.requests().empty());
}

// A device taken for an action keeps to the zavod it was taken for. Once another one is saved,
// a step on its way ends as cancelled when its reply comes, and a later step sends nothing and
// ends so too; the zavod saved hears nothing of them, while the calls of ToolsAPI go to it. One
// taken without a zavod set fails every step unconfigured, also once one is saved.
TEST_F(ToolsAPITest, ADeviceTakenForAnActionNeverActsOnAnotherZavod) {
  const ToolsDevice taken = ToolsDevice::current();
  device.script("POST", orreryRoot + "models/active", json(R"({"ok":true})"));
  EXPECT_EQ(value(settle(taken.post("models/active", {})))["ok"]->boolValue(), true);

  // The gate keeps the reply back, so the zavod can be switched while the request is already with
  // the first device.
  auto gate = fakes::ReplyGate::make();
  device.server().holdReplies("GET", orreryRoot + "models/manager", gate);
  std::optional<Outcome<JSONValue>> read;
  start(taken.get("models/manager"), read);
  // The switch must wait for the request to arrive. Without this the read might not have been sent
  // yet, and the test would cover the later-step case instead of a late reply.
  waitFor([&] { return device.requestsFor(orreryRoot + "models/manager").size() == 1; });
  fakes::FakeDevice other;
  connection.configure(other.address(), other.port(), "device-token");
  gate->open();
  waitFor([&] { return read.has_value(); });
  EXPECT_TRUE(cancelled(*read)) << "a reply of the zavod before reached the action";
  EXPECT_TRUE(cancelled(settle(taken.post("models/active", {}))));
  EXPECT_TRUE(cancelled(settle(taken.postRaw("cameras/snapshot", {}))));
  EXPECT_TRUE(cancelled(settle(taken.data("sentry/image/a/b"))));
  // The single request is the post made before the switch; the cancelled post to the same path
  // added none.
  EXPECT_EQ(device.requestsFor(orreryRoot + "models/active").size(), 1u);
  EXPECT_TRUE(other.requests().empty());

  // ToolsAPI's own calls look up the zavod now saved, unlike the device taken earlier, so this one
  // reaches the second server.
  settle(ToolsAPI::get("models/manager"));
  EXPECT_EQ(other.requestsFor(orreryRoot + "models/manager").size(), 1u);

  connection.clear();
  const ToolsDevice none = ToolsDevice::current();
  connection.configure(other.address(), other.port(), "device-token");
  EXPECT_EQ(error(settle(none.post("models/active", {}))).kind(), Case::notConfigured);
  // The one request is the ToolsAPI read above, so the post through the unconfigured device sent
  // nothing, although a zavod was saved by then.
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(ToolsAPITest, AGetCarriesTheTokenAndItsOwnQuery) {
  device.script("GET", orreryRoot + "software/status", json(R"({"state":"idle","behind":2})"));
  JSONValue reply = value(settle(ToolsAPI::get("software/status?history=0")));
  EXPECT_EQ(reply["state"]->string(), "idle");
  // Requests are looked up by path without the query; the query shows only in the recorded target.
  auto seen = device.requestsFor(orreryRoot + "software/status");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, orreryRoot + "software/status?history=0");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer device-token");
}

TEST_F(ToolsAPITest, APostSendsItsBodyAsJsonWithTheToken) {
  device.script("POST", orreryRoot + "models/activate", json(R"({"ok":true})"));
  JSONValue::Object body{{"name", "north-star"}, {"force", true}, {"slot", 2}, {"tags", JSONValue::Array{"a", "b"}}};
  JSONValue reply = value(settle(ToolsAPI::post("models/activate", body)));
  EXPECT_EQ(reply["ok"]->boolValue(), true);
  auto seen = device.requestsFor(orreryRoot + "models/activate");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer device-token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // Both sides are parsed before comparing, so key order and spacing of the sent body don't
  // matter, only its values and their types.
  EXPECT_EQ(nlohmann::json::parse(seen[0].body),
            nlohmann::json::parse(R"({"name":"north-star","force":true,"slot":2,"tags":["a","b"]})"));
}

TEST_F(ToolsAPITest, ABodyWithANumberJsonCannotHoldFailsBeforeAnythingIsSent) {
  // JSON has no notation for NaN or infinity, so the body can't be written at all.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    ZavodError e = error(settle(ToolsAPI::post("plots/mark", {{"at", bad}})));
    EXPECT_EQ(e.kind(), Case::decoding);
    // The failure shares its kind with unreadable replies; the prefix in the text is what tells
    // that the outgoing body was at fault.
    EXPECT_THAT(e.text(), ::testing::StartsWith("encode: "));
    EXPECT_THAT(ToolsAPI::describe(e), ::testing::StartsWith("Unexpected reply: encode: "));
  }
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(ToolsAPITest, RepliesAndFailuresOfEachKind) {
  struct Case_ {
    const char* what;
    std::string method;
    fakes::Reply reply;
    // Outcome: the JSON reply's text form, or the error's case, status and sentence.
    std::optional<std::string> json;
    // Each row sets either this or the JSON form, which is what makes it sound to dereference the
    // error once the success branch has been left.
    std::optional<Case> error;
    int status = 0;
    std::string sentence;
  };
  fakes::Reply noBody = fakes::Reply::text(204, "");
  fakes::Reply busy = json(R"({"error":"The updater is busy."})", 409);
  // The method matters as much as the reply. A POST with status 200 and no JSON succeeds with
  // null, while an empty 200 fails a GET as decoding. A 501 is a plain http error for a POST, but
  // for a GET it becomes notImplemented, which carries status 0.
  const Case_ cases[] = {
      {"POST 204 without body", "POST", noBody, "null", {}, 0, ""},
      {"POST 200 plain text", "POST", fakes::Reply::text(200, "done"), "null", {}, 0, ""},
      {"POST 200 empty", "POST", fakes::Reply::text(200, ""), "null", {}, 0, ""},
      {"POST 409 with an error text", "POST", busy, {}, Case::http, 409, "The updater is busy."},
      {"POST 409 not JSON", "POST", fakes::Reply::text(409, "busy"), {}, Case::http, 409, "The zavod answered 409."},
      {"POST 501", "POST", fakes::Reply::text(501, ""), {}, Case::http, 501, "The zavod answered 501."},
      {"GET 501", "GET", fakes::Reply::text(501, ""), {}, Case::notImplemented, 0, "The zavod doesn\u2019t offer this action."},
      {"GET 200 empty", "GET", fakes::Reply::text(200, ""), {}, Case::decoding, 0, ""},
      {"GET 500 with an error text", "GET", json(R"({"error":"Disk full"})", 500), {}, Case::http, 500, "Disk full"},
  };
  for (const Case_& c : cases) {
    SCOPED_TRACE(c.what);
    device.script(c.method, orreryRoot + "tools/probe", c.reply);
    auto outcome = c.method == "GET" ? settle(ToolsAPI::get("tools/probe")) : settle(ToolsAPI::post("tools/probe", {}));
    // Success rows are told apart by the presence of this text, and they all expect the null
    // value.
    if (c.json) {
      EXPECT_EQ(value(outcome).kind(), JSONValue::Kind::null);
      continue;
    }
    ZavodError e = error(outcome);
    EXPECT_EQ(e.kind(), *c.error);
    EXPECT_EQ(e.status(), c.status);
    // An empty sentence means that the row pins only the kind and status, as for the empty GET
    // reply.
    if (!c.sentence.empty()) EXPECT_EQ(ToolsAPI::describe(e), c.sentence);
  }
}

// The device's API has no redirects: whatever a tool asks, a 3xx is the call's failure, said in
// the app's words, and nothing goes where it points, neither another server nor the device again
// with the token.
TEST_F(ToolsAPITest, ARedirectIsTheCallsFailureAndNothingGoesWhereItPoints) {
  // Lives outside both loops, so its request list covers all calls and redirects tried so far.
  fakes::FakeHttpServer elsewhere;
  struct Call {
    const char* what;
    std::string method;
    std::function<Outcome<int>()> run;
  };
  // The calls yield different value types; wrapping each in ended gives them the common result
  // that one table needs.
  const Call calls[] = {
      {"a read", "GET", [this] { return settle(ended(ToolsAPI::get("tools/probe"))); }},
      {"bytes", "GET", [this] { return settle(ended(ToolsAPI::data("tools/probe"))); }},
      {"a post", "POST", [this] { return settle(ended(ToolsAPI::post("tools/probe", {{"on", JSONValue(true)}}))); }},
      {"a log's tail", "GET", [this] { return settle(ended(WrenholtLogView::fetchTail("tools/probe"))); }},
  };
  for (const Call& call : calls) {
    for (const auto& redirect : testing_support::hostile::redirects(elsewhere)) {
      SCOPED_TRACE(std::string(call.what) + ", " + std::to_string(redirect.status) + " to " + redirect.location);
      device.script(call.method, orreryRoot + "tools/probe", fakes::Reply::redirect(redirect.status, redirect.location));
      // Requests pile up over the passes, so the count is taken just before the call. Exactly one
      // more afterwards means that neither a retry nor a followed redirect came back to the
      // device.
      const std::size_t before = device.requests().size();
      const ZavodError e = error(call.run());
      EXPECT_EQ(e, ZavodError::http(redirect.status, ""));
      EXPECT_EQ(ToolsAPI::describe(e),
                "The zavod answered " + std::to_string(redirect.status) + ", a redirect, which this app doesn't follow.");
      EXPECT_EQ(device.requests().size(), before + 1) << "the device was asked again";
      EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect was followed";
    }
  }
}

TEST_F(ToolsAPITest, ARawPostGivesTheBytesAndTheirTypeOrNone) {
  std::string jpeg("\xFF\xD8\xFF\xE0 bytes", 9);
  device.script("POST", orreryRoot + "camera/snapshot", fakes::Reply::text(200, jpeg, "image/jpeg"));
  auto raw = value(settle(ToolsAPI::postRaw("camera/snapshot", {{"camera", "road"}}, 45s)));
  EXPECT_EQ(raw.bytes, jpeg);
  EXPECT_EQ(raw.contentType, "image/jpeg");

  fakes::Reply bare;
  // No content type is set on this reply, and the caller gets an empty string for it rather than a
  // failure.
  bare.status = 204;
  device.script("POST", orreryRoot + "camera/snapshot", bare);
  raw = value(settle(ToolsAPI::postRaw("camera/snapshot", {})));
  EXPECT_EQ(raw.bytes, "");
  EXPECT_EQ(raw.contentType, "");
}

TEST_F(ToolsAPITest, APostThatGetsNoAnswerFailsAfterItsTimeout) {
  device.script("POST", orreryRoot + "software/install", fakes::Reply::hold());
  std::optional<Outcome<JSONValue>> result;
  start(ToolsAPI::post("software/install", {}), result);
  // The request has to be with the device before time is moved on, so that the wait measured below
  // is one for an answer.
  ASSERT_TRUE(loop.runUntil([&] { return !device.requestsFor(orreryRoot + "software/install").empty(); }));
  // Still pending after 19 seconds and over after 2 more, which places the timeout between 19 and
  // 21 seconds.
  testLoop.pump(19s);
  EXPECT_FALSE(result.has_value());
  testLoop.pump(2s);
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(error(*result).kind(), Case::transport);
}

namespace hostile = testing_support::hostile;

// What a person reads for each reply of a hostile device, through a GET and a POST: always a
// short text in the app's words, never the library's, and never more than an excerpt of the
// reply. A device that trickles its reply is given up on at the request's deadline.
TEST_F(ToolsAPITest, HostileRepliesAreToldShortlyInTheAppsWords) {
  const std::string unreadable = "Unexpected reply: The zavod sent a reply this app can't read.";
  const std::string tooLarge = "Unexpected reply: The zavod's reply is over 1 MB, more than this screen can use.";
  const std::string timedOut = "Can't reach the zavod: The request to 127.0.0.1:" + std::to_string(device.port()) +
                               " timed out.";
  // The 1 KB error text is cut to its first 300 characters plus an ellipsis, so a device can't
  // fill the screen with its own words.
  const std::string excerpt = std::string(300, 'x') + "\u2026";
  struct Hostile {
    const char* what;
    fakes::Reply reply;
    std::string get;   // what the GET's failure reads
    std::string post;  // what the POST's failure reads ("" when the POST succeeds with null)
  };
  // Size decides before content does: an unclosed string of 512 KB stays under the 1 MB bound and
  // is reported as unreadable, while one of 20 MB is reported as too large. For a 500 the status
  // wins, so an oversized or undecodable error body falls back to the plain status sentence.
  const Hostile cases[] = {
      {"a body neither JSON nor UTF-8", hostile::notUtf8(), unreadable, ""},
      {"a string never closed", hostile::unterminatedString(512u << 10), unreadable, ""},
      {"a 20 MB string never closed", hostile::unterminatedString(20u << 20), tooLarge, tooLarge},
      {"a 50 MB document, its length told", hostile::hugeDocument(50u << 20, true), tooLarge, tooLarge},
      {"a 50 MB document, chunked", hostile::hugeDocument(50u << 20, false), tooLarge, tooLarge},
      {"a 500 whose error is 20 MB", hostile::hugeError(500, 20u << 20), "The zavod answered 500.",
       "The zavod answered 500."},
      {"a 500 whose error is 1 KB", hostile::hugeError(500, 1024), excerpt, excerpt},
      {"a 500 whose body is not UTF-8", fakes::Reply::text(500, "{\"error\":\"\xFF\"}"), "The zavod answered 500.",
       "The zavod answered 500."},
      {"a body that trickles", hostile::trickle(), timedOut, timedOut},
      {"silence", hostile::silence(), timedOut, timedOut},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      device.script(method, orreryRoot + "tools/hostile", c.reply);
      std::optional<Outcome<JSONValue>> result;
      start(method == "GET" ? ToolsAPI::get("tools/hostile") : ToolsAPI::post("tools/hostile", {}), result);
      // The 25 seconds leave room beyond the POST timeout, which the test above places between 19
      // and 21 seconds, so the trickling and silent rows can end by themselves.
      ASSERT_TRUE(hostile::advanceUntil(loop, clock, [&] { return result.has_value(); }, 25s));
      const std::string& expected = method == "GET" ? c.get : c.post;
      // A 200 whose body can't be parsed still counts as success for a POST, with null as its
      // value, so there is no sentence to compare.
      if (expected.empty()) {
        EXPECT_EQ(value(*result).kind(), JSONValue::Kind::null);
        continue;
      }
      const std::string text = ToolsAPI::describe(error(*result));
      EXPECT_EQ(text, expected);
      EXPECT_EQ(hostile::unshowable(text), "");
    }
  }
}

TEST_F(ToolsAPITest, AReplyOfAScreensOwnBoundIsReadAndOnePastItRefused) {
  // A document just under a bound of 2 MB is read, off the main loop (it is that large); one
  // byte more is refused before the rest is read.
  const std::uint64_t bound = 2u << 20;
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "fits" : "one byte over");
    // The flag also picks how the body is framed. The fitting document announces its length, while
    // the one that is a byte too long comes chunked, so its excess can be noticed only by counting
    // bytes as they arrive.
    device.script("GET", orreryRoot + "crash-reports/big", hostile::hugeDocument(fits ? bound : bound + 1, fits));
    auto outcome = settle(ToolsAPI::get("crash-reports/big", bound));
    if (fits) {
      // The wrapper {"pad":""} takes 10 bytes, so a document of 2097152 bytes holds a pad of
      // 2097142.
      EXPECT_EQ(value(outcome)["pad"]->string()->size(), bound - 10);
    } else {
      // The sentence names the bound passed with the call, 2 MB here, not the 1 MB that applies
      // when none is given.
      EXPECT_EQ(ToolsAPI::describe(error(outcome)),
                "Unexpected reply: The zavod's reply is over 2 MB, more than this screen can use.");
    }
  }
}

TEST_F(ToolsAPITest, ACancelledCallEndsAsCancellationNeverAsAFailure) {
  device.script("GET", orreryRoot + "sentry/events", hostile::silence());
  device.script("POST", orreryRoot + "sentry/events/delete", hostile::silence());
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    std::optional<Outcome<JSONValue>> result;
    auto task = platform::Task::spawn([&result, method]() -> platform::Async<void> {
      try {
        result.emplace(co_await (method == "GET" ? ToolsAPI::get("sentry/events")
                                                 : ToolsAPI::post("sentry/events/delete", {{"all", true}})));
      } catch (...) {
        // Keeps the exception itself, so its exact type can be checked after the task has ended.
        result.emplace(std::current_exception());
      }
    });
    const std::string path = orreryRoot + (method == "GET" ? "sentry/events" : "sentry/events/delete");
    // Cancelling before the request arrives would test a call that never started; here it
    // interrupts one that is waiting for its reply.
    ASSERT_TRUE(loop.runUntil([&] { return !device.requestsFor(path).empty(); }));
    task.cancel();
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    // Yields null if the call ended with a value, and the assertion below then stops the test
    // before the pointer is used.
    auto* failure = std::get_if<std::exception_ptr>(&*result);
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(*failure), platform::CancellationError);
  }
}

TEST_F(ToolsAPITest, EncodeKeepsASegmentOneSegment) {
  struct Case_ {
    std::string in, out;
  };
  // Dots alone are left as they are, but a segment that is just "." or ".." is escaped, since URL
  // handling treats those as steps in the path. In "../settings" escaping the slash is enough,
  // because the result is one ordinary segment. A percent sign is escaped too, so "%2e%2e" can't
  // turn into ".." when decoded once. Other text goes byte by byte, so the two UTF-8 bytes of the
  // accented letter give %C3%A9.
  const Case_ cases[] = {
      {"front camera/1", "front%20camera%2F1"},
      {"", ""},
      {"evt-1_a.jpg", "evt-1_a.jpg"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"../settings", "..%2Fsettings"},
      {"%2e%2e", "%252e%252e"},
      {"a?b#c", "a%3Fb%23c"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"a\\b", "a%5Cb"},
  };
  for (const Case_& c : cases) EXPECT_EQ(ToolsAPI::encode(c.in), c.out) << c.in;
}

TEST_F(ToolsAPITest, AnIdOfDotDotStaysInsideTheEndpointItWasMeantFor) {
  for (std::string id : {"..", ".", "../../v1/control/unlock"}) {
    // Answers whatever lies below the image endpoint, so an id that kept its place gets a normal
    // reply whatever its encoded form.
    device.routePrefix("GET", orreryRoot + "sentry/image/", [](const fakes::RecordedRequest&) {
      return fakes::Reply::text(200, "{}", "application/json");
    });
    // The outcome is dropped on purpose: the check is on the paths the device recorded. The third
    // id, for example, travels as "..%2F..%2Fv1%2Fcontrol%2Funlock", a single segment before
    // "/front".
    settle(ToolsAPI::get("sentry/image/" + ToolsAPI::encode(id) + "/front"));
  }
  for (const auto& r : device.requests()) {
    EXPECT_TRUE(r.path().starts_with(orreryRoot + "sentry/image/")) << r.target;
    EXPECT_THAT(r.path(), ::testing::EndsWith("/front"));
  }
  // Without this count the loop above would also pass if no request had been recorded.
  EXPECT_EQ(device.requests().size(), 3u);
}

}  // namespace
}  // namespace larkspire::car::testing
