/*
 * Compares the wire format with literal bytes and values, so a change of field order, width or
 * byte order fails here even when packing and unpacking still agree with each other. The functions
 * under test work on plain buffers and need no link. Multi-byte fields are little-endian.
 */
#include "TorvaneServer/Wire/WireProtocol.h"

#include <gtest/gtest.h>

namespace torvane::server {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Wire, HeaderGoldenBytes) {
  // Filled with 0xAA so that any byte packHeader() leaves unwritten shows up; the last 12 must
  // come out as zero.
  Bytes out(32, 0xAA);
  Wire::packHeader({8, 7, 128, 480}, out.data());
  // After the magic come version 3 and type 8 in two bytes each, then seq, flags and length in
  // four. The length 480 is 0x1E0, stored as E0 01.
  Bytes expected{'T', 'V', 'N', 'K', 3, 0, 8, 0, 7, 0, 0, 0, 0x80, 0, 0, 0, 0xE0, 1, 0, 0};
  expected.resize(32, 0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Wire::unpackHeader(out.data()), (Wire::Header{8, 7, 128, 480, 0}));
}

TEST(Wire, ReservedBytesAreAccepted) {
  Bytes out(32);
  Wire::packHeader({1, 2, 3, 4}, out.data());
  for (int i = 20; i < 32; ++i) out[i] = static_cast<std::uint8_t>(i);
  auto header = Wire::unpackHeader(out.data());
  // Bytes 20 to 27 hold 0x14 to 0x1B and are read as one little-endian number, so the last of them
  // comes first here.
  EXPECT_EQ(header.reserved, 0x1B1A191817161514ull);
  EXPECT_EQ(header.length, 4u);
}

std::string protocolError(const Bytes& bytes) {
  try {
    Wire::unpackHeader(bytes.data());
  } catch (const Wire::ProtocolError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Wire, HeaderErrorTexts) {
  Bytes http{'H', 'T', 'T', 'P', '/', '1', '.', '1'};
  http.resize(32, ' ');
  EXPECT_EQ(protocolError(http), "bad magic 0x50545448 (link desynced or not a torvane peer)");
  Bytes one(32, 0);
  one[0] = 1;
  // The version byte is wrong too, yet the error names the magic, which is therefore checked
  // first.
  one[4] = 9;
  EXPECT_EQ(protocolError(one), "bad magic 0x1 (link desynced or not a torvane peer)");
  Bytes v2(32);
  Wire::packHeader({8, 1, 0, 10}, v2.data());
  // packHeader() writes version 3, so the older version is patched in at byte 4.
  v2[4] = 2;
  EXPECT_EQ(protocolError(v2), "peer speaks protocol v2, we speak v3");
  EXPECT_STREQ(Wire::ProtocolError::tooLong(20000000).what(), "message claims 20000000 bytes, over the 16777216 cap");
}

TEST(Wire, PaddingRules) {
  EXPECT_FALSE(Wire::needsPad(0));
  EXPECT_TRUE(Wire::needsPad(480));
  EXPECT_FALSE(Wire::needsPad(481));
  EXPECT_TRUE(Wire::needsPad(992));
  // 32 + 1504 is 1536, three times 512. An empty payload gives 32 and needs no pad.
  EXPECT_TRUE(Wire::needsPad(1504));
  // The pad of a received frame follows its flag and not its length, which is zero in both cases
  // here.
  EXPECT_EQ(Wire::pad({1, 0, Wire::Flag::paddedBit, 0}), 1);
  EXPECT_EQ(Wire::pad({1, 0, Wire::Flag::wantStateBit, 0}), 0);
}

TEST(Wire, MessageTypesAndFlags) {
  // 10 and 11 are gaps within the range of types; 0 and 20 lie just outside it.
  EXPECT_EQ(Wire::msgFromRaw(10), std::nullopt);
  EXPECT_EQ(Wire::msgFromRaw(11), std::nullopt);
  EXPECT_EQ(Wire::msgFromRaw(0), std::nullopt);
  EXPECT_EQ(Wire::msgFromRaw(20), std::nullopt);
  EXPECT_EQ(static_cast<std::uint16_t>(Wire::Msg::leave), 19);
  for (const auto& named : Pinned::messageTypes()) EXPECT_TRUE(Wire::msgFromRaw(named.value)) << named.name;
  EXPECT_EQ(Wire::statusFromRaw(5), std::nullopt);
  Wire::Flag flags{0x300};
  flags.insert(Wire::Flag::padded());
  EXPECT_TRUE(flags.contains(Wire::Flag::padded()));
  // 0x300 with the padded bit 0x80 gives 0x380; taking out 0x100 leaves 0x280, with the other bits
  // untouched.
  EXPECT_EQ(flags.rawValue, 0x380u);
  flags.remove(Wire::Flag{0x100});
  EXPECT_EQ(flags.rawValue, 0x280u);
}

TEST(Wire, DatagramHeader) {
  Bytes d{'T', 'F', 'R', 'M', 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(Wire::unpackDatagramHeader(d.data()), (Wire::DatagramHeader{1, 2, 255, 4}));
  d[0] = 't';
  // A wrong magic gives an empty result and not an exception as for a frame header, so a stray
  // datagram can simply be dropped.
  EXPECT_EQ(Wire::unpackDatagramHeader(d.data()), std::nullopt);
}

TEST(Wire, InferRespGoldenBytes) {
  // Five 32-bit fields make 20 bytes; the second one is the status, and notFinite is 4.
  EXPECT_EQ(Wire::inferResp(1, Wire::Status::notFinite, 2, 3, 4),
            (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
}

}  // namespace
}  // namespace torvane::server
