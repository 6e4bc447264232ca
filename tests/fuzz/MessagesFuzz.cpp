// libFuzzer target over what the model server reads from the zavod's messages: a session is
// served over a link that hands it the input's messages (HELLO, ENGINE_REQ, UPLOAD_CHUNK and
// UPLOAD_DONE, INFER_REQ, STATE_REQ, PING, SHUTDOWN_REQ, LEAVE and unknown types, with any body)
// against a real engine host over the fake backend, with a loaded engine whose frames go
// through the real staging. Whatever the messages hold, the session answers or refuses each,
// ends when the link does, and every reply it sends is a whole frame of JSON or bytes.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "fakes/TorvaneHostFakes.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/Staging.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "TorvaneServer/Host/ServerCache.h"
#include "TorvaneServer/Session/Session.h"

#include <deque>
#include <filesystem>
#include <unistd.h>

using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

// A link that hands over the input's messages one by one, then ends; what the session sends
// is checked and dropped.
class InputLink final : public MessageLink {
 public:
  explicit InputLink(std::deque<Message> messages) : messages_(std::move(messages)) {}
  std::string peer() const override { return "fuzz"; }
  std::optional<torvane::LinkMedium> medium() const override { return std::nullopt; }
  bool connectsOnOpen() const override { return false; }
  Message recv() override {
    if (messages_.empty()) throw LinkError::closed("the input ended");
    Message next = std::move(messages_.front());
    messages_.pop_front();
    return next;
  }
  void sendParts(Wire::Msg type, std::uint32_t, std::span<const Bytes> parts, Wire::Flag) override {
    std::int64_t length = 0;
    for (const Bytes& part : parts) length += static_cast<std::int64_t>(part.size());
    if (length > Wire::maxMessage - Wire::headerSize) __builtin_trap();
    if (type == Wire::Msg::inferResp || type == Wire::Msg::pong || type == Wire::Msg::stateResp) return;
    std::string text;
    for (const Bytes& part : parts) text.append(reinterpret_cast<const char*>(part.data()), part.size());
    if (!nlohmann::json::accept(text)) __builtin_trap();  // every other reply is one JSON object
  }
  void shutdown() override {}
  void close() override {}

 private:
  std::deque<Message> messages_;
};

struct World {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("torvane-messages-fuzz-" + std::to_string(::getpid()));
  World() { Log::setSink([](Log::Level, const std::string&, const std::string&) {}); }
  ~World() { std::filesystem::remove_all(folder); }
};

World& world() {
  static World* w = new World;  // lives to the end of the process, as libFuzzer does
  return *w;
}

// Messages: a type byte, a byte of flags (1: a seq that repeats the last, 2: via datagram), a
// two-byte length and that many bytes of body.
std::deque<Message> messages(fuzz::Input& in) {
  std::deque<Message> out;
  std::uint32_t seq = 0;
  while (!in.empty()) {
    Message m;
    m.msgType = in.byte() % 24;
    const std::uint8_t how = in.byte();
    m.seq = how & 1 ? seq : ++seq;
    m.viaDatagram = (how & 2) != 0;
    const std::string_view body = in.take(in.u16());
    m.payload = Bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  std::filesystem::create_directories(w.folder);
  fuzz::Input in(data, size);
  const std::int64_t frameSkip = 1 + in.byte() % 4;
  // The messages' bodies are views: their bytes stay in the input until the session ends.
  auto link = std::make_shared<InputLink>(messages(in));
  {
    auto backend = std::make_shared<FakeBackend>();
    auto cache = std::make_shared<ServerCache>(w.folder, backend);
    ManualClock manual;
    auto host = EngineHost::create(cache, ServerHooks{}, manual.clock());
    // A loaded engine, so that frames are staged as a driving model's are.
    const std::string sha(64, 'a');
    auto engine = std::make_shared<FakeEngine>(backend->inputs, backend->outputs);
    const ModelSpec spec = tinySpec(sha, 100, frameSkip);
    auto loaded = std::make_shared<Loaded>(Loaded{sha, spec, engine, Staging::forModel(spec, engine)});
    host->withLock([&](EngineHost::State& state) { state.loaded = loaded; });
    auto session = std::make_shared<Session>(link, host);
    (void)session->serveForever();
    session->close();
    host->close();
  }
  std::filesystem::remove_all(w.folder);
  return 0;
}
