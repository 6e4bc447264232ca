#pragma once
// Change notification for main-loop stores. A store derives from Observable and calls
// changed() whenever its visible state changes; observers are keyed by a token.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace platform {

class Observable {
 public:
  using Token = std::uint64_t;
  using Callback = std::function<void()>;

  Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;
  virtual ~Observable();

  // Registers fn; it runs after every changed(). Returns the token to remove it with.
  Token observe(Callback fn);
  void unobserve(Token token);

  // Notifies every observer (over a copy, so a callback may register or unregister).
  void changed();

  // Assigns and notifies only when the value differs.
  template <class T, class U>
  void set(T& field, U&& value) {
    if (field == value) return;
    field = std::forward<U>(value);
    changed();
  }

  // Notifies after every change of any Observable, once per call to changed(); the UI host
  // uses this to re-render once per loop turn. Returns a token for unobserveAll.
  static Token observeAll(Callback fn);
  static void unobserveAll(Token token);

 private:
  std::map<Token, Callback> observers_;
  Token next_ = 1;
};

}  // namespace platform
