#include "TorvaneRegistry/RegistryError.h"

namespace torvane::registry {

const RegistryError& RegistryError::invalidIdentity() {
  static const RegistryError error(Kind::invalidIdentity, "model identity must be a lowercase SHA-256 digest");
  return error;
}

const char* pythonName(RegistryError::Kind kind) {
  switch (kind) {
    case RegistryError::Kind::network: return "NetworkError";
    case RegistryError::Kind::verify: return "VerifyError";
    case RegistryError::Kind::invalidIdentity: return "ValueError";
    case RegistryError::Kind::registry:
    case RegistryError::Kind::cancelled: break;
  }
  return "RegistryError";
}

}  // namespace torvane::registry
