#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "larkspire-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // The plain file names in the folder, sorted (hidden ones included).
  std::vector<std::string> fileNames() const;

 private:
  std::filesystem::path path_;
};

}  // namespace fakes
