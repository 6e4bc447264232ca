/*
 * Tells lasting failures by their text: driving-model reasons by their opening, the others by the
 * whole sentence.
 */
#include "TorvaneKit/EngineFailure.h"

namespace torvane::engineFailure {

bool retryCannotMend(std::string_view reason) {
  return reason.starts_with(notDrivingOpening) || reason == unreadable || reason == unfillableInput ||
         reason == misfitSizes || reason == unservableSizes || reason == runtime;
}

}  // namespace torvane::engineFailure
