/*
 * Speaks utterances one at a time. speak() queues them, next() moves the front one into current_
 * and hands it to the process-wide output, or starts a timer when there is none, and finished()
 * clears it, starts the next and tells the delegate. Both endings carry the utterance's id and the
 * shared alive_ flag. AudioSession keeps its calls as strings.
 */
#include "platform/speech/SpeechSynthesizer.h"

#include "platform/MainLoop.h"

#include <algorithm>

namespace platform::speech {

namespace {
std::shared_ptr<SpeechOutput>& processOutput() {
  static std::shared_ptr<SpeechOutput> output;
  return output;
}
}  // namespace

SpeechSynthesizer::SpeechSynthesizer() = default;

SpeechSynthesizer::~SpeechSynthesizer() {
  *alive_ = false;
  timer_.cancel();
}

void SpeechSynthesizer::setOutput(std::shared_ptr<SpeechOutput> output) { processOutput() = std::move(output); }

Duration SpeechSynthesizer::estimatedDuration(const std::string& text) {
  // 5 bytes of text give 300 ms, raised to 400; 20 bytes give 1200 ms.
  return std::max<Duration>(std::chrono::milliseconds(400), std::chrono::milliseconds(60) * text.size());
}

void SpeechSynthesizer::speak(Utterance utterance) {
  utterance.id = nextId_++;
  history_.push_back(utterance);
  queue_.push_back(std::move(utterance));
  if (!current_) next();
}

void SpeechSynthesizer::next() {
  if (queue_.empty()) return;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  const auto id = current_->id;
  auto done = [this, alive = alive_, id] {
    // The output may answer from any thread; the synthesizer lives on the main loop.
    MainLoop::current().post([this, alive, id] {
      if (*alive) finished(id);
    });
  };
  if (auto output = processOutput()) {
    output->speak(*current_, std::move(done));
  } else {
    timer_ = Clock::current().schedule(estimatedDuration(current_->text), [this, alive = alive_, id] {
      if (*alive) finished(id);
    });
  }
}

void SpeechSynthesizer::finished(std::uint64_t id) {
  // A repeated answer finds another id, or nothing current, and is dropped; otherwise it would end
  // the following utterance early.
  if (!current_ || current_->id != id) return;
  auto said = std::move(*current_);
  current_.reset();
  // The next utterance starts before the delegate is told, so one that didFinish adds goes behind
  // those already queued.
  next();
  if (delegate_.didFinish) delegate_.didFinish(said);
}

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

void AudioSession::setCategory(Category category, Mode mode, Options options) {
  std::string call = "category ";
  call += category == Category::playback ? "playback" : "ambient";
  call += mode == Mode::voicePrompt ? " voicePrompt" : " standard";
  if (options.duckOthers) call += " duckOthers";
  if (options.interruptSpokenAudioAndMixWithOthers) call += " interruptSpokenAudio";
  calls_.push_back(std::move(call));
}

void AudioSession::setActive(bool active, bool notifyOthersOnDeactivation) {
  active_ = active;
  calls_.push_back(active ? "active" : notifyOthersOnDeactivation ? "inactive notifyOthers" : "inactive");
}

}  // namespace platform::speech
