// The segment clip loader against the fake device's media endpoint over loopback: waiting while
// the device prepares the clip (2 s apart on the virtual clock, 15 requests at most), failures
// as the person reads them, the clip cache's rules (only a whole, non-empty 200 is kept, a
// clip a player uses stays, a clip is capped in size), the cache's names and request paths, and
// playable copies made with ffmpeg from clips made at test time.
#include "LarkspireCar/Drives/SegmentVideo.h"

#include "DrivesTest.h"
#include "platform/Files.h"
#include "support/HostileReplies.h"
#include "support/OtherUsers.h"
#include "support/RunProcess.h"
#include "support/SlowLink.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::Reply;
using testing::jsonReply;
using testing::recordings;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A one-second clip made by ffmpeg: H.264 in the container `extension` names.
std::string makeClip(const fs::path& dir, const std::string& extension, const std::string& codec = "libx264") {
  fs::path out = dir / ("made." + extension);
  auto result = testing_support::runProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc=size=160x96:rate=10:duration=1", "-c:v", codec, "-pix_fmt",
                                              "yuv420p", out.string()});
  EXPECT_EQ(result.exitCode, 0) << "ffmpeg (installed by scripts/setup) made no clip";
  return readFile(out);
}

class SegmentVideoTest : public testing::DrivesTest {
 protected:
  SegmentVideoTest() { SegmentVideo::setFolder(temp.path() / "clips"); }
  ~SegmentVideoTest() override { SegmentVideo::setFolder(std::nullopt); }

  // Loads, moving the virtual clock on while the loader waits between requests.
  void load(const std::string& name) {
    bool done = false;
    platform::Task::spawn([&]() -> platform::Async<void> {
      co_await video.load(name);
      done = true;
    });
    // The clock moves on (for the pauses between "preparing" replies) only while no reply is on
    // its way: a loaded machine reading one slowly must not run out its deadline.
    for (int i = 0; i < 400 && !done; ++i) {
      loop.runUntil([&] { return done; }, 50ms);
      if (!done && clock.pendingTimers() > 0 && device.server().allAnswered()) clock.advance(2s);
    }
    ASSERT_TRUE(done);
  }
  std::string failure() const {
    auto* f = std::get_if<SegmentVideo::Failed>(&video.state());
    return f ? f->message : std::string("(not failed)");
  }
  std::set<std::string> cached() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(SegmentVideo::folder())) names.insert(e.path().filename().string());
    return names;
  }

  testing_support::TempFolder temp{"larkspire-clips-test"};
  SegmentVideo video{connection};
  std::string clip = makeClip(temp.path(), "mp4");
};

TEST_F(SegmentVideoTest, WaitsWhileTheDevicePreparesThenPlaysTheClip) {
  fake.setClip("2026-12-16--08-00--3", clip, 2);
  load("2026-12-16--08-00--3");
  auto* ready = std::get_if<SegmentVideo::Ready>(&video.state());
  ASSERT_TRUE(ready) << failure();
  EXPECT_TRUE(ready->player->isPlaying());
  EXPECT_EQ(readFile(ready->player->file()), clip);  // an MP4 of H.264 plays as it is
  EXPECT_EQ(requests("media/2026-12-16--08-00--3"), 3u);
  auto sent = device.requestsFor(recordings + "media/2026-12-16--08-00--3").front();
  EXPECT_EQ(sent.header("Authorization"), "Bearer device-token");

  video.stop();
  EXPECT_FALSE(ready->player->isPlaying());
  // A second load plays the cached clip with no request.
  load("2026-12-16--08-00--3");
  EXPECT_TRUE(std::holds_alternative<SegmentVideo::Ready>(video.state()));
  EXPECT_EQ(requests("media/2026-12-16--08-00--3"), 3u);
}

TEST_F(SegmentVideoTest, ALongClipShowsHowMuchOfItHasArrived) {
  const std::uint64_t size = 3u << 20;
  fake.setClip("long", std::string(size, 'v'), 0);
  testing_support::SlowLink link(device.port());
  connection.configure(device.address(), link.port(), "device-token");
  bool done = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await video.load("long");
    done = true;
  });
  link.grant(3u << 19);  // 1.5 MB
  const SegmentVideo::Loading* loading = nullptr;
  ASSERT_TRUE(loop.runUntil([&] {
    loading = std::get_if<SegmentVideo::Loading>(&video.state());
    return loading && loading->received >= (1u << 20);
  }));
  EXPECT_LE(loading->received, 3u << 19);
  EXPECT_EQ(loading->expected, size);
  link.grant(size);
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Another user who could write into the clip folder could hand the player their video.
TEST_F(SegmentVideoTest, TheClipCacheIsTheUsersOwnAndAnotherUsersFolderIsNeverUsed) {
  SegmentVideo::setFolder(std::nullopt);
  EXPECT_EQ(SegmentVideo::folder(), platform::appFolder(platform::AppFolder::cache) / "clips");
  SegmentVideo::setFolder(temp.path() / "clips");

  fake.setClip("s", clip);
  const mode_t old = ::umask(022);
  load("s");
  ::umask(old);
  ASSERT_TRUE(std::holds_alternative<SegmentVideo::Ready>(video.state())) << failure();
  EXPECT_EQ(modeOf(SegmentVideo::folder()), 0700u);
  EXPECT_EQ(modeOf(SegmentVideo::folder() / SegmentVideo::cacheName("s")), 0600u);

  if (!testing_support::canActAsOtherUser()) GTEST_SKIP() << "another user's folder needs root to make";
  const fs::path theirs = temp.path() / "theirs";
  fs::create_directories(theirs);
  std::ofstream(theirs / SegmentVideo::cacheName("t")) << "their video";
  for (const fs::path& p : {theirs, theirs / SegmentVideo::cacheName("t")}) {
    ASSERT_EQ(::chown(p.c_str(), testing_support::otherUser, testing_support::otherUser), 0);
  }
  SegmentVideo::setFolder(theirs);
  fake.setClip("t", clip);
  load("t");
  EXPECT_EQ(failure(), "The video could not be kept. The folder " + theirs.string() + " belongs to another user (" +
                           std::to_string(testing_support::otherUser) +
                           "), who could read or change what the app keeps there, so the app does not use it. Have it "
                           "moved aside (its owner or an administrator can), and try again.");
  EXPECT_EQ(requests("media/t"), 0u);
}

TEST_F(SegmentVideoTest, TheDeviceIsAskedForTheSegmentsOwnName) {
  const std::string name = "2026-12-16--08-00/a&b+c=d;e";
  fake.setClip(name, clip);
  load(name);
  ASSERT_TRUE(std::holds_alternative<SegmentVideo::Ready>(video.state())) << failure();
  EXPECT_EQ(device.requestsFor(recordings + "media/" + name).size(), 1u);
}

TEST_F(SegmentVideoTest, GivesUpAfterFifteenRepliesOfPreparing) {
  fake.setClip("s", clip, 100);
  load("s");
  EXPECT_EQ(failure(), "The zavod is still preparing this video. Try again in a moment.");
  EXPECT_EQ(requests("media/s"), 15u);
  EXPECT_TRUE(cached().empty());
}

TEST_F(SegmentVideoTest, FailuresReadAsThePersonSeesThemAndKeepNothing) {
  struct Case {
    Reply reply;
    std::string text;
  };
  Reply cut = Reply::text(200, std::string(5000, 'x'), "video/mp4");
  cut.cutAfter = 100;
  Reply huge = Reply::text(200, "x", "video/mp4");
  huge.headers.emplace_back("Content-Length", std::to_string((256ull << 20) + 1));
  huge.cutAfter = 1;
  std::vector<Case> cases = {
      {jsonReply(R"({"error":"No video for this segment."})", 404), "No video for this segment."},
      {Reply::text(500, "<html>oops</html>"), "The zavod answered 500."},
      {Reply::text(200, "", "video/mp4"), "The zavod sent an empty video."},
      {cut, "Can't reach the zavod: "},
      {huge, "This video is larger than 256 MiB."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    device.script("GET", recordings + "media/s", c.reply);
    load("s");
    EXPECT_THAT(failure(), ::testing::StartsWith(c.text));
    EXPECT_TRUE(cached().empty());
  }
  connection.clear();
  load("s");
  EXPECT_EQ(failure(), "Set the zavod address and token on the Drive tab.");
}

// A clip's download follows no redirect: wherever it points, the download fails in the app's
// words, nothing reaches the place it names, the device is asked once and nothing is kept.
TEST_F(SegmentVideoTest, ARedirectIsTheDownloadsFailureAndNothingGoesWhereItPoints) {
  fakes::FakeHttpServer elsewhere;
  for (const auto& redirect : testing_support::hostile::redirects(elsewhere)) {
    SCOPED_TRACE(std::to_string(redirect.status) + " to " + redirect.location);
    device.script("GET", recordings + "media/s", Reply::redirect(redirect.status, redirect.location));
    const std::size_t before = device.requests().size();
    load("s");
    EXPECT_EQ(failure(), "The zavod answered " + std::to_string(redirect.status) +
                             ", a redirect, which this app doesn't follow.");
    EXPECT_EQ(device.requests().size(), before + 1) << "the device was asked again";
    EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect was followed";
    EXPECT_TRUE(cached().empty());
  }
}

TEST_F(SegmentVideoTest, TheCacheKeepsTheNewestClipAndEveryClipAPlayerUses) {
  fake.setClip("a", clip);
  fake.setClip("b", clip);
  fake.setClip("c", clip);
  load("a");
  auto first = std::get<SegmentVideo::Ready>(video.state()).player;  // still held: still in use
  {
    std::ofstream(SegmentVideo::folder() / ".hidden") << "x";
    fs::create_directories(SegmentVideo::folder() / "sub" / "deeper");
  }
  SegmentVideo other{connection};
  bool done = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await other.load("b");
    done = true;
  });
  waitFor([&] { return done; });
  load("c");  // `video` lets go of a, which `first` still holds
  EXPECT_EQ(cached(), (std::set<std::string>{SegmentVideo::cacheName("a"), SegmentVideo::cacheName("b"),
                                             SegmentVideo::cacheName("c")}));
  first.reset();
  other.stop();
  SegmentVideo third{connection};
  fake.setClip("d", clip);
  done = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await third.load("d");
    done = true;
  });
  waitFor([&] { return done; });
  // a's player is gone; b's and c's players remain.
  EXPECT_EQ(cached(), (std::set<std::string>{SegmentVideo::cacheName("b"), SegmentVideo::cacheName("c"),
                                             SegmentVideo::cacheName("d")}));
}

TEST(SegmentClipNames, AreDistinctSafeAndBounded) {
  std::set<std::string> names;
  const std::vector<std::string> segments = {"a/b", "a_b", "a%2Fb", ".", "..", "a b", "é", std::string("a\0b", 3),
                                             std::string(300, 'x'), "s-x", "h-x"};
  for (const auto& s : segments) {
    std::string name = SegmentVideo::cacheName(s);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_LE(name.size(), 210u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name.front(), '.');
  }
  EXPECT_EQ(SegmentVideo::cacheName("2026-12-16--08-00--3"), "s-2026-12-16--08-00--3.mp4");
  EXPECT_EQ(SegmentVideo::cacheName("a/b"), "s-a%2Fb.mp4");
  EXPECT_THAT(SegmentVideo::cacheName(std::string("a\0b", 3)), ::testing::StartsWith("h-"));
  EXPECT_THAT(SegmentVideo::cacheName(std::string(300, 'x')), ::testing::StartsWith("h-"));

  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"route/seg--1", "route/seg--1"},
      {"../../v1/status", "%2E%2E/%2E%2E/v1/status"},
      {"a/./b?c#d e", "a/%2E/b%3Fc%23d%20e"},
      {"a&b+c=d;e", "a&b+c=d;e"},  // a segment may hold sub-delimiters as they are
      {"!$'()*,:@~._-", "!$'()*,:@~._-"},
      {"...", "..."},  // only "." and ".." whole are dot segments
      {"50%/[x]\"|é", "50%25/%5Bx%5D%22%7C%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SegmentVideo::mediaPath(c.name), c.path) << c.name;
}

TEST(SegmentClipPlayable, AnMp4OfH264PlaysAsItIsAndATransportStreamGetsAPlayableCopy) {
  testing_support::TempFolder temp{"larkspire-clips-test"};
  fs::path mp4 = temp.path() / "clip.mp4";
  std::ofstream(mp4, std::ios::binary) << makeClip(temp.path(), "mp4");
  EXPECT_EQ(SegmentVideo::playable(mp4), mp4);

  fs::path ts = temp.path() / "ts-clip.mp4";  // named as the cache names it, whatever it holds
  std::ofstream(ts, std::ios::binary) << makeClip(temp.path(), "ts");
  fs::path copy = SegmentVideo::playable(ts);
  EXPECT_NE(copy, ts);
  EXPECT_EQ(readFile(copy).substr(4, 4), "ftyp");
  EXPECT_EQ(SegmentVideo::playable(ts), copy);  // made once

  fs::path junk = temp.path() / "junk.mp4";
  std::ofstream(junk, std::ios::binary) << "not a video at all";
  EXPECT_THROW(SegmentVideo::playable(junk), std::runtime_error);
  EXPECT_THROW(SegmentVideo::playable(ts.replace_filename("x.mp4"), "/nonexistent/ffmpeg"), std::runtime_error);
}

}  // namespace
}  // namespace larkspire::car
