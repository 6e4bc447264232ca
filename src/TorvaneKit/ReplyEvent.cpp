/*
 * Moves a command reply between its struct and one flat JSON object. Writing starts from the
 * extras and lets the reply's own fields overwrite or remove entries of the same name; reading
 * takes out the known keys and keeps what is left as extras.
 */
#include "TorvaneKit/ReplyEvent.h"

#include <nlohmann/json.hpp>

namespace torvane {

bool ReplyEvent::isReserved(const std::string& key) {
  return key == "event" || key == "t" || key == "id" || key == "ok" || key == "error";
}

JSONValue::Object ReplyEvent::flattened() const {
  JSONValue::Object map = extras;
  map["ok"] = JSONValue(ok);
  if (id) {
    // The number passes through a double, so an id beyond 2^53 may lose its last digits.
    map["id"] = JSONValue(static_cast<double>(*id));
  } else {
    // Without this, an extra named "id" would pass for the reply's own.
    map.erase("id");
  }
  if (error) {
    map["error"] = JSONValue(*error);
  } else {
    map.erase("error");
  }
  return map;
}

platform::json::Value ReplyEvent::toJson() const { return JSONValue(flattened()).toJson(); }

ReplyEvent ReplyEvent::fromJson(const platform::json::Value& value) {
  if (!value.is_object()) {
    throw platform::json::DecodingError(std::string("expected an object for a reply, found ") + value.type_name());
  }
  JSONValue tree = JSONValue::fromJson(value);
  const auto& members = *tree.objectValue();
  auto member = [&](const char* key) -> const JSONValue* {
    auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
  };
  ReplyEvent reply;
  if (auto v = member("id")) reply.id = v->intValue();
  // A missing or non-boolean "ok" reads as a failure.
  if (auto v = member("ok")) reply.ok = v->boolValue().value_or(false);
  if (auto v = member("error")) reply.error = v->stringValue();
  for (const auto& [key, v] : members) {
    if (!isReserved(key)) reply.extras.emplace(key, v);
  }
  return reply;
}

}  // namespace torvane
