#pragma once
// What the software and tune tests share besides the toolkit fixture.
#include "platform/Async.h"

#include <utility>

namespace larkspire::car::testing {

// A void call as one with a value, so the toolkit fixture can await it.
inline platform::Async<int> done(platform::Async<void> work) {
  co_await std::move(work);
  co_return 0;
}

}  // namespace larkspire::car::testing
