/*
 * Checks how the kind of connection to the phone is worked out and described, along with the fixed
 * protocol tables. A medium can come from its raw text, from JSON, from the link part of a hello,
 * from a peer address or from a USB speed name. These routes differ in how they treat unknown
 * input: some give no value, JSON decoding throws, and the USB speed route settles on plain USB.
 * Titles and cable advice are then taken from the medium.
 */
#include "TorvaneKit/LinkMedium.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TorvaneKit/Pinned.h"

namespace torvane {
namespace {

using Value = platform::json::Value;

TEST(LinkStates, RawTextsAreExact) {
  EXPECT_EQ(engineStateFromRaw("ready"), EngineState::ready);
  EXPECT_EQ(engineStateFromRaw("Ready"), std::nullopt);
  EXPECT_EQ(engineStateFromRaw(" ready"), std::nullopt);
  EXPECT_EQ(engineStateFromRaw("ready "), std::nullopt);
  EXPECT_EQ(rawValue(LinkState::disconnected), "disconnected");
  for (auto medium : linkMedium::allCases) EXPECT_EQ(linkMediumFromRaw(rawValue(medium)), medium);
}

// The same exact spellings as the raw texts, but a mismatch throws rather than giving no value.
// Null is an error too, not an absent medium.
TEST(LinkStates, JsonReadsOnlyCaseTexts) {
  EXPECT_EQ(linkMediumFromJson(Value("tcp")), LinkMedium::tcp);
  EXPECT_THROW(linkMediumFromJson(Value("usb4")), platform::json::DecodingError);
  EXPECT_THROW(linkMediumFromJson(Value(3)), platform::json::DecodingError);
  EXPECT_THROW(linkMediumFromJson(Value(nullptr)), platform::json::DecodingError);
  EXPECT_THROW(engineStateFromJson(Value("READY")), platform::json::DecodingError);
}

TEST(LinkMedium, TitlesSlownessAndAdvice) {
  EXPECT_EQ(linkMedium::title(LinkMedium::usb3), "USB 3");
  EXPECT_EQ(linkMedium::title(LinkMedium::tcp), "TCP");
  EXPECT_EQ(linkMedium::advice(LinkMedium::usb2, true),
            "USB 2 costs about 5 ms a frame more than USB 3. Use a USB 3 cable and port.");
  EXPECT_EQ(linkMedium::advice(LinkMedium::usb1),
            "USB 1 costs about 10 ms a frame more than USB 3. Use a USB 3 cable and port.");
  // Plain USB, whose speed is unknown, is grouped with the media that get no advice, whatever the
  // second argument.
  for (auto medium : {LinkMedium::usb3, LinkMedium::usb, LinkMedium::tcp}) {
    EXPECT_FALSE(linkMedium::isSlow(medium));
    EXPECT_EQ(linkMedium::advice(medium, true), std::nullopt);
    EXPECT_EQ(linkMedium::advice(medium, false), std::nullopt);
  }
}

// The kind decides first, and the speed is consulted just for "cable" and "usb": a "tcp" link with
// a high-speed entry remains TCP. An unknown or non-string speed gives plain USB, while an unknown
// or non-string kind gives no medium.
TEST(LinkMedium, FromHelloLink) {
  struct Case {
    const char* json;
    std::optional<LinkMedium> expected;
  } cases[] = {
      {R"({"kind":"cable"})", LinkMedium::usb},
      {R"({"kind":"cable","usb_speed":"super-speed-plus"})", LinkMedium::usb3},
      {R"({"kind":"cable","usb_speed":"warp"})", LinkMedium::usb},
      {R"({"kind":"cable","usb_speed":3})", LinkMedium::usb},
      {R"({"kind":"usb","usb_speed":"low-speed"})", LinkMedium::usb1},
      {R"({"kind":"usb","usb_speed":"high-speed"})", LinkMedium::usb2},
      {R"({"kind":"tcp","usb_speed":"high-speed"})", LinkMedium::tcp},
      {R"({})", std::nullopt},
      {R"({"kind":1})", std::nullopt},
      {R"({"kind":"USB"})", std::nullopt},
      {R"({"kind":"wifi"})", std::nullopt},
  };
  for (const auto& c : cases) {
    Value link = Value::parse(c.json);
    EXPECT_EQ(linkMedium::fromHelloLink(&link), c.expected) << c.json;
    // The same link is passed again as a map, since both forms are accepted and must agree.
    linkMedium::HelloLink map;
    for (const auto& [k, v] : link.items()) map.emplace(k, v);
    EXPECT_EQ(linkMedium::fromHelloLink(&map), c.expected) << c.json;
  }
  // The cast chooses the overload. A bare nullptr would fit both pointer forms and not compile.
  EXPECT_EQ(linkMedium::fromHelloLink(static_cast<const Value*>(nullptr)), std::nullopt);
}

// The tested prefix includes the colon before the port. That is why a last number of 10 isn't
// taken for 1, and why the cable address without a port counts as TCP.
TEST(LinkMedium, FromTcpPeerIsAPlainPrefixTest) {
  EXPECT_EQ(linkMedium::fromTcpPeer("192.168.60.1:5599"), LinkMedium::usb);
  EXPECT_EQ(linkMedium::fromTcpPeer("192.168.60.10:5599"), LinkMedium::tcp);
  EXPECT_EQ(linkMedium::fromTcpPeer("192.168.60.1"), LinkMedium::tcp);
  EXPECT_EQ(linkMedium::fromTcpPeer("10.0.0.2:5599"), LinkMedium::tcp);
}

TEST(LinkMedium, UsbSpeedFallsBackToUsb) {
  EXPECT_EQ(linkMedium::fromUsbSpeed(std::nullopt), LinkMedium::usb);
  EXPECT_EQ(linkMedium::fromUsbSpeed("super-speed"), LinkMedium::usb3);
  EXPECT_EQ(linkMedium::fromUsbSpeed("full-speed"), LinkMedium::usb1);
  EXPECT_EQ(linkMedium::fromUsbSpeed("Super-Speed"), LinkMedium::usb);
}

// The dot closes the third number, so a prefix test compares that number whole.
TEST(LinkMedium, CableNetworkKeepsTheDot) {
  EXPECT_EQ(linkMedium::cableNetwork(), "192.168.60.");
  EXPECT_TRUE(std::string("192.168.60.7").starts_with(linkMedium::cableNetwork()));
  EXPECT_FALSE(std::string("192.168.6.7").starts_with(linkMedium::cableNetwork()));
}

TEST(Pinned, TablesHoldTheAgreedValues) {
  const auto& types = Pinned::messageTypes();
  ASSERT_EQ(types.size(), 17u);
  // Strictly rising values also rule out duplicates.
  for (std::size_t i = 1; i < types.size(); ++i) EXPECT_LT(types[i - 1].value, types[i].value);
  for (const auto& t : types) EXPECT_TRUE(t.value != 10 && t.value != 11);
  // Clearing the lowest set bit must leave nothing, so no flag has two bits: 4 & 3 is 0, but 6 & 5
  // is 4.
  for (const auto& f : Pinned::flags()) EXPECT_EQ(f.value & (f.value - 1), 0u) << f.name;
  // Reads the lowest byte first, which is the order a little-endian write puts on the wire. The
  // "T" therefore sits in the low byte of the number.
  auto spell = [](std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  };
  EXPECT_EQ(spell(Pinned::magic), "TVNK");
  EXPECT_EQ(spell(Pinned::datagramMagic), "TFRM");
  EXPECT_EQ(Pinned::maxMessage, 16777216);
  EXPECT_EQ(Pinned::usbSpeedMedia().count("medium-speed"), 0u);
}

}  // namespace
}  // namespace torvane
