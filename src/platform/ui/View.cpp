/*
 * Builds trees of views as plain data; nothing is drawn here. Builder functions make a Node of
 * some Kind with text and children, and modifiers then record settings on it. Simple values go
 * into an ordered attribute list in which the latest entry wins, while closures, bindings and
 * lists of interactive views go into a Behavior that exists only once something needs it. Nodes
 * and behaviors are shared between copies of a View and copied when a shared one is changed, so
 * changes must go through edit() or behavior(). Most closures read their binding when called, but
 * attributes hold what was true when the view was built.
 */
#include "platform/ui/View.h"

#include "platform/MediaPlayer.h"
#include "platform/OpenURL.h"

#include "platform/ui/Chart.h"
#include "platform/ui/Map.h"

namespace platform::ui {

// The switch has no default, so a compiler can warn when a new Kind lacks a name. The \"?\" is
// reached only by a value outside the listed ones.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::empty: return "empty";
    case Kind::group: return "group";
    case Kind::text: return "text";
    case Kind::label: return "label";
    case Kind::image: return "image";
    case Kind::button: return "button";
    case Kind::toggle: return "toggle";
    case Kind::textField: return "textField";
    case Kind::secureField: return "secureField";
    case Kind::picker: return "picker";
    case Kind::stepper: return "stepper";
    case Kind::slider: return "slider";
    case Kind::progress: return "progress";
    case Kind::gauge: return "gauge";
    case Kind::labeledContent: return "labeledContent";
    case Kind::vstack: return "vstack";
    case Kind::hstack: return "hstack";
    case Kind::zstack: return "zstack";
    case Kind::spacer: return "spacer";
    case Kind::divider: return "divider";
    case Kind::grid: return "grid";
    case Kind::gridRow: return "gridRow";
    case Kind::lazyVGrid: return "lazyVGrid";
    case Kind::lazyVStack: return "lazyVStack";
    case Kind::scrollView: return "scrollView";
    case Kind::scrollReader: return "scrollReader";
    case Kind::list: return "list";
    case Kind::section: return "section";
    case Kind::form: return "form";
    case Kind::navigationStack: return "navigationStack";
    // The one name that differs from its enumerator; text that compares kind names has to use
    // \"link\".
    case Kind::navigationLink: return "link";
    case Kind::menu: return "menu";
    case Kind::shareLink: return "shareLink";
    case Kind::contentUnavailable: return "contentUnavailable";
    case Kind::disclosureGroup: return "disclosureGroup";
    case Kind::shape: return "shape";
    case Kind::chart: return "chart";
    case Kind::chartMark: return "chartMark";
    case Kind::map: return "map";
    case Kind::mapContent: return "mapContent";
    case Kind::webView: return "webView";
    case Kind::videoPlayer: return "videoPlayer";
    case Kind::tabView: return "tabView";
    case Kind::tab: return "tab";
    case Kind::toolbarItem: return "toolbarItem";
    case Kind::screen: return "screen";
    case Kind::environmentReader: return "environmentReader";
    case Kind::viewThatFits: return "viewThatFits";
    case Kind::window: return "window";
    case Kind::sheet: return "sheet";
    case Kind::fullScreenCover: return "fullScreenCover";
    case Kind::alert: return "alert";
    case Kind::confirmationDialog: return "confirmationDialog";
  }
  return "?";
}

// ----- Node -----

const AttrValue* Node::attr(std::string_view name) const {
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it)
    if (it->name == name) return &it->value;
  return nullptr;
}

// The caller chooses the fallback, which is how a stored 0 can be told from no value at all.
double Node::number(std::string_view name, double fallback) const {
  const double* v = attrAs<double>(name);
  return v ? *v : fallback;
}

// Returns a copy, so the result outlives changes to the node, but an unset attribute and one set
// to an empty string look the same. Use attr() where that matters.
std::string Node::string(std::string_view name) const {
  const std::string* v = attrAs<std::string>(name);
  return v ? *v : std::string();
}

// Unset and false give the same answer, so a later disabled(false) undoes an earlier
// disabled(true).
bool Node::flag(std::string_view name) const {
  const bool* v = attrAs<bool>(name);
  return v && *v;
}

const std::vector<std::string>* Node::strings(std::string_view name) const {
  return attrAs<std::vector<std::string>>(name);
}

// Two things can be missing, the attribute and the list its shared pointer leads to, and both give
// null. The raw pointer does not keep the list alive; some owner of the shared list has to stay
// while it is used.
const std::vector<Coordinate>* Node::points(std::string_view name) const {
  const auto* shared = attrAs<SharedPoints>(name);
  return shared && *shared ? shared->get() : nullptr;
}

// ----- View -----

View::View() : View(Kind::empty) {}
// Shares the given node without copying it. The pointer must not be null, since isEmpty() and
// edit() dereference it unchecked.
View::View(std::shared_ptr<Node> node) : node_(std::move(node)) {}
View::View(Kind kind) : node_(std::make_shared<Node>()) { node_->kind = kind; }

// Copy on write. After `View b = a;` both point to one node with a count of 2, so changing b first
// gives it a node of its own and a keeps its old state. The copy is shallow: children and the
// behavior stay shared until they are changed in turn. Don't keep the returned reference across a
// copy of the view, or a write through it would show in both.
Node& View::edit() {
  if (node_.use_count() > 1) node_ = std::make_shared<Node>(*node_);
  return *node_;
}

// Gives a behavior that belongs to this view alone. The order matters: edit() comes first, and if
// it copies the node, the copy shares the old behavior, whose count is then at least 2, so the
// second branch splits that as well. Nodes that never come here keep a null behavior, which
// readers have to check for.
Behavior& View::behavior() {
  Node& n = edit();
  if (!n.behavior) {
    n.behavior = std::make_shared<Behavior>();
  } else if (n.behavior.use_count() > 1) {
    n.behavior = std::make_shared<Behavior>(*n.behavior);
  }
  return *n.behavior;
}

// Looks at the kind alone, so an empty view with modifiers or an id on it still counts as empty,
// and Section, for one, drops it as a header.
bool View::isEmpty() const { return node_->kind == Kind::empty; }

View View::id(std::string id) {
  edit().id = std::move(id);
  return *this;
}

// Changes this view in place and also returns a copy that shares its node. That is why builders
// can call v.attr(...) and ignore the result, while callers can chain. Nothing is replaced: the
// new entry goes to the end, where Node::attr looks first, so the order of modifiers decides
// between two values of one name.
View View::set(std::string name, AttrValueBox value) {
  edit().attrs.push_back(Attr{std::move(name), std::move(value.value)});
  return *this;
}

View View::attr(std::string name, AttrValueBox value) { return set(std::move(name), std::move(value)); }
View View::font(Font f) { return set("font", std::move(f)); }
View View::weight(std::string w) { return set("weight", std::move(w)); }
View View::design(std::string d) { return set("design", std::move(d)); }
View View::monospacedDigit() { return set("monospacedDigit", true); }
View View::foregroundStyle(Paint p) { return set("foreground", std::move(p)); }
View View::tint(Paint p) { return set("tint", std::move(p)); }
View View::background(Paint p) { return set("background", std::move(p)); }
// The filled shape is stored as a View under the same name that the plain form uses for a Paint.
// The later call wins whatever its form, and a reader has to try both types.
View View::background(Paint p, View shape) {
  return set("background", shape.fill(std::move(p)));
}
// The alignment travels as a second attribute beside the view. The first set() can drop its result
// because it has already changed this view.
View View::background(View v, std::string alignment) {
  set("background", std::move(v));
  return set("backgroundAlignment", std::move(alignment));
}
View View::overlay(View v, std::string alignment) {
  set("overlay", std::move(v));
  return set("overlayAlignment", std::move(alignment));
}
View View::padding(double length) { return padding(Edge::all, length); }
// `edges` is a bit mask: Edge::top | Edge::leading with a length of 8 sets those two sides to 8
// and leaves the others at the defaults of Insets. A second call adds a second attribute, and a
// lookup by name sees just the last one, so the two are not summed there.
View View::padding(unsigned edges, double length) {
  Insets in;
  if (edges & Edge::top) in.top = length;
  if (edges & Edge::leading) in.leading = length;
  if (edges & Edge::bottom) in.bottom = length;
  if (edges & Edge::trailing) in.trailing = length;
  return set("padding", in);
}
View View::frame(Frame f) { return set("frame", std::move(f)); }
View View::frame(double width, double height, std::string alignment) {
  Frame f;
  f.width = width;
  f.height = height;
  f.alignment = std::move(alignment);
  return set("frame", std::move(f));
}
// scaledToFit and scaledToFill write the same \"contentMode\", so whichever comes last decides:
// aspectRatio(1.5, \"fill\") followed by scaledToFit() keeps the ratio but reads as \"fit\".
View View::aspectRatio(double ratio, std::string contentMode) {
  set("aspectRatio", ratio);
  return set("contentMode", std::move(contentMode));
}
View View::cornerRadius(double r) { return set("cornerRadius", r); }
View View::clipShape(View shape) { return set("clipShape", std::move(shape)); }
View View::contentShape(View shape) { return set("contentShape", std::move(shape)); }
View View::opacity(double o) { return set("opacity", o); }
View View::shadow(Shadow s) { return set("shadow", std::move(s)); }
View View::lineLimit(int n) { return set("lineLimit", n); }
View View::minimumScaleFactor(double f) { return set("minimumScaleFactor", f); }
View View::textCase(std::string c) { return set("textCase", std::move(c)); }
View View::tracking(double t) { return set("tracking", t); }
View View::multilineTextAlignment(std::string a) { return set("multilineTextAlignment", std::move(a)); }
View View::disabled(bool d) { return set("disabled", d); }
View View::hidden(bool h) { return set("hidden", h); }
View View::resizable() { return set("resizable", true); }
View View::scaledToFit() { return set("contentMode", "fit"); }
View View::scaledToFill() { return set("contentMode", "fill"); }
View View::ignoresSafeArea() { return set("ignoresSafeArea", true); }
View View::fixedSize() { return set("fixedSize", true); }
View View::offset(double x, double y) {
  set("offsetX", x);
  return set("offsetY", y);
}
View View::zIndex(double z) { return set("zIndex", z); }
View View::badge(std::string b) { return set("badge", std::move(b)); }
View View::accessibilityLabel(std::string s) { return set("accessibilityLabel", std::move(s)); }
View View::accessibilityHint(std::string s) { return set("accessibilityHint", std::move(s)); }
View View::accessibilityValue(std::string s) { return set("accessibilityValue", std::move(s)); }
View View::accessibilityIdentifier(std::string s) {
  return set("accessibilityIdentifier", std::move(s));
}
View View::accessibilityElement(std::string children) {
  return set("accessibilityElement", std::move(children));
}
View View::accessibilityAddTraits(std::string trait) { return set("accessibilityTraits", std::move(trait)); }
View View::accessibilityHeading(int level) {
  return set("accessibilityTraits", std::string("header")).set("accessibilityHeading", static_cast<double>(level));
}
View View::accessibilityAnnouncement() { return set("accessibilityAnnouncement", std::string("announced")); }
View View::animation(std::string a) { return set("animation", std::move(a)); }
View View::transition(std::string t) { return set("transition", std::move(t)); }
View View::contentTransition(std::string t) { return set("contentTransition", std::move(t)); }
View View::symbolEffect(std::string e) { return set("symbolEffect", std::move(e)); }
View View::sensoryFeedback(std::string f) { return set("sensoryFeedback", std::move(f)); }
View View::help(std::string text) { return set("help", std::move(text)); }
View View::tabBarVisibility(std::string visibility) {
  return set("tabBarVisibility", std::move(visibility));
}
// assign(1, ...) replaces what was there, so the list holds one view however often this is called.
// It is still a list, which lets TestHost::walk treat it like the swipe and context menu lists.
View View::tabViewBottomAccessory(View content) {
  auto& list = behavior().accessory;
  list.assign(1, std::move(content));
  return *this;
}
View View::readableWidth() { return set("readableWidth", true); }
View View::lineCap(std::string cap) { return set("lineCap", std::move(cap)); }

namespace {
// Each thread has its own log, so feedback must be read and cleared on the thread that recorded
// it.
thread_local std::vector<std::string> feedbackPlayed;
}  // namespace

// Keeps the latest 100 names: with 100 in the log, the oldest is erased before the new one goes
// in, so the size never passes 100. Positions shift once that happens. No view is touched.
void View::recordFeedback(std::string name) {
  if (feedbackPlayed.size() >= 100) feedbackPlayed.erase(feedbackPlayed.begin());
  feedbackPlayed.push_back(std::move(name));
}
// Gives the live log, not a copy; a later recordFeedback or clearPlayedFeedback on this thread
// changes what the caller sees and can end references to its elements.
const std::vector<std::string>& playedFeedback() { return feedbackPlayed; }
void clearPlayedFeedback() { feedbackPlayed.clear(); }
View View::buttonStyle(std::string s) { return set("buttonStyle", std::move(s)); }
View View::buttonBorderShape(std::string s) { return set("buttonBorderShape", std::move(s)); }
View View::pickerStyle(std::string s) { return set("pickerStyle", std::move(s)); }
View View::progressViewStyle(std::string s) { return set("progressViewStyle", std::move(s)); }
View View::toggleStyle(std::string s) { return set("toggleStyle", std::move(s)); }
View View::labelStyle(std::string s) { return set("labelStyle", std::move(s)); }
View View::listStyle(std::string s) { return set("listStyle", std::move(s)); }
View View::controlSize(std::string s) { return set("controlSize", std::move(s)); }
View View::keyboardType(std::string k) { return set("keyboardType", std::move(k)); }
View View::keyboardShortcut(std::string action) { return set("keyboardShortcut", std::move(action)); }
View View::textInputAutocapitalization(std::string a) {
  return set("textInputAutocapitalization", std::move(a));
}
View View::autocorrectionDisabled(bool d) { return set("autocorrectionDisabled", d); }
View View::textSelection(bool enabled) { return set("textSelection", enabled); }
View View::labelsHidden() { return set("labelsHidden", true); }
View View::scrollContentBackground(std::string visibility) {
  return set("scrollContentBackground", std::move(visibility));
}
View View::listRowBackground(View v) { return set("listRowBackground", std::move(v)); }
View View::listRowInsets(Insets insets) { return set("listRowInsets", insets); }
View View::navigationTitle(std::string title) { return set("navigationTitle", std::move(title)); }
View View::navigationSubtitle(std::string subtitle) {
  return set("navigationSubtitle", std::move(subtitle));
}
View View::navigationBarTitleDisplayMode(std::string mode) {
  return set("navigationTitleDisplayMode", std::move(mode));
}
View View::navigationBarHidden(bool hidden) { return set("navigationBarHidden", hidden); }
View View::presentationDetents(std::vector<std::string> detents) {
  return set("presentationDetents", std::move(detents));
}
View View::interactiveDismissDisabled(bool d) { return set("interactiveDismissDisabled", d); }
View View::fill(Paint p) { return set("fill", std::move(p)); }
// strokeBorder and lineWidth write the same \"lineWidth\", so a shape with both strokes has one
// width, that of the last call.
View View::stroke(Paint p, double lineWidth) {
  set("stroke", std::move(p));
  return set("lineWidth", lineWidth);
}
View View::strokeBorder(Paint p, double lineWidth) {
  set("strokeBorder", std::move(p));
  return set("lineWidth", lineWidth);
}
View View::trim(double from, double to) {
  set("trimFrom", from);
  return set("trimTo", to);
}

// Uses the same field as Button, Link and DisclosureGroup, so on one of those it replaces their
// own action instead of adding a second.
View View::onTapGesture(std::function<void()> action) {
  behavior().action = std::move(action);
  return *this;
}
View View::onSubmit(std::function<void()> action) {
  behavior().submit = std::move(action);
  return *this;
}
View View::focused(Binding<bool> focus) {
  behavior().focus = std::move(focus);
  return *this;
}
// detail::choiceNode reads this tag to learn which value an option stands for, so it has to be set
// before the option is handed to that function.
View View::tag(AnyKey value) {
  behavior().tag = std::move(value);
  return *this;
}
View View::contextMenu(std::vector<View> items) {
  behavior().contextMenu = std::move(items);
  return *this;
}
// Anything other than \"leading\" counts as the trailing edge. A second call for an edge replaces
// its buttons, while the other edge keeps its own. The full swipe setting is a plain value, so it
// goes into an attribute named for the same edge.
View View::swipeActions(std::vector<View> buttons, std::string edge, bool allowsFullSwipe) {
  auto& b = behavior();
  (edge == "leading" ? b.swipeLeading : b.swipeTrailing) = std::move(buttons);
  return set(edge == "leading" ? "swipeLeadingFullSwipe" : "swipeTrailingFullSwipe",
             allowsFullSwipe);
}
// Adds to the items already there, unlike contextMenu, which replaces them. Two calls with one
// item each leave two items, in call order.
View View::toolbar(std::vector<View> items) {
  auto& b = behavior();
  for (View& v : items) b.toolbar.push_back(std::move(v));
  return *this;
}
// The function sits behind a shared pointer, so copies of the behavior share one function object.
// A coroutine lambda reads its captures from that object, so whoever runs it must hold the pointer
// until the work ends, even if the view has been replaced meanwhile.
View View::refreshable(std::function<Async<void>()> action) {
  behavior().refresh = std::make_shared<const std::function<Async<void>()>>(std::move(action));
  return *this;
}
View View::onScrollGeometryChange(std::function<void(const ScrollGeometry&)> action) {
  behavior().scrollGeometry = std::move(action);
  return *this;
}
View View::searchable(Binding<std::string> text, std::string prompt) {
  auto& b = behavior();
  b.search = std::move(text);
  b.searchPrompt = std::move(prompt);
  return *this;
}
// Actions add up here and in onDisappear, so a screen and the code that wraps it can each have
// their own.
View View::onAppear(std::function<void()> action) {
  behavior().appear.push_back(std::move(action));
  return *this;
}
View View::onDisappear(std::function<void()> action) {
  behavior().disappear.push_back(std::move(action));
  return *this;
}
// Tasks add up, and nothing starts here. The nullopt marks a task without an id, so a reader can
// tell it from one given through taskWithId, whatever that id is. The function is shared for the
// same reason as in refreshable.
View View::task(std::function<Async<void>()> work) {
  behavior().tasks.push_back(
      ViewTask{std::make_shared<const std::function<Async<void>()>>(std::move(work)), std::nullopt});
  return *this;
}
View View::taskWithId(AnyKey id, std::function<Async<void>()> work) {
  behavior().tasks.push_back(
      ViewTask{std::make_shared<const std::function<Async<void>()>>(std::move(work)), std::move(id)});
  return *this;
}
// Records the value as it was when the view was built; no comparison happens here. To notice a
// change, the reader has to hold this value against the one from an earlier build.
View View::onChangeErased(AnyKey value, bool initial,
                          std::function<void(const AnyKey&, const AnyKey&)> action) {
  behavior().changes.push_back(ChangeObserver{std::move(value), initial, std::move(action)});
  return *this;
}
// Keeping a raw pointer is fine for a type_info from typeid, as such objects last until the
// program ends. Destinations add up, so one view can serve several value types.
View View::destination(const std::type_info* type, std::function<View(const std::any&)> make) {
  behavior().destinations.push_back(Destination{type, std::move(make)});
  return *this;
}

// The common end of the presentation modifiers. State is passed as functions, not values, so it
// can be asked again after the view was built. Presentations add up on a view. `message`,
// `onDismiss` and `reopen` may be empty functions, as the callers below show, so they need a check
// before a call; sheets pass no message, alerts no onDismiss.
View View::present(PresentationKind kind, std::string title, bool titleVisible,
                   std::function<bool()> isPresented, std::function<std::string()> key,
                   std::function<void()> dismiss, std::function<View()> content,
                   std::function<View()> message, std::function<void()> onDismiss,
                   std::function<std::function<void()>()> reopen) {
  behavior().presentations.push_back(Presentation{kind, std::move(title), titleVisible,
                                                  std::move(isPresented), std::move(key),
                                                  std::move(dismiss), std::move(content),
                                                  std::move(message), std::move(onDismiss),
                                                  std::move(reopen)});
  return *this;
}

namespace {
// These helpers capture the binding by value, so the closures remain usable after the view that
// made them is gone.
std::function<bool()> reads(Binding<bool> b) {
  return [b] { return b.get(); };
}
std::function<void()> clears(Binding<bool> b) {
  return [b] { b.set(false); };
}
// Works in two stages: the outer function is asked for a way to reopen, and the function it
// returns does so when called. A Bool has no item to remember between the two, so the binding is
// all that the inner one needs.
std::function<std::function<void()>()> setsAgain(Binding<bool> b) {
  return [b] { return std::function<void()>([b] { b.set(true); }); };
}
}  // namespace

// The key is constant because a Bool tells only whether the sheet is up, not for which item.
// isPresented is copied into each helper: the order in which arguments are evaluated is not fixed,
// so moving it into one could leave another with an emptied binding.
View View::sheet(Binding<bool> isPresented, std::function<View()> content,
                 std::function<void()> onDismiss) {
  return present(PresentationKind::sheet, {}, true, reads(isPresented),
                 [] { return std::string(); }, clears(isPresented), std::move(content), {},
                 std::move(onDismiss), setsAgain(isPresented));
}

View View::fullScreenCover(Binding<bool> isPresented, std::function<View()> content,
                           std::function<void()> onDismiss) {
  return present(PresentationKind::fullScreenCover, {}, true, reads(isPresented),
                 [] { return std::string(); }, clears(isPresented), std::move(content), {},
                 std::move(onDismiss), setsAgain(isPresented));
}

// The lambdas own the actions and the message and return copies, so the content can be asked for
// more than once. The actions are wrapped in one group because `content` has to return a single
// view.
View View::alert(std::string title, Binding<bool> isPresented, std::vector<View> actions,
                 View message) {
  return present(PresentationKind::alert, std::move(title), true, reads(isPresented),
                 [] { return std::string(); }, clears(isPresented),
                 [actions = std::move(actions)] { return groupOf(actions); },
                 [message = std::move(message)] { return message; }, {});
}

View View::confirmationDialog(std::string title, Binding<bool> isPresented, bool titleVisible,
                              std::vector<View> actions, View message) {
  return present(PresentationKind::confirmationDialog, std::move(title), titleVisible,
                 reads(isPresented), [] { return std::string(); }, clears(isPresented),
                 [actions = std::move(actions)] { return groupOf(actions); },
                 [message = std::move(message)] { return message; }, {});
}

View View::groupOf(std::vector<View> children) { return Group(std::move(children)); }

View View::chartXAxis(std::string description) { return set("xAxis", std::move(description)); }
View View::chartYAxis(std::string description) { return set("yAxis", std::move(description)); }
View View::chartXScale(double lower, double upper) {
  set("xDomainLower", lower);
  return set("xDomainUpper", upper);
}
View View::chartYScale(double lower, double upper) {
  set("yDomainLower", lower);
  return set("yDomainUpper", upper);
}
View View::chartXScale(std::vector<std::string> categories) {
  return set("xDomain", std::move(categories));
}
View View::chartLegend(std::string visibility) { return set("legend", std::move(visibility)); }
// Both forms of chartXSelection fill the same slot, so the last one called receives the selection;
// this one takes the number and ignores the category. The closure holds the binding by value and
// writes to it later.
View View::chartXSelection(Binding<std::optional<double>> selection) {
  behavior().chartSelect = [selection](std::optional<double> n, std::optional<std::string>) {
    selection.set(n);
  };
  // The present selection is copied in for drawing. With none, an empty value is still written, so
  // it hides a selection set earlier on the same view.
  return set("xSelection", selection.get() ? *selection.get() : AttrValue());
}
View View::chartXSelection(Binding<std::optional<std::string>> selection) {
  behavior().chartSelect = [selection](std::optional<double>, std::optional<std::string> s) {
    selection.set(std::move(s));
  };
  return set("xSelection", selection.get() ? *selection.get() : AttrValue());
}
View View::foregroundStyleBy(std::string series) { return set("series", std::move(series)); }
View View::annotation(View content, std::string position) {
  set("annotation", std::move(content));
  return set("annotationPosition", std::move(position));
}
View View::interpolation(std::string method) { return set("interpolation", std::move(method)); }
View View::lineWidth(double width) { return set("lineWidth", width); }
View View::symbol(std::string shape) { return set("symbol", std::move(shape)); }
// Wraps the simple form in the full one, passing on only the tapped point. Both share one slot, so
// a view has a single tap handler, the last one given.
View View::onMapTap(std::function<void(Coordinate)> action) {
  behavior().mapTap = [action = std::move(action)](const MapTap& tap) { action(tap.at); };
  return *this;
}
View View::onMapTap(std::function<void(const MapTap&)> action) {
  behavior().mapTap = std::move(action);
  return *this;
}
// The closures go into the behavior, the minimum distance into an attribute, since it is a plain
// value that can be read without calling anything.
View View::onDrag(std::function<void(const DragValue&)> changed, std::function<void(const DragValue&)> ended,
                  double minimumDistance) {
  behavior().dragChanged = std::move(changed);
  behavior().dragEnded = std::move(ended);
  return set("dragMinimum", minimumDistance);
}
View View::mapStyle(std::string style) { return set("mapStyle", std::move(style)); }
View View::mapTiles(std::string urlTemplate) { return set("tiles", std::move(urlTemplate)); }

// ----- Builders -----

namespace {
// The base of most builders. The node is new and has one owner, so edit() returns it without a
// copy and both fields can be filled through the reference.
View node(Kind kind, std::string text = {}, std::vector<View> children = {}) {
  View v(kind);
  Node& n = v.edit();
  n.text = std::move(text);
  n.children = std::move(children);
  return v;
}

View stack(Kind kind, std::string alignment, std::optional<double> spacing,
           std::vector<View> children) {
  View v = node(kind, {}, std::move(children));
  v.attr("alignment", std::move(alignment));
  // Without a spacing no attribute is written, which leaves the choice to the reader. A spacing of
  // 0 is written and means 0, so the two must not be merged.
  if (spacing) v.attr("spacing", *spacing);
  return v;
}
}  // namespace

View Empty() { return View(); }
View Group(std::vector<View> children) { return node(Kind::group, {}, std::move(children)); }
View Text(std::string text) { return node(Kind::text, std::move(text)); }

View Label(std::string title, std::string symbol) {
  View v = node(Kind::label, std::move(title));
  v.edit().symbol = std::move(symbol);
  return v;
}

// The text stays empty and the order of the children carries the meaning: title first, icon
// second.
View Label(View title, View icon) {
  return node(Kind::label, {}, {std::move(title), std::move(icon)});
}

View Image(std::string systemSymbol) {
  View v(Kind::image);
  v.edit().symbol = std::move(systemSymbol);
  return v;
}

View ImageFile(std::string path) {
  View v(Kind::image);
  v.attr("file", std::move(path));
  return v;
}

// The bytes go into the behavior, while hash, type and size become attributes, so a reader can
// tell images apart or lay them out without touching the bytes.
View Image(const ImageBytes& image) {
  View v(Kind::image);
  v.attr("imageHash", image.hash());
  v.attr("imageType", image.info().type);
  v.attr("pixelWidth", static_cast<double>(image.info().width));
  v.attr("pixelHeight", static_cast<double>(image.info().height));
  v.behavior().bytes = image.shared();
  return v;
}

View Button(std::string title, std::function<void()> action) {
  return Button(std::move(title), Role::none, std::move(action));
}

View Button(std::string title, Role role, std::function<void()> action) {
  View v = node(Kind::button, std::move(title));
  auto& b = v.behavior();
  b.role = role;
  b.action = std::move(action);
  return v;
}

View Button(View label, std::function<void()> action) {
  return Button(std::move(label), Role::none, std::move(action));
}

// The label becomes a child and the node's own text stays empty, so code that wants a button's
// title cannot rely on `text` alone.
View Button(View label, Role role, std::function<void()> action) {
  View v = node(Kind::button, {}, {std::move(label)});
  auto& b = v.behavior();
  b.role = role;
  b.action = std::move(action);
  return v;
}

View Toggle(std::string title, Binding<bool> isOn) {
  View v = node(Kind::toggle, std::move(title));
  v.behavior().flag = std::move(isOn);
  return v;
}

View Toggle(View label, Binding<bool> isOn) {
  View v = node(Kind::toggle, {}, {std::move(label)});
  v.behavior().flag = std::move(isOn);
  return v;
}

// The node's text is the placeholder, not what was typed; the typed text is reached only through
// the binding. TestHost::type finds a field by this placeholder.
View TextField(std::string placeholder, Binding<std::string> text) {
  View v = node(Kind::textField, std::move(placeholder));
  v.behavior().text = std::move(text);
  return v;
}

View SecureField(std::string placeholder, Binding<std::string> text) {
  View v = node(Kind::secureField, std::move(placeholder));
  v.behavior().text = std::move(text);
  return v;
}

// The range and step are stored for the reader; the value is not clamped here, so a binding
// outside the range stays as it is.
View Slider(Binding<double> value, double lower, double upper, double step,
            std::function<void(bool)> onEditingChanged) {
  View v(Kind::slider);
  auto& b = v.behavior();
  b.number = std::move(value);
  b.lower = lower;
  b.upper = upper;
  b.step = step;
  b.editingChanged = std::move(onEditingChanged);
  return v;
}

// `value` is copied into the closures as well as the behavior, so it must not be moved before they
// are made. They read the binding when called, so repeated steps build on each other.
View Stepper(std::string title, Binding<double> value, double lower, double upper, double step) {
  View v = node(Kind::stepper, std::move(title));
  auto& b = v.behavior();
  b.number = value;
  b.lower = lower;
  b.upper = upper;
  b.step = step;
  // Stops at the limit instead of refusing the step: with upper 10 and step 3, a value of 9 goes
  // to min(10, 12) = 10. Going down with lower 0, a value of 2 goes to max(0, -1) = 0.
  b.increment = [value, upper, step] { value.set(std::min(upper, value.get() + step)); };
  b.decrement = [value, lower, step] { value.set(std::max(lower, value.get() - step)); };
  return v;
}

// Here no number or range is stored, so any limit has to be kept by the two functions themselves.
View Stepper(std::string title, std::function<void()> onIncrement,
             std::function<void()> onDecrement) {
  View v = node(Kind::stepper, std::move(title));
  auto& b = v.behavior();
  b.increment = std::move(onIncrement);
  b.decrement = std::move(onDecrement);
  return v;
}

// With no \"value\" attribute, this is told apart from a bar that stands at 0.
View ProgressView() { return View(Kind::progress); }

View ProgressView(double value, double total) { return ProgressView({}, value, total); }

View ProgressView(std::string label, double value, double total) {
  View v = node(Kind::progress, std::move(label));
  v.attr("value", value);
  v.attr("total", total);
  return v;
}

View Gauge(double value, double lower, double upper, View label) {
  View v = node(Kind::gauge, {}, {std::move(label)});
  v.attr("value", value);
  v.attr("lower", lower);
  v.attr("upper", upper);
  return v;
}

View LabeledContent(std::string title, std::string value) {
  return LabeledContent(std::move(title), Text(std::move(value)));
}

View LabeledContent(std::string title, View value) {
  return node(Kind::labeledContent, std::move(title), {std::move(value)});
}

View VStack(std::vector<View> children) {
  return stack(Kind::vstack, Align::center, std::nullopt, std::move(children));
}
View VStack(std::string alignment, std::optional<double> spacing, std::vector<View> children) {
  return stack(Kind::vstack, std::move(alignment), spacing, std::move(children));
}
View HStack(std::vector<View> children) {
  return stack(Kind::hstack, Align::center, std::nullopt, std::move(children));
}
View HStack(std::string alignment, std::optional<double> spacing, std::vector<View> children) {
  return stack(Kind::hstack, std::move(alignment), spacing, std::move(children));
}
View ZStack(std::vector<View> children) {
  return stack(Kind::zstack, Align::center, std::nullopt, std::move(children));
}
View ZStack(std::string alignment, std::vector<View> children) {
  return stack(Kind::zstack, std::move(alignment), std::nullopt, std::move(children));
}

View Spacer(std::optional<double> minLength) {
  View v(Kind::spacer);
  if (minLength) v.attr("minLength", *minLength);
  return v;
}

View Divider() { return View(Kind::divider); }

// The candidates are in order of preference: TestHost::walk takes the first as the one that shows.
View ViewThatFits(std::vector<View> candidates) { return ViewThatFits("both", std::move(candidates)); }
View ViewThatFits(std::string axes, std::vector<View> candidates) {
  return node(Kind::viewThatFits, {}, std::move(candidates)).attr("axes", std::move(axes));
}

View Grid(std::string alignment, std::optional<double> horizontalSpacing,
          std::optional<double> verticalSpacing, std::vector<View> rows) {
  View v = node(Kind::grid, {}, std::move(rows));
  v.attr("alignment", std::move(alignment));
  if (horizontalSpacing) v.attr("horizontalSpacing", *horizontalSpacing);
  if (verticalSpacing) v.attr("verticalSpacing", *verticalSpacing);
  return v;
}

View GridRow(std::vector<View> cells) { return node(Kind::gridRow, {}, std::move(cells)); }

GridItem GridItem::flexible(double minimum, double maximum) {
  return GridItem{"flexible", minimum, maximum, std::nullopt, {}};
}
GridItem GridItem::adaptive(double minimum, double maximum) {
  return GridItem{"adaptive", minimum, maximum, std::nullopt, {}};
}
// Minimum and maximum are the same size, which is why LazyVGrid leaves the maximum out for fixed
// columns.
GridItem GridItem::fixed(double size) { return GridItem{"fixed", size, size, std::nullopt, {}}; }

// Columns are stored as text, in whole points: flexible from 100 without a limit gives
// \"flexible(100)\", adaptive from 80 to 120 gives \"adaptive(80...120)\", and fixed at 44 with a
// spacing of 8 gives \"fixed(44) spacing 8\". A reader has to parse this form, so changing it
// means changing the reader too.
View LazyVGrid(std::vector<GridItem> columns, std::string alignment,
               std::optional<double> spacing, std::vector<View> cells) {
  View v = stack(Kind::lazyVGrid, std::move(alignment), spacing, std::move(cells));
  std::vector<std::string> described;
  for (const GridItem& c : columns) {
    std::string s = c.size + "(" + std::to_string(static_cast<long long>(c.minimum));
    // An infinite maximum must not reach the cast below, as converting infinity to an integer is
    // undefined.
    if (c.maximum != infinity && c.size != "fixed")
      s += "..." + std::to_string(static_cast<long long>(c.maximum));
    s += ")";
    if (c.spacing) s += " spacing " + std::to_string(static_cast<long long>(*c.spacing));
    if (!c.alignment.empty()) s += " " + c.alignment;
    described.push_back(std::move(s));
  }
  v.attr("columns", std::move(described));
  return v;
}

View ScrollView(std::vector<View> children, std::string axis, bool showsIndicators) {
  View v = node(Kind::scrollView, {}, std::move(children));
  v.attr("axis", std::move(axis));
  v.attr("showsIndicators", showsIndicators);
  return v;
}

// Only stores the function. The content does not exist until a reader calls it with a proxy, so
// the node has no children at this point.
View ScrollViewReader(std::function<View(const ScrollProxy&)> content) {
  View v(Kind::scrollReader);
  v.behavior().scrollReader = std::move(content);
  return v;
}

View List(std::vector<View> children) { return node(Kind::list, {}, std::move(children)); }

// An empty string becomes an empty view, which the overload below then leaves out, so no blank
// header or footer text is made.
View Section(std::string header, std::vector<View> children, std::string footer) {
  return Section(header.empty() ? View() : Text(std::move(header)), std::move(children),
                 footer.empty() ? View() : Text(std::move(footer)));
}

View Section(View header, std::vector<View> children, View footer) {
  View v = node(Kind::section, {}, std::move(children));
  if (!header.isEmpty()) v.attr("header", std::move(header));
  if (!footer.isEmpty()) v.attr("footer", std::move(footer));
  return v;
}

View Form(std::vector<View> children) { return node(Kind::form, {}, std::move(children)); }
// The root is the only child here. TestHost::walk takes the last child as the page on screen, so
// code that adds pages has to put them after the root.
View NavigationStack(View root) { return node(Kind::navigationStack, {}, {std::move(root)}); }

View NavigationStack(Binding<NavigationPath> path, View root) {
  View v = NavigationStack(std::move(root));
  v.behavior().path = std::move(path);
  return v;
}

View Menu(std::string title, std::vector<View> items) {
  return node(Kind::menu, std::move(title), std::move(items));
}

// The children of a menu are its items, so the label is held in an attribute; as a child it would
// be taken for one more item. Button, which has no items, keeps its label as a child.
View Menu(View label, std::vector<View> items) {
  View v = node(Kind::menu, {}, std::move(items));
  v.attr("label", std::move(label));
  return v;
}

// \"shareKind\" tells a reader which of the two forms it has: text is held whole in \"item\",
// while a file has its name and type in attributes and its bytes in the behavior.
View ShareLink(std::string text, std::string previewTitle, View label) {
  View v = node(Kind::shareLink, std::move(previewTitle));
  v.attr("item", std::move(text));
  v.attr("shareKind", std::string("text"));
  if (!label.isEmpty()) v.attr("label", std::move(label));
  return v;
}

View ShareLink(ShareFile file, std::string previewTitle, View label) {
  View v = node(Kind::shareLink, std::move(previewTitle));
  v.attr("fileName", std::move(file.name));
  v.attr("fileType", std::move(file.type));
  v.attr("shareKind", std::string("file"));
  v.behavior().bytes = std::move(file.bytes);
  if (!label.isEmpty()) v.attr("label", std::move(label));
  return v;
}

View Link(std::string title, std::string url) {
  // The closure takes its own copy of the address before the next line moves `url` away; in the
  // other order the button would open an emptied string. Apart from the \"url\" attribute, a link
  // is an ordinary button.
  View v = Button(std::move(title), [url] { platform::URLOpener::shared().open(url); });
  v.attr("url", std::move(url));
  return v;
}

View ContentUnavailable(std::string title, std::string symbol, std::string description) {
  View v = node(Kind::contentUnavailable, std::move(title));
  v.edit().symbol = std::move(symbol);
  if (!description.empty()) v.attr("description", std::move(description));
  return v;
}

View ContentUnavailable(std::string title, std::string symbol, std::string description,
                        std::vector<View> actions) {
  View v = ContentUnavailable(std::move(title), std::move(symbol), std::move(description));
  v.edit().children = std::move(actions);
  return v;
}

// The children are in the node whether or not the group is open, so a reader has to look at the
// flag to decide what shows. The action reads the binding when it is called, so each call flips
// the present state.
View DisclosureGroup(std::string title, Binding<bool> isExpanded, std::vector<View> children) {
  View v = node(Kind::disclosureGroup, std::move(title), std::move(children));
  auto& b = v.behavior();
  b.flag = isExpanded;
  b.action = [isExpanded] { isExpanded.set(!isExpanded.get()); };
  return v;
}

View WebView(std::string page) {
  View v(Kind::webView);
  v.attr("page", std::move(page));
  return v;
}

View VideoPlayer(std::string path) {
  View v(Kind::videoPlayer);
  v.attr("file", std::move(path));
  return v;
}

// The player must not be null, as it is asked for its file at once. \"playing\" records the state
// at build time; the present state comes from the binding below.
View VideoPlayer(std::shared_ptr<platform::MediaPlayer> player) {
  View v = VideoPlayer(player->file());
  v.attr("playing", player->isPlaying());
  // The text binding serves as a remote control: reading it gives \"playing\" or \"paused\",
  // writing either of these starts or pauses the player, and any other text is ignored. Both
  // closures hold the shared pointer, so the player lives at least as long as they do.
  v.behavior().text = Binding<std::string>([player] { return std::string(player->isPlaying() ? "playing" : "paused"); },
                                           [player](std::string state) {
                                             if (state == "playing") player->play();
                                             else if (state == "paused") player->pause();
                                           });
  return v;
}

View ToolbarItem(std::string placement, View content) {
  View v = node(Kind::toolbarItem, {}, {std::move(content)});
  v.attr("placement", std::move(placement));
  return v;
}

namespace {
// The shapes share one Kind and differ by this attribute, so adding a shape needs no new Kind.
View shape(std::string name) {
  View v(Kind::shape);
  v.attr("shape", std::move(name));
  return v;
}
}  // namespace

View Rectangle() { return shape("rectangle"); }
View RoundedRectangle(double cornerRadius, bool continuous) {
  View v = shape("roundedRectangle");
  v.attr("cornerRadius", cornerRadius);
  v.attr("continuous", continuous);
  return v;
}
View Capsule() { return shape("capsule"); }
View Circle() { return shape("circle"); }
View Arc(double startDegrees, double endDegrees) {
  View v = shape("arc");
  v.attr("startAngle", startDegrees);
  v.attr("endAngle", endDegrees);
  return v;
}
// Points become text with the six decimals of std::to_string: (1, 0.5) is stored as
// \"1.000000,0.500000\". MapPolyline uses the name \"points\" too, but with a shared list of
// coordinates, so look at the kind of node before choosing between strings() and points().
View Path(std::vector<std::pair<double, double>> points, bool closed) {
  View v = shape("path");
  std::vector<std::string> described;
  for (auto [x, y] : points)
    described.push_back(std::to_string(x) + "," + std::to_string(y));
  v.attr("points", std::move(described));
  v.attr("closed", closed);
  return v;
}

View EnvironmentReader(std::function<View(const Environment&)> content) {
  View v(Kind::environmentReader);
  v.behavior().environmentReader = std::move(content);
  return v;
}

View Tab(std::string title, std::string symbol, View content) {
  View v = node(Kind::tab, std::move(title), {std::move(content)});
  v.edit().symbol = std::move(symbol);
  return v;
}

View TabView(std::vector<View> tabs) { return node(Kind::tabView, {}, std::move(tabs)); }

namespace detail {

// Builds a control that chooses one of several tagged options. The options are flattened first,
// then their tags are collected into a list that runs parallel to them, so position i means the
// same in the children, in the tags and in the event that picks one.
View choiceNode(Kind kind, std::string title, std::vector<View> options,
                std::function<int(const std::vector<AnyKey>&)> selected,
                std::function<void(const AnyKey&)> choose) {
  // Options given through ForEach arrive in groups; the choices are their members.
  std::vector<View> flat;
  // Options {A, group of B and C, empty} become {A, B, C}. Groups are opened one level deep, and
  // empty views given directly are dropped so that they take up no position.
  for (View& o : options) {
    if (o.node().kind == Kind::group) {
      for (const View& c : o.node().children) flat.push_back(c);
    } else if (!o.isEmpty()) {
      flat.push_back(std::move(o));
    }
  }
  std::vector<AnyKey> tags;
  for (const View& o : flat) {
    const auto& b = o.node().behavior;
    // An option without a tag gets a default key instead of being skipped; skipping it would shift
    // the tags after it against their options.
    tags.push_back(b && b->tag ? *b->tag : AnyKey());
  }
  // `flat` is moved away here, so the tags have to be collected before this line.
  View v = node(kind, std::move(title), std::move(flat));
  auto& b = v.behavior();
  // Worked out once, from the state at build time; a new choice shows only when the view is built
  // again.
  b.selected = selected(tags);
  // The index comes from an event, so it is checked before use: with three tags, -1 and 3 do
  // nothing. The closure has its own copy of the tags and does not depend on the node.
  b.select = [tags, choose = std::move(choose)](int i) {
    if (i >= 0 && static_cast<std::size_t>(i) < tags.size()) choose(tags[i]);
  };
  return v;
}

// The value is only carried, with its type erased; no page is built here.
View link(std::any value, View label) {
  View v = node(Kind::navigationLink, {}, {std::move(label)});
  v.behavior().navigationValue = std::move(value);
  return v;
}

}  // namespace detail

// ----- Charts -----

namespace {
// Writes a value and its label under names made from the axis: for \"x\", a label of \"Day\" goes
// to \"xLabel\" and the value to \"x\". The value keeps its type, number or category, so a reader
// of \"x\" has to try both.
void plot(View& v, const char* axis, const Plot& p) {
  v.attr(std::string(axis) + "Label", p.label);
  if (const double* d = std::get_if<double>(&p.value)) {
    v.attr(axis, *d);
  } else {
    v.attr(axis, std::get<std::string>(p.value));
  }
}

View mark(const char* kind, const Plot& x, const Plot& y) {
  View v(Kind::chartMark);
  v.attr("mark", kind);
  plot(v, "x", x);
  plot(v, "y", y);
  return v;
}
}  // namespace

View Chart(std::vector<View> marks) { return node(Kind::chart, {}, std::move(marks)); }
View BarMark(Plot x, Plot y) { return mark("bar", x, y); }
View LineMark(Plot x, Plot y) { return mark("line", x, y); }
View PointMark(Plot x, Plot y) { return mark("point", x, y); }
View AreaMark(Plot x, Plot y) { return mark("area", x, y); }
// The start goes into the usual \"y\" and the end into \"y2\", so the presence of \"y2\" tells a
// band from a plain area.
View AreaMark(Plot x, Plot yStart, Plot yEnd) {
  View v = mark("area", x, yStart);
  plot(v, "y2", yEnd);
  return v;
}
View RuleMark(Plot value, bool horizontal) {
  View v(Kind::chartMark);
  v.attr("mark", "rule");
  // A horizontal rule lies at one y value and a vertical one at one x value, so just that axis is
  // written, and the missing one tells a reader the direction.
  plot(v, horizontal ? "y" : "x", value);
  return v;
}
View SectorMark(Plot angle, double innerRadiusRatio, double angularInset) {
  View v(Kind::chartMark);
  v.attr("mark", "sector");
  plot(v, "angle", angle);
  v.attr("innerRadius", innerRadiusRatio);
  v.attr("angularInset", angularInset);
  return v;
}

// ----- Maps -----

namespace {
// Latitude comes first. Six decimals of a degree are about 0.1 m of latitude. The longest valid
// pair, such as \"-90.000000,-180.000000\", has 22 characters and fits the buffer easily; snprintf
// would cut anything longer.
std::string coordinate(Coordinate c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f,%.6f", c.latitude, c.longitude);
  return buf;
}
}  // namespace

// The attributes are a snapshot of the camera, while the behavior keeps the binding itself. Moves
// made by a person come back through mapMoved, not by changing these attributes.
View Map(Binding<MapCamera> camera, std::vector<View> content, std::string follow) {
  View v = node(Kind::map, {}, std::move(content));
  MapCamera cam = camera.get();
  v.attr("center", coordinate(cam.center));
  v.attr("distance", cam.distance);
  v.attr("heading", cam.heading);
  v.attr("pitch", cam.pitch);
  v.attr("follow", std::move(follow));
  v.behavior().mapMoved = [camera](Coordinate center, double distance) {
    // Reads the camera again instead of reusing `cam`, so a heading or pitch set since the build
    // is kept and only the centre and distance change.
    MapCamera moved = camera.get();
    moved.center = center;
    moved.distance = distance;
    camera.set(moved);
  };
  return v;
}

View MapPolyline(std::vector<Coordinate> coordinates) {
  return MapPolyline(std::make_shared<const std::vector<Coordinate>>(std::move(coordinates)));
}

// Takes a list that is already shared, so views built again and again over one long track can
// refer to the same points without copying them.
View MapPolyline(SharedPoints points) {
  View v(Kind::mapContent);
  v.attr("content", "polyline");
  // A null pointer becomes an empty list, so Node::points gives a list with no points for a
  // polyline, and null keeps its meaning of no such attribute.
  v.attr("points", points ? std::move(points) : std::make_shared<const std::vector<Coordinate>>());
  return v;
}

View Marker(std::string title, std::string symbol, Coordinate at) {
  View v = node(Kind::mapContent, std::move(title));
  v.edit().symbol = std::move(symbol);
  v.attr("content", "marker");
  v.attr("at", coordinate(at));
  return v;
}

View MapAnnotation(std::string title, Coordinate at, View content) {
  View v = node(Kind::mapContent, std::move(title), {std::move(content)});
  v.attr("content", "annotation");
  v.attr("at", coordinate(at));
  return v;
}

View UserAnnotation() {
  View v(Kind::mapContent);
  v.attr("content", "userLocation");
  return v;
}

View UserAnnotation(Coordinate at, std::optional<double> heading) {
  View v = UserAnnotation();
  v.attr("at", coordinate(at));
  // A heading of 0 is a real direction, so an unknown one is left out instead of being written as
  // 0.
  if (heading) v.attr("heading", *heading);
  return v;
}

}  // namespace platform::ui
