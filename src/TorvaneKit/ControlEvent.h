#pragma once
// Everything the model server tells its host, and the JSON-lines form of it: one object per line
// with the payload in snake case, "event" and "t", all keys sorted.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "TorvaneKit/BenchmarkReport.h"
#include "TorvaneKit/CatalogEvent.h"
#include "TorvaneKit/DownloadEvent.h"
#include "TorvaneKit/InventoryEvent.h"
#include "TorvaneKit/ReplyEvent.h"
#include "TorvaneKit/StatsEvent.h"
#include "TorvaneKit/StatusEvents.h"

namespace torvane {

struct ControlEvent {
  using Payload = std::variant<HelloEvent, ServerEvent, LinkEvent, EngineEvent, StatsEvent, InventoryEvent,
                               CatalogEvent, DownloadEvent, ImportEvent, BenchmarkEvent, ShutdownRequestEvent,
                               ReplyEvent>;
  Payload payload;

  // The wire name: "hello", "server", "link", "engine", "stats", "inventory", "catalog",
  // "download", "import", "benchmark", "shutdown_request", "reply".
  std::string_view name() const;
  // The payload in the line's key style; the empty object when it cannot be written.
  platform::json::Value payloadObject() const;
  // The event as one line (ends in "\n") at `at`; "{}\n" when nothing else can be written.
  std::string jsonLine(std::chrono::system_clock::time_point at) const;

  // A record's JSON form with snake-case keys (a reply keeps its own keys); the empty object
  // when it cannot be written. Defined for every payload record and every record nested in one.
  template <class Record>
  static platform::json::Value object(const Record& record);

  bool operator==(const ControlEvent&) const = default;

 private:
  static platform::json::Value asObject(platform::json::Value value);
  static platform::json::Value emptyObject();
};

namespace ControlJSON {

// Seconds since 1970 with the fraction, negative before it.
double secondsSince1970(std::chrono::system_clock::time_point at);

// `object` with "event" and "t" set, written by data() and followed by one "\n"; nullopt when
// it cannot be written.
std::optional<std::string> line(std::string_view event, const platform::json::Value& object,
                                std::chrono::system_clock::time_point at);
// Compact JSON with the keys of every object sorted, "/" unescaped; nullopt when the value is
// not an object or array, or holds a number that is not finite.
std::optional<std::string> data(const platform::json::Value& value);

}  // namespace ControlJSON
}  // namespace torvane
