#pragma once
// The server's log as a stream of formatted lines for the host's log view: while it is open,
// every line that the server log writes is formatted on the logging thread and queued; the
// consumer reads them in order on the main loop. A consumer that lags loses the oldest unread
// lines beyond `capacity`, never the newest, and the logging thread never waits.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TorvaneServer/Base/ServerLog.h"
#include "platform/Async.h"

namespace torvane::server {

class LogStream {
 public:
  static constexpr std::size_t capacity = 5000;
  using Format = std::function<std::string(Log::Level level, const std::string& category, const std::string& message)>;

  struct State;
  // The consumer end.
  class Lines {
   public:
    // The next line, or nullopt once the stream is finished and drained. One consumer.
    platform::Async<std::optional<std::string>> next() const;

   private:
    friend class LogStream;
    explicit Lines(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Makes the stream and installs the server log's sink (replacing any other).
  explicit LogStream(Format format);
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  Lines lines() const { return Lines(state_); }
  // Removes the log sink, whatever sink is installed, and ends the stream.
  void finish();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace torvane::server
