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
  void dismiss() const {
    if (environment_.dismiss) environment_.dismiss();
  }

 private:
  friend class Host;
  Environment environment_;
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

}  // namespace platform::ui
