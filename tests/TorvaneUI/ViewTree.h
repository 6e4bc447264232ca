#pragma once
// Looking into a view tree as built (before a host resolves it): the nodes of a kind, the
// texts in reading order, and the arcs of a gauge.
#include "platform/ui/TestHost.h"
#include "platform/ui/View.h"

#include <functional>
#include <string>
#include <vector>

namespace torvane::ui::tree {

namespace pui = platform::ui;

// Every node under `view` (itself included) that `want` accepts, depth first, in order. Views
// held by modifiers (backgrounds, overlays) are not searched.
inline void collect(const pui::Node& n, const std::function<bool(const pui::Node&)>& want,
                    std::vector<const pui::Node*>& out) {
  if (want(n)) out.push_back(&n);
  for (const pui::View& c : n.children) collect(c.node(), want, out);
}
inline std::vector<const pui::Node*> find(const pui::View& view, const std::function<bool(const pui::Node&)>& want) {
  std::vector<const pui::Node*> out;
  collect(view.node(), want, out);
  return out;
}
inline std::vector<const pui::Node*> ofKind(const pui::View& view, pui::Kind kind) {
  return find(view, [kind](const pui::Node& n) { return n.kind == kind; });
}
inline std::vector<std::string> texts(const pui::View& view) {
  std::vector<std::string> out;
  for (const pui::Node* n : ofKind(view, pui::Kind::text)) out.push_back(n->text);
  return out;
}
inline const pui::Node* withText(const pui::View& view, const std::string& text) {
  auto found = find(view, [&](const pui::Node& n) { return n.text == text; });
  return found.empty() ? nullptr : found.front();
}

// The outline of the view as a host shows it.
inline std::string outline(pui::View view) {
  pui::TestLoop loop;
  pui::TestHost host(loop, std::move(view));
  return host.outline();
}

}  // namespace torvane::ui::tree
