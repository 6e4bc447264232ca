#pragma once
// Runs another program to completion (fork + exec, no shell) and collects its standard output,
// for tests where a second process must see what the first one stored. With a deadline, a
// program still running (or still holding its output open) when it passes is killed, and the
// result says so; a program may also be killed once it prints a given text (a server that says
// where it serves).
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string output;
  bool killedAtDeadline = false;
  bool killedOncePrinted = false;  // it printed RunOptions::killOncePrinted
};

// How runProcess starts the program beyond its arguments.
struct RunOptions {
  std::optional<std::chrono::milliseconds> deadline;
  std::optional<std::vector<std::string>> environment;  // in place of this process's
  bool withStandardError = false;                        // its standard error joins the output
  // Run in the child before the program starts (a namespace, another user); false ends the
  // child with status 125.
  std::function<bool()> prepare;
  // The program is killed as soon as its output holds this.
  std::optional<std::string> killOncePrinted;
};

inline ProcessResult runProcess(const std::vector<std::string>& arguments, const RunOptions& options) {
  const auto& deadline = options.deadline;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    if (options.withStandardError) ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (options.prepare && !options.prepare()) ::_exit(125);
    if (options.environment)
      ::execve(argv[0], argv.data(), envp.data());
    else
      ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ProcessResult result;
  const auto end = std::chrono::steady_clock::now() + deadline.value_or(std::chrono::milliseconds(0));
  char buffer[4096];
  for (;;) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd readable{.fd = pipeFds[0], .events = POLLIN, .revents = 0};
      const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        ::kill(pid, SIGKILL);
        result.killedAtDeadline = true;
        break;
      }
    }
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
      if (options.killOncePrinted && result.output.find(*options.killOncePrinted) != std::string::npos) {
        ::kill(pid, SIGKILL);
        result.killedOncePrinted = true;
        break;
      }
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

inline ProcessResult runProcess(const std::vector<std::string>& arguments,
                                std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
  return runProcess(arguments, RunOptions{.deadline = deadline});
}

}  // namespace testing_support
