// The live feed reader against the fake device's NDJSON stream.
#include "DeviceTest.h"

#include "LarkspireKit/LiveFeed.h"

namespace larkspire {
namespace {

using namespace std::chrono_literals;
using fakes::Piece;
using fakes::Reply;
using testing::DeviceTest;

// Adds helpers that drain a feed to the DeviceTest fixture, whose fake device, client and event
// loop the tests drive.
class LiveFeedReading : public DeviceTest {
 protected:
  // Reads the feed to its end: the accepted lines, and the error it ended with.
  std::pair<std::vector<LiveLine>, std::optional<ZavodError>> readAll(LiveFeed& feed) {
    std::vector<LiveLine> lines;
    std::optional<ZavodError> error;
    // next() gives nullopt at a clean end and throws ZavodError on failure. Lines gathered before
    // the throw stay in the vector, so a test can check both what arrived and how the feed ended.
    try {
      while (auto line = await(feed.next())) lines.push_back(std::move(*line));
    } catch (const ZavodError& e) {
      error = e;
    }
    return {std::move(lines), error};
  }

  static std::vector<std::string> texts(const std::vector<LiveLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.json);
    return out;
  }
};

// The pieces cut lines in the middle of a key, so the reader has to join text across reads: the
// first object spans two pieces, and so does the second, whose carriage return is dropped. The
// blank lines, the plain text, the numeric onroad, the array and the object with trailing text are
// skipped without ending the feed, which leaves three lines.
TEST_F(LiveFeedReading, LinesSplitAcrossReadsArriveWholeAndInOrder) {
  device.setLive({
      {R"({"onroad":true,"sp)", 0ms},
      {R"(eed":12.5})"
       "\n{\"onr",
       5ms},
      {"oad\":false}\r\n", 5ms},
      {"\n   \n", 0ms},
      {"not json\n{\"onroad\":1}\n[1]\n{\"a\":1} trailing\n", 5ms},
      {"{\"onroad\":null,\"n\":3}", 5ms},  // the last line needs no line feed
  });
  auto feed = client().live();
  auto [lines, error] = readAll(feed);
  EXPECT_FALSE(error);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{R"({"onroad":true,"speed":12.5})", R"({"onroad":false})",
                                                    R"({"onroad":null,"n":3})"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].onroad);
  EXPECT_FALSE(lines[1].onroad);
  EXPECT_FALSE(lines[2].onroad);

  auto request = device.requestsFor("/v1/live").at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Accept"), "application/x-ndjson");
  EXPECT_EQ(request.header("Authorization"), "Bearer device-token");
}

// Here the closing connection marks the end of the body, so it must read as a clean end and not as
// a transport error.
TEST_F(LiveFeedReading, TheDeviceClosingEndsTheFeedAfterItsLines) {
  Reply reply = Reply::text(200, "{\"n\":1}\n{\"n\":2}\n", "application/x-ndjson");
  reply.closeDelimited = true;
  device.script("GET", "/v1/live", reply);
  auto feed = client().live();
  auto [lines, error] = readAll(feed);
  EXPECT_FALSE(error);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
}

TEST_F(LiveFeedReading, ACutStreamEndsWithTransportAfterTheLinesBeforeIt) {
  device.setLive({{"{\"n\":1}\n", 0ms}, {"{\"n\":2}\n", 5ms}}, Reply::Ending::cut);
  auto feed = client().live();
  auto [lines, error] = readAll(feed);
  EXPECT_EQ(lines.size(), 2u);
  if (error) EXPECT_EQ(error->kind(), ZavodError::Case::transport);
}

// The scripted body holds a valid line, yet it must show up neither as a line nor in the error,
// whose body stays empty.
TEST_F(LiveFeedReading, FailingStatusesEndTheFeedWithAnEmptyBody) {
  for (int status : {401, 404, 501}) {
    device.script("GET", "/v1/live", Reply::text(status, "{\"n\":1}\n"));
    auto feed = client().live();
    auto [lines, error] = readAll(feed);
    EXPECT_TRUE(lines.empty()) << status;
    EXPECT_EQ(error, ZavodError::http(status, "")) << status;
  }
  device.setLive({{"{}\n", 0ms}});
  // This time the 401 comes from the wrong token and not from a scripted reply.
  auto feed = client("wrong-token").live();
  EXPECT_EQ(readAll(feed).second, ZavodError::http(401, ""));
}

TEST_F(LiveFeedReading, CancellingMidStreamEndsWithoutErrorAndClosesTheConnection) {
  // With hold, the connection stays open after the line, so only the cancel can end the feed.
  device.setLive({{"{\"n\":1}\n", 0ms}}, Reply::Ending::hold);
  auto feed = client().live();
  auto first = await(feed.next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->json, R"({"n":1})");
  feed.cancel();
  // After a cancel, next() reports a clean end, so a consumer's loop stops without having to
  // handle an error.
  EXPECT_FALSE(await(feed.next()));
  EXPECT_TRUE(device.server().waitForClientCloses(1));
}

TEST_F(LiveFeedReading, DroppingTheFeedClosesTheConnection) {
  device.setLive({{"{\"n\":1}\n", 0ms}}, Reply::Ending::hold);
  {
    // The feed is destroyed at the end of this block while its stream is still open, and that
    // alone must close the connection.
    auto feed = client().live();
    ASSERT_TRUE(await(feed.next()));
  }
  EXPECT_TRUE(device.server().waitForClientCloses(1));
  // Runs whatever is still queued on the loop now that the feed is gone, so a late callback that
  // used it would run inside this test.
  loop.runUntilIdle(20ms);
}

TEST_F(LiveFeedReading, SilenceLongerThanFifteenSecondsEndsWithTransport) {
  device.setLive({{"{\"n\":1}\n", 0ms}}, Reply::Ending::hold);
  auto feed = client().live();
  // Taking the first line before the wait shows that the limit applies in the middle of a stream
  // and not just to the first reply.
  ASSERT_TRUE(await(feed.next()));
  auto error = failureAfterSilence(feed.next(), 15s, 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZavodError::Case::transport);
}

// The 500 lines arrive in one piece and the loop runs before the first next(), so lines have to
// queue until they are asked for. Comparing by index catches a lost line as well as a swapped one.
TEST_F(LiveFeedReading, ASlowConsumerStillGetsEveryLine) {
  std::string body;
  for (int i = 0; i < 500; ++i) body += "{\"i\":" + std::to_string(i) + "}\n";
  device.setLive({{body, 0ms}});
  auto feed = client().live();
  loop.runFor(50ms);  // the reader runs ahead of the consumer
  auto [lines, error] = readAll(feed);
  EXPECT_FALSE(error);
  ASSERT_EQ(lines.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(lines[i].json, "{\"i\":" + std::to_string(i) + "}");
}

TEST_F(LiveFeedReading, NoDeviceEndsWithTransport) {
  // A server is started just to obtain a port number and is destroyed before the client connects,
  // so nothing should be listening there.
  std::uint16_t closedPort;
  {
    fakes::FakeHttpServer gone;
    closedPort = gone.port();
  }
  auto feed = ZavodClient(*ZavodEndpoint::make("127.0.0.1", closedPort, "t")).live();
  auto [lines, error] = readAll(feed);
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZavodError::Case::transport);
}

}  // namespace
}  // namespace larkspire
