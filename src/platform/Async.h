#pragma once
// Coroutines on the main loop: the form every asynchronous, possibly failing function takes.
#include <boost/asio/awaitable.hpp>

#include <exception>

namespace platform {

// An asynchronous function that may throw: `Async<T> f()` is awaited with `co_await f()`.
template <class T = void>
using Async = boost::asio::awaitable<T>;

// Thrown by the next awaited operation (sleep, HTTP, stream, checkCancellation) of a task
// whose cancel() was called.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

// Throws CancellationError when the awaiting task has been cancelled.
Async<void> checkCancellation();

// True when the awaiting task has been cancelled.
Async<bool> isCancelled();

}  // namespace platform
