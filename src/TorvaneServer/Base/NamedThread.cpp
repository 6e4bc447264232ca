/*
 * Runs a function on a POSIX thread and ties that thread to a movable owner. The owner and the
 * thread share one state object, so a detached thread can still read its name and body after the
 * owner has let go. join() and detach() both set `joined`, which turns later calls into no-ops,
 * and destruction and move assignment go through join().
 */
#include "TorvaneServer/Base/NamedThread.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace torvane::server {

namespace {
thread_local std::string currentThreadName;
thread_local ThreadClass currentThreadClass = ThreadClass::unspecified;
}  // namespace

struct NamedThread::State {
  pthread_t thread{};
  bool joined = false;
  std::string name;
  ThreadClass threadClass = ThreadClass::unspecified;
  std::function<void()> body;
};

// pthread_setname_np refuses names over 15 bytes plus the terminator, so "telemetry-uploader" is
// set as "telemetry-uploa".
std::string NamedThread::systemName(const std::string& name) { return name.substr(0, 15); }

NamedThread::NamedThread(std::string name, std::function<void()> body, std::size_t stackBytes, ThreadClass threadClass)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  state_->name = name_;
  state_->threadClass = threadClass;
  state_->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackBytes > 0) pthread_attr_setstacksize(&attr, stackBytes);
  auto start = [](void* arg) -> void* {
    const std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(arg));
    const std::shared_ptr<State> state = *held;
    pthread_setname_np(pthread_self(), systemName(state->name).c_str());
    currentThreadName = state->name;
    currentThreadClass = state->threadClass;
    state->body();
    return nullptr;
  };
  // The thread needs its own shared_ptr, passed through a void pointer. The thread's unique_ptr
  // frees it, or the failure branch below when no thread was made.
  auto* held = new std::shared_ptr<State>(state_);
  int rc = pthread_create(&state_->thread, &attr, start, held);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete held;
    state_.reset();
    throw std::system_error(rc, std::generic_category(), "could not start thread " + name_);
  }
}

NamedThread::NamedThread() = default;
NamedThread::~NamedThread() { join(); }

NamedThread::NamedThread(NamedThread&& other) noexcept : name_(std::move(other.name_)), state_(std::move(other.state_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // Wait for the thread owned so far before replacing its state, or nothing could join it any
    // more.
    join();
    name_ = std::move(other.name_);
    state_ = std::move(other.state_);
  }
  return *this;
}

bool NamedThread::joinable() const { return state_ && !state_->joined; }

bool NamedThread::isCurrent() const { return state_ && !state_->joined && pthread_equal(state_->thread, pthread_self()); }

void NamedThread::join() {
  if (!joinable()) return;
  // A thread cannot wait for itself; it ends on its own.
  if (isCurrent()) return detach();
  pthread_join(state_->thread, nullptr);
  state_->joined = true;
}

void NamedThread::detach() {
  if (!joinable()) return;
  pthread_detach(state_->thread);
  state_->joined = true;
  // The thread keeps the state it reads until its body has returned.
  state_.reset();
}

std::string NamedThread::currentName() { return currentThreadName; }
ThreadClass NamedThread::currentClass() { return currentThreadClass; }

}  // namespace torvane::server
