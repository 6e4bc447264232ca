#pragma once
// A loopback fake of the zavod device: the /v1 endpoints, the NDJSON live feed, the Orrery
// settings endpoints, bearer-token checking, scripted replies per path and a record of every
// request. It listens on 127.0.0.1 by default; any 127.x.y.z works (all of 127/8 is loopback),
// so several fakes can stand for several routes to one device.
//
// Every route, the built-in ones and those that tests or later fakes add with route() and
// routePrefix(), first checks "Authorization: Bearer <token>" and answers 401 "unauthorized"
// when it does not match.
#include "fakes/FakeHttpServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

class FakeDevice {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::string token = "device-token";
    std::uint16_t port = 0;  // 0: a free one; several fakes on one port stand for the routes of one device
  };

  // A status reply that the client reads as a working device.
  static constexpr std::string_view defaultStatus =
      R"({"sentinel":{"state":"idle","armed":false},"corrections_logged":12,"slc":{"mode":"auto","offset_mph":3},)"
      R"("lateral":{"friction":"0.100"},"learn_from_corrections":true,"events":1})";
  static constexpr std::string_view defaultConfig =
      R"({"LearnFromMyCorrections":true,"QuaybeamEnabled":false,"QuaybeamHost":"","QuaybeamPort":0,)"
      R"("CorrectionsLoggedCount":12,"SentryDisabled":false})";
  static constexpr std::string_view defaultEvents =
      R"({"events":[{"eventId":"evt-1","kind":"bump","at":"2026-12-16T20:00:00Z","lat":47.3769,"lon":8.5417}],"count":1})";

  FakeDevice();
  explicit FakeDevice(Options options);
  ~FakeDevice();

  FakeHttpServer& server() { return *server_; }
  const std::string& address() const { return server_->address(); }
  std::uint16_t port() const { return server_->port(); }
  std::string url(std::string_view target = "/") const { return server_->url(target); }

  // The token requests must carry. Any thread.
  void setToken(std::string token);

  // Bodies of the built-in routes (JSON texts, or bytes for the photo and the snapshot).
  void setStatus(std::string json);
  void setConfig(std::string json);
  void setEvents(std::string json);
  void setPhoto(std::string bytes);
  void setSnapshot(std::string bytes);
  // The settings page answered for GET /v1/orrery/api/settings/pages/<name> (the name as sent,
  // still percent-encoded) and, inside {"page": ...}, for a confirm naming that page.
  //
  // The settings follow the requests: a preview or reset-default answers a new intent
  // ("intent-1", "intent-2"...) asking the row's "question" when it has one, else a question
  // made from the row and the request; a confirm of an issued intent applies it to the page
  // whose "view" the preview named (the value, the row's "defaultValue" for a reset, its
  // "repairValue" for a press) and answers with the page it names; a confirm of an unknown or
  // used intent answers 409; a row with a "refusal" text has every preview of it answered with a
  // 400 and that text. Script other 409s and 400s with script().
  void setPage(std::string name, std::string json);
  // The non-defaults reply, in place of the one worked out from the pages (every row whose
  // value differs from a non-empty "defaultValue").
  void setNonDefaults(std::string json);
  // The dashboard's sources: `source` is "system/monitor", "device/state", "models/status",
  // "weather", "software/status" or "drives/stats", answered for a GET of
  // /v1/orrery/api/<source> whatever its query. POST "drives/ignore" answers with the
  // statistics. Each starts with a small reply of a parked device.
  void setDashboard(std::string source, std::string json);

  // The live feed: GET /v1/live answers with these pieces of NDJSON (chunked, each after its
  // pause) and then ends as `ending` says. By default the feed sends nothing and stays open.
  void setLive(std::vector<Piece> pieces, Reply::Ending ending = Reply::Ending::complete);

  // The sentry events answered for GET /v1/orrery/api/sentry/events (none at first). POST
  // companion/location answers {"ok":true}; its bodies are in requestsFor().
  void setSentryEvents(std::string json);

  // A scripted reply (status, body, delay...) for `method` on exactly `path`, in place of the
  // built-in one.
  void script(std::string method, std::string path, Reply reply);
  // Further endpoints, behind the token check.
  void route(std::string method, std::string path, Handler handler);
  void routePrefix(std::string method, std::string prefix, Handler handler);

  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  // The recorded requests for `path` (without the query).
  std::vector<RecordedRequest> requestsFor(std::string_view path) const;

 private:
  struct State;
  Handler guarded(Handler handler) const;
  void addBuiltInRoutes();

  std::shared_ptr<State> state_;
  std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace fakes
