#pragma once
// A live link for the shell's tests: its state and frame rate are set by the test, and the sinks
// attached to it are kept so that the test can feed them lines.
#include "LarkspireCar/App/AppServices.h"

#include <map>

namespace larkspire::car {

class RecordingLiveLink final : public LiveLink {
 public:
  explicit RecordingLiveLink(platform::UserDefaults& defaults) : connection_(defaults) {}
  ZavodConnection& connection() override { return connection_; }
  LinkState link() const override { return state; }
  int fps() const override { return framesPerSecond; }
  void restart() override {}
  SinkToken attach(Sink sink) override {
    attach(++issued, std::move(sink));
    return issued;
  }
  void attach(SinkToken token, Sink sink) override {
    ++attaches;
    sinks[token] = std::move(sink);
  }
  void detach(SinkToken token) override { sinks.erase(token); }

  // One live line to every attached sink.
  void line(const std::string& json) {
    for (auto [token, sink] : sinks) sink(json);
  }

  LinkState state;
  int framesPerSecond = 0;
  std::map<SinkToken, Sink> sinks;
  SinkToken issued = 0;
  int attaches = 0;

 private:
  ZavodConnection connection_;
};

}  // namespace larkspire::car
