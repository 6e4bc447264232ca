/*
 * Wraps the socket calls so that callers see the plain result and errno. writev() goes through
 * sendmsg() in order to carry a no-signal flag, while set() and tune() treat options as best
 * effort and put errno back afterwards. tune() also makes the process ignore SIGPIPE, which covers
 * writes that cannot carry the flag.
 */
#include "TorvaneServer/Wire/Sys.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <mutex>

#include "platform/Checked.h"

namespace torvane::server::Sys {

const int stream = SOCK_STREAM;
const int datagram = SOCK_DGRAM;
const int keepIdle = TCP_KEEPIDLE;
const int sendFlags = MSG_NOSIGNAL;

int connect(int fd, const sockaddr* address, std::uint32_t length) { return ::connect(fd, address, length); }
int close(int fd) { return ::close(fd); }

std::int64_t read(int fd, void* into, std::int64_t count) {
  return ::read(fd, into, static_cast<std::size_t>(count < 0 ? 0 : count));
}

std::int64_t writev(int fd, const iovec* vectors, std::int64_t count) {
  // A longer list is cut to its first 1024 vectors, so the caller must go on from the returned
  // byte count.
  int n = static_cast<int>(count > iovMax ? iovMax : count);
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(vectors);
  message.msg_iovlen = static_cast<std::size_t>(n);
  ssize_t written = ::sendmsg(fd, &message, sendFlags);
  // sendmsg() refuses a descriptor that is not a socket, such as a pipe; plain writev() takes it
  // but has no flag against SIGPIPE.
  if (written < 0 && errno == ENOTSOCK) written = ::writev(fd, vectors, n);
  return written;
}

int shutdown(int fd) { return ::shutdown(fd, SHUT_RDWR); }
int listen(int fd, int backlog) { return ::listen(fd, backlog); }
int accept(int fd, sockaddr* address, std::uint32_t* length) {
  socklen_t size = length ? *length : 0;
  int accepted = ::accept(fd, address, length ? &size : nullptr);
  if (length) *length = size;
  return accepted;
}

void set(int fd, int level, int option, int value) {
  int saved = errno;
  (void)::setsockopt(fd, level, option, &value, sizeof value);
  // A failed option must not overwrite an errno the caller has yet to read.
  errno = saved;
}

TimeSplit splitSeconds(double seconds) {
  // Rounding down keeps the microseconds from going negative: 2.25 gives 2 and 250000, -0.5 gives
  // -1 and 500000.
  double whole = std::floor(seconds);
  auto s = platform::clampedTruncate<std::int64_t>(whole);
  auto us = platform::clampedTruncate<std::int32_t>((seconds - whole) * 1'000'000.0);
  return {s, us};
}

void tune(int fd, Keepalive keepalive, double sendTimeout) {
  set(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // No per-socket SO_NOSIGPIPE here: writes pass MSG_NOSIGNAL and SIGPIPE is ignored.
  ignoreBrokenPipeSignal();
  set(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set(fd, IPPROTO_TCP, keepIdle, keepalive.idle);
  set(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive.interval);
  set(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive.count);
  TimeSplit split = splitSeconds(sendTimeout);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(split.seconds);
  tv.tv_usec = split.microseconds;
  int saved = errno;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  errno = saved;
}

void ignoreBrokenPipeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace torvane::server::Sys
