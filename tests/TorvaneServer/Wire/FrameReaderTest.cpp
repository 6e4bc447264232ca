/*
 * Checks how a byte stream is cut back into framed messages, and the JSON and send helpers that go
 * with them. Stream stands in for the socket: it hands out stored bytes in reads of a chosen size
 * and notes how much was asked for, which shows that the reader never reaches into the next frame.
 * A pad rule passed to each recv() says how many filler bytes follow a payload. The reader keeps a
 * half-read frame between calls, but after a protocol error it refuses to go on until reset().
 */
#include "TorvaneServer/Wire/FrameReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "TorvaneKit/JsonForm.h"
#include "TorvaneServer/Wire/USBTransport.h"
#include "WireTestSupport.h"

namespace torvane::server {
namespace {

using testing::bytesOf;
using testing::frame;

// A stream served from memory, at most `chunk` bytes per read; records each request.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  std::int64_t chunk = 1 << 30;
  std::vector<std::int64_t> asked;

  FrameReader::ReadFunction reader() {
    // The function holds a pointer to this Stream, which must outlive it. Position and bytes live
    // in the Stream, so a fresh reader() goes on where the last one stopped.
    return [this](std::uint8_t* into, std::int64_t count) -> std::int64_t {
      asked.push_back(count);
      // Running dry looks like a closed link. Bytes appended later can still be read, which is how
      // the tests interrupt a frame and resume it.
      if (at >= bytes.size()) throw LinkError::closed("peer closed the connection");
      auto n = static_cast<std::size_t>(std::min<std::int64_t>({count, chunk, static_cast<std::int64_t>(bytes.size() - at)}));
      std::memcpy(into, bytes.data() + at, n);
      at += n;
      return static_cast<std::int64_t>(n);
    };
  }
  void append(const std::vector<std::uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

// The two links tell padding differently: the TCP tests mark it with a flag in the header, while
// the USB rule works it out from the size of header plus payload.
const FrameReader::PadRule tcpPad = Wire::pad;
const FrameReader::PadRule usbPad = [](const Wire::Header& h) {
  return USBTransport::gadgetPad(Wire::headerSize + static_cast<std::int64_t>(h.length));
};

std::string text(Bytes b) { return std::string(b.begin(), b.end()); }

TEST(FrameReader, OneByteAtATime) {
  Stream s;
  s.chunk = 1;
  s.append(frame(8, 42, 0, bytesOf("12345678")));
  FrameReader reader(1024);
  Message m = reader.recv(tcpPad, s.reader());
  EXPECT_EQ(m.msgType, 8);
  EXPECT_EQ(m.seq, 42u);
  EXPECT_EQ(text(m.payload), "12345678");
  EXPECT_FALSE(m.viaDatagram);
  // 32 header bytes and 8 payload bytes, one per read. Each request is for what is still lacking,
  // and the payload is not asked for until the header is whole and its length known.
  ASSERT_EQ(s.asked.size(), 40u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(s.asked[i], 32 - i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.asked[32 + i], 8 - i);
}

TEST(FrameReader, TcpPaddingAndEmptyFrames) {
  Stream s;
  s.append(frame(1, 1, Wire::Flag::paddedBit, std::vector<std::uint8_t>(480, 7), 1));
  s.append(frame(2, 2, 0, {}));
  s.append(frame(3, 3, Wire::Flag::paddedBit, {}, 1));
  s.append(frame(4, 4, 0, bytesOf("x")));
  // 32 + 480 bytes and one pad byte make 513. The third frame has a pad byte though its payload is
  // empty; left unread, it would shift the next header by one byte.
  EXPECT_EQ(s.bytes.size(), 513u + 32 + 33 + 33);
  FrameReader reader(64);
  EXPECT_EQ(reader.recv(tcpPad, s.reader()).payload.size(), 480u);
  EXPECT_EQ(reader.recv(tcpPad, s.reader()).seq, 2u);
  EXPECT_EQ(reader.recv(tcpPad, s.reader()).payload.size(), 0u);
  EXPECT_EQ(text(reader.recv(tcpPad, s.reader()).payload), "x");
}

TEST(FrameReader, UsbGridRule) {
  Stream s;
  // 32 + 100 bytes are filled up to 16384, and so is the bare 32-byte header of the next frame.
  // The positions checked below show that recv() consumes the padding too, and stops there with
  // the third frame untouched.
  s.append(frame(1, 1, 0, std::vector<std::uint8_t>(100, 1), 16384 - 132));
  s.append(frame(2, 2, 0, {}, 16384 - 32));
  s.append(frame(3, 3, 0, bytesOf("abc")));
  FrameReader reader(1024);
  EXPECT_EQ(reader.recv(usbPad, s.reader()).payload.size(), 100u);
  EXPECT_EQ(s.at, 16384u);
  EXPECT_EQ(reader.recv(usbPad, s.reader()).seq, 2u);
  EXPECT_EQ(s.at, 32768u);
}

// A payload of exactly 16 MiB passes and one byte more is refused. The second stream holds nothing
// but a header, so the refusal must come from the claimed length, before any payload is read.
TEST(FrameReader, CapIsSixteenMiB) {
  Stream ok;
  ok.append(frame(5, 1, 0, std::vector<std::uint8_t>(16777216, 3)));
  FrameReader reader(1048576);
  EXPECT_EQ(reader.recv(tcpPad, ok.reader()).payload.size(), 16777216u);

  Stream over;
  std::vector<std::uint8_t> header(32);
  Wire::packHeader({5, 1, 0, 16777217}, header.data());
  over.append(header);
  FrameReader latched(1024);
  try {
    latched.recv(tcpPad, over.reader());
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.kind(), LinkError::Kind::desynced);
    EXPECT_STREQ(e.what(), "protocol error, link unusable: message claims 16777217 bytes, over the 16777216 cap");
  }
  EXPECT_TRUE(latched.desynced());
  // Cleared so that the check below proves the second recv() fails without touching the stream:
  // once desynced, the reader cannot know where a frame starts.
  over.asked.clear();
  try {
    latched.recv(tcpPad, over.reader());
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "stream desynced; the link must be reopened");
  }
  EXPECT_TRUE(over.asked.empty());
  // Also forgets the refused header, so the next stream is read from its own first byte.
  latched.reset();
  Stream fresh;
  fresh.append(frame(1, 9, 0, {}));
  EXPECT_EQ(latched.recv(tcpPad, fresh.reader()).seq, 9u);
}

TEST(FrameReader, HttpIsBadMagic) {
  Stream s;
  // The text is 38 bytes, enough to fill a 32-byte header. Its first four, "HTTP", read as a
  // little-endian number, give the 0x50545448 in the message.
  s.append(bytesOf("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  FrameReader reader(1024);
  try {
    reader.recv(tcpPad, s.reader());
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "protocol error, link unusable: bad magic 0x50545448 (link desynced or not a torvane peer)");
  }
}

// The buffer grows to the larger of twice its size and the whole frame. From 1 MiB, a frame of 3
// MiB + 32 bytes exceeds the doubled 2 MiB and gets its exact size; one of 1.5 MiB + 32 fits in
// the doubled buffer.
TEST(FrameReader, GrowsOnceToTheFrameOrDoubles) {
  Stream big;
  big.append(frame(1, 1, 0, std::vector<std::uint8_t>(3 * 1048576, 1)));
  FrameReader reader(1048576);
  reader.recv(tcpPad, big.reader());
  EXPECT_EQ(reader.capacity(), 32 + 3 * 1048576);

  Stream middle;
  middle.append(frame(1, 1, 0, std::vector<std::uint8_t>(1048576 + 524288, 1)));
  FrameReader doubling(1048576);
  doubling.recv(tcpPad, middle.reader());
  EXPECT_EQ(doubling.capacity(), 2 * 1048576);
}

TEST(FrameReader, AnInterruptedFrameLosesNothing) {
  auto bytes = frame(8, 5, 0, bytesOf("payload!"));
  Stream s;
  // Cut after the header and 3 payload bytes. The closed link is not a protocol error, so the
  // reader keeps these 35 bytes and the second recv() needs just the remaining 5.
  s.append(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 35));
  FrameReader reader(1024);
  EXPECT_THROW(reader.recv(tcpPad, s.reader()), LinkError);
  s.append(std::vector<std::uint8_t>(bytes.begin() + 35, bytes.end()));
  EXPECT_EQ(text(reader.recv(tcpPad, s.reader()).payload), "payload!");
}

// The watcher hears of each read that leaves a payload short, with the header and the payload
// in so far; never of a read that completes it (padding may still be missing), of a header
// alone, or of a frame that came whole.
TEST(FrameReader, TellsOfPayloadsStillComingIn) {
  struct Told {
    std::uint32_t seq;
    std::string arrived;
    bool operator==(const Told&) const = default;
  };
  struct Case {
    std::int64_t chunk;
    std::vector<Told> told;
  };
  // A 10-byte payload with its pad byte (seq 7), then a 3-byte payload (seq 8). A read never
  // asks for more than the frame still lacks.
  const Case cases[] = {
      {1, {{7, "0"}, {7, "01"}, {7, "012"}, {7, "0123"}, {7, "01234"}, {7, "012345"}, {7, "0123456"},
           {7, "01234567"}, {7, "012345678"}, {8, "a"}, {8, "ab"}}},
      {4, {{7, "0123"}, {7, "01234567"}}},
      {8, {{7, "01234567"}}},
      {32, {}},
  };
  // With reads of 4, the payload stands at 4 and then 8 bytes, both told; the next read brings the
  // last 2 and the pad byte, so it is not. With reads of 1, the tenth byte completes the payload
  // and goes untold, though the pad byte is still to come.
  for (const auto& c : cases) {
    SCOPED_TRACE("reads of " + std::to_string(c.chunk));
    Stream s;
    s.chunk = c.chunk;
    s.append(frame(5, 7, Wire::Flag::paddedBit, bytesOf("0123456789"), 1));
    s.append(frame(5, 8, 0, bytesOf("abc")));
    FrameReader reader(1024);
    std::vector<Told> told;
    reader.watch([&](const Wire::Header& header, Bytes arrived) { told.push_back({header.seq, text(arrived)}); });
    EXPECT_EQ(text(reader.recv(tcpPad, s.reader()).payload), "0123456789");
    EXPECT_EQ(text(reader.recv(tcpPad, s.reader()).payload), "abc");
    EXPECT_EQ(told, c.told);
  }
}

TEST(FrameReader, AFrameInterruptedWhileWatchedGoesOnWhereItStopped) {
  auto bytes = frame(8, 5, 0, bytesOf("payload!"));
  Stream s;
  s.chunk = 2;
  // The header and "payl" arrive before the stream runs dry. After the rest is appended the
  // watcher hears "payloa" next: nothing is told twice, and the read bringing the last two bytes
  // is silent.
  s.append(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 36));
  FrameReader reader(1024);
  std::vector<std::string> told;
  reader.watch([&](const Wire::Header&, Bytes arrived) { told.push_back(text(arrived)); });
  EXPECT_THROW(reader.recv(tcpPad, s.reader()), LinkError);
  s.append(std::vector<std::uint8_t>(bytes.begin() + 36, bytes.end()));
  EXPECT_EQ(text(reader.recv(tcpPad, s.reader()).payload), "payload!");
  EXPECT_EQ(told, (std::vector<std::string>{"pa", "payl", "payloa"}));
  // An empty function removes the watcher. In reads of 2 the next frame would have been told at
  // "mo", so an unchanged count proves it is gone.
  reader.watch({});
  s.append(frame(8, 6, 0, bytesOf("more")));
  EXPECT_EQ(text(reader.recv(tcpPad, s.reader()).payload), "more");
  EXPECT_EQ(told.size(), 3u);
}

TEST(FrameReader, ImpossibleReadCountsAreRefused) {
  FrameReader reader(1024);
  // A count above what was asked for would mean bytes written past the space offered, and a
  // negative one would move the position backwards.
  EXPECT_THROW(reader.recv(tcpPad, [](std::uint8_t*, std::int64_t count) { return count + 1; }), LinkError);
  EXPECT_THROW(reader.recv(tcpPad, [](std::uint8_t*, std::int64_t) -> std::int64_t { return -1; }), LinkError);
}

// Keys keep the order they were added in, and slashes are not escaped. A value JSON cannot
// express, such as infinity, makes encode() return nothing. In decode() empty input stands for an
// empty object, while a list is refused even though it is valid JSON.
TEST(JSONLine, EncodeAndDecode) {
  platform::json::Value body = platform::json::Value::object();
  EXPECT_EQ(JSONLine::encode(body), "{}");
  body["path"] = "a/b";
  body["n"] = 1;
  EXPECT_EQ(JSONLine::encode(body), "{\"path\":\"a/b\",\"n\":1}");
  body["bad"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(JSONLine::encode(body), std::nullopt);
  EXPECT_EQ(JSONLine::decode({}), platform::json::Value::object());
  auto list = bytesOf("[1,2]");
  EXPECT_EQ(JSONLine::decode(list), std::nullopt);
  auto broken = bytesOf("{\"a\":");
  EXPECT_EQ(JSONLine::decode(broken), std::nullopt);
  auto good = bytesOf("{\"a\":1}");
  EXPECT_EQ((*JSONLine::decode(good))["a"], 1);
}

// A link that records the frames it is asked to send.
class RecordingLink final : public MessageLink {
 public:
  std::string peer() const override { return "test"; }
  std::optional<LinkMedium> medium() const override { return std::nullopt; }
  bool connectsOnOpen() const override { return true; }
  Message recv() override { throw LinkError::closed("no"); }
  // Joins the parts as a peer would receive them. Type and payload are those of the latest send;
  // the counter alone covers all of them.
  void sendParts(Wire::Msg type, std::uint32_t, std::span<const Bytes> parts, Wire::Flag) override {
    lastType = type;
    payload.clear();
    for (auto part : parts) payload.insert(payload.end(), part.begin(), part.end());
    sends += 1;
  }
  void shutdown() override {}
  void close() override {}

  Wire::Msg lastType{};
  std::vector<std::uint8_t> payload;
  int sends = 0;
};

TEST(MessageLink, SendHelpers) {
  RecordingLink link;
  // RecordingLink does not override this, so the answer is the base class's: no datagrams offered.
  EXPECT_EQ(link.offerDatagrams(), std::nullopt);
  link.send(Wire::Msg::ping, 1, {}, {});
  EXPECT_TRUE(link.payload.empty());
  link.sendData(Wire::Msg::pong, 2, {{1}, {}, {2, 3}}, {});
  EXPECT_EQ(link.payload, (std::vector<std::uint8_t>{1, 2, 3}));
  link.sendJSON(Wire::Msg::error, 3, platform::json::Value::object());
  EXPECT_EQ(text(link.payload), "{}");
  platform::json::Value body = platform::json::Value::object();
  body["x"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(link.sendJSON(Wire::Msg::error, 4, body), JSONWriteError);
  // Ping, pong and the first JSON body make three. The body with NaN throws before sendParts() is
  // reached, so no half-made frame goes out.
  EXPECT_EQ(link.sends, 3);
  EXPECT_STREQ(LinkError::timedOut("send timed out; link abandoned").what(), "send timed out; link abandoned");
}

}  // namespace
}  // namespace torvane::server
