#pragma once
// Screens with state: a class whose members are the view's own state and whose body() builds
// the tree from its stores and that state. The host makes a screen where its node first
// appears and keeps the same object while the node stays in the window.
#include "platform/Task.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform::ui {

enum class ScenePhase { active, inactive, background };
enum class SizeClass { compact, regular };

// What the host tells the views where they stand.
struct Environment {
  ScenePhase scenePhase = ScenePhase::active;
  ColorScheme colorScheme = ColorScheme::light;
  SizeClass horizontalSizeClass = SizeClass::compact;
  SizeClass verticalSizeClass = SizeClass::regular;
  // Closes the presentation the view is in (writing back its binding), or pops it off its
  // navigation stack; nothing at the window's root.
  std::function<void()> dismiss;
  // True inside a sheet, cover, or a pushed screen.
  bool isPresented = false;
};

class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  virtual ~Screen() = default;

  virtual View body() = 0;

 protected:
  // The environment at the screen's place; valid inside body() and in actions.
  const Environment& environment() const { return environment_; }
  // Closes the screen's presentation or pops it; nothing once the screen has left the window.
  void dismiss() const {
    if (environment_.dismiss) environment_.dismiss();
  }

  // Starts `work` (a callable returning Async<void>, typically a coroutine lambda capturing
  // `this`) as a task of this screen. This is how a screen starts work from an action: the task
  // keeps the screen object alive until it ends, so what it writes after an await never lands
  // on freed memory, and it is cancelled when the screen leaves the window, so its next await
  // throws CancellationError and it writes nothing more that anyone sees. A task that must
  // still finish something after the screen has gone (a save) keeps that state in an object
  // of its own, held by shared ownership, rather than in the screen.
  template <class Fn>
  void spawnTask(Fn work);
  // True once the screen has left the window (popped, its sheet closed, its host gone).
  bool gone() const { return gone_; }

 private:
  friend class Host;
  // Called by the host when it drops the screen.
  void left() {
    gone_ = true;
    environment_.dismiss = {};
    for (const platform::Task& t : tasks_) t.cancel();
    tasks_.clear();
  }

  Environment environment_;
  std::weak_ptr<Screen> self_;
  std::vector<platform::Task> tasks_;
  bool gone_ = false;
};

namespace detail {
// How make<S> keeps an argument until the screen is made: objects that cannot be copied
// (stores) as references, everything else as a copy. std::ref passes a copyable object by
// reference.
template <class A>
using Kept = std::conditional_t<std::is_lvalue_reference_v<A> &&
                                    !std::is_copy_constructible_v<std::remove_cvref_t<A>>,
                                A, std::remove_cvref_t<A>>;
}  // namespace detail

// A node that shows a screen of type S made from `args`. The host makes the screen when the
// node first appears and keeps it, with the arguments it was made with, while the node stays;
// give the node an id (.id(key)) when other arguments must make a new screen.
template <class S, class... Args>
View make(Args&&... args) {
  static_assert(std::is_base_of_v<Screen, S>, "make<S>: S must derive from ui::Screen");
  View v(Kind::screen);
  auto& b = v.behavior();
  b.screenType = &typeid(S);
  b.makeScreen = [args = std::tuple<detail::Kept<Args&&>...>(std::forward<Args>(args)...)] {
    return std::apply(
        [](auto&&... a) -> std::shared_ptr<Screen> { return std::make_shared<S>(a...); },
        args);
  };
  return v;
}

namespace detail {
template <class Fn>
Async<void> runKept(std::shared_ptr<Fn> work) {
  co_await (*work)();
}
}  // namespace detail

// Starts `work` (a callable returning Async<void>, typically a coroutine lambda) as a task on
// the main loop, keeping the callable and what it captured alive until the task ends. This is
// how an action that awaits starts its work: a coroutine lambda called in place would leave
// its captures behind when the temporary lambda is destroyed.
template <class Fn>
platform::Task spawn(Fn work) {
  return platform::Task::spawn(detail::runKept(std::make_shared<Fn>(std::move(work))));
}

namespace detail {
template <class Fn>
Async<void> runHolding(std::shared_ptr<Screen> screen, std::shared_ptr<Fn> work) {
  co_await (*work)();
  (void)screen;  // held by the frame until the task ends
}
}  // namespace detail

template <class Fn>
void Screen::spawnTask(Fn work) {
  if (gone_) return;
  std::erase_if(tasks_, [](const platform::Task& t) { return t.isFinished(); });
  tasks_.push_back(
      platform::Task::spawn(detail::runHolding(self_.lock(), std::make_shared<Fn>(std::move(work)))));
}

}  // namespace platform::ui
