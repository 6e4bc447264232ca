// ToolsDocument against the fake device over loopback: what a load writes and whom it tells,
// overlapping loads, who owns a document while its fetch is in flight, and the frame a screen
// over one document draws around its content.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "ToolsTest.h"
#include "platform/ui/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car::testing {
namespace {

using namespace std::chrono_literals;

// Counts the notifications of each property.
struct Watch {
  explicit Watch(ToolsDocument& doc) {
    doc.observeJson([this] { ++json; });
    doc.observeError([this] { ++error; });
    doc.observe([this] { ++any; });
  }
  int json = 0;
  int error = 0;
  int any = 0;
};

class ToolsDocumentTest : public ToolsTest {
 protected:
  // The document's load as a call with a value, so that tests can settle or start it.
  static platform::Async<std::monostate> loading(std::shared_ptr<ToolsDocument> doc) {
    co_await doc->load();
    co_return std::monostate{};
  }
  void load(const std::shared_ptr<ToolsDocument>& doc) {
    if (std::holds_alternative<std::exception_ptr>(settle(loading(doc)))) ADD_FAILURE() << "load threw";
  }
  // Serves `replies` for GET drive-state/status, one per request in turn (the last repeats).
  void serve(std::vector<fakes::Reply> replies) {
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    device.route("GET", orreryRoot + "drive-state/status", [replies, next](const fakes::RecordedRequest&) {
      const std::size_t i = next->fetch_add(1);
      return replies[std::min(i, replies.size() - 1)];
    });
  }
};

TEST_F(ToolsDocumentTest, ANewDocumentHoldsNothingAndSendsNothing) {
  auto doc = ToolsDocument::make("drive-state/status");
  EXPECT_EQ(doc->path(), "drive-state/status");
  EXPECT_FALSE(doc->json());
  EXPECT_FALSE(doc->error());
  EXPECT_FALSE(doc->stale());
  loop.runUntilIdle();
  EXPECT_TRUE(device.requests().empty());
}

// Each step is one load against the reply given; the document's fields and the notifications of
// that step are checked after it.
TEST_F(ToolsDocumentTest, LoadsWriteAndNotifyOnlyOnADifference) {
  struct Step {
    const char* what;
    fakes::Reply reply;
    const char* json;                  // the document expected afterwards, or none
    std::optional<std::string> error;  // expected error text
    int jsonNotes, errorNotes;
  };
  const std::string failed = "The zavod answered 500.";
  std::vector<Step> steps{
      {"first failure", json("oops", 500), nullptr, failed, 0, 1},
      {"same failure again", json("oops", 500), nullptr, failed, 0, 0},
      {"first success", json(R"({"effective":"offroad","mode":"auto"})"), R"({"effective":"offroad","mode":"auto"})", std::nullopt, 1, 1},
      {"an equal document, keys reordered", json(R"({"mode":"auto","effective":"offroad"})"), R"({"effective":"offroad","mode":"auto"})", std::nullopt, 0, 0},
      {"a failure keeps the document", json(R"({"error":"busy"})", 503), R"({"mode":"auto","effective":"offroad"})", "busy", 0, 1},
      {"the same failure text", json(R"({"error":"busy"})", 503), R"({"mode":"auto","effective":"offroad"})", "busy", 0, 0},
      {"another failure text", json("", 502), R"({"mode":"auto","effective":"offroad"})", "The zavod answered 502.", 0, 1},
      {"a changed document", json(R"({"effective":"onroad","mode":"onroad"})"), R"({"effective":"onroad","mode":"onroad"})", std::nullopt, 1, 1},
      {"a reply without any known key", json(R"({"other":1})"), R"({"other":1})", std::nullopt, 1, 0},
  };
  std::vector<fakes::Reply> replies;
  for (const Step& s : steps) replies.push_back(s.reply);
  serve(replies);

  auto doc = ToolsDocument::make("drive-state/status");
  Watch watch(*doc);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Watch before = watch;
    load(doc);
    if (s.json) {
      ASSERT_TRUE(doc->json());
      EXPECT_EQ(*doc->json(), JSONValue::parse(s.json));
    } else {
      EXPECT_FALSE(doc->json());
    }
    EXPECT_EQ(doc->error(), s.error);
    EXPECT_EQ(doc->stale(), doc->json().has_value() && s.error.has_value());
    EXPECT_EQ(watch.json - before.json, s.jsonNotes);
    EXPECT_EQ(watch.error - before.error, s.errorNotes);
    EXPECT_EQ(watch.any - before.any, s.jsonNotes + s.errorNotes);
  }
  EXPECT_EQ(device.requestsFor(orreryRoot + "drive-state/status").size(), steps.size());
}

TEST_F(ToolsDocumentTest, WithoutADeviceTheErrorSaysWhereToSetIt) {
  ToolsAPI::use(nullptr);
  auto doc = ToolsDocument::make("system/monitor");
  load(doc);
  EXPECT_FALSE(doc->json());
  EXPECT_EQ(doc->error(), "Set the zavod address and token on the Drive tab.");
}

TEST_F(ToolsDocumentTest, OfTwoOverlappingLoadsTheOneThatEndsLastDecides) {
  fakes::Reply slow = json(R"({"effective":"slow"})");
  slow.delay = 400ms;
  serve({slow, json(R"({"effective":"fast"})")});
  auto doc = ToolsDocument::make("drive-state/status");
  std::optional<Outcome<std::monostate>> first, second;
  start(loading(doc), first);
  ASSERT_TRUE(loop.runUntil([&] { return device.requests().size() == 1; }));
  start(loading(doc), second);
  ASSERT_TRUE(loop.runUntil([&] { return second.has_value(); }));
  EXPECT_EQ((*doc->json())["effective"]->string(), "fast");
  ASSERT_TRUE(loop.runUntil([&] { return first.has_value(); }));
  EXPECT_EQ((*doc->json())["effective"]->string(), "slow");

  // A failure that ends last sets the error over the later success, keeping the document.
  fakes::Reply slowFailure = json(R"({"error":"late"})", 500);
  slowFailure.delay = 400ms;
  serve({slowFailure, json(R"({"effective":"fresh"})")});
  first.reset();
  second.reset();
  start(loading(doc), first);
  ASSERT_TRUE(loop.runUntil([&] { return device.requests().size() == 3; }));
  start(loading(doc), second);
  ASSERT_TRUE(loop.runUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_EQ((*doc->json())["effective"]->string(), "fresh");
  EXPECT_EQ(doc->error(), "late");
}

TEST_F(ToolsDocumentTest, AFetchInFlightHoldsTheDocumentUntilItEnds) {
  fakes::Reply slow = json(R"({"effective":"onroad"})");
  slow.delay = 200ms;
  serve({slow});
  auto doc = ToolsDocument::make("drive-state/status");
  std::weak_ptr<ToolsDocument> weak = doc;
  bool finished = false;
  int notes = 0;
  doc->observe([&] { ++notes; });
  platform::Task::spawn([doc, &finished]() -> platform::Async<void> {
    co_await doc->load();
    finished = true;
  });
  doc.reset();  // the screen leaves while the fetch runs
  ASSERT_TRUE(loop.runUntil([&] { return device.requests().size() == 1; }));
  EXPECT_FALSE(weak.expired());
  ASSERT_TRUE(loop.runUntil([&] { return finished; }));
  loop.runUntilIdle();
  EXPECT_EQ(notes, 1);  // the outcome was taken as usual (the error was already absent)
  EXPECT_TRUE(weak.expired());
}

TEST_F(ToolsDocumentTest, ALoadCancelledWithItsScreenWritesNothing) {
  fakes::Reply slow = json(R"({"effective":"onroad"})");
  slow.delay = 300ms;
  serve({slow});
  auto doc = ToolsDocument::make("drive-state/status");
  Watch watch(*doc);
  bool threw = false;
  bool ended = false;
  platform::Task task = platform::Task::spawn([doc, &threw, &ended]() -> platform::Async<void> {
    try {
      co_await doc->load();
    } catch (const platform::CancellationError&) {
      threw = true;
    }
    ended = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return device.requests().size() == 1; }));
  task.cancel();
  ASSERT_TRUE(loop.runUntil([&] { return ended; }));
  loop.runFor(500ms);
  EXPECT_TRUE(threw);
  EXPECT_FALSE(doc->json());
  EXPECT_FALSE(doc->error());
  EXPECT_EQ(watch.any, 0);
}

// After each load, what a screen over the document shows: the load state alone until a reply
// arrives, then the content, under the stale banner only while the latest load failed.
TEST_F(ToolsDocumentTest, TheFrameShowsTheLoadStateUntilAReplyThenMarksStaleContent) {
  serve({json("", 500), json(R"({"mode":"auto"})"), json(R"({"error":"busy"})", 503), json(R"({"mode":"sport"})")});
  auto doc = ToolsDocument::make("drive-state/status");
  auto shown = [&] {
    platform::ui::TestHost host(testLoop, platform::ui::List(toolsDocumentSections(doc, [](const JSONValue& reply) {
      return std::vector<platform::ui::View>{platform::ui::Text("Mode " + diagnostics::string(reply["mode"]).value_or("?"))};
    })));
    return host.outline();
  };
  struct Step {
    const char* what;
    std::vector<std::string> shows, hides;
  };
  const std::string stale = "Showing the last figures. Refresh failed: ";
  const std::vector<Step> steps{
      {"nothing loaded yet", {"Loading"}, {"Can't load", "Mode", stale}},
      {"a first load that fails", {"Can't load", "The zavod answered 500.", "Try again"}, {"Mode", stale}},
      {"a reply", {"Mode auto"}, {"Can't load", "Loading", stale}},
      {"a later load that fails", {stale + "busy", "Mode auto"}, {"Can't load"}},
      {"a reply again", {"Mode sport"}, {stale, "Mode auto"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) load(doc);
    const std::string outline = shown();
    for (const auto& text : steps[i].shows) EXPECT_NE(outline.find(text), std::string::npos) << steps[i].what << ": " << text << " in\n" << outline;
    for (const auto& text : steps[i].hides) EXPECT_EQ(outline.find(text), std::string::npos) << steps[i].what << ": no " << text << " in\n" << outline;
  }
}

}  // namespace
}  // namespace larkspire::car::testing
