/*
 * Lets a test load a model file, feed it plain doubles and compare results without caring about
 * element types. Both `describe` and `run` open an environment and a session of their own on each
 * call and release them again, so no state is kept between calls. `sampleInputs` asks `describe`
 * for the input shapes and produces values in the form `run` expects. Inside `run`, values are
 * encoded into byte buffers, the binding works on those buffers in place, and the output bytes are
 * decoded afterwards.
 */
#pragma once
// Runs a small model file on ONNX Runtime's CPU provider: every input filled with the same
// numbers whatever its element type, every output read back as doubles.
#include "COrt/tv_ort.h"
#include "TorvaneONNX/OnnxModel.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::onnx::testing {

struct RunTensor {
  std::int32_t type = 0;
  std::vector<std::int64_t> dims;
  std::vector<double> values;
};
using RunValues = std::map<std::string, RunTensor>;

namespace detail {

// Turns an error string from the C interface into an exception; null means success. It takes over
// the string: the text is copied before `tv_free`, so the caller must not touch the pointer again.
inline void check(char* message) {
  if (!message) return;
  std::string text = message;
  tv_free(message);
  throw std::runtime_error(text);
}

struct Io {
  std::string name;
  std::int32_t type;
  std::vector<std::int64_t> dims;
};

// Lists the session's inputs when `output` is 0 and its outputs when it is 1, in the session's own
// order.
inline std::vector<Io> ios(tv_session* session, int output) {
  std::size_t count = 0;
  check(tv_session_io_count(session, output, &count));
  std::vector<Io> out;
  for (std::size_t i = 0; i < count; ++i) {
    char name[256];
    std::int32_t type = 0;
    std::int64_t dims[16];
    std::size_t rank = 0;
    check(tv_session_io_info(session, output, i, name, sizeof name, &type, dims, 16, &rank));
    // The reported rank can be larger than the 16 entries `dims` has room for, so it is capped
    // before the range is copied; otherwise the copy would read past the array.
    out.push_back({name, type, std::vector<std::int64_t>(dims, dims + std::min<std::size_t>(rank, 16))});
  }
  return out;
}

// A dimension below 1, such as an unknown one, counts as 1, and a scalar with no dimensions has
// one element. For example {1, 2, 16} gives 32 and {-1, 4} gives 4.
inline std::size_t elementCount(const std::vector<std::int64_t>& dims) {
  std::size_t n = 1;
  for (auto d : dims) n *= static_cast<std::size_t>(d < 1 ? 1 : d);
  return n;
}

// Throws for an element type this header cannot convert. `run` calls it before encoding or
// decoding anything, so `put` and `get` are only handed types from this list.
inline std::size_t elementSize(std::int32_t type) {
  switch (type) {
    case DataType::float_: case DataType::int32: return 4;
    case DataType::float16: return 2;
    case DataType::uint8: case DataType::int8: case DataType::bool_: return 1;
    case DataType::int64: case DataType::double_: return 8;
    default: throw std::runtime_error("unsupported test element type " + std::to_string(type));
  }
}

// Writes one value at `at` in the given element type. Values go in by `memcpy` because the buffer
// is plain bytes. Float16 is reached by way of float, and the integer types drop any fraction, so
// callers should pass numbers the type can hold.
inline void put(std::uint8_t* at, std::int32_t type, double v) {
  switch (type) {
    case DataType::float_: { float f = static_cast<float>(v); std::memcpy(at, &f, 4); break; }
    case DataType::float16: {
      auto h = floatToHalfBits(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
      std::memcpy(at, &h, 2);
      break;
    }
    case DataType::uint8: *at = static_cast<std::uint8_t>(v); break;
    case DataType::int8: *at = static_cast<std::uint8_t>(static_cast<std::int8_t>(v)); break;
    case DataType::bool_: *at = v != 0; break;
    case DataType::int32: { auto i = static_cast<std::int32_t>(v); std::memcpy(at, &i, 4); break; }
    case DataType::int64: { auto i = static_cast<std::int64_t>(v); std::memcpy(at, &i, 8); break; }
    case DataType::double_: std::memcpy(at, &v, 8); break;
  }
}

inline double get(const std::uint8_t* at, std::int32_t type) {
  switch (type) {
    case DataType::float_: { float f; std::memcpy(&f, at, 4); return f; }
    case DataType::float16: {
      std::uint16_t h;
      std::memcpy(&h, at, 2);
      return std::bit_cast<float>(halfToFloatBits(h));
    }
    case DataType::uint8: return *at;
    case DataType::int8: return static_cast<std::int8_t>(*at);
    case DataType::bool_: return *at;
    case DataType::int32: { std::int32_t i; std::memcpy(&i, at, 4); return i; }
    case DataType::int64: { std::int64_t i; std::memcpy(&i, at, 8); return static_cast<double>(i); }
    // Double is the only type from `elementSize` that has no case of its own above, so the default
    // can read eight bytes.
    default: { double d; std::memcpy(&d, at, 8); return d; }
  }
}

}  // namespace detail

// The model's inputs and outputs as the runtime sees them (values empty).
inline RunValues describe(const std::filesystem::path& model, bool outputs) {
  tv_env* env = nullptr;
  detail::check(tv_env_create(3, &env));
  tv_session* session = nullptr;
  // The message is kept and not checked at once, so that a model that fails to load still has its
  // session and environment released before the exception leaves.
  char* message = tv_session_create(env, model.c_str(), nullptr, nullptr, 0, nullptr, 0, 1, &session);
  RunValues out;
  if (!message)
    for (auto& io : detail::ios(session, outputs ? 1 : 0)) out[io.name] = {io.type, io.dims, {}};
  tv_session_release(session);
  tv_env_release(env);
  detail::check(message);
  return out;
}

// Runs the model with `inputs` (by name; each converted to the input's declared element type)
// and returns every output.
inline RunValues run(const std::filesystem::path& model, const std::map<std::string, std::vector<double>>& inputs) {
  tv_env* env = nullptr;
  detail::check(tv_env_create(3, &env));
  tv_session* session = nullptr;
  char* message = tv_session_create(env, model.c_str(), nullptr, nullptr, 0, nullptr, 0, 1, &session);
  RunValues result;
  try {
    detail::check(message);
    auto ins = detail::ios(session, 0);
    auto outs = detail::ios(session, 1);
    // Holds the input buffers first and the output buffers after them, so output i is at
    // `ins.size() + i`.
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<tv_tensor> inTensors, outTensors;
    for (const auto& io : ins) {
      auto n = detail::elementCount(io.dims);
      auto size = detail::elementSize(io.type);
      buffers.emplace_back(n * size);
      // A missing name makes `at` throw, while names the model does not have are ignored. The
      // number of values must match the element count exactly.
      const auto& values = inputs.at(io.name);
      if (values.size() != n) throw std::runtime_error("input " + io.name + " needs " + std::to_string(n) + " values");
      for (std::size_t i = 0; i < n; ++i) detail::put(buffers.back().data() + i * size, io.type, values[i]);
    }
    for (const auto& io : outs) buffers.emplace_back(detail::elementCount(io.dims) * detail::elementSize(io.type));
    // The descriptors hold raw pointers into `ins`, `outs` and `buffers`, so they are built once
    // all three are complete, and none of these may change until the binding has been released.
    for (std::size_t i = 0; i < ins.size(); ++i)
      inTensors.push_back({ins[i].name.c_str(), ins[i].type, ins[i].dims.data(), ins[i].dims.size(), buffers[i].data(),
                           buffers[i].size()});
    for (std::size_t i = 0; i < outs.size(); ++i) {
      auto& b = buffers[ins.size() + i];
      outTensors.push_back({outs[i].name.c_str(), outs[i].type, outs[i].dims.data(), outs[i].dims.size(), b.data(), b.size()});
    }
    tv_binding* binding = nullptr;
    detail::check(tv_binding_create(session, inTensors.data(), inTensors.size(), outTensors.data(), outTensors.size(), &binding));
    // The error is held back until the binding is released, because `check` would otherwise throw
    // past the release.
    char* runMessage = tv_binding_run(binding);
    tv_binding_release(binding);
    detail::check(runMessage);
    for (std::size_t i = 0; i < outs.size(); ++i) {
      const auto& b = buffers[ins.size() + i];
      auto size = detail::elementSize(outs[i].type);
      RunTensor t{outs[i].type, outs[i].dims, {}};
      for (std::size_t k = 0; k < b.size() / size; ++k) t.values.push_back(detail::get(b.data() + k * size, outs[i].type));
      result[outs[i].name] = std::move(t);
    }
  } catch (...) {
    // Reached for any failure above, including a model that did not load. The original exception
    // continues to the caller after the cleanup.
    tv_session_release(session);
    tv_env_release(env);
    throw;
  }
  tv_session_release(session);
  tv_env_release(env);
  return result;
}

// Deterministic inputs for every input of the model: small values that every element type
// holds exactly (0 to 255 for uint8, eighths in [-2, 2) for the float types).
inline std::map<std::string, std::vector<double>> sampleInputs(const std::filesystem::path& model, unsigned seed = 1) {
  std::map<std::string, std::vector<double>> out;
  // The sequence depends on the seed alone. `describe` returns a map sorted by name, so the order
  // in which the model declares its inputs does not change the values they get.
  std::uint32_t state = seed * 2654435761u + 1;
  for (const auto& [name, t] : describe(model, false)) {
    auto n = detail::elementCount(t.dims);
    auto& values = out[name];
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      // The low bits of such a generator modulo 2^32 repeat after short periods, so they are
      // dropped before the remainder is taken.
      auto r = state >> 8;
      if (t.type == DataType::uint8) values.push_back(r % 256);
      else if (t.type == DataType::int64 || t.type == DataType::int32) values.push_back(r % 4);
      else values.push_back(static_cast<double>(static_cast<int>(r % 32) - 16) / 8.0);
    }
  }
  return out;
}

}  // namespace torvane::onnx::testing
