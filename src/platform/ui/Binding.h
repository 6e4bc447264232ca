#pragma once
// Two-way bindings from controls and presentations to a screen's state or a store's field, and
// State<T>, a screen field that asks the host to re-render when it is assigned.
#include "platform/Observable.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::ui {

// Whether values of T can be compared with ==, looking into vectors and optionals (whose ==
// is declared for any element type).
template <class T>
struct Comparable : std::bool_constant<std::equality_comparable<T>> {};
template <class T, class A>
struct Comparable<std::vector<T, A>> : Comparable<T> {};
template <class T>
struct Comparable<std::optional<T>> : Comparable<T> {};

template <class T>
class Binding {
 public:
  Binding() = default;
  Binding(std::function<T()> get, std::function<void(T)> set)
      : get_(std::move(get)), set_(std::move(set)) {}

  T get() const { return get_ ? get_() : T{}; }
  void set(T value) const {
    if (set_) set_(std::move(value));
  }
  explicit operator bool() const { return static_cast<bool>(get_); }

 private:
  std::function<T()> get_;
  std::function<void(T)> set_;
};

// A field of a screen that notifies the host (like any store) when it changes, so a write
// from a task or a callback re-renders. Assigning an equal value does not notify.
template <class T>
class State : public platform::Observable {
 public:
  State() = default;
  State(T value) : value_(std::move(value)) {}  // NOLINT: State<int> n = 0;

  State& operator=(T value) {
    if constexpr (Comparable<T>::value) {
      set(value_, std::move(value));
    } else {
      value_ = std::move(value);
      changed();
    }
    return *this;
  }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }
  operator const T&() const { return value_; }  // NOLINT
  const T& get() const { return value_; }

  // Changes the value in place and notifies.
  template <class Fn>
  void mutate(Fn&& fn) {
    fn(value_);
    changed();
  }

 private:
  T value_{};
};

// A binding to a plain field of a screen (the host re-renders after every event it
// dispatches, so a write from a control is seen).
template <class T>
Binding<T> bind(T& field) {
  return Binding<T>([&field] { return field; }, [&field](T v) { field = std::move(v); });
}

template <class T>
Binding<T> bind(State<T>& state) {
  return Binding<T>([&state] { return *state; }, [&state](T v) { state = std::move(v); });
}

// A binding to a field of an Observable store; writes go through Observable::set, so they
// notify only when the value differs.
template <class S, class T>
  requires std::derived_from<S, platform::Observable>
Binding<T> bind(S& store, T S::*field) {
  return Binding<T>([&store, field] { return store.*field; },
                    [&store, field](T v) { store.set(store.*field, std::move(v)); });
}

template <class T>
Binding<T> constant(T value) {
  return Binding<T>([value] { return value; }, [](T) {});
}

// A flag derived from an optional: reads whether it holds a value; writing false clears it,
// writing true does nothing.
template <class T>
Binding<bool> isPresent(Binding<std::optional<T>> item) {
  return Binding<bool>([item] { return item.get().has_value(); },
                       [item](bool v) {
                         if (!v) item.set(std::nullopt);
                       });
}

}  // namespace platform::ui
