#include "platform/MainLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

namespace platform {

namespace asio = boost::asio;

namespace {
MainLoop* currentLoop = nullptr;
}

namespace {
// An io_context whose services can be shut down before it is destroyed.
class ClosableContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void close() { shutdown(); }
};
}  // namespace

struct MainLoop::Impl {
  ClosableContext context{1};
  MainLoop* previous = nullptr;
};

class MainLoop::KeepAlive {
 public:
  explicit KeepAlive(asio::io_context& context) : guard_(asio::make_work_guard(context)) {}

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {
  impl_->previous = currentLoop;
  currentLoop = this;
}

MainLoop::~MainLoop() {
  if (remote_) {
    std::lock_guard lock(remote_->mutex_);
    remote_->loop_ = nullptr;
  }
  // Run nothing more, then destroy the pending handlers (and the coroutine frames they own)
  // while this loop is still the current one and its context whole: a frame's destructor may
  // still post to the loop (a task cancelled as its owner goes), which the shut-down context
  // takes and destroys in the same sweep.
  MainLoop* previous = impl_->previous;
  impl_->context.stop();
  impl_->context.close();
  impl_.reset();
  if (currentLoop == this) currentLoop = previous;
}

MainLoop& MainLoop::current() {
  if (currentLoop == nullptr) {
    static MainLoop* fallback = new MainLoop();  // lives for the process
    currentLoop = fallback;
  }
  return *currentLoop;
}

asio::io_context& MainLoop::context() { return impl_->context; }

void MainLoop::post(std::function<void()> fn) { asio::post(impl_->context, std::move(fn)); }

std::shared_ptr<MainLoop::Remote> MainLoop::remote() {
  if (!remote_) {
    remote_ = std::make_shared<Remote>();
    remote_->loop_ = this;
  }
  return remote_;
}

void MainLoop::Remote::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (loop_ != nullptr) loop_->post(std::move(fn));
}

void MainLoop::run() {
  auto guard = asio::make_work_guard(impl_->context);
  if (impl_->context.stopped()) impl_->context.restart();
  impl_->context.run();
}

void MainLoop::stop() { impl_->context.stop(); }

std::size_t MainLoop::runUntilIdle(std::chrono::milliseconds realWait) {
  auto& ctx = impl_->context;
  std::size_t total = 0;
  for (;;) {
    if (ctx.stopped()) ctx.restart();
    std::size_t ran = ctx.poll();
    total += ran;
    if (ran != 0) continue;
    if (realWait.count() <= 0) break;
    if (ctx.stopped()) ctx.restart();
    ran = ctx.run_one_for(realWait);
    total += ran;
    if (ran == 0) break;
  }
  return total;
}

bool MainLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto& ctx = impl_->context;
  auto guard = asio::make_work_guard(ctx);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return pred();
    if (ctx.stopped()) ctx.restart();
    ctx.run_one_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
  }
  return true;
}

void MainLoop::runFor(std::chrono::milliseconds d) {
  auto& ctx = impl_->context;
  auto guard = asio::make_work_guard(ctx);
  if (ctx.stopped()) ctx.restart();
  ctx.run_for(d);
}

std::shared_ptr<MainLoop::KeepAlive> MainLoop::keepAlive() {
  return std::make_shared<KeepAlive>(impl_->context);
}

}  // namespace platform
