#ifndef COrt_tv_ort_h
#define COrt_tv_ort_h
/* The runtime shim: a few flat functions with plain records over ONNX Runtime's C API.
 *
 * Every function that can fail returns a NUL-terminated message on the heap (null on
 * success) that the caller releases with tv_free. Out-parameters are cleared first and set
 * only on success. Handles are opaque; release functions accept null. Texts passed in are
 * borrowed for the call only. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tv_option {
  const char* key;
  const char* value;
} tv_option;

typedef struct tv_tensor {
  const char* name;
  int32_t elem_type; /* ONNX tensor element type code */
  const int64_t* dims;
  size_t rank;
  void* data; /* read and written in place by the runtime */
  size_t nbytes;
} tv_tensor;

typedef struct tv_env tv_env;
typedef struct tv_session tv_session;
typedef struct tv_binding tv_binding;

/* The runtime's version text (owned by the runtime); "" when it offers no API base. */
const char* tv_version(void);
void tv_free(char* message);

/* The execution providers this runtime build offers, in *out as one comma-separated text on
 * the heap (release with tv_free), e.g. "CPUExecutionProvider". */
char* tv_available_providers(char** out);

char* tv_env_create(int32_t logging_level, tv_env** out);
void tv_env_release(tv_env* env);

char* tv_session_create(tv_env* env, const char* model_path, const char* provider, const tv_option* provider_options,
                        size_t provider_option_count, const tv_option* config, size_t config_count, int32_t threads,
                        tv_session** out);
void tv_session_release(tv_session* session);
/* The number of inputs (output 0) or outputs (any other value). A count the runtime cannot
 * report is a message, never 0. */
char* tv_session_io_count(tv_session* session, int32_t output, size_t* out_count);
char* tv_session_io_info(tv_session* session, int32_t output, size_t index, char* name, size_t name_capacity,
                         int32_t* out_elem_type, int64_t* dims, size_t dims_capacity, size_t* out_rank);

char* tv_binding_create(tv_session* session, const tv_tensor* inputs, size_t input_count, const tv_tensor* outputs,
                        size_t output_count, tv_binding** out);
void tv_binding_release(tv_binding* binding);
/* One run over the bound buffers: results are in the caller's output buffers on return. */
char* tv_binding_run(tv_binding* binding);

#ifdef __cplusplus
}
#endif

#endif
