// The verified download of one model object into the model cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "TorvaneRegistry/Files.h"
#include "TorvaneRegistry/HTTP.h"
#include "TorvaneRegistry/LFS.h"
#include "TorvaneRegistry/RegistryError.h"
#include "platform/Files.h"
#include "platform/Sha256.h"
#include "platform/net/HttpClient.h"

namespace torvane::registry {

namespace fs = std::filesystem;

namespace {

// The token is the low 48 bits of one draw, four bits per character and lowest first, so bits
// ending in 0x2f start it with "f2". The generator is per thread, so concurrent downloads draw
// without a lock.
std::string randomToken() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string token;
  std::uint64_t bits = generator();
  for (int i = 0; i < 12; ++i, bits >>= 4) token += hex[bits & 15];
  return token;
}

// The open temporary file; removed unless kept.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  // Runs on each throw that leaves download() once the part exists, so a failed transfer leaves no
  // partial file behind.
  ~PartFile() {
    close();
    if (!kept_) ::unlink(path_.c_str());
  }
  bool create() {
    // Mode 0600 keeps the unverified bytes to the owner, and O_CLOEXEC keeps the descriptor out of
    // programs this process starts.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  // Writes everything or returns the system's error number.
  std::optional<int> write(std::string_view bytes) {
    while (!bytes.empty()) {
      // The system may accept only some of the bytes, say 6 of 10; the loop then offers the
      // remaining 4.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // A signal that arrives before any byte is written is no failure, so the same bytes are
        // offered again.
        if (errno == EINTR) continue;
        return errno;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<int> finish() {
    const bool synced = ::fsync(fd_) == 0;
    // errno is copied before close(), which could overwrite it.
    const std::optional<int> error = synced ? std::nullopt : std::optional(errno);
    close();
    return error;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the descriptor makes a second close harmless: finish() closes first and the
    // destructor closes again, by which time the number may belong to another open file.
    fd_ = -1;
  }
  void keep() { kept_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

// The part sits in the folder of dest, so the final rename stays within one directory. For dest
// "m.bin" and process 42 the name is like "m.bin.42-0123456789ab.part"; process number and token
// keep simultaneous downloads of one object apart.
fs::path LFS::partPath(const fs::path& dest) {
  return dest.parent_path() / (dest.filename().string() + "." + std::to_string(::getpid()) + "-" + randomToken() + ".part");
}

bool LFS::isPartOf(const std::string& name, const fs::path& dest) {
  const std::string prefix = dest.filename().string() + ".";
  // At least one character must stand between prefix and suffix: for "m.bin", "m.bin..part" is
  // refused and "m.bin.1.part" accepted. The middle is not examined, so parts left by other
  // processes match too.
  return name.size() > prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - 5, 5, ".part") == 0;
}

platform::Async<fs::path> LFS::download(DownloadAddress address, Pointer pointer, fs::path dest,
                                        std::shared_ptr<platform::net::HttpClient> session, ProgressFunction progress,
                                        StopFunction shouldStop, DownloadOptions options) {
  const fs::path folder = dest.parent_path();
  try {
    // A failure here is ignored because the free-space query or the creation of the part file
    // reports an unusable folder.
    Files::makeDirectory(folder);
  } catch (...) {
  }
  const std::string shortOid = pointer.oid.substr(0, 16);
  // The space check, the deadline and the cut-off in the loop all assume a size of zero or more.
  if (pointer.size < 0) {
    throw RegistryError::registry("could not download " + shortOid + ": its size " + std::to_string(pointer.size) +
                                  " is not a file size");
  }
  if (pointer.size > largestModelBytes) throw RegistryError::tooLarge(largestModelBytes);
  const std::optional<std::int64_t> free = options.freeBytes ? options.freeBytes(folder) : Files::freeBytes(folder);
  if (!free) throw RegistryError::registry("could not tell how much space is free in " + platform::shownPath(folder));
  // Having exactly size plus slack free is enough; one byte less is refused, before anything is
  // created or requested.
  if (*free < pointer.size + freeSlack) {
    throw RegistryError::noRoom(pointer.size + freeSlack, *free, freeSlack);
  }
  const std::string& href = address.href;
  if (!HTTP::isWebAddress(href)) throw RegistryError::network("could not download " + shortOid + ": " + href + " is not a URL");

  PartFile part(partPath(dest));
  if (!part.create()) {
    throw RegistryError::network("could not download " + shortOid + ": cannot write " + part.path().string());
  }
  // shouldStop may be empty, which means nobody asks to stop. It is polled after each wait, since
  // a stop can be requested meanwhile.
  auto stopped = [&] { return shouldStop && shouldStop(); };
  const RegistryError cancelled = RegistryError::cancelled("download cancelled");

  platform::Sha256 hasher;
  std::int64_t written = 0;
  // Starting at -1 lets a first chunk that amounts to 0 percent still be reported.
  std::int64_t reported = -1;
  std::optional<RegistryError> failure;
  try {
    platform::net::HttpRequest request;
    request.url = href;
    request.namedFrom = address.namedFrom;
    request.timeout = options.idleTimeout;
    // The deadline grows with the object: 10,000,000 bytes at 100,000 bytes a second add 100
    // seconds to the idle timeout. The floor of 1 avoids a division by zero.
    request.deadline = options.idleTimeout +
                       std::chrono::seconds(pointer.size / std::max<std::int64_t>(1, options.slowestBytesPerSecond));
    co_await platform::checkCancellation();
    std::unique_ptr<platform::net::HttpStream> stream = co_await session->open(std::move(request));
    // Closes the stream on every way out of the block, including the early break. It is declared
    // after the stream and so destroyed before it, while the reference is still valid.
    struct Closer {
      platform::net::HttpStream& stream;
      ~Closer() { stream.close(); }
    } closer{*stream};
    if (auto status = HTTP::statusFailure(stream->status())) {
      throw RegistryError::network("could not download " + shortOid + ": " + status->second);
    }
    if (stopped()) throw cancelled;
    while (true) {
      co_await platform::checkCancellation();
      std::optional<std::string> chunk = co_await stream->nextChunk();
      if (!chunk) break;
      if (stopped()) throw cancelled;
      // A store that sends more than the object's size is cut off at once rather than
      // allowed to fill the disk; the count check below names it.
      if (static_cast<std::int64_t>(chunk->size()) > pointer.size - written) {
        // With size 100, 90 written and a chunk of 20, the count becomes 110 and the chunk is
        // neither stored nor hashed; the size check then fails with "110 bytes, expected 100".
        written += static_cast<std::int64_t>(chunk->size());
        break;
      }
      if (auto error = part.write(*chunk))
        throw RegistryError::writeFailure(RegistryError::Kind::network, "could not download " + shortOid, *error);
      hasher.update(*chunk);
      written += static_cast<std::int64_t>(chunk->size());
      // An empty object would divide by zero here; it gets only the final report of 1.0.
      if (pointer.size > 0) {
        const double fraction = static_cast<double>(written) / static_cast<double>(pointer.size);
        const auto percent = static_cast<std::int64_t>(static_cast<double>(written) * 100.0 / static_cast<double>(pointer.size));
        // Progress is reported only when the whole percent changes, however small the chunks are.
        if (percent != reported) {
          reported = percent;
          if (progress) progress(std::min(1.0, fraction));
        }
      }
    }
    if (stopped()) throw cancelled;
  } catch (const RegistryError& e) {
    // This clause comes first so that errors already worded above keep their kind instead of being
    // wrapped by the last clause.
    failure = e;
  } catch (const platform::CancellationError&) {
    failure = cancelled;
  } catch (const platform::net::TransportError& e) {
    // A store that sends the download into this machine or its network is at fault, not the
    // connection: no retry mends that.
    const std::string text = "could not download " + shortOid + ": " + HTTP::describe(std::current_exception());
    failure = e.kind() == platform::net::TransportError::Kind::redirectRefused ? RegistryError::registry(text)
                                                                               : RegistryError::network(text);
  } catch (...) {
    failure = RegistryError::network("could not download " + shortOid + ": " + HTTP::describe(std::current_exception()));
  }
  if (failure) throw *failure;

  // A body that ended early leaves the loop normally and is caught here, before the digest is
  // compared.
  if (written != pointer.size) {
    throw RegistryError::verify(shortOid + " is " + std::to_string(written) + " bytes, expected " + std::to_string(pointer.size));
  }
  const std::string digest = hasher.hexDigest();
  // The whole digest is compared as text, so the pointer's oid must use the same letter case as
  // hexDigest(); only the message is shortened to 16 characters.
  if (digest != pointer.oid) {
    throw RegistryError::verify("downloaded bytes hash to " + digest.substr(0, 16) + ", expected " + shortOid);
  }
  // The data is synced before the rename, so the final name does not appear ahead of its contents.
  if (auto error = part.finish())
    throw RegistryError::writeFailure(RegistryError::Kind::network, "could not download " + shortOid, *error);
  try {
    platform::renameDurably(part.path(), dest);
  } catch (const std::exception& e) {
    throw RegistryError::network("could not download " + shortOid + ": " + e.what());
  }
  // The part's name is gone after the rename; without this the destructor would still try to
  // unlink it.
  part.keep();
  if (progress) progress(1.0);
  co_return dest;
}

}  // namespace torvane::registry
