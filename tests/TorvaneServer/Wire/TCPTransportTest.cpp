/*
 * Exercises framed messages over real loopback sockets. A listener on port 0 takes a port picked
 * by the kernel, a client dials it, and accept() returns the other end; where exact bytes matter,
 * a raw socket stands in for the client. The closing tests block one thread in recv() or accept(),
 * end the call from another thread and look at how it came back. The datagram tests change a
 * setting shared by the whole process, so their fixture sets it before each test and sets it again
 * afterwards.
 */
#include "TorvaneServer/Wire/TCPTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "TorvaneServer/Wire/TCPListener.h"
#include "WireTestSupport.h"

namespace torvane::server {
namespace {

using namespace std::chrono_literals;
using testing::bytesOf;
using testing::frame;

// A raw TCP client on loopback, for reading and writing exact bytes.
struct RawClient {
  int fd = -1;
  explicit RawClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawClient() { ::close(fd); }
  // One read() can return part of what was asked, so this loops. End of stream or an error ends it
  // early, and the caller sees that in the size of the result.
  std::vector<std::uint8_t> readExactly(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  void write(const std::vector<std::uint8_t>& bytes) {
    // A failed ASSERT returns from this function only; the calling test carries on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// Members are built in order, and the order is the handshake: the listener must exist before the
// client dials. The kernel completes the connection in the listen queue, so connect() can return
// on this same thread before accept() is called.
struct Loopback {
  TCPListener listener{"127.0.0.1", 0};
  std::shared_ptr<TCPTransport> client = TCPTransport::connect("127.0.0.1", listener.port(), 1.0);
  std::shared_ptr<TCPTransport> server = listener.accept();
};

std::string text(Bytes b) { return std::string(b.begin(), b.end()); }

// The marker returned when nothing is thrown differs from the error texts, so comparing the result
// also catches a call that should have failed and did not.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(TCPTransport, RoundTripOverLoopback) {
  Loopback link;
  ASSERT_TRUE(link.server);
  EXPECT_NE(link.listener.port(), 0);
  EXPECT_EQ(link.client->peer(), "127.0.0.1:" + std::to_string(link.listener.port()));
  EXPECT_TRUE(link.server->peer().starts_with("127.0.0.1:"));
  EXPECT_EQ(link.server->medium(), LinkMedium::tcp);
  EXPECT_TRUE(link.server->connectsOnOpen());
  auto hello = bytesOf("hello");
  auto world = bytesOf(" world");
  // The payload is given in three parts, the middle one empty, and must arrive joined as one.
  link.client->send(Wire::Msg::helloReq, 7, {Bytes(hello), Bytes(), Bytes(world)}, Wire::Flag::wantState());
  Message m = link.server->recv();
  EXPECT_EQ(m.msgType, 1);
  EXPECT_EQ(m.seq, 7u);
  EXPECT_EQ(m.flags, Wire::Flag::wantStateBit);
  EXPECT_EQ(text(m.payload), "hello world");
  link.server->sendJSON(Wire::Msg::helloResp, 8, platform::json::Value::parse(R"({"frame_port":1})"));
  EXPECT_EQ(text(link.client->recv().payload), "{\"frame_port\":1}");
}

TEST(TCPTransport, PaddedFramesGoldenBytes) {
  TCPListener listener("127.0.0.1", 0);
  RawClient raw(listener.port());
  auto server = listener.accept();
  // With the 32-byte header these make 512 and 1024 bytes, exact multiples of 512, so one zero
  // byte follows and the padded flag is set. The length field still counts the payload alone.
  for (std::size_t length : {480u, 992u}) {
    std::vector<std::uint8_t> payload(length, 0x5A);
    server->send(Wire::Msg::inferResp, 3, {Bytes(payload)}, {});
    auto bytes = raw.readExactly(32 + length + 1);
    ASSERT_EQ(bytes.size(), 32 + length + 1);
    auto header = Wire::unpackHeader(bytes.data());
    EXPECT_EQ(header.flags, Wire::Flag::paddedBit);
    EXPECT_EQ(header.length, length);
    EXPECT_EQ(bytes.back(), 0);
  }
  // 32 + 481 is 513, not a multiple of 512, so there is no extra byte and the flag stays clear.
  std::vector<std::uint8_t> odd(481, 1);
  server->send(Wire::Msg::inferResp, 4, {Bytes(odd)}, {});
  auto bytes = raw.readExactly(32 + 481);
  EXPECT_EQ(Wire::unpackHeader(bytes.data()).flags, 0u);

  // The server reads a padded frame from the peer and the next frame right after the pad byte.
  auto response = Wire::inferResp(1, Wire::Status::ok, 2, 3, 4);
  std::vector<std::uint8_t> stream = frame(8, 1, Wire::Flag::paddedBit, std::vector<std::uint8_t>(480, 9), 1);
  auto second = frame(9, 2, 0, response);
  stream.insert(stream.end(), second.begin(), second.end());
  // Both frames leave in one write. If the reader did not consume the pad byte, the second header
  // would start one byte early and fail the magic check.
  raw.write(stream);
  EXPECT_EQ(server->recv().payload.size(), 480u);
  Message next = server->recv();
  EXPECT_EQ(next.seq, 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(next.payload.begin(), next.payload.end()), response);
}

TEST(TCPTransport, ShutdownFromAnotherThreadEndsABlockedRecv) {
  Loopback link;
  std::string failure;
  std::thread reader([&] { failure = failureOf([&] { link.server->recv(); }); });
  // Gives the reader time to block, so that shutdown() has a waiting recv() to wake.
  std::this_thread::sleep_for(50ms);
  link.server->shutdown();
  reader.join();
  EXPECT_EQ(failure, "peer closed the connection");
  // Closing after a shutdown, shutting down after a close and closing twice must all return
  // without an error.
  link.server->close();
  link.server->shutdown();
  link.server->close();
}

TEST(TCPTransport, CloseFromAnotherThreadThenNothingTouchesTheDescriptor) {
  Loopback link;
  std::string failure;
  // The kernel's thread id, which names this thread's directory under /proc; zero means the reader
  // has not started yet.
  std::atomic<pid_t> readerTid{0};
  std::thread reader([&] {
    readerTid = ::gettid();
    failure = failureOf([&] { link.server->recv(); });
  });
  // Close only once the reader sleeps in recv(), however loaded the machine is.
  auto asleep = [&] {
    pid_t tid = readerTid;
    if (tid == 0) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself contain one, so the search starts from
    // the last. The state letter is two characters further on, and S means an interruptible sleep.
    auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
  };
  // Gives up polling after ten seconds and goes on, so a reader that is not seen asleep cannot
  // hang the test here.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !asleep() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  // The state letter does not tell where the thread sleeps, so this leaves it a little more time
  // to reach the read.
  std::this_thread::sleep_for(20ms);
  link.server->close();
  reader.join();
  EXPECT_EQ(failure, "peer closed the connection");

  // A descriptor opened now may reuse the number; the closed link must leave it alone.
  int pair[2];
  // The kernel hands out the lowest free descriptor number, which makes reuse likely. The pair is
  // non-blocking so that the reads below return -1 at once when nothing was written, instead of
  // hanging.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  auto payload = bytesOf("stray");
  // The text differs from the one the blocked reader got: calls made after close() are refused by
  // the link itself.
  EXPECT_EQ(failureOf([&] { link.server->send(Wire::Msg::ping, 1, {Bytes(payload)}, {}); }), "the link was closed");
  EXPECT_EQ(failureOf([&] { link.server->recv(); }), "the link was closed");
  EXPECT_EQ(link.server->offerDatagrams().has_value(), false);
  char c;
  // Bytes written to one end of a pair come out at the other, so both ends are checked for a stray
  // write.
  EXPECT_EQ(::read(pair[0], &c, 1), -1);
  EXPECT_EQ(::read(pair[1], &c, 1), -1);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(TCPTransport, PeerGoingAwayIsAClosedLink) {
  Loopback link;
  link.client->close();
  EXPECT_EQ(failureOf([&] { link.server->recv(); }), "peer closed the connection");
  std::vector<std::uint8_t> big(1 << 20, 1);
  std::string failure;
  // The first sends may succeed, because the kernel buffers data until it learns that the peer is
  // gone. Sending 1 MiB at a time, up to 50 times, makes the failure show.
  for (int i = 0; i < 50 && failure.empty(); ++i) {
    try {
      link.server->send(Wire::Msg::ping, 1, {Bytes(big)}, {});
    } catch (const LinkError& e) {
      EXPECT_EQ(e.kind(), LinkError::Kind::closed);
      failure = e.what();
    }
  }
  // Only the start is compared, since the system's reason can be a broken pipe or a connection
  // reset, depending on timing.
  EXPECT_TRUE(failure.starts_with("send failed: ")) << failure;
}

TEST(TCPTransport, ConcurrentSendersNeverInterleave) {
  Loopback link;
  constexpr int threads = 4, perThread = 40;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // Each message gets its own number, and its low byte fills the payload: thread 2, message
        // 5 has seq 2005 and is filled with 213. A payload mixed from two messages would then show
        // a foreign byte.
        std::uint32_t seq = static_cast<std::uint32_t>(t * 1000 + i);
        // Sizes run from 100 bytes up to 38983 for the last message of a thread.
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(100 + 997 * i % 70000), static_cast<std::uint8_t>(seq));
        // Two parts per message, so a sender that let go of the link between parts would be
        // caught.
        link.client->send(Wire::Msg::inferReq, seq, {Bytes(payload).first(payload.size() / 2),
                                                     Bytes(payload).subspan(payload.size() / 2)}, {});
      }
    });
  }
  // Receives while the senders are still running. Joining them first could hang, with the socket
  // buffers full and nobody reading.
  for (int n = 0; n < threads * perThread; ++n) {
    Message m = link.server->recv();
    for (auto b : m.payload) ASSERT_EQ(b, static_cast<std::uint8_t>(m.seq));
  }
  for (auto& s : senders) s.join();
}

TEST(TCPTransport, PayloadOverFourGiBIsRefusedNotCut) {
  Loopback link;
  std::vector<std::uint8_t> block(1 << 20, 0);
  // 4097 views of one 1 MiB block pass the 32-bit length limit without using 4 GiB of memory. Cut
  // to 32 bits, this length would read as just 1 MiB.
  std::vector<Bytes> parts(4097, Bytes(block));
  EXPECT_THROW(link.client->send(Wire::Msg::uploadChunk, 1, parts, {}), PayloadTooLong);
  // A whole frame arriving next shows that the refused send left no partial header or payload on
  // the stream.
  auto ok = bytesOf("still framed");
  link.client->send(Wire::Msg::ping, 2, {Bytes(ok)}, {});
  EXPECT_EQ(text(link.server->recv().payload), "still framed");
}

TEST(TCPTransport, DialFailures) {
  std::uint16_t port;
  {
    // Takes a free port and gives it back at the end of the scope, so the dials below meet a port
    // with no listener.
    TCPListener closed("127.0.0.1", 0);
    port = closed.port();
  }
  std::string target = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(failureOf([&] { TCPTransport::connect("127.0.0.1", port, 1.0); }),
            "could not connect to " + target + ": Connection refused");
  EXPECT_EQ(failureOf([&] { TCPTransport::connect("127.0.0.1", port, std::nullopt); }),
            "could not connect to " + target + ": Connection refused");
  // Even with a tenth of a millisecond allowed, a refusal on loopback must be reported as a
  // refusal and not as a timeout.
  EXPECT_EQ(failureOf([&] { TCPTransport::connect("127.0.0.1", port, 0.0001); }),
            "could not connect to " + target + ": Connection refused");
  // Only the start is compared, because the reason depends on the machine's resolver and network.
  EXPECT_TRUE(failureOf([&] { TCPTransport::connect("zavod.local", 5599, 1.0); }).starts_with("could not connect to zavod.local:5599: "));
}

TEST(TCPListener, SecondListenerOnTheSamePortFails) {
  TCPListener first("127.0.0.1", 0);
  // The port was picked by the kernel, so it is read back from the first listener, which is still
  // open.
  EXPECT_EQ(failureOf([&] { TCPListener second("127.0.0.1", first.port()); }),
            "could not listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
}

TEST(TCPListener, CloseFromAnotherThreadStopsAccept) {
  TCPListener listener("127.0.0.1", 0);
  std::atomic<bool> returned = false;
  std::shared_ptr<TCPTransport> accepted;
  auto started = std::chrono::steady_clock::now();
  std::thread acceptor([&] {
    accepted = listener.accept();
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  listener.close();
  acceptor.join();
  EXPECT_TRUE(returned);
  // A closed listener ends accept() with a null pointer, not an exception, so an accept loop can
  // stop on it.
  EXPECT_EQ(accepted, nullptr);
  // The bound shows that close() itself wakes accept(), with no connection needed to end the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  listener.close();
}

TEST(TCPListener, AcceptedSocketsAreBlocking) {
  TCPListener listener("127.0.0.1", 0);
  RawClient raw(listener.port());
  auto server = listener.accept();
  ASSERT_TRUE(server);
  std::string failure;
  std::thread reader([&] { failure = failureOf([&] { server->recv(); }); });
  std::this_thread::sleep_for(50ms);
  raw.write(frame(15, 1, 0, {}));  // a blocking read waits for the frame instead of failing early
  reader.join();
  EXPECT_EQ(failure, "(no failure)");
}

// Datagram peers are a setting; tests allow the loopback peer and restore the default.
class Datagrams : public ::testing::Test {
 protected:
  void SetUp() override { TCPTransport::setDatagramPeers({"127.0.0.1", false}); }
  void TearDown() override { TCPTransport::setDatagramPeers({Pinned::cableAddress, TCPTransport::datagramsAnyPeer()}); }

  // Builds a 20-byte header of five 32-bit fields and appends one piece of a frame. offset is
  // where the piece starts within the frame, and total is the size of the whole frame, not of the
  // piece.
  static void sendDatagram(std::uint16_t port, std::uint32_t token, std::uint32_t seq, std::uint32_t offset,
                           std::uint32_t total, const std::uint8_t* bytes, std::size_t count) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<std::uint8_t> d(20);
    Wire::putU32(d.data(), Wire::datagramMagic);
    Wire::putU32(d.data() + 4, token);
    Wire::putU32(d.data() + 8, seq);
    Wire::putU32(d.data() + 12, offset);
    Wire::putU32(d.data() + 16, total);
    d.insert(d.end(), bytes, bytes + count);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
  }
};

TEST_F(Datagrams, WholeFramesArriveAsMessages) {
  Loopback link;
  auto offer = link.server->offerDatagrams();
  ASSERT_TRUE(offer);
  EXPECT_NE(offer->token, 0u);
  // Asking again keeps the port; the datagrams below carry the token of this later offer.
  auto second = link.server->offerDatagrams();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, offer->port);

  auto bytes = frame(8, 11, 0, std::vector<std::uint8_t>(100, 0x42));
  auto total = static_cast<std::uint32_t>(bytes.size());
  // The 132-byte frame goes out tail first, 72 bytes at offset 60 and then the first 60, so it
  // must be put together by offset. The datagram sequence 1 is separate from the message's own 11.
  sendDatagram(second->port, second->token, 1, 60, total, bytes.data() + 60, bytes.size() - 60);
  sendDatagram(second->port, second->token, 1, 0, total, bytes.data(), 60);
  Message m = link.server->recv();
  EXPECT_TRUE(m.viaDatagram);
  EXPECT_EQ(m.seq, 11u);
  EXPECT_EQ(m.payload.size(), 100u);

  // A frame whose size disagrees with its header is dropped; the stream goes on.
  auto wrong = frame(8, 12, 0, std::vector<std::uint8_t>(10, 1));
  // The header describes 32 + 10 = 42 bytes, but 43 are sent and announced as the total.
  wrong.push_back(0);
  sendDatagram(second->port, second->token, 2, 0, static_cast<std::uint32_t>(wrong.size()), wrong.data(), wrong.size());
  // Lets the bad datagram arrive before the stream message, so that recv() has to pass over it.
  std::this_thread::sleep_for(20ms);
  auto ping = bytesOf("via stream");
  link.client->send(Wire::Msg::ping, 13, {Bytes(ping)}, {});
  Message next = link.server->recv();
  EXPECT_FALSE(next.viaDatagram);
  EXPECT_EQ(next.seq, 13u);
}

TEST_F(Datagrams, OnlyTheConfiguredPeerIsOffered) {
  TCPTransport::setDatagramPeers({Pinned::cableAddress, false});
  Loopback link;
  EXPECT_EQ(link.server->offerDatagrams(), std::nullopt);
  // The same link is asked again and now gets an offer, so the setting is read at the time of the
  // offer and not when the link is made. The second field admits peers other than the configured
  // address.
  TCPTransport::setDatagramPeers({Pinned::cableAddress, true});
  EXPECT_TRUE(link.server->offerDatagrams());
}

}  // namespace
}  // namespace torvane::server
