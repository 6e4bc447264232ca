#pragma once
// The object layer over the runtime shim: the runtime's error, its one environment, sessions
// described as fixed-shape tensors, and I/O bindings over caller memory.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneServer/Engine/ElementType.h"

struct tv_env;
struct tv_session;
struct tv_binding;

namespace torvane::ort {

using server::TensorSpec;

// The runtime's error; what() is the runtime's (or the shim's) message unchanged.
class OrtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // Throws the shim's message (releasing it) when there is one.
  static void check(char* message);
};

namespace OrtRuntime {
// The linked runtime's version; "" when it offers no API base.
std::string version();
// Makes the process's environment now.
void load();
// The execution providers this runtime build offers ("CPUExecutionProvider", ...).
std::vector<std::string> availableProviders();
}  // namespace OrtRuntime

// The process's one runtime environment: made on first need, never released.
class OrtEnvironment {
 public:
  static OrtEnvironment& shared();
  tv_env* pointer() const { return pointer_; }

 private:
  explicit OrtEnvironment(tv_env* pointer) : pointer_(pointer) {}
  tv_env* pointer_;
};

class OrtSession {
 public:
  // Opens `model` with the provider (none: the runtime's CPU execution), its options, session
  // configuration entries and the intra-op thread count; fails with the runtime's message, or
  // the description's error when an input or output is not a fixed-shape tensor we stage.
  OrtSession(const std::filesystem::path& model, const std::optional<std::string>& provider,
             const std::map<std::string, std::string>& options = {},
             const std::map<std::string, std::string>& config = {}, std::int32_t threads = 1);
  ~OrtSession();
  OrtSession(const OrtSession&) = delete;
  OrtSession& operator=(const OrtSession&) = delete;

  tv_session* pointer() const { return pointer_; }
  const std::vector<TensorSpec>& inputs() const { return inputs_; }
  const std::vector<TensorSpec>& outputs() const { return outputs_; }

 private:
  static std::vector<TensorSpec> describe(tv_session* handle, bool output);

  tv_session* pointer_ = nullptr;
  std::vector<TensorSpec> inputs_;
  std::vector<TensorSpec> outputs_;
};

// Binds caller buffers to a session's inputs and outputs once; each run reads and writes them in
// place. The session and the buffers must outlive the binding.
class OrtBinding {
 public:
  using Tensor = std::pair<TensorSpec, void*>;
  OrtBinding(const OrtSession& session, const std::vector<Tensor>& inputs, const std::vector<Tensor>& outputs);
  ~OrtBinding();
  OrtBinding(const OrtBinding&) = delete;
  OrtBinding& operator=(const OrtBinding&) = delete;

  void run();

 private:
  tv_binding* pointer_ = nullptr;
};

}  // namespace torvane::ort
