#pragma once
// What the model server as a whole, the zavod's link and the inference engine are doing.
#include <optional>
#include <string>

#include "TorvaneKit/JsonForm.h"
#include "TorvaneKit/LinkMedium.h"
#include "platform/Json.h"

namespace torvane {

struct HelloEvent {
  std::string version;

  bool operator==(const HelloEvent&) const = default;
  TORVANE_JSON_FORM(HelloEvent);
};

struct ServerEvent {
  std::string state;  // "serving", "stopping"
  std::string detail;
  std::optional<std::string> backend;
  std::optional<std::string> runtimeVersion;
  std::optional<std::string> device;

  bool operator==(const ServerEvent&) const = default;
  TORVANE_JSON_FORM(ServerEvent);
};

struct LinkEvent {
  LinkState state = LinkState::waiting;
  std::string detail;
  std::optional<std::string> peer;
  std::optional<std::string> medium;  // raw text of a LinkMedium
  std::optional<std::string> client;  // the HELLO's "name"
  std::optional<std::string> asks;    // the SHA-256 of the model the zavod last asked for on this link

  static const LinkEvent waiting;

  // The medium whose raw text is `medium`.
  std::optional<LinkMedium> linkMedium() const;
  // The medium of a connected link: `medium`, else from the peer ("usb" or none gives usb).
  std::optional<LinkMedium> connectedMedium() const;
  // Connected, and the client is the zavod's driving process.
  bool isDrive() const;

  bool operator==(const LinkEvent&) const = default;
  TORVANE_JSON_FORM(LinkEvent);
};

inline const LinkEvent LinkEvent::waiting{LinkState::waiting, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};

struct EngineEvent {
  EngineState state = EngineState::none;
  std::optional<std::string> sha256;
  std::string detail;
  std::optional<std::string> stage;
  double frac = 0;
  std::string msg;
  bool loadOnly = false;
  std::optional<std::string> accelerator;
  // Why it failed, in the person's words, when the server has them.
  std::optional<std::string> reason;

  static const EngineEvent none;

  bool operator==(const EngineEvent&) const = default;
  TORVANE_JSON_FORM(EngineEvent);
};

inline const EngineEvent EngineEvent::none{EngineState::none, std::nullopt, "", std::nullopt, 0, "", false, std::nullopt,
                                           std::nullopt};

}  // namespace torvane
