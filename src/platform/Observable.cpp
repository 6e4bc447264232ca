#include "platform/Observable.h"

namespace platform {

namespace {
// Global observers are main-loop only like every store; the map is copied before dispatch.
std::map<Observable::Token, Observable::Callback>& globalObservers() {
  static std::map<Observable::Token, Observable::Callback> observers;
  return observers;
}
Observable::Token nextGlobalToken = 1;
}  // namespace

Observable::~Observable() = default;

Observable::Token Observable::observe(Callback fn) {
  Token token = next_++;
  observers_.emplace(token, std::move(fn));
  return token;
}

void Observable::unobserve(Token token) { observers_.erase(token); }

void Observable::changed() {
  if (!observers_.empty()) {
    auto copy = observers_;
    for (auto& [token, fn] : copy) {
      // Skip observers removed by an earlier callback of this round.
      if (observers_.count(token) != 0) fn();
    }
  }
  if (!globalObservers().empty()) {
    auto copy = globalObservers();
    for (auto& [token, fn] : copy) {
      if (globalObservers().count(token) != 0) fn();
    }
  }
}

Observable::Token Observable::observeAll(Callback fn) {
  Token token = nextGlobalToken++;
  globalObservers().emplace(token, std::move(fn));
  return token;
}

void Observable::unobserveAll(Token token) { globalObservers().erase(token); }

}  // namespace platform
