#include "TorvaneRegistry/RegistryError.h"

#include "platform/SaveFailure.h"

#include <cstring>

namespace torvane::registry {

const RegistryError& RegistryError::invalidIdentity() {
  static const RegistryError error(Kind::invalidIdentity, "model identity must be a lowercase SHA-256 digest");
  return error;
}

RegistryError RegistryError::noRoom(std::optional<std::int64_t> needed, std::optional<std::int64_t> free) {
  std::string message = platform::noRoomToSave("the model");
  if (needed && free) {
    message.pop_back();
    // Rounded so that the room asked for always reads as more than the room there is.
    constexpr std::int64_t mb = 1048576;
    message += ": it needs " + std::to_string(*needed / mb + (*needed % mb != 0)) + " MB, and " +
               std::to_string(*free / mb) + " MB are free.";
  }
  return {Kind::noRoom, std::move(message)};
}

RegistryError RegistryError::writeFailure(Kind kind, const std::string& what, int error) {
  if (platform::isDiskFull(error)) return noRoom();
  return {kind, what + ": " + std::strerror(error)};
}

const char* pythonName(RegistryError::Kind kind) {
  switch (kind) {
    case RegistryError::Kind::network: return "NetworkError";
    case RegistryError::Kind::verify: return "VerifyError";
    case RegistryError::Kind::invalidIdentity: return "ValueError";
    case RegistryError::Kind::registry:
    case RegistryError::Kind::cancelled:
    case RegistryError::Kind::noRoom: break;
  }
  return "RegistryError";
}

}  // namespace torvane::registry
