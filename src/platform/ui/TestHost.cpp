/*
 * Lets a test act on a Host the way a person would, with time under the test's control. The
 * finders pump the loop, search the tree and note the uid of what they find. Actions pack their
 * values into the general fields of an Event and send it by uid through perform, which throws on
 * refusal and then pumps. Since a pump may render, the uid is what carries over from one step to
 * the next.
 */
#include "platform/ui/TestHost.h"

#include "platform/ui/Outline.h"

#include <stdexcept>

namespace platform::ui {

// scoped_ is the last member, so it is built after clock_ and destroyed before it.
TestLoop::TestLoop() : scoped_(clock_) {}
// Ready work runs here, before the members go, so it still has the loop and the virtual clock.
TestLoop::~TestLoop() { loop_.runUntilIdle(); }

// Work that is ready runs before the clock moves, so a timer it sets counts from the present time:
// with a task about to sleep 1 s, a pump of 2 s first lets it set the timer, then passes it. A
// zero or negative `d` leaves the clock alone.
void TestLoop::pump(Duration d) {
  loop_.runUntilIdle();
  if (d > Duration::zero()) clock_.advance(d);  // runs the loop at each timer it passes
}

TestHost::TestHost(TestLoop& loop, View window)
    : loop_(loop), host_(std::make_unique<Host>(std::move(window))) {
  loop_.pump();
}

// The host is reset by hand because the pump has to follow its end; left to member destruction, it
// would go after this body.
TestHost::~TestHost() {
  host_.reset();
  // Cancelled view tasks end now, while what they use is still there.
  loop_.pump();
}

void TestHost::show(View window) {
  host_->show(std::move(window));
  pump();
}

void TestHost::pump(Duration d) { loop_.pump(d); }

std::string TestHost::outline() {
  pump();
  return host_->outline();
}

// Depth first: a node, its toolbar, its children, then the views held by attributes and behavior
// lists. `go` returns true to stop the whole walk, and each level passes that on at once.
void TestHost::walk(const std::function<bool(const Node&)>& visit) {
  pump();
  std::function<bool(const View&)> go = [&](const View& v) {
    const Node& n = v.node();
    // Returning before anything else leaves out the whole subtree, toolbar and held views
    // included.
    if (n.flag("hidden")) return false;
    if (visit(n)) return true;
    if (n.behavior)
      for (const View& t : n.behavior->toolbar)
        if (go(t)) return true;
    // A pointer avoids copying the children; `top` is declared out here because `kids` may point
    // to it during the loop below. With children {root, detail}, a stack visits only detail.
    const std::vector<View>* kids = &n.children;
    std::vector<View> top;
    if (n.kind == Kind::navigationStack && !n.children.empty()) {
      top = {n.children.back()};  // only the top of a stack is on screen
      kids = &top;
    } else if (n.kind == Kind::viewThatFits && !n.children.empty()) {
      top = {n.children.front()};  // one arrangement shows: the first, as in the outline
      kids = &top;
    }
    for (const View& c : *kids)
      if (go(c)) return true;
    // The views modifiers hold (overlays, backgrounds, headers...).
    for (const Attr& a : n.attrs)
      if (const auto* held = std::get_if<View>(&a.value))
        if (go(*held)) return true;
    if (n.behavior) {
      for (const auto* list : {&n.behavior->swipeLeading, &n.behavior->swipeTrailing,
                               &n.behavior->contextMenu, &n.behavior->accessory})
        for (const View& a : *list)
          if (go(a)) return true;
    }
    return false;
  };
  go(host_->window());
}

// Takes the outline straight from the host, without a pump, so the message shows the tree just
// searched.
void TestHost::missing(std::string_view what) const {
  throw std::runtime_error("no node " + std::string(what) + " in:\n" + host_->outline());
}

std::vector<Found> TestHost::findAll(std::string_view text) {
  std::vector<Found> out;
  // Nodes without a uid are passed over, since perform addresses a node by uid. Returning false
  // keeps the walk going to the end.
  walk([&](const Node& n) {
    if (!n.uid.empty() && displayText(n) == text) out.push_back({n.uid, &n});
    return false;
  });
  return out;
}

Found TestHost::find(std::string_view text) {
  Found found;
  walk([&](const Node& n) {
    if (n.uid.empty() || displayText(n) != text) return false;
    found = {n.uid, &n};
    return true;
  });
  if (!found) missing("with text \"" + std::string(text) + "\"");
  return found;
}

bool TestHost::has(std::string_view text) {
  bool any = false;
  walk([&](const Node& n) {
    // Each visit overwrites `any`, which is right only because walk stops at the first true.
    any = !n.uid.empty() && displayText(n) == text;
    return any;
  });
  return any;
}

Found TestHost::findId(std::string_view identifier) {
  Found found;
  walk([&](const Node& n) {
    if (n.uid.empty() || (n.id != identifier && n.string("accessibilityIdentifier") != identifier))
      return false;
    found = {n.uid, &n};
    return true;
  });
  if (!found) missing("with id \"" + std::string(identifier) + "\"");
  return found;
}

std::vector<Found> TestHost::findAllRole(Kind role) {
  std::vector<Found> out;
  walk([&](const Node& n) {
    if (!n.uid.empty() && n.kind == role) out.push_back({n.uid, &n});
    return false;
  });
  return out;
}

Found TestHost::findRole(Kind role, std::size_t nth) {
  auto all = findAllRole(role);
  if (nth >= all.size()) missing(std::string("of role ") + kindName(role));
  return all[nth];
}

Found TestHost::toolbarControl(Kind role) {
  pump();
  Found found;
  // Separate from walk: it follows toolbars and children only, without regard to the hidden flag
  // or to which page of a stack is on top. Once inside a toolbar item, its children count as
  // toolbar too.
  std::function<void(const View&, bool)> search = [&](const View& v, bool inToolbar) {
    const Node& n = v.node();
    if (found) return;
    if (inToolbar && n.kind == role) {
      found = {n.uid, &n};
      return;
    }
    if (n.behavior)
      for (const View& item : n.behavior->toolbar) search(item, true);
    for (const View& c : n.children) search(c, inToolbar);
  };
  search(host_->window(), false);
  return found;
}

void TestHost::perform(const Found& node, const Event& event) {
  // Only the uid is used, so a Found with a null node works too, as in drag.
  if (!host_->perform(node.uid, event))
    throw std::runtime_error("node " + node.uid + " did not take the event; window:\n" +
                             host_->outline());
  pump();
}

void TestHost::tap(std::string_view text) { tap(find(text)); }
void TestHost::tap(const Found& node) { perform(node, Event{EventKind::tap}); }

void TestHost::type(std::string_view fieldPlaceholder, std::string text) {
  type(find(fieldPlaceholder), std::move(text));
}

void TestHost::type(const Found& field, std::string text) {
  Event e{EventKind::setText};
  e.text = std::move(text);
  perform(field, e);
}

void TestHost::submit(const Found& field) { perform(field, Event{EventKind::submit}); }
void TestHost::toggle(std::string_view title) { perform(find(title), Event{EventKind::toggle}); }

void TestHost::pick(std::string_view pickerTitle, std::string_view option) {
  pick(find(pickerTitle), option);
}

void TestHost::pick(const Found& picker, std::string_view option) {
  pump();
  // The pump may have rendered, so the node is looked up again by uid instead of through
  // picker.node.
  const Node* node = host_->find(picker.uid);
  if (!node) missing("picker " + picker.uid);
  const auto& options = node->children;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (displayText(options[i].node()) == option) {
      Event e{EventKind::pick};
      // The position among the children is what the select function of detail::choiceNode takes,
      // as its tags are kept in the same order.
      e.index = static_cast<int>(i);
      return perform(picker, e);
    }
  }
  missing("option \"" + std::string(option) + "\" in picker " + picker.uid);
}

void TestHost::step(const Found& stepper, int direction) {
  Event e{EventKind::step};
  e.number = direction;
  perform(stepper, e);
}

void TestHost::slide(const Found& slider, double value) {
  Event e{EventKind::slide};
  e.number = value;
  perform(slider, e);
}

void TestHost::refresh(const Found& node) { perform(node, Event{EventKind::refresh}); }

void TestHost::startRefresh(const Found& node) {
  if (!host_->perform(node.uid, Event{EventKind::refresh}))
    throw std::runtime_error("node " + node.uid + " is not refreshable");
}

void TestHost::search(std::string text) {
  Found target;
  walk([&](const Node& n) {
    if (!n.behavior || !n.behavior->search) return false;
    target = {n.uid, &n};
    return true;
  });
  if (!target) missing("that is searchable");
  Event e{EventKind::search};
  e.text = std::move(text);
  perform(target, e);
}

void TestHost::back() {
  if (!host_->back()) throw std::runtime_error("nothing to go back from:\n" + host_->outline());
  pump();
}

void TestHost::dismiss() {
  if (!host_->dismiss()) throw std::runtime_error("nothing presented:\n" + host_->outline());
  pump();
}

void TestHost::selectTab(std::string_view title) {
  // The tap may render and end the other nodes in this list, so the loop is left at once.
  for (const Found& tab : findAllRole(Kind::tab))
    if (tab.node->text == title) return tap(tab);
  missing("tab \"" + std::string(title) + "\"");
}

void TestHost::mapTap(const Found& map, Coordinate at) {
  Event e{EventKind::mapTap};
  e.number = at.latitude;
  e.number2 = at.longitude;
  perform(map, e);
}

void TestHost::mapTap(const Found& map, Coordinate at, Coordinate right) {
  Event e{EventKind::mapTap};
  e.number = at.latitude;
  e.number2 = at.longitude;
  e.number3 = right.longitude;
  e.text = "edge";
  perform(map, e);
}

void TestHost::mapMove(const Found& map, Coordinate center, double distance) {
  Event e{EventKind::mapMoved};
  e.number = center.latitude;
  e.number2 = center.longitude;
  e.number3 = distance;
  perform(map, e);
}

// Sends two events, with a pump after each. For a translation of 40, a predicted end of 120 and a
// height of 600, the first carries 40, 40, 600 and the second 40, 120, 600; number and number3
// stay from the first.
void TestHost::drag(const Found& node, double translation, double predictedEnd, double spaceHeight) {
  Event e{EventKind::drag};
  e.text = "changed";
  e.number = translation;
  e.number2 = translation;
  e.number3 = spaceHeight;
  const Found dragged{node.uid, nullptr};  // the uid stays; the node goes with the render
  perform(dragged, e);
  e.text = "ended";
  e.number2 = predictedEnd;
  perform(dragged, e);
}

void TestHost::chartSelect(const Found& chart, std::optional<double> x) {
  Event e{EventKind::chartSelect};
  // hasNumber tells a cleared selection from a selection at 0, as number is 0 in both.
  e.hasNumber = x.has_value();
  e.number = x.value_or(0);
  perform(chart, e);
}

void TestHost::scroll(const Found& scrollView, ScrollGeometry geometry) {
  Event e{EventKind::scroll};
  e.number = geometry.contentOffset;
  e.number2 = geometry.visibleHeight;
  e.number3 = geometry.contentHeight;
  perform(scrollView, e);
}

void TestHost::showRows(const Found& lazyStack, std::size_t first, std::size_t last, std::uint64_t page) {
  Event e{EventKind::scroll};
  e.number = static_cast<double>(first);
  e.number2 = static_cast<double>(last);
  e.page = page;
  perform(lazyStack, e);
}

void TestHost::showGridRows(const Found& lazyGrid, std::size_t columns, double rowStep, std::size_t first,
                            std::size_t last, std::uint64_t page) {
  Event e{EventKind::scroll};
  e.number = static_cast<double>(first);
  e.number2 = static_cast<double>(last);
  e.number3 = rowStep;
  e.index = static_cast<int>(columns);
  e.page = page;
  perform(lazyGrid, e);
}

void TestHost::setScenePhase(ScenePhase phase) {
  host_->setScenePhase(phase);
  pump();
}

void TestHost::setColorScheme(ColorScheme scheme) {
  host_->setColorScheme(scheme);
  pump();
}

}  // namespace platform::ui
