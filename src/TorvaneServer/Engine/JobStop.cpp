#include "TorvaneServer/Engine/JobStop.h"

#include <atomic>
#include <exception>

#include "TorvaneServer/Base/NamedThread.h"

namespace torvane::server {

namespace {

std::atomic<int> left{0};

std::shared_ptr<JobStop>& currentStop() {
  static thread_local std::shared_ptr<JobStop> stop;
  return stop;
}

}  // namespace

void JobStop::raise() {
  std::lock_guard guard(lock_);
  raised_ = true;
  changed_.notify_all();
}

bool JobStop::raised() const {
  std::lock_guard guard(lock_);
  return raised_;
}

void JobStop::check() const {
  if (raised()) throw JobStopped();
}

const std::shared_ptr<JobStop>& JobStop::current() { return currentStop(); }

JobStop::Scope::Scope(std::shared_ptr<JobStop> stop) : outer_(std::exchange(currentStop(), std::move(stop))) {}

JobStop::Scope::~Scope() { currentStop() = std::move(outer_); }

int JobStop::leftRunning() { return left.load(); }

void JobStop::await(std::string name, std::function<void()> body) {
  std::shared_ptr<JobStop> stop = current();
  if (!stop) return body();
  stop->check();
  // Shared with the call's thread; guarded by the stop's lock, whose condition both wait on.
  struct Call {
    bool ended = false;
    bool left = false;
    std::exception_ptr failure;
  };
  auto call = std::make_shared<Call>();
  NamedThread thread(std::move(name), [stop, call, body = std::move(body)]() mutable {
    std::exception_ptr failure;
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    // What the call made goes here, on its own thread once the job has left it, and before it
    // counts as ended.
    body = nullptr;
    std::lock_guard guard(stop->lock_);
    call->ended = true;
    call->failure = std::move(failure);
    if (call->left) {
      left.fetch_sub(1);
    } else {
      stop->changed_.notify_all();
    }
  });
  std::unique_lock guard(stop->lock_);
  stop->changed_.wait(guard, [&] { return call->ended || stop->raised_; });
  if (!call->ended) {
    call->left = true;
    left.fetch_add(1);
    guard.unlock();
    thread.detach();
    throw JobStopped();
  }
  guard.unlock();
  thread.join();
  if (call->failure) std::rethrow_exception(call->failure);
}

}  // namespace torvane::server
