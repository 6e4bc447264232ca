#pragma once
// The engine's state, the zavod link's state and what carries the link, each with its raw text
// (also its JSON form).
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace torvane {

enum class EngineState { none, building, loading, ready, failed };
enum class LinkState { waiting, connected, disconnected };
enum class LinkMedium { usb3, usb2, usb1, usb, tcp };

std::string_view rawValue(EngineState state);
std::string_view rawValue(LinkState state);
std::string_view rawValue(LinkMedium medium);

// The case whose raw text is exactly `text` (case-sensitive, nothing trimmed).
std::optional<EngineState> engineStateFromRaw(std::string_view text);
std::optional<LinkState> linkStateFromRaw(std::string_view text);
std::optional<LinkMedium> linkMediumFromRaw(std::string_view text);

// JSON form: a string holding the raw text. Reading throws platform::json::DecodingError on a
// value that is not a string or not one of the case texts.
EngineState engineStateFromJson(const platform::json::Value& value);
LinkState linkStateFromJson(const platform::json::Value& value);
LinkMedium linkMediumFromJson(const platform::json::Value& value);

namespace linkMedium {

inline constexpr std::array<LinkMedium, 5> allCases{LinkMedium::usb3, LinkMedium::usb2, LinkMedium::usb1,
                                                    LinkMedium::usb, LinkMedium::tcp};

// "USB 3", "USB 2", "USB 1", "USB", "TCP".
std::string_view title(LinkMedium medium);
// True for USB 2 and USB 1.
bool isSlow(LinkMedium medium);
// What a slow link costs and what to do about it; nullopt for a medium that is not slow.
std::optional<std::string> advice(LinkMedium medium, bool cable = false);

// From a USB speed text; `usb` when the text is absent or unknown.
LinkMedium fromUsbSpeed(const std::optional<std::string>& speed);

// The HELLO's "link" object, as read from JSON: member name to value.
using HelloLink = std::map<std::string, platform::json::Value, std::less<>>;
// From the zavod HELLO's "link" object; nullopt when it names no known kind.
std::optional<LinkMedium> fromHelloLink(const HelloLink* link);
std::optional<LinkMedium> fromHelloLink(const platform::json::Value* link);

// From a TCP peer text "host:port": `usb` when the host is exactly the cable address.
LinkMedium fromTcpPeer(std::string_view peer);

// The cable address up to and including its last dot ("192.168.60.").
const std::string& cableNetwork();

}  // namespace linkMedium
}  // namespace torvane
