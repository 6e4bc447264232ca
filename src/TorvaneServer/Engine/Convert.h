#pragma once
// Whole-buffer element conversions of the frame path: bytes to half precision, single to half
// and back, half to bytes, and a finiteness test. Sources are read without any alignment
// assumption; nothing is allocated; a count of 0 reads and writes nothing.
//
// Convert picks, once per process, the F16C (and for bytes the AVX2) instructions when the
// processor has them (VectorHalf) and the integer reference (IntegerHalf) otherwise; both give
// identical bits. Bytes to half and half to single go sixteen lanes at a time where the
// processor has AVX-512.
#include <cstdint>

namespace torvane::server {

namespace IntegerHalf {
// Binary32 bit pattern to binary16, rounding to nearest with ties to even; NaNs stay quiet NaNs.
std::uint16_t half(std::uint32_t single);
// Binary16 bit pattern to the exact binary32 pattern.
std::uint32_t single(std::uint16_t half);

void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count);
void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count);
void f16ToF32(const void* src, float* dst, std::int64_t count);
}  // namespace IntegerHalf

namespace VectorHalf {
// Whether this processor has F16C; the conversions below must not be called otherwise.
bool available();
void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count);
void f16ToF32(const void* src, float* dst, std::int64_t count);
// The integer reference's bytes to half precision in 512-bit lanes where the processor has
// AVX-512, 256-bit lanes where it has AVX2, else as the reference; any processor may call it.
void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count);
// One vector width on its own (256 or 512 bits), as the widest paths above would use it; false,
// writing nothing, when this processor lacks it. For tests that check every width it has.
bool u8ToF16In(int bits, const void* src, std::uint16_t* dst, std::int64_t count);
bool f16ToF32In(int bits, const void* src, float* dst, std::int64_t count);
}  // namespace VectorHalf

namespace Convert {
void u8ToF16(const void* src, std::uint16_t* dst, std::int64_t count);
void f32ToF16(const void* src, std::uint16_t* dst, std::int64_t count);
void f16ToF32(const void* src, float* dst, std::int64_t count);
// The low 8 bits of the integer part of each value's magnitude.
void f16ToU8(const void* src, std::uint8_t* dst, std::int64_t count);
// True when no element is an infinity or a NaN; the time does not depend on the data.
bool allFinite(const void* src, std::int64_t count);
// Whether Convert uses VectorHalf.
bool usesVectorPath();
// The widest instructions Convert uses: "AVX-512", "AVX2", "F16C" or "integer".
const char* pathName();
}  // namespace Convert

}  // namespace torvane::server
