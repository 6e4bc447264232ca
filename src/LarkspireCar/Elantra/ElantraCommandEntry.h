#pragma once
// One entry of the car server's command history, as its status reply lists it. Decoded only
// (the app never sends one); the car screen keys its rows by `id`.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace larkspire::car {

struct ElantraCommandEntry {
  std::string id;
  std::optional<double> ts;  // the server's time stamp, kept as received
  std::string cmd;
  std::optional<std::string> arg1;
  std::optional<std::string> arg2;
  std::optional<std::string> state;  // "queued", ...
  std::optional<bool> ok;            // none: no outcome yet
  std::optional<std::string> message;

  std::size_t hashValue() const;
  friend bool operator==(const ElantraCommandEntry&, const ElantraCommandEntry&) = default;
};

}  // namespace larkspire::car

template <>
struct std::hash<larkspire::car::ElantraCommandEntry> {
  std::size_t operator()(const larkspire::car::ElantraCommandEntry& e) const { return e.hashValue(); }
};
