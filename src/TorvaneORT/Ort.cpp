/*
 * Wraps the C shim's handles in objects that release them and turns its error messages into
 * exceptions. Calls that can fail return a message, which OrtError::check consumes. Control runs
 * from the shared environment to a session, which reads its input and output descriptions while
 * opening, and on to a binding that runs that session over caller memory.
 */
#include "TorvaneORT/Ort.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "COrt/tv_ort.h"

namespace torvane::ort {

// A null message means success. Otherwise the caller owns the text, so it is copied before being
// freed and the exception carries the copy.
void OrtError::check(char* message) {
  if (!message) return;
  std::string text(message);
  tv_free(message);
  throw OrtError(text);
}

namespace OrtRuntime {

std::string version() { return tv_version(); }

void load() { (void)OrtEnvironment::shared(); }

std::vector<std::string> availableProviders() {
  char* joined = nullptr;
  OrtError::check(tv_available_providers(&joined));
  std::string text(joined);
  tv_free(joined);
  std::vector<std::string> names;
  std::size_t start = 0;
  // For "A,B" the first turn takes "A" and moves start to 2; the second finds no comma, takes "B"
  // up to the end and moves start to 4. An empty text gives an empty list, and a trailing comma
  // adds no empty name.
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    names.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace OrtRuntime

OrtEnvironment& OrtEnvironment::shared() {
  static std::mutex lock;
  static OrtEnvironment* cached = nullptr;  // kept for the life of the process
  // The lock is held through creation, so concurrent first callers get the same environment. If
  // creation throws, cached stays null and the next call tries again.
  std::lock_guard guard(lock);
  if (cached) return *cached;
  tv_env* handle = nullptr;
  OrtError::check(tv_env_create(3, &handle));
  if (!handle) throw OrtError("onnxruntime returned no environment");
  cached = new OrtEnvironment(handle);
  return *cached;
}

namespace {

// NUL-terminated copies of sorted key/value pairs, alive as long as this list.
struct Entries {
  std::vector<std::string> texts;
  std::vector<tv_option> options;
  explicit Entries(const std::map<std::string, std::string>& pairs) {
    texts.reserve(pairs.size() * 2);
    for (const auto& [key, value] : pairs) {  // std::map is sorted by key
      texts.push_back(key);
      texts.push_back(value);
    }
    // Pointers are taken only once all the texts are in place, because growing the vector could
    // move the strings and leave earlier pointers dangling. A copy of this struct would still
    // point into the original's texts.
    for (std::size_t i = 0; i < texts.size(); i += 2) options.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  }
};

}  // namespace

OrtSession::OrtSession(const std::filesystem::path& model, const std::optional<std::string>& provider,
                       const std::map<std::string, std::string>& options,
                       const std::map<std::string, std::string>& config, std::int32_t threads) {
  OrtEnvironment& env = OrtEnvironment::shared();
  Entries providerOptions(options);
  Entries configEntries(config);
  tv_session* handle = nullptr;
  OrtError::check(tv_session_create(env.pointer(), model.c_str(), provider ? provider->c_str() : nullptr,
                                    providerOptions.options.data(), providerOptions.options.size(),
                                    configEntries.options.data(), configEntries.options.size(), threads, &handle));
  if (!handle) throw OrtError("onnxruntime returned no session for " + model.filename().string());
  // The destructor does not run when a constructor throws, so a failed description must release
  // the handle here. The member is set only after both descriptions succeed.
  try {
    inputs_ = describe(handle, false);
    outputs_ = describe(handle, true);
  } catch (...) {
    tv_session_release(handle);
    throw;
  }
  pointer_ = handle;
}

OrtSession::~OrtSession() { tv_session_release(pointer_); }

std::vector<TensorSpec> OrtSession::describe(tv_session* handle, bool output) {
  std::size_t count = 0;
  OrtError::check(tv_session_io_count(handle, output ? 1 : 0, &count));
  return TensorSpec::described(
      static_cast<std::int64_t>(count),
      [&](std::int64_t index, std::array<char, TensorSpec::nameCapacity>& name, std::int32_t& code,
          std::array<std::int64_t, TensorSpec::dimsCapacity>& dims, std::int64_t& dimCount) {
        // The shim reports the rank as a size_t while the description takes a signed 64-bit count,
        // so it passes through a local.
        std::size_t rank = 0;
        OrtError::check(tv_session_io_info(handle, output ? 1 : 0, static_cast<std::size_t>(index), name.data(),
                                           name.size(), &code, dims.data(), dims.size(), &rank));
        dimCount = static_cast<std::int64_t>(rank);
      });
}

OrtBinding::OrtBinding(const OrtSession& session, const std::vector<Tensor>& inputs,
                       const std::vector<Tensor>& outputs) {
  // The specs own the names and the dims arrays outlive the call.
  std::vector<std::vector<std::int64_t>> dims;
  dims.reserve(inputs.size() + outputs.size());
  auto records = [&](const std::vector<Tensor>& tensors) {
    std::vector<tv_tensor> out;
    for (const auto& [spec, data] : tensors) {
      auto& shape = dims.emplace_back(spec.shape);
      if (shape.empty()) shape.push_back(0);  // a scalar: one spare entry, rank 0
      // The rank comes from spec.shape, not from the padded copy: a scalar passes rank 0 despite
      // its spare entry, and [1, 12] passes rank 2. The name pointer refers to the caller's spec,
      // not to a temporary.
      out.push_back({spec.name.c_str(), server::rawValue(spec.type), shape.data(), spec.shape.size(), data,
                     static_cast<std::size_t>(spec.byteCount())});
    }
    return out;
  };
  std::vector<tv_tensor> in = records(inputs);
  std::vector<tv_tensor> out = records(outputs);
  tv_binding* handle = nullptr;
  OrtError::check(tv_binding_create(session.pointer(), in.data(), in.size(), out.data(), out.size(), &handle));
  if (!handle) throw OrtError("onnxruntime returned no binding");
  pointer_ = handle;
}

OrtBinding::~OrtBinding() { tv_binding_release(pointer_); }

void OrtBinding::run() { OrtError::check(tv_binding_run(pointer_)); }

}  // namespace torvane::ort
