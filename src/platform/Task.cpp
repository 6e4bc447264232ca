#include "platform/Task.h"
#include "platform/TaskGroup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/AsyncStream.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"

namespace platform {

namespace asio = boost::asio;
using boost::system::error_code;

struct Task::State {
  asio::cancellation_signal signal;
  bool cancelled = false;
  bool finished = false;
  detail::StreamSignal done;
};

namespace {

void reportEscaped(std::exception_ptr error) {
  static const Logger log("platform", "task");
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted)
      log.error("a task ended with: {}", e.what());
  } catch (const std::exception& e) {
    log.error("a task ended with: {}", e.what());
  } catch (...) {
    log.error("a task ended with an unknown exception");
  }
}

}  // namespace

// Only CancellationError (and operations that complete with operation_aborted while pending)
// report cancellation; an awaited sub-coroutine does not throw just because the task was
// cancelled, so cleanup code after a cancellation still runs as written.
Async<void> asChild(Async<void> work) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await std::move(work);
}

namespace {

std::atomic<std::size_t> unfinishedTasks{0};

// Counts a task from its start until its completion handler goes: after the handler has run,
// or unrun with a loop destroyed before the task ended.
struct Unfinished {
  Unfinished() { ++unfinishedTasks; }
  ~Unfinished() { --unfinishedTasks; }
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
};

}  // namespace

std::size_t Task::unfinished() { return unfinishedTasks.load(); }

Task Task::spawn(Async<void> work) {
  Task task;
  task.state_ = std::make_shared<State>();
  auto state = task.state_;
  asio::co_spawn(MainLoop::current().context(), asChild(std::move(work)),
                 asio::bind_cancellation_slot(state->signal.slot(), [state, counted = std::make_shared<Unfinished>()](
                                                                       std::exception_ptr error) {
                   state->finished = true;
                   if (error) reportEscaped(error);
                   state->done.notify();
                 }));
  return task;
}

void Task::cancel() const {
  if (!state_ || state_->cancelled) return;
  state_->cancelled = true;
  if (state_->finished) return;
  // co_spawn hands the signal on with dispatch(): inline on the loop's thread, but queued when
  // emitted from outside a turn of the loop, and the queued emit would then reach the spawned
  // coroutine's own signal after the coroutine has ended and freed it. Off the loop, the emit
  // waits for the next turn, where it runs inline while the coroutine is known to be alive.
  auto& context = MainLoop::current().context();
  if (context.get_executor().running_in_this_thread()) {
    state_->signal.emit(asio::cancellation_type::terminal);
  } else {
    asio::post(context, [state = state_] {
      if (!state->finished) state->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

bool Task::isCancelled() const { return state_ && state_->cancelled; }

bool Task::isFinished() const { return state_ && state_->finished; }

Async<void> Task::join() const {
  auto state = state_;
  if (!state) co_return;
  while (!state->finished) co_await state->done.wait();
}

Async<void> checkCancellation() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) throw CancellationError();
}

Async<bool> isCancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

namespace {

// Completes a type-erased handler exactly once, on its own executor.
template <class Handler>
class OnceHandler {
 public:
  explicit OnceHandler(Handler handler) : state_(std::make_shared<Shared>(std::move(handler))) {}

  // Posts the completion; later calls do nothing. Safe from any thread.
  void complete(error_code ec) const {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->handler) return;
      handler.emplace(std::move(*state_->handler));
      state_->handler.reset();
    }
    auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [h = std::move(*handler), ec]() mutable {
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    });
  }

  asio::cancellation_slot slot() const {
    std::lock_guard lock(state_->mutex);
    return state_->handler ? asio::get_associated_cancellation_slot(*state_->handler)
                           : asio::cancellation_slot();
  }

 private:
  struct Shared {
    explicit Shared(Handler h) : handler(std::move(h)) {}
    std::mutex mutex;
    std::optional<Handler> handler;
  };
  std::shared_ptr<Shared> state_;
};

void throwIfAborted(error_code ec) {
  if (ec == asio::error::operation_aborted) throw CancellationError();
  if (ec) throw boost::system::system_error(ec);
}

}  // namespace

Async<void> sleep(Duration d) {
  co_await checkCancellation();
  auto initiation = [d](auto handler) {
    using H = decltype(handler);
    OnceHandler<H> once(std::move(handler));
    auto timer = std::make_shared<TimerHandle>(Clock::current().schedule(d, [once] { once.complete({}); }));
    auto slot = once.slot();
    if (slot.is_connected()) {
      slot.assign([once, timer](asio::cancellation_type) {
        timer->cancel();
        once.complete(asio::error::operation_aborted);
      });
    }
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  auto ec = co_await asio::async_initiate<decltype(token), void(error_code)>(initiation, token);
  throwIfAborted(std::get<0>(ec));
}

namespace detail {

namespace {
asio::thread_pool& workerPool() {
  static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

// The worker jobs that will post back to one execution context. The context's destruction
// waits for them (services are shut down before its queue is destroyed), so no job posts to a
// context that is gone; the completion it posts is destroyed with the rest of the queue.
class OffloadsInFlight : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit OffloadsInFlight(asio::execution_context& owner) : service(owner) {}

  void begin() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void end() {
    std::lock_guard lock(mutex_);  // notified under the lock: the waiter may free this next
    --count_;
    ended_.notify_all();
  }

 private:
  void shutdown() override {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return count_ == 0; });
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t count_ = 0;
};
}  // namespace

Async<void> offloadErased(std::function<void()> job) {
  // The job references the awaiting frame, so the frame waits for it even when cancelled.
  auto initiation = [&job](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto& inFlight = asio::use_service<OffloadsInFlight>(asio::query(executor, asio::execution::context));
    inFlight.begin();
    asio::post(workerPool(), [&job, &inFlight, executor, h = std::move(handler)]() mutable {
      job();
      asio::post(executor, std::move(h));
      inFlight.end();
    });
  };
  auto token = asio::use_awaitable;
  co_await asio::async_initiate<decltype(token), void()>(initiation, token);
}

// --- StreamSignal

struct StreamSignal::Impl {
  std::mutex mutex;
  bool notified = false;
  std::function<void(error_code)> waiter;
};

StreamSignal::StreamSignal() : impl_(std::make_shared<Impl>()) {}
StreamSignal::~StreamSignal() = default;

void StreamSignal::notify() {
  std::function<void(error_code)> waiter;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->waiter) {
      waiter.swap(impl_->waiter);
    } else {
      impl_->notified = true;
    }
  }
  if (waiter) waiter({});
}

Async<void> StreamSignal::wait() {
  co_await checkCancellation();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->notified) {
      impl_->notified = false;
      co_return;
    }
  }
  auto impl = impl_;
  // The initiation is a named local: g++ 12 may destroy a capturing temporary inside a
  // co_await expression twice.
  auto initiation = [impl](auto handler) {
    using H = decltype(handler);
    OnceHandler<H> once(std::move(handler));
    auto slot = once.slot();
    bool notifiedMeanwhile = false;
    {
      std::lock_guard lock(impl->mutex);
      if (impl->notified) {
        impl->notified = false;
        notifiedMeanwhile = true;
      } else {
        impl->waiter = [once](error_code ec) { once.complete(ec); };
      }
    }
    if (notifiedMeanwhile) {
      once.complete({});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([once, impl](asio::cancellation_type) {
        {
          std::lock_guard lock(impl->mutex);
          impl->waiter = nullptr;
        }
        once.complete(asio::error::operation_aborted);
      });
    }
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  auto result = co_await asio::async_initiate<decltype(token), void(error_code)>(initiation, token);
  throwIfAborted(std::get<0>(result));
}

}  // namespace detail

}  // namespace platform
