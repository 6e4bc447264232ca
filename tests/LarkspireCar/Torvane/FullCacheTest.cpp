// The model-server screens when the zavod's upload finds the cache's disk full: the host over the
// real embedded server with the fake backend, its cache on a small file system the test fills,
// dials a zavod this test plays on loopback. The zavod hears at its upload's end that there is no
// room, and the Status and Models screens say so in the app's words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "LarkspireCar/Torvane/PlayedZavod.h"
#include "LarkspireCar/Torvane/RootView.h"
#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "fakes/FakeModelStore.h"
#include "fakes/TorvaneFakeBackend.h"
#include "fakes/TorvaneTestClient.h"
#include "platform/UserDefaults.h"
#include "platform/ui/TestHost.h"
#include "support/FullDisk.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"

namespace larkspire::car::fullcache {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using torvane::server::testing::Frame;
using torvane::server::testing::TestClient;
namespace Zavod = torvane::server::testing::Zavod;
namespace ui = platform::ui;

using testing_support::randomBytes;

// The outline's line after the one that holds `at`, without its indent.
std::string lineAfter(const std::string& outline, std::size_t at) {
  const std::size_t start = outline.find('\n', at);
  if (start == std::string::npos) return {};
  const std::size_t end = outline.find('\n', start + 1);
  const std::string line = outline.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  const std::size_t text = line.find_first_not_of(' ');
  return text == std::string::npos ? std::string() : line.substr(text);
}

class ZavodUploadOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& why = disk.unavailable()) GTEST_SKIP() << *why;
    platform::UserDefaults::setStandard(defaults.get());
    PhoneSettings(*defaults).setStores({store.indexURL(), store.modelHub(), store.codeHost()});
    port.listen();
  }
  void TearDown() override { platform::UserDefaults::setStandard(nullptr); }

  // The app, its cache on the disk.
  void launch() {
    AppModelOptions options;
    options.defaults = defaults.get();
    options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
    options.watchInterfaces = false;
    options.device = [] { return DeviceMonitor::Reading{}; };
    options.server.zavodDial = {"127.0.0.1", port.port()};
    options.server.dialAlways = true;
    options.server.backend = [this](const PhoneSettings&) { return backend; };
    options.server.cacheDirectory = disk / "cache";
    options.server.listenHost = "127.0.0.1";
    options.server.importStaging = folder / "staging";
    host = std::make_unique<TorvaneHost>(std::move(options));
    host->launch();
  }
  void end() {
    if (zavod) zavod->close();
    zavod.reset();
    host->terminate();
    EXPECT_TRUE(loop.loop().runUntil([&] { return host->waitForServer(0ms); }, 20s)) << "no thread of a stopped server is left";
    host.reset();
    loop.pump();
  }
  bool until(const std::function<bool()>& done) { return loop.loop().runUntil(done, 30s); }

  // The zavod greets, asks for its model and uploads it whole; the answer to the upload's end.
  nlohmann::json upload(const std::vector<std::uint8_t>& model) {
    zavod = TestClient::accept(port.fd(), 30);
    std::uint32_t seq = 1;
    zavod->sendJSON(Zavod::helloReq, seq++, {{"client", {{"name", "dezove"}, {"nonce", 1}}}});
    while (zavod->receive(20).type != Zavod::helloResp) {
    }
    zavod->sendJSON(Zavod::engineReq, seq++,
                    {{"sha256", testing::sha256Of(model)}, {"nbytes", model.size()}, {"frame_skip", 2}});
    Frame reply = zavod->receive(20);
    while (reply.type != Zavod::engineResp) reply = zavod->receive(20);
    EXPECT_EQ(reply.json().value("state", ""), "need_upload");
    zavod->send(Zavod::uploadChunk, seq++, torvane::server::testing::chunk(0, model));
    const std::uint32_t doneSeq = seq++;
    zavod->send(Zavod::uploadDone, doneSeq);
    for (;;) {
      Frame frame = zavod->receive(20);
      if (frame.type == Zavod::engineResp && frame.seq == doneSeq) return frame.json();
    }
  }

  testing_support::FullDisk disk{4 << 20};  // first: made before any thread
  ui::TestLoop loop;
  fakes::FakeModelStore store;
  testing_support::TempFolder folder{"torvane-full-cache"};
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<torvane::server::testing::FakeBackend> backend =
      std::make_shared<torvane::server::testing::FakeBackend>();
  testing::LoopbackPort port;
  std::unique_ptr<TorvaneHost> host;
  std::unique_ptr<TestClient> zavod;
};

// Whether the catalogue lists the zavod's model or not, its upload into the full cache is told
// at its end that there is no room (not that its check failed), the Status screen's hero says
// the model failed and why, and the Models screen's row of it (in the catalogue's section, or
// as an uploaded model) says the same, with no Retry a retry could not mend.
TEST_F(ZavodUploadOnAFullDisk, TheUploadsEndAndTheModelScreensSayThereIsNoRoom) {
  const std::vector<std::uint8_t> model = randomBytes(4096, 17);
  const std::string sha = testing::sha256Of(model);
  const std::vector<std::uint8_t> other = randomBytes(2048, 19);
  const std::string why =
      "There is no room left on this computer's disk to save the model: it needs 4.1 KB free, and 0 bytes are free.";
  struct Case {
    const char* catalogue;
    bool listed;
    const char* section;  // where its row shows
    const char* name;     // as its row shows it
  };
  const Case cases[] = {{"lists the zavod's model", true, "Available", "Zavod Model"},
                        {"does not know the zavod's model", false, "Uploaded", "Uploaded Model"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("the catalogue ") + c.catalogue);
    nlohmann::json models = nlohmann::json::array();
    models.push_back({{"ref", testing::sha256Of(other).substr(0, 40)}, {"oid", testing::sha256Of(other)},
                      {"size", other.size()}, {"name", "Other Model"}});
    if (c.listed) models.push_back({{"ref", sha.substr(0, 40)}, {"oid", sha}, {"size", model.size()}, {"name", c.name}});
    store.setIndex(nlohmann::json{{"schema", 1}, {"models", models}}.dump());
    launch();
    ASSERT_TRUE(until([&] {
      const auto& catalog = host->app().models().catalog();
      return catalog && catalog->models.size() == models.size();
    })) << "the catalogue came";
    disk.fill();

    const auto answer = upload(model);
    EXPECT_EQ(answer.value("state", ""), "failed");
    EXPECT_EQ(answer.value("detail", ""), "not enough free space for a model of 4096 bytes (0 bytes free)");
    ASSERT_TRUE(until([&] { return host->app().server().engine().state == torvane::EngineState::failed; }));

    {
      ui::TestHost screens(loop, ui::make<RootView>(host->app()));
      const std::string status = screens.outline();
      EXPECT_THAT(status, HasSubstr("Model Failed"));
      EXPECT_THAT(status, HasSubstr(why));
      EXPECT_THAT(status, Not(HasSubstr("no model answers its frames")));

      screens.selectTab("Models");
      const std::string shown = screens.outline();
      const std::size_t section = shown.find(std::string("Section \"") + c.section + "\"");
      const std::size_t row = shown.find(c.name, section == std::string::npos ? 0 : section);
      ASSERT_NE(section, std::string::npos) << shown;
      ASSERT_NE(row, std::string::npos) << shown;
      // The row's name, then its failure, and nothing offered that could not mend it: no Retry
      // anywhere on the screen, no Use Model in its menu.
      const std::size_t failure = shown.find("Failed: " + why, row);
      EXPECT_EQ(lineAfter(shown, row), "Failed: " + why) << shown;
      EXPECT_THAT(lineAfter(shown, failure), Not(HasSubstr("Use Model"))) << shown;
      EXPECT_THAT(shown, Not(HasSubstr("Retry")));
    }
    end();
    disk.makeRoom();
  }
}

}  // namespace
}  // namespace larkspire::car::fullcache
