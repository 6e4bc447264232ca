#pragma once
// The routing server's settings: its base URL (user defaults "nav.valhallaURL"), the
// spoken-directions switch ("nav.voice") and the relay token (keychain account
// "nav.valhallaToken", read afresh for every client). Also the address of the geocoder that
// place search asks ("nav.geocoderURL"; none by default). Main loop only.
#include "LarkspireCar/Navigation/ValhallaClient.h"
#include "platform/Logger.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"

#include <optional>
#include <string>

namespace larkspire::car {

class NavSettings : public platform::Observable {
 public:
  static constexpr std::string_view tokenKey = "nav.valhallaToken";
  // The default navigation server: a relay that wants a token (build setting
  // LARKSPIRE_NAV_DEFAULT_URL).
  static std::string defaultURL();

  // Reads the stored values (nothing is written): the URL or defaultURL(), the voice switch
  // (true unless a Boolean false is stored), whether a token is stored.
  explicit NavSettings(platform::UserDefaults& defaults = platform::UserDefaults::standard());

  // Each setter returns none when the value was stored, else the sentence a person reads (the
  // cause goes to the log).

  const std::string& valhallaURL() const { return valhallaURL_; }
  // Stores the text as typed (every call writes; observers hear only of a change). A value
  // that could not be stored changes nothing.
  std::optional<std::string> setValhallaURL(std::string url);
  // For an address given at start: stored as setValhallaURL does, and used for this run even
  // when it could not be stored.
  std::optional<std::string> useValhallaURL(std::string url);
  bool voiceEnabled() const { return voiceEnabled_; }
  std::optional<std::string> setVoiceEnabled(bool on);
  bool hasToken() const { return hasToken_; }
  // Trims white space and line breaks; an empty token removes the stored one. A token the
  // keychain refused changes nothing: the stored one stays in use.
  std::optional<std::string> setToken(std::string_view token);

  // A client for the configured server, or none when the URL (trimmed, trailing slashes
  // dropped) is empty, not a URL, not http or https, or has no host. The public community
  // server never gets the token.
  std::optional<ValhallaClient> client() const;
  bool isConfigured() const { return client().has_value(); }
  // The URL's host is the public community server's (letter case and a trailing dot ignored).
  bool usesPublicServer() const;

  // The geocoder's base URL; empty when none is set.
  const std::string& geocoderURL() const { return geocoderURL_; }
  std::optional<std::string> setGeocoderURL(std::string url);

 private:
  template <class T>
  std::optional<std::string> store(std::string_view key, const T& value, std::string_view thing);

  platform::UserDefaults& defaults_;
  platform::Logger log_{"io.tarnwick.larkspire", "NavSettings"};
  std::string valhallaURL_;
  bool voiceEnabled_ = true;
  bool hasToken_ = false;
  std::string geocoderURL_;
};

}  // namespace larkspire::car
