#pragma once
// For the fakes' programs: SIGTERM and SIGINT are blocked when this is made (before the
// program starts any thread, so no other thread takes them) and wait() returns when one comes.
#include <pthread.h>

#include <csignal>

namespace testing_support {

class TerminationSignals {
 public:
  TerminationSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  void wait() const {
    int received = 0;
    sigwait(&signals_, &received);
  }

 private:
  sigset_t signals_{};
};

}  // namespace testing_support
