// larkspire-car as a process of its own: SIGTERM ends it within 2 s whatever a hostile device
// has in flight (a reply that trickles, a 50 MB document, silence), with a page open on it.
#include "LarkspireKit/ZavodConnection.h"
#include "fakes/FakeDevice.h"
#include "platform/UserDefaults.h"
#include "support/AppProcess.h"
#include "support/HostileReplies.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
namespace hostile = testing_support::hostile;

TEST(AppTermination, SigtermEndsTheAppWithinTwoSecondsWhateverTheDeviceHasInFlight) {
  struct Case {
    const char* what;
    fakes::Reply reply;
  };
  const Case cases[] = {
      {"replies that trickle", hostile::trickle()},
      {"50 MB documents", hostile::hugeDocument(50u << 20, false)},
      {"silence", hostile::silence()},
  };
  testing_support::TempFolder home("larkspire-app-termination");
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fakes::FakeDevice device({.token = "termination-token"});
  ZavodConnection(platform::UserDefaults::standard()).configure(device.address(), device.port(), "termination-token");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* source : {"system/monitor", "device/state", "models/status", "drives/stats", "weather",
                               "software/status"})
      device.script("GET", std::string("/v1/orrery/api/") + source, c.reply);
    const std::size_t before = device.requests().size();

    testing_support::AppProcess app(LARKSPIRE_CAR_EXE, home);
    testing_support::AppPage page(app.port(), app.token());
    ASSERT_TRUE(device.server().waitForRequests(before + 1, 20s)) << "the dashboard asked nothing";

    const auto ended = app.terminate(2s);
    ASSERT_TRUE(ended) << "the app did not end within 2 s";
    // 0 for an orderly end; 1 when the app ended itself after 1.5 s of it (a machine so busy
    // that the orderly end is late), never a crash.
    EXPECT_TRUE(ended->status == 0 || ended->status == 1) << "exit status " << ended->status;
  }
}

}  // namespace
}  // namespace larkspire::car
