#pragma once
// The process's memory as the system counts it.

namespace platform {

// The process's resident memory now, in MiB (0 where /proc cannot be read).
double residentMiB();

}  // namespace platform
