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

# What the programs load is a copy in the build's programs folder (src/apps/, where the apps
# land), which every program finds relative to itself: the build tree's run paths are made
# relative to $ORIGIN (CMakeLists.txt), so a build runs for whoever can read it, from wherever
# the programs' folder is copied to, and after the cache is cleared.
set(OnnxRuntime_PROGRAM_DIR ${PROJECT_BINARY_DIR}/src/apps)
if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  get_filename_component(_ort_real ${OnnxRuntime_LIBRARY} REALPATH)
  get_filename_component(_ort_real_name ${_ort_real} NAME)
  file(MAKE_DIRECTORY ${OnnxRuntime_PROGRAM_DIR})
  file(COPY_FILE ${_ort_real} ${OnnxRuntime_PROGRAM_DIR}/${_ort_real_name} ONLY_IF_DIFFERENT)
  if(NOT _ort_real_name STREQUAL "libonnxruntime.so.1")
    file(CREATE_LINK ${_ort_real_name} ${OnnxRuntime_PROGRAM_DIR}/libonnxruntime.so.1 SYMBOLIC)
  endif()
  add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION ${OnnxRuntime_PROGRAM_DIR}/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
endif()
