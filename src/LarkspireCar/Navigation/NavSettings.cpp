#include "LarkspireCar/Navigation/NavSettings.h"

#include "LarkspireKit/Keychain.h"
#include "LarkspireKit/Text.h"
#include "LarkspireKit/URL.h"
#include "LarkspireCar/Navigation/ValhallaRoute.h"

#include <algorithm>
#include <cctype>

namespace larkspire::car {

namespace {

constexpr std::string_view urlKey = "nav.valhallaURL";
constexpr std::string_view voiceKey = "nav.voice";
constexpr std::string_view geocoderKey = "nav.geocoderURL";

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

void NavSettings::store(std::string_view key, const std::string& value) {
  try {
    defaults_.set(key, value);
  } catch (const std::exception& e) {
    log_.error("Could not store {}: {}", key, e.what());
  }
}

void NavSettings::setValhallaURL(std::string url) {
  store(urlKey, url);
  set(valhallaURL_, std::move(url));
}

void NavSettings::setVoiceEnabled(bool on) {
  try {
    defaults_.set(voiceKey, on);
  } catch (const std::exception& e) {
    log_.error("Could not store {}: {}", voiceKey, e.what());
  }
  set(voiceEnabled_, on);
}

void NavSettings::setGeocoderURL(std::string url) {
  store(geocoderKey, url);
  set(geocoderURL_, std::move(url));
}

void NavSettings::setToken(std::string_view token) {
  const auto trimmed = text::trimSpacesAndLineBreaks(token);
  const bool ok = trimmed.empty() ? Keychain::remove(tokenKey) : Keychain::set(trimmed, tokenKey);
  if (!ok) log_.error("The keychain refused the relay token");
  set(hasToken_, !trimmed.empty());
}

std::optional<ValhallaClient> NavSettings::client() const {
  auto text = text::trimSpacesAndLineBreaks(valhallaURL_);
  while (text.ends_with('/')) text.pop_back();
  if (text.empty()) return std::nullopt;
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
  auto url = URL::parse(text::trimSpacesAndLineBreaks(valhallaURL_));
  if (!url || url->host().empty()) return false;
  return ValhallaClient::isPublicHost(url->host());
}

}  // namespace larkspire::car
