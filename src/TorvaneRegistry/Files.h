#pragma once
// Stateless file-system helpers for the registry and the model cache. Paths are plain
// file-system paths; nothing here takes a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneRegistry/JSON.h"
#include "platform/Async.h"
#include "platform/Task.h"

namespace torvane::registry {

struct Files {
  using Path = std::filesystem::path;

  struct Status {
    bool isFile = false;
    bool isDirectory = false;
    std::int64_t size = 0;
    double modified = 0;  // seconds since 1970, with the nanoseconds as the fraction
  };

  // One stat (links followed); nothing on any failure.
  static std::optional<Status> status(const Path& path);
  static bool isFile(const Path& path);
  static bool isDirectory(const Path& path);
  static bool exists(const Path& path);
  // The folder's direct entries in code-point order; empty when it cannot be read.
  static std::vector<std::string> names(const Path& folder);
  // Code-point order of two UTF-8 texts (a proper prefix first).
  static bool codePointOrder(const std::string& a, const std::string& b);
  // A file's size; a folder's regular files summed at every depth; 0 when missing.
  static std::int64_t size(const Path& path);
  // unlink; a missing path is success. Throws std::system_error otherwise.
  static void removeFile(const Path& path);
  // A folder with everything beneath it, or a file; failures ignored.
  static void removeItem(const Path& path) noexcept;
  // Creates the folder and its parents; the folder is left private (platform::ensurePrivateFolder).
  // Throws std::runtime_error.
  static void makeDirectory(const Path& path);
  // Free bytes of the volume holding `path` for an unprivileged writer; nothing when unknown.
  static std::optional<std::int64_t> freeBytes(const Path& path);
  // The file parsed as registry JSON; nothing when unreadable or not JSON.
  static std::optional<JSON> readJSON(const Path& path);
  // Written atomically as the registry's JSON text; throws std::runtime_error.
  static void writeJSON(const JSON& value, const Path& path);

  // Runs blocking work on the worker pool and resumes the caller with its result (or error).
  // The work runs to its end even when the caller is cancelled.
  template <class Fn>
  static auto offload(Fn work) {
    return platform::offload(std::move(work));
  }
};

}  // namespace torvane::registry
