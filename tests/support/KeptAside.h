#pragma once
// What platform::keepAside kept of a file the app could not read: the files "NAME.unreadable-…"
// beside it, for the tests that find such a file kept with its bytes rather than written over.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// The files kept aside from `file`, each with its bytes.
inline std::map<std::filesystem::path, std::string> keptAside(const std::filesystem::path& file) {
  std::map<std::filesystem::path, std::string> kept;
  const std::string prefix = file.filename().string() + ".unreadable-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    kept[it->path()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return kept;
}

// Only their bytes, in the order of their names (of their times).
inline std::vector<std::string> keptBytes(const std::filesystem::path& file) {
  std::vector<std::string> bytes;
  for (auto& [path, kept] : keptAside(file)) bytes.push_back(std::move(kept));
  return bytes;
}

}  // namespace testing_support
