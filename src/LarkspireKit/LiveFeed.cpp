/*
 * Reads the device's endless line stream in a background task and hands accepted lines to a
 * consumer through a queue. ZavodClient::live() spawns readFeed(), which checks the status,
 * filters lines with LiveLine::make() and yields them into State::lines; LiveFeed::next() takes
 * them out. Task and feed share State by shared_ptr, so it lasts as long as either needs it. Every
 * ending goes through State::end(), where the first call wins.
 */
#include "LarkspireKit/LiveFeed.h"

#include "LarkspireKit/Text.h"

#include "platform/AsyncStream.h"
#include "platform/JsonDecode.h"
#include "platform/Task.h"

namespace larkspire {

using platform::net::HttpStream;

std::optional<LiveLine> LiveLine::make(std::string_view line) {
  std::string trimmed = text::trimSpacesAndLineBreaks(line);
  // The line goes on to a web page as script: it must be one JSON object and nothing else.
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  try {
    const platform::json::Value document = platform::json::parse(trimmed);
    platform::json::Reader header(document);
    header.expectObject();
    bool onroad = header.optionalBoolean("onroad").value_or(false);
    return LiveLine{std::move(trimmed), onroad};
  } catch (const platform::json::DecodingError&) {
    return std::nullopt;
  }
}

struct LiveFeed::State {
  platform::AsyncStream<LiveLine> lines;
  std::optional<ZavodError> failure;  // set before `lines` finishes
  bool cancelled = false;
  platform::Task task;
  std::unique_ptr<HttpStream> stream;

  // An error that arrives after cancel() is dropped, so a cancelled feed ends normally.
  void end(std::optional<ZavodError> error) {
    if (lines.isFinished()) return;
    if (!cancelled) failure = std::move(error);
    lines.finish();
  }
};

namespace {

// Both parameters are held by value because the coroutine goes on after live() has returned.
platform::Async<void> readFeed(std::shared_ptr<LiveFeed::State> state, ZavodClient client) {
  std::optional<ZavodError> failure;
  try {
    auto request = client.request("/v1/live", "GET");
    request.headers.set("Accept", "application/x-ndjson");
    // A feed has no end: only the wait for its next bytes is bounded.
    request.deadline.reset();
    client.throwIfStale();
    state->stream = co_await client.session().http->open(std::move(request));
    int status = state->stream->status();
    if (status < 100 || status > 999) throw ZavodError::transport("non-HTTP response");
    // A redirect such as 304 fails too. The body is not read, hence the empty text.
    if (status < 200 || status > 299) throw ZavodError::http(status, "");
    while (auto line = co_await state->stream->nextLine()) {
      // Checked again after each wait, as things may have changed meanwhile; if it throws, the
      // line just read is not handed over.
      client.throwIfStale();
      if (auto accepted = LiveLine::make(*line)) state->lines.yield(std::move(*accepted));
    }
  } catch (const platform::CancellationError&) {
  } catch (const ZavodError& e) {
    failure = e;
  } catch (const std::exception& e) {
    failure = ZavodError::transport(e.what());
  }
  // Null when the failure came before open() had returned a stream.
  if (state->stream) state->stream->close();
  state->end(std::move(failure));
}

platform::Async<std::optional<LiveLine>> nextOf(std::shared_ptr<LiveFeed::State> state) {
  auto line = co_await state->lines.next();
  // Looked at only once the queue gives nothing more, so lines yielded before the failure are
  // delivered first.
  if (!line && state->failure) throw *state->failure;
  co_return line;
}

}  // namespace

LiveFeed ZavodClient::live() const {
  auto state = std::make_shared<LiveFeed::State>();
  state->task = platform::Task::spawn(readFeed(state, *this));
  return LiveFeed(state);
}

LiveFeed& LiveFeed::operator=(LiveFeed&& other) noexcept {
  if (this != &other) {
    // Without this the replaced feed's task would read on, since it holds State itself.
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

LiveFeed::~LiveFeed() { cancel(); }

platform::Async<std::optional<LiveLine>> LiveFeed::next() { return nextOf(state_); }

void LiveFeed::cancel() {
  if (!state_ || state_->lines.isFinished()) return;
  // Set before the task is cancelled and the stream closed, so that end() ignores an error these
  // cause in the reader.
  state_->cancelled = true;
  state_->task.cancel();
  if (state_->stream) state_->stream->close();
  // Finishes the queue now instead of waiting for the reader, whose own later end() then returns
  // at once.
  state_->end(std::nullopt);
}

}  // namespace larkspire
