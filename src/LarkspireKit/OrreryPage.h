#pragma once
// The records of the device's Orrery settings API: pages with their rows, hub sections, the
// device's answer to a proposed change, and the settings that differ from their defaults.
// Pages, sections, intents and change lists are read strictly; rows and change entries are
// lenient (an unreadable field takes its default).
#include "platform/Json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire {

// A key of a JSON object as text: a string as is; a number as in JSONValue::string(); true
// "On" and false "Off"; "" for anything else (missing, null, objects, arrays).
std::string lenientString(const platform::json::Value& object, std::string_view key);
// A key of a JSON object as a number: a number as is; a string read whole as a floating-point
// literal; nullopt for anything else.
std::optional<double> lenientDouble(const platform::json::Value& object, std::string_view key);

struct OrreryRow {
  enum class Kind { heading, subpage, action, toggle, slider, picker, readout };

  std::int64_t index = 0;  // position in its page's "rows"; set by the page reader
  std::string label{};
  std::string value{};
  std::vector<std::string> choices{};
  std::optional<double> step{};
  std::optional<double> minimum{};
  std::optional<double> maximum{};
  std::string unit{};
  bool available = true;
  std::string reason{};
  std::string learnedValue{};
  std::string page{};
  bool confirm = false;
  std::string repairValue{};
  std::string defaultValue{};
  bool resetAvailable = false;
  bool heading = false;

  std::int64_t id() const { return index; }
  // How the row is shown, worked out from its fields.
  Kind kind() const;
  bool isOn() const { return value == "On"; }
  // `value` read as a number, when it is one.
  std::optional<double> number() const;

  // Fails only when `value` is not an object.
  static OrreryRow fromJson(const platform::json::Value& value);
};

struct OrrerySection {
  struct Link {
    std::string id{};
    std::string title{};
    bool operator==(const Link&) const = default;
  };

  std::string id{};
  std::string title{};
  std::vector<Link> pages{};

  static OrrerySection fromJson(const platform::json::Value& value);
};

struct OrreryPage {
  std::string page{};
  std::string title{};
  std::optional<std::string> subtitle{};
  std::optional<bool> parked{};
  std::string view{};
  std::vector<OrreryRow> rows{};
  std::optional<std::vector<OrrerySection>> sections{};

  static OrreryPage fromJson(const platform::json::Value& value);
};

struct OrreryIntent {
  std::string intent{};
  std::string question{};
  std::optional<std::string> proposed{};

  static OrreryIntent fromJson(const platform::json::Value& value);
};

struct OrreryChange {
  std::int64_t id = 0;  // 0 unless "id" is a JSON integer
  std::string page{};
  std::string label{};
  std::string current{};
  std::string defaultValue{};  // "default"
  bool resetAvailable = false;

  // Fails only when `value` is not an object.
  static OrreryChange fromJson(const platform::json::Value& value);
};

struct OrreryChanges {
  std::vector<OrreryChange> rows{};

  static OrreryChanges fromJson(const platform::json::Value& value);
};

}  // namespace larkspire

template <>
struct std::hash<larkspire::OrrerySection::Link> {
  std::size_t operator()(const larkspire::OrrerySection::Link& link) const {
    std::size_t seed = std::hash<std::string>{}(link.id);
    return seed ^ (std::hash<std::string>{}(link.title) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  }
};
