# Finds the ONNX Runtime C API that scripts/setup unpacks into the user's cache folder.
# Gives the imported target OnnxRuntime::OnnxRuntime.
set(_ort_version 1.29.0)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_ort_cache "$ENV{XDG_CACHE_HOME}/larkspire/onnxruntime-${_ort_version}")
else()
  set(_ort_cache "$ENV{HOME}/.cache/larkspire/onnxruntime-${_ort_version}")
endif()
set(ONNXRUNTIME_ROOT "${_ort_cache}" CACHE PATH "ONNX Runtime folder with include/ and lib/")

find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_c_api.h PATHS ${ONNXRUNTIME_ROOT}/include NO_DEFAULT_PATH)
find_library(OnnxRuntime_LIBRARY NAMES onnxruntime PATHS ${ONNXRUNTIME_ROOT}/lib NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
  FAIL_MESSAGE "ONNX Runtime ${_ort_version} not found, run scripts/setup first")

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION ${OnnxRuntime_LIBRARY}
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
endif()
