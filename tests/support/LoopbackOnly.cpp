// Linked into every test, benchmark and fuzz program: it may connect to loopback only
// (platform/DialGuard.h), however it is started (ctest sets the same for the programs it runs;
// by hand, a forgotten default would otherwise leave the machine). The programs it starts
// inherit it. Set before main(), so before any dial asks.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool loopbackOnly = ::setenv("LARKSPIRE_LOOPBACK_ONLY", "1", 1) == 0;

}  // namespace
