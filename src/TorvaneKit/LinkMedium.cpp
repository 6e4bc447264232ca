/*
 * Maps three enums to and from their raw texts, and works out the link medium from a USB speed, a
 * HELLO link object or a TCP peer. One text table per enum serves both directions, with the enum
 * value as the index. The two fromHelloLink overloads differ only in how they look a member up and
 * share fromKindAndSpeed for the decision. USB kinds then go through fromUsbSpeed, which turns the
 * speed into a raw text and that text into a medium.
 */
#include "TorvaneKit/LinkMedium.h"

#include <nlohmann/json.hpp>

#include "TorvaneKit/Pinned.h"

namespace torvane {

namespace {

// The order of texts in these three tables must be that of the enumerators, since a position is
// cast to the enum and back. Swapping two entries would still compile and would change the meaning
// of each text.
constexpr std::array<std::string_view, 5> engineTexts{"none", "building", "loading", "ready", "failed"};
constexpr std::array<std::string_view, 3> linkTexts{"waiting", "connected", "disconnected"};
constexpr std::array<std::string_view, 5> mediumTexts{"usb3", "usb2", "usb1", "usb", "tcp"};

template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

template <class Enum, std::size_t N>
Enum fromJson(const std::array<std::string_view, N>& texts, const platform::json::Value& value,
              const char* what) {
  // Checked first so that another kind gives a DecodingError; get_ref on a value that is not a
  // string would throw nlohmann's own type error.
  if (!value.is_string()) {
    throw platform::json::DecodingError(std::string("expected a string for ") + what + ", found " +
                                        value.type_name());
  }
  const auto& text = value.get_ref<const std::string&>();
  if (auto found = fromRaw<Enum>(texts, text)) return *found;
  throw platform::json::DecodingError("unknown " + std::string(what) + " \"" + text + "\"");
}

}  // namespace

// The index is not checked, so a state cast from a number outside the enum would read past the
// table.
std::string_view rawValue(EngineState state) { return engineTexts[static_cast<std::size_t>(state)]; }
std::string_view rawValue(LinkState state) { return linkTexts[static_cast<std::size_t>(state)]; }
std::string_view rawValue(LinkMedium medium) { return mediumTexts[static_cast<std::size_t>(medium)]; }

std::optional<EngineState> engineStateFromRaw(std::string_view text) { return fromRaw<EngineState>(engineTexts, text); }
std::optional<LinkState> linkStateFromRaw(std::string_view text) { return fromRaw<LinkState>(linkTexts, text); }
std::optional<LinkMedium> linkMediumFromRaw(std::string_view text) { return fromRaw<LinkMedium>(mediumTexts, text); }

EngineState engineStateFromJson(const platform::json::Value& value) {
  return fromJson<EngineState>(engineTexts, value, "engine state");
}
LinkState linkStateFromJson(const platform::json::Value& value) {
  return fromJson<LinkState>(linkTexts, value, "link state");
}
LinkMedium linkMediumFromJson(const platform::json::Value& value) {
  return fromJson<LinkMedium>(mediumTexts, value, "link medium");
}

namespace linkMedium {

std::string_view title(LinkMedium medium) {
  switch (medium) {
    case LinkMedium::usb3: return "USB 3";
    case LinkMedium::usb2: return "USB 2";
    case LinkMedium::usb1: return "USB 1";
    case LinkMedium::usb: return "USB";
    case LinkMedium::tcp: return "TCP";
  }
  return "TCP";
}

bool isSlow(LinkMedium medium) { return medium == LinkMedium::usb2 || medium == LinkMedium::usb1; }

// `cable` changes only the figure: a USB 2 medium reads "USB 2 costs about 10 ms a frame more"
// without it and "about 5 ms" with it.
std::optional<std::string> advice(LinkMedium medium, bool cable) {
  if (!isSlow(medium)) return std::nullopt;
  return std::string(title(medium)) + " costs " + (cable ? "about 5 ms" : "about 10 ms") +
         " a frame more than USB 3. Use a USB 3 cable and port.";
}

LinkMedium fromUsbSpeed(const std::optional<std::string>& speed) {
  if (speed) {
    const auto& media = Pinned::usbSpeedMedia();
    if (auto entry = media.find(*speed); entry != media.end()) {
      // An entry whose text names no medium falls through to `usb`, just as an unknown speed does.
      if (auto medium = linkMediumFromRaw(entry->second)) return *medium;
    }
  }
  return LinkMedium::usb;
}

namespace {
// `member` returns a pointer to the named value, or nullptr when there is none, which lets one
// body serve both the map and the JSON object.
template <class Lookup>
std::optional<LinkMedium> fromKindAndSpeed(Lookup&& member) {
  const platform::json::Value* kind = member("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  const auto& text = kind->template get_ref<const std::string&>();
  if (text == "usb" || text == "cable") {
    const platform::json::Value* speed = member("usb_speed");
    std::optional<std::string> speedText;
    // A speed that is not a string counts as absent, so the link is still reported as `usb` rather
    // than refused.
    if (speed && speed->is_string()) speedText = speed->template get<std::string>();
    return fromUsbSpeed(speedText);
  }
  if (text == "tcp") return LinkMedium::tcp;
  return std::nullopt;
}
}  // namespace

std::optional<LinkMedium> fromHelloLink(const HelloLink* link) {
  if (!link) return std::nullopt;
  return fromKindAndSpeed([&](const char* key) -> const platform::json::Value* {
    auto found = link->find(key);
    return found == link->end() ? nullptr : &found->second;
  });
}

std::optional<LinkMedium> fromHelloLink(const platform::json::Value* link) {
  if (!link || !link->is_object()) return std::nullopt;
  return fromKindAndSpeed([&](const char* key) -> const platform::json::Value* {
    auto found = link->find(key);
    return found == link->end() ? nullptr : &*found;
  });
}

LinkMedium fromTcpPeer(std::string_view peer) {
  // The colon ends the host, so with a cable address ending in ".1" a peer at ".10" does not
  // match.
  std::string prefix = std::string(Pinned::cableAddress) + ":";
  return peer.starts_with(prefix) ? LinkMedium::usb : LinkMedium::tcp;
}

const std::string& cableNetwork() {
  // Built once, on the first call, so the returned reference stays valid until static objects are
  // destroyed. With no dot in the address, rfind gives npos, adding 1 wraps to 0, and the result
  // is empty.
  static const std::string network = [] {
    std::string address = Pinned::cableAddress;
    return address.substr(0, address.rfind('.') + 1);
  }();
  return network;
}

}  // namespace linkMedium
}  // namespace torvane
