/*
 * Loads the navigation settings once at construction, answers reads from memory and writes each
 * change through to user defaults or the keychain. Setters that write to user defaults go through
 * store(), which turns an exception into a sentence for the person; set() then updates the field
 * the getters return. The token itself is never kept in a field, only whether one exists: client()
 * fetches it from the keychain when it builds a ValhallaClient from the URL held here.
 */
#include "LarkspireCar/Navigation/NavSettings.h"

#include "LarkspireKit/Keychain.h"
#include "LarkspireKit/Text.h"
#include "LarkspireKit/URL.h"
#include "LarkspireCar/Navigation/ValhallaRoute.h"
#include "platform/SaveFailure.h"

#include <algorithm>
#include <cctype>

namespace larkspire::car {

namespace {

constexpr std::string_view urlKey = "nav.valhallaURL";
constexpr std::string_view voiceKey = "nav.voice";
constexpr std::string_view geocoderKey = "nav.geocoderURL";

// std::tolower is undefined for negative values other than EOF, so each char is taken as unsigned
// char; a byte above 127 could otherwise be negative.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string NavSettings::defaultURL() { return LARKSPIRE_NAV_DEFAULT_URL; }

NavSettings::NavSettings(platform::UserDefaults& defaults) : defaults_(defaults) {
  valhallaURL_ = defaults_.string(urlKey).value_or(defaultURL());
  // Only a stored Boolean counts; a text or a number reads as the default, on.
  voiceEnabled_ = true;
  if (auto stored = defaults_.json(voiceKey); stored && (*stored == "false" || *stored == "true"))
    voiceEnabled_ = *stored == "true";
  hasToken_ = Keychain::get(tokenKey).has_value();
  geocoderURL_ = defaults_.string(geocoderKey).value_or("");
}

// Hands the failure back as a value, so each setter decides for itself whether the field in memory
// follows a write that did not succeed.
template <class T>
std::optional<std::string> NavSettings::store(std::string_view key, const T& value, std::string_view thing) {
  try {
    defaults_.set(key, value);
    return std::nullopt;
  } catch (const std::exception& e) {
    return platform::saveFailure(thing, e, log_);
  }
}

std::optional<std::string> NavSettings::setValhallaURL(std::string url) {
  auto failure = store(urlKey, url, "the routing server's address");
  if (!failure) set(valhallaURL_, std::move(url));
  return failure;
}

std::optional<std::string> NavSettings::useValhallaURL(std::string url) {
  auto failure = store(urlKey, url, "the routing server's address");
  set(valhallaURL_, std::move(url));
  return failure;
}

std::optional<std::string> NavSettings::setVoiceEnabled(bool on) {
  // A switch that could not be kept changes nothing.
  auto failure = store(voiceKey, on, "the spoken directions setting");
  if (!failure) set(voiceEnabled_, on);
  return failure;
}

// The new address is used for this run even when the write failed, unlike in setValhallaURL().
std::optional<std::string> NavSettings::setGeocoderURL(std::string url) {
  auto failure = store(geocoderKey, url, "the place search address");
  set(geocoderURL_, std::move(url));
  return failure;
}

std::optional<std::string> NavSettings::setToken(std::string_view token) {
  const auto trimmed = text::trimSpacesAndLineBreaks(token);
  try {
    if (trimmed.empty()) {
      Keychain::erase(tokenKey);
    } else {
      Keychain::store(trimmed, tokenKey);
    }
  } catch (const std::exception& e) {
    return platform::saveFailure("the relay token", e, log_);
  }
  set(hasToken_, !trimmed.empty());
  return std::nullopt;
}

std::optional<ValhallaClient> NavSettings::client() const {
  auto text = text::trimSpacesAndLineBreaks(valhallaURL_);
  while (text.ends_with('/')) text.pop_back();
  if (text.empty()) return std::nullopt;
  // With HTTPS typed in capitals and two slashes at the end, the text has lost the slashes by now
  // but kept the capitals; only the base built below gets the lower-case scheme.
  auto url = URL::parse(text);
  if (!url) return std::nullopt;
  const auto scheme = lowered(url->scheme());
  if (scheme != "https" && scheme != "http") return std::nullopt;
  if (url->host().empty()) return std::nullopt;
  // The scheme goes on in lower case, so the client's own check of the public host sees it.
  auto base = scheme + text.substr(url->scheme().size());
  std::string token;
  if (!ValhallaClient::isPublicServer(base)) token = Keychain::get(tokenKey).value_or("");
  return ValhallaClient(std::move(base), std::move(token));
}

bool NavSettings::usesPublicServer() const {
  // The host alone decides: the scheme is not checked, so this can be true for an address that
  // client() turns down.
  auto url = URL::parse(text::trimSpacesAndLineBreaks(valhallaURL_));
  if (!url || url->host().empty()) return false;
  return ValhallaClient::isPublicHost(url->host());
}

}  // namespace larkspire::car
