#include "platform/web/HtmlRenderer.h"

#include "platform/ui/Outline.h"
#include "platform/web/Icons.h"
#include "platform/web/Svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

namespace platform::web {

using ui::Kind;
using ui::Node;
using ui::View;

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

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

std::string designCss(std::string_view d) {
  if (d == "rounded") return "var(--font-rounded)";
  if (d == "monospaced") return "var(--font-mono)";
  if (d == "serif") return "var(--font-serif)";
  return "var(--font)";
}

const char* justify(std::string_view a) {
  if (a == "leading" || a == "topLeading" || a == "bottomLeading") return "flex-start";
  if (a == "trailing" || a == "topTrailing" || a == "bottomTrailing") return "flex-end";
  return "center";
}

const char* alignVertical(std::string_view a) {
  if (a == "top" || a == "topLeading" || a == "topTrailing") return "flex-start";
  if (a == "bottom" || a == "bottomLeading" || a == "bottomTrailing") return "flex-end";
  if (a == "firstTextBaseline" || a == "lastTextBaseline") return "baseline";
  return "center";
}

// The element attributes that send an event for a node.
std::string act(const Node& n, std::string_view event) {
  return " data-id=\"" + escapeHtml(n.uid) + "\" data-ev=\"" + std::string(event) + "\"";
}

class Writer {
 public:
  std::string out;

  void window(const View& w) {
    const Node& n = w.node();
    if (n.kind != Kind::window) {
      view(w);
      return;
    }
    out += "<div class=\"content\">";
    if (!n.children.empty()) view(n.children[0]);
    out += "</div>";
    for (std::size_t i = 1; i < n.children.size(); ++i) layer(n.children[i].node());
  }

  void view(const View& v) { node(v.node()); }

 private:
  bool disabled_ = false;

  void children(const Node& n) {
    for (const View& c : n.children) view(c);
  }

  // Inline style for the look modifiers a node carries.
  static std::string style(const Node& n) {
    std::string s;
    if (const auto* f = n.attrAs<ui::Font>("font")) {
      if (f->style == "system") s += "font-size:" + num(f->size) + "px;";
      if (!f->weight.empty()) s += "font-weight:" + weightCss(f->weight) + ";";
      if (!f->design.empty()) s += "font-family:" + designCss(f->design) + ";";
      if (f->monospacedDigit) s += "font-variant-numeric:tabular-nums;";
    }
    if (const auto* w = n.attrAs<std::string>("weight")) s += "font-weight:" + weightCss(*w) + ";";
    if (const auto* d = n.attrAs<std::string>("design")) s += "font-family:" + designCss(*d) + ";";
    if (n.flag("monospacedDigit")) s += "font-variant-numeric:tabular-nums;";
    if (const auto* p = n.attrAs<ui::Paint>("foreground")) {
      ui::Paint fg = *p;
      if (fg.kind != ui::Paint::Kind::color && fg.kind != ui::Paint::Kind::hierarchical &&
          !fg.colors.empty())
        fg = ui::Paint(fg.colors.front());
      s += "color:" + cssPaint(fg) + ";";
    }
    if (const auto* p = n.attrAs<ui::Paint>("tint")) s += "--tint:" + cssPaint(*p) + ";";
    if (const auto* p = n.attrAs<ui::Paint>("background")) {
      s += "background:" + cssPaint(*p) + ";";
      if (p->kind == ui::Paint::Kind::material) s += "backdrop-filter:blur(20px) saturate(180%);";
    }
    // Paddings nest, so each one applied adds to those before it.
    if (n.attrAs<ui::Insets>("padding")) {
      ui::Insets sum;
      for (const auto& a : n.attrs)
        if (const auto* in = a.name == "padding" ? std::get_if<ui::Insets>(&a.value) : nullptr) {
          sum.top += in->top;
          sum.leading += in->leading;
          sum.bottom += in->bottom;
          sum.trailing += in->trailing;
        }
      s += fmt::format("padding:{}px {}px {}px {}px;", num(sum.top), num(sum.trailing), num(sum.bottom),
                       num(sum.leading));
    }
    if (const auto* f = n.attrAs<ui::Frame>("frame")) {
      auto len = [&](const char* prop, const std::optional<double>& v) {
        if (!v) return;
        if (std::isinf(*v)) {
          if (std::string_view(prop).find("width") != std::string_view::npos) s += "flex-grow:1;align-self:stretch;";
          else s += "flex-grow:1;";
          return;
        }
        s += std::string(prop) + ":" + num(*v) + "px;";
      };
      len("width", f->width);
      len("height", f->height);
      len("min-width", f->minWidth);
      len("max-width", f->maxWidth);
      len("min-height", f->minHeight);
      len("max-height", f->maxHeight);
      s += std::string("display:flex;justify-content:") + justify(f->alignment) +
           ";align-items:" + alignVertical(f->alignment) + ";";
    }
    if (const double* r = n.attrAs<double>("cornerRadius"); r && n.kind != Kind::shape)
      s += "border-radius:" + num(*r) + "px;overflow:hidden;";
    if (const auto* clip = n.attrAs<View>("clipShape")) s += clipRadius(clip->node());
    if (const double* o = n.attrAs<double>("opacity")) s += "opacity:" + num(*o) + ";";
    if (const auto* sh = n.attrAs<ui::Shadow>("shadow"))
      s += fmt::format("box-shadow:{}px {}px {}px {};", num(sh->x), num(sh->y), num(sh->radius),
                       cssColor(sh->color));
    if (n.attr("offsetX"))
      s += fmt::format("transform:translate({}px,{}px);", num(n.number("offsetX")),
                       num(n.number("offsetY")));
    if (const double* z = n.attrAs<double>("zIndex")) s += "z-index:" + num(*z) + ";";
    if (const double* l = n.attrAs<double>("lineLimit"))
      s += fmt::format("display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:{};overflow:hidden;", num(*l));
    std::string textCase = n.string("textCase");
    if (textCase == "uppercase") s += "text-transform:uppercase;";
    if (textCase == "lowercase") s += "text-transform:lowercase;";
    if (const double* t = n.attrAs<double>("tracking")) s += "letter-spacing:" + num(*t) + "px;";
    std::string align = n.string("multilineTextAlignment");
    if (!align.empty())
      s += std::string("text-align:") + (align == "leading" ? "start" : align == "trailing" ? "end" : "center") + ";";
    if (const double* ratio = n.attrAs<double>("aspectRatio"))
      s += "aspect-ratio:" + num(*ratio) + ";align-self:stretch;min-height:0;";
    // Its own stacking context, so a background drawn behind it stays in front of its ancestors'.
    if (n.attr("overlay") || n.attrAs<View>("background"))
      s += "position:relative;isolation:isolate;";
    return s;
  }

  static std::string clipRadius(const Node& shape) {
    std::string name = shape.string("shape");
    if (name == "circle" || name == "capsule") return "border-radius:9999px;overflow:hidden;";
    if (name == "roundedRectangle")
      return "border-radius:" + num(shape.number("cornerRadius")) + "px;overflow:hidden;";
    return "overflow:hidden;";
  }

  // Classes for the type scale and the node's own look.
  static std::string classes(const Node& n, std::string base) {
    if (const auto* f = n.attrAs<ui::Font>("font"); f && f->style != "system")
      base += " f-" + ident(f->style);
    if (n.flag("disabled")) base += " disabled";
    return base;
  }

  // Opens an element with the node's classes and style, and the extra attributes given.
  void open(const char* tag, const Node& n, const std::string& base, const std::string& extra = {}) {
    out += "<";
    out += tag;
    std::string cls = classes(n, base);
    if (!cls.empty()) out += " class=\"" + escapeHtml(cls) + "\"";
    std::string st = style(n);
    if (!st.empty()) out += " style=\"" + escapeHtml(st) + "\"";
    std::string a11y = n.string("accessibilityIdentifier");
    if (!a11y.empty()) out += " data-ax=\"" + escapeHtml(a11y) + "\"";
    std::string label = n.string("accessibilityLabel");
    if (!label.empty()) out += " aria-label=\"" + escapeHtml(label) + "\"";
    if (n.behavior && n.behavior->action && n.kind != Kind::button &&
        n.kind != Kind::disclosureGroup)
      out += act(n, "tap");
    out += extra;
    out += ">";
    decorations(n);
  }

  void close(const char* tag) { out += std::string("</") + tag + ">"; }

  // Backgrounds and overlays given as views, and badges, inside the element.
  void decorations(const Node& n) {
    if (const auto* bg = n.attrAs<View>("background")) {
      out += "<div class=\"underlay\">";
      view(*bg);
      out += "</div>";
    }
    if (const auto* ov = n.attrAs<View>("overlay")) {
      std::string a = n.string("overlayAlignment");
      out += std::string("<div class=\"overlay\" style=\"justify-content:") + justify(a) +
             ";align-items:" + alignVertical(a) + "\">";
      view(*ov);
      out += "</div>";
    }
    std::string badge = n.string("badge");
    if (!badge.empty()) out += "<span class=\"badge\">" + escapeHtml(badge) + "</span>";
  }

  std::string disabledAttr(const Node& n) const {
    return disabled_ || n.flag("disabled") ? " disabled" : "";
  }

  void node(const Node& n) {
    if (n.flag("hidden")) return;
    bool wasDisabled = disabled_;
    disabled_ = disabled_ || n.flag("disabled");
    if (n.behavior && n.behavior->refresh) refreshControl(n);
    body(n);
    disabled_ = wasDisabled;
  }

  void refreshControl(const Node& n) {
    if (n.flag("refreshing")) {
      out += "<div class=\"refresh-control refreshing\" role=\"status\"><span class=\"spinner\"></span></div>";
    } else {
      out += "<button class=\"refresh-control\" aria-label=\"Refresh\"" + act(n, "refresh") + ">" +
             symbolHtml("arrow.clockwise") + "</button>";
    }
  }

  void label(const Node& n) {
    std::string ls = n.string("labelStyle");
    if (n.children.size() == 2) {
      if (ls != "titleOnly") {
        out += "<span class=\"icon\">";
        view(n.children[1]);
        out += "</span>";
      }
      if (ls != "iconOnly") view(n.children[0]);
      return;
    }
    if (!n.symbol.empty() && ls != "titleOnly") out += "<span class=\"icon\">" + symbolHtml(n.symbol) + "</span>";
    if (ls != "iconOnly") out += "<span class=\"title\">" + escapeHtml(n.text) + "</span>";
  }

  // A control's title: its text, else its children.
  void titleOf(const Node& n) {
    if (!n.text.empty()) {
      out += escapeHtml(n.text);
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
        std::string st = style(n);
        if (st.empty() && n.kind != Kind::gridRow) return children(n);
        open("div", n, n.kind == Kind::gridRow ? "gridrow" : "box");
        children(n);
        return close("div");
      }
      case Kind::text:
        open("span", n, "text");
        out += escapeHtml(n.text);
        return close("span");
      case Kind::label:
        open("span", n, "label");
        label(n);
        return close("span");
      case Kind::image:
        open("span", n, "image");
        if (!n.symbol.empty()) {
          out += symbolHtml(n.symbol);
        } else if (std::string file = n.string("file"); isResourceName(file)) {
          // A picture from the resources folder, served beside the bundled pages.
          out += "<img class=\"picture\" src=\"web/" + escapeHtml(urlEncode(file)) + "\" alt=\"\">";
        } else {
          out += "<span class=\"sym-word\">" + escapeHtml(file) + "</span>";
        }
        return close("span");
      case Kind::button: {
        std::string cls = "btn";
        std::string bs = n.string("buttonStyle");
        if (!bs.empty()) cls += " bs-" + ident(bs);
        if (b && b->role == ui::Role::destructive) cls += " destructive";
        if (b && b->role == ui::Role::cancel) cls += " cancel";
        open("button", n, cls, act(n, "tap") + disabledAttr(n));
        titleOf(n);
        return close("button");
      }
      case Kind::toggle:
        open("label", n, "toggle row-control");
        out += "<span class=\"control-title\">";
        titleOf(n);
        out += "</span><input type=\"checkbox\" role=\"switch\"" + act(n, "toggle") +
               (b && b->flag.get() ? " checked" : "") + disabledAttr(n) + ">";
        return close("label");
      case Kind::textField:
      case Kind::secureField: {
        std::string value = b ? b->text.get() : std::string();
        std::string type = n.kind == Kind::secureField ? "password" : "text";
        open("input", n, "field",
             " type=\"" + type + "\" id=\"f" + escapeHtml(n.uid) + "\" placeholder=\"" +
                 escapeHtml(n.text) + "\" aria-label=\"" + escapeHtml(n.text) + "\" value=\"" +
                 escapeHtml(value) + "\"" + act(n, "text") + disabledAttr(n) +
                 (n.flag("autocorrectionDisabled") ? " autocorrect=\"off\" spellcheck=\"false\"" : ""));
        return;  // a void element
      }
      case Kind::picker: return picker(n);
      case Kind::stepper:
        open("div", n, "stepper row-control");
        out += "<span class=\"control-title\">";
        titleOf(n);
        out += "</span><span class=\"stepper-buttons\"><button class=\"step\" data-n=\"-1\" aria-label=\"Decrement\"" +
               act(n, "step") + disabledAttr(n) + ">&minus;</button><button class=\"step\" data-n=\"1\" aria-label=\"Increment\"" +
               act(n, "step") + disabledAttr(n) + ">+</button></span>";
        return close("div");
      case Kind::slider:
        open("div", n, "slider");
        out += fmt::format("<input type=\"range\" min=\"{}\" max=\"{}\" step=\"{}\" value=\"{}\"",
                           num(b ? b->lower : 0), num(b ? b->upper : 1),
                           b && b->step > 0 ? num(b->step) : "any", num(b && b->number ? b->number.get() : 0));
        out += act(n, "slide") + disabledAttr(n) + ">";
        return close("div");
      case Kind::progress:
        open("div", n, "progress");
        if (!n.text.empty()) out += "<span class=\"control-title\">" + escapeHtml(n.text) + "</span>";
        if (n.attr("value") && n.string("progressViewStyle") != "circular") {
          out += fmt::format("<progress value=\"{}\" max=\"{}\"></progress>", num(n.number("value")),
                             num(n.number("total", 1)));
        } else {
          out += "<span class=\"spinner\" role=\"progressbar\"></span>";
        }
        return close("div");
      case Kind::gauge:
        open("div", n, "gauge");
        out += fmt::format("<meter value=\"{}\" min=\"{}\" max=\"{}\"></meter>", num(n.number("value")),
                           num(n.number("lower")), num(n.number("upper", 1)));
        children(n);
        return close("div");
      case Kind::labeledContent:
        open("div", n, "labeled row-control");
        out += "<span class=\"control-title\">" + escapeHtml(n.text) + "</span><span class=\"value\">";
        children(n);
        out += "</span>";
        return close("div");
      case Kind::vstack:
      case Kind::hstack:
      case Kind::zstack: return stackNode(n);
      case Kind::spacer: {
        std::string min = n.attr("minLength") ? " style=\"flex-basis:" + num(n.number("minLength")) + "px\"" : "";
        out += "<div class=\"spacer\"" + min + "></div>";
        return;
      }
      case Kind::divider: out += "<hr class=\"divider\">"; return;
      case Kind::grid: {
        std::size_t columns = 1;
        for (const View& row : n.children)
          columns = std::max(columns, row.node().kind == Kind::gridRow ? row.node().children.size() : 1);
        std::string gap = fmt::format("grid-template-columns:repeat({},auto);column-gap:{}px;row-gap:{}px",
                                      columns, num(n.number("horizontalSpacing", 8)),
                                      num(n.number("verticalSpacing", 8)));
        out += "<div class=\"grid\" style=\"" + gap + "\">";
        open("div", n, "box gridbox");
        children(n);
        close("div");
        return close("div");
      }
      case Kind::lazyVGrid: {
        std::string templ;
        if (const auto* cols = n.attrAs<std::vector<std::string>>("columns")) {
          for (const std::string& c : *cols) {
            double min = 10;
            std::sscanf(c.c_str() + c.find('(') + 1, "%lf", &min);
            if (c.rfind("adaptive", 0) == 0) templ += fmt::format("repeat(auto-fill,minmax({}px,1fr)) ", num(min));
            else if (c.rfind("fixed", 0) == 0) templ += num(min) + "px ";
            else templ += "minmax(0,1fr) ";
          }
        }
        if (templ.empty()) templ = "1fr";
        out += "<div class=\"grid\" style=\"grid-template-columns:" + templ +
               ";gap:" + num(n.number("spacing", 8)) + "px\">";
        open("div", n, "box gridbox");
        children(n);
        close("div");
        return close("div");
      }
      case Kind::scrollView:
        open("div", n, n.string("axis") == "horizontal" ? "scroll scroll-h" : "scroll", act(n, "scroll"));
        children(n);
        return close("div");
      case Kind::list:
      case Kind::form: return list(n);
      case Kind::section: return section(n, false);
      case Kind::navigationStack: return navigationStack(n);
      case Kind::navigationLink:
        open("button", n, "link", act(n, "tap") + disabledAttr(n));
        out += "<span class=\"link-label\">";
        children(n);
        out += "</span><span class=\"chevron\">" + symbolHtml("chevron.right") + "</span>";
        return close("button");
      case Kind::menu: {
        open("details", n, "menu");
        out += "<summary class=\"btn\">";
        if (!n.text.empty()) {
          out += escapeHtml(n.text);
        } else if (const auto* l = n.attrAs<View>("label")) {
          view(*l);
        }
        out += "</summary><div class=\"popover\" role=\"menu\">";
        children(n);
        out += "</div>";
        return close("details");
      }
      case Kind::shareLink: {
        open("a", n, "btn share", " href=\"share?id=" + escapeHtml(urlEncode(n.uid)) + "\" download");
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
               escapeHtml(n.text) + "</div>";
        std::string d = n.string("description");
        if (!d.empty()) out += "<div class=\"unavailable-description\">" + escapeHtml(d) + "</div>";
        return close("div");
      }
      case Kind::disclosureGroup: {
        bool openNow = b && b->flag.get();
        open("div", n, openNow ? "disclosure open" : "disclosure");
        out += "<button class=\"disclosure-title\"" + act(n, "tap") + disabledAttr(n) + "><span>" +
               escapeHtml(n.text) + "</span><span class=\"chevron\">" + symbolHtml(openNow ? "chevron.down" : "chevron.right") +
               "</span></button>";
        if (openNow) {
          out += "<div class=\"disclosure-content\">";
          children(n);
          out += "</div>";
        }
        return close("div");
      }
      case Kind::shape: return shape(n);
      case Kind::chart:
        open("figure", n, "chart-box");
        out += chartSvg(n);
        return close("figure");
      case Kind::map:
        open("div", n, "map-box");
        out += mapSvg(n);
        return close("div");
      case Kind::webView: {
        std::string key = n.string("webPage");
        if (key.empty()) key = n.uid;
        open("div", n, "webview-box");
        out += "<iframe class=\"webview\" id=\"frame-" + escapeHtml(key) + "\" data-frame=\"" + escapeHtml(key) +
               "\" src=\"web/" + escapeHtml(urlEncode(n.string("page"))) + "?frame=" + escapeHtml(urlEncode(key)) +
               "\"></iframe>";
        return close("div");
      }
      case Kind::videoPlayer:
        open("div", n, "video-box");
        out += "<video controls preload=\"metadata\" src=\"video?id=" + escapeHtml(urlEncode(n.uid)) + "\"></video>";
        return close("div");
      case Kind::tabView: return tabView(n);
      case Kind::window: return window(View(std::make_shared<Node>(n)));
      case Kind::sheet:
      case Kind::fullScreenCover:
      case Kind::alert:
      case Kind::confirmationDialog: return layer(n);
    }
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

  void stackNode(const Node& n) {
    const char* cls = n.kind == Kind::vstack ? "vstack" : n.kind == Kind::hstack ? "hstack" : "zstack";
    std::string align = n.string("alignment");
    std::string layout;
    if (n.kind == Kind::vstack) {
      layout = std::string("align-items:") + justify(align.empty() ? "center" : align) + ";";
    } else if (n.kind == Kind::hstack) {
      layout = std::string("align-items:") + alignVertical(align) + ";";
    } else {
      layout = std::string("justify-items:") + (justify(align) == std::string_view("flex-start") ? "start" : justify(align) == std::string_view("flex-end") ? "end" : "center") +
               ";align-items:" + (alignVertical(align) == std::string_view("flex-start") ? "start" : alignVertical(align) == std::string_view("flex-end") ? "end" : "center") + ";";
    }
    if (const double* sp = n.attrAs<double>("spacing")) layout += "gap:" + num(*sp) + "px;";
    out += "<div class=\"";
    out += escapeHtml(classes(n, cls));
    out += "\" style=\"" + escapeHtml(layout + style(n)) + "\"";
    if (n.behavior && n.behavior->action) out += act(n, "tap");
    std::string a11y = n.string("accessibilityIdentifier");
    if (!a11y.empty()) out += " data-ax=\"" + escapeHtml(a11y) + "\"";
    out += ">";
    decorations(n);
    children(n);
    out += "</div>";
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

  void shape(const Node& n) {
    std::string name = n.string("shape");
    std::string s = style(n);
    if (const auto* p = n.attrAs<ui::Paint>("fill")) s += "background:" + cssPaint(*p) + ";";
    double width = n.number("lineWidth", 1);
    if (const auto* p = n.attrAs<ui::Paint>("stroke"))
      s += "border:" + num(width) + "px solid " + cssPaint(*p) + ";";
    if (const auto* p = n.attrAs<ui::Paint>("strokeBorder"))
      s += "border:" + num(width) + "px solid " + cssPaint(*p) + ";";
    if (name == "roundedRectangle") s += "border-radius:" + num(n.number("cornerRadius")) + "px;";
    out += "<div class=\"shape shape-" + ident(name) + "\"";
    if (!s.empty()) out += " style=\"" + escapeHtml(s) + "\"";
    if (n.behavior && n.behavior->action) out += act(n, "tap");
    out += ">";
    decorations(n);
    out += "</div>";
  }

  void picker(const Node& n) {
    const ui::Behavior* b = n.behavior.get();
    int selected = b ? b->selected : -1;
    std::string ps = n.string("pickerStyle");
    bool hideLabel = n.flag("labelsHidden") || n.text.empty();
    if (ps == "segmented") {
      open("div", n, "segmented", " role=\"radiogroup\" aria-label=\"" + escapeHtml(n.text) + "\"");
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        bool on = static_cast<int>(i) == selected;
        out += fmt::format("<button class=\"segment{}\" role=\"radio\" aria-checked=\"{}\" data-index=\"{}\"",
                           on ? " on" : "", on ? "true" : "false", i);
        out += act(n, "pick") + disabledAttr(n) + ">";
        view(n.children[i]);
        out += "</button>";
      }
      return close("div");
    }
    if (ps == "inline") {
      open("div", n, "picker-inline", " role=\"radiogroup\"");
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        bool on = static_cast<int>(i) == selected;
        out += fmt::format("<button class=\"row-choice\" role=\"radio\" aria-checked=\"{}\" data-index=\"{}\"",
                           on ? "true" : "false", i);
        out += act(n, "pick") + disabledAttr(n) + "><span>";
        view(n.children[i]);
        out += "</span>" + std::string(on ? "<span class=\"check\">" + symbolHtml("checkmark") + "</span>" : "") + "</button>";
      }
      return close("div");
    }
    open("label", n, "picker row-control");
    if (!hideLabel) out += "<span class=\"control-title\">" + escapeHtml(n.text) + "</span>";
    out += "<select aria-label=\"" + escapeHtml(n.text) + "\"" + act(n, "pick") + disabledAttr(n) + ">";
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
    open("div", n, ls == "plain" ? "list plain" : "list", " role=\"list\"");
    std::vector<const Node*> loose;
    auto flushLoose = [&] {
      if (loose.empty()) return;
      out += "<section class=\"section\"><div class=\"rows\">";
      for (const Node* r : loose) row(*r);
      out += "</div></section>";
      loose.clear();
    };
    std::function<void(const Node&)> visit = [&](const Node& c) {
      if (c.flag("hidden") || c.kind == Kind::empty) return;
      if (c.kind == Kind::section) {
        flushLoose();
        section(c, true);
      } else if (c.kind == Kind::group && style(c).empty()) {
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
    open("section", n, "section");
    if (const auto* h = n.attrAs<View>("header")) {
      out += "<header class=\"section-header\">";
      view(*h);
      out += "</header>";
    }
    out += "<div class=\"rows\">";
    std::function<void(const Node&)> visit = [&](const Node& c) {
      if (c.flag("hidden") || c.kind == Kind::empty) return;
      if (c.kind == Kind::group && style(c).empty() && !(c.behavior && c.behavior->action)) {
        for (const View& g : c.children) visit(g.node());
      } else if (inList) {
        row(c);
      } else {
        view(View(std::make_shared<Node>(c)));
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

  // One row, with its swipe and context actions as buttons revealed on the row.
  void row(const Node& n) {
    const ui::Behavior* b = n.behavior.get();
    bool swipes = b && (!b->swipeLeading.empty() || !b->swipeTrailing.empty());
    bool menu = b && !b->contextMenu.empty();
    out += swipes ? "<div class=\"row has-swipe\" tabindex=\"0\">" : "<div class=\"row\">";
    if (const auto* bg = n.attrAs<View>("listRowBackground")) {
      out += "<div class=\"underlay\">";
      view(*bg);
      out += "</div>";
    }
    out += "<div class=\"row-content\">";
    node(n);
    out += "</div>";
    if (swipes) {
      out += "<div class=\"swipe-actions\">";
      for (const View& a : b->swipeLeading) swipeButton(a.node());
      for (const View& a : b->swipeTrailing) swipeButton(a.node());
      out += "</div>";
    }
    if (menu) {
      out += "<details class=\"menu context-menu\"><summary class=\"btn\" aria-label=\"More\">" +
             symbolHtml("ellipsis") + "</summary><div class=\"popover\" role=\"menu\">";
      for (const View& a : b->contextMenu) view(a);
      out += "</div></details>";
    }
    out += "</div>";
  }

  void swipeButton(const Node& a) {
    std::string cls = "swipe-action";
    if (a.behavior && a.behavior->role == ui::Role::destructive) cls += " destructive";
    std::string st;
    if (const auto* p = a.attrAs<ui::Paint>("tint")) st = " style=\"background:" + escapeHtml(cssPaint(*p)) + "\"";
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

  void navigationStack(const Node& n) {
    if (n.children.empty()) return;
    const Node& top = n.children.back().node();
    bool pushed = n.number("depth") > 0;
    const Node* titled = findIn(top, [](const Node& x) { return x.attr("navigationTitle") != nullptr; });
    const Node* barHidden = findIn(top, [](const Node& x) { return x.flag("navigationBarHidden"); });
    const Node* tools = findIn(top, [](const Node& x) { return x.behavior && !x.behavior->toolbar.empty(); });
    const Node* search = findIn(top, [](const Node& x) { return x.behavior && x.behavior->search; });
    open("div", n, "navstack");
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
      out += "</div><h1 class=\"navbar-title" + std::string(large ? " hidden-title" : "") + "\">" + escapeHtml(title) +
             "</h1><div class=\"navbar-trailing\">";
      toolbarItems(tools, false);
      out += "</div></div>";
      if (large && !title.empty()) out += "<h1 class=\"large-title\">" + escapeHtml(title) + "</h1>";
      if (titled) {
        std::string sub = titled->string("navigationSubtitle");
        if (!sub.empty()) out += "<div class=\"navbar-subtitle\">" + escapeHtml(sub) + "</div>";
      }
      if (search) {
        out += "<div class=\"search\">" + symbolHtml("magnifyingglass") + "<input type=\"search\" id=\"s" +
               escapeHtml(search->uid) + "\" placeholder=\"" +
               escapeHtml(search->behavior->searchPrompt.empty() ? std::string("Search") : search->behavior->searchPrompt) +
               "\" value=\"" + escapeHtml(search->behavior->search.get()) + "\"" + act(*search, "search") + "></div>";
      }
      out += "</header>";
    }
    out += "<div class=\"navstack-content\">";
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
    out += "<div class=\"tab-content\">";
    if (selected >= 0 && static_cast<std::size_t>(selected) < n.children.size())
      view(n.children[selected]);
    out += "</div><nav class=\"tabbar\" role=\"tablist\">";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      const Node& t = n.children[i].node();
      bool on = static_cast<int>(i) == selected;
      out += std::string("<button class=\"tab") + (on ? " on" : "") + "\" role=\"tab\" aria-selected=\"" +
             (on ? "true" : "false") + "\"" + act(t, "tap") + ">" + symbolHtml(t.symbol) +
             "<span class=\"tab-title\">" + escapeHtml(t.text) + "</span>";
      std::string badge = t.string("badge");
      if (!badge.empty()) out += "<span class=\"badge\">" + escapeHtml(badge) + "</span>";
      out += "</button>";
    }
    out += "</nav>";
    close("div");
  }

  // A presentation in front of the window: sheets from the bottom, alerts and dialogs as modals.
  void layer(const Node& n) {
    bool isSheet = n.kind == Kind::sheet || n.kind == Kind::fullScreenCover;
    if (isSheet) {
      const Node* content = n.children.empty() ? nullptr : &n.children[0].node();
      bool locked = content && findIn(*content, [](const Node& x) { return x.flag("interactiveDismissDisabled"); });
      std::string detents;
      if (content)
        if (const Node* d = findIn(*content, [](const Node& x) { return x.attr("presentationDetents") != nullptr; }))
          if (const auto* list = d->attrAs<std::vector<std::string>>("presentationDetents"))
            if (!list->empty()) detents = list->front();
      std::string cls = n.kind == Kind::sheet ? "sheet" : "sheet cover";
      if (!detents.empty()) cls += " detent-" + ident(detents);
      out += "<div class=\"backdrop sheet-backdrop\" data-layer=\"" + escapeHtml(n.uid) + "\"" +
             (locked ? std::string() : act(n, "dismiss")) + "><section class=\"" + cls +
             "\" role=\"dialog\" aria-modal=\"true\"><div class=\"grabber\"></div>";
      if (content) view(n.children[0]);
      out += "</section></div>";
      return;
    }
    bool dialog = n.kind == Kind::confirmationDialog;
    out += "<div class=\"backdrop modal-backdrop" + std::string(dialog ? " dialog-backdrop" : "") + "\" data-layer=\"" +
           escapeHtml(n.uid) + "\"" + (dialog ? act(n, "dismiss") : std::string()) + "><div class=\"" +
           (dialog ? "dialog" : "alert") + "\" role=\"alertdialog\" aria-modal=\"true\">";
    out += "<div class=\"alert-text\">";
    if (!n.text.empty() && n.flag("titleVisible"))
      out += "<h2 class=\"alert-title\">" + escapeHtml(n.text) + "</h2>";
    std::vector<const View*> actions;
    for (const View& c : n.children) {
      if (c.node().uid.ends_with("/msg")) {
        out += "<div class=\"alert-message\">";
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

std::string cssColor(const ui::Color& c) {
  double alpha = c.alpha * c.opacity;
  if (c.light) {
    std::string light = fmt::format("#{:06X}", *c.light);
    std::string css = light;
    if (c.dark && *c.dark != *c.light) css = fmt::format("light-dark({}, #{:06X})", light, *c.dark);
    return withAlpha(css, alpha);
  }
  std::string name = c.name.empty() ? std::string("clear") : ident(c.name);
  if (name == "accentColor") name = "accent";
  return withAlpha("var(--c-" + name + ", var(--c-gray))", alpha);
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
  }
  return withAlpha(css, p.opacity);
}

std::string renderHtml(const ui::View& window) {
  Writer w;
  w.window(window);
  return w.out;
}

}  // namespace platform::web
