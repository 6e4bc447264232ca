// The runtime shim over ONNX Runtime's C API. C++ inside, C interface outside.
#include "COrt/tv_ort.h"

#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Heap cell behind the opaque env handle. tv_env_create allocates it and tv_env_release frees it
// together with the runtime's environment.
struct tv_env {
  OrtEnv* env;
};
// Owns the runtime session. Bindings made from this handle copy the inner pointer, so the session
// has to outlive them.
struct tv_session {
  OrtSession* session;
};
// Borrows `session` and owns the rest. `count` is the number of slots handed out in `values` so
// far, which after a failed create can be fewer than the slots allocated.
struct tv_binding {
  OrtSession* session;
  OrtIoBinding* io_binding;
  OrtValue** values;
  size_t count;
};

namespace {

// The runtime must not phone home, whatever thread makes the first environment: the variable
// is set while the library loads, before any thread of ours can read the environment.
__attribute__((constructor)) void disableTelemetry() { ::setenv("ORT_DISABLE_TELEMETRY", "1", 1); }

const OrtApiBase* base() { return OrtGetApiBase(); }

// The function table of the API version this shim was built against, asked for once.
const OrtApi* api() {
  static std::once_flag once;
  static const OrtApi* cached = nullptr;
  std::call_once(once, [] {
    // A missing API base or an unsupported version leaves `cached` null. The once flag is spent
    // either way, so later calls return the same null without asking again.
    if (const OrtApiBase* b = base()) cached = b->GetApi(ORT_API_VERSION);
  });
  return cached;
}

// The copy comes from malloc because tv_free releases it with free. The extra byte carries the
// terminator: "abc" takes 4 bytes.
char* copy(const char* text) {
  size_t length = std::strlen(text);
  auto* out = static_cast<char*>(std::malloc(length + 1));
  if (out) std::memcpy(out, text, length + 1);
  return out;
}

char* outOfMemory() { return copy("out of memory"); }

// Turns a runtime status into the shim's error convention and consumes it: a null status means
// success and gives null. The text belongs to the status, so it is copied before the status is
// released.
char* take(OrtStatus* status) {
  if (!status) return nullptr;
  char* message = copy(api()->GetErrorMessage(status));
  api()->ReleaseStatus(status);
  if (!message) message = copy("onnxruntime failed");
  return message;
}

// Makes a tensor value over the caller's buffer without copying it, so `tensor.data` must stay
// valid for as long as the value is used.
char* wrap(const OrtMemoryInfo* info, const tv_tensor& tensor, OrtValue** slot) {
  return take(api()->CreateTensorWithDataAsOrtValue(info, tensor.data, tensor.nbytes, tensor.dims, tensor.rank,
                                                    static_cast<ONNXTensorElementDataType>(tensor.elem_type), slot));
}

}  // namespace

extern "C" {

const char* tv_version(void) {
  const OrtApiBase* b = base();
  return b ? b->GetVersionString() : "";
}

void tv_free(char* message) { std::free(message); }

char* tv_available_providers(char** out) {
  *out = nullptr;
  if (!api()) return copy("this onnxruntime does not provide the C API version torvane was built against");
  char** names = nullptr;
  int count = 0;
  // The name list belongs to the runtime and goes back through ReleaseAvailableProviders, but only
  // after the names have been joined into our own string.
  if (char* message = take(api()->GetAvailableProviders(&names, &count))) return message;
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (i > 0) joined += ",";
    joined += names[i];
  }
  if (char* message = take(api()->ReleaseAvailableProviders(names, count))) return message;
  char* text = copy(joined.c_str());
  if (!text) return outOfMemory();
  *out = text;
  return nullptr;
}

char* tv_env_create(int32_t logging_level, tv_env** out) {
  *out = nullptr;
  if (!api()) return copy("this onnxruntime does not provide the C API version torvane was built against");
  auto* cell = static_cast<tv_env*>(std::calloc(1, sizeof(tv_env)));
  if (!cell) return outOfMemory();
  // On failure no environment exists, so only the cell is freed.
  if (char* message = take(api()->CreateEnv(static_cast<OrtLoggingLevel>(logging_level), "torvane", &cell->env))) {
    std::free(cell);
    return message;
  }
  // A failure here does not fail the creation: its message is freed at once, and tv_free accepts
  // the null of a success.
  tv_free(take(api()->DisableTelemetryEvents(cell->env)));
  *out = cell;
  return nullptr;
}

void tv_env_release(tv_env* env) {
  if (!env) return;
  api()->ReleaseEnv(env->env);
  std::free(env);
}

char* tv_session_create(tv_env* env, const char* model_path, const char* provider, const tv_option* provider_options,
                        size_t provider_option_count, const tv_option* config, size_t config_count, int32_t threads,
                        tv_session** out) {
  *out = nullptr;
  const OrtApi* a = api();
  OrtSessionOptions* options = nullptr;
  if (char* message = take(a->CreateSessionOptions(&options))) return message;
  // From here on `message` acts as a latch. Each step runs only while it is null, so the first
  // error skips the remaining setup and still reaches the shared cleanup below.
  char* message = take(a->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  if (!message) message = take(a->SetSessionLogSeverityLevel(options, 3));
  // Zero or a negative count becomes 1, because the runtime reads 0 as leave to choose its own
  // thread count.
  if (!message) message = take(a->SetIntraOpNumThreads(options, threads > 0 ? threads : 1));
  if (!message) message = take(a->SetInterOpNumThreads(options, 1));
  // With spinning off, idle worker threads block instead of burning CPU while they wait for work.
  if (!message) message = take(a->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
  if (!message) message = take(a->AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0"));
  // The caller's entries come after the defaults above, so an entry with the same key replaces the
  // default.
  for (size_t i = 0; !message && i < config_count; ++i) {
    message = take(a->AddSessionConfigEntry(options, config[i].key, config[i].value));
  }
  if (!message && provider) {
    // The runtime wants keys and values as two parallel arrays. The extra element keeps the
    // request above zero bytes, since calloc may return null for an empty one and that would look
    // like exhausted memory.
    auto* keys = static_cast<const char**>(std::calloc(provider_option_count + 1, sizeof(char*)));
    auto* values = static_cast<const char**>(std::calloc(provider_option_count + 1, sizeof(char*)));
    if (!keys || !values) {
      message = outOfMemory();
    } else {
      for (size_t i = 0; i < provider_option_count; ++i) {
        keys[i] = provider_options[i].key;
        values[i] = provider_options[i].value;
      }
      message = take(a->SessionOptionsAppendExecutionProvider(options, provider, keys, values, provider_option_count));
    }
    // Reached on both paths. If only one array was allocated, freeing the null one does nothing.
    std::free(keys);
    std::free(values);
  }
  tv_session* cell = nullptr;
  if (!message) {
    cell = static_cast<tv_session*>(std::calloc(1, sizeof(tv_session)));
    if (!cell) message = outOfMemory();
  }
  if (!message) message = take(a->CreateSession(env->env, model_path, options, &cell->session));
  // The options are needed only up to CreateSession, so they are released here whether it
  // succeeded, failed or was skipped.
  a->ReleaseSessionOptions(options);
  if (message) {
    std::free(cell);
    return message;
  }
  *out = cell;
  return nullptr;
}

void tv_session_release(tv_session* session) {
  if (!session) return;
  api()->ReleaseSession(session->session);
  std::free(session);
}

char* tv_session_io_count(tv_session* session, int32_t output, size_t* out_count) {
  *out_count = 0;
  // The runtime writes to a local, so the caller's count stays 0 on failure.
  size_t count = 0;
  char* message = take(output ? api()->SessionGetOutputCount(session->session, &count)
                              : api()->SessionGetInputCount(session->session, &count));
  if (message) return message;
  *out_count = count;
  return nullptr;
}

char* tv_session_io_info(tv_session* session, int32_t output, size_t index, char* name, size_t name_capacity,
                         int32_t* out_elem_type, int64_t* dims, size_t dims_capacity, size_t* out_rank) {
  *out_elem_type = 0;
  *out_rank = 0;
  const OrtApi* a = api();
  OrtAllocator* allocator = nullptr;
  if (char* message = take(a->GetAllocatorWithDefaultOptions(&allocator))) return message;
  char* ioName = nullptr;
  if (char* message = take(output ? a->SessionGetOutputName(session->session, index, allocator, &ioName)
                                  : a->SessionGetInputName(session->session, index, allocator, &ioName))) {
    return message;
  }
  // strncpy does not terminate a name that fills its limit, so the last byte is set by hand. With
  // a capacity of 8, "input_ids" arrives as "input_i".
  if (name_capacity > 0) {
    std::strncpy(name, ioName, name_capacity - 1);
    name[name_capacity - 1] = '\0';
  }
  // The name came from this allocator and must return to it, not to free. A failure to do so is
  // ignored, as the name has already been copied.
  tv_free(take(a->AllocatorFree(allocator, ioName)));

  OrtTypeInfo* typeInfo = nullptr;
  if (char* message = take(output ? a->SessionGetOutputTypeInfo(session->session, index, &typeInfo)
                                  : a->SessionGetInputTypeInfo(session->session, index, &typeInfo))) {
    return message;
  }
  // A view into `typeInfo`, not an object of its own: it is never released separately and is valid
  // only until ReleaseTypeInfo.
  const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
  char* message = take(a->CastTypeInfoToTensorInfo(typeInfo, &tensorInfo));
  // For a sequence or a map the cast succeeds but yields null, so that case gets its own message.
  if (!message && !tensorInfo) message = copy("not a tensor");
  ONNXTensorElementDataType elemType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t rank = 0;
  if (!message) message = take(a->GetTensorElementType(tensorInfo, &elemType));
  if (!message) message = take(a->GetDimensionsCount(tensorInfo, &rank));
  if (!message) {
    // A scalar has rank 0, and asking for one element keeps calloc's null meaning out of memory.
    auto* all = static_cast<int64_t*>(std::calloc(rank > 0 ? rank : 1, sizeof(int64_t)));
    if (!all) {
      message = outOfMemory();
    } else {
      message = take(a->GetDimensions(tensorInfo, all, rank));
      // Copies no more than the caller has room for, while the full rank is still reported. Rank 4
      // with a capacity of 2 writes two dimensions and returns 4, which tells the caller the shape
      // was cut.
      for (size_t i = 0; !message && i < rank && i < dims_capacity; ++i) dims[i] = all[i];
      std::free(all);
    }
  }
  a->ReleaseTypeInfo(typeInfo);
  if (message) return message;
  *out_elem_type = static_cast<int32_t>(elemType);
  *out_rank = rank;
  return nullptr;
}

char* tv_binding_create(tv_session* session, const tv_tensor* inputs, size_t input_count, const tv_tensor* outputs,
                        size_t output_count, tv_binding** out) {
  *out = nullptr;
  const OrtApi* a = api();
  auto* binding = static_cast<tv_binding*>(std::calloc(1, sizeof(tv_binding)));
  if (!binding) return outOfMemory();
  binding->session = session->session;
  // Zeroed, so slots whose tensor was never made stay null and are skipped by tv_binding_release.
  binding->values = static_cast<OrtValue**>(std::calloc(input_count + output_count + 1, sizeof(OrtValue*)));
  if (!binding->values) {
    std::free(binding);
    return outOfMemory();
  }
  OrtMemoryInfo* info = nullptr;
  char* message = take(a->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info));
  if (!message) message = take(a->CreateIoBinding(binding->session, &binding->io_binding));
  for (size_t i = 0; !message && i < input_count; ++i) {
    // The slot is counted before it is filled, so a value that was made but failed to bind is
    // still released. Inputs take the first slots and outputs follow: 2 inputs and 1 output use
    // slots 0, 1 and 2.
    OrtValue** slot = &binding->values[binding->count++];
    message = wrap(info, inputs[i], slot);
    if (!message) message = take(a->BindInput(binding->io_binding, inputs[i].name, *slot));
  }
  for (size_t i = 0; !message && i < output_count; ++i) {
    OrtValue** slot = &binding->values[binding->count++];
    message = wrap(info, outputs[i], slot);
    if (!message) message = take(a->BindOutput(binding->io_binding, outputs[i].name, *slot));
  }
  // Needed only while the values are being made; it stays null if its own creation failed.
  if (info) a->ReleaseMemoryInfo(info);
  if (message) {
    // Handles a half-built binding: a missing IoBinding and empty slots are skipped.
    tv_binding_release(binding);
    return message;
  }
  *out = binding;
  return nullptr;
}

void tv_binding_release(tv_binding* binding) {
  if (!binding) return;
  // The IoBinding goes first because it refers to the values released after it.
  if (binding->io_binding) api()->ReleaseIoBinding(binding->io_binding);
  for (size_t i = 0; i < binding->count; ++i) {
    if (binding->values[i]) api()->ReleaseValue(binding->values[i]);
  }
  std::free(binding->values);
  std::free(binding);
}

char* tv_binding_run(tv_binding* binding) {
  // Null run options mean the defaults. No names or tensors are passed, as the binding already
  // holds them.
  return take(api()->RunWithBinding(binding->session, nullptr, binding->io_binding));
}

}  // extern "C"
