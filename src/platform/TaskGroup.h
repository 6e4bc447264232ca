#pragma once
// Coroutines awaited together as the children of one task (`a && b`).
#include "platform/Async.h"

namespace platform {

// `work` run the way a task runs its work: it fails only at a CancellationError (or an operation
// aborted while pending), not merely because it was cancelled, so cleanup after a cancellation
// runs as written. The children of a group then follow their parent's cancellation like tasks.
Async<void> asChild(Async<void> work);

}  // namespace platform
