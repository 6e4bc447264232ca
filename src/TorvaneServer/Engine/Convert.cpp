/*
 * Converts arrays between bytes, half floats and single floats, picking an instruction set at run
 * time. Callers enter through Convert, which hands work to the VectorHalf kernels where the
 * processor supports them and otherwise to the plain arithmetic of IntegerHalf. Sources are read
 * by memcpy or unaligned loads, so they need no alignment. Processor checks are kept in
 * function-local statics, made on first use.
 */
#include "TorvaneServer/Engine/Convert.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TORVANE_HAVE_X86 1
#endif

namespace torvane::server {

namespace {

#ifdef TORVANE_HAVE_X86
// AVX-512 F and BW with the ZMM state enabled by the system (the compiler's check covers both).
bool widest() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}
#endif

// memcpy reinterprets the bits without breaking the aliasing rules; the loaders below use it for
// unaligned sources as well.
std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float floatOf(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::uint32_t loadU32(const std::uint8_t* p) {
  std::uint32_t u;
  std::memcpy(&u, p, 4);
  return u;
}

std::uint16_t loadU16(const std::uint8_t* p) {
  std::uint16_t u;
  std::memcpy(&u, p, 2);
  return u;
}

}  // namespace

namespace IntegerHalf {

std::uint16_t half(std::uint32_t x) {
  std::uint32_t a = x & 0x7FFFFFFFu;
  std::uint32_t sign = (x >> 16) & 0x8000u;
  std::uint32_t r;
  if (a > 0x7F800000u) {
    // A NaN keeps its top ten payload bits and is made quiet, so it cannot turn into an infinity
    // when the low bits are dropped.
    r = 0x7E00u | ((a >> 13) & 0x3FFu);
  } else if (a >= 0x47800000u) {
    // From 65536.0 up the result is infinity. Values from 65520 up to there reach 0x7C00 through
    // the rounding carry of the next branch.
    r = 0x7C00u;
  } else if (a >= 0x38800000u) {
    // Subtracting 0x38000000 moves the exponent bias from 127 to 15. Adding 0x0FFF plus the lowest
    // kept bit rounds ties to even: 0x3F801000 gives 0x3C00, while 0x3F803000 gives 0x3C02.
    r = (a + 0x0FFFu + ((a >> 13) & 1u) - 0x38000000u) >> 13;
  } else {
    // The single-precision addition rounds a to a multiple of 2^-24, ties to even.
    volatile float sum = floatOf(a) + 0.5f;
    // 0x3F000000 is 0.5, so the difference counts steps of 2^-24, which is the bit pattern of a
    // subnormal half: an input of 2^-24 gives 1. A value rounding up to 2^-14 gives 0x0400, the
    // smallest normal half.
    r = bitsOf(sum) - 0x3F000000u;
  }
  return static_cast<std::uint16_t>((r | sign) & 0xFFFFu);
}

std::uint32_t single(std::uint16_t h) {
  std::uint32_t a = h & 0x7FFFu;
  std::uint32_t r;
  if (a >= 0x7C00u) {
    r = 0x7F800000u | ((a & 0x3FFu) << 13);
    // Sets the quiet bit for a NaN only; an infinity must keep an empty mantissa.
    if (a > 0x7C00u) r |= 0x400000u;
  } else if (a >= 0x0400u) {
    // Undoes the bias change of half(): 0x3C00 becomes 0x3F800000, which is 1.0.
    r = (a << 13) + 0x38000000u;
  } else {
    // A subnormal half counts steps of 2^-24. Below 1024 the product is exact, and zero stays
    // zero.
    r = bitsOf(static_cast<float>(a) * 0x1p-24f);
  }
  return r | ((static_cast<std::uint32_t>(h) & 0x8000u) << 16);
}

void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
  for (std::int64_t i = 0; i < count; ++i) {
    // Scaling by 2^-112 leaves the exponent with the half's bias, so a shift yields the half
    // directly: 1 gives 0x3C00 and 255 gives 0x5BF8. Eight significant bits fit the ten-bit
    // mantissa, so nothing is lost.
    dst[i] = static_cast<std::uint16_t>(bitsOf(static_cast<float>(s[i]) * 0x1p-112f) >> 13);
  }
}

void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
  for (std::int64_t i = 0; i < count; ++i) dst[i] = half(loadU32(s + 4 * i));
}

void f16ToF32(const void* src, float* dst, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
  for (std::int64_t i = 0; i < count; ++i) dst[i] = floatOf(single(loadU16(s + 2 * i)));
}

}  // namespace IntegerHalf

namespace VectorHalf {

#ifdef TORVANE_HAVE_X86

namespace {
// F16C and AVX reported by the processor, with the YMM state enabled by the system.
bool detectF16C() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned osxsave = 1u << 27, avx = 1u << 28, f16c = 1u << 29;
  // osxsave has to be confirmed before xgetbv runs, since that instruction faults without it.
  if ((ecx & (osxsave | avx | f16c)) != (osxsave | avx | f16c)) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Bits 1 and 2 say that the system saves the XMM and YMM registers; AVX code needs both.
  return (lo & 0x6u) == 0x6u;
}

// The reference's formula; the compiler widens the loop to eight lanes at a time.
__attribute__((target("avx2"))) void u8ToF16Wide(const std::uint8_t* s, std::uint16_t* dst, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    dst[i] = static_cast<std::uint16_t>(bitsOf(static_cast<float>(s[i]) * 0x1p-112f) >> 13);
  }
}

// The same formula sixteen lanes at a time; it takes half the time of the AVX2 loop on a
// camera image.
__attribute__((target("avx512f,avx512bw"))) void u8ToF16Widest(const std::uint8_t* s, std::uint16_t* dst,
                                                                std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    dst[i] = static_cast<std::uint16_t>(bitsOf(static_cast<float>(s[i]) * 0x1p-112f) >> 13);
  }
}

}  // namespace

bool available() {
  static const bool has = detectF16C();
  return has;
}

void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count) {
  // A refused width has written nothing, so the next choice starts again from element 0.
  if (!u8ToF16In(512, src, dst, count) && !u8ToF16In(256, src, dst, count)) IntegerHalf::u8ToF16(src, dst, count);
}

// Runs at exactly the width asked for, or returns false; it does not fall back to a narrower one.
bool u8ToF16In(int bits, const void* src, std::uint16_t* dst, std::int64_t count) {
  static const bool wide = __builtin_cpu_supports("avx2");
  auto s = static_cast<const std::uint8_t*>(src);
  if (bits == 512 && widest()) {
    u8ToF16Widest(s, dst, count);
  } else if (bits == 256 && wide) {
    u8ToF16Wide(s, dst, count);
  } else {
    return false;
  }
  return true;
}

// Runs F16C instructions without a check of its own, so available() must be true before the call.
__attribute__((target("avx,f16c"))) void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(s + 4 * i));
    // The rounding mode is fixed in the instruction and not taken from the thread's settings,
    // which keeps it in line with the ties-to-even of IntegerHalf::half().
    __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
  }
  for (; i < count; ++i) {
    // The last elements, up to seven, are loaded singly so that nothing past the end is read. The
    // same conversion instruction keeps their rounding equal to that of the full lanes.
    __m128 v = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(loadU32(s + 4 * i))));
    __m128i h = _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    dst[i] = static_cast<std::uint16_t>(_mm_extract_epi16(h, 0));
  }
}

namespace {
// Sixteen halves at a time; returns how many it widened (a multiple of 16).
__attribute__((target("avx512f"))) std::int64_t f16ToF32Widest(const std::uint8_t* s, float* dst, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
    _mm512_storeu_ps(dst + i, _mm512_cvtph_ps(h));
  }
  return i;
}

// Eight halves at a time from element i on, then one at a time.
__attribute__((target("avx,f16c"))) void f16ToF32From(const std::uint8_t* s, float* dst, std::int64_t count,
                                                      std::int64_t i) {
  for (; i + 8 <= count; i += 8) {
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
  }
  for (; i < count; ++i) {
    __m128i h = _mm_cvtsi32_si128(loadU16(s + 2 * i));
    dst[i] = _mm_cvtss_f32(_mm_cvtph_ps(h));
  }
}
}  // namespace

void f16ToF32(const void* src, float* dst, std::int64_t count) {
  // Writes nothing if neither width is available, so Convert::f16ToF32 asks usesVectorPath()
  // first.
  if (!f16ToF32In(512, src, dst, count)) f16ToF32In(256, src, dst, count);
}

bool f16ToF32In(int bits, const void* src, float* dst, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
  if (bits == 512 && widest()) {
    // The count widened in blocks of 16 is where the rest begins: of 40 elements, 32 go there and
    // the last 8 here.
    f16ToF32From(s, dst, count, f16ToF32Widest(s, dst, count));
  } else if (bits == 256 && available()) {
    f16ToF32From(s, dst, count, 0);
  } else {
    return false;
  }
  return true;
}

#else

bool available() { return false; }
void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count) { IntegerHalf::u8ToF16(src, dst, count); }
void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count) { IntegerHalf::f32ToF16(src, dst, count); }
void f16ToF32(const void* src, float* dst, std::int64_t count) { IntegerHalf::f16ToF32(src, dst, count); }
// Refusing every width matches what x86 does for an unsupported one, so callers need no platform
// test.
bool u8ToF16In(int, const void*, std::uint16_t*, std::int64_t) { return false; }
bool f16ToF32In(int, const void*, float*, std::int64_t) { return false; }

#endif

}  // namespace VectorHalf

namespace Convert {

bool usesVectorPath() { return VectorHalf::available(); }

// Names the best level found, not the kernel of each conversion: f32ToF16 uses eight-lane F16C
// even where this says "AVX-512".
const char* pathName() {
#ifdef TORVANE_HAVE_X86
  if (!usesVectorPath()) return "integer";
  if (widest()) return "AVX-512";
  return __builtin_cpu_supports("avx2") ? "AVX2" : "F16C";
#else
  return "integer";
#endif
}

void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count) {
  if (count <= 0) return;
  // Needs no check of usesVectorPath(), because this call falls back to the integer code itself.
  VectorHalf::u8ToF16(src, dst, count);
}

void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count) {
  if (count <= 0) return;
  if (usesVectorPath()) {
    VectorHalf::f32ToF16(src, dst, count);
  } else {
    IntegerHalf::f32ToF16(src, dst, count);
  }
}

void f16ToF32(const void* src, float* dst, std::int64_t count) {
  if (count <= 0) return;
  if (usesVectorPath()) {
    VectorHalf::f16ToF32(src, dst, count);
  } else {
    IntegerHalf::f16ToF32(src, dst, count);
  }
}

namespace {
// The low 8 bits of the integer part of a half's magnitude (exponent and mantissa only).
std::uint8_t halfToByte(std::uint32_t h) {
  std::int32_t e = static_cast<std::int32_t>((h >> 10) & 0x1Fu);
  std::int32_t shift = e < 25 ? 25 - e : 0;
  // Restores the implicit leading bit, then shifts the fraction out: 255 is 0x5BF8, with exponent
  // 22, so 0x7F8 >> 3 gives 255. Fractions are cut, 1.5 giving 1, and 256 wraps to 0. The shift is
  // at most 25, within the width of the type.
  std::uint32_t v = ((h & 0x3FFu) | 0x400u) >> shift;
  return static_cast<std::uint8_t>(v & 0xFFu);
}

void f16ToU8Narrow(const std::uint8_t* s, std::uint8_t* dst, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) dst[i] = halfToByte(loadU16(s + 2 * i));
}

#ifdef TORVANE_HAVE_X86
// The same loop; AVX2 shifts each lane by its own count, so the compiler widens it.
__attribute__((target("avx2"))) void f16ToU8Wide(const std::uint8_t* s, std::uint8_t* dst, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) dst[i] = halfToByte(loadU16(s + 2 * i));
}
#endif
}  // namespace

void f16ToU8(const void* src, std::uint8_t* dst, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
#ifdef TORVANE_HAVE_X86
  // Tested separately from usesVectorPath(), since this loop needs AVX2 integer shifts and not
  // F16C.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    f16ToU8Wide(s, dst, count);
    return;
  }
#endif
  f16ToU8Narrow(s, dst, count);
}

bool allFinite(const void* src, std::int64_t count) {
  auto s = static_cast<const std::uint8_t*>(src);
  std::uint32_t acc = 0;
  // Only an all-ones exponent, meaning infinity or NaN, carries into bit 31: 0x7F800000 becomes
  // 0x80000000, while 1.0 gives 0x40000000. ORing the sums keeps the loop free of branches; an
  // empty input counts as finite.
  for (std::int64_t i = 0; i < count; ++i) acc |= (loadU32(s + 4 * i) & 0x7F800000u) + 0x00800000u;
  return (acc & 0x80000000u) == 0;
}

}  // namespace Convert

}  // namespace torvane::server
