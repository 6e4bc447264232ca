#pragma once
// The app's resource bundle: the Skelvane page and the wordmark picture.
#include <filesystem>
#include <optional>

namespace larkspire::car {

inline constexpr const char* resourceBundleName = "LarkspireCar_LarkspireCar.bundle";

// The folder that holds the app's resources: $LARKSPIRE_RESOURCES when set, else the bundle
// beside the executable, else the bundle in ../share/larkspire from it. None when it is in
// none of them (a packaging error).
std::optional<std::filesystem::path> findResourceBundle(const std::filesystem::path& executableDir);

}  // namespace larkspire::car
