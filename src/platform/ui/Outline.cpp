/*
 * Writes a view tree as indented plain text, two spaces to a level. renderOutline starts a Writer,
 * which walks the tree depth first: node() writes what a view of various kinds may carry
 * (navigation title, toolbar, search, help, swipe and context actions) and hands the rest to
 * body(), which picks the form by kind. The helpers simple() and title() decide whether a label
 * fits on its owner's line; nullopt from them means it does not, and callers then mostly write the
 * children one level deeper. displayText is a separate entry that yields one node's text without a
 * Writer.
 */
#include "platform/ui/Outline.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

// Six significant digits with no trailing zeros: 8.0 gives "8", 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06".
std::string number(double v) { return fmt::format("{:g}", v); }

// A missing opacity counts as 1, and only exactly 0 hides. node() returns at once for a hidden
// node, so its whole subtree leaves the outline.
bool isHidden(const Node& n) { return n.flag("hidden") || n.number("opacity", 1) == 0; }

// The one-line form of a simple label, or nullopt when the label is a composition.
std::optional<std::string> simple(const View& v) {
  const Node& n = v.node();
  switch (n.kind) {
    case Kind::text: return n.text;
    case Kind::image: {
      if (!n.symbol.empty()) return "[" + n.symbol + "]";
      // Picture bytes have no file name to show, so size and type stand in, as in "[image 640x480
      // image/png]". The casts keep the sizes free of decimals.
      if (n.attr("imageHash"))
        return "[image " + std::to_string(static_cast<long long>(n.number("pixelWidth"))) + "x" +
               std::to_string(static_cast<long long>(n.number("pixelHeight"))) + " " + n.string("imageType") + "]";
      return "[image " + n.string("file") + "]";
    }
    case Kind::label: {
      // The children are the title and then the icon, but the icon is written first, to match the
      // "[symbol] text" form below. If either is a composition, the whole label is one.
      if (n.children.size() == 2) {
        auto title = simple(n.children[0]);
        auto icon = simple(n.children[1]);
        if (title && icon) return *icon + " " + *title;
        return std::nullopt;
      }
      return n.symbol.empty() ? n.text : "[" + n.symbol + "] " + n.text;
    }
    // An empty view is a one-line label with no text, not a composition, so callers do not go on
    // to write its children.
    case Kind::empty: return std::string();
    default: return std::nullopt;
  }
}

// The title of a control: its text, else its accessibility label, else a simple label child.
std::optional<std::string> title(const Node& n) {
  if (!n.text.empty()) return n.text;
  std::string a11y = n.string("accessibilityLabel");
  if (!a11y.empty()) return a11y;
  if (n.children.size() == 1) return simple(n.children[0]);
  // An empty string says that the control has no title at all; nullopt, below, says that it has
  // one which needs lines of its own.
  if (n.children.empty()) return std::string();
  return std::nullopt;
}

// The only state is `out`, to which lines are added in the order of the calls. Where text must
// follow a prefix on the same line, a second Writer renders it at depth 0 and its `out` is taken
// over.
class Writer {
 public:
  std::string out;

  void view(const View& v, int depth) { node(v.node(), depth); }

 private:
  void line(int depth, const std::string& text) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  }

  void children(const Node& n, int depth) {
    for (const View& c : n.children) view(c, depth);
  }

  // Each flag brings its own leading ", " so the result can be put straight after a title or
  // state. The navigationLink case relies on this when it cuts off the first two characters.
  static std::string flags(const Node& n) {
    std::string s;
    if (n.behavior) {
      if (n.behavior->role == Role::destructive) s += ", destructive";
      if (n.behavior->role == Role::cancel) s += ", cancel";
    }
    if (n.flag("disabled")) s += ", disabled";
    return s;
  }

  // Searches down the subtree until one node asks for it, since the request may sit on a screen
  // deep inside the tab.
  static bool hidesTabBar(const Node& n) {
    if (n.string("tabBarVisibility") == "hidden") return true;
    return std::any_of(n.children.begin(), n.children.end(),
                       [](const View& c) { return hidesTabBar(c.node()); });
  }

  static std::string idSuffix(const Node& n) { return n.id.empty() ? "" : " [id=" + n.id + "]"; }

  // A control line "[kind Title: state, flags]"; a label that is not simple follows indented.
  void control(const Node& n, int depth, const std::string& kind, const std::string& state) {
    auto t = title(n);
    std::string head = "[" + kind;
    if (t && !t->empty()) head += " " + *t;
    // The colon needs a title before it: "[toggle Wi-Fi: on]", but "[toggle on]" without one.
    if (!state.empty()) head += (t && !t->empty() ? ": " : " ") + state;
    head += flags(n) + "]" + idSuffix(n);
    line(depth, head);
    if (!t) children(n, depth + 1);
  }

  void actions(const char* what, const std::vector<View>& items, int depth) {
    for (const View& item : items) {
      Writer w;
      w.view(item, 0);
      std::string text = w.out;
      // line() adds a newline itself, so the rendered one is dropped. A destructive button comes
      // out as "swipe [button Delete, destructive]".
      if (!text.empty() && text.back() == '\n') text.pop_back();
      line(depth, std::string(what) + " " + text);
    }
  }

  void node(const Node& n, int depth) {
    if (isHidden(n)) return;
    // A navigation title heads the content it belongs to.
    std::string navTitle = n.string("navigationTitle");
    if (!navTitle.empty()) {
      std::string subtitle = n.string("navigationSubtitle");
      line(depth, navTitle + (subtitle.empty() ? "" : " · " + subtitle) + " [navigation title]");
      // Everything else this node writes, its toolbar and search lines included, is nested under
      // the title.
      ++depth;
    }
    if (n.behavior) {
      const Behavior& b = *n.behavior;
      for (const View& item : b.toolbar) {
        const Node& t = item.node();
        Writer w;
        // The item's children are written, not the item, because body() writes nothing for
        // Kind::toolbarItem.
        w.children(t, 0);
        std::string text = w.out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        line(depth, "[toolbar " + t.string("placement") + "] " + text);
      }
      if (b.search) {
        line(depth, "[search" + (b.searchPrompt.empty() ? "" : " " + b.searchPrompt) + ": \"" +
                        b.search.get() + "\"]");
      }
      if (b.refresh) line(depth, n.flag("refreshing") ? "[refreshing]" : "[refreshable]");
    }
    // The label replaces the content, so body, help and actions are skipped. The title, toolbar,
    // search and refresh lines above have already been written.
    if (n.string("accessibilityElement") == "ignore") {
      line(depth, "[element \"" + n.string("accessibilityLabel") + "\"]" + idSuffix(n));
      return;
    }
    body(n, depth);
    std::string help = n.string("help");
    if (!help.empty()) line(depth + 1, "[help " + help + "]");
    if (n.behavior) {
      actions("swipe", n.behavior->swipeLeading, depth + 1);
      actions("swipe", n.behavior->swipeTrailing, depth + 1);
      actions("context", n.behavior->contextMenu, depth + 1);
    }
  }

  // Called by node() after the hidden check and the heading lines. `b` may be null, so each case
  // that reads it tests it first and falls back to an off, empty or unselected state.
  void body(const Node& n, int depth) {
    const Behavior* b = n.behavior.get();
    switch (n.kind) {
      case Kind::empty:
      case Kind::spacer:
      case Kind::toolbarItem:
        return;
      case Kind::shape: {
        std::string a11y = n.string("accessibilityLabel");
        // A shape without an accessibility label is taken as decoration and leaves no line.
        if (!a11y.empty()) line(depth, "[" + n.string("shape") + " \"" + a11y + "\"]");
        return;
      }
      // Containers that only arrange leave no line and pass their own depth on, so wrapping
      // content in another stack does not change its indentation.
      case Kind::group:
      case Kind::vstack:
      case Kind::hstack:
      case Kind::zstack:
      case Kind::grid:
      case Kind::gridRow:
      case Kind::lazyVGrid:
      case Kind::lazyVStack:
      case Kind::scrollView:
      case Kind::scrollReader:
      case Kind::screen:
      case Kind::environmentReader:
      case Kind::tab:
        return children(n, depth);
      case Kind::viewThatFits:
        // The renderer picks by the space it has; the outline shows the first arrangement.
        if (!n.children.empty()) view(n.children.front(), depth);
        return;
      case Kind::navigationStack:
        // The stack shows its top: the last resolved level.
        if (!n.children.empty()) view(n.children.back(), depth);
        return;
      case Kind::text:
      case Kind::label:
      case Kind::image: {
        // simple() takes a View, so the node is copied into one. Only a label can give nullopt
        // here; its children then follow one level deeper.
        auto s = simple(View(std::make_shared<Node>(n)));
        line(depth, s.value_or("") + idSuffix(n));
        if (n.kind == Kind::label && !s) children(n, depth + 1);
        return;
      }
      case Kind::button:
        return control(n, depth, "button", "");
      case Kind::toggle:
        return control(n, depth, "toggle", b && b->flag.get() ? "on" : "off");
      case Kind::textField:
      case Kind::secureField: {
        std::string value = b ? b->text.get() : std::string();
        if (n.kind == Kind::secureField) {
          std::string dots;
          // One dot stands for each byte, so the outline carries the value's length but not its
          // text.
          for (std::size_t i = 0; i < value.size(); ++i) dots += "•";
          value = dots;
        }
        line(depth, std::string("[") + (n.kind == Kind::secureField ? "secure" : "field") + " " +
                        n.text + ": \"" + value + "\"" + flags(n) + "]" + idSuffix(n));
        return;
      }
      case Kind::picker: {
        std::string chosen;
        std::string options;
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          std::string o = simple(n.children[i]).value_or("?");
          // A negative selection becomes a huge index in the cast and matches no option, leaving
          // the choice blank. With options S, M, L and index 1 the line is "[picker Size: M] (S |
          // M | L)".
          if (b && static_cast<std::size_t>(b->selected) == i) chosen = o;
          options += (i ? " | " : "") + o;
        }
        line(depth, "[picker " + n.text + ": " + chosen + flags(n) + "] (" + options + ")" +
                        idSuffix(n));
        return;
      }
      case Kind::stepper:
        return control(n, depth, "stepper", b && b->number ? number(b->number.get()) : "");
      case Kind::slider:
        return control(n, depth, "slider",
                       b ? fmt::format("{} in {}...{}", number(b->number.get()), number(b->lower),
                                       number(b->upper))
                         : "");
      // Without a "value" attribute there is no state and the line is just "[progress Loading]";
      // with value 3 and total 10 it is "[progress Loading: 3/10]". A missing total counts as 1.
      case Kind::progress: {
        std::string state = n.attr("value") ? fmt::format("{}/{}", number(n.number("value")),
                                                          number(n.number("total", 1)))
                                            : "";
        std::string head = "[progress";
        if (!n.text.empty()) head += " " + n.text + (state.empty() ? "" : ":");
        if (!state.empty()) head += " " + state;
        line(depth, head + "]" + idSuffix(n));
        return;
      }
      case Kind::gauge:
        line(depth, fmt::format("[gauge {} in {}...{}]", number(n.number("value")),
                                number(n.number("lower")), number(n.number("upper"))));
        return children(n, depth + 1);
      case Kind::labeledContent: {
        // Only the first child can become the value on the line. No child counts as an empty
        // value, so nullopt is left to mean a composition.
        auto value = n.children.empty() ? std::optional<std::string>("") : simple(n.children[0]);
        if (value) {
          line(depth, n.text + ": " + *value + idSuffix(n));
        } else {
          line(depth, n.text + ":" + idSuffix(n));
          children(n, depth + 1);
        }
        return;
      }
      case Kind::divider:
        line(depth, "---");
        return;
      case Kind::list:
      case Kind::form:
        line(depth, std::string(n.kind == Kind::list ? "List" : "Form") + idSuffix(n));
        return children(n, depth + 1);
      case Kind::section: {
        const View* header = n.attrAs<View>("header");
        const View* footer = n.attrAs<View>("footer");
        // Header and footer are attributes, not children. A missing header gives an empty string,
        // so nullopt means there is one that does not fit on the line, and it is written in full
        // before the rows.
        std::optional<std::string> h = header ? simple(*header) : std::optional<std::string>("");
        line(depth, "Section" + (h && !h->empty() ? " \"" + *h + "\"" : std::string()) +
                        idSuffix(n));
        if (!h && header) view(*header, depth + 1);
        children(n, depth + 1);
        if (footer) {
          if (auto f = simple(*footer)) {
            line(depth + 1, "footer: " + *f);
          } else {
            line(depth + 1, "footer:");
            view(*footer, depth + 2);
          }
        }
        return;
      }
      case Kind::navigationLink: {
        auto t = title(n);
        std::string f = flags(n);
        // substr(2) drops the leading ", " from flags(), so a disabled link reads "> Details
        // [disabled]".
        line(depth, "> " + t.value_or("") + (f.empty() ? "" : " [" + f.substr(2) + "]") +
                        idSuffix(n));
        if (!t) children(n, depth + 1);
        return;
      }
      case Kind::menu: {
        // A menu's children are its items, so its label comes from an attribute and title(), which
        // looks at children, is not used.
        const View* label = n.attrAs<View>("label");
        std::string t = !n.text.empty() ? n.text
                        : label         ? simple(*label).value_or("")
                                        : std::string();
        line(depth, "[menu " + t + flags(n) + "]" + idSuffix(n));
        return children(n, depth + 1);
      }
      case Kind::shareLink:
        line(depth, "[share " + (!n.text.empty() ? n.text : n.attr("fileName") ? n.string("fileName") : n.string("item")) + flags(n) + "]" +
                        idSuffix(n));
        return;
      case Kind::contentUnavailable: {
        std::string d = n.string("description");
        line(depth, "[unavailable [" + n.symbol + "] " + n.text + (d.empty() ? "" : ": " + d) +
                        "]");
        return children(n, depth + 1);
      }
      case Kind::disclosureGroup: {
        bool open = b && b->flag.get();
        line(depth, "[disclosure " + n.text + ": " + (open ? "expanded" : "collapsed") + "]" +
                        idSuffix(n));
        // Content of a collapsed group is left out, as it is not on screen.
        if (open) children(n, depth + 1);
        return;
      }
      case Kind::chart:
        line(depth, "Chart" + idSuffix(n));
        // Marks go straight to mark(), so the hidden check and extra lines of node() do not apply
        // to them.
        for (const View& m : n.children) mark(m.node(), depth + 1);
        return;
      case Kind::chartMark:
        return mark(n, depth);
      case Kind::map:
        line(depth, fmt::format("Map center={} distance={}", n.string("center"),
                                number(n.number("distance"))));
        return children(n, depth + 1);
      case Kind::mapContent: {
        std::string what = n.string("content");
        if (what == "polyline") {
          // Only the number of points is written, which keeps a long line to one short entry; no
          // points attribute counts as 0.
          const auto* pts = n.points("points");
          line(depth, fmt::format("polyline {} points", pts ? pts->size() : 0));
        } else if (what == "userLocation") {
          line(depth, "user location");
        } else {
          line(depth, what + " \"" + n.text + "\"" + (n.symbol.empty() ? "" : " [" + n.symbol + "]") +
                          " at " + n.string("at"));
        }
        return;
      }
      case Kind::webView:
        line(depth, "[web " + n.string("page") + "]");
        return;
      case Kind::videoPlayer:
        line(depth, "[video " + n.string("file") +
                        (n.attr("playing") ? (n.flag("playing") ? " playing" : " paused") : std::string()) + "]");
        return;
      case Kind::tabView: {
        std::string bar = "Tabs:";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          const Node& t = n.children[i].node();
          bool chosen = b && static_cast<std::size_t>(b->selected) == i;
          bar += (i ? " | " : " ") + (chosen ? "*" + t.text + "*" : t.text);
        }
        // The selection indexes the children here and again below, so it must be tested against
        // both ends first; out of range, only the bar and any accessories are written.
        if (b && b->selected >= 0 && static_cast<std::size_t>(b->selected) < n.children.size() &&
            hidesTabBar(n.children[b->selected].node()))
          bar += " [tab bar hidden]";
        line(depth, bar);
        if (b)
          for (const View& a : b->accessory) {
            line(depth, "[tab bar accessory]");
            view(a, depth + 1);
          }
        if (b && b->selected >= 0 && static_cast<std::size_t>(b->selected) < n.children.size())
          children(n.children[b->selected].node(), depth + 1);
        return;
      }
      case Kind::window:
        return children(n, depth);
      case Kind::sheet:
      case Kind::fullScreenCover:
        line(depth, std::string(n.kind == Kind::sheet ? "Sheet" : "Cover") + " [in front]");
        return children(n, depth + 1);
      case Kind::alert:
      case Kind::confirmationDialog:
        // The title is shown only when "titleVisible" is set, so an alert or dialog with a text
        // but without that flag is written without it.
        line(depth, std::string(n.kind == Kind::alert ? "Alert" : "Dialog") +
                        (n.text.empty() || !n.flag("titleVisible") ? "" : " \"" + n.text + "\"") +
                        " [in front]");
        return children(n, depth + 1);
    }
  }

  // Gives " name=value" with a leading space, or nothing when the mark lacks this axis, so mark()
  // can join the results directly. The name is the "xLabel" style attribute if set: x of 3
  // labelled Day gives " Day=3".
  static std::string plotted(const Node& n, const char* axis) {
    const AttrValue* v = n.attr(axis);
    if (!v) return {};
    std::string label = n.string(std::string(axis) + "Label");
    std::string value = std::holds_alternative<double>(*v) ? number(std::get<double>(*v))
                                                            : n.string(axis);
    return " " + (label.empty() ? std::string(axis) : label) + "=" + value;
  }

  void mark(const Node& n, int depth) {
    std::string s = n.string("mark") + plotted(n, "x") + plotted(n, "y") + plotted(n, "y2") +
                    plotted(n, "angle");
    std::string series = n.string("series");
    if (!series.empty()) s += " series=" + series;
    line(depth, s);
    // The annotation is a view held in an attribute, so walking the children would not reach it.
    if (const View* a = n.attrAs<View>("annotation")) view(*a, depth + 1);
  }
};

}  // namespace

// Each line ends in a newline, and a hidden root gives an empty string.
std::string renderOutline(const View& view) {
  Writer w;
  w.view(view, 0);
  return w.out;
}

// Tries the node's own text, a label's title child, the accessibility label and then a lone child.
// Unlike title(), it leaves a label's icon out.
std::string displayText(const Node& node) {
  if (!node.text.empty()) return node.text;
  if (node.kind == Kind::label && node.children.size() == 2) {
    // Returns here even when the title child is a composition, giving an empty string without
    // trying the accessibility label.
    return simple(node.children[0]).value_or("");
  }
  std::string a11y = node.string("accessibilityLabel");
  if (!a11y.empty()) return a11y;
  if (node.children.size() == 1) {
    const Node& c = node.children[0].node();
    // Only a text or label child is followed, so a control whose single child is a stack gives an
    // empty string.
    if (c.kind == Kind::text || c.kind == Kind::label) return displayText(c);
  }
  return {};
}

}  // namespace platform::ui
