#pragma once
// The test's end of a program's pause (platform/TestPause.h): a pipe (FIFO) the program is
// pointed at through an environment variable; the test learns when the program waits there, acts
// meanwhile, then lets it go on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

class PausePipe {
 public:
  // Makes the pipe at `path` for the pause named by `variable`.
  PausePipe(std::string variable, std::filesystem::path path) : variable_(std::move(variable)), path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("no pipe for the pause at " + path_.string());
  }
  ~PausePipe() {
    release();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  PausePipe(const PausePipe&) = delete;
  PausePipe& operator=(const PausePipe&) = delete;

  // "VARIABLE=PATH", for the program's environment.
  std::string environment() const { return variable_ + "=" + path_.string(); }
  const std::string& variable() const { return variable_; }
  const std::filesystem::path& path() const { return path_; }

  // Whether the program waits at the pause within `limit`: it has opened its end of the pipe.
  bool waitForPause(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (writer_ < 0) {
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ >= 0) break;
      if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Lets the program go on from the pause.
  void release() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  std::string variable_;
  std::filesystem::path path_;
  int writer_ = -1;
};

}  // namespace testing_support
