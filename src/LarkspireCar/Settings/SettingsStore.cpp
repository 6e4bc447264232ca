#include "LarkspireCar/Settings/SettingsStore.h"

#include "LarkspireKit/ZavodError.h"
#include "platform/JsonDecode.h"

#include <optional>

namespace larkspire::car {

namespace {

// The "error" text of a JSON object body, if it has one.
std::optional<std::string> errorMember(const std::string& body) {
  try {
    platform::json::Value document = platform::json::parse(body);
    if (!document.is_object()) return std::nullopt;
    auto it = document.find("error");
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string SettingsStore::describe(const std::exception& error) {
  const auto* zavod = dynamic_cast<const ZavodError*>(&error);
  if (zavod == nullptr) return error.what();
  switch (zavod->kind()) {
    case ZavodError::Case::http:
      if (auto text = errorMember(zavod->text())) return *text;
      return "The zavod answered " + std::to_string(zavod->status()) + ".";
    case ZavodError::Case::transport:
      return "Can't reach the zavod: " + zavod->text();
    case ZavodError::Case::decoding:
      return "Unexpected reply: " + zavod->text();
    case ZavodError::Case::notConfigured:
      return "Set the zavod address and token on the Drive tab.";
    case ZavodError::Case::notImplemented:
    case ZavodError::Case::badURL:
      break;
  }
  return zavod->what();
}

}  // namespace larkspire::car
