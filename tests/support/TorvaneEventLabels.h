/*
 * Builds a label by visiting the event's payload: the event's name, then a colon and the payload's
 * state for the types handled by name.
 */
#pragma once
// The model server's control events as short labels for tests to compare.
#include <string>
#include <type_traits>
#include <variant>

#include "TorvaneKit/ControlEvent.h"

namespace torvane::server::testing {

// "server:serving", "download:started", "engine:ready", "inventory", ...
inline std::string label(const ControlEvent& event) {
  std::string name(event.name());
  return std::visit(
      [&](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        // The test must be `if constexpr`: a payload type without `state` would not compile in
        // these branches.
        if constexpr (std::is_same_v<T, ServerEvent> || std::is_same_v<T, DownloadEvent> || std::is_same_v<T, ImportEvent>) {
          return name + ":" + payload.state;
        } else if constexpr (std::is_same_v<T, EngineEvent>) {
          return name + ":" + std::string(rawValue(payload.state));
        } else if constexpr (std::is_same_v<T, LinkEvent>) {
          return name + ":" + std::string(rawValue(payload.state));
        } else {
          // A payload type added later lands here silently, labelled by name alone.
          return name;
        }
      },
      event.payload);
}

}  // namespace torvane::server::testing
