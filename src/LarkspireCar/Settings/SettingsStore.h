#pragma once
// The device settings browser's store. For now it holds the app-wide text of device errors,
// which every screen that calls the device shows.
#include <exception>
#include <string>

namespace larkspire::car {

class SettingsStore {
 public:
  // The sentence shown for a failed device call. For an HTTP failure the reply's "error" text
  // when its body is a JSON object that has one, else "The zavod answered <status>."; for a
  // transport failure "Can't reach the zavod: " and the reason; for an unreadable reply
  // "Unexpected reply: " and the reader's description; for a missing device address or token
  // the set-up sentence; for anything else the error's general description. Never fails.
  static std::string describe(const std::exception& error);
};

}  // namespace larkspire::car
