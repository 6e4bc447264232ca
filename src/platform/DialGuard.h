#pragma once
// Where this process may open connections. With LARKSPIRE_LOOPBACK_ONLY set (every test,
// benchmark and fuzz program sets it for itself before main(), tests/support/LoopbackOnly.cpp, and
// so do the browser tests' scripts; ctest sets it too, and the programs they start inherit it), a
// connection to any address but loopback is refused before its connect: whatever address a test
// hands the app, and whatever interfaces the machine shows, nothing it runs leaves the machine.
#include <sys/socket.h>

namespace platform {

// Whether connections are held to loopback (read once, from the environment).
bool loopbackOnly();

// False when connections are held to loopback and `address` is not a loopback address.
bool mayDial(const sockaddr* address);

}  // namespace platform
