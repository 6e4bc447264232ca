/*
 * Keeps the Home and Work places in memory in step with their stored entries. Both are read once
 * at construction; later changes go through set, which writes the store first and memory second.
 */
#include "LarkspireCar/Navigation/SavedPlaces.h"

#include "platform/SaveFailure.h"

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

// The defaults are held by reference and must outlive this object.
SavedPlaces::SavedPlaces(platform::UserDefaults& defaults) : defaults_(defaults) {
  home_ = load(Kind::home);
  work_ = load(Kind::work);
}

std::optional<NavPlace> SavedPlaces::load(Kind kind) const {
  auto bytes = defaults_.data(key(kind));
  if (!bytes) return std::nullopt;
  return NavPlace::decodeOne(textOf(*bytes));
}

std::optional<std::string> SavedPlaces::set(std::optional<NavPlace> place, Kind kind) {
  // Empty both for no place and for one that cannot be encoded, so both take the removal branch.
  auto encoded = place ? NavPlace::encode(*place) : std::nullopt;
  try {
    if (encoded) {
      defaults_.setData(key(kind), bytesOf(*encoded));
    } else {
      defaults_.remove(key(kind));
    }
  } catch (const std::exception& e) {
    std::string thing = kind == Kind::home ? "your Home place" : "your Work place";
    return platform::saveFailure(thing, e, log_);
  }
  // Reached only after the store succeeded, so a failure leaves the old place. The qualifier is
  // needed because this class's own set hides the base's.
  Observable::set(kind == Kind::home ? home_ : work_, std::move(place));
  return std::nullopt;
}

}  // namespace larkspire::car
