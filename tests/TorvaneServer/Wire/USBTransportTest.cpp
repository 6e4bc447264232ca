/*
 * Runs USBTransport over in-memory bulk pipes that record writes and serve reads from a queue of
 * packets. Received frames sit on a 16384-byte grid with filler behind them, while a sent frame
 * gets at most one pad byte. The transmit buffer and send lock live in a LinkBuffers object that
 * can be passed on to the next link over the same pipes. A bad header marks a link as desynced: it
 * then refuses to receive, and closing it first reads away what is left, unless it was shut down.
 */
#include "TorvaneServer/Wire/USBTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "WireTestSupport.h"

namespace torvane::server {
namespace {

using testing::bytesOf;
using testing::frame;

// In-memory bulk pipes: reads come from a queue of packets (a read takes at most one packet,
// possibly short), writes are recorded. shutdown() wakes a blocked read with an error.
class MemoryPipes final : public BulkPipes {
 public:
  std::int64_t read(std::uint8_t* into, std::int64_t count, double timeout) override {
    std::unique_lock lock(mutex_);
    reads += 1;
    // A positive timeout ends in a zero return when the pipe stays quiet, which is how a drain
    // finds its end. Zero or less means waiting without a limit.
    if (timeout > 0) {
      changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return !packets_.empty() || stopped_; });
    } else {
      changed_.wait(lock, [&] { return !packets_.empty() || stopped_ || failNext; });
    }
    // Checked before the queue, so a shutdown fails the read even while packets are still waiting.
    if (stopped_) throw LinkError::closed("transfer aborted");
    if (failNext) throw LinkError::closed("pipe error");
    if (packets_.empty()) return 0;
    auto& packet = packets_.front();
    auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(packet.size()));
    std::memcpy(into, packet.data(), static_cast<std::size_t>(n));
    // What did not fit stays at the front of the queue for the next read.
    packet.erase(packet.begin(), packet.begin() + n);
    if (packet.empty()) packets_.pop_front();
    return n;
  }
  std::int64_t write(const std::uint8_t* from, std::int64_t count, double timeout) override {
    EXPECT_EQ(timeout, USBTransport::writeTimeout);
    std::lock_guard lock(mutex_);
    // A limit of zero plays a peer that has gone away: the write returns no progress instead of
    // throwing.
    if (writeLimit == 0) return 0;
    auto n = std::min(count, writeLimit);
    written.insert(written.end(), from, from + n);
    writes += 1;
    return n;
  }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  void close() override { closes += 1; }

  void push(std::vector<std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
    changed_.notify_all();
  }

  std::vector<std::uint8_t> written;
  std::int64_t writeLimit = 1 << 30;
  int writes = 0;
  int reads = 0;
  int closes = 0;
  bool failNext = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> packets_;
  bool stopped_ = false;
};

std::string text(Bytes b) { return std::string(b.begin(), b.end()); }

std::string recvFailure(USBTransport& link) {
  try {
    link.recv();
  } catch (const LinkError& e) {
    return e.what();
  }
  return "(received)";
}

TEST(USBTransport, GadgetPad) {
  // The pad is the distance to the next multiple of 16384: 32 needs 16352, and 16385 needs 16383
  // to reach 32768. Zero and exact multiples need none.
  EXPECT_EQ(USBTransport::gadgetPad(32), 16352);
  EXPECT_EQ(USBTransport::gadgetPad(16384), 0);
  EXPECT_EQ(USBTransport::gadgetPad(16385), 16383);
  EXPECT_EQ(USBTransport::gadgetPad(0), 0);
}

TEST(USBTransport, DefaultsAndClosing) {
  auto pipes = std::make_shared<MemoryPipes>();
  {
    USBTransport link(pipes);
    EXPECT_EQ(link.peer(), "usb");
    EXPECT_EQ(link.medium(), LinkMedium::usb);
    EXPECT_FALSE(link.connectsOnOpen());
    EXPECT_EQ(link.offerDatagrams(), std::nullopt);
    link.close();
    EXPECT_EQ(pipes->closes, 1);
  }
  // The destructor closes the pipes again after the explicit close(), so a pipe can see close()
  // twice.
  EXPECT_EQ(pipes->closes, 2);
}

TEST(USBTransport, ReceivesOnTheGridThroughShortReads) {
  auto pipes = std::make_shared<MemoryPipes>();
  // Header and payload take 32 + 100 = 132 bytes, and filler brings the frame to 16384; the second
  // frame has 32 + 4 = 36.
  auto first = frame(8, 1, 0, std::vector<std::uint8_t>(100, 5), 16384 - 132);
  auto second = frame(16, 2, 0, bytesOf("pong"), 16384 - 36);
  // Delivered in odd-sized packets, some crossing the frame boundary.
  std::vector<std::uint8_t> all = first;
  all.insert(all.end(), second.begin(), second.end());
  // The third packet covers bytes 14000 to 20999 and so crosses the boundary at 16384. The end of
  // one frame and the start of the next come in one packet, and neither may be lost.
  for (std::size_t at = 0; at < all.size(); at += 7000) {
    pipes->push(std::vector<std::uint8_t>(all.begin() + at, all.begin() + std::min(all.size(), at + 7000)));
  }
  USBTransport link(pipes);
  EXPECT_EQ(link.recv().payload.size(), 100u);
  Message m = link.recv();
  EXPECT_EQ(m.msgType, 16);
  EXPECT_EQ(text(m.payload), "pong");
}

TEST(USBTransport, SendsOneContiguousBuffer) {
  auto pipes = std::make_shared<MemoryPipes>();
  USBTransport link(pipes);
  std::vector<std::uint8_t> p480(480, 1), p481(481, 2);
  link.send(Wire::Msg::inferResp, 1, {Bytes(p480)}, {});
  // 32 + 480 is 512, an exact multiple of 512, so one zero byte is added.
  EXPECT_EQ(pipes->written.size(), 513u);
  EXPECT_EQ(Wire::unpackHeader(pipes->written.data()).flags, Wire::Flag::paddedBit);
  EXPECT_EQ(pipes->written.back(), 0);
  pipes->written.clear();
  // Also 513 bytes, but these are 32 of header and 481 of payload. Only the flag tells this frame
  // from the padded one. The empty part in the middle adds nothing.
  link.send(Wire::Msg::inferResp, 2, {Bytes(p481).first(200), Bytes(), Bytes(p481).subspan(200)}, {});
  EXPECT_EQ(pipes->written.size(), 513u);
  EXPECT_EQ(Wire::unpackHeader(pipes->written.data()).flags, 0u);
  pipes->written.clear();
  link.send(Wire::Msg::ping, 3, {}, {});
  EXPECT_EQ(pipes->written.size(), 32u);

  // A pipe that takes a little at a time still gets the whole frame, in order.
  pipes->written.clear();
  // The 513 bytes now take six writes, five of 100 and one of 13, each starting where the last one
  // stopped.
  pipes->writeLimit = 100;
  link.send(Wire::Msg::inferResp, 4, {Bytes(p481)}, {});
  EXPECT_EQ(pipes->written.size(), 513u);
  EXPECT_EQ(pipes->written[512], 2);
}

TEST(USBTransport, ZeroByteWriteEndsTheSendAndFreesTheLock) {
  auto pipes = std::make_shared<MemoryPipes>();
  auto buffers = std::make_shared<LinkBuffers>();
  USBTransport link(pipes, "usb", LinkMedium::usb, buffers);
  // A write of zero bytes has to end the send; trying again would loop for as long as the pipe
  // takes nothing.
  pipes->writeLimit = 0;
  try {
    link.send(Wire::Msg::ping, 1, {}, {});
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "peer went away during send");
  }
  // The lock is shared through the buffers, so one left held by the failed send would block later
  // senders, including those of a new link.
  EXPECT_TRUE(buffers->sendLock().try_lock());
  buffers->sendLock().unlock();
}

TEST(USBTransport, TransmitBufferGrowsAndStays) {
  auto pipes = std::make_shared<MemoryPipes>();
  auto buffers = std::make_shared<LinkBuffers>();
  USBTransport link(pipes, "usb", LinkMedium::usb, buffers);
  std::vector<std::uint8_t> big(1048576 + 10, 3);
  // The frame has 1048576 + 10 + 32 = 1048618 bytes, just over 1 MiB, and the buffer ends up at 2
  // MiB.
  link.send(Wire::Msg::uploadChunk, 1, {Bytes(big)}, {});
  EXPECT_EQ(buffers->sendCapacity(), 2 * 1048576);
  std::vector<std::uint8_t> block(1 << 20, 0);
  std::vector<Bytes> parts(4097, Bytes(block));
  EXPECT_THROW(link.send(Wire::Msg::uploadChunk, 2, parts, {}), PayloadTooLong);
  // The oversized message is refused before the buffer grows for it, so the capacity is unchanged.
  EXPECT_EQ(buffers->sendCapacity(), 2 * 1048576);
}

TEST(USBTransport, PipeFailuresPassThroughWithoutLatching) {
  auto pipes = std::make_shared<MemoryPipes>();
  USBTransport link(pipes);
  pipes->failNext = true;
  EXPECT_THROW(link.recv(), LinkError);
  // An error from the pipe says nothing about framing, so it does not mark the link as desynced.
  EXPECT_FALSE(link.desynced());
}

TEST(USBTransport, ShutdownFromAnotherThreadEndsRecvAndSkipsTheDrain) {
  auto pipes = std::make_shared<MemoryPipes>();
  USBTransport link(pipes);
  // This is 33 bytes, enough for a whole 32-byte header, so recv() fails on the magic instead of
  // waiting for more.
  pipes->push(bytesOf("HTTP/1.1 400 Bad Request\r\n\r\n....."));
  EXPECT_THROW(link.recv(), LinkError);
  EXPECT_TRUE(link.desynced());
  // Once desynced, the link answers with its own error instead of looking for a header in the
  // bytes that follow.
  std::thread reader([&] { EXPECT_EQ(recvFailure(link), "stream desynced; the link must be reopened"); });
  reader.join();
  std::thread stopper([&] { link.shutdown(); });
  stopper.join();
  int readsBefore = pipes->reads;
  link.close();
  EXPECT_EQ(pipes->reads, readsBefore);  // no drain after a shutdown
}

TEST(USBTransport, BlockedRecvEndsOnShutdown) {
  auto pipes = std::make_shared<MemoryPipes>();
  USBTransport link(pipes);
  std::string failure;
  std::thread reader([&] { failure = recvFailure(link); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  link.shutdown();
  reader.join();
  // The text is the pipe's own, passed on unchanged.
  EXPECT_EQ(failure, "transfer aborted");
}

TEST(USBTransport, DesyncedLinkDrainsUntilQuietAndANewLinkStartsClean) {
  auto pipes = std::make_shared<MemoryPipes>();
  auto buffers = std::make_shared<LinkBuffers>();
  USBTransport link(pipes, "usb", LinkMedium::usb, buffers);
  pipes->push(bytesOf("garbage that is not a frame header at all!!"));
  EXPECT_THROW(link.recv(), LinkError);
  ASSERT_TRUE(link.desynced());
  pipes->push(std::vector<std::uint8_t>(1000, 1));
  // Reads and discards until the pipe stays silent for 0.05 seconds; the 1000 queued bytes go this
  // way.
  link.drain(0.05);  // the close path with a short quiet time
  EXPECT_GE(pipes->reads, 2);

  // The desynced mark belongs to the link, not to the pipes or shared buffers, so a new link over
  // both begins unmarked. Leftover bytes would make its first header fail.
  USBTransport next(pipes, "usb", LinkMedium::usb, buffers);
  EXPECT_FALSE(next.desynced());
  pipes->push(frame(15, 9, 0, {}, 16384 - 32));
  EXPECT_EQ(next.recv().seq, 9u);
}

}  // namespace
}  // namespace torvane::server
