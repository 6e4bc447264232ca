#pragma once
// Where this process may open connections. With LARKSPIRE_LOOPBACK_ONLY set (every test,
// benchmark and fuzz program sets it for itself before main(), tests/support/LoopbackOnly.cpp, and
// so do the browser tests' scripts; ctest sets it too, and the programs they start inherit it), a
// connection to any address but loopback is refused before its connect, and a host name but
// "localhost" is not even looked up (the lookup would ask the machine's resolver, which is not on
// loopback): whatever address a test hands the app, and whatever interfaces the machine shows,
// nothing it runs leaves the machine.
#include <sys/socket.h>

#include <string_view>

namespace platform {

// Whether connections are held to loopback (read once, from the environment).
bool loopbackOnly();

// False when connections are held to loopback and `address` is not a loopback address.
bool mayDial(const sockaddr* address);

// False when connections are held to loopback and `host`, a name to look up, is not "localhost"
// nor a name under it (an address written out is no lookup: mayDial() holds it).
bool mayResolve(std::string_view host);

}  // namespace platform
