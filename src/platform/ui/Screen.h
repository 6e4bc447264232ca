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

// What becomes of a task a screen started when the screen leaves the window.
enum class OnLeave {
  // Cancelled: its next await throws CancellationError, and it writes nothing more that anyone
  // sees. For work whose result only the screen shows (a load, a retry).
  cancel,
  // Runs to its end. For a command the person asked for (a confirmed action) that must reach
  // the device whatever they do next: what it writes into the screen after the screen has left
  // is seen by nobody, what it writes into a store that outlives the screen is.
  finish,
};

// An action that starts a task when performed: a screen's taskAction(...) starts it as a task
// of that screen, detachedAction(...) as a task of its own over what outlives every screen.
// Views that start work when the person asks (a retry, a confirmation's button) take one, so
// whoever makes it settles what the work may capture. Performing an empty one does nothing.
class TaskAction {
 public:
  TaskAction() = default;
  void operator()() const {
    if (start_) start_();
  }
  explicit operator bool() const { return static_cast<bool>(start_); }

 private:
  friend class Screen;
  template <class Fn>
  friend TaskAction detachedAction(Fn work);
  explicit TaskAction(std::function<void()> start) : start_(std::move(start)) {}

  std::function<void()> start_;
};

class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  virtual ~Screen() = default;

  virtual View body() = 0;

  // Only the screen's own tasks (below) capture it: platform::Task::spawn and ui::spawn do not
  // compile with a closure that captures a screen (see platform::CapturedOnlyByItsOwnTasks).
  using CapturedOnlyByItsOwnTasks = void;

 protected:
  // The environment at the screen's place; valid inside body() and in actions.
  const Environment& environment() const { return environment_; }
  // Closes the screen's presentation or pops it; nothing once the screen has left the window.
  void dismiss() const {
    if (environment_.dismiss) environment_.dismiss();
  }

  // Starts `work` (a callable returning Async<void>, typically a coroutine lambda capturing
  // `this`) as a task of this screen. This is how a screen starts work: the task keeps the
  // screen object alive until it ends, so what it writes after an await never lands on freed
  // memory; when the screen leaves the window the task is cancelled, or with OnLeave::finish
  // runs to its end. A screen that has left starts nothing (the handle is then empty).
  template <class Fn>
  platform::Task spawnTask(Fn work, OnLeave onLeave = OnLeave::cancel);
  // An action that starts `work` as a task of this screen (as spawnTask does) each time it is
  // performed: for a button, a retry, a confirmation. After the screen has left it does nothing.
  template <class Fn>
  TaskAction taskAction(Fn work, OnLeave onLeave = OnLeave::cancel);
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
  std::vector<platform::Task> tasks_;  // the ones cancelled when the screen leaves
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

// Starts `work` (a callable returning Async<void>, typically a coroutine lambda) as a task of
// its own, keeping the callable and what it captured alive until the task ends: for actions over
// stores that outlive every screen. A closure that captures a screen does not compile; a screen
// starts its work with spawnTask.
template <class Fn>
platform::Task spawn(Fn work) {
  return platform::Task::spawn(std::move(work));
}

// An action that starts `work` with spawn each time it is performed.
template <class Fn>
TaskAction detachedAction(Fn work) {
  return TaskAction([work = std::move(work)] { spawn(work); });
}

namespace detail {
template <class Fn>
Async<void> runHolding(std::shared_ptr<Screen> screen, std::shared_ptr<Fn> work) {
  co_await (*work)();
  (void)screen;  // held by the frame until the task ends
}
}  // namespace detail

template <class Fn>
platform::Task Screen::spawnTask(Fn work, OnLeave onLeave) {
  if (gone_) return {};
  std::erase_if(tasks_, [](const platform::Task& t) { return t.isFinished(); });
  platform::Task task =
      platform::Task::spawn(detail::runHolding(self_.lock(), std::make_shared<Fn>(std::move(work))));
  if (onLeave == OnLeave::cancel) tasks_.push_back(task);
  return task;
}

template <class Fn>
TaskAction Screen::taskAction(Fn work, OnLeave onLeave) {
  return TaskAction([screen = self_, work = std::move(work), onLeave] {
    if (auto held = screen.lock()) held->spawnTask(work, onLeave);
  });
}

}  // namespace platform::ui
