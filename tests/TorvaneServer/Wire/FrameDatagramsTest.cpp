/*
 * Checks how frames cut into UDP datagrams are put together again, and which datagrams are
 * refused. Most tests write a datagram into the channel's scratch buffer and hand it to take()
 * with a made-up sender, so order, loss and forgery need no network. A channel takes nothing until
 * renew() arms it with a nonzero token; from then on it builds one frame at a time, with rising
 * sequence numbers. The last test sends real datagrams over loopback and collects the frame with
 * read().
 */
#include "TorvaneServer/Wire/FrameDatagrams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/Logger.h"
#include "support/ServerLogCapture.h"

namespace torvane::server {
namespace {

// Kept in network byte order, as sockaddr_in holds it, so the same values serve take(), open() and
// bind().
const std::uint32_t zavod = htonl(INADDR_LOOPBACK);          // 127.0.0.1
const std::uint32_t stranger = htonl(INADDR_LOOPBACK + 1);   // 127.0.0.2

// Feeds datagrams straight to take(), as read() would after recvfrom.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = FrameDatagrams::open(zavod, zavod);
    ASSERT_TRUE(channel);
  }

  // Writes one datagram: five 32-bit words (magic, token, seq, offset, total), then the piece from
  // byte 20. The token defaults to the channel's current one, so a test names a token just to get
  // it wrong. The frame is copied out, so a result can be kept across later calls. The piece must
  // fit the scratch buffer, as its size is not checked here.
  std::optional<std::vector<std::uint8_t>> give(std::uint32_t seq, std::uint32_t offset, std::uint32_t total,
                                                std::vector<std::uint8_t> chunk, std::uint32_t from = zavod,
                                                std::optional<std::uint32_t> token = std::nullopt) {
    std::uint8_t* d = channel->scratch();
    Wire::putU32(d, Wire::datagramMagic);
    Wire::putU32(d + 4, token.value_or(channel->token()));
    Wire::putU32(d + 8, seq);
    Wire::putU32(d + 12, offset);
    Wire::putU32(d + 16, total);
    std::memcpy(d + 20, chunk.data(), chunk.size());
    auto frame = channel->take(20 + static_cast<std::int64_t>(chunk.size()), from);
    if (!frame) return std::nullopt;
    return std::vector<std::uint8_t>(frame->begin(), frame->end());
  }

  static std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

  std::unique_ptr<FrameDatagrams> channel;
};

// The datagrams carry token 0, which would equal the token of an unarmed channel. Zero must
// therefore be refused as such, not merely compared, even after renew(0).
TEST_F(Channel, UnarmedAndZeroTokenIgnoreEverything) {
  EXPECT_EQ(give(1, 0, 32, filled(32, 1), zavod, 0), std::nullopt);
  channel->renew(0);
  EXPECT_EQ(give(1, 0, 32, filled(32, 1), zavod, 0), std::nullopt);
  EXPECT_EQ(channel->completed(), 0);
}

// The refused rows come first and the good datagram last, on the same channel: it completes at
// once, so none of them used up seq 1 or left a piece behind. The limits are tried from just
// outside: 31 where 32 is the least, 16777217 where 16 MiB is the most, and 30 + 3 = 33 in a frame
// of 32.
TEST_F(Channel, AcceptanceTable) {
  channel->renew(77);
  EXPECT_EQ(give(1, 0, 32, filled(32, 1), stranger), std::nullopt);      // foreign address
  EXPECT_EQ(give(1, 0, 32, filled(32, 1), zavod, 78), std::nullopt);     // wrong token
  EXPECT_EQ(give(1, 0, 31, filled(31, 1)), std::nullopt);                // total below a header
  EXPECT_EQ(give(1, 0, 16777217, filled(10, 1)), std::nullopt);          // total over the cap
  EXPECT_EQ(give(1, 30, 32, filled(3, 1)), std::nullopt);                // piece runs past total
  EXPECT_EQ(give(0, 0, 32, filled(32, 1)), std::nullopt);                // seq not above done
  EXPECT_EQ(channel->take(20, zavod), std::nullopt);                     // header only
  EXPECT_EQ(give(1, 0, 32, filled(32, 1)), filled(32, 1));               // exactly total
  EXPECT_EQ(channel->completed(), 1);
}

// Four pieces of 10 arrive at offsets 20, 0, 10 and 30, and the frame comes back with the fourth.
// The repeat of offset 0 carries nines while the result begins with ones: the first copy is the
// one that stays.
TEST_F(Channel, PiecesInAnyOrderAndRepeatsIgnored) {
  channel->renew(5);
  EXPECT_EQ(give(3, 20, 40, filled(10, 3)), std::nullopt);
  EXPECT_EQ(give(3, 0, 40, filled(10, 1)), std::nullopt);
  EXPECT_EQ(give(3, 0, 40, filled(10, 9)), std::nullopt);  // repeat of piece 0
  auto done = give(3, 10, 40, filled(10, 2));
  EXPECT_EQ(done, std::nullopt);
  auto last = give(3, 30, 40, filled(10, 4));
  ASSERT_TRUE(last);
  std::vector<std::uint8_t> expected;
  for (std::uint8_t v : {1, 2, 3, 4}) expected.insert(expected.end(), 10, v);
  EXPECT_EQ(*last, expected);
  EXPECT_EQ(give(3, 0, 40, filled(40, 7)), std::nullopt);  // completed frame's seq is done
}

// Completeness depends on which bytes are covered, not on how many came. Bytes 0 to 19 and 10 to
// 29 add up to 40, yet 30 to 39 are still missing.
TEST_F(Channel, OverlapsAndGapsNeverCompleteAFrame) {
  channel->renew(5);
  // Overlapping pieces whose byte counts add up to the total, leaving a gap at the end.
  EXPECT_EQ(give(1, 0, 40, filled(20, 1)), std::nullopt);
  EXPECT_EQ(give(1, 10, 40, filled(20, 2)), std::nullopt);
  EXPECT_EQ(give(1, 5, 40, filled(1, 2)), std::nullopt);
  // Filling the real gap completes it, with no byte from the refused pieces.
  auto frame = give(1, 20, 40, filled(20, 3));
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::vector<std::uint8_t>(frame->begin(), frame->begin() + 20), filled(20, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(frame->begin() + 20, frame->end()), filled(20, 3));
}

// Seq 5 arrives while seq 4 has 20 of its 40 bytes, so 4 is given up and counted once. The
// datagram claiming a total of 41 fits its own claim (20 + 21) but disagrees with the open frame,
// and must leave it intact for the last piece.
TEST_F(Channel, NewerFrameAbandonsTheOpenOne) {
  channel->renew(5);
  EXPECT_EQ(give(4, 0, 40, filled(20, 4)), std::nullopt);
  EXPECT_EQ(give(5, 0, 40, filled(20, 5)), std::nullopt);
  EXPECT_EQ(channel->dropped(), 1);
  EXPECT_EQ(give(4, 20, 40, filled(20, 4)), std::nullopt);  // straggler: ignored, not counted
  EXPECT_EQ(channel->dropped(), 1);
  EXPECT_EQ(give(5, 20, 41, filled(21, 5)), std::nullopt);  // another total: ignored
  EXPECT_TRUE(give(5, 20, 40, filled(20, 5)));
}

// Sequence numbers are compared as plain unsigned values. After 0xFFFFFFFF nothing is higher, so
// the channel stays silent until renew() starts the count afresh.
TEST_F(Channel, NoWrapAroundUntilRenewed) {
  channel->renew(5);
  EXPECT_TRUE(give(0xFFFFFFFFu, 0, 32, filled(32, 1)));
  EXPECT_EQ(give(1, 0, 32, filled(32, 1)), std::nullopt);
  channel->renew(6);
  EXPECT_TRUE(give(1, 0, 32, filled(32, 1)));
}

TEST_F(Channel, LargeFramesGrowTheBuffer) {
  channel->renew(5);
  const std::uint32_t total = 600000;
  std::optional<std::vector<std::uint8_t>> frame;
  // Ten pieces of 60000. Each turn overwrites the result, so what is left to check is the answer
  // to the last piece, at offset 540000.
  for (std::uint32_t offset = 0; offset < total; offset += 60000) frame = give(1, offset, total, filled(60000, 8));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), total);
}

TEST_F(Channel, SummaryLineOnceAtClose) {
  platform::LogCapture capture;
  testing_support::ServerLogCapture serverLog;
  channel->renew(5);
  // This channel received nothing, so closing it logs nothing.
  channel->close();
  channel->close();
  EXPECT_TRUE(capture.entries().empty());

  auto other = FrameDatagrams::open(zavod, zavod);
  channel = std::move(other);
  channel->renew(5);
  EXPECT_TRUE(give(1, 0, 32, filled(32, 1)));
  EXPECT_EQ(give(2, 0, 40, filled(20, 1)), std::nullopt);
  // Seq 3 pushes out the half-finished seq 2, which is the one drop in the summary. Seq 3 is
  // itself unfinished at close and is not counted.
  EXPECT_EQ(give(3, 0, 40, filled(20, 1)), std::nullopt);
  channel->close();
  channel->close();
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "session");
  EXPECT_EQ(entries[0].message, "frames as datagrams: 1 whole, 1 dropped incomplete (receive buffer " +
                                    std::to_string(channel->receiveBuffer() / 1024) + " KB)");
  // The same message must reach both the platform's log and the server's own.
  EXPECT_EQ(serverLog.lines(), std::vector<std::string>{"INFO session: " + entries[0].message});
}

TEST(FrameDatagramsOverLoopback, ForeignSendersAreIgnored) {
  auto channel = FrameDatagrams::open(zavod, zavod);
  ASSERT_TRUE(channel);
  std::uint32_t token = channel->renew();
  EXPECT_NE(token, 0u);
  // Sends a whole 32-byte frame as seq 1 with the right token, so the two calls differ in source
  // address and fill alone. The source port is left to the kernel.
  auto send = [&](std::uint32_t from, std::uint8_t fill) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = from;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    std::vector<std::uint8_t> d(20 + 32, fill);
    Wire::putU32(d.data(), Wire::datagramMagic);
    Wire::putU32(d.data() + 4, token);
    Wire::putU32(d.data() + 8, 1);
    Wire::putU32(d.data() + 12, 0);
    Wire::putU32(d.data() + 16, 32);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(channel->port());
    target.sin_addr.s_addr = zavod;
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    ::close(fd);
  };
  // The stranger goes first: were its frame taken, the result would hold ones and seq 1 would
  // already be done when the zavod's arrives.
  send(stranger, 1);
  send(zavod, 2);
  std::optional<Bytes> frame;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // read() may come back empty before the datagram is there, so it is polled, with a deadline to
  // keep a lost datagram from hanging the test.
  while (!(frame = channel->read()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)[0], 2);
  EXPECT_EQ(channel->read(), std::nullopt);
}

}  // namespace
}  // namespace torvane::server
