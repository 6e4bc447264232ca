/*
 * Answers questions about paths and makes small changes to the file system for the registry. The
 * type tests and sizes all rest on one stat call, so they follow symbolic links and treat any
 * failure as a missing path. Queries report failure through an empty or zero result, while
 * removeFile, makeDirectory and writeJSON can throw. No state is kept between calls, so an answer
 * may be out of date by the time it is used.
 */
#include "TorvaneRegistry/Files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/Files.h"

namespace torvane::registry {

namespace fs = std::filesystem;

std::optional<Files::Status> Files::status(const Path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  Status result;
  result.isFile = S_ISREG(info.st_mode);
  result.isDirectory = S_ISDIR(info.st_mode);
  result.size = static_cast<std::int64_t>(info.st_size);
  result.modified = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return result;
}

bool Files::isFile(const Path& path) {
  auto s = status(path);
  return s && s->isFile;
}

bool Files::isDirectory(const Path& path) {
  auto s = status(path);
  return s && s->isDirectory;
}

bool Files::exists(const Path& path) { return status(path).has_value(); }

bool Files::codePointOrder(const std::string& a, const std::string& b) {
  // UTF-8 byte order, compared unsigned, is code-point order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

std::vector<std::string> Files::names(const Path& folder) {
  std::vector<std::string> result;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return result;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error midway ends the listing and keeps the names gathered so far.
    if (ec) break;
    result.push_back(it->path().filename().string());
  }
  std::sort(result.begin(), result.end(), codePointOrder);
  return result;
}

std::int64_t Files::size(const Path& path) {
  auto top = status(path);
  if (!top) return 0;
  if (!top->isDirectory) return top->size;
  std::error_code ec;
  // The iterator does not descend into linked folders, but status() follows links, so a link to a
  // regular file adds its target's size.
  fs::recursive_directory_iterator it(path, ec);
  if (ec) return top->size;
  std::int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto entry = status(it->path());
    if (entry && entry->isFile) total += entry->size;
  }
  return total;
}

void Files::removeFile(const Path& path) {
  // A file that is already gone counts as removed, so two callers may delete the same path.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const int code = errno > 0 ? errno : EIO;
  throw std::system_error(code, std::generic_category(), platform::shownPath(path));
}

void Files::removeItem(const Path& path) noexcept {
  try {
    // For a link to a folder this is true, yet remove_all deletes just the link and not the
    // target.
    if (isDirectory(path)) {
      std::error_code ec;
      fs::remove_all(path, ec);
    } else {
      removeFile(path);
    }
  } catch (...) {
  }
}

void Files::makeDirectory(const Path& path) { platform::ensurePrivateFolder(path); }

std::optional<std::int64_t> Files::freeBytes(const Path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4,096,000. Both are widened
  // before multiplying.
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::optional<JSON> Files::readJSON(const Path& path) {
  try {
    return JSON::parse(platform::readFile(path));
  } catch (...) {
    return std::nullopt;
  }
}

void Files::writeJSON(const JSON& value, const Path& path) {
  platform::writeFileAtomically(path, value.serialized());
}

}  // namespace torvane::registry
