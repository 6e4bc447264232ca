// Import of a picked model file: hashed, copied into the cache under its identity, recorded.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneRegistry/RegistryError.h"
#include "platform/Files.h"
#include "platform/SaveFailure.h"
#include "platform/Sha256.h"

namespace torvane::registry {

namespace {

// Owns one descriptor and closes it on scope exit, so a throw in hashFile or copyToPart leaks
// none. Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the object empty, so the destructor after an explicit close does not close a number
    // the system may have handed out again.
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads up to `wanted` bytes; throws the system's error text.
std::size_t readSome(int fd, char* buffer, std::size_t wanted) {
  // Loops because read may return fewer bytes than asked. A result below `wanted` therefore means
  // the end of the file, and 0 means nothing was left; both callers stop on 0.
  std::size_t total = 0;
  while (total < wanted) {
    const ssize_t n = ::read(fd, buffer + total, wanted - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

// Throws the system's error number with its text.
void writeAll(int fd, const char* data, std::size_t size) {
  // A write may take only part of the data, so the pointer and the size advance by what was taken.
  // The errno travels in a system_error, which lets copyToPart tell a full disk from other
  // failures.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Needs a `total` above zero, which both callers check first. The cap at 1.0 matters when the file
// grows after its size was taken.
double fractionOf(std::int64_t count, std::int64_t total) {
  return std::min(1.0, static_cast<double>(count) / static_cast<double>(total));
}

}  // namespace

// Returns the digest with the number of bytes actually read, which importModel records instead of
// the size it saw earlier. Either callback may be empty.
std::pair<std::string, std::int64_t> Registry::hashFile(const Path& file, std::int64_t total, const ProgressFunction& progress,
                                                        const StopFunction& shouldStop) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) throw RegistryError::registry("could not read " + platform::shownPath(file));
  platform::Sha256 hasher;
  std::int64_t count = 0;
  std::vector<char> buffer(static_cast<std::size_t>(hashChunk));
  while (true) {
    std::size_t n;
    try {
      n = readSome(fd.get(), buffer.data(), buffer.size());
    } catch (const std::exception& e) {
      throw RegistryError::registry("could not read " + platform::shownPath(file) + ": " + e.what());
    }
    if (n == 0) break;
    // Asked once for each chunk read, so a stop takes effect within one hashChunk.
    if (shouldStop && shouldStop()) throw RegistryError::cancelled("import cancelled");
    hasher.update(buffer.data(), n);
    count += static_cast<std::int64_t>(n);
    // Hashing fills the first half of the bar and copyToPart the second: 250 of 1000 bytes reports
    // 0.125 here and 0.625 there.
    if (total > 0 && progress) progress(0.5 * fractionOf(count, total));
  }
  return {hasher.hexDigest(), count};
}

// Returns a closed, synced temporary file that the caller must place or unlink. On failure the
// file is unlinked here, after both descriptors have been closed by leaving the try block.
Path Registry::copyToPart(const Path& source, const Path& dest, std::int64_t total, const ProgressFunction& progress,
                         const StopFunction& shouldStop) {
  // A name of its own: two imports of one model never write the same temporary file.
  const Path part = LFS::partPath(dest);
  auto fail = [&](const std::string& reason) {
    return RegistryError::registry("could not copy " + platform::shownPath(source) + " into the cache: " + reason);
  };
  try {
    FileDescriptor out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.isOpen()) throw std::system_error(errno, std::generic_category(), "cannot create " + part.filename().string());
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.isOpen()) throw fail(std::strerror(errno));
    std::vector<char> buffer(static_cast<std::size_t>(copyChunk));
    std::int64_t count = 0;
    while (true) {
      const std::size_t n = readSome(in.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (shouldStop && shouldStop()) throw RegistryError::cancelled("import cancelled");
      writeAll(out.get(), buffer.data(), n);
      count += static_cast<std::int64_t>(n);
      if (total > 0 && progress) progress(0.5 + 0.5 * fractionOf(count, total));
    }
    // The bytes must reach the disk before placePart gives the file its final name; otherwise a
    // crash could leave that name on incomplete data.
    if (::fsync(out.get()) != 0) throw std::system_error(errno, std::generic_category());
  } catch (const RegistryError&) {
    ::unlink(part.c_str());
    // Passes cancellation and the open failure on unchanged; the handler below would rewrap them
    // as copy failures.
    throw;
  } catch (const std::exception& e) {
    ::unlink(part.c_str());
    if (platform::isDiskFull(e)) throw RegistryError::noRoom();
    throw fail(e.what());
  }
  return part;
}

// Takes over the part file: it either becomes `dest` or is unlinked.
void Registry::placePart(const Path& part, const Path& source, const Path& dest) {
  try {
    platform::renameDurably(part, dest);
  } catch (const std::system_error& e) {
    ::unlink(part.c_str());
    if (platform::isDiskFull(e)) throw RegistryError::noRoom();
    throw RegistryError::registry("could not copy " + platform::shownPath(source) + " into the cache: " + e.code().message());
  }
}

void Registry::record(const LocalModel& model, const std::string& fileName) {
  // Held from reading the records to writing them back, because remove rewrites the same list and
  // one change could otherwise overwrite the other.
  std::lock_guard guard(lock_);
  std::vector<JSONObject> records = localRecordsToRewrite();
  JSON::Array kept;
  for (JSONObject& record : records) {
    const JSON* sha = record.get("sha256");
    // Drops an earlier entry for the same digest, so importing a model again replaces its name and
    // date and moves it to the end of the list. Entries without a string digest are kept.
    if (sha && sha->string() && *sha->string() == model.sha256) continue;
    kept.emplace_back(std::move(record));
  }
  kept.emplace_back(JSONObject{{"sha256", model.sha256}, {"bytes", model.bytes}, {"name", model.name}, {"added_at", model.addedAt}});
  try {
    Files::writeJSON(JSON(std::move(kept)), layout_.localModelsURL());
  } catch (const std::exception& e) {
    if (platform::isDiskFull(e)) throw RegistryError::noRoom();
    throw RegistryError::registry("could not record " + fileName + ": " + e.what());
  }
}

platform::Async<LocalModel> Registry::importModel(Path file, std::optional<std::string> name, ProgressFunction progress,
                                                  StopFunction shouldStop) {
  const std::string fileName = file.filename().string();
  std::string suffix = PythonPath::suffix(fileName);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 can be as plain char. "Model.ONNX" passes the check as ".onnx".
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  if (suffix != ".onnx") throw RegistryError::registry(fileName + " is not an .onnx file");
  auto status = Files::status(file);
  if (!status || !status->isFile) throw RegistryError::registry(platform::shownPath(file) + " does not exist");
  // Used for progress only; the recorded size comes from hashFile.
  const std::int64_t total = status->size;

  // The record is written before the copy takes the model's name, all on the worker: a process
  // that ends at any point (its loop stopped, killed) leaves the import whole or absent, never
  // a model without its record (a record without its file lists nothing).
  const std::string chosen = name && !name->empty() ? *name : PythonPath::stem(fileName);
  // Capturing by reference works because the parameters and locals live in the coroutine frame,
  // which stays alive while this await is suspended.
  LocalModel model = co_await Files::offload([&]() -> LocalModel {
    const auto [sha256, bytes] = hashFile(file, total, progress, shouldStop);
    const Path dest = layout_.modelPath(sha256);
    LocalModel imported{sha256, bytes, chosen, secondsSince1970()};
    // The copy is skipped only for a cached file whose digest is known to match.
    bool same = isMarkedVerified(dest, sha256, bytes);
    if (!same) {
      auto cached = Files::status(dest);
      // The size comparison comes first because it is cheap; only a file of equal length is read
      // in full. This second hash reports no progress and cannot be stopped.
      same = cached && cached->isFile && cached->size == bytes && hashFile(dest).first == sha256;
    }
    if (same) {
      record(imported, fileName);
    } else {
      const Path part = copyToPart(file, dest, total, progress, shouldStop);
      try {
        record(imported, fileName);
      } catch (...) {
        ::unlink(part.c_str());
        // Without a record the copy must not be placed, so the part file is removed and the error
        // passed on.
        throw;
      }
      placePart(part, file, dest);
    }
    // Reached only once `dest` holds the matching bytes, so a later import can skip hashing the
    // cached file.
    markVerified(dest, sha256);
    return imported;
  });
  // Completes the bar when the copy was skipped, since hashing alone ends at 0.5.
  if (progress) progress(1.0);
  co_return model;
}

}  // namespace torvane::registry
