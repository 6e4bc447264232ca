/*
 * Writes server events as JSON lines. jsonLine takes the wire name from the payload's type and the
 * payload's object from payloadObject, then ControlJSON::line adds the name and time and has
 * data() sort and dump the result. A record that can't be converted becomes an empty object, while
 * a dump that fails becomes nullopt, which jsonLine replaces with "{}".
 */
#include "TorvaneKit/ControlEvent.h"

#include <cmath>

#include "TorvaneKit/JsonCoding.h"

namespace torvane {

namespace {

template <class Payload>
constexpr std::string_view wireName() {
  // The name is chosen at compile time. A payload added to the variant without a branch here
  // reaches the static_assert and stops the build.
  if constexpr (std::is_same_v<Payload, HelloEvent>) return "hello";
  else if constexpr (std::is_same_v<Payload, ServerEvent>) return "server";
  else if constexpr (std::is_same_v<Payload, LinkEvent>) return "link";
  else if constexpr (std::is_same_v<Payload, EngineEvent>) return "engine";
  else if constexpr (std::is_same_v<Payload, StatsEvent>) return "stats";
  else if constexpr (std::is_same_v<Payload, InventoryEvent>) return "inventory";
  else if constexpr (std::is_same_v<Payload, CatalogEvent>) return "catalog";
  else if constexpr (std::is_same_v<Payload, DownloadEvent>) return "download";
  else if constexpr (std::is_same_v<Payload, ImportEvent>) return "import";
  else if constexpr (std::is_same_v<Payload, BenchmarkEvent>) return "benchmark";
  else if constexpr (std::is_same_v<Payload, ShutdownRequestEvent>) return "shutdown_request";
  else {
    static_assert(std::is_same_v<Payload, ReplyEvent>, "every payload has a wire name");
    return "reply";
  }
}

// Every number finite, at every depth.
bool allFinite(const platform::json::Value& value) {
  // JSON has no form for infinity or NaN, and nlohmann would quietly write null for them, so they
  // must be caught before the dump.
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!allFinite(element)) return false;
    }
  }
  // Integers, strings, booleans and null pass here, as do containers whose elements all passed.
  // Binary and discarded values are not plain JSON and fail.
  return !value.is_binary() && !value.is_discarded();
}

}  // namespace

std::string_view ControlEvent::name() const {
  // The visitor sees the payload as a const reference; decay strips that, or no is_same test in
  // wireName would match.
  return std::visit([](const auto& p) { return wireName<std::decay_t<decltype(p)>>(); }, payload);
}

platform::json::Value ControlEvent::emptyObject() { return platform::json::Value::object(); }

platform::json::Value ControlEvent::asObject(platform::json::Value value) {
  // One number that isn't finite, at whatever depth, drops the whole payload; the line then
  // carries only "event" and "t".
  if (!value.is_object() || !allFinite(value)) return emptyObject();
  return value;
}

template <class Record>
platform::json::Value ControlEvent::object(const Record& record) {
  try {
    if constexpr (std::is_same_v<Record, ReplyEvent>) {
      return asObject(record.toJson());
    } else {
      return asObject(record.toJson(KeyStyle::snakeCase));
    }
  } catch (const std::exception&) {
    return emptyObject();
  }
}

// The template's body is visible only here, so a record type used from another source file needs
// its instantiation in this list, or the program won't link.
#define TORVANE_OBJECT_OF(Record) template platform::json::Value ControlEvent::object<Record>(const Record&);
TORVANE_OBJECT_OF(HelloEvent)
TORVANE_OBJECT_OF(ServerEvent)
TORVANE_OBJECT_OF(LinkEvent)
TORVANE_OBJECT_OF(EngineEvent)
TORVANE_OBJECT_OF(StatsEvent)
TORVANE_OBJECT_OF(StatsEvent::Total)
TORVANE_OBJECT_OF(StatsEvent::Stages)
TORVANE_OBJECT_OF(StatsEvent::Mean)
TORVANE_OBJECT_OF(InventoryEvent)
TORVANE_OBJECT_OF(InventoryModel)
TORVANE_OBJECT_OF(InventoryArtifact)
TORVANE_OBJECT_OF(InventoryDisk)
TORVANE_OBJECT_OF(CatalogEvent)
TORVANE_OBJECT_OF(CatalogModel)
TORVANE_OBJECT_OF(DownloadEvent)
TORVANE_OBJECT_OF(ImportEvent)
TORVANE_OBJECT_OF(BenchmarkEvent)
TORVANE_OBJECT_OF(BenchmarkReport)
TORVANE_OBJECT_OF(BenchmarkStats)
TORVANE_OBJECT_OF(BenchmarkWindow)
TORVANE_OBJECT_OF(ShutdownRequestEvent)
TORVANE_OBJECT_OF(ReplyEvent)
#undef TORVANE_OBJECT_OF

platform::json::Value ControlEvent::payloadObject() const {
  return std::visit([](const auto& p) -> platform::json::Value { return object(p); }, payload);
}

std::string ControlEvent::jsonLine(std::chrono::system_clock::time_point at) const {
  // The fallback is still a complete line, so a reader that splits on newlines keeps its place.
  if (auto text = ControlJSON::line(name(), payloadObject(), at)) return *text;
  return "{}\n";
}

namespace ControlJSON {

double secondsSince1970(std::chrono::system_clock::time_point at) {
  // The double keeps the fraction: 1.5 seconds after the epoch gives 1.5, where a cast to whole
  // seconds would give 1.
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

std::optional<std::string> line(std::string_view event, const platform::json::Value& object,
                                std::chrono::system_clock::time_point at) {
  if (!object.is_object()) return std::nullopt;
  platform::json::Value copy = object;
  // Set after the payload is copied, so a payload member named "event" or "t" is overwritten and
  // the caller's object stays as it was.
  copy["event"] = std::string(event);
  copy["t"] = secondsSince1970(at);
  auto bytes = data(copy);
  if (!bytes) return std::nullopt;
  bytes->push_back('\n');
  return bytes;
}

std::optional<std::string> data(const platform::json::Value& value) {
  if (!value.is_structured() || !allFinite(value)) return std::nullopt;
  try {
    // nlohmann::json keeps object members in a std::map: byte order of the keys, every depth.
    nlohmann::json sorted = value;
    // An indent of -1 puts everything on one line, and newlines inside strings are escaped, so the
    // "\n" that line() appends is the only one. The strict handler throws on text that isn't valid
    // UTF-8, which the catch turns into nullopt.
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ControlJSON
}  // namespace torvane
