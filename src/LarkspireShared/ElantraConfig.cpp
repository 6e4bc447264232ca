/*
 * Turns the car server and wake settings into a JSON object of five strings and back, so a
 * configuration can be kept as text and rebuilt from it.
 */
#include "LarkspireShared/ElantraConfig.h"

#include "LarkspireShared/RecordCoding.h"

namespace larkspire::shared {

using namespace coding;

ElantraConfig::ElantraConfig(std::string baseURL, std::string uiToken, std::string wakeSmsNumber,
                             std::string wakeSmsBody, std::string wakeShortcutName)
    : baseURL(std::move(baseURL)),
      uiToken(std::move(uiToken)),
      wakeSmsNumber(std::move(wakeSmsNumber)),
      wakeSmsBody(std::move(wakeSmsBody)),
      wakeShortcutName(std::move(wakeShortcutName)) {}

Value ElantraConfig::toJson() const {
  Value json = Value::object();
  json["baseURL"] = baseURL;
  // The token is written as it stands, so this value and its text are as secret as the
  // configuration.
  json["uiToken"] = uiToken;
  json["wakeSmsNumber"] = wakeSmsNumber;
  json["wakeSmsBody"] = wakeSmsBody;
  json["wakeShortcutName"] = wakeShortcutName;
  return json;
}

std::string ElantraConfig::toJsonText() const { return platform::json::write(toJson()); }

ElantraConfig ElantraConfig::fromJson(const Value& json) {
  Reader r(json);
  r.expectObject();
  // The constructor's defaults don't fill in for a missing key: that throws, and
  // SharedStore::loadConfig() then falls back to a whole default configuration.
  return ElantraConfig(r.string("baseURL"), r.string("uiToken"), r.string("wakeSmsNumber"), r.string("wakeSmsBody"),
                       r.string("wakeShortcutName"));
}

ElantraConfig ElantraConfig::fromJsonText(std::string_view text) { return fromJson(platform::json::parse(text)); }

std::size_t ElantraConfig::hashValue() const {
  return Hasher().add(baseURL).add(uiToken).add(wakeSmsNumber).add(wakeSmsBody).add(wakeShortcutName).value();
}

}  // namespace larkspire::shared
