/*
 * Creates the process's timer on first use, with screen dimming still allowed.
 */
#include "platform/ui/IdleTimer.h"

namespace platform::ui {

IdleTimer& IdleTimer::shared() {
  static IdleTimer timer;
  return timer;
}

}  // namespace platform::ui
