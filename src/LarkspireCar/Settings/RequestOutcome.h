#pragma once
// A device request's outcome, for the stores that run several and show each failure: the reply,
// or the user's sentence for its failure (with the ZavodError when it was one), or that the
// task that made it was cancelled (no error then: a cancelled request failed at nothing).
#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/Task.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace larkspire::car {

template <class T>
struct RequestOutcome {
  std::optional<T> value;
  std::optional<std::string> error;
  std::optional<ZavodError> zavodError;
  bool cancelled = false;
};

// Awaits `request`, catching its failure into the outcome.
template <class T>
platform::Async<RequestOutcome<T>> attemptRequest(platform::Async<T> request) {
  RequestOutcome<T> out;
  try {
    out.value.emplace(co_await std::move(request));
  } catch (const platform::CancellationError&) {
    out.cancelled = true;
    co_return out;
  } catch (const ZavodError& e) {
    out.zavodError = e;
    out.error = SettingsStore::describe(e);
  } catch (const std::exception& e) {
    out.error = SettingsStore::describe(e);
  }
  if (out.error) out.cancelled = co_await platform::isCancelled();
  co_return out;
}

}  // namespace larkspire::car
