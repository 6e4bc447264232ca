#pragma once
// Tasks: coroutines started on the main loop, with Swift-like cancellation.
#include "platform/Async.h"
#include "platform/Clock.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace platform {

// A class whose objects only their own tasks may capture says so with a public member
// `using CapturedOnlyByItsOwnTasks = void;` (a ui::Screen: it is freed when it leaves its window,
// so a task that captures it must hold it, which its own tasks do). Task::spawn does not compile
// with a closure that captures such an object by pointer (`this`) or by reference.
template <class T>
concept CapturedOnlyByItsOwnTasks = requires { typename T::CapturedOnlyByItsOwnTasks; };

namespace detail {
// Clang hands __builtin_dump_struct a closure's captures as its fields, a capture by reference
// or of `this` as a pointer; the fields' types are all the check looks at. It sees the
// closure's own captures, not those of closures or std::functions it holds.
struct RefuseCapturedOwnedObjects {
  template <class... Field>
  void operator()(const char*, Field&&...) const {
    (refuse<std::remove_cvref_t<Field>>(), ...);
  }
  template <class T>
  static void refuse() {
    if constexpr (std::is_pointer_v<T>)
      static_assert(!CapturedOnlyByItsOwnTasks<std::remove_cv_t<std::remove_pointer_t<T>>>,
                    "a task of its own captures a screen (`this` or a reference to it), which may be freed before the "
                    "task ends: start it with the screen's spawnTask or taskAction, which hold the screen");
  }
};

// Instantiated (never called) for each closure Task::spawn is given.
template <class Fn>
void refuseCapturedOwnedObjects(Fn* fn) {
#if defined(__clang__) && __clang_major__ >= 15  // the builtin takes a callable since clang 15
  if constexpr (std::is_class_v<Fn>) __builtin_dump_struct(fn, RefuseCapturedOwnedObjects{});
#else
  (void)fn;
#endif
}
}  // namespace detail

// The handle a store keeps for a running coroutine. cancel() requests cancellation: the
// task's next awaited operation throws CancellationError. Dropping the handle does NOT cancel.
class Task {
 public:
  Task() = default;

  // Starts `work` on the main loop (the current MainLoop). An exception other than
  // CancellationError that escapes `work` is logged, never rethrown into the loop.
  // Careful: a coroutine lambda reads its captures through the closure object, so
  // `spawn([&]() -> Async<void> {...}())` leaves them dangling once the statement ends.
  // Pass the lambda itself instead (the overload below keeps it alive while it runs).
  static Task spawn(Async<void> work);

  // Starts `fn()` on the main loop and keeps the callable (and its captures) alive until the
  // coroutine has ended. `fn` must not capture an object that only its own tasks may capture
  // (a screen; see CapturedOnlyByItsOwnTasks): that does not compile.
  template <class Fn>
    requires std::is_invocable_r_v<Async<void>, Fn&>
  static Task spawn(Fn fn) {
    static_cast<void>(&detail::refuseCapturedOwnedObjects<Fn>);
    return spawn(callKeepingAlive(std::make_shared<Fn>(std::move(fn))));
  }

  // How many tasks started on the main loop have not ended yet (a task whose loop was destroyed
  // before it ended counts as ended). Tests wait on it for everything a step started to settle.
  static std::size_t unfinished();

  void cancel() const;
  bool isCancelled() const;
  // True once the coroutine has returned or thrown.
  bool isFinished() const;
  // True when this handle refers to a task.
  explicit operator bool() const { return state_ != nullptr; }

  // Awaits the task's end (without cancelling it). Rethrows nothing.
  Async<void> join() const;

  struct State;

 private:
  template <class Fn>
  static Async<void> callKeepingAlive(std::shared_ptr<Fn> fn) {
    co_await (*fn)();
  }

  std::shared_ptr<State> state_;
};

// Suspends the awaiting coroutine for `d` on Clock::current(). Throws CancellationError if the
// task is cancelled before or while sleeping.
Async<void> sleep(Duration d);

// Runs `fn` on the worker pool and resumes the awaiting coroutine on its own executor with
// the result (or the exception fn threw).
template <class Fn>
auto offload(Fn fn) -> Async<decltype(fn())>;

namespace detail {
// Type-erased core of offload: runs `job` on a worker; `job` stores its result itself.
Async<void> offloadErased(std::function<void()> job);
}  // namespace detail

template <class Fn>
auto offload(Fn fn) -> Async<decltype(fn())> {
  using R = decltype(fn());
  std::exception_ptr error;
  if constexpr (std::is_void_v<R>) {
    co_await detail::offloadErased([&] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> result;
    co_await detail::offloadErased([&] {
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
  }
}

}  // namespace platform
