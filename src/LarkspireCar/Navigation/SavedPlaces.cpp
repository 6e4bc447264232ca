#include "LarkspireCar/Navigation/SavedPlaces.h"

#include <stdexcept>

namespace larkspire::car {

namespace {

std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<std::uint8_t> bytesOf(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

}  // namespace

std::optional<SavedPlaces::Kind> SavedPlaces::kind(std::string_view rawValue) {
  if (rawValue == "home") return Kind::home;
  if (rawValue == "work") return Kind::work;
  return std::nullopt;
}

SavedPlaces::SavedPlaces(platform::UserDefaults& defaults) : defaults_(defaults) {
  home_ = load(Kind::home);
  work_ = load(Kind::work);
}

std::optional<NavPlace> SavedPlaces::load(Kind kind) const {
  auto bytes = defaults_.data(key(kind));
  if (!bytes) return std::nullopt;
  return NavPlace::decodeOne(textOf(*bytes));
}

void SavedPlaces::set(std::optional<NavPlace> place, Kind kind) {
  auto encoded = place ? NavPlace::encode(*place) : std::nullopt;
  Observable::set(kind == Kind::home ? home_ : work_, std::move(place));
  try {
    if (encoded) {
      defaults_.setData(key(kind), bytesOf(*encoded));
    } else {
      defaults_.remove(key(kind));
    }
  } catch (const std::exception& e) {
    log_.error("Could not store the {} place: {}", rawValue(kind), e.what());
  }
}

}  // namespace larkspire::car
