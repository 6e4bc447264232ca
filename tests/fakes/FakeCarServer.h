#pragma once
// The car server on loopback: GET /api/status (when it last heard from the car, its telemetry
// and the command history), POST /api/cmd (adds the command to the history as queued and
// applies it to the telemetry), POST /api/wake. Every request must carry the bearer token, or
// it gets 401. Status replies can be scripted one by one (failures, delays) ahead of the live
// state.
#include "fakes/FakeHttpServer.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fakes {

class FakeCarServer {
 public:
  struct Options {
    std::string token = "car-token";
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
  };

  // Scripted replies of the failures a client must survive.
  enum class Failure {
    errorStatus,      // 500 with a text body
    emptyBody,        // 503 with no body
    notUtf8,          // 502 with a body that is not UTF-8
    silent,           // never answers (longer than any timeout)
    notJson,          // 200 with an HTML page
    numberTelemetry,  // 200 with a telemetry value sent as a number
  };
  static Reply failure(Failure kind);

  FakeCarServer();
  explicit FakeCarServer(Options options);

  // "http://address:port", no trailing slash.
  std::string baseURL() const;
  const std::string& token() const { return options_.token; }
  FakeHttpServer& http() { return server_; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

  // The live state the status reply is built from.
  void setTelemetry(std::map<std::string, std::string> telemetry);
  void setTelemetryValue(const std::string& key, const std::string& value);
  void setLastSeenAge(std::optional<double> seconds);
  // The live status reply as JSON text.
  std::string statusBody() const;
  // The next status requests get these replies, in order, before the live state again.
  void queueStatus(Reply reply);
  // The next command request gets this reply instead of being queued.
  void queueCommandReply(Reply reply);
  // What POST /api/wake answers (200, this body).
  void setWakeBody(std::string body);
  std::size_t commandCount() const;

 private:
  Reply status(const RecordedRequest& request);
  Reply command(const RecordedRequest& request);
  Reply wake(const RecordedRequest& request);
  bool authorised(const RecordedRequest& request) const;

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> telemetry_;
  std::optional<double> lastSeenAge_ = 5;
  std::vector<std::string> history_;  // JSON objects, newest first
  std::deque<Reply> statusQueue_;
  std::deque<Reply> commandQueue_;
  std::string wakeBody_ = R"({"detail":"wake SMS sent"})";
  std::size_t commands_ = 0;
  FakeHttpServer server_;  // last: its handlers use the fields above
};

}  // namespace fakes
