#pragma once
// The hash of an upload's file, taken while its chunks come in: a thread of its own reads back
// from the page cache the bytes the session has written and hashes them, so that the session
// goes on reading the link meanwhile and the check at the end finds the hash nearly done. It
// hashes the file from its start up to a frontier that the session moves on as the chunks come
// in order; a chunk that rewrites bytes behind the frontier starts the hash over.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "TorvaneServer/Base/NamedThread.h"
#include "platform/Sha256.h"

namespace torvane::server {

class UploadHash {
 public:
  // Hashes `file`, which the session writes through a handle of its own.
  explicit UploadHash(std::filesystem::path file);
  ~UploadHash();  // stops the thread, whatever it was doing
  UploadHash(const UploadHash&) = delete;
  UploadHash& operator=(const UploadHash&) = delete;

  // How many bytes from the file's start count as written in order.
  std::uint64_t frontier() const;
  // The bytes from the frontier up to `end` are written: they are hashed next.
  void written(std::uint64_t end);
  // Bytes behind the frontier are about to change: the hash starts over, from a frontier of 0.
  void restart();
  // Waits for the thread to hash up to the frontier and hands over the hash of the bytes it
  // hashed with their count, which a failed read leaves short of the frontier; the thread then
  // hashes nothing more. Gives none once `stop` is set (checked while waiting).
  std::optional<std::pair<platform::Sha256, std::uint64_t>> take(const std::atomic<bool>& stop);

 private:
  void run();

  const std::filesystem::path file_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t frontier_ = 0;  // lock_
  std::uint64_t hashed_ = 0;    // lock_: the hash covers the file's first `hashed_` bytes
  std::uint64_t round_ = 0;     // lock_: moved on by every restart
  std::uint64_t hashing_ = 0;   // lock_: the round the hash was started in
  bool failed_ = false;         // lock_: a read failed; nothing more is hashed
  bool taken_ = false;          // lock_
  bool stopping_ = false;       // lock_
  platform::Sha256 hash_;       // the thread's, until taken
  NamedThread thread_;          // last: started once the rest is made
};

}  // namespace torvane::server
