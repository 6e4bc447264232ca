/*
 * Keeps text secrets in the platform keychain through two layers: store() and erase() let
 * exceptions through, while set(), remove() and get() turn them into false or nullopt.
 */
#include "LarkspireKit/Keychain.h"

#include "platform/Keychain.h"
#include "platform/Utf8.h"

namespace larkspire {

namespace {

// Worked out on each call, so a changed `accessGroup` applies from the next operation; items under
// the earlier group stay where they are.
std::string_view group() {
  return Keychain::accessGroup ? std::string_view(*Keychain::accessGroup) : platform::Keychain::defaultGroup;
}

}  // namespace

void Keychain::store(std::string_view value, std::string_view account) {
  platform::Keychain::standard().set(service, account, value, group());
}

void Keychain::erase(std::string_view account) { platform::Keychain::standard().remove(service, account, group()); }

bool Keychain::set(std::string_view value, std::string_view account) {
  try {
    store(value, account);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> Keychain::get(std::string_view account) {
  try {
    auto value = platform::Keychain::standard().get(service, account, group());
    // Callers get valid UTF-8 or nothing.
    if (!value || !platform::utf8::isValid(*value)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Keychain::remove(std::string_view account) {
  try {
    erase(account);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace larkspire
