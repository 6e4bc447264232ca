/*
 * Checks SHA-256 and Base64 against fixed answers, and the different ways to get a hash against
 * one another. The one-shot call is held to known digests first, then serves as the measure for
 * hashing a file.
 */
#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Sha256.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Sha256;

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length (56
  // + 1 + 8 = 65), so a second block is needed.
  EXPECT_EQ(Sha256::hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalEqualsOneShot) {
  std::string million(1000000, 'a');
  Sha256 hash;
  // 997 is no multiple of the 64-byte block, so blocks span updates. The last piece is shorter:
  // substr cuts it to the 9 bytes left after 1003 full ones.
  for (std::size_t i = 0; i < million.size(); i += 997) {
    hash.update(std::string_view(million).substr(i, 997));
  }
  EXPECT_EQ(hash.hexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Taking the digest finishes the hash, so further input is refused.
  EXPECT_THROW(hash.update("more"), std::logic_error);
}

TEST(Sha256, HexOfFile) {
  testing_support::TempFolder folder;
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  platform::writeFileAtomically(folder / "blob", bytes);
  EXPECT_EQ(Sha256::hexOfFile(folder / "blob"), Sha256::hex(bytes));
  EXPECT_THROW(Sha256::hexOfFile(folder / "missing"), std::runtime_error);
}

TEST(Base64, RoundTripsAndRefusesMalformed) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(platform::base64Encode(bytes), text);
    EXPECT_EQ(platform::base64Decode(text), bytes);
  }
  // Missing or excess padding, padding before the end, a line break and a foreign character each
  // give nullopt.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm=v", "====", "Zm9*"}) {
    EXPECT_EQ(platform::base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
