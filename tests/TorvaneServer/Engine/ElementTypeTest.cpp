/*
 * Checks how ONNX element codes map to types, sizes and names, and how TensorSpec::described
 * builds its specs by calling back once for each index. describer() plays that callback from a
 * list of Fakes, and failure() returns the text of a refusal. Codes without a type, dimensions of
 * zero or less and shapes too large for 64 bits are refused; an exception from the callback passes
 * through unchanged.
 */
#include "TorvaneServer/Engine/ElementType.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace torvane::server;

namespace {

struct Fake {
  std::string name;
  std::int32_t code;
  std::vector<std::int64_t> dims;
  // Given apart from dims because the callback reports the count itself; the two should agree.
  std::int64_t dimCount;
};

TensorSpec::Describe describer(std::vector<Fake> fakes, int* calls = nullptr) {
  // The list is captured by copy, so the function can outlive its argument; the counter is only
  // pointed to and must stay alive.
  return [fakes, calls](std::int64_t i, auto& name, std::int32_t& code, auto& dims, std::int64_t& dimCount) {
    if (calls) ++*calls;
    const Fake& f = fakes.at(static_cast<std::size_t>(i));
    // Copies no terminating zero: a shorter name ends at the zeros already in the buffer, and one
    // that fills it has none.
    std::memcpy(name.data(), f.name.data(), std::min(f.name.size(), name.size()));
    code = f.code;
    for (std::size_t k = 0; k < f.dims.size(); ++k) dims[k] = f.dims[k];
    dimCount = f.dimCount;
  };
}

std::string failure(const std::vector<Fake>& fakes) {
  try {
    TensorSpec::described(static_cast<std::int64_t>(fakes.size()), describer(fakes));
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), HostError::Kind::failed);
    return e.what();
  }
  // Matches no expected message, so a missing refusal shows up in the caller's comparison.
  return "no failure";
}

}  // namespace

TEST(ElementType, TableOfCodes) {
  struct Row {
    std::int32_t code;
    std::int64_t size;
    const char* name;
  } rows[] = {{1, 4, "float32"}, {2, 1, "uint8"}, {3, 1, "int8"},  {4, 2, "uint16"},  {5, 2, "int16"},
              {6, 4, "int32"},   {7, 8, "int64"}, {9, 1, "bool"}, {10, 2, "float16"}, {11, 8, "float64"}};
  for (const auto& r : rows) {
    auto t = elementTypeFromRaw(r.code);
    ASSERT_TRUE(t) << r.code;
    EXPECT_EQ(rawValue(*t), r.code);
    EXPECT_EQ(elementSize(*t), r.size);
    EXPECT_EQ(elementName(*t), r.name);
  }
  // Codes next to or between the known ones must give no type; 8 is a gap inside the table.
  for (std::int32_t code : {0, 8, 12, 16, -1}) EXPECT_FALSE(elementTypeFromRaw(code)) << code;
}

TEST(TensorSpec, DescribedInIndexOrder) {
  auto specs = TensorSpec::described(
      3, describer({{"img", 10, {1, 12, 128, 256}, 4}, {"scalar", 1, {}, 0}, {"flag", 9, {2}, 1}}));
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0], (TensorSpec{"img", ElementType::float16, {1, 12, 128, 256}}));
  EXPECT_EQ(specs[1].shape, std::vector<std::int64_t>{});
  // An empty shape is a scalar: the empty product is 1, so it takes the 4 bytes of one float32.
  EXPECT_EQ(specs[1].count(), 1);
  EXPECT_EQ(specs[1].byteCount(), 4);
  EXPECT_EQ(specs[2].type, ElementType::bool_);
  EXPECT_EQ(specs[0].byteCount(), 1 * 12 * 128 * 256 * 2);
}

TEST(TensorSpec, ZeroCountNeverCallsBack) {
  int calls = 0;
  // The list is empty, so a call would also throw from at().
  EXPECT_TRUE(TensorSpec::described(0, describer({}, &calls)).empty());
  EXPECT_EQ(calls, 0);
}

TEST(TensorSpec, NamesAreCutAtTheFirstZeroAndMayFillTheBuffer) {
  std::string full(512, 'n');
  auto specs = TensorSpec::described(1, describer({{full, 1, {1}, 1}}));
  EXPECT_EQ(specs[0].name, full);
  // The length is passed because a plain literal would already end at its inner zero.
  auto cut = TensorSpec::described(1, describer({{std::string("ab\0cd", 5), 1, {1}, 1}}));
  EXPECT_EQ(cut[0].name, "ab");
  // 0xFF cannot occur in UTF-8; it is replaced by U+FFFD, the three bytes EF BF BD.
  auto bad = TensorSpec::described(1, describer({{"a\xFFz", 1, {1}, 1}}));
  EXPECT_EQ(bad[0].name, "a\xEF\xBF\xBDz");
}

TEST(TensorSpec, Refusals) {
  EXPECT_EQ(failure({{"s", 8, {1}, 1}}), "s has ONNX element type 8, which torvane does not stage");
  EXPECT_EQ(failure({{"t", 12, {1}, 1}}), "t has ONNX element type 12, which torvane does not stage");
  EXPECT_EQ(failure({{"x", 1, {1, 0, 4}, 3}}), "x has a dynamic shape [1, 0, 4]; torvane builds fixed-shape engines");
  EXPECT_EQ(failure({{"x", 1, {1, -1, 512}, 3}}), "x has a dynamic shape [1, -1, 512]; torvane builds fixed-shape engines");
  // The element type is checked first.
  EXPECT_EQ(failure({{"both", 16, {-1}, 1}}), "both has ONNX element type 16, which torvane does not stage");
  // Sizes that do not fit 64 bits are refused, never wrapped.
  EXPECT_EQ(failure({{"huge", 1, {1ll << 40, 1ll << 30}, 2}}), "huge has a shape too large to serve [1099511627776, 1073741824]");
}

TEST(TensorSpec, CallbackFailureStopsAtOnce) {
  int calls = 0;
  auto describe = [&](std::int64_t i, auto&, std::int32_t& code, auto& dims, std::int64_t& n) {
    ++calls;
    // Fails at index 3 of 5, so indexes 0 to 3 make four calls and the fifth is never made.
    if (i == 3) throw std::runtime_error("shim failed");
    code = 1;
    dims[0] = 1;
    n = 1;
  };
  EXPECT_THROW(
      {
        try {
          TensorSpec::described(5, describe);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "shim failed");
          // Thrown again so that EXPECT_THROW can check the type after the text was checked here.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(calls, 4);
}

TEST(TensorSpec, ShapesCompareInOrder) {
  // Both shapes hold two elements, so equal counts are not enough for equal specs.
  EXPECT_NE((TensorSpec{"a", ElementType::float_, {1, 2}}), (TensorSpec{"a", ElementType::float_, {2, 1}}));
}
