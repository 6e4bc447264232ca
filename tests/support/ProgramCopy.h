#pragma once
// The app's programs copied, with what they load beside them, into a folder every user can read
// and enter, as a build folder is: for a test that runs them as another user, whatever folder
// the build itself lies in.
#include "support/TempFolder.h"

#include <filesystem>
#include <string>

namespace testing_support {

class ProgramCopy {
 public:
  // The programs of the build folder `programs` (larkspire-car, dovrin-widgets) with the runtime
  // library, the app's bundle and the widgets' page scripts.
  explicit ProgramCopy(const std::filesystem::path& programs) {
    namespace fs = std::filesystem;
    fs::create_directory(folder());
    for (const auto& entry : fs::directory_iterator(programs)) {
      const std::string name = entry.path().filename();
      if (name == "larkspire-car" || name == "dovrin-widgets" || name == "page-scripts" ||
          name.starts_with("libonnxruntime.so") || name.ends_with(".bundle"))
        fs::copy(entry.path(), folder() / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    openToEveryone(copy_.path());
  }

  // The folder the programs are in.
  std::filesystem::path folder() const { return copy_ / "apps"; }
  std::filesystem::path program(const std::string& name) const { return folder() / name; }
  // A folder beside the programs, for the test's own use.
  const TempFolder& base() const { return copy_; }

  // Readable (and, for folders and programs, usable) by everyone, as a build folder is.
  static void openToEveryone(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const auto widen = [](const fs::path& p) {
      if (fs::is_symlink(p)) return;
      const bool enter =
          fs::is_directory(p) || (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
      fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                             (enter ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none));
    };
    widen(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) widen(entry.path());
  }

 private:
  TempFolder copy_{"larkspire-program-copy"};
};

}  // namespace testing_support
