#include "platform/web/HtmlRenderer.h"

#include "platform/Sha256.h"
#include "platform/Utf8.h"
#include "platform/ui/LazyStack.h"
#include "platform/ui/Outline.h"
#include "platform/web/Icons.h"
#include "platform/web/LiveMap.h"
#include "platform/web/Svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform::web {

using ui::Kind;
using ui::Node;
using ui::View;

// Escaped, and always valid UTF-8: a byte that starts no well-formed sequence (a device's
// bytes quoted in a text) is written as U+FFFD, so what the page holds is text.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (std::size_t n = utf8::sequenceAt(text, i)) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
    ++i;
  }
  return out;
}

namespace {

// Text shown as the content of an element, escaped. A direction override in it (LRO, RLO, as a
// peer's text may hold) is shown as the embedding of the same direction: the text keeps the
// direction it asked for, but its letters read in their own order, so "\u202EOpen" reads
// "Open".
std::string escapeText(std::string_view text) {
  std::string out = escapeHtml(text);
  for (std::size_t at = 0; (at = out.find("\xE2\x80", at)) != std::string::npos; at += 3) {
    if (at + 2 >= out.size()) break;
    if (out[at + 2] == '\xAD') out[at + 2] = '\xAA';        // LRO -> LRE
    else if (out[at + 2] == '\xAE') out[at + 2] = '\xAB';   // RLO -> RLE
  }
  return out;
}

// A text's words as the content of an element, escaped as above, with each command-line option
// in it ("--gpsd", "--location-replay") in a span of its own that keeps it whole on a line
// (`.option` in page.css), where the browser would break it after a hyphen. The text itself is
// unchanged.
std::string wordsHtml(std::string_view text) {
  constexpr std::string_view spaces = " \n\t";
  const auto letter = [&](std::size_t i) {
    const char c = i < text.size() ? text[i] : '\0';
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::string out;
  std::size_t done = 0;
  for (std::size_t i = text.find_first_not_of(spaces); i < text.size(); i = text.find_first_not_of(spaces, i)) {
    const std::size_t end = std::min(text.find_first_of(spaces, i), text.size());
    if (text[i] == '-' && (letter(i + 1) || (text.substr(i, 2) == "--" && letter(i + 2)))) {
      out += escapeText(text.substr(done, i - done)) + "<span class=\"option\">" + escapeText(text.substr(i, end - i)) + "</span>";
      done = end;
    }
    i = end;
  }
  return done == 0 ? escapeText(text) : out + escapeText(text.substr(done));
}

std::string num(double v) { return fmt::format("{:g}", v); }

// A name as a CSS identifier part: letters, digits and dashes only.
std::string ident(std::string_view name) {
  std::string out;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      out += c;
  return out;
}

std::string withAlpha(std::string css, double alpha) {
  if (alpha >= 1) return css;
  return fmt::format("color-mix(in srgb, {} {:g}%, transparent)", css,
                     std::clamp(alpha, 0.0, 1.0) * 100);
}

std::string weightCss(std::string_view w) {
  static const std::pair<std::string_view, int> weights[] = {
      {"ultraLight", 100}, {"thin", 200},  {"light", 300}, {"regular", 400}, {"medium", 500},
      {"semibold", 600},   {"bold", 700},  {"heavy", 800}, {"black", 900}};
  for (auto [name, value] : weights)
    if (name == w) return std::to_string(value);
  return "400";
}

// The phone's line height for a font size: the leading of its type scale, in between
// interpolated, beyond it 1.2 times the size.
double lineHeight(double size) {
  static const std::pair<double, double> scale[] = {{11, 13}, {12, 16}, {13, 18}, {15, 20}, {16, 21},
                                                    {17, 22}, {20, 25}, {22, 28}, {28, 34}, {34, 41}};
  if (size <= scale[0].first || size >= std::end(scale)[-1].first) return std::round(size * 1.2);
  for (std::size_t i = 1; i < std::size(scale); ++i)
    if (size <= scale[i].first) {
      auto [s0, l0] = scale[i - 1];
      auto [s1, l1] = scale[i];
      return std::round(l0 + (l1 - l0) * (size - s0) / (s1 - s0));
    }
  return std::round(size * 1.2);
}

std::string designCss(std::string_view d) {
  if (d == "rounded") return "var(--font-rounded)";
  if (d == "monospaced") return "var(--font-mono)";
  if (d == "serif") return "var(--font-serif)";
  return "var(--font)";
}

// Where an alignment puts a view across: start, center or end.
const char* alongX(std::string_view a) {
  if (a == "leading" || a == "topLeading" || a == "bottomLeading") return "start";
  if (a == "trailing" || a == "topTrailing" || a == "bottomTrailing") return "end";
  return "center";
}

// Where an alignment puts a view up and down: start, center or end.
const char* alongY(std::string_view a) {
  if (a == "top" || a == "topLeading" || a == "topTrailing") return "start";
  if (a == "bottom" || a == "bottomLeading" || a == "bottomTrailing") return "end";
  return "center";
}

// A grid's place-items for an alignment: the vertical part first.
std::string placeItems(std::string_view a) { return std::string("place-items:") + alongY(a) + " " + alongX(a) + ";"; }

// Whether a view takes all it is offered, along each axis. A view holding a greedy view is
// greedy along the same axis.
struct Greedy {
  bool w = false, h = false;
  Greedy operator|(Greedy o) const { return {w || o.w, h || o.h}; }
};

// The layout modifiers: each one wraps the view in an element of its own.
enum class Wrap { none, padding, frame, background, overlay };

Wrap wrapOf(const ui::Attr& a) {
  if (a.name == "padding") return Wrap::padding;
  if (a.name == "frame") return Wrap::frame;
  if (a.name == "background" && std::holds_alternative<View>(a.value)) return Wrap::background;
  if (a.name == "overlay") return Wrap::overlay;
  return Wrap::none;
}

// One element of a view: level 0 is the view's own element, each further level the wrapper of
// one layout modifier, in the order applied (the last modifier is the outermost element).
// The style modifiers applied between two layout modifiers style the element between them.
struct Level {
  Wrap wrap = Wrap::none;
  const ui::Attr* modifier = nullptr;
  std::string alignment = "center";  // a background's or an overlay's
  std::vector<const ui::Attr*> looks;
  Greedy greedy;
  // The share of its ZStack's width this level's element takes (`widthFraction`), and whether
  // the level took the width offered before the share was set.
  std::optional<double> share;
  bool greedyBeforeShare = false;
  // A padding's insets and where it places what it holds, where paddings and frames applied one
  // after the other share one element (see foldWrappers).
  std::optional<ui::Insets> insets;
  std::optional<std::string> place;
  // A background or an overlay whose layers are written in the element of the one applied
  // after it (see joinDecorations).
  bool joined = false;
};

// Whether everything in the view stacks in tree order: nothing in it has a z-index (of its own,
// or as a menu, a bar or a map draws one) that would order it apart from what lies around it.
bool stacksInOrder(const Node& n) {
  switch (n.kind) {
    case Kind::empty: case Kind::group: case Kind::text: case Kind::label: case Kind::image:
    case Kind::button: case Kind::vstack: case Kind::hstack: case Kind::zstack: case Kind::spacer:
    case Kind::divider: case Kind::grid: case Kind::gridRow: case Kind::shape: case Kind::progress:
    case Kind::gauge: case Kind::labeledContent: case Kind::viewThatFits: break;
    default: return false;
  }
  if (n.attr("zIndex") || (n.behavior && !n.behavior->contextMenu.empty())) return false;
  for (const ui::Attr& a : n.attrs)
    if (const auto* v = std::get_if<View>(&a.value); v && !stacksInOrder(v->node())) return false;
  return std::all_of(n.children.begin(), n.children.end(), [](const View& c) { return stacksInOrder(c.node()); });
}

// Inherited looks set on a level once: the first one applied (the innermost) wins.
bool inherited(std::string_view name) {
  return name == "font" || name == "weight" || name == "design" || name == "foreground" || name == "tint";
}

// The element attributes that send an event for a node.
std::string act(const Node& n, std::string_view event) {
  return " data-id=\"" + escapeHtml(n.uid) + "\" data-ev=\"" + std::string(event) + "\"";
}

class Writer {
 public:
  // Where large texts go when they are sent apart from the HTML; none: they stay inline.
  LargeTexts* large = nullptr;
  // Makes the addresses of the resources pages load; empty: their plain forms.
  ResourceAddress address;

  std::string out;

  // A resource's address as an attribute value.
  std::string resource(const std::string& plain) const { return escapeHtml(address ? address(plain) : plain); }

  void window(const View& w) {
    const Node& n = w.node();
    if (n.kind != Kind::window) {
      view(w);
      return;
    }
    // What a sheet, an alert or a dialog covers takes neither the focus nor a screen reader's
    // attention while it is up (inert), so a keyboard's Tab stays in the front layer. A window
    // with nothing to focus takes the focus itself, so the keyboard scrolls it.
    const bool reachable = !n.children.empty() && holdsControl(n.children[0].node());
    out += std::string("<div class=\"content col\"") + (n.children.size() > 1 ? " inert" : "") + (reachable ? "" : " tabindex=\"0\"") + ">";
    if (!n.children.empty()) {
      // A window of one screen without tabs that heads itself nowhere (the car's screen) takes the
      // title its view names as its top-level heading, for a screen reader alone.
      const Node& screen = n.children[0].node();
      const Node* titled = titledIn(screen);
      if (titled && !findIn(screen, [](const Node& x) { return x.kind == Kind::tabView; }) && !headsItself(screen))
        if (std::string title = titled->string("navigationTitle"); !title.empty())
          out += "<h1 class=\"visually-hidden\">" + escapeText(title) + "</h1>";
      view(n.children[0]);
    }
    out += "</div>";
    for (std::size_t i = 1; i < n.children.size(); ++i) layer(n.children[i].node(), i + 1 < n.children.size());
  }

  void view(const View& v) { node(v.node()); }

  // A large text is named by its digest; the page fills the element from the texts it keeps,
  // and keeps the element as it is while the digest stays.
  void largeText(const Node& n) {
    const std::string digest = Sha256::hex(n.text).substr(0, 32);
    if (large) {
      large->emplace(digest, n.text);
      open("span", n, "text", " data-big=\"" + digest + "\"");
    } else {
      open("span", n, "text", " data-big=\"" + digest + "\" data-big-shown=\"" + digest + "\"");
      out += escapeText(n.text);
    }
    close("span");
  }

 private:
  // The classes, inline style and attributes one level's modifiers give its element.
  struct Look {
    std::string cls, css, attrs;
  };
  bool disabled_ = false;
  // Inside a scroll view along that axis: greedy views take their natural size there.
  bool unboundedW_ = false, unboundedH_ = false;
  // Symbols here stand beside text that names them, so screen readers skip them (a picture the
  // app named is still read, unless it is a label's icon, which its title names).
  bool decorative_ = false;
  bool labelIcon_ = false;
  // The next element opened is a background's or an overlay's layer (see decorLayer).
  bool layer_ = false;
  // The list row being drawn, which shows its context menu itself.
  const Node* rowWithMenu_ = nullptr;
  // The one control of the list row being drawn, whose target the whole row is (rowTarget).
  const Node* rowTarget_ = nullptr;
  // Inside a menu's items: buttons and links are its items.
  bool inMenu_ = false;
  Look core_;  // the view's own level, for the next open()
  // Laid out along a row: the view being written is a child of an HStack (through groups that
  // add no element). A divider there is a vertical rule.
  bool row_ = false;
  // How greedy each node is in a column and in a row, worked out once per render (the tree
  // outlives the writer).
  std::unordered_map<const Node*, Greedy> greedy_[2];

  void children(const Node& n) {
    for (const View& c : n.children) view(c);
  }

  // A group without modifiers adds no element: its children join its parent.
  static bool plainGroup(const Node& n) { return n.kind == Kind::group && n.attrs.empty(); }

  // True when the node, or a plain group in it, is a spacer.
  static bool isSpacer(const Node& n) {
    if (n.kind == Kind::spacer) return true;
    if (!plainGroup(n)) return false;
    return std::any_of(n.children.begin(), n.children.end(), [](const View& c) { return isSpacer(c.node()); });
  }

  // A view whose children are written as its parent's: they share its place in a row or column.
  static bool addsNoElement(const Node& n) {
    switch (n.kind) {
      case Kind::group:
      case Kind::screen:
      case Kind::environmentReader:
      case Kind::scrollReader:
      case Kind::tab: return n.attrs.empty();
      default: return false;
    }
  }

  // Whether the children of `n`, itself laid out in a row or not, are laid out in a row.
  static bool childrenInRow(const Node& n, bool row) { return n.kind == Kind::hstack || (row && addsNoElement(n)); }

  // A linear progress view: a bar with its fraction, or a moving bar without one.
  static bool isBar(const Node& n) {
    std::string style = n.string("progressViewStyle");
    return n.kind == Kind::progress && style != "circular" && (n.attr("value") || style == "linear");
  }

  // A short text keeps its line in a row, with the modifiers around it (a tag's padding and
  // capsule): longer neighbours wrap or cut first. So does a label with such a title (a card's
  // state beside a long badge), its title given as a text or as a text view, a short text held
  // to one line (it has no line to give; a pill beside a long one that is cut keeps its word,
  // where the row's shrinking in proportion to the texts' lengths left it nothing), and a pill
  // made as a stack whose texts are short together ("Stale" beside a long state that wraps, a
  // dot and "Connecting", where the row's shrinking squeezed them out of their capsules).
  static bool isShortText(const Node& n) {
    if (n.kind == Kind::label && n.text.empty())
      return !n.children.empty() && n.children[0].node().kind == Kind::text && isShortText(n.children[0].node());
    if (n.kind == Kind::hstack) {
      const auto texts = pillTexts(n);
      if (!texts) return false;
      std::size_t words = 0;
      for (const Node* text : *texts) {
        if (!isShortText(*text)) return false;
        words += text->text.size() + 1;
      }
      return words <= 17;
    }
    const double lines = n.number("lineLimit", 0);
    return (n.kind == Kind::text || n.kind == Kind::label) && n.text.size() <= 16 && n.text.find('\n') == std::string::npos &&
           (!n.attr("lineLimit") || lines == 1);
  }

  // The texts of a row of symbols, views of a set width and texts: a pill made as a stack. None
  // for a row that holds anything else, or no text.
  static std::optional<std::vector<const Node*>> pillTexts(const Node& n) {
    if (n.kind != Kind::hstack) return std::nullopt;
    std::vector<const Node*> texts;
    for (const View& c : n.children) {
      const Node& child = c.node();
      if ((child.kind == Kind::image && !child.flag("resizable")) || hasSetWidth(child)) continue;
      if (child.kind != Kind::text) return std::nullopt;
      texts.push_back(&child);
    }
    if (texts.empty()) return std::nullopt;
    return texts;
  }

  // Whether the view's own frame gives it a width (a dot of 8 x 8 points).
  static bool hasSetWidth(const Node& n) {
    return std::any_of(n.attrs.begin(), n.attrs.end(), [](const ui::Attr& a) {
      const auto* frame = a.name == "frame" ? std::get_if<ui::Frame>(&a.value) : nullptr;
      return frame && frame->width;
    });
  }

  // How a view of words gives way in a row (page.css): a short one keeps its line (" short");
  // the others, texts, labels and pills of longer words, give way before it (" yields"), so that
  // in a window narrower than a phone's a short pill keeps its word while a long state beside it
  // has lines to give. "" for a view of anything else.
  static std::string lineRole(const Node& n) {
    if (isShortText(n)) return " short";
    return n.kind == Kind::text || n.kind == Kind::label || pillTexts(n) ? " yields" : "";
  }

  // A cell's share of a grid's width whose `columns` columns share it (`gap` points apart), for
  // the page's style: in a window narrower than a phone's such a grid is a row of as many cells
  // as fit, each at least its share.
  static std::string shareOf(std::size_t columns, double gap) {
    return fmt::format("--share:calc((100% - {}px) / {});", num(gap * static_cast<double>(columns - 1)), columns);
  }

  Greedy childrenGreedy(const Node& n, bool row) {
    Greedy g;
    const bool inRow = childrenInRow(n, row);
    for (const View& c : n.children) g = g | greedy(c.node(), inRow);
    return g;
  }

  // How greedy the view is before its modifiers, laid out in a row or not.
  Greedy ownGreedy(const Node& n, bool row) {
    switch (n.kind) {
      case Kind::shape:
      case Kind::list:
      case Kind::form:
      case Kind::navigationStack:
      case Kind::tabView:
      case Kind::webView:
      case Kind::map:
      case Kind::chart:
      case Kind::videoPlayer:
      case Kind::contentUnavailable: return {true, true};
      case Kind::scrollView:
        return n.string("axis") == "horizontal" ? Greedy{true, childrenGreedy(n, row).h} : Greedy{true, true};
      case Kind::textField:
      case Kind::secureField:
      case Kind::slider:
      case Kind::toggle:
      case Kind::stepper:
      case Kind::labeledContent:
      case Kind::picker:
      case Kind::gauge:
      case Kind::lazyVGrid: return {true, childrenGreedy(n, row).h};
      // A rule across a column, a vertical rule in a row.
      case Kind::divider: return row ? Greedy{false, true} : Greedy{true, false};
      // A bar (with a fraction, or moving without one) takes the width; a spinner does not.
      case Kind::progress: return {isBar(n), false};
      // The arrangement chosen is measured against the width offered.
      case Kind::viewThatFits: {
        std::string axes = n.string("axes");
        return Greedy{axes != "vertical", axes != "horizontal"} | childrenGreedy(n, row);
      }
      case Kind::image:
        if (!n.flag("resizable")) return {};
        return {n.string("contentMode") == "fill", true};
      case Kind::text:
      case Kind::spacer:
      case Kind::empty: return {};
      case Kind::vstack:
      case Kind::hstack: {
        Greedy g = childrenGreedy(n, row);
        bool spacer = std::any_of(n.children.begin(), n.children.end(), [](const View& c) { return isSpacer(c.node()); });
        (n.kind == Kind::vstack ? g.h : g.w) |= spacer;
        return g;
      }
      default: return childrenGreedy(n, row);
    }
  }

  // The view's levels: its own element, then one per layout modifier, with how greedy each is.
  std::vector<Level> levels(const Node& n, bool row) {
    std::vector<Level> out(1);
    out[0].greedy = ownGreedy(n, row);
    for (std::size_t i = 0; i < n.attrs.size(); ++i) {
      const ui::Attr& a = n.attrs[i];
      Wrap wrap = wrapOf(a);
      if (wrap == Wrap::none) {
        Greedy& g = out.back().greedy;
        if (a.name == "fixedSize") g = {};
        if (const double* f = a.name == "widthFraction" ? std::get_if<double>(&a.value) : nullptr) {
          if (!out.back().share) out.back().greedyBeforeShare = g.w;
          out.back().share = std::isfinite(*f) ? std::clamp(*f, 0.0, 1.0) : 0;
          g.w = false;
        }
        if (a.name == "aspectRatio") {
          if (g.w) g.h = false;
          else g.w = false;
        }
        out.back().looks.push_back(&a);
        continue;
      }
      Level l;
      l.wrap = wrap;
      l.modifier = &a;
      l.greedy = out.back().greedy;
      if (wrap == Wrap::frame) {
        const auto& f = std::get<ui::Frame>(a.value);
        l.alignment = f.alignment;
        auto axis = [](bool& greedy, const std::optional<double>& fixed, const std::optional<double>& max) {
          if (fixed) greedy = false;
          else if (max) greedy = true;  // takes the offer, up to its maximum
        };
        axis(l.greedy.w, f.width, f.maxWidth);
        axis(l.greedy.h, f.height, f.maxHeight);
        // A share of the width bounded by the frame's minimum or maximum: the frame takes the
        // share, clamped, and the view inside fills the frame (a bar's fill never narrower
        // than its minimum).
        Level& inner = out.back();
        if (inner.share && !f.width && (f.minWidth || f.maxWidth)) {
          l.share = inner.share;
          inner.share.reset();
          inner.greedy.w = inner.greedyBeforeShare;
          l.greedy.w = false;
        }
      }
      if ((wrap == Wrap::background || wrap == Wrap::overlay) && i + 1 < n.attrs.size() &&
          n.attrs[i + 1].name.ends_with("Alignment"))
        if (const auto* align = std::get_if<std::string>(&n.attrs[i + 1].value)) l.alignment = *align;
      out.push_back(std::move(l));
    }
    return out;
  }

  Greedy greedy(const Node& n, bool row) {
    auto& cache = greedy_[row ? 1 : 0];
    if (auto it = cache.find(&n); it != cache.end()) return it->second;
    Greedy g = levels(n, row).back().greedy;
    cache[&n] = g;
    return g;
  }

  // The classes that let an element stretch along its greedy axes, where it is bounded.
  std::string greedyClasses(Greedy g) const {
    std::string c;
    if (g.w && !unboundedW_) c += " gw";
    if (g.h && !unboundedH_) c += " gh";
    return c;
  }

  // The CSS of the style modifiers applied at one level.
  static Look looks(const Node& n, const Level& level) {
    Look l;
    std::string& s = l.css;
    std::vector<std::string_view> seen;
    for (const ui::Attr* a : level.looks) {
      const std::string& name = a->name;
      if (inherited(name)) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
      }
      const ui::AttrValue& v = a->value;
      if (const auto* f = name == "font" ? std::get_if<ui::Font>(&v) : nullptr) {
        if (f->style == "system") s += "font-size:" + num(f->size) + "px;line-height:" + num(lineHeight(f->size)) + "px;";
        else l.cls += " f-" + ident(f->style);
        if (!f->weight.empty()) s += "font-weight:" + weightCss(f->weight) + ";";
        if (!f->design.empty()) s += "font-family:" + designCss(f->design) + ";";
        if (f->monospacedDigit) s += "font-variant-numeric:tabular-nums;";
      } else if (const auto* w = name == "weight" ? std::get_if<std::string>(&v) : nullptr) {
        s += "font-weight:" + weightCss(*w) + ";";
      } else if (const auto* d = name == "design" ? std::get_if<std::string>(&v) : nullptr) {
        s += "font-family:" + designCss(*d) + ";";
      } else if (name == "monospacedDigit") {
        s += "font-variant-numeric:tabular-nums;";
      } else if (const auto* p = name == "foreground" ? std::get_if<ui::Paint>(&v) : nullptr) {
        ui::Paint fg = *p;
        if (fg.kind != ui::Paint::Kind::color && fg.kind != ui::Paint::Kind::hierarchical && !fg.colors.empty())
          fg = ui::Paint(fg.colors.front());
        // Label icons below take this colour instead of the tint.
        s += "color:" + cssPaint(fg) + ";--icon:currentColor;";
      } else if (const auto* t = name == "tint" ? std::get_if<ui::Paint>(&v) : nullptr) {
        s += "--tint:" + cssPaint(*t) + ";";
      } else if (const auto* b = name == "background" ? std::get_if<ui::Paint>(&v) : nullptr) {
        s += "background:" + cssPaint(*b) + ";";
        if (b->kind == ui::Paint::Kind::material) s += "backdrop-filter:blur(20px) saturate(180%);";
      } else if (const double* r = name == "cornerRadius" ? std::get_if<double>(&v) : nullptr) {
        if (n.kind != Kind::shape) s += "border-radius:" + num(*r) + "px;overflow:hidden;";
      } else if (const auto* clip = name == "clipShape" ? std::get_if<View>(&v) : nullptr) {
        s += clipRadius(clip->node());
      } else if (const double* o = name == "opacity" ? std::get_if<double>(&v) : nullptr) {
        s += "opacity:" + num(*o) + ";";
      } else if (const auto* sh = name == "shadow" ? std::get_if<ui::Shadow>(&v) : nullptr) {
        s += fmt::format("box-shadow:{}px {}px {}px {};", num(sh->x), num(sh->y), num(sh->radius), cssColor(sh->color));
      } else if (name == "offsetX") {
        s += fmt::format("transform:translate({}px,{}px);", num(n.number("offsetX")), num(n.number("offsetY")));
      } else if (const double* z = name == "zIndex" ? std::get_if<double>(&v) : nullptr) {
        s += "z-index:" + num(*z) + ";position:relative;";
      } else if (const double* lines = name == "lineLimit" ? std::get_if<double>(&v) : nullptr) {
        // The page gives it more lines in a window narrower than a phone's (`--more-lines`).
        s += fmt::format(
            "display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:calc({} * var(--more-lines, 1));overflow:hidden;",
            num(*lines));
      } else if (const double* f = name == "minimumScaleFactor" ? std::get_if<double>(&v) : nullptr) {
        // The page shrinks a text that does not fit, down to this share of its size.
        if (std::isfinite(*f) && *f > 0 && *f < 1) s += "--min-scale:" + num(*f) + ";";
      } else if (const auto* c = name == "textCase" ? std::get_if<std::string>(&v) : nullptr) {
        if (*c == "uppercase" || *c == "lowercase") s += "text-transform:" + *c + ";";
      } else if (const double* t = name == "tracking" ? std::get_if<double>(&v) : nullptr) {
        s += "letter-spacing:" + num(*t) + "px;";
      } else if (const auto* al = name == "multilineTextAlignment" ? std::get_if<std::string>(&v) : nullptr) {
        s += std::string("text-align:") + (*al == "leading" ? "start" : *al == "trailing" ? "end" : "center") + ";";
      } else if (const double* ratio = name == "aspectRatio" ? std::get_if<double>(&v) : nullptr) {
        // The ratio named again for the page's style: in a window narrower than a phone's a web
        // view at a ratio keeps the height the narrowest phone gives it.
        s += "aspect-ratio:" + num(*ratio) + ";--aspect:" + num(*ratio) + ";";
        l.cls += " ratio";
      } else if (name == "hidden") {
        // Hidden, the view keeps its place.
        if (std::get_if<bool>(&v) && std::get<bool>(v)) s += "visibility:hidden;";
      } else if (name == "fixedSize") {
        l.cls += " fixed";
      } else if (const auto* ax = name == "accessibilityIdentifier" ? std::get_if<std::string>(&v) : nullptr) {
        // Names the view with the modifiers applied before it.
        if (l.attrs.empty()) l.attrs = " data-ax=\"" + escapeHtml(*ax) + "\"";
      }
    }
    // A share of the width of the ZStack it is layered in (a size container).
    if (level.share) s += "width:calc(" + num(*level.share * 100) + "cqw);";
    return l;
  }

  // Whether a level's modifiers give its element nothing: no class, style or attribute.
  static bool unstyled(const Node& n, const Level& level) {
    Look l = looks(n, level);
    return l.cls.empty() && l.css.empty() && l.attrs.empty();
  }

  // Paddings applied one after another with no style between them are one element, its insets
  // their sums: the box and where the content lies in it are the same as with one element each.
  // So is a padding and a frame that sets no size (at most an infinite maximum, which only makes
  // it take the width or height offered) applied one after the other: along an axis where the
  // inner one is stretched, what it holds lies as the inner one places it; along the others, as
  // the outer one places the inner one. (A negative inset, which CSS takes as no padding, keeps
  // its own element.) `stretchW` / `stretchH`: whether a greedy level here is stretched along
  // that axis (not inside a scroll view along it).
  static void foldWrappers(const Node& n, std::vector<Level>& levels, bool stretchW, bool stretchH) {
    auto insetsOf = [](const Level& l) -> std::optional<ui::Insets> {
      if (l.wrap != Wrap::padding) return std::nullopt;
      ui::Insets in = l.insets ? *l.insets : std::get<ui::Insets>(l.modifier->value);
      for (double v : {in.top, in.leading, in.bottom, in.trailing})
        if (!std::isfinite(v) || v < 0) return std::nullopt;
      return in;
    };
    auto sizeless = [](const Level& l) {
      if (l.wrap != Wrap::frame || l.share) return false;
      const auto& f = std::get<ui::Frame>(l.modifier->value);
      auto unboundedMax = [](const std::optional<double>& m) { return !m || std::isinf(*m); };
      return !f.width && !f.height && !f.minWidth && !f.minHeight && unboundedMax(f.maxWidth) && unboundedMax(f.maxHeight);
    };
    // Where a level places what it holds, along y then x.
    auto placing = [](const Level& l) -> std::pair<std::string, std::string> {
      if (l.place) {
        const std::size_t space = l.place->find(' ');
        return {l.place->substr(0, space), l.place->substr(space + 1)};
      }
      if (l.wrap == Wrap::frame) return {alongY(l.alignment), alongX(l.alignment)};
      return {"center", "center"};
    };
    // What the levels outside a level bound, as they do when their elements are opened: a frame
    // with a size, a finite maximum or a minimum, and an aspect ratio.
    auto bounds = [](const Level& l) -> std::pair<bool, bool> {
      const bool ratio = std::any_of(l.looks.begin(), l.looks.end(), [](const ui::Attr* a) { return a->name == "aspectRatio"; });
      if (l.wrap != Wrap::frame) return {ratio, ratio};
      const auto& f = std::get<ui::Frame>(l.modifier->value);
      auto axis = [](const std::optional<double>& fixed, const std::optional<double>& min, const std::optional<double>& max) {
        return fixed || (max && std::isfinite(*max)) || (min && *min > 0);
      };
      return {ratio || axis(f.width, f.minWidth, f.maxWidth), ratio || axis(f.height, f.minHeight, f.maxHeight)};
    };
    for (std::size_t i = levels.size() - 1; i >= 2; --i) {
      Level& outer = levels[i];
      auto [w, h] = bounds(outer);
      stretchW = stretchW || w;
      stretchH = stretchH || h;
      const Level& inner = levels[i - 1];
      const auto a = insetsOf(outer), b = insetsOf(inner);
      const bool frames = (sizeless(outer) && b) || (a && sizeless(inner));
      if (!unstyled(n, inner) || (!(a && b) && !frames)) continue;
      ui::Insets sum = a ? *a : *b;
      if (a && b) sum = ui::Insets{a->top + b->top, a->leading + b->leading, a->bottom + b->bottom, a->trailing + b->trailing};
      auto [outerY, outerX] = placing(outer);
      auto [innerY, innerX] = placing(inner);
      const std::string place = (inner.greedy.h && stretchH ? innerY : outerY) + " " + (inner.greedy.w && stretchW ? innerX : outerX);
      outer.wrap = Wrap::padding;
      outer.insets = sum;
      if (place != "center center") outer.place = place;
      else outer.place.reset();
      // The level folded in is gone; the next round folds the next one into this one.
      levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
  }

  // Backgrounds and overlays applied one after another with no style between them share one
  // element: its layers in the order the elements of each would have drawn them (the backgrounds
  // outermost first, the view, then the overlays innermost first). Each decoration's element
  // isolates what it holds, so this holds only where nothing in the view has a z-index.
  static void joinDecorations(const Node& n, std::vector<Level>& levels) {
    auto decoration = [](const Level& l) { return l.wrap == Wrap::background || l.wrap == Wrap::overlay; };
    bool ordered = false, known = false;
    for (std::size_t i = 1; i + 1 < levels.size(); ++i) {
      if (!decoration(levels[i]) || !decoration(levels[i + 1]) || !unstyled(n, levels[i])) continue;
      if (!known) ordered = stacksInOrder(n), known = true;
      if (ordered) levels[i].joined = true;
    }
  }

  static std::string clipRadius(const Node& shape) {
    std::string name = shape.string("shape");
    // A circle clips to the circle inscribed in the box, which keeps its size.
    if (name == "circle") return "clip-path:circle(closest-side);";
    if (name == "capsule") return "border-radius:9999px;overflow:hidden;";
    if (name == "roundedRectangle")
      return "border-radius:" + num(shape.number("cornerRadius")) + "px;overflow:hidden;";
    return "overflow:hidden;";
  }

  // Opens the node's own element with its classes and style (those of `base` and `css`, then
  // those of its level), and the extra attributes given.
  void open(const char* tag, const Node& n, const std::string& base, const std::string& extra = {},
            const std::string& css = {}) {
    Look look = std::move(core_);
    core_ = {};
    std::string cls = base + look.cls;
    if (std::exchange(layer_, false)) cls += " layer";
    if (n.flag("disabled")) cls += " disabled";
    if (&n == rowTarget_) cls += " row-target";
    out += "<";
    out += tag;
    if (!cls.empty()) out += " class=\"" + escapeHtml(cls) + "\"";
    std::string st = css + look.css;
    if (!st.empty()) out += " style=\"" + escapeHtml(st) + "\"";
    out += look.attrs;
    // Controls that carry their name on their own inner element (a slider's range, a progress
    // view's bar) take the label there.
    std::string label = labelledInside(n) ? std::string() : n.string("accessibilityLabel");
    const bool tappable = n.behavior && n.behavior->action && n.kind != Kind::button && n.kind != Kind::disclosureGroup;
    const bool generic = (std::string_view(tag) == "div" || std::string_view(tag) == "span") &&
                         extra.find(" role=") == std::string::npos && !isHeading(n);
    // A tap target (a view with a tap gesture, or one that says it is a button) is a button to a
    // keyboard and a screen reader, unless it holds controls of its own; a label on anything
    // else names it as a picture (a view drawn alone) or a group (a view holding others).
    const bool button = generic && (tappable || hasTrait(n, "button")) && !holdsControl(n);
    if (button) out += std::string(" role=\"button\" tabindex=\"0\"") + (disabled_ ? " aria-disabled=\"true\"" : "");
    else if (generic && !label.empty()) out += readAsOne(n) ? " role=\"img\"" : " role=\"group\"";
    // A view disabled around its controls says so to a screen reader too.
    if (!button && generic && n.flag("disabled")) out += " aria-disabled=\"true\"";
    if (!label.empty()) out += " aria-label=\"" + escapeHtml(label) + "\"";
    std::string help = n.string("help");
    if (!help.empty()) out += " title=\"" + escapeHtml(help) + "\"";
    // A heading stands under the navigation bar's title unless it says it heads the screen.
    if (isHeading(n)) out += " role=\"heading\" aria-level=\"" + num(n.number("accessibilityHeading", 2)) + "\"";
    if (hasTrait(n, "selected") && !inMenu_) out += " aria-current=\"true\"";
    if (n.string("accessibilityAnnouncement") == "announced") out += " data-announce";
    if (tappable) out += act(n, "tap");
    if (n.behavior && n.behavior->dragEnded)
      out += " data-drag=\"" + escapeHtml(n.uid) + "\" data-drag-min=\"" + num(n.number("dragMinimum", 10)) + "\"";
    out += extra;
    out += ">";
    std::string badge = n.string("badge");
    if (!badge.empty()) out += "<span class=\"badge\">" + escapeText(badge) + "</span>";
  }

  static bool hasTrait(const Node& n, std::string_view trait) {
    return std::any_of(n.attrs.begin(), n.attrs.end(), [trait](const ui::Attr& a) {
      const auto* t = a.name == "accessibilityTraits" ? std::get_if<std::string>(&a.value) : nullptr;
      return t && *t == trait;
    });
  }

  static bool isHeading(const Node& n) { return hasTrait(n, "header"); }

  // Views whose accessibility label names an element inside theirs.
  static bool labelledInside(const Node& n) {
    return n.kind == Kind::chart || n.kind == Kind::slider || n.kind == Kind::progress || n.kind == Kind::gauge || n.kind == Kind::toggle ||
           n.kind == Kind::picker || n.kind == Kind::menu || n.kind == Kind::map || n.kind == Kind::textField ||
           n.kind == Kind::secureField || n.kind == Kind::webView || n.kind == Kind::videoPlayer || n.kind == Kind::stepper;
  }

  // What a screen reader calls a control: its accessibility label, else its title.
  static std::string nameOf(const Node& n) {
    std::string label = n.string("accessibilityLabel");
    return label.empty() ? n.text : label;
  }

  // The name attribute of a control's own inner element, where it has a name (a progress view
  // always has one: "In progress" when the app gives none; a video "Video").
  static std::string ownLabel(const Node& n) {
    std::string name = nameOf(n);
    if (name.empty() && n.kind == Kind::progress) name = "In progress";
    if (name.empty() && n.kind == Kind::videoPlayer) name = "Video";
    return name.empty() ? std::string() : " aria-label=\"" + escapeHtml(name) + "\"";
  }

  // The value a screen reader says a control has, where the app gives it in words.
  static std::string ownValue(const Node& n) {
    std::string value = n.string("accessibilityValue");
    return value.empty() ? std::string() : " aria-valuetext=\"" + escapeHtml(value) + "\"";
  }

  // True when the view, or a view inside it, is something a person operates.
  static bool holdsControl(const Node& n) {
    return isControl(n.kind) || std::any_of(n.children.begin(), n.children.end(), [](const View& c) {
             const Node& child = c.node();
             return (child.behavior && child.behavior->action) || holdsControl(child);
           });
  }

  // A view of a kind a person operates.
  static bool isControl(Kind kind) {
    switch (kind) {
      case Kind::button:
      case Kind::navigationLink:
      case Kind::toggle:
      case Kind::textField:
      case Kind::secureField:
      case Kind::picker:
      case Kind::stepper:
      case Kind::slider:
      case Kind::menu:
      case Kind::shareLink:
      case Kind::disclosureGroup:
      case Kind::map:
      case Kind::webView:
      case Kind::videoPlayer:
      case Kind::scrollView:
      case Kind::list:
      case Kind::form: return true;
      default: return false;
    }
  }

  // A labelled view read as one picture: a view drawn alone, or one whose children are combined
  // or ignored, with nothing in it to operate.
  static bool readAsOne(const Node& n) {
    if (holdsControl(n)) return false;
    if (n.kind == Kind::text || n.kind == Kind::label || n.kind == Kind::shape || n.kind == Kind::image) return true;
    std::string children = n.string("accessibilityElement");
    return children == "combine" || children == "ignore";
  }

  void close(const char* tag) { out += std::string("</") + tag + ">"; }

  // A field, a picker's menu or a slider disabled takes no input at all.
  std::string disabledAttr(const Node& n) const {
    return disabled_ || n.flag("disabled") ? " disabled" : "";
  }

  // A button, a link or a switch disabled says so and does nothing (the page swallows its
  // clicks), but stays in the focus order: one busy while its action runs keeps the focus, as
  // the phone keeps it on the control, where a disabled element would drop it to the page.
  std::string ariaDisabled(const Node& n) const {
    return disabled_ || n.flag("disabled") ? " aria-disabled=\"true\"" : "";
  }

  // A layer of a background or an overlay: as large as the view it decorates. A view that fills
  // the layer along both axes in an element of its own is the layer itself.
  void decorLayer(const Level& level) {
    bool w = unboundedW_, h = unboundedH_, row = row_;
    unboundedW_ = unboundedH_ = row_ = false;
    const View& v = std::get<View>(level.modifier->value);
    if (fillsLayer(v.node())) {
      layer_ = true;
      view(v);
    } else {
      out += "<div class=\"layer cell\" style=\"" + placeItems(level.alignment) + "\">";
      view(v);
      out += "</div>";
    }
    unboundedW_ = w;
    unboundedH_ = h;
    row_ = row;
  }

  // Whether a layer's view fills it as one element that neither takes taps nor stacks apart
  // from its neighbours: greedy along both axes (stretched, as the layer's one cell stretches
  // it), written as a padding or a decoration around it, or as a shape or a ZStack without
  // behaviour, with no context menu (written beside it) and no z-index of its own.
  bool fillsLayer(const Node& n) {
    Greedy g = greedy(n, false);
    if (!g.w || !g.h || (n.behavior && !n.behavior->contextMenu.empty())) return false;
    std::vector<Level> lv = levels(n, false);
    const Level& outer = lv.back();
    if (std::any_of(outer.looks.begin(), outer.looks.end(), [](const ui::Attr* a) { return a->name == "zIndex"; }))
      return false;
    if (lv.size() > 1) return outer.wrap == Wrap::padding || outer.wrap == Wrap::background || outer.wrap == Wrap::overlay;
    return !n.behavior && !hasTrait(n, "button") && (n.kind == Kind::shape || n.kind == Kind::zstack);
  }

  // Opens a layout modifier's element; what is inside it is bounded where its frame fixes a size
  // or a minimum. `extra` adds classes.
  void openWrapper(const Node& n, const Level& level, const std::string& extra) {
    if (level.joined) {
      if (level.wrap == Wrap::background) decorLayer(level);
      return;
    }
    Look look = looks(n, level);
    std::string cls = greedyClasses(level.greedy) + look.cls + extra;
    if (std::exchange(layer_, false)) cls += " layer";
    std::string css;
    switch (level.wrap) {
      case Wrap::padding: {
        const auto& in = level.insets ? *level.insets : std::get<ui::Insets>(level.modifier->value);
        cls = "pad cell" + cls;
        css = fmt::format("padding:{}px {}px {}px {}px;", num(in.top), num(in.trailing), num(in.bottom), num(in.leading));
        if (level.place) css += "place-items:" + *level.place + ";";
        break;
      }
      case Wrap::frame: {
        const auto& f = std::get<ui::Frame>(level.modifier->value);
        cls = "frame cell" + cls;
        css = placeItems(f.alignment);
        auto len = [&](const char* prop, const std::optional<double>& v) {
          if (v && std::isfinite(*v)) css += std::string(prop) + ":" + num(*v) + "px;";
        };
        len("width", f.width);
        len("height", f.height);
        len("min-width", f.minWidth);
        len("max-width", f.maxWidth);
        len("min-height", f.minHeight);
        len("max-height", f.maxHeight);
        if (f.width) cls += " fw";
        // A row's fixed height is its least in a window narrower than a phone's (page.css).
        if (f.height) cls += " fh";
        if (f.height && std::isfinite(*f.height)) css += "--fh:" + num(*f.height) + "px;";
        // A greedy view inside fills the frame: its size, or its minimum where the content is
        // smaller.
        auto bounds = [](const std::optional<double>& fixed, const std::optional<double>& min, const std::optional<double>& max) {
          return fixed || (max && std::isfinite(*max)) || (min && *min > 0);
        };
        if (bounds(f.width, f.minWidth, f.maxWidth)) unboundedW_ = false;
        if (bounds(f.height, f.minHeight, f.maxHeight)) unboundedH_ = false;
        break;
      }
      case Wrap::background:
      case Wrap::overlay: cls = "decor cell" + cls; break;
      case Wrap::none: break;
    }
    const std::string style = css + look.css;
    out += "<div class=\"" + escapeHtml(cls) + "\"" + (style.empty() ? std::string() : " style=\"" + escapeHtml(style) + "\"") +
           look.attrs + ">";
    boundByAspectRatio(level);
    if (level.wrap == Wrap::background) decorLayer(level);
  }

  // A view given an aspect ratio is offered exactly that box, in a scroll view too: what it
  // holds may fill it.
  void boundByAspectRatio(const Level& level) {
    if (std::any_of(level.looks.begin(), level.looks.end(), [](const ui::Attr* a) { return a->name == "aspectRatio"; }))
      unboundedW_ = unboundedH_ = false;
  }

  void closeWrapper(const Level& level) {
    if (level.wrap == Wrap::overlay) decorLayer(level);
    if (!level.joined) out += "</div>";
  }

  void node(const Node& n) {
    // A context menu on a view other than a list row (a row shows its own): the view with the
    // menu beside it, which the page opens on a right click or a long press.
    bool menu = n.behavior && !n.behavior->contextMenu.empty() && &n != rowWithMenu_;
    if (menu) out += "<div class=\"ctx\">";
    bool wasDisabled = disabled_;
    bool w = unboundedW_, h = unboundedH_;
    const bool row = row_;
    disabled_ = disabled_ || n.flag("disabled");
    std::vector<Level> lv = levels(n, row);
    foldWrappers(n, lv, !unboundedW_, !unboundedH_);
    joinDecorations(n, lv);
    const std::string keepsLine = lv.back().greedy.w ? "" : lineRole(n);
    for (std::size_t i = lv.size() - 1; i >= 1; --i) openWrapper(n, lv[i], i + 1 == lv.size() ? keepsLine : "");
    core_ = looks(n, lv[0]);
    core_.cls = greedyClasses(lv[0].greedy) + core_.cls;
    if (n.kind == Kind::divider && row) core_.cls += " v";
    boundByAspectRatio(lv[0]);
    // A scrolling container draws its refresh control inside, at the top of what it scrolls.
    bool scrolls = n.kind == Kind::scrollView || n.kind == Kind::list || n.kind == Kind::form;
    if (n.behavior && n.behavior->refresh && !scrolls) refreshControl(n);
    row_ = childrenInRow(n, row);
    body(n);
    core_ = {};
    for (std::size_t i = 1; i < lv.size(); ++i) closeWrapper(lv[i]);
    disabled_ = wasDisabled;
    unboundedW_ = w;
    unboundedH_ = h;
    row_ = false;
    if (menu) {
      out += "<details class=\"menu ctx-menu\"><summary aria-label=\"More\"></summary>";
      menuItems(n.behavior->contextMenu, "More");
      out += "</details></div>";
    }
    row_ = row;
  }

  void refreshControl(const Node& n) {
    // Both states are one button, so a refresh starting or ending changes it in place and leaves
    // what follows it alone.
    if (n.flag("refreshing")) {
      out += "<button class=\"refresh-control refreshing\" role=\"status\" aria-label=\"Refreshing\" disabled><span "
             "class=\"spinner\"></span></button>";
    } else {
      out += "<button class=\"refresh-control\" aria-label=\"Refresh\"" + act(n, "refresh") + ">" +
             symbolHtml("arrow.clockwise") + "</button>";
    }
  }

  // A label's icon and title; beside its title the icon is hidden from screen readers, alone it
  // reads as the title.
  void label(const Node& n) {
    std::string ls = n.string("labelStyle");
    bool titled = ls != "iconOnly";
    if (n.children.size() == 2) {
      if (ls != "titleOnly") {
        bool was = decorative_, wasIcon = labelIcon_;
        decorative_ = was || titled;
        labelIcon_ = wasIcon || titled;
        out += "<span class=\"icon\">";
        view(n.children[1]);
        out += "</span>";
        decorative_ = was;
        labelIcon_ = wasIcon;
      }
      if (titled) view(n.children[0]);
      return;
    }
    if (!n.symbol.empty() && ls != "titleOnly")
      out += "<span class=\"icon\">" + symbolHtml(n.symbol, titled || decorative_ ? std::string() : n.text) + "</span>";
    if (titled) out += "<span class=\"title\">" + wordsHtml(n.text) + "</span>";
  }

  // What a symbol alone reads as: its name in words ("gearshape.fill" reads "gearshape").
  static std::string spokenSymbol(std::string_view name) {
    std::string words;
    while (!name.empty()) {
      std::string_view part = name.substr(0, name.find('.'));
      name = part.size() < name.size() ? name.substr(part.size() + 1) : std::string_view();
      if (part == "fill") continue;
      if (!words.empty()) words += ' ';
      words += part;
    }
    return words;
  }

  // True when text shows somewhere in the view (its symbols then stand beside it).
  static bool hasText(const Node& n) {
    if (n.flag("hidden")) return false;
    if ((n.kind == Kind::text || n.kind == Kind::label) && !n.text.empty()) return true;
    return std::any_of(n.children.begin(), n.children.end(), [](const View& c) { return hasText(c.node()); });
  }

  // Renders children with symbols among them marked as decoration when `decorative`.
  void childrenWithSymbols(const Node& n, bool decorative) {
    bool was = decorative_;
    decorative_ = was || decorative;
    children(n);
    decorative_ = was;
  }

  // A menu's items in its popover, named as the menu is.
  void menuItems(const std::vector<View>& items, const std::string& name) {
    out += "<div class=\"popover\" role=\"menu\"" + (name.empty() ? std::string() : " aria-label=\"" + escapeHtml(name) + "\"") + ">";
    const bool was = std::exchange(inMenu_, true);
    for (const View& item : items) view(item);
    inMenu_ = was;
    out += "</div>";
  }

  // What a menu is called: its label's accessibility label, its title or its label's text.
  static std::string menuName(const Node& n) {
    if (std::string label = n.string("accessibilityLabel"); !label.empty()) return label;
    if (!n.text.empty()) return n.text;
    const auto* l = n.attrAs<View>("label");
    return l ? firstText(l->node()) : std::string();
  }

  // An element id made of a node's uid, without the white space an id reference list splits at.
  static std::string elementId(std::string prefix, std::string_view uid) {
    for (char c : uid) prefix += std::isspace(static_cast<unsigned char>(c)) ? '_' : c;
    return prefix;
  }

  // The first text shown in the view, in reading order (an accessibility label counts).
  static std::string firstText(const Node& n) {
    if (n.flag("hidden")) return {};
    if (std::string label = n.string("accessibilityLabel"); !label.empty()) return label;
    if ((n.kind == Kind::text || n.kind == Kind::label) && !n.text.empty()) return n.text;
    for (const View& c : n.children)
      if (std::string t = firstText(c.node()); !t.empty()) return t;
    return {};
  }

  // A control's title: its text, else its children.
  void titleOf(const Node& n) {
    if (!n.text.empty()) {
      out += escapeText(n.text);
    } else {
      children(n);
    }
  }

  void body(const Node& n) {
    const ui::Behavior* b = n.behavior.get();
    switch (n.kind) {
      case Kind::empty:
      case Kind::toolbarItem:
      case Kind::chartMark:
      case Kind::mapContent:
        if (n.kind == Kind::toolbarItem) children(n);
        return;
      case Kind::group:
      case Kind::screen:
      case Kind::environmentReader:
      case Kind::scrollReader:
      case Kind::tab:
      case Kind::gridRow: {
        if (n.attr("fileImporter")) return importer(n);
        if (n.attrs.empty() && n.kind != Kind::gridRow) return children(n);
        std::string target;
        if (n.kind == Kind::scrollReader && !n.string("scrollTarget").empty())
          // The page brings the node named so into view once per serial.
          target = fmt::format(" data-id=\"{}\" data-scroll-target=\"{}\" data-scroll-anchor=\"{}\" data-scroll-serial=\"{}\"",
                               escapeHtml(n.uid), escapeHtml(n.string("scrollTarget")),
                               escapeHtml(n.string("scrollAnchor")), static_cast<std::uint64_t>(n.number("scrollSerial")));
        open("div", n, n.kind == Kind::gridRow ? "gridrow" : "box col", target);
        children(n);
        return close("div");
      }
      case Kind::text:
        if (n.text.size() > largeTextBytes) return largeText(n);
        // A short text keeps its line beside longer views in a row, which wrap first.
        // A text held to a number of lines gives way instead, cut with an ellipsis (a short one
        // held to one line keeps it).
        // In a menu, a text is an item that does nothing, as the phone shows it.
        open("span", n, "text" + lineRole(n), inMenu_ ? " role=\"menuitem\" aria-disabled=\"true\"" : "");
        out += wordsHtml(n.text);
        return close("span");
      case Kind::label:
        open("span", n, "label" + lineRole(n));
        label(n);
        return close("span");
      case Kind::image: {
        std::string a11y;
        if (decorative_ && (labelIcon_ || !n.attr("accessibilityLabel"))) a11y = " aria-hidden=\"true\"";
        else if (!n.symbol.empty() && !n.attr("accessibilityLabel"))
          a11y = " role=\"img\" aria-label=\"" + escapeHtml(spokenSymbol(n.symbol)) + "\"";
        else if (n.attr("accessibilityLabel")) a11y = " role=\"img\"";
        open("span", n, n.flag("resizable") ? "image resizable" : "image", a11y);
        if (!n.symbol.empty()) {
          out += symbolHtml(n.symbol);
        } else if (std::string hash = n.string("imageHash"); !hash.empty()) {
          // A picture of bytes, served by the web front under its content hash.
          std::string cls = n.string("contentMode") == "fill" ? "picture bytes fill" : "picture bytes";
          out += "<img class=\"" + cls + "\" src=\"" + resource("image/" + urlEncode(hash)) + "\" alt=\"\"" +
                 pictureBox(n) + ">";
        } else if (std::string file = n.string("file"); isResourceName(file)) {
          // A picture from the resources folder, served beside the bundled pages.
          out += "<img class=\"picture\" src=\"" + resource("web/" + urlEncode(file)) + "\" alt=\"\"" +
                 pictureBox(n) + ">";
        } else {
          out += "<span class=\"sym-word\">" + escapeHtml(file) + "</span>";
        }
        return close("span");
      }
      case Kind::button: {
        std::string cls = "btn";
        std::string bs = n.string("buttonStyle");
        if (!bs.empty()) cls += " bs-" + ident(bs);
        if (b && b->role == ui::Role::destructive) cls += " destructive";
        if (b && b->role == ui::Role::cancel) cls += " cancel";
        // A link the browser opens itself, in a new tab.
        if (std::string url = n.string("url"); !url.empty() && !disabled_) {
          open("a", n, cls + " link-out", " href=\"" + escapeHtml(url) + "\" target=\"_blank\" rel=\"noopener noreferrer\"");
          out += escapeText(n.text);
          return close("a");
        }
        // The item of a menu that is in effect now says so, as a choice checked.
        const bool checked = inMenu_ && hasTrait(n, "selected");
        open("button", n, cls,
             (checked ? " role=\"menuitemradio\" aria-checked=\"true\"" : inMenu_ ? " role=\"menuitem\"" : "") + act(n, "tap") +
                 ariaDisabled(n));
        const bool inMenu = std::exchange(inMenu_, false);  // what the item shows is no item
        if (!n.text.empty()) out += escapeText(n.text);
        else childrenWithSymbols(n, n.attr("accessibilityLabel") || hasText(n));
        if (checked) out += "<span class=\"check\">" + symbolHtml("checkmark") + "</span>";
        inMenu_ = inMenu;
        return close("button");
      }
      case Kind::toggle:
        open("label", n, "toggle row-control");
        out += "<span class=\"control-title\">";
        titleOf(n);
        out += "</span><input type=\"checkbox\" role=\"switch\"" + ownLabel(n) + act(n, "toggle") +
               (b && b->flag.get() ? " checked" : "") + ariaDisabled(n) + ">";
        return close("label");
      case Kind::textField:
      case Kind::secureField: {
        std::string value = b ? b->text.get() : std::string();
        // A field whose return key says Search is a search field: a searchbox to a screen reader,
        // which Escape clears before it leaves (the page).
        const bool search = n.kind == Kind::textField && n.string("submitLabel") == "search";
        std::string type = n.kind == Kind::secureField ? "password" : search ? "search" : "text";
        // The keypad a phone would show for the field's keyboard type.
        std::string keyboard = n.string("keyboardType");
        std::string mode = keyboard == "numberPad" || keyboard == "asciiCapableNumberPad" ? "numeric"
                           : keyboard == "decimalPad"                                     ? "decimal"
                           : keyboard == "phonePad"                                       ? "tel"
                           : keyboard == "emailAddress"                                   ? "email"
                           : keyboard == "URL"                                            ? "url"
                                                                                          : "";
        open("input", n, "field",
             " type=\"" + type + "\"" + (mode.empty() ? std::string() : " inputmode=\"" + mode + "\"") +
                 (search ? " enterkeyhint=\"search\"" : "") + " id=\"f" + escapeHtml(n.uid) + "\" placeholder=\"" +
                 escapeHtml(n.text) + "\" aria-label=\"" + escapeHtml(nameOf(n)) + "\" value=\"" +
                 escapeHtml(value) + "\"" + act(n, "text") + disabledAttr(n) +
                 (n.flag("autocorrectionDisabled") ? " autocorrect=\"off\" spellcheck=\"false\"" : "") +
                 // A focus binding: the page reports the person's focus and applies the app's.
                 (b && b->focus ? (b->focus.get() ? " data-focus=\"1\" data-focused=\"1\"" : " data-focus=\"1\"") : ""));
        return;  // a void element
      }
      case Kind::picker: return picker(n);
      case Kind::stepper:
        // With its label hidden a stepper is its two buttons, as wide as they are. Each says
        // what it changes: "Decrease" or "Increase" and the stepper's name.
        if (n.flag("labelsHidden")) {
          open("div", n, "stepper", " role=\"group\"" + ownLabel(n));
        } else {
          open("div", n, "stepper row-control", " role=\"group\"" + ownLabel(n));
          out += "<span class=\"control-title\">";
          titleOf(n);
          out += "</span>";
        }
        {
          const std::string name = nameOf(n);
          auto named = [&name](const char* change) {
            return " aria-label=\"" + escapeHtml(name.empty() ? std::string(change) : change + (" " + name)) + "\"";
          };
          // An end the value has reached shows disabled, as the phone's stepper does.
          auto end = [&](bool up) {
            if (!b || !b->number) return ariaDisabled(n);
            double v = b->number.get();
            bool reached = up ? !(v < b->upper) : !(v > b->lower);
            return reached ? std::string(" aria-disabled=\"true\"") : ariaDisabled(n);
          };
          out += "<span class=\"stepper-buttons\"><button class=\"step\" data-n=\"-1\"" + named("Decrease") + act(n, "step") +
                 end(false) + ">&minus;</button><button class=\"step\" data-n=\"1\"" + named("Increase") + act(n, "step") +
                 end(true) + ">+</button></span>";
        }
        return close("div");
      case Kind::slider:
        open("div", n, "slider");
        // Keyed by its node, as a field is, so a render that moves or rebuilds what is around it
        // keeps the element a finger may hold.
        out += fmt::format("<input type=\"range\" id=\"r{}\" min=\"{}\" max=\"{}\" step=\"{}\" value=\"{}\"", escapeHtml(n.uid),
                           num(b ? b->lower : 0), num(b ? b->upper : 1),
                           b && b->step > 0 ? num(b->step) : "any", num(b && b->number ? b->number.get() : 0));
        out += ownLabel(n) + ownValue(n) + act(n, "slide") + disabledAttr(n) + ">";
        return close("div");
      case Kind::progress:
        if (!isBar(n)) {
          // A spinner, its label centred under it.
          open("div", n, "progress circular");
          out += "<span class=\"spinner\" role=\"progressbar\"" + ownLabel(n) + "></span>";
          if (!n.text.empty()) out += "<span class=\"progress-label\">" + escapeText(n.text) + "</span>";
          return close("div");
        }
        // A bar, its label above it at the leading edge.
        open("div", n, "progress");
        if (!n.text.empty()) out += "<span class=\"control-title\">" + escapeText(n.text) + "</span>";
        if (n.attr("value")) {
          out += fmt::format("<progress value=\"{}\" max=\"{}\"{}{}></progress>", num(n.number("value")),
                             num(n.number("total", 1)), ownLabel(n), ownValue(n));
        } else {
          // No fraction: a bar whose fill keeps moving across it.
          out += "<span class=\"moving-bar\" role=\"progressbar\"" + ownLabel(n) + "><i></i></span>";
        }
        return close("div");
      case Kind::gauge:
        open("div", n, "gauge");
        out += fmt::format("<meter value=\"{}\" min=\"{}\" max=\"{}\"{}{}></meter>", num(n.number("value")),
                           num(n.number("lower")), num(n.number("upper", 1)), ownLabel(n), ownValue(n));
        children(n);
        return close("div");
      case Kind::labeledContent:
        open("div", n, "labeled row-control");
        // A short title keeps its line; the value wraps in what it leaves.
        out += std::string("<span class=\"control-title") + (n.text.size() <= 16 ? " short" : "") + "\">" + escapeText(n.text) +
               "</span><span class=\"value\">";
        children(n);
        out += "</span>";
        return close("div");
      case Kind::vstack:
      case Kind::hstack:
      case Kind::zstack: return stackNode(n);
      case Kind::lazyVStack: return lazyStack(n);
      case Kind::viewThatFits: return viewThatFits(n);
      case Kind::spacer:
        open("div", n, "spacer", {}, n.attr("minLength") ? "--min:" + num(n.number("minLength")) + "px;" : "");
        return close("div");
      case Kind::divider: return open("hr", n, "divider");
      case Kind::grid: {
        std::size_t columns = 1;
        for (const View& row : n.children)
          columns = std::max(columns, row.node().kind == Kind::gridRow ? row.node().children.size() : 1);
        std::string align = n.string("alignment");
        // Columns of views that take the width offered share it equally, as on the phone.
        bool flexible = childrenGreedy(n, false).w;
        const double gap = n.number("horizontalSpacing", 8);
        open("div", n, flexible ? "grid cell shares" : "grid cell", {},
             fmt::format("grid-template-columns:repeat({},{});column-gap:{}px;row-gap:{}px;{}{}", columns,
                         flexible ? "minmax(0,1fr)" : "auto", num(gap), num(n.number("verticalSpacing", 8)),
                         placeItems(align.empty() ? "center" : align), flexible ? shareOf(columns, gap) : ""));
        children(n);
        return close("div");
      }
      case Kind::lazyVGrid: {
        std::string templ;
        std::size_t flexible = 0, columns = 0;
        if (const auto* cols = n.attrAs<std::vector<std::string>>("columns")) {
          for (const std::string& c : *cols) {
            double min = 10;
            std::sscanf(c.c_str() + c.find('(') + 1, "%lf", &min);
            ++columns;
            if (c.rfind("adaptive", 0) == 0) templ += fmt::format("repeat(auto-fill,minmax({}px,1fr)) ", num(min));
            else if (c.rfind("fixed", 0) == 0) templ += num(min) + "px ";
            else templ += "minmax(0,1fr) ", ++flexible;
          }
        }
        if (templ.empty()) templ = "1fr";
        const double gap = n.number("spacing", 8);
        // Only the host's cells near the view are here, between spaces as tall as the rows they
        // stand for; the page reports its columns, row height and the rows in view.
        const bool shares = flexible > 1 && flexible == columns;
        open("div", n, shares ? "grid cell lazy-grid shares" : "grid cell lazy-grid",
             act(n, "scroll") + " data-count=\"" + num(n.number("lazyCount")) + "\"",
             "grid-template-columns:" + templ + ";gap:" + num(gap) + "px;" + (shares ? shareOf(columns, gap) : ""));
        lazyItems(
            n,
            [this](double height, std::size_t) {
              if (height > 0) out += "<div class=\"lazy-space\" style=\"grid-column:1/-1;height:" + num(height) + "px\"></div>";
            },
            [this](const Node& cell, std::size_t) { node(cell); });
        return close("div");
      }
      case Kind::scrollView: {
        // The content is offered no bound along the scrolling axis.
        bool across = n.string("axis") == "horizontal";
        // Only a scroll view that reads its geometry has it reported.
        std::string cls = across ? "scroll scroll-h" : "scroll";
        if (n.flag("readableWidth")) cls += " readable";
        // One that holds nothing to focus takes the focus itself, so the keyboard scrolls it.
        const bool reachable = std::any_of(n.children.begin(), n.children.end(), [](const View& c) { return holdsControl(c.node()); });
        open("div", n, cls,
             act(n, "scroll") + (n.behavior && n.behavior->scrollGeometry ? " data-geometry" : "") +
                 (reachable ? "" : " tabindex=\"0\""));
        out += across ? "<div class=\"scroll-content hstack\">" : "<div class=\"scroll-content col\">";
        if (n.behavior && n.behavior->refresh) refreshControl(n);
        (across ? unboundedW_ : unboundedH_) = true;
        children(n);
        out += "</div>";
        return close("div");
      }
      case Kind::list:
      case Kind::form: return list(n);
      case Kind::section: return section(n, false);
      case Kind::navigationStack: return navigationStack(n);
      case Kind::navigationLink:
        open("button", n, "link", (inMenu_ ? " role=\"menuitem\"" : "") + act(n, "tap") + ariaDisabled(n));
        out += "<span class=\"link-label\">";
        {
          const bool inMenu = std::exchange(inMenu_, false);
          childrenWithSymbols(n, hasText(n));
          inMenu_ = inMenu;
        }
        out += "</span>";
        // A link styled as a button (a tile) shows its label alone, without the row's chevron.
        if (n.string("buttonStyle").empty()) out += "<span class=\"chevron\">" + symbolHtml("chevron.right") + "</span>";
        return close("button");
      case Kind::menu: {
        // A disabled menu does not open (the page keeps its summary from toggling).
        open("details", n, disabled_ && !n.flag("disabled") ? "menu disabled" : "menu");
        // A menu inside a menu is one of its items.
        std::string summary = inMenu_ ? "<summary class=\"btn\" role=\"menuitem\" aria-haspopup=\"menu\"" : "<summary class=\"btn\"";
        // Its button is named as the menu is where the app names it or its label shows no text
        // (a symbol alone), which then is decoration.
        const auto* l = n.text.empty() ? n.attrAs<View>("label") : nullptr;
        const std::string name =
            !n.string("accessibilityLabel").empty() || (l && !hasText(l->node())) ? menuName(n) : std::string();
        if (!name.empty()) summary += " aria-label=\"" + escapeHtml(name) + "\"";
        out += summary + (disabled_ ? " aria-disabled=\"true\">" : ">");
        if (!n.text.empty()) {
          out += escapeText(n.text);
        } else if (l) {
          const bool was = std::exchange(inMenu_, false), wasDecorative = decorative_, wasIcon = labelIcon_;
          decorative_ = wasDecorative || !name.empty();
          labelIcon_ = wasIcon || !name.empty();
          view(*l);
          inMenu_ = was;
          decorative_ = wasDecorative;
          labelIcon_ = wasIcon;
        }
        out += "</summary>";
        menuItems(n.children, menuName(n));
        return close("details");
      }
      case Kind::shareLink: {
        // A disabled link has no address to follow: it hands over nothing.
        if (disabled_)
          open("a", n, n.flag("disabled") ? "btn share" : "btn share disabled", " role=\"link\" aria-disabled=\"true\"");
        else
          open("a", n, "btn share", " href=\"" + resource("share?id=" + urlEncode(n.uid)) + "\" download");
        if (const auto* l = n.attrAs<View>("label")) {
          view(*l);
        } else {
          out += symbolHtml("square.and.arrow.up") + "<span class=\"title\">" +
                 escapeHtml(n.text.empty() ? std::string("Share") : n.text) + "</span>";
        }
        return close("a");
      }
      case Kind::contentUnavailable: {
        open("div", n, "unavailable");
        out += "<div class=\"unavailable-icon\">" + symbolHtml(n.symbol) + "</div><div class=\"unavailable-title\">" +
               escapeText(n.text) + "</div>";
        std::string d = n.string("description");
        if (!d.empty()) out += "<div class=\"unavailable-description\">" + escapeHtml(d) + "</div>";
        if (!n.children.empty()) {
          out += "<div class=\"unavailable-actions\">";
          children(n);
          out += "</div>";
        }
        return close("div");
      }
      case Kind::disclosureGroup: {
        bool openNow = b && b->flag.get();
        open("div", n, openNow ? "disclosure open" : "disclosure");
        out += "<button class=\"disclosure-title\" aria-expanded=\"" + std::string(openNow ? "true" : "false") + "\"" +
               act(n, "tap") + ariaDisabled(n) + "><span>" +
               escapeText(n.text) + "</span><span class=\"chevron\">" + symbolHtml(openNow ? "chevron.down" : "chevron.right") +
               "</span></button>";
        if (openNow) {
          out += "<div class=\"disclosure-content col\">";
          children(n);
          out += "</div>";
        }
        return close("div");
      }
      case Kind::shape: return shape(n);
      case Kind::chart:
        // The drawing is the picture a screen reader meets, named by the chart and what it shows
        // (its box around it is none of its own); a chart the app reads in words of its own is
        // one picture of those words.
        open("figure", n, "chart-box",
             chartReadAsItsLabel(n) ? " role=\"img\" aria-label=\"" + escapeHtml(n.string("accessibilityLabel")) + "\""
                                    : std::string(" role=\"none\""));
        out += chartSvg(n);
        return close("figure");
      case Kind::map:
        if (n.attr("tiles")) {
          open("div", n, "map-box live-map");
          out += liveMapHtml(n, large);
        } else {
          open("div", n, "map-box");
          out += mapSvg(n);
        }
        return close("div");
      case Kind::webView: {
        std::string key = n.string("webPage");
        if (key.empty()) key = n.uid;
        // Where nothing bounds its height (in a vertical scroll view), a page gets a usable one.
        open("div", n, unboundedH_ ? "webview-box free-h" : "webview-box");
        // Titled by its label; without one, the page script titles it by its page's own title once
        // it has loaded.
        out += "<iframe class=\"webview\" id=\"frame-" + escapeHtml(key) + "\" data-frame=\"" + escapeHtml(key) + "\"" +
               (nameOf(n).empty() ? std::string() : " title=\"" + escapeHtml(nameOf(n)) + "\"") + " src=\"" +
               resource("web/" + urlEncode(n.string("page")) + "?frame=" + urlEncode(key)) + "\"></iframe>";
        return close("div");
      }
      case Kind::videoPlayer:
        open("div", n, unboundedH_ ? "video-box free-h" : "video-box");
        out += "<video controls preload=\"metadata\" playsinline" + ownLabel(n) + " src=\"" + resource("video?id=" + urlEncode(n.uid)) + "\"";
        // A player's video: the page plays and pauses it to follow the player.
        if (n.attr("playing")) out += act(n, "media") + " data-playing=\"" + (n.flag("playing") ? "1" : "0") + "\"";
        out += "></video>";
        return close("div");
      case Kind::tabView: return tabView(n);
      case Kind::window: return window(View(std::make_shared<Node>(n)));
      case Kind::sheet:
      case Kind::fullScreenCover:
      case Kind::alert:
      case Kind::confirmationDialog: return layer(n);
    }
  }

  // The size a resizable picture's own frame fixes, given to the picture itself: the frame's
  // cell can't lend it a percentage while the frame's width is still being worked out.
  static std::string pictureBox(const Node& n) {
    if (!n.flag("resizable")) return {};
    for (const ui::Attr& a : n.attrs) {
      Wrap wrap = wrapOf(a);
      if (wrap == Wrap::none) continue;
      if (wrap != Wrap::frame) break;
      const auto& f = std::get<ui::Frame>(a.value);
      std::string box;
      if (f.width) box += "width:" + num(*f.width) + "px;";
      if (f.height) box += "height:" + num(*f.height) + "px;";
      return box.empty() ? box : " style=\"" + box + "\"";
    }
    return {};
  }

  // A picture named by its plain file name in the resources folder (not a path).
  static bool isResourceName(std::string_view file) {
    return !file.empty() && file.front() != '.' && file.find_first_of("/\\") == std::string_view::npos &&
           (file.ends_with(".svg") || file.ends_with(".png"));
  }

  static std::string urlEncode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  }

  // A VStack is a flex column, an HStack a flex row, a ZStack a grid of one cell that all its
  // children share.
  void stackNode(const Node& n) {
    std::string align = n.string("alignment");
    std::string css;
    const char* cls = "zstack cell";
    if (n.kind == Kind::vstack) {
      cls = "vstack";
      css = std::string("align-items:") + (align.empty() ? "center" : alongX(align)) + ";";
    } else if (n.kind == Kind::hstack) {
      cls = "hstack";
      if (align == "firstTextBaseline") css = "align-items:baseline;";
      else if (align == "lastTextBaseline") css = "align-items:last baseline;";
      else css = std::string("align-items:") + alongY(align) + ";";
    } else {
      css = placeItems(align);
      // Layers given as a share of the width measure it on the ZStack.
      if (std::any_of(n.children.begin(), n.children.end(), [](const View& c) { return c.node().attr("widthFraction"); }))
        css += "container-type:inline-size;";
    }
    if (const double* sp = n.attrAs<double>("spacing")) css += "gap:" + num(*sp) + "px;";
    open("div", n, cls, {}, css);
    // A symbol beside a text, or beside a field its placeholder names, is decoration.
    bool text = n.kind != Kind::zstack && (hasText(n) || std::any_of(n.children.begin(), n.children.end(), [](const View& c) {
                                             const Node& f = c.node();
                                             return (f.kind == Kind::textField || f.kind == Kind::secureField) && !nameOf(f).empty();
                                           }));
    bool was = decorative_;
    for (const View& c : n.children) {
      decorative_ = was || (text && c.node().kind == Kind::image);
      view(c);
    }
    decorative_ = was;
    out += "</div>";
  }

  // Every arrangement, the first shown: after each render the page measures the space the view
  // is offered (it is greedy until then), shows the first arrangement whose ideal size fits it
  // along the view's axes, else the last, and gives the view the size of the one shown.
  void viewThatFits(const Node& n) {
    std::string axes = n.string("axes");
    const char* along = axes == "horizontal" ? "h" : axes == "vertical" ? "v" : "hv";
    open("div", n, "fits cell", std::string(" data-fits=\"") + along + "\"");
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      out += i == 0 ? "<div class=\"fits-choice cell chosen\">" : "<div class=\"fits-choice cell\">";
      view(n.children[i]);
      out += "</div>";
    }
    close("div");
  }

  // The rows the host built, each in an element named by the row's id (so the page keeps a row's
  // element while it stays, wherever it moves), between spaces that stand for the rows not
  // built. The page reports the rows it shows (`scroll` with the first and last) after each
  // render and as the person scrolls.
  void lazyStack(const Node& n) {
    std::string align = n.string("alignment");
    std::string items = std::string("align-items:") + (align.empty() ? "center" : alongX(align)) + ";";
    open("div", n, "vstack lazy", act(n, "scroll") + " data-count=\"" + num(n.number("lazyCount")) + "\"",
         items + "gap:" + num(n.number("spacing", 8)) + "px;");
    lazyItems(n, [this](double height, std::size_t rows) { lazySpace(height, rows); },
              [&](const Node& row, std::size_t) {
                out += "<div class=\"lazy-row vstack\" id=\"r" + escapeHtml(row.uid) + "\" style=\"" + items + "\">";
                node(row);
                out += "</div>";
              });
    close("div");
  }

  // The items a lazy stack, grid or list built, run by run, each run after the space that stands
  // for the items before it not built, `space(height, items)`, and the last space after them;
  // `item(node, index)` writes one.
  template <class Space, class Item>
  static void lazyItems(const Node& n, Space space, Item item) {
    const ui::LazyRuns* runs = ui::lazyRunsOf(n);
    if (!runs) return;
    const auto count = static_cast<std::size_t>(n.number("lazyCount"));
    std::size_t k = 0, built = 0;
    for (const ui::LazyRuns::Run& run : runs->runs) {
      space(run.above, run.begin - built);
      for (std::size_t i = run.begin; i < run.end && k < n.children.size(); ++i) item(n.children[k++].node(), i);
      built = run.end;
    }
    space(runs->below, count > built ? count - built : 0);
  }

  // A space standing for rows not built of a lazy stack or list: as tall as they would be, and
  // how many they are, which the page counts rows by.
  void lazySpace(double height, std::size_t rows) {
    if (height > 0 && rows > 0)
      out += fmt::format("<div class=\"lazy-space\" aria-hidden=\"true\" data-rows=\"{}\" style=\"height:{}px\"></div>", rows, num(height));
  }

  // The content, and while presented a modal that takes a file upload.
  void importer(const Node& n) {
    children(n);
    if (!n.behavior || !n.behavior->flag.get()) return;
    std::string accept;
    if (const auto* types = n.attrAs<std::vector<std::string>>("fileImporter"))
      for (const std::string& t : *types) accept += (accept.empty() ? "." : ",.") + ident(t);
    out += "<div class=\"backdrop modal-backdrop\"><div class=\"alert importer\" role=\"dialog\" "
           "aria-label=\"Import a file\"><div class=\"alert-text\"><h2 class=\"alert-title\">Import a file</h2>"
           "<input type=\"file\" accept=\"" + escapeHtml(accept) + "\"" + act(n, "upload") +
           "></div><div class=\"alert-actions\"><button class=\"btn cancel\"" + act(n, "toggle") +
           ">Cancel</button></div></div></div>";
  }

  // A shape fills the box it is offered; a circle is the circle inscribed in it. Strokes stay
  // inside the box, drawn as a masked ring so that gradients draw too.
  void shape(const Node& n) {
    std::string name = n.string("shape");
    std::string paint;
    if (const auto* p = n.attrAs<ui::Paint>("fill")) {
      paint = "background:" + cssPaint(*p) + ";";
      if (p->kind == ui::Paint::Kind::material) paint += "backdrop-filter:blur(20px) saturate(180%);";
    } else if (!n.attr("stroke") && !n.attr("strokeBorder")) {
      paint = "background:currentColor;";
    }
    if (name == "roundedRectangle") paint += "border-radius:" + num(n.number("cornerRadius")) + "px;";
    std::string ring;
    const auto* sp = n.attrAs<ui::Paint>("strokeBorder");
    if (!sp) sp = n.attrAs<ui::Paint>("stroke");
    if (sp) ring = "padding:" + num(n.number("lineWidth", 1)) + "px;background:" + cssPaint(*sp) + ";";
    const std::string stroke = sp ? "<i class=\"stroke\" style=\"" + escapeHtml(ring) + "\"></i>" : std::string();
    std::string cls = "shape shape-" + ident(name);
    if (name == "arc") return arc(n, sp);
    if (name == "circle") {
      open("div", n, cls);
      out += "<i class=\"disc\" style=\"" + escapeHtml(paint) + "\">" + stroke + "</i>";
    } else if (sp && layer_ && !n.attr("fill")) {
      // A ring alone over a layer's box is drawn by the layer's element itself.
      open("div", n, cls + " stroke", {}, paint + ring);
    } else {
      open("div", n, cls, {}, paint);
      out += stroke;
    }
    out += "</div>";
  }

  // A stroked ring segment of the circle inscribed in the box: the stroke's ring masked to the
  // sector of the arc, with a disc at each end for round caps.
  void arc(const Node& n, const ui::Paint* stroke) {
    open("div", n, "shape shape-arc");
    double from = n.number("startAngle"), to = n.number("endAngle");
    if (!stroke || !std::isfinite(from) || !std::isfinite(to)) {
      out += "<i class=\"disc\"></i>";
      return close("div");
    }
    double sweep = std::clamp(to - from, 0.0, 360.0);
    double width = std::max(0.0, n.number("lineWidth", 1));
    // A see-through colour is drawn opaque and the ring made see-through as a whole, so the
    // caps don't darken the ends they overlap.
    ui::Paint solid = *stroke;
    double alpha = 1;
    if (solid.kind == ui::Paint::Kind::color && !solid.colors.empty()) {
      alpha = std::clamp(solid.opacity * solid.colors[0].opacity * solid.colors[0].alpha, 0.0, 1.0);
      solid.opacity = 1;
      solid.colors[0].opacity = 1;
      solid.colors[0].alpha = 1;
    }
    std::string paint = cssPaint(solid);
    out += alpha < 1 ? "<i class=\"disc\" style=\"opacity:" + num(alpha) + "\">" : std::string("<i class=\"disc\">");
    out += "<i class=\"stroke arc\" style=\"" +
           escapeHtml(fmt::format("inset:-{}px;padding:{}px;background:{};--from:{:g}deg;--sweep:{:g}deg;", num(width / 2),
                                  num(width), paint, from + 90, sweep)) +
           "\"></i>";
    if (n.string("lineCap") == "round") {
      // Stroke and caps are centred on the circle's outline.
      auto cap = [&](double degrees, const std::string& colour) {
        double rad = degrees * 3.141592653589793 / 180;
        out += "<i class=\"cap\" style=\"" +
               escapeHtml(fmt::format("width:{0}px;height:{0}px;left:calc(50% + 50% * {2:.6f} - {1}px);"
                                      "top:calc(50% + 50% * {3:.6f} - {1}px);background:{4};",
                                      num(width), num(width / 2), std::cos(rad), std::sin(rad), colour)) +
               "\"></i>";
      };
      std::string first = paint, last = paint;
      if (solid.kind == ui::Paint::Kind::angularGradient && !solid.colors.empty()) {
        first = withAlpha(cssColor(solid.colors.front()), solid.opacity);
        last = withAlpha(cssColor(solid.colors.back()), solid.opacity);
      }
      cap(from, first);
      cap(from + sweep, last);
    }
    out += "</i>";
    close("div");
  }

  void picker(const Node& n) {
    const ui::Behavior* b = n.behavior.get();
    int selected = b ? b->selected : -1;
    std::string ps = n.string("pickerStyle");
    bool hideLabel = n.flag("labelsHidden") || n.text.empty();
    // A row of choices is one stop of Tab, on its chosen option (the page's arrows choose
    // another), as a group of radio buttons is; with none chosen each option is a stop.
    const bool chosen = selected >= 0 && static_cast<std::size_t>(selected) < n.children.size();
    auto stop = [&](bool on) { return chosen && !on ? " tabindex=\"-1\"" : ""; };
    if (ps == "segmented") {
      open("div", n, "segmented", " role=\"radiogroup\" aria-label=\"" + escapeHtml(n.text) + "\"");
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        bool on = static_cast<int>(i) == selected;
        out += fmt::format("<button class=\"segment{}\" role=\"radio\" aria-checked=\"{}\" data-index=\"{}\"{}",
                           on ? " on" : "", on ? "true" : "false", i, stop(on));
        out += act(n, "pick") + ariaDisabled(n) + ">";
        view(n.children[i]);
        out += "</button>";
      }
      return close("div");
    }
    if (ps == "inline") {
      open("div", n, "picker-inline", " role=\"radiogroup\"");
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        bool on = static_cast<int>(i) == selected;
        out += fmt::format("<button class=\"row-choice\" role=\"radio\" aria-checked=\"{}\" data-index=\"{}\"{}",
                           on ? "true" : "false", i, stop(on));
        out += act(n, "pick") + ariaDisabled(n) + "><span>";
        view(n.children[i]);
        out += "</span>" + std::string(on ? "<span class=\"check\">" + symbolHtml("checkmark") + "</span>" : "") + "</button>";
      }
      return close("div");
    }
    open("label", n, "picker row-control");
    if (!hideLabel) out += "<span class=\"control-title\">" + escapeText(n.text) + "</span>";
    out += "<select aria-label=\"" + escapeHtml(nameOf(n)) + "\"" + act(n, "pick") + disabledAttr(n) + ">";
    if (selected < 0) out += "<option value=\"-1\" selected></option>";
    for (std::size_t i = 0; i < n.children.size(); ++i)
      out += fmt::format("<option value=\"{}\"{}>{}</option>", i, static_cast<int>(i) == selected ? " selected" : "",
                         escapeHtml(ui::displayText(n.children[i].node())));
    out += "</select>";
    close("label");
  }

  // Lists and forms in the grouped style: sections of rows; rows outside a section share one.
  void list(const Node& n) {
    std::string ls = n.string("listStyle");
    std::string cls = ls == "plain" ? "list plain" : "list";
    if (n.flag("readableWidth")) cls += " readable";
    open("div", n, cls);
    if (n.behavior && n.behavior->refresh) refreshControl(n);
    std::vector<const Node*> loose;
    auto flushLoose = [&] {
      if (loose.empty()) return;
      out += "<section class=\"section\"><div class=\"rows\" role=\"list\">";
      for (const Node* r : loose) row(*r);
      out += "</div></section>";
      loose.clear();
    };
    std::function<void(const Node&)> visit = [&](const Node& c) {
      if (c.flag("hidden") || c.kind == Kind::empty) return;
      if (c.kind == Kind::section) {
        flushLoose();
        section(c, true);
      } else if (plainGroup(c) || (c.kind == Kind::screen && c.attrs.empty())) {
        // A plain group, or a view of its own (whose sections are the list's), adds no level.
        for (const View& g : c.children) visit(g.node());
      } else {
        loose.push_back(&c);
      }
    };
    for (const View& c : n.children) visit(c.node());
    flushLoose();
    close("div");
  }

  void section(const Node& n, bool inList) {
    // A section the app names keeps its element (and what is held in it) when sections come or
    // go before it: the page matches it by its id, not by its place.
    open("section", n, "section", n.id.empty() ? std::string() : " id=\"k" + escapeHtml(n.uid) + "\"");
    if (const auto* h = n.attrAs<View>("header")) {
      // A section's title heads its rows for a screen reader, as on the phone (one holding a
      // control, or a heading of its own, stays as it is).
      const Node& t = h->node();
      const bool heads = hasText(t) && !(t.behavior && t.behavior->action) && !holdsControl(t) &&
                         !findIn(t, [](const Node& x) { return isHeading(x); });
      out += heads ? "<header class=\"section-header\" role=\"heading\" aria-level=\"2\">" : "<header class=\"section-header\">";
      view(*h);
      out += "</header>";
    }
    // Rows the host builds lazily stand between spaces as tall as the rows they stand for; the
    // page reports the rows in view and their height on the section's rows.
    const Node* lazy = nullptr;
    for (const View& c : n.children)
      if (c.node().flag("lazyList")) lazy = &c.node();
    if (lazy)
      out += std::string("<div class=\"rows lazy-list\"") + (inList ? " role=\"list\"" : "") + act(*lazy, "scroll") +
             " data-count=\"" + num(lazy->number("lazyCount")) + "\">";
    else  // a list's rows are the items of a list to a screen reader
      out += inList ? "<div class=\"rows\" role=\"list\">" : "<div class=\"rows\">";
    // The rows of a section built lazily say where they stand among all its rows and how many
    // there are, most of them not in the page.
    std::function<std::size_t(const Node&)> rowsIn = [&](const Node& c) -> std::size_t {
      if (c.flag("hidden") || c.kind == Kind::empty) return 0;
      if (&c == lazy) return static_cast<std::size_t>(c.number("lazyCount"));
      if (!plainGroup(c) || (c.behavior && c.behavior->action)) return 1;
      std::size_t rows = 0;
      for (const View& g : c.children) rows += rowsIn(g.node());
      return rows;
    };
    std::size_t setSize = 0, position = 0;
    if (lazy && inList)
      for (const View& c : n.children) setSize += rowsIn(c.node());
    auto place = [&](std::size_t at) {
      return setSize ? fmt::format(" aria-posinset=\"{}\" aria-setsize=\"{}\"", at, setSize) : std::string();
    };
    std::function<void(const Node&)> visit = [&](const Node& c) {
      if (c.flag("hidden") || c.kind == Kind::empty) return;
      if (&c == lazy) {
        const std::size_t first = position;
        lazyItems(c, [this](double height, std::size_t rows) { lazySpace(height, rows); },
                  [&](const Node& r, std::size_t i) { row(r, true, place(first + i + 1)); });
        position = first + static_cast<std::size_t>(c.number("lazyCount"));
      } else if (plainGroup(c) && !(c.behavior && c.behavior->action)) {
        for (const View& g : c.children) visit(g.node());
      } else if (inList) {
        row(c, false, place(++position));
      } else {
        node(c);
      }
    };
    for (const View& c : n.children) visit(c.node());
    out += "</div>";
    if (const auto* f = n.attrAs<View>("footer")) {
      out += "<footer class=\"section-footer\">";
      view(*f);
      out += "</footer>";
    }
    close("section");
  }

  // One row, with its swipe and context actions as buttons revealed on the row. A row built
  // lazily keeps its element by its id (morphdom matches it wherever the window moved it).
  void row(const Node& n, bool lazy = false, const std::string& place = {}) {
    const ui::Behavior* b = n.behavior.get();
    bool swipes = b && (!b->swipeLeading.empty() || !b->swipeTrailing.empty());
    bool menu = b && !b->contextMenu.empty();
    std::string cls = swipes ? "row has-swipe" : "row";
    std::string style;
    if (const auto* in = n.attrAs<ui::Insets>("listRowInsets")) {
      cls += " inset";
      style = fmt::format(" style=\"padding:{}px {}px {}px {}px\"", num(in->top), num(in->trailing), num(in->bottom),
                          num(in->leading));
    }
    if (lazy) cls += " lazy-item";
    const std::string id = lazy ? " id=\"l" + escapeHtml(n.uid) + "\"" : std::string();
    out += "<div class=\"" + cls + "\" role=\"listitem\"" + id + place + style + (swipes ? " tabindex=\"0\">" : ">");
    if (const auto* bg = n.attrAs<View>("listRowBackground")) {
      out += "<div class=\"underlay\">";
      view(*bg);
      out += "</div>";
    }
    // Leading actions stand before the content, trailing ones after it.
    if (swipes && !b->swipeLeading.empty()) {
      out += "<div class=\"swipe-actions leading\">";
      for (const View& a : b->swipeLeading) swipeButton(a.node());
      out += "</div>";
    }
    out += "<div class=\"row-content col\">";
    const Node* outerRow = std::exchange(rowWithMenu_, &n);
    const Node* outerTarget = std::exchange(rowTarget_, rowTarget(n));
    // A list scrolls: its rows take their content's height, as in a scroll view.
    const bool h = std::exchange(unboundedH_, true);
    node(n);
    unboundedH_ = h;
    rowWithMenu_ = outerRow;
    rowTarget_ = outerTarget;
    out += "</div>";
    if (swipes && !b->swipeTrailing.empty()) {
      out += "<div class=\"swipe-actions trailing\">";
      for (const View& a : b->swipeTrailing) swipeButton(a.node());
      out += "</div>";
    }
    if (menu) {
      out += "<details class=\"menu context-menu\"><summary class=\"btn\" aria-label=\"More\">" +
             symbolHtml("ellipsis") + "</summary>";
      menuItems(b->contextMenu, "More");
      out += "</details>";
    }
    out += "</div>";
  }

  // The one control a list row holds: a button, a link or a share link in the row's own look
  // (no button style), a switch or a picker that opens its menu, that is all the row has to
  // operate (what its label shows is its own). A tap anywhere in the row, between its
  // separators, is that control's, as a list row's is on the phone; nullptr when the row holds
  // none or more, or a control that answers only on itself (a styled button, a tap gesture, a
  // field, a stepper, a row of choices, a menu...).
  static const Node* rowTarget(const Node& row) {
    const Node* target = nullptr;
    bool others = false;
    std::function<void(const Node&)> visit = [&](const Node& n) {
      if (others || n.flag("hidden")) return;
      const bool menuPicker = n.kind == Kind::picker && n.string("pickerStyle") != "segmented" && n.string("pickerStyle") != "inline";
      if (n.kind == Kind::button || n.kind == Kind::navigationLink || n.kind == Kind::shareLink || n.kind == Kind::toggle ||
          menuPicker) {
        others = target != nullptr || !n.string("buttonStyle").empty();
        target = &n;
        return;
      }
      if ((n.behavior && n.behavior->action) || isControl(n.kind)) {
        others = true;
        return;
      }
      for (const View& c : n.children) visit(c.node());
      for (const ui::Attr& a : n.attrs)
        if (const auto* held = std::get_if<View>(&a.value)) visit(held->node());
    };
    visit(row);
    return others ? nullptr : target;
  }

  void swipeButton(const Node& a) {
    std::string cls = "swipe-action";
    if (a.behavior && a.behavior->role == ui::Role::destructive) cls += " destructive";
    std::string st;
    if (const auto* p = a.attrAs<ui::Paint>("tint")) st = " style=\"--action:" + escapeHtml(cssPaint(*p)) + "\"";
    out += "<button class=\"" + cls + "\"" + st + act(a, "tap") + ">";
    titleOf(a);
    out += "</button>";
  }

  // The first node under `n` (in reading order, not inside another stack) that has `want`.
  static const Node* findIn(const Node& n, const std::function<bool(const Node&)>& want) {
    if (want(n)) return &n;
    if (n.kind == Kind::navigationStack) return nullptr;
    for (const View& c : n.children)
      if (const Node* f = findIn(c.node(), want)) return f;
    return nullptr;
  }

  // Whether `screen` shows a top-level heading of its own: the title of a navigation bar it shows,
  // or a heading that says it heads the screen.
  static bool headsItself(const Node& screen) {
    auto top = [](const Node& x) { return isHeading(x) && x.number("accessibilityHeading", 2) == 1; };
    return findIn(screen, [&top](const Node& x) {
      if (x.kind != Kind::navigationStack) return top(x);
      if (x.children.empty()) return false;
      const Node& shown = x.children.back().node();
      if (findIn(shown, top)) return true;
      if (findIn(shown, [](const Node& y) { return y.flag("navigationBarHidden"); })) return false;
      const Node* titled = titledIn(shown);
      return titled && !titled->string("navigationTitle").empty();
    }) != nullptr;
  }

  // The view under `top` (a stack's top, outside any stack inside it) whose navigation title the
  // bar shows, or nullptr.
  static const Node* titledIn(const Node& top) {
    return findIn(top, [](const Node& x) { return x.attr("navigationTitle") != nullptr; });
  }

  void navigationStack(const Node& n) {
    if (n.children.empty()) return;
    const Node& top = n.children.back().node();
    bool pushed = n.number("depth") > 0;
    const Node* titled = titledIn(top);
    const Node* barHidden = findIn(top, [](const Node& x) { return x.flag("navigationBarHidden"); });
    const Node* tools = findIn(top, [](const Node& x) { return x.behavior && !x.behavior->toolbar.empty(); });
    const Node* search = findIn(top, [](const Node& x) { return x.behavior && x.behavior->search; });
    // Each push is an entry of the page's history (with each sheet in front).
    // The page keeps each level's scroll place under the stack's name, for Back to return to.
    open("div", n, "navstack",
         " data-stack=\"" + escapeHtml(n.uid) + "\"" +
             (pushed ? fmt::format(" data-depth=\"{}\"", num(n.number("depth"))) : std::string()));
    if (!barHidden) {
      std::string title = titled ? titled->string("navigationTitle") : std::string();
      std::string mode = titled ? titled->string("navigationTitleDisplayMode") : std::string();
      bool large = !pushed && mode != "inline";
      out += "<header class=\"navbar\"><div class=\"navbar-row\"><div class=\"navbar-leading\">";
      if (pushed) {
        out += "<button class=\"back\" aria-label=\"Back\"" + act(n, "back") + ">" + symbolHtml("chevron.left") +
               "<span>Back</span></button>";
      }
      toolbarItems(tools, true);
      out += "</div><h1 class=\"navbar-title" + std::string(large ? " hidden-title" : "") + "\">" + escapeText(title) +
             "</h1><div class=\"navbar-trailing\">";
      toolbarItems(tools, false);
      out += "</div></div>";
      if (large && !title.empty()) out += "<h1 class=\"large-title\">" + escapeText(title) + "</h1>";
      if (titled) {
        std::string sub = titled->string("navigationSubtitle");
        if (!sub.empty()) out += "<div class=\"navbar-subtitle\">" + escapeText(sub) + "</div>";
      }
      if (search) {
        out += "<div class=\"search\">" + symbolHtml("magnifyingglass") + "<input type=\"search\" id=\"s" +
               escapeHtml(search->uid) + "\" placeholder=\"" +
               escapeHtml(search->behavior->searchPrompt.empty() ? std::string("Search") : search->behavior->searchPrompt) +
               "\" value=\"" + escapeHtml(search->behavior->search.get()) + "\"" + act(*search, "search") + "></div>";
      }
      out += "</header>";
    }
    out += "<div class=\"navstack-content col\">";
    view(n.children.back());
    out += "</div>";
    close("div");
  }

  void toolbarItems(const Node* tools, bool leading) {
    if (!tools) return;
    for (const View& item : tools->behavior->toolbar) {
      std::string placement = item.node().string("placement");
      bool isLeading = placement == "cancellationAction" || placement == "topBarLeading" ||
                       placement == "navigationBarLeading";
      if (placement == "bottomBar" || placement == "principal") isLeading = false;
      if (isLeading != leading) continue;
      out += "<span class=\"toolbar-item\">";
      view(item);
      out += "</span>";
    }
  }

  void tabView(const Node& n) {
    const ui::Behavior* b = n.behavior.get();
    int selected = b ? b->selected : 0;
    open("div", n, "tabview");
    const bool shows = selected >= 0 && static_cast<std::size_t>(selected) < n.children.size();
    // A screen reader finds each tab's screen by a top-level heading: where the screen shows none
    // of its own (no navigation bar's title), the tab's title is one for it alone. The element
    // stays when another tab has its own, so a switch of tabs leaves the tabs' content in place.
    {
      const Node* tab = shows ? &n.children[selected].node() : nullptr;
      const bool heads = tab && !headsItself(*tab) && !tab->text.empty();
      out += std::string("<h1 class=\"visually-hidden\"") + (heads ? ">" + escapeText(tab->text) : " hidden>") + "</h1>";
    }
    // The page keeps each tab's scroll places and focus under the tab's name while another shows.
    out += "<div class=\"tab-content col\" data-tabs=\"" + escapeHtml(n.uid) + "\"" +
           (shows ? " data-tab=\"" + escapeHtml(n.children[selected].node().uid) + "\"" : std::string()) + ">";
    if (shows) view(n.children[selected]);
    // A view of the shown tab may hide the bar.
    bool barHidden =
        shows && findIn(n.children[selected].node(), [](const Node& x) { return x.string("tabBarVisibility") == "hidden"; });
    out += "</div>";
    if (b && !barHidden)
      for (const View& a : b->accessory) {
        out += "<div class=\"tab-accessory\">";
        view(a);
        out += "</div>";
      }
    out += barHidden ? "<nav class=\"tabbar\" role=\"tablist\" hidden>" : "<nav class=\"tabbar\" role=\"tablist\">";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      const Node& t = n.children[i].node();
      bool on = static_cast<int>(i) == selected;
      // The bar is one stop of Tab, on the tab shown (the page's arrows choose another).
      out += std::string("<button class=\"tab") + (on ? " on" : "") + "\" role=\"tab\" aria-selected=\"" +
             (on ? "true\"" : "false\" tabindex=\"-1\"") + act(t, "tap") + ">" + symbolHtml(t.symbol) +
             "<span class=\"tab-title\">" + escapeHtml(t.text) + "</span>";
      std::string badge = t.string("badge");
      if (!badge.empty()) out += "<span class=\"badge\">" + escapeText(badge) + "</span>";
      out += "</button>";
    }
    out += "</nav>";
    close("div");
  }

  // A presentation in front of the window: sheets from the bottom, alerts and dialogs as modals.
  // A layer under another one (`covered`) is inert, as the window's content is. Each is named for
  // a screen reader (a sheet by its title, else its first text; an alert by its title, its
  // message describing it) and can take the focus, which the page gives it when it opens.
  void layer(const Node& n, bool covered = false) {
    bool isSheet = n.kind == Kind::sheet || n.kind == Kind::fullScreenCover;
    const std::string inert = covered ? " inert" : "";
    if (isSheet) {
      const Node* content = n.children.empty() ? nullptr : &n.children[0].node();
      bool locked = content && findIn(*content, [](const Node& x) { return x.flag("interactiveDismissDisabled"); });
      std::string detents;
      if (content)
        if (const Node* d = findIn(*content, [](const Node& x) { return x.attr("presentationDetents") != nullptr; }))
          if (const auto* list = d->attrAs<std::vector<std::string>>("presentationDetents"))
            if (!list->empty()) detents = list->front();
      std::string cls = n.kind == Kind::sheet ? "sheet col" : "sheet cover col";
      if (!detents.empty()) cls += " detent-" + ident(detents);
      std::string name;
      if (content) {
        // The title its navigation bar shows: that of the top of its stack.
        const Node* stack = findIn(*content, [](const Node& x) { return x.kind == Kind::navigationStack; });
        const Node* top = stack && !stack->children.empty() ? &stack->children.back().node() : content;
        const Node* titled = titledIn(*top);
        name = titled ? titled->string("navigationTitle") : std::string();
        if (name.empty()) name = firstText(*content);
      }
      out += "<div class=\"backdrop sheet-backdrop\" data-layer=\"" + escapeHtml(n.uid) + "\"" +
             (locked ? std::string() : act(n, "dismiss")) + inert + "><section class=\"" + cls +
             "\" role=\"dialog\" aria-modal=\"true\" tabindex=\"-1\"" +
             (name.empty() ? std::string() : " aria-label=\"" + escapeHtml(name) + "\"") + "><div class=\"grabber\"></div>";
      if (content) view(n.children[0]);
      out += "</section></div>";
      return;
    }
    bool dialog = n.kind == Kind::confirmationDialog;
    // The presenter's tint, which the dialog's buttons take.
    std::string tint;
    if (const auto* t = n.attrAs<ui::Paint>("tint")) tint = " style=\"" + escapeHtml("--tint:" + cssPaint(*t) + ";") + "\"";
    out += "<div class=\"backdrop modal-backdrop" + std::string(dialog ? " dialog-backdrop" : "") + "\" data-layer=\"" +
           escapeHtml(n.uid) + "\"" + tint + (dialog ? act(n, "dismiss") : std::string()) + inert + "><div class=\"" +
           (dialog ? "dialog" : "alert") + "\" role=\"alertdialog\" aria-modal=\"true\" tabindex=\"-1\"";
    const auto message = std::find_if(n.children.begin(), n.children.end(), [](const View& c) { return c.node().uid.ends_with("/msg"); });
    std::string name = n.text.empty() && message != n.children.end() ? firstText(message->node()) : n.text;
    if (!name.empty()) out += " aria-label=\"" + escapeHtml(name) + "\"";
    if (message != n.children.end()) out += " aria-describedby=\"" + escapeHtml(elementId("msg-", n.uid)) + "\"";
    out += "><div class=\"alert-text\">";
    if (!n.text.empty() && n.flag("titleVisible"))
      out += "<h2 class=\"alert-title\">" + escapeText(n.text) + "</h2>";
    std::vector<const View*> actions;
    for (const View& c : n.children) {
      if (c.node().uid.ends_with("/msg")) {
        out += "<div class=\"alert-message\" id=\"" + escapeHtml(elementId("msg-", n.uid)) + "\">";
        view(c);
        out += "</div>";
      } else {
        actions.push_back(&c);
      }
    }
    out += "</div><div class=\"alert-actions" + std::string(actions.size() == 2 && !dialog ? " pair" : "") + "\">";
    bool hasCancel = false;
    for (const View* a : actions) {
      hasCancel = hasCancel || (a->node().behavior && a->node().behavior->role == ui::Role::cancel);
      view(*a);
    }
    if (actions.empty()) out += "<button class=\"btn\"" + act(n, "dismiss") + ">OK</button>";
    else if (dialog && !hasCancel) out += "<button class=\"btn cancel\"" + act(n, "dismiss") + ">Cancel</button>";
    out += "</div></div></div>";
  }
};

}  // namespace

namespace {
std::string shaded(std::string css, double shade) {
  if (shade <= 0) return css;
  return fmt::format("color-mix(in oklab, {}, black {:g}%)", css, std::min(shade, 1.0) * 100);
}
}  // namespace

std::string cssColor(const ui::Color& c) {
  double alpha = c.alpha * c.opacity;
  if (c.light) {
    std::string light = fmt::format("#{:06X}", *c.light);
    std::string css = light;
    if (c.dark && *c.dark != *c.light) css = fmt::format("light-dark({}, #{:06X})", light, *c.dark);
    return withAlpha(shaded(css, c.shade), alpha);
  }
  std::string name = c.name.empty() ? std::string("clear") : ident(c.name);
  if (name == "accentColor") name = "accent";
  return withAlpha(shaded("var(--c-" + name + ", var(--c-gray))", c.shade), alpha);
}

std::string cssPaint(const ui::Paint& p) {
  std::string css;
  switch (p.kind) {
    case ui::Paint::Kind::color:
      css = p.colors.empty() ? std::string("transparent") : cssColor(p.colors.front());
      break;
    case ui::Paint::Kind::hierarchical: css = "var(--fg-" + ident(p.name) + ", var(--fg-primary))"; break;
    case ui::Paint::Kind::material: css = "var(--m-" + ident(p.name) + ", var(--m-regular))"; break;
    case ui::Paint::Kind::linearGradient:
    case ui::Paint::Kind::colorGradient:
    case ui::Paint::Kind::radialGradient: {
      std::string stops;
      for (const ui::Color& c : p.colors) stops += ", " + cssColor(c);
      if (p.kind == ui::Paint::Kind::colorGradient && !p.colors.empty())
        stops = ", " + cssColor(p.colors.front()) + ", " +
                withAlpha(cssColor(p.colors.front()), 0.75);
      if (p.colors.size() == 1 && p.kind != ui::Paint::Kind::colorGradient) stops += stops;
      if (p.kind == ui::Paint::Kind::radialGradient) {
        css = fmt::format("radial-gradient(circle at {:g}% {:g}%{})", p.start.x * 100, p.start.y * 100, stops);
      } else {
        double angle = std::atan2(p.end.x - p.start.x, -(p.end.y - p.start.y)) * 180 / 3.141592653589793;
        if (p.kind == ui::Paint::Kind::colorGradient) angle = 180;
        css = fmt::format("linear-gradient({:g}deg{})", angle, stops);
      }
      break;
    }
    case ui::Paint::Kind::angularGradient: {
      // CSS turns from 12 o'clock, the view layer from 3 o'clock; the colours are spread evenly
      // over the sweep and the last one holds after it.
      double sweep = std::isfinite(p.endAngle - p.startAngle) ? p.endAngle - p.startAngle : 0;
      std::string stops;
      std::size_t count = p.colors.size();
      for (std::size_t i = 0; i < count; ++i)
        stops += fmt::format(", {} {:g}deg", cssColor(p.colors[i]), count > 1 ? sweep * i / (count - 1) : 0.0);
      if (count == 0) stops = ", transparent 0deg";
      double from = std::isfinite(p.startAngle) ? p.startAngle + 90 : 90;
      css = fmt::format("conic-gradient(from {:g}deg at {:g}% {:g}%{})", from, p.start.x * 100, p.start.y * 100, stops);
      break;
    }
  }
  return withAlpha(css, p.opacity);
}

std::string renderHtml(const ui::View& window) { return renderHtml(window, nullptr, {}); }

std::string renderHtml(const ui::View& window, LargeTexts& large) { return renderHtml(window, &large, {}); }

std::string renderHtml(const ui::View& window, LargeTexts* large, const ResourceAddress& address) {
  Writer w;
  w.large = large;
  w.address = address;
  w.window(window);
  return w.out;
}

}  // namespace platform::web
