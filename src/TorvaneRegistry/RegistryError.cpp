/*
 * Builds the errors whose message or kind needs working out, and maps kinds to Python-style class
 * names.
 */
#include "TorvaneRegistry/RegistryError.h"

#include "TorvaneKit/DownloadFailure.h"
#include "platform/SaveFailure.h"

#include <cstring>

namespace torvane::registry {

const RegistryError& RegistryError::invalidIdentity() {
  static const RegistryError error(Kind::invalidIdentity, "model identity must be a lowercase SHA-256 digest");
  return error;
}

RegistryError RegistryError::noRoom(std::optional<std::int64_t> needed, std::optional<std::int64_t> free,
                                   std::int64_t spare) {
  RegistryError error(Kind::noRoom, downloadFailure::noRoom(needed, free, spare));
  // The figures are stored only as a pair; with either unknown, roomNeeded() stays empty and
  // roomSpare() 0.
  if (needed && free) {
    error.roomNeeded_ = needed;
    error.roomSpare_ = spare;
  }
  return error;
}

RegistryError RegistryError::tooLarge(std::int64_t limit) { return {Kind::tooLarge, downloadFailure::tooLarge(limit)}; }

RegistryError RegistryError::writeFailure(Kind kind, const std::string& what, int error) {
  // A full disk overrides the caller's kind and text, so it reads the same whichever write hit it.
  if (platform::isDiskFull(error)) return noRoom();
  return {kind, what + ": " + std::strerror(error)};
}

const char* pythonName(RegistryError::Kind kind) {
  // There is no default case, so compilers can warn when a new kind isn't listed. Kinds without a
  // class of their own break out to the base name.
  switch (kind) {
    case RegistryError::Kind::network: return "NetworkError";
    case RegistryError::Kind::verify: return "VerifyError";
    case RegistryError::Kind::invalidIdentity: return "ValueError";
    case RegistryError::Kind::registry:
    case RegistryError::Kind::cancelled:
    case RegistryError::Kind::noRoom:
    case RegistryError::Kind::tooLarge:
    case RegistryError::Kind::missing: break;
  }
  return "RegistryError";
}

}  // namespace torvane::registry
