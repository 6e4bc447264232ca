/*
 * Maps the hello, server, link and engine events to and from JSON and answers questions about a
 * link from its raw text fields. States are stored as enums but travel as text, while the medium
 * stays raw text and is interpreted only when asked for.
 */
#include "TorvaneKit/StatusEvents.h"

#include "TorvaneKit/JsonCoding.h"

namespace torvane {

TORVANE_JSON_FORM_WRAPPERS(HelloEvent)
TORVANE_JSON_FORM_WRAPPERS(ServerEvent)
TORVANE_JSON_FORM_WRAPPERS(LinkEvent)
TORVANE_JSON_FORM_WRAPPERS(EngineEvent)

void HelloEvent::write(coding::ObjectWriter& w) const { w.text("version", version); }
HelloEvent HelloEvent::read(const coding::ObjectReader& r) { return {r.text("version")}; }

void ServerEvent::write(coding::ObjectWriter& w) const {
  w.text("state", state);
  w.text("detail", detail);
  w.optText("backend", backend);
  w.optText("runtimeVersion", runtimeVersion);
  w.optText("device", device);
}

ServerEvent ServerEvent::read(const coding::ObjectReader& r) {
  // Filled by position: the last three members share one type, so a changed order here or in the
  // struct would mix them up without a compile error.
  return {r.text("state"), r.text("detail"), r.optText("backend"), r.optText("runtimeVersion"),
          r.optText("device")};
}

std::optional<LinkMedium> LinkEvent::linkMedium() const {
  if (!medium) return std::nullopt;
  return linkMediumFromRaw(*medium);
}

std::optional<LinkMedium> LinkEvent::connectedMedium() const {
  if (state != LinkState::connected) return std::nullopt;
  // A medium that is absent or has unrecognised text falls through to the peer. For example, no
  // medium with peer "usb" gives usb, while any other non-empty peer is judged as a TCP peer.
  if (auto known = linkMedium()) return known;
  if (!peer || peer->empty() || *peer == "usb") return LinkMedium::usb;
  // Before "::" the compiler ignores functions, so this name does not refer to the member function
  // called above.
  return linkMedium::fromTcpPeer(*peer);
}

// Checks that a client is present before reading it; a link without a client name is not a drive.
bool LinkEvent::isDrive() const { return state == LinkState::connected && client && *client == "dezove"; }

void LinkEvent::write(coding::ObjectWriter& w) const {
  w.text("state", std::string(rawValue(state)));
  w.text("detail", detail);
  w.optText("peer", peer);
  w.optText("medium", medium);
  w.optText("client", client);
  w.optText("asks", asks);
}

LinkEvent LinkEvent::read(const coding::ObjectReader& r) {
  // Positional as well: peer, medium, client and asks must keep the struct's order.
  return {r.parsed("state", &linkStateFromJson), r.text("detail"), r.optText("peer"), r.optText("medium"),
          r.optText("client"), r.optText("asks")};
}

void EngineEvent::write(coding::ObjectWriter& w) const {
  w.text("state", std::string(rawValue(state)));
  w.optText("sha256", sha256);
  w.text("detail", detail);
  w.optText("stage", stage);
  w.number("frac", frac);
  w.text("msg", msg);
  w.flag("loadOnly", loadOnly);
  w.optText("accelerator", accelerator);
  w.optText("reason", reason);
}

EngineEvent EngineEvent::read(const coding::ObjectReader& r) {
  EngineEvent e;
  e.state = r.parsed("state", &engineStateFromJson);
  e.sha256 = r.optText("sha256");
  e.detail = r.text("detail");
  e.stage = r.optText("stage");
  e.frac = r.number("frac");
  e.msg = r.text("msg");
  e.loadOnly = r.flag("loadOnly");
  e.accelerator = r.optText("accelerator");
  e.reason = r.optText("reason");
  return e;
}

}  // namespace torvane
