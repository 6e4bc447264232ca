/*
 * Looks for the resource folder, first where the environment points and then in two places
 * relative to the executable. Directory checks use the error_code overload, so an unreadable path
 * counts as absent instead of throwing.
 */
#include "LarkspireCar/App/AppResources.h"

#include <cstdlib>

namespace larkspire::car {

std::optional<std::filesystem::path> findResourceBundle(const std::filesystem::path& executableDir) {
  std::error_code ec;
  // An empty variable counts as unset. A set one is final: if it names no directory the result is
  // none, without trying the bundles.
  if (const char* given = std::getenv("LARKSPIRE_RESOURCES"); given && *given) {
    if (std::filesystem::is_directory(given, ec)) return std::filesystem::path(given);
    return std::nullopt;
  }
  for (const auto& candidate : {executableDir / resourceBundleName,
                                executableDir / ".." / "share" / "larkspire" / resourceBundleName})
    if (std::filesystem::is_directory(candidate, ec)) return candidate.lexically_normal();
  return std::nullopt;
}

}  // namespace larkspire::car
