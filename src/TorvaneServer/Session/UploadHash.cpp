#include "TorvaneServer/Session/UploadHash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

namespace torvane::server {

namespace {

constexpr std::uint64_t piece = 1 << 20;

}  // namespace

UploadHash::UploadHash(std::filesystem::path file)
    : file_(std::move(file)), thread_("torvane-upload-hash", [this] { run(); }) {}

UploadHash::~UploadHash() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t UploadHash::frontier() const {
  std::lock_guard guard(lock_);
  return frontier_;
}

void UploadHash::written(std::uint64_t end) {
  {
    std::lock_guard guard(lock_);
    frontier_ = std::max(frontier_, end);
  }
  changed_.notify_all();
}

void UploadHash::restart() {
  {
    std::lock_guard guard(lock_);
    frontier_ = 0;
    hashed_ = 0;
    failed_ = false;
    round_ += 1;
  }
  changed_.notify_all();
}

std::optional<std::pair<platform::Sha256, std::uint64_t>> UploadHash::take(const std::atomic<bool>& stop) {
  std::unique_lock lock(lock_);
  // The stop flag is another thread's, which notifies nothing here: it is looked at every few
  // milliseconds while the hash catches up.
  while (hashing_ != round_ || (!failed_ && hashed_ < frontier_)) {
    if (stop.load()) return std::nullopt;
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  taken_ = true;
  return std::make_pair(std::move(hash_), hashed_);
}

void UploadHash::run() {
  int fd = -1;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(piece);
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || (!taken_ && (hashing_ != round_ || (!failed_ && hashed_ < frontier_)));
    });
    if (stopping_) break;
    if (hashing_ != round_) {
      // Started over: the file may be another one by now, made where the old one was.
      hash_ = platform::Sha256();
      hashing_ = round_;
      if (fd >= 0) ::close(fd);
      fd = -1;
      changed_.notify_all();
      continue;
    }
    const std::uint64_t round = round_;
    const std::uint64_t from = hashed_;
    const auto want = static_cast<std::size_t>(std::min(piece, frontier_ - from));
    lock.unlock();
    if (fd < 0) fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    bool failed = fd < 0;
    std::size_t got = 0;
    while (!failed && got < want) {
      ssize_t n = ::pread(fd, buffer.get() + got, want - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // Bytes read in a round that has ended go into a hash that is started over.
    hash_.update(buffer.get(), got);
    lock.lock();
    if (round == round_) {
      hashed_ = from + got;
      failed_ = failed;
    }
    changed_.notify_all();
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace torvane::server
