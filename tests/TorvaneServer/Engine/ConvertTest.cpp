/*
 * Holds the conversions between half, single and byte values to fixed tables and to IntegerHalf,
 * which serves as the reference. paths() lists the variants to run, and the shared tests repeat
 * the same inputs on each. Results are mostly compared as bit patterns, so signed zeros and NaN
 * payloads count as well. The tables are needed beside the sweeps, because a sweep alone would not
 * notice an error in the reference.
 */
#include "TorvaneServer/Engine/Convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace torvane::server;

namespace {

// Copying the bytes is the defined way to see a float's pattern; 1.0f gives 0x3F800000. Reading
// through a cast pointer would break the aliasing rules.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float fromBits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

using F32ToF16 = void (*)(const void*, std::uint16_t*, std::int64_t);
using F16ToF32 = void (*)(const void*, float*, std::int64_t);

struct Path {
  const char* name;
  F32ToF16 toHalf;
  F16ToF32 toSingle;
};

std::vector<Path> paths() {
  std::vector<Path> p{{"integer", IntegerHalf::f32ToF16, IntegerHalf::f16ToF32}, {"convert", Convert::f32ToF16, Convert::f16ToF32}};
  // Left out where the processor lacks the instructions, since running them there would crash the
  // test. The other two variants are always tested.
  if (VectorHalf::available()) p.push_back({"f16c", VectorHalf::f32ToF16, VectorHalf::f16ToF32});
  return p;
}

}  // namespace

// The edges follow from the spacing of halves. Above 65504 the next step would be 65536, so 65520
// is the midpoint and goes to infinity, while 65519.99 stays at 0x7BFF. At the small end 2^-25 is
// halfway between 0 and 2^-24 and ties to 0, but 3·2^-26 is three quarters of the way and rounds
// up to 0x0001.
TEST(Convert, SingleToHalfTable) {
  struct Case {
    float in;
    std::uint16_t out;
  } cases[] = {
      {65504.0f, 0x7BFF}, {65519.99f, 0x7BFF}, {65520.0f, 0x7C00}, {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00}, {-0.0f, 0x8000}, {0.0f, 0x0000}, {0x1p-24f, 0x0001},
      {0x1p-25f, 0x0000}, {3 * 0x1p-26f, 0x0001}, {0x1p-14f, 0x0400}, {1.0f, 0x3C00}, {255.0f, 0x5BF8},
      // Ties to even: 1 + 2^-11 lies halfway between 1 and the next half; 1 + 3·2^-11 rounds up.
      {1.0f + 0x1p-11f, 0x3C00}, {1.0f + 3 * 0x1p-11f, 0x3C02}, {-2.5f, 0xC100}, {1e-10f, 0x0000},
  };
  for (const auto& path : paths()) {
    for (const auto& c : cases) {
      // Preset to a pattern that no case expects, so a path that writes nothing fails.
      std::uint16_t out = 0xFFFF;
      path.toHalf(&c.in, &out, 1);
      EXPECT_EQ(out, c.out) << path.name << " " << c.in;
    }
  }
}

TEST(Convert, NaNsStayQuietNaNsWithTheirTopPayload) {
  for (const auto& path : paths()) {
    // Narrowing drops the low 13 mantissa bits. 0x7F800001 would lose its whole payload and turn
    // into infinity, 0x7C00, if the quiet bit were not set.
    for (std::uint32_t in : {0x7FC00000u, 0x7F800001u, 0xFFC12345u, 0x7FBFE000u}) {
      std::uint16_t out = 0;
      path.toHalf(&in, &out, 1);
      EXPECT_EQ(out, IntegerHalf::half(in)) << path.name;
      // The mask covers the exponent and the quiet bit but not the sign, which may be either.
      EXPECT_EQ(out & 0x7E00, 0x7E00) << path.name;
    }
  }
}

// In the NaN row 0x7C01 keeps its payload bit, moved up 13 places to 0x2000, and gains the quiet
// bit 0x400000: together 0x7FC02000. 0x03FF is the largest subnormal, 1023 steps of 2^-24.
TEST(Convert, HalfToSingleTable) {
  struct Case {
    std::uint16_t in;
    std::uint32_t out;
  } cases[] = {{0x0001, bits(0x1p-24f)}, {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x8000, 0x80000000},
               {0x7C01, 0x7FC02000}, {0x3C00, bits(1.0f)}, {0x03FF, bits(1023 * 0x1p-24f)}, {0x7BFF, bits(65504.0f)}};
  for (const auto& path : paths()) {
    for (const auto& c : cases) {
      float out = 0;
      path.toSingle(&c.in, &out, 1);
      EXPECT_EQ(bits(out), c.out) << path.name << " " << c.in;
    }
    std::uint16_t nan = 0x7E00;
    float out = 0;
    path.toSingle(&nan, &out, 1);
    EXPECT_TRUE(std::isnan(out));
  }
}

TEST(Convert, EveryHalfWidensIdenticallyOnEveryPath) {
  std::vector<std::uint16_t> all(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<std::uint16_t>(i);
  std::vector<float> reference(65536);
  IntegerHalf::f16ToF32(all.data(), reference.data(), 65536);
  for (const auto& path : paths()) {
    std::vector<float> out(65536);
    path.toSingle(all.data(), out.data(), 65536);
    // Compared as bytes because a NaN never equals itself and -0 equals 0 as floats.
    ASSERT_EQ(std::memcmp(out.data(), reference.data(), 65536 * 4), 0) << path.name;
  }
}

TEST(Convert, NarrowingMatchesTheReferenceAroundEveryHalf) {
  // Every half value, its neighbours in single precision and the midpoints between halves:
  // the places where rounding can differ.
  std::vector<std::uint32_t> inputs;
  for (std::uint32_t h = 0; h < 65536; ++h) {
    std::uint32_t s = IntegerHalf::single(static_cast<std::uint16_t>(h));
    // Neighbouring normal halves lie 0x2000 apart in single bits, so 0x1000 is the midpoint, with
    // 0xFFF and 0x1001 just on either side of it.
    for (std::uint32_t d : {0u, 1u, 0xFFFu, 0x1000u, 0x1001u}) {
      inputs.push_back(s + d);
      // For h = 0 this wraps around, for example to 0xFFFFFFFF. That is well defined for unsigned
      // values and only adds NaN inputs.
      inputs.push_back(s - d);
    }
  }
  // An even, coarse sweep of all patterns. The bound ends it before x can wrap past 32 bits, which
  // would make the loop endless.
  for (std::uint32_t x = 0; x < 0xFFFFFFFFu - 65521u; x += 65521u) inputs.push_back(x);
  std::vector<std::uint16_t> reference(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) reference[i] = IntegerHalf::half(inputs[i]);
  for (const auto& path : paths()) {
    std::vector<std::uint16_t> out(inputs.size());
    path.toHalf(inputs.data(), out.data(), static_cast<std::int64_t>(inputs.size()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(out[i], reference[i]) << path.name << " input 0x" << std::hex << inputs[i];
    }
  }
}

TEST(Convert, UnalignedSourcesAndOddCounts) {
  // The array is aligned to 16 bytes, so raw + 1 is certain to be misaligned. Eleven values leave
  // a remainder after blocks of four or eight.
  alignas(16) std::uint8_t raw[4 * 11 + 1] = {};
  float values[11];
  for (int i = 0; i < 11; ++i) values[i] = static_cast<float>(i) * 1.5f - 4;
  std::memcpy(raw + 1, values, sizeof values);
  std::uint16_t out[11], expected[11];
  Convert::f32ToF16(raw + 1, out, 11);
  IntegerHalf::f32ToF16(values, expected, 11);
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

TEST(Convert, BytesToHalf) {
  std::uint8_t in[] = {0, 1, 255, 128};
  std::uint16_t viaConvert[4], viaInteger[4];
  Convert::u8ToF16(in, viaConvert, 4);
  IntegerHalf::u8ToF16(in, viaInteger, 4);
  EXPECT_EQ(viaConvert[0], 0x0000);
  // Bytes keep their value and are not scaled to 0..1: 1 becomes 1.0 and 255 becomes 255.0.
  EXPECT_EQ(viaConvert[1], 0x3C00);
  EXPECT_EQ(viaConvert[2], 0x5BF8);
  EXPECT_EQ(std::memcmp(viaConvert, viaInteger, sizeof viaConvert), 0);
  // Every byte value, from an unaligned source long enough for the wide loop and its tail.
  std::vector<std::uint8_t> every(1 + 256 + 7);
  // The first slot only shifts the source to an odd address. After 255 the cast wraps, so the last
  // seven values are 0 to 6.
  for (std::size_t i = 1; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i - 1);
  std::vector<std::uint16_t> widened(every.size() - 1);
  Convert::u8ToF16(every.data() + 1, widened.data(), static_cast<std::int64_t>(widened.size()));
  for (std::size_t i = 0; i < widened.size(); ++i) {
    EXPECT_EQ(widened[i], IntegerHalf::half(bits(static_cast<float>(every[i + 1])))) << i;
  }
}

// Each vector width this processor has, on its own: every byte value and every half, from
// unaligned sources long enough for the wide loops and their tails.
TEST(Convert, EveryVectorWidthMatchesTheReference) {
  std::vector<std::uint8_t> bytes(1 + 3 * 256 + 13);
  // 7 is odd, so its multiples modulo 256 visit every byte value once in each run of 256, in a
  // mixed order.
  for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const auto byteCount = static_cast<std::int64_t>(bytes.size() - 1);
  std::vector<std::uint16_t> halfReference(bytes.size() - 1);
  IntegerHalf::u8ToF16(bytes.data() + 1, halfReference.data(), byteCount);

  std::vector<std::uint8_t> halves(1 + 2 * 65536 + 2 * 13);
  // The last 13 entries wrap to the halves 0 to 12 and leave work for the tail after the wide
  // loop.
  for (std::uint32_t i = 0; i < 65536 + 13; ++i) {
    const auto h = static_cast<std::uint16_t>(i);
    std::memcpy(halves.data() + 1 + 2 * i, &h, 2);
  }
  const std::int64_t halfCount = 65536 + 13;
  std::vector<float> singleReference(halfCount);
  IntegerHalf::f16ToF32(halves.data() + 1, singleReference.data(), halfCount);

  // In this loop bits is the vector width and hides the helper function of the same name.
  for (int bits : {256, 512}) {
    // Filled with a marker, so that a call returning false can be shown to have written nothing.
    std::vector<std::uint16_t> widened(halfReference.size(), 0xFFFF);
    if (VectorHalf::u8ToF16In(bits, bytes.data() + 1, widened.data(), byteCount)) {
      EXPECT_EQ(widened, halfReference) << bits << "-bit bytes to half";
    } else {
      EXPECT_EQ(widened, std::vector<std::uint16_t>(halfReference.size(), 0xFFFF)) << "wrote without the width";
    }
    std::vector<float> singles(halfCount);
    if (VectorHalf::f16ToF32In(bits, halves.data() + 1, singles.data(), halfCount)) {
      EXPECT_EQ(std::memcmp(singles.data(), singleReference.data(), singles.size() * 4), 0) << bits << "-bit half to single";
    }
  }
}

// The fraction is cut, not rounded: 0x5BF7 is 254.875 and gives 254. The sign is dropped, so -3
// gives 3, and larger values keep their low eight bits: 0x5CB0 is 300 and gives 300 - 256 = 44.
// Infinity gives 0.
TEST(Convert, HalfToBytes) {
  struct Case {
    std::uint16_t in;
    std::uint8_t out;
  } cases[] = {{0x5BF8, 255}, {0x5BF4, 254}, {0x5BF7, 254}, {0x5C00, 0},  {0xC200, 3}, {0x3800, 0},
               {0x0001, 0},   {0x7C00, 0},   {0x5CB0, 44},  {0x3C00, 1}, {0x0000, 0}};
  for (const auto& c : cases) {
    std::uint8_t out = 0xAA;
    Convert::f16ToU8(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << std::hex << c.in;
  }
  // Every half in one call (the wide loop) gives what each gives alone.
  std::vector<std::uint16_t> every(65536);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint16_t>(i);
  std::vector<std::uint8_t> together(every.size());
  Convert::f16ToU8(every.data(), together.data(), static_cast<std::int64_t>(every.size()));
  for (std::size_t i = 0; i < every.size(); ++i) {
    std::uint8_t alone = 0;
    Convert::f16ToU8(&every[i], &alone, 1);
    ASSERT_EQ(together[i], alone) << std::hex << i;
  }
}

TEST(Convert, AllFinite) {
  // Seventeen values put the last one past a block of 16, so the bad values below sit where a tail
  // loop would have to find them.
  std::vector<float> values(17, 1.0f);
  EXPECT_TRUE(Convert::allFinite(values.data(), 17));
  values.back() = std::nanf("");
  EXPECT_FALSE(Convert::allFinite(values.data(), 17));
  values.back() = -std::numeric_limits<float>::infinity();
  EXPECT_FALSE(Convert::allFinite(values.data(), 17));
  // The largest finite float, one bit pattern below infinity, must still pass.
  float largest = fromBits(0x7F7FFFFF);
  EXPECT_TRUE(Convert::allFinite(&largest, 1));
  EXPECT_TRUE(Convert::allFinite(nullptr, 0));
}

// Each variable has its own odd value and serves as source and target in turn, so any write with a
// count of 0 shows in the checks at the end.
TEST(Convert, ZeroCountWritesNothing) {
  std::uint16_t h = 0xABCD;
  float f = 7;
  std::uint8_t b = 9;
  float src = 1;
  for (const auto& path : paths()) {
    path.toHalf(&src, &h, 0);
    path.toSingle(&h, &f, 0);
  }
  Convert::u8ToF16(&b, &h, 0);
  Convert::f16ToU8(&h, &b, 0);
  EXPECT_EQ(h, 0xABCD);
  EXPECT_EQ(f, 7);
  EXPECT_EQ(b, 9);
}
