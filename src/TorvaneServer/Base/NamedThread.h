#pragma once
// A joinable thread with a name and, optionally, a stack size. Linux keeps 15 bytes of a
// thread's name: the truncated name is set on the thread, the full name is kept for logs.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace torvane::server {

enum class ThreadClass { userInteractive, userInitiated, utility, background, unspecified };

class NamedThread {
 public:
  NamedThread();
  // Starts `body` at once; throws std::system_error when the thread cannot be made.
  NamedThread(std::string name, std::function<void()> body, std::size_t stackBytes = 0,
              ThreadClass threadClass = ThreadClass::unspecified);
  ~NamedThread();  // joins
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;

  const std::string& name() const { return name_; }
  bool joinable() const;
  // Waits for the body to return; does nothing when already joined or from the thread itself.
  void join();
  // Lets the thread end on its own, when its body returns; nothing waits for it.
  void detach();
  bool isCurrent() const;

  // The full name and class of the calling thread when it is a NamedThread ("" otherwise).
  static std::string currentName();
  static ThreadClass currentClass();
  // The name the system keeps: the first 15 bytes.
  static std::string systemName(const std::string& name);

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;  // the thread holds it too, until its body returns
};

}  // namespace torvane::server
