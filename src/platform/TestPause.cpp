/*
 * Holds the calling thread at a named pipe until a byte or its end arrives, giving up quietly if
 * it cannot be opened.
 */
#include "platform/TestPause.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

void pauseForTest(const char* variable) {
  const char* pipe = std::getenv(variable);
  if (pipe == nullptr || pipe[0] == '\0') return;
  const int fd = ::open(pipe, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte = 0;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace platform
