#pragma once
// The application's idle timer: whether the screen may dim and lock while the app is shown. The
// app switches it off while something must stay in view (the model server's "Keep Screen On"
// while it serves); the web front then holds the browser's screen wake lock in every page that
// shows one of its windows, taking it again whenever such a page comes back into view. Main
// thread; one per process, as the phone has one per application.
#include "platform/Observable.h"

namespace platform::ui {

class IdleTimer final : public Observable {
 public:
  static IdleTimer& shared();

  // True while the screen is kept on. Observers hear each change.
  bool disabled() const { return disabled_; }
  void setDisabled(bool disabled) { set(disabled_, disabled); }

 private:
  bool disabled_ = false;
};

}  // namespace platform::ui
