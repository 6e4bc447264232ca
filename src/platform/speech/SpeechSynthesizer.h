#pragma once
// Speech stand-in (AVSpeechSynthesizer, AVAudioSession). Utterances queue and are spoken one
// after another by the synthesizer's output: the web front's pages speak them with the browser's
// speech synthesis and report when each has been said. Without an output an utterance lasts
// about as long as saying it would (on Clock::current()). The delegate hears of each finished
// utterance on the main loop. Main loop only.
#include "platform/Clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::speech {

struct Utterance {
  std::string text;
  // The voice's language ("en-US"); empty for the platform's default voice.
  std::string voiceLanguage;
  std::uint64_t id = 0;  // given by the synthesizer
};

// Where utterances are heard. speak() begins saying one; the output calls `finished` once
// it has been said (or could not be).
class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  virtual void speak(const Utterance& utterance, std::function<void()> finished) = 0;
};

class SpeechSynthesizer {
 public:
  struct Delegate {
    std::function<void(const Utterance&)> didFinish;
  };

  SpeechSynthesizer();
  ~SpeechSynthesizer();
  SpeechSynthesizer(const SpeechSynthesizer&) = delete;
  SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

  void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
  // The process's output (the web front sets it); nullptr speaks on the clock alone.
  static void setOutput(std::shared_ptr<SpeechOutput> output);

  // Queues the utterance behind any still being spoken.
  void speak(Utterance utterance);
  // True while an utterance is being said or queued.
  bool isSpeaking() const { return current_.has_value() || !queue_.empty(); }
  // Every utterance handed over, in order (tests, the web front's record).
  const std::vector<Utterance>& history() const { return history_; }

  // How long an utterance lasts without an output: 60 ms a character, at least 400 ms.
  static Duration estimatedDuration(const std::string& text);

 private:
  void next();
  void finished(std::uint64_t id);

  Delegate delegate_;
  std::deque<Utterance> queue_;
  std::optional<Utterance> current_;
  std::vector<Utterance> history_;
  std::uint64_t nextId_ = 1;
  TimerHandle timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The app's audio session: what it asked for, in order, is recorded (no audio is routed here).
class AudioSession {
 public:
  enum class Category { ambient, playback };
  enum class Mode { standard, voicePrompt };
  struct Options {
    bool duckOthers = false;
    bool interruptSpokenAudioAndMixWithOthers = false;
  };

  static AudioSession& shared();

  void setCategory(Category category, Mode mode, Options options);
  void setActive(bool active, bool notifyOthersOnDeactivation = false);
  bool isActive() const { return active_; }
  // "category playback voicePrompt duckOthers interruptSpokenAudio", "active", "inactive
  // notifyOthers", in order.
  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  bool active_ = false;
  std::vector<std::string> calls_;
};

}  // namespace platform::speech
