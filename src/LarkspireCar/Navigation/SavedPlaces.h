#pragma once
// The saved Home and Work places, each kept as one place's JSON text under "nav.saved.home" and
// "nav.saved.work" in the user defaults. Main loop only.
#include "LarkspireCar/Navigation/NavPlace.h"
#include "platform/Logger.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

class SavedPlaces : public platform::Observable {
 public:
  enum class Kind { home, work };
  static constexpr std::array<Kind, 2> allCases{Kind::home, Kind::work};
  static std::string_view rawValue(Kind kind) { return kind == Kind::home ? "home" : "work"; }
  static std::optional<Kind> kind(std::string_view rawValue);
  static std::string_view title(Kind kind) { return kind == Kind::home ? "Home" : "Work"; }
  static std::string_view symbol(Kind kind) { return kind == Kind::home ? "house.fill" : "briefcase.fill"; }

  // Loads both places; an entry that does not decode counts as none and stays stored.
  explicit SavedPlaces(platform::UserDefaults& defaults = platform::UserDefaults::standard());

  const std::optional<NavPlace>& home() const { return home_; }
  const std::optional<NavPlace>& work() const { return work_; }
  const std::optional<NavPlace>& place(Kind kind) const { return kind == Kind::home ? home_ : work_; }

  // Stores the place as that kind and keeps it (observers hear of it only when it differs); no
  // place, or one that cannot be encoded, removes the entry. A store that fails changes
  // nothing and returns the sentence a person reads (the cause goes to the log).
  std::optional<std::string> set(std::optional<NavPlace> place, Kind kind);

 private:
  static std::string key(Kind kind) { return "nav.saved." + std::string(rawValue(kind)); }
  std::optional<NavPlace> load(Kind kind) const;

  platform::UserDefaults& defaults_;
  platform::Logger log_{"io.tarnwick.larkspire", "SavedPlaces"};
  std::optional<NavPlace> home_, work_;
};

}  // namespace larkspire::car
