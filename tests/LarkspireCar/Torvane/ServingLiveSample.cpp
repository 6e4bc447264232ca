// The model server's tabs on the web front over the real embedded server with the fake backend,
// serving a zavod the program plays on loopback, with a model store on loopback, for the
// browser test of what the screens say while models fail, switch and go (the usage below says
// how it is steered).
#include <fstream>
#include <random>

#include "LarkspireCar/Torvane/LiveSample.h"
#include "TorvaneUI/ModelsScreen.h"
#include "fakes/FakeModelStore.h"
#include "fakes/TorvaneFakeBackend.h"
#include "support/ProgramHelp.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The bytes of the model named `name`: the same for the same name.
std::vector<std::uint8_t> modelBytes(const std::string& name, std::size_t count = 4096) {
  // The standard fixes the output of both seed_seq and mt19937, so a name gives the same bytes,
  // and so the same SHA-256, in every run. The import and refuse commands rely on this to mean the
  // same model.
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  // Each draw is 32 bits wide and the cast keeps its low 8, so the default count takes 4096 draws.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

using larkspire::car::testing::sha256Of;

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_serving_live\n"
      "The model server's tabs over the real embedded server with the fake backend and a model store on\n"
      "127.0.0.1 whose index lists \"Small Driving Model\" (which no store has) and \"Huge Model\" (5 GiB).\n"
      "The server dials a zavod on 127.0.0.1 that this program plays. Prints its address, then reads one\n"
      "command a line on stdin:\n"
      "  launch        starts the server\n"
      "  zavod         the zavod greets, gets its model ready and sends 20 frames a second\n"
      "  leave         the zavod hangs up\n"
      "  import NAME   adds NAME.onnx as the Models screen does (the bytes follow from the name)\n"
      "  refuse NAME   the engine refuses to load NAME's model from now on\n"
      "  reupload      the zavod uploads its model again when asked for it while it sends frames\n"
      "  offline       (before launch) the model index and stores are where nothing answers\n"
      "printing \"done COMMAND\" once each has run, and serves until SIGINT or SIGTERM.\n");
  using namespace larkspire::car;
  platform::MainLoop loop;
  testing_support::TempFolder folder("torvane-serving-live");
  fakes::FakeModelStore store;
  // These bytes are used for the index entry's hash and size but are never added to the store, so
  // a Get of this model finds nothing to download.
  const auto listed = modelBytes("Small Driving Model");
  const std::string listedSHA = sha256Of(listed);
  // 64 characters, the length of a SHA-256 in hex; the index entry's ref is the first 40 of them.
  const std::string hugeSHA = std::string(32, 'c') + std::string(32, 'd');
  nlohmann::json models = nlohmann::json::array();
  models.push_back({{"ref", listedSHA.substr(0, 40)}, {"oid", listedSHA}, {"size", listed.size()}, {"name", "Small Driving Model"}});
  // The shift is done in 64 bits, since 5 << 30 is 5368709120, more than a 32-bit int can hold.
  models.push_back({{"ref", hugeSHA.substr(0, 40)}, {"oid", hugeSHA}, {"size", std::int64_t{5} << 30}, {"name", "Huge Model"}});
  store.setIndex(nlohmann::json{{"schema", 1}, {"models", models}, {"default", listedSHA.substr(0, 40)}}.dump());
  auto defaults = platform::UserDefaults::inMemory();
  PhoneSettings(*defaults).setStores({store.indexURL(), store.modelHub(), store.codeHost()});
  testing::PlayedZavod zavod(modelBytes("zavod"));
  // Shared between this function and the options' callback, so that a later refuse command acts on
  // the very backend the server runs.
  auto backend = std::make_shared<torvane::server::testing::FakeBackend>();
  AppModelOptions options = testing::liveSampleOptions(*defaults, folder.path(), zavod, [backend](const PhoneSettings&) { return backend; });
  // The import command gives its screens this same folder, so the copies they stage lie where the
  // server is told to expect them.
  options.server.importStaging = folder / "staging";
  TorvaneHost host(std::move(options));
  // The screens that stage imports stay until the program ends, so each import completes.
  std::vector<std::unique_ptr<torvane::ui::ModelsScreen>> importers;

  platform::ui::Host window(host.screen());
  platform::web::WebFront front({});
  front.addWindow("/", window);

  // Handles the commands that need the objects built above. A line that matches no branch, launch,
  // zavod and leave among them, does nothing here.
  auto run = [&](const std::string& line) {
    AppModel& app = host.app();
    // Splits at the first space, so a name may hold spaces itself: "import Road Test" gives
    // "import" and "Road Test". Without a space the name is empty, and import and refuse then do
    // nothing.
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string name = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (command == "import" && !name.empty()) {
      const auto bytes = modelBytes(name);
      const fs::path picked = folder / "picked";
      fs::create_directories(picked);
      // The stream is a temporary that closes at the end of this statement, so the whole file is
      // on disk before stageImport() is given its path.
      std::ofstream(picked / (name + ".onnx"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Each import gets a screen of its own, added to the list before it stages anything. The
      // list is declared after the host, so the screens go before the models they point to.
      importers.push_back(std::make_unique<torvane::ui::ModelsScreen>(
          torvane::ui::ModelsScreen::Source{&app.models(), [](const std::string&) {}, folder / "staging", "computer"}));
      importers.back()->stageImport(picked / (name + ".onnx"));
    } else if (command == "refuse" && !name.empty()) {
      // The backend is told only the hash, worked out from the name, so a model can be refused
      // before it is imported as well as after.
      backend->refuse(sha256Of(modelBytes(name)));
    } else if (command == "reupload") {
      // The zavod's thread reads this flag, which is atomic, at each unasked request for an
      // upload. No command turns it off again.
      zavod.uploadOnPush(true);
    } else if (command == "offline") {
      app.settings().setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
    }
  };
  // The command handler holds references to the objects above, which stay alive because this call
  // returns before any of them is destroyed.
  return testing::serveCommands(loop, front, host, zavod, run);
}
