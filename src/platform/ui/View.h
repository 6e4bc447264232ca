#pragma once
// The view tree. A view is a value: a node of a kind with its text, properties and modifiers
// (recorded in the order applied), children, and behaviour (actions, bindings, presentations
// and lifetime hooks that ui::Host realises). Screens build a fresh tree in body() every time.
//
// Modifiers apply to the value they are called on and return it, so they chain:
//   ui::Text("Driving").font(ui::Font::caption).weight(ui::Weight::semibold)
// A node shared by two view values is copied before it is changed.
#include "platform/Async.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ImageBytes.h"
#include "platform/ui/Style.h"

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

namespace platform {
class MediaPlayer;
}

namespace platform::ui {

struct Node;
struct Behavior;
struct AxisMark;
struct SeriesStyle;
struct Environment;
class Screen;
class ScrollProxy;
struct LazyRows;  // LazyStack.h
struct LazyRuns;  // LazyStack.h

enum class Kind {
  empty, group, text, label, image, button, toggle, textField, secureField, picker, stepper,
  slider, progress, gauge, labeledContent, vstack, hstack, zstack, spacer, divider, grid,
  gridRow, lazyVGrid, lazyVStack, scrollView, scrollReader, list, section, form, navigationStack,
  navigationLink, menu, shareLink, contentUnavailable, disclosureGroup, shape, chart,
  chartMark, map, mapContent, webView, videoPlayer, tabView, tab, toolbarItem, screen,
  environmentReader, viewThatFits,
  // Produced by the host when it resolves the window:
  window, sheet, fullScreenCover, alert, confirmationDialog,
};
const char* kindName(Kind kind);

enum class Role { none, destructive, cancel };

struct Coordinate {
  double latitude = 0, longitude = 0;
  bool operator==(const Coordinate&) const = default;
};

// Where a scroll view stands: how far it is scrolled, and the heights of what shows and of
// all its content.
struct ScrollGeometry {
  double contentOffset = 0;
  double visibleHeight = 0;
  double contentHeight = 0;
  bool operator==(const ScrollGeometry&) const = default;
};

// A vertical drag on a view: how far the pointer went (positive downward), where it would come to
// rest from its release speed, and the height of the space the dragged view's owner lays out in
// (0 when the renderer does not know it).
struct DragValue {
  double translation = 0;
  double predictedEndTranslation = 0;
  double spaceHeight = 0;
  bool operator==(const DragValue&) const = default;
};

// A tap on a map: the coordinate under it and, when the renderer can tell, the coordinate of the
// point `kMapTapToleranceOffset` points to its right (what a finger's width measures there).
struct MapTap {
  Coordinate at;
  std::optional<Coordinate> right;
};
inline constexpr double kMapTapToleranceOffset = 22;

// A type-erased, comparable value: tags, task ids, onChange values, sheet items.
class AnyKey {
 public:
  AnyKey() = default;
  template <class T>
  static AnyKey of(T value) {
    AnyKey k;
    k.value_ = std::make_shared<const T>(std::move(value));
    k.type_ = &typeid(T);
    k.equal_ = [](const void* a, const void* b) {
      if constexpr (Comparable<T>::value) {
        return *static_cast<const T*>(a) == *static_cast<const T*>(b);
      } else {
        return a == b;
      }
    };
    return k;
  }
  template <class T>
  const T* as() const {
    return type_ && *type_ == typeid(T) ? static_cast<const T*>(value_.get()) : nullptr;
  }
  bool empty() const { return !value_; }
  bool operator==(const AnyKey& o) const {
    if (!value_ || !o.value_) return !value_ && !o.value_;
    return *type_ == *o.type_ && equal_(value_.get(), o.value_.get());
  }

 private:
  std::shared_ptr<const void> value_;
  const std::type_info* type_ = nullptr;
  bool (*equal_)(const void*, const void*) = nullptr;
};

// The text key of a value: ForEach ids and sheet item identity. Strings and numbers as
// written; records by their `id` member.
template <class T>
std::string keyString(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(v);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (requires { v.id(); }) {
    return keyString(v.id());
  } else if constexpr (requires { v.id; }) {
    return keyString(v.id);
  } else {
    static_assert(sizeof(T) == 0, "give this value a key function");
  }
}

class View {
 public:
  View();  // the empty view: takes no space, shows nothing
  explicit View(std::shared_ptr<Node> node);
  explicit View(Kind kind);

  const Node& node() const { return *node_; }
  // The node for changing; copied first when another view value shares it.
  Node& edit();
  Behavior& behavior();
  bool isEmpty() const;

  // Identity: the id events and tests name this node by (else its path in the tree).
  View id(std::string id);

  // Look, recorded in the order applied.
  View attr(std::string name, struct AttrValueBox value);
  View font(Font f);
  View weight(std::string w);
  View design(std::string d);
  View monospacedDigit();
  View foregroundStyle(Paint p);
  View tint(Paint p);
  View background(Paint p);
  View background(Paint p, View shape);  // the shape filled with p
  View background(View v, std::string alignment = Align::center);
  View overlay(View v, std::string alignment = Align::center);
  View padding(double length = 16);
  View padding(unsigned edges, double length);
  View frame(Frame f);
  View frame(double width, double height, std::string alignment = Align::center);
  View aspectRatio(double ratio, std::string contentMode = "fit");
  View cornerRadius(double r);
  View clipShape(View shape);
  View contentShape(View shape);
  View opacity(double o);
  View shadow(Shadow s);
  View lineLimit(int n);
  View minimumScaleFactor(double f);
  View textCase(std::string c);  // uppercase, lowercase
  View tracking(double t);
  View multilineTextAlignment(std::string a);
  View disabled(bool d = true);
  View hidden(bool h = true);
  View resizable();
  View scaledToFit();
  View scaledToFill();
  View ignoresSafeArea();
  View fixedSize();
  View offset(double x, double y);
  View zIndex(double z);
  View badge(std::string b);
  View accessibilityLabel(std::string s);
  View accessibilityHint(std::string s);
  // What a screen reader says a control's value is: the text that shows it ("65 %"), where the
  // control's number alone would lose its unit.
  View accessibilityValue(std::string s);
  View accessibilityIdentifier(std::string s);
  View accessibilityElement(std::string children);  // ignore, combine, contain
  // header: the text heads what follows; selected: the one of its kind in use now (a rail's
  // current window); button: a view a tap acts on.
  View accessibilityAddTraits(std::string trait);
  // A heading at `level` (1 for what heads a whole screen that shows no navigation bar's title),
  // as the header trait with its level.
  View accessibilityHeading(int level);
  // A screen reader announces the view's text when it appears and whenever it changes, as the
  // phone's posted announcement does (a transient message).
  View accessibilityAnnouncement();
  View help(std::string text);  // what the pointer shows over the view (a tooltip)
  View animation(std::string a);
  View transition(std::string t);
  View contentTransition(std::string t);
  View symbolEffect(std::string e);
  View sensoryFeedback(std::string f);
  // Feedback when `trigger` differs from its value at the previous render: `feedback(old, now)`
  // names it ("success", "warning", ...) or gives none. The phone plays it; here it is only
  // recorded (playedFeedback()).
  template <class T>
  View sensoryFeedback(T trigger,
                       std::function<std::optional<std::string>(const T& old, const T& now)> feedback) {
    return onChange(std::move(trigger),
                    std::function<void(const T&, const T&)>(
                        [feedback = std::move(feedback)](const T& old, const T& now) {
                          if (auto name = feedback(old, now)) recordFeedback(std::move(*name));
                        }));
  }
  View buttonStyle(std::string s);  // plain, borderless, bordered, borderedProminent, glass
  View buttonBorderShape(std::string s);
  View pickerStyle(std::string s);  // inline, menu, segmented
  View progressViewStyle(std::string s);  // linear, circular
  View toggleStyle(std::string s);
  View labelStyle(std::string s);
  View listStyle(std::string s);  // plain, insetGrouped
  View controlSize(std::string s);
  View keyboardType(std::string k);  // numberPad, decimalPad, phonePad, emailAddress, URL
  View textInputAutocapitalization(std::string a);
  View autocorrectionDisabled(bool d = true);
  View textSelection(bool enabled = true);
  View labelsHidden();
  View scrollContentBackground(std::string visibility);  // hidden
  View listRowBackground(View v);
  // The room around a list row's content (the list's own is 11 above and below, 16 at the sides).
  View listRowInsets(Insets insets);
  View navigationTitle(std::string title);
  View navigationSubtitle(std::string subtitle);
  View navigationBarTitleDisplayMode(std::string mode);  // inline, large
  View navigationBarHidden(bool hidden = true);
  // The tab bar of the enclosing tab view while this view shows: hidden, visible, automatic.
  View tabBarVisibility(std::string visibility);
  // On a tab view: a bar docked above its tab bar (a status strip that a tap may act on).
  View tabViewBottomAccessory(View content);
  // On a list, form or scroll view: its rows keep to a readable column (672 points) on a wide
  // window, with the usual margins on a narrow one.
  View readableWidth();
  View presentationDetents(std::vector<std::string> detents);
  View interactiveDismissDisabled(bool d = true);
  // Shapes.
  View fill(Paint p);
  View stroke(Paint p, double lineWidth = 1);
  View strokeBorder(Paint p, double lineWidth = 1);
  View trim(double from, double to);
  View lineCap(std::string cap);  // of a stroke: butt (the default), round

  // Behaviour.
  View onTapGesture(std::function<void()> action);
  // A vertical drag that starts once the pointer moved `minimumDistance` points: `changed` while
  // it runs, `ended` once on release.
  View onDrag(std::function<void(const DragValue&)> changed, std::function<void(const DragValue&)> ended,
              double minimumDistance = 10);
  View onSubmit(std::function<void()> action);
  // "defaultAction": Return in a field of the sheet the button is in (one without a submit
  // action of its own) taps it, unless it is disabled.
  View keyboardShortcut(std::string action);
  View focused(Binding<bool> focus);
  View tag(AnyKey value);
  template <class T>
  View tag(T value) {
    return tag(AnyKey::of(std::move(value)));
  }
  View contextMenu(std::vector<View> items);
  View swipeActions(std::vector<View> buttons, std::string edge = "trailing",
                    bool allowsFullSwipe = true);
  View toolbar(std::vector<View> items);  // ToolbarItem(...) values
  View refreshable(std::function<Async<void>()> action);
  // Called when the scroll view's geometry changes (the renderer reports it).
  View onScrollGeometryChange(std::function<void(const ScrollGeometry&)> action);
  View searchable(Binding<std::string> text, std::string prompt = {});
  View onAppear(std::function<void()> action);
  View onDisappear(std::function<void()> action);
  // Runs while the node is shown; cancelled when it leaves.
  View task(std::function<Async<void>()> work);
  // Also cancelled and started again when `id` changes.
  template <class K>
  View task(K id, std::function<Async<void>()> work) {
    return taskWithId(AnyKey::of(std::move(id)), std::move(work));
  }
  // Runs when `value` differs from the value seen at the previous render; for the first value
  // only when `initial`.
  template <class T>
  View onChange(T value, std::function<void(const T& old, const T& now)> action,
                bool initial = false) {
    return onChangeErased(AnyKey::of(std::move(value)), initial,
                          [action = std::move(action)](const AnyKey& o, const AnyKey& n) {
                            action(*o.as<T>(), *n.as<T>());
                          });
  }
  template <class T>
  View onChange(T value, std::function<void()> action, bool initial = false) {
    return onChangeErased(AnyKey::of(std::move(value)), initial,
                          [action = std::move(action)](const AnyKey&, const AnyKey&) { action(); });
  }
  template <class T>
  View navigationDestination(std::function<View(const T&)> make) {
    return destination(&typeid(T), [make = std::move(make)](const std::any& v) {
      return make(std::any_cast<const T&>(v));
    });
  }

  // Presentations. Dismissing (a swipe, a button of an alert, the environment's dismiss)
  // writes false / nullopt back through the binding.
  View sheet(Binding<bool> isPresented, std::function<View()> content,
             std::function<void()> onDismiss = {});
  template <class T>
  View sheet(Binding<std::optional<T>> item, std::function<View(const T&)> content,
             std::function<void()> onDismiss = {}) {
    return itemPresentation(PresentationKind::sheet, item, std::move(content), std::move(onDismiss));
  }
  View fullScreenCover(Binding<bool> isPresented, std::function<View()> content,
                       std::function<void()> onDismiss = {});
  template <class T>
  View fullScreenCover(Binding<std::optional<T>> item, std::function<View(const T&)> content) {
    return itemPresentation(PresentationKind::fullScreenCover, item, std::move(content), {});
  }
  // Actions are Buttons (and TextFields); any button closes the alert.
  View alert(std::string title, Binding<bool> isPresented, std::vector<View> actions,
             View message = View());
  template <class T>
  View alert(std::string title, Binding<std::optional<T>> item,
             std::function<std::vector<View>(const T&)> actions,
             std::function<View(const T&)> message = {}) {
    return itemDialog(PresentationKind::alert, std::move(title), true, item, std::move(actions),
                      std::move(message));
  }
  View confirmationDialog(std::string title, Binding<bool> isPresented, bool titleVisible,
                          std::vector<View> actions, View message = View());
  template <class T>
  View confirmationDialog(std::string title, Binding<std::optional<T>> item, bool titleVisible,
                          std::function<std::vector<View>(const T&)> actions,
                          std::function<View(const T&)> message = {}) {
    return itemDialog(PresentationKind::confirmationDialog, std::move(title), titleVisible, item,
                      std::move(actions), std::move(message));
  }

  // Charts (see Chart.h): on a chart, its axes, domains and selection; on a mark, its
  // series, annotation and drawing details.
  View chartXAxis(std::string description);  // "hidden", "automatic", or what the marks are
  View chartYAxis(std::string description);
  View chartXScale(double lower, double upper);
  View chartYScale(double lower, double upper);
  View chartXScale(std::vector<std::string> categories);
  View chartLegend(std::string visibility);
  View chartXSelection(Binding<std::optional<double>> selection);
  View chartXSelection(Binding<std::optional<std::string>> selection);
  View chartXAxisMarks(const std::vector<AxisMark>& marks);  // explicit marks with labels
  View chartYAxisMarks(const std::vector<AxisMark>& marks);
  View chartYAxisLabel(std::string title);                        // the y axis's title
  View chartXAxisLabel(std::string title);                        // the x axis's title
  View chartForegroundStyleScale(const std::vector<SeriesStyle>& scale);  // a colour per series
  View foregroundStyleBy(std::string series);  // groups marks into a series
  View annotation(View content, std::string position = Align::top);
  View interpolation(std::string method);       // linear, catmullRom, monotone, stepStart...
  View lineWidth(double width);
  View symbol(std::string shape);
  // Maps (see Map.h): a tap on the map reports the coordinate under it.
  View onMapTap(std::function<void(Coordinate)> action);
  View onMapTap(std::function<void(const MapTap&)> action);
  View mapStyle(std::string style);
  // Draws the map live (pan, zoom, tiles) with tiles from an http(s) URL template with {z}, {x}
  // and {y}; an empty template draws it live on a plain ground. Without it a map is a still
  // picture of its content.
  View mapTiles(std::string urlTemplate);

  enum class PresentationKind { sheet, fullScreenCover, alert, confirmationDialog };

 private:
  View set(std::string name, struct AttrValueBox value);
  View taskWithId(AnyKey id, std::function<Async<void>()> work);
  View onChangeErased(AnyKey value, bool initial,
                      std::function<void(const AnyKey&, const AnyKey&)> action);
  View destination(const std::type_info* type, std::function<View(const std::any&)> make);
  View present(PresentationKind kind, std::string title, bool titleVisible,
               std::function<bool()> isPresented, std::function<std::string()> key,
               std::function<void()> dismiss, std::function<View()> content,
               std::function<View()> message, std::function<void()> onDismiss,
               std::function<std::function<void()>()> reopen = {});

  template <class T, class Make>
  View itemPresentation(PresentationKind kind, Binding<std::optional<T>> item, Make content,
                        std::function<void()> onDismiss) {
    return present(
        kind, {}, true, [item] { return item.get().has_value(); },
        [item] {
          auto v = item.get();
          return v ? keyString(*v) : std::string();
        },
        [item] { item.set(std::nullopt); },
        [item, content = std::move(content)] {
          auto v = item.get();
          return v ? content(*v) : View();
        },
        {}, std::move(onDismiss), [item]() -> std::function<void()> {
          return [item, v = item.get()] { item.set(v); };
        });
  }
  template <class T>
  View itemDialog(PresentationKind kind, std::string title, bool titleVisible,
                  Binding<std::optional<T>> item,
                  std::function<std::vector<View>(const T&)> actions,
                  std::function<View(const T&)> message) {
    return present(
        kind, std::move(title), titleVisible, [item] { return item.get().has_value(); },
        [] { return std::string(); }, [item] { item.set(std::nullopt); },
        [item, actions = std::move(actions)] {
          auto v = item.get();
          return v ? groupOf(actions(*v)) : View();
        },
        [item, message = std::move(message)] {
          auto v = item.get();
          return v && message ? message(*v) : View();
        },
        {});
  }
  static View groupOf(std::vector<View> children);
  static void recordFeedback(std::string name);

  std::shared_ptr<Node> node_;
};

// The sensory feedback played on this thread so far, oldest first (the last 100).
const std::vector<std::string>& playedFeedback();
void clearPlayedFeedback();

// A line's points, which many nodes and renders share (a long route's), copied with its node
// for nothing.
using SharedPoints = std::shared_ptr<const std::vector<Coordinate>>;

using AttrValue = std::variant<std::monostate, bool, double, std::string, Color, Paint, Font,
                               Insets, Frame, Shadow, View, std::vector<std::string>, SharedPoints,
                               std::shared_ptr<const LazyRuns>>;

// Lets modifiers take any AttrValue alternative (and ints, C strings) without ambiguity.
struct AttrValueBox {
  AttrValue value;
  template <class T>
    requires std::constructible_from<AttrValue, T>
  AttrValueBox(T v) : value(std::move(v)) {}  // NOLINT
  AttrValueBox(int v) : value(static_cast<double>(v)) {}  // NOLINT
  AttrValueBox(const char* v) : value(std::string(v)) {}  // NOLINT
};

struct Attr {
  std::string name;
  AttrValue value;
};

// Lets a ScrollViewReader's content ask its scroll view to bring a node into view.
class ScrollProxy {
 public:
  ScrollProxy() = default;
  explicit ScrollProxy(std::function<void(std::string, std::string)> scroll)
      : scroll_(std::move(scroll)) {}
  // Brings the node with explicit id `id` into view; anchor "" (nearest), top, bottom, center.
  void scrollTo(std::string id, std::string anchor = {}) const {
    if (scroll_) scroll_(std::move(id), std::move(anchor));
  }

 private:
  std::function<void(std::string, std::string)> scroll_;
};

struct Presentation {
  View::PresentationKind kind = View::PresentationKind::sheet;
  std::string title;
  bool titleVisible = true;
  std::function<bool()> isPresented;
  std::function<std::string()> key;  // identity of the presented item; a new key replaces it
  std::function<void()> dismiss;
  std::function<View()> content;  // sheet content, or the alert's actions as a group
  std::function<View()> message;
  std::function<void()> onDismiss;
  // While presented: what presents it again as it is now (the browser's Forward after Back).
  std::function<std::function<void()>()> reopen;
};

struct ViewTask {
  std::shared_ptr<const std::function<Async<void>()>> work;
  std::optional<AnyKey> id;
};

struct ChangeObserver {
  AnyKey value;
  bool initial = false;
  std::function<void(const AnyKey& old, const AnyKey& now)> action;
};

struct Destination {
  const std::type_info* type = nullptr;
  std::function<View(const std::any&)> make;
};

// Everything a node does, as opposed to how it looks. Allocated for nodes that need it.
struct Behavior {
  std::function<void()> action;  // button, tap gesture, disclosure toggle
  Role role = Role::none;
  Binding<bool> flag;            // toggle, disclosure expansion
  Binding<std::string> text;     // text and secure fields
  std::function<void()> submit;
  Binding<bool> focus;
  Binding<double> number;        // slider, stepper
  double lower = 0, upper = 1, step = 0;
  std::function<void(bool)> editingChanged;     // slider drag began (true) / ended (false)
  std::function<void()> increment, decrement;   // stepper
  std::function<void(int)> select;              // picker, tab view: choose option i
  int selected = -1;                            // picker, tab view: chosen option, -1 none
  std::optional<AnyKey> tag;
  std::any navigationValue;                     // navigation link
  Binding<std::vector<std::any>> path;          // navigation stack with a bound path
  std::vector<Presentation> presentations;
  std::vector<Destination> destinations;
  std::vector<ViewTask> tasks;
  std::vector<std::function<void()>> appear, disappear;
  std::vector<ChangeObserver> changes;
  std::shared_ptr<const std::function<Async<void>()>> refresh;
  Binding<std::string> search;
  std::string searchPrompt;
  std::vector<View> swipeTrailing, swipeLeading, contextMenu, toolbar;
  std::vector<View> accessory;  // a tab view's bottom accessory (none or one)
  // A screen: made (or kept) by the host at this node's place.
  std::function<std::shared_ptr<Screen>()> makeScreen;
  const std::type_info* screenType = nullptr;
  std::function<View(const Environment&)> environmentReader;
  std::function<View(const ScrollProxy&)> scrollReader;
  std::function<void(const MapTap&)> mapTap;
  std::function<void(Coordinate center, double distance)> mapMoved;  // the person moved the map
  std::function<void(const DragValue&)> dragChanged, dragEnded;
  std::function<void(const ScrollGeometry&)> scrollGeometry;
  std::shared_ptr<const LazyRows> lazyRows;  // a lazy stack's rows, built by the host
  std::function<void(std::optional<double>, std::optional<std::string>)> chartSelect;
  // The bytes an image of bytes shows or a share link of a file hands over.
  std::shared_ptr<const std::string> bytes;
};

struct Node {
  Kind kind = Kind::empty;
  std::string text;    // Text content; title of controls, sections, labels; placeholder
  std::string symbol;  // system symbol name
  std::string id;      // explicit id, "" for none
  std::string uid;     // stable id, set by the host when it resolves the tree
  std::vector<View> children;
  std::vector<Attr> attrs;
  std::shared_ptr<Behavior> behavior;

  // The last value recorded under `name`, or nullptr.
  const AttrValue* attr(std::string_view name) const;
  template <class T>
  const T* attrAs(std::string_view name) const {
    const AttrValue* v = attr(name);
    return v ? std::get_if<T>(v) : nullptr;
  }
  double number(std::string_view name, double fallback = 0) const;
  std::string string(std::string_view name) const;
  bool flag(std::string_view name) const;
  // The list of texts recorded under `name`, or nullptr.
  const std::vector<std::string>* strings(std::string_view name) const;
  // The points recorded under `name` (a map line's), or nullptr.
  const std::vector<Coordinate>* points(std::string_view name) const;
};

// ----- Builders -----

View Empty();
View Group(std::vector<View> children);
View Text(std::string text);
View Label(std::string title, std::string symbol);
View Label(View title, View icon);
View Image(std::string systemSymbol);
View ImageFile(std::string path);  // a picture file, shown by the renderer
// A picture held as checked bytes (ImageBytes.h); resizable like any image.
View Image(const ImageBytes& image);
View Button(std::string title, std::function<void()> action = {});
View Button(std::string title, Role role, std::function<void()> action = {});
View Button(View label, std::function<void()> action);
View Button(View label, Role role, std::function<void()> action);
View Toggle(std::string title, Binding<bool> isOn);
View Toggle(View label, Binding<bool> isOn);
View TextField(std::string placeholder, Binding<std::string> text);
View SecureField(std::string placeholder, Binding<std::string> text);
View Slider(Binding<double> value, double lower, double upper, double step = 0,
            std::function<void(bool)> onEditingChanged = {});
View Stepper(std::string title, Binding<double> value, double lower, double upper,
             double step = 1);
View Stepper(std::string title, std::function<void()> onIncrement,
             std::function<void()> onDecrement);
View ProgressView();  // indeterminate
View ProgressView(double value, double total = 1);
View ProgressView(std::string label, double value, double total = 1);
View Gauge(double value, double lower, double upper, View label = View());
View LabeledContent(std::string title, std::string value);
View LabeledContent(std::string title, View value);
View VStack(std::vector<View> children);
View VStack(std::string alignment, std::optional<double> spacing, std::vector<View> children);
View HStack(std::vector<View> children);
View HStack(std::string alignment, std::optional<double> spacing, std::vector<View> children);
View ZStack(std::vector<View> children);
View ZStack(std::string alignment, std::vector<View> children);
View Spacer(std::optional<double> minLength = std::nullopt);
View Divider();
// The first of `candidates` whose ideal size fits the space offered along `axes` ("horizontal",
// "vertical" or "both"), else the last. The renderer measures and chooses; outlines and tests
// see the first.
View ViewThatFits(std::vector<View> candidates);
View ViewThatFits(std::string axes, std::vector<View> candidates);
View Grid(std::string alignment, std::optional<double> horizontalSpacing,
          std::optional<double> verticalSpacing, std::vector<View> rows);
View GridRow(std::vector<View> cells);

struct GridItem {
  std::string size = "flexible";  // flexible, adaptive, fixed
  double minimum = 10;
  double maximum = infinity;
  std::optional<double> spacing;
  std::string alignment;
  static GridItem flexible(double minimum = 10, double maximum = infinity);
  static GridItem adaptive(double minimum, double maximum = infinity);
  static GridItem fixed(double size);
};
View LazyVGrid(std::vector<GridItem> columns, std::string alignment,
               std::optional<double> spacing, std::vector<View> cells);
View ScrollView(std::vector<View> children, std::string axis = "vertical",
                bool showsIndicators = true);
View ScrollViewReader(std::function<View(const ScrollProxy&)> content);
View List(std::vector<View> children);
View Section(std::string header, std::vector<View> children, std::string footer = {});
View Section(View header, std::vector<View> children, View footer = View());
View Form(std::vector<View> children);
View NavigationStack(View root);
// The values pushed onto a navigation stack, bottom first.
using NavigationPath = std::vector<std::any>;
// A stack whose path is the caller's: pushes and pops write it, and writing it navigates.
View NavigationStack(Binding<NavigationPath> path, View root);
View Menu(std::string title, std::vector<View> items);
View Menu(View label, std::vector<View> items);
// Hands `text` over as text, whatever it looks like (a path is never read as a file).
View ShareLink(std::string text, std::string previewTitle = {}, View label = View());
// Hands `file` over as a download under its cleaned name.
View ShareLink(ShareFile file, std::string previewTitle = {}, View label = View());
// A link opened through the system (OpenURL.h): the browser opens a web link in a new tab.
View Link(std::string title, std::string url);
View ContentUnavailable(std::string title, std::string symbol, std::string description = {});
// With action buttons under the description.
View ContentUnavailable(std::string title, std::string symbol, std::string description,
                        std::vector<View> actions);
View DisclosureGroup(std::string title, Binding<bool> isExpanded, std::vector<View> children);
View WebView(std::string page);
View VideoPlayer(std::string path);
// A video shown by a media player: it plays while the player plays, and the person's play and
// pause (a text event of "playing" or "paused") go back to the player.
View VideoPlayer(std::shared_ptr<platform::MediaPlayer> player);
View ToolbarItem(std::string placement, View content);  // placement: confirmationAction,
                                                        // cancellationAction, topBarTrailing...
// Shapes (fill, stroke, strokeBorder and trim as modifiers).
View Rectangle();
View RoundedRectangle(double cornerRadius, bool continuous = true);
View Capsule();
View Circle();
// The part of the circle inscribed in the view's box from startDegrees to endDegrees, clockwise
// from 3 o'clock; stroked, it is a ring segment.
View Arc(double startDegrees, double endDegrees);
View Path(std::vector<std::pair<double, double>> points, bool closed = false);

// Reads the environment (scene phase, colour scheme, dismiss...) where it is used.
View EnvironmentReader(std::function<View(const Environment&)> content);

// A tab of a TabView; its tag is its selection value.
View Tab(std::string title, std::string symbol, View content);
// A tab view with the selection kept by the host (starts on the first tab).
View TabView(std::vector<View> tabs);

namespace detail {
View choiceNode(Kind kind, std::string title, std::vector<View> options,
                std::function<int(const std::vector<AnyKey>&)> selected,
                std::function<void(const AnyKey&)> choose);
View link(std::any value, View label);

// A choice among options tagged with values of T, bound to the chosen value.
template <class T>
View boundChoice(Kind kind, std::string title, Binding<T> selection, std::vector<View> options) {
  return choiceNode(
      kind, std::move(title), std::move(options),
      [selection](const std::vector<AnyKey>& tags) {
        AnyKey now = AnyKey::of(selection.get());
        for (std::size_t i = 0; i < tags.size(); ++i)
          if (tags[i] == now) return static_cast<int>(i);
        return -1;
      },
      [selection](const AnyKey& tag) {
        if (const T* v = tag.as<T>()) selection.set(*v);
      });
}
}  // namespace detail

// A picker over options tagged with values of T (`.tag(value)`).
template <class T>
View Picker(std::string title, Binding<T> selection, std::vector<View> options) {
  return detail::boundChoice(Kind::picker, std::move(title), std::move(selection), std::move(options));
}

// A tab view whose selection is a binding to the tags of its tabs.
template <class T>
View TabView(Binding<T> selection, std::vector<View> tabs) {
  return detail::boundChoice(Kind::tabView, {}, std::move(selection), std::move(tabs));
}

// A link that pushes `value` onto the enclosing navigation stack; the stack shows the view
// a registered navigationDestination<T> makes of it.
template <class T>
View NavigationLink(T value, View label) {
  return detail::link(std::any(std::move(value)), std::move(label));
}
template <class T>
  requires(!std::is_same_v<T, View>)
View NavigationLink(std::string title, T value) {
  return detail::link(std::any(std::move(value)), Text(std::move(title)));
}

// `make(item)` when `cond`, else nothing.
template <class Fn>
View If(bool cond, Fn&& make) {
  return cond ? View(std::forward<Fn>(make)()) : View();
}

// One view per element, each with the element's key as its explicit id. Duplicate keys are
// allowed: the host tells them apart.
template <class Range, class Key, class Make>
View ForEach(const Range& items, Key&& key, Make&& make) {
  std::vector<View> children;
  for (const auto& item : items) {
    View v = make(item);
    v.id(keyString(std::invoke(key, item)));
    children.push_back(std::move(v));
  }
  return Group(std::move(children));
}
template <class Range, class Make>
View ForEach(const Range& items, Make&& make) {
  return ForEach(items, [](const auto& item) -> decltype(auto) { return item; },
                 std::forward<Make>(make));
}

}  // namespace platform::ui
