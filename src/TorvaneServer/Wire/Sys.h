#pragma once
// Socket constants and thin wrappers over the socket calls: each returns the call's result and
// leaves errno as the call left it. tune() is the one place where a connected TCP socket's
// options are chosen.
#include <cstdint>

struct iovec;
struct sockaddr;

namespace torvane::server::Sys {

extern const int stream;     // SOCK_STREAM
extern const int datagram;   // SOCK_DGRAM
extern const int keepIdle;   // TCP_KEEPIDLE: idle time before the first keep-alive probe
inline constexpr std::int64_t iovMax = 1024;
extern const int sendFlags;  // MSG_NOSIGNAL: a write to a closed peer fails instead of signalling

struct Keepalive {
  int idle = 5;      // seconds
  int interval = 2;  // seconds
  int count = 3;     // probes
};

int connect(int fd, const sockaddr* address, std::uint32_t length);
int close(int fd);
std::int64_t read(int fd, void* into, std::int64_t count);
// A gathered write of at most iovMax vectors, without SIGPIPE.
std::int64_t writev(int fd, const iovec* vectors, std::int64_t count);
int shutdown(int fd);  // both directions
int listen(int fd, int backlog);
int accept(int fd, sockaddr* address, std::uint32_t* length);
// Sets one integer option; the result is ignored.
void set(int fd, int level, int option, int value);
// TCP_NODELAY, keep-alive (idle, interval, count) and the send time-out; failures ignored.
void tune(int fd, Keepalive keepalive, double sendTimeout);
// Seconds split into the whole seconds (rounded down) and microseconds (truncated).
struct TimeSplit {
  std::int64_t seconds;
  std::int32_t microseconds;
};
TimeSplit splitSeconds(double seconds);
// SIGPIPE is ignored process-wide (once); every transport asks for it.
void ignoreBrokenPipeSignal();

}  // namespace torvane::server::Sys
