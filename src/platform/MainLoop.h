#pragma once
// The main loop: one io_context run on the main thread. Every store, screen and UI host lives
// on it. Other threads hand work to it with post().
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}

namespace platform {

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process's main loop. The first MainLoop constructed becomes it; tests make their own
  // (one at a time) and it becomes current for its lifetime.
  static MainLoop& current();

  boost::asio::io_context& context();

  // Queues fn to run on the main loop. Safe from any thread while the loop lives.
  void post(std::function<void()> fn);

  // Posts to this loop from a thread that may outlive it: once the loop is gone, post() drops
  // the function (destroyed on the posting thread) instead.
  class Remote {
   public:
    void post(std::function<void()> fn);

   private:
    friend class MainLoop;
    std::mutex mutex_;
    MainLoop* loop_ = nullptr;
  };
  std::shared_ptr<Remote> remote();

  // Runs until stop() is called (main()).
  void run();
  void stop();

  // Test helpers. Run ready handlers until none is left, without waiting for real I/O
  // beyond `realWait` per idle round. Returns the number of handlers run.
  std::size_t runUntilIdle(std::chrono::milliseconds realWait = std::chrono::milliseconds(0));
  // Runs the loop (real time) until pred() is true or the timeout passes; returns pred(). The
  // default bound only ends a hung test: a loaded machine can take seconds for what is quick.
  bool runUntil(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::minutes(2));
  // Runs handlers for the given real time.
  void runFor(std::chrono::milliseconds d);

  // Work-guard that keeps run() from returning while it lives.
  class KeepAlive;
  std::shared_ptr<KeepAlive> keepAlive();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Remote> remote_;
};

}  // namespace platform
