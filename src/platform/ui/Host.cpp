#include "platform/ui/Host.h"

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/ui/LazyStack.h"
#include "platform/ui/Outline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::ui {

namespace {

// Keeps the closure (and the screen whose state it captures) alive while the task runs.
Async<void> runViewTask(std::shared_ptr<Screen> owner,
                        std::shared_ptr<const std::function<Async<void>()>> work) {
  co_await (*work)();
  (void)owner;  // held by the frame until the task ends
}

std::string escapeKey(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c == '/' || c == '%' || c == '~') {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Gives each child its path step: explicit id or index, with repeats told apart.
class ChildKeys {
 public:
  std::string next(const std::string& parent, const Node& child, std::size_t index) {
    std::string key = child.id.empty() ? std::to_string(index) : "#" + escapeKey(child.id);
    int n = ++seen_[key];
    if (n > 1) key += "~" + std::to_string(n);
    return parent + "/" + key;
  }

 private:
  std::map<std::string, int> seen_;
};

struct PathEntry {
  std::any value;
  std::uint64_t serial = 0;
};

struct Layer {
  Presentation presentation;
  std::string uid;
  Environment env;
  std::shared_ptr<Screen> owner;
  std::optional<Paint> tint;  // the presenter's, which its sheet inherits
};

struct WantedTask {
  ViewTask task;
  std::shared_ptr<Screen> owner;
};

}  // namespace

struct Host::Impl : std::enable_shared_from_this<Host::Impl> {
  View content;
  View resolved = View(Kind::window);
  Environment base;

  struct ScreenEntry {
    std::shared_ptr<Screen> screen;
    const std::type_info* type = nullptr;
  };
  std::unordered_map<std::string, ScreenEntry> screens;
  std::unordered_map<std::string, std::vector<PathEntry>> stacks;
  std::unordered_map<std::string, int> tabSelection;
  std::uint64_t nextSerial = 1;
  // What Back popped or closed, the last last, for Forward to push again or reopen; a push of
  // anything else forgets it.
  struct Popped {
    std::string stack;  // the stack popped, or the sheet closed
    std::any value;
    std::function<void()> reopen;  // for a sheet: presents it again
  };
  std::vector<Popped> forward;
  // The stacks a link pushed onto since the last render.
  std::set<std::string> landing;

  struct Running {
    Task task;
    std::optional<AnyKey> id;
  };
  std::map<std::string, Running> tasks;
  std::map<std::string, std::vector<std::function<void()>>> appeared;  // uid -> onDisappear
  std::map<std::string, AnyKey> changeValues;
  std::set<std::string> refreshing;
  // Per scroll reader: the node last asked for, its anchor, and a serial that grows with every
  // request, so a renderer can tell a new request for the same node from the old one.
  struct ScrollTarget {
    std::string id, anchor;
    std::uint64_t serial = 0;
  };
  std::map<std::string, ScrollTarget> scrollTargets;
  std::uint64_t scrollSerial = 0;
  // Per lazy stack: the rows each page last reported visible.
  std::map<std::string, std::map<std::uint64_t, LazySeen>> lazySeen;
  // Per lazy grid: what each page last reported, and its cells' ids as last rendered.
  struct LazyGrid {
    std::map<std::uint64_t, LazyGridSeen> seen;
    std::vector<std::string> ids;
  };
  std::map<std::string, LazyGrid> lazyGrids;

  // Lookups into the last render.
  struct Lookup {
    std::unordered_map<std::string, const Node*> index;
    std::unordered_map<std::string, std::string> parent;
    std::unordered_map<std::string, std::string> linkStack;        // link uid -> stack uid
    std::unordered_map<std::string, std::weak_ptr<Screen>> owners;  // uid -> owning screen
    std::unordered_map<std::string, std::function<void()>> layerDismiss;
    std::unordered_map<std::string, std::function<std::function<void()>()>> layerReopen;
    std::unordered_map<std::string, std::string> layerButtons;  // alert button -> layer uid
    // An alert's buttons with the cancel role (what Escape and Back tap) and its default one
    // (the first button without a role, which Return in its field taps), by layer uid.
    std::unordered_map<std::string, std::string> layerCancel, layerDefault;
    std::vector<std::string> layerOrder;
    std::vector<std::string> shownStacks;
    // The levels of navigation stacks that others cover: what a page shows of them is a render
    // gone, and a tap there acts on nothing.
    std::vector<std::string> coveredLevels;
  };
  Lookup look;

  // Collected while rendering.
  struct Pass {
    std::set<std::string> seenScreens;
    std::set<std::string> seenStacks;
    std::set<std::string> seenTabs;
    std::vector<std::string> keepAlive;  // uid prefixes of tabs not shown
    std::vector<Layer> layers;
    std::vector<std::pair<std::string, std::vector<std::function<void()>>>> appear;  // in order
    std::map<std::string, std::vector<std::function<void()>>> disappear;
    std::map<std::string, WantedTask> tasks;
    std::vector<std::pair<std::string, ChangeObserver>> changes;
  };
  Pass* pass = nullptr;

  struct Ctx {
    bool shown = true;
    Environment env;
    std::shared_ptr<Screen> owner;
    std::vector<Destination>* destinations = nullptr;
    std::string stack;
    // The tint the nearest tinted ancestor gives: a sheet drawn in front of the window takes it
    // from the view presenting it, as its content would.
    std::optional<Paint> tint;
  };

  Observable::Token observer = 0;
  bool rendering = false;
  bool scheduled = false;  // a render is queued: at the next turn, or at the frame timer
  bool dirty = false;
  bool waitingForFrame = false;  // the queued render is the frame timer's
  Duration frameInterval{0};
  TimerHandle frameTimer;
  std::size_t renderCount = 0;
  std::map<Observable::Token, std::function<void()>> renderCallbacks;
  Observable::Token nextCallback = 1;

  // A change: rendered once the frame interval has passed, so the changes of one burst (a
  // poll's replies, each in a loop turn of its own) make one render.
  void invalidate() { queueRender(frameInterval); }
  // What a person did: rendered at the next turn.
  void invalidateNow() { queueRender(Duration::zero()); }

  void queueRender(Duration delay) {
    if (rendering) return;  // body() must not change state; a render reads it
    dirty = true;
    if (scheduled && !(waitingForFrame && delay == Duration::zero())) return;
    frameTimer.cancel();
    scheduled = true;
    waitingForFrame = delay > Duration::zero();
    std::weak_ptr<Impl> weak = weak_from_this();
    auto run = [weak] {
      if (auto self = weak.lock()) {
        self->scheduled = false;
        self->waitingForFrame = false;
        if (self->dirty) self->render();
      }
    };
    if (waitingForFrame) frameTimer = Clock::current().schedule(delay, run);
    else MainLoop::current().post(run);
  }

  // ----- Resolving -----

  View resolve(const View& v, const std::string& uid, const std::string& parentUid, Ctx ctx) {
    const Node& src = v.node();
    auto n = std::make_shared<Node>(src);
    n->uid = uid;
    look.index[uid] = n.get();
    look.parent[uid] = parentUid;
    if (const auto* tint = src.attrAs<Paint>("tint")) ctx.tint = *tint;
    const Behavior* b = src.behavior.get();
    std::shared_ptr<Behavior> nb;
    if (b) {
      nb = std::make_shared<Behavior>(*b);
      n->behavior = nb;
      look.owners[uid] = ctx.owner;
    }

    switch (src.kind) {
      case Kind::screen: {
        auto& entry = screens[uid];
        if (!entry.screen || entry.type != b->screenType) {
          if (entry.screen) entry.screen->left();
          entry.screen = b->makeScreen();
          entry.screen->self_ = entry.screen;
          entry.type = b->screenType;
        }
        pass->seenScreens.insert(uid);
        entry.screen->environment_ = ctx.env;
        // The body is the screen's; modifiers on the node that shows it are its presenter's.
        Ctx inner = ctx;
        inner.owner = entry.screen;
        View body = entry.screen->body();
        n->children = {resolve(body, uid + "/0", uid, inner)};
        break;
      }
      case Kind::environmentReader:
        n->children = {resolve(b->environmentReader(ctx.env), uid + "/0", uid, ctx)};
        break;
      case Kind::scrollReader: {
        std::weak_ptr<Impl> weak = weak_from_this();
        ScrollProxy proxy([weak, uid](std::string id, std::string anchor) {
          if (auto self = weak.lock()) {
            self->scrollTargets[uid] = {std::move(id), std::move(anchor), ++self->scrollSerial};
            self->invalidate();
          }
        });
        n->children = {resolve(b->scrollReader(proxy), uid + "/0", uid, ctx)};
        if (auto it = scrollTargets.find(uid); it != scrollTargets.end()) {
          n->attrs.push_back({"scrollTarget", it->second.id});
          n->attrs.push_back({"scrollAnchor", it->second.anchor});
          n->attrs.push_back({"scrollSerial", static_cast<double>(it->second.serial)});
        }
        break;
      }
      case Kind::navigationStack:
        resolveStack(src, *n, uid, ctx);
        break;
      case Kind::tabView:
        resolveTabs(src, *n, nb, uid, ctx);
        break;
      case Kind::lazyVStack:
        resolveLazy(*n, uid, ctx);
        break;
      case Kind::lazyVGrid:
        resolveLazyGrid(src, *n, uid, ctx);
        break;
      case Kind::group:
        if (lazyListRows(src, parentUid)) {
          n->attrs.push_back({"spacing", 0.0});  // a list's rows touch
          n->attrs.push_back({"lazyList", true});
          resolveLazyGrid(src, *n, uid, ctx);
          break;
        }
        [[fallthrough]];
      default: {
        ChildKeys keys;
        n->children.clear();
        for (std::size_t i = 0; i < src.children.size(); ++i) {
          const View& c = src.children[i];
          n->children.push_back(resolve(c, keys.next(uid, c.node(), i), uid, ctx));
        }
      }
    }

    resolveHeld(*n, uid, ctx);
    if (b) behave(*b, *nb, *n, uid, ctx);
    return View(n);
  }

  // The views a node's modifiers hold (an overlay, a background, a section's header, a menu's
  // label...) are drawn like its children, so they live like them: their screens, tasks, hooks
  // and readers run. Each is named by its modifier ("/$overlay", a second one "/$overlay~2").
  void resolveHeld(Node& n, const std::string& uid, const Ctx& ctx) {
    std::map<std::string, int> seen;
    for (Attr& a : n.attrs) {
      const View* held = std::get_if<View>(&a.value);
      if (!held) continue;
      const int k = ++seen[a.name];
      View resolved = resolve(*held, uid + "/$" + a.name + (k > 1 ? "~" + std::to_string(k) : ""), uid, ctx);
      a.value = std::move(resolved);
    }
  }

  // Only the rows near those each page shows, each under its id; the rest are the spaces'
  // heights.
  void resolveLazy(Node& n, const std::string& uid, const Ctx& ctx) {
    n.children.clear();
    if (!n.behavior || !n.behavior->lazyRows) return;
    const LazyRows& rows = *n.behavior->lazyRows;
    const double spacing = n.number("spacing", 8);
    std::vector<LazyWindow> windows;
    for (auto& [page, seen] : lazySeen[uid]) windows.push_back(lazyStackWindow(rows, seen, spacing));
    if (windows.empty()) {
      LazySeen none;
      windows.push_back(lazyStackWindow(rows, none, spacing));
    }
    const double step = rows.estimatedHeight + spacing;
    auto runs = std::make_shared<const LazyRuns>(lazyRuns(std::move(windows), rows.count, 1, step, spacing));
    ChildKeys keys;
    for (const LazyRuns::Run& run : runs->runs)
      for (std::size_t i = run.begin; i < run.end; ++i) {
        View row = rows.row(i);
        row.id(rows.id(i));
        n.children.push_back(resolve(row, keys.next(uid, row.node(), i), uid, ctx));
      }
    n.attrs.push_back({"lazyCount", static_cast<double>(rows.count)});
    n.attrs.push_back({"lazyStep", step});
    n.attrs.push_back({"lazyRuns", std::move(runs)});
  }

  // The rows a lazy stack builds for one page, where the rows it reported visible are now.
  static LazyWindow lazyStackWindow(const LazyRows& rows, LazySeen& seen, double spacing) {
    auto [first, last] = lazyVisible(rows, seen);
    if (seen.reported && !rows.followsEnd && rows.count > 0) {
      if (first != seen.first) {
        // The rows moved under the page's view: keep looking at the same ones.
        seen.last = last;
        seen.first = first;
      } else if (rows.id && rows.id(first) != seen.firstId) {
        // The row seen first went (a route's step passed): the one now in its place is looked
        // for from now on, so the search through every row is made once, not at every render.
        seen.firstId = rows.id(first);
      }
    }
    return lazyWindow(rows.count, first, last, rows.estimatedHeight, spacing);
  }

  // Rows a list lays out lazily, as the phone's list does: a plain group (a ForEach) of more than
  // kLazyListLeast rows in a section. They are built as the cells of a lazy grid of one column.
  bool lazyListRows(const Node& src, const std::string& parentUid) const {
    if (!src.attrs.empty() || src.behavior || src.children.size() <= kLazyListLeast) return false;
    auto parent = look.index.find(parentUid);
    return parent != look.index.end() && parent->second->kind == Kind::section;
  }

  // Only the cells of the rows near those each page shows; the rest are the spaces' heights,
  // laid out as the page that came first measured them.
  void resolveLazyGrid(const Node& src, Node& n, const std::string& uid, const Ctx& ctx) {
    const std::vector<View>& cells = src.children;
    LazyGrid& grid = lazyGrids[uid];
    grid.ids.clear();
    for (const View& c : cells) grid.ids.push_back(c.node().id);
    const double spacing = n.number("spacing", 8);
    std::vector<LazyWindow> windows;
    for (const auto& [page, seen] : grid.seen) windows.push_back(lazyGridWindow(grid.ids, seen, spacing));
    const LazyGridSeen none, &first = grid.seen.empty() ? none : grid.seen.begin()->second;
    if (windows.empty()) windows.push_back(lazyGridWindow(grid.ids, none, spacing));
    auto runs = std::make_shared<const LazyRuns>(lazyRuns(std::move(windows), cells.size(), first.columns, first.rowStep, spacing));
    ChildKeys keys;
    n.children.clear();
    for (const LazyRuns::Run& run : runs->runs)
      for (std::size_t i = run.begin; i < run.end; ++i)
        n.children.push_back(resolve(cells[i], keys.next(uid, cells[i].node(), i), uid, ctx));
    n.attrs.push_back({"lazyCount", static_cast<double>(cells.size())});
    n.attrs.push_back({"lazyStep", first.rowStep});  // what a row not built stands for
    n.attrs.push_back({"lazyRuns", std::move(runs)});
  }

  // The page lays a lazy grid out in `index` columns of rows `number3` points apart (with the
  // spacing) and shows rows [number, number2]; renders again when that moves the window or
  // changes the spaces' heights by more than a point.
  bool lazyGridScrolled(const std::string& uid, const Node& n, const Event& e) {
    const double first = e.number, last = e.number2, step = e.number3;
    auto it = lazyGrids.find(uid);
    if (it == lazyGrids.end() || !std::isfinite(first) || !std::isfinite(last) || !std::isfinite(step) ||
        first < 0 || last < first || step <= 0 || step > 100000 || e.index < 1)
      return false;
    LazyGrid& grid = it->second;
    if (grid.ids.empty()) return true;
    const double spacing = n.number("spacing", 8);
    LazyGridSeen& seen = grid.seen[e.page];
    const LazyWindow before = lazyGridWindow(grid.ids, seen, spacing);
    const std::size_t columns = std::min(static_cast<std::size_t>(e.index), kLazyGridMostColumns);
    const double most = static_cast<double>(grid.ids.size() - 1);
    LazySeen& cells = seen.cells;
    cells.first = static_cast<std::size_t>(std::min(first * static_cast<double>(columns), most));
    cells.last = static_cast<std::size_t>(std::min((last + 1) * static_cast<double>(columns) - 1, most));
    cells.last = std::min(cells.last, cells.first + kLazyMostVisible - 1);
    cells.firstId = grid.ids[cells.first];
    cells.reported = true;
    seen.columns = columns;
    seen.rowStep = step;
    const LazyWindow after = lazyGridWindow(grid.ids, seen, spacing);
    if (after.begin != before.begin || after.end != before.end || std::abs(after.above - before.above) > 1 ||
        std::abs(after.below - before.below) > 1)
      invalidateNow();
    return true;
  }

  // A page saw rows [first, last] of a lazy stack; renders again when that moves its window.
  bool lazyScrolled(const std::string& uid, const Node& n, const Event& e) {
    const LazyRows& rows = *n.behavior->lazyRows;
    const double first = e.number, last = e.number2;
    if (!std::isfinite(first) || !std::isfinite(last) || first < 0 || last < first || rows.count == 0) return false;
    const double most = static_cast<double>(rows.count - 1);
    LazySeen& seen = lazySeen[uid][e.page];
    const double spacing = n.number("spacing", 8);
    auto window = [&] {
      auto [a, b] = lazyVisible(rows, seen);
      return lazyWindow(rows.count, a, b, rows.estimatedHeight, spacing);
    };
    const LazyWindow before = window();
    seen.first = static_cast<std::size_t>(std::min(first, most));
    seen.last = std::min(static_cast<std::size_t>(std::min(last, most)), seen.first + kLazyMostVisible - 1);
    seen.firstId = rows.id ? rows.id(seen.first) : std::string();
    seen.reported = true;
    if (!(window() == before)) invalidateNow();
    return true;
  }

  // The stack's path: the host's own, or read from its binding (an entry keeps its screens
  // while the value at its place keeps its type).
  std::vector<PathEntry>& pathOf(const std::string& uid, const Node& stack) {
    auto& entries = stacks[uid];
    if (!stack.behavior || !stack.behavior->path) return entries;
    NavigationPath values = stack.behavior->path.get();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i < entries.size() && entries[i].value.type() == values[i].type()) {
        entries[i].value = std::move(values[i]);
      } else {
        entries.resize(i);
        entries.push_back(PathEntry{std::move(values[i]), nextSerial++});
      }
    }
    entries.resize(values.size());
    return entries;
  }

  void push(const std::string& stack, std::any value) {
    forward.clear();
    const Node* node = look.index.count(stack) ? look.index.at(stack) : nullptr;
    if (node && node->behavior && node->behavior->path) {
      NavigationPath path = node->behavior->path.get();
      path.push_back(std::move(value));
      node->behavior->path.set(std::move(path));
    } else {
      stacks[stack].push_back(PathEntry{std::move(value), nextSerial++});
    }
    invalidate();
  }

  void resolveStack(const Node& src, Node& n, const std::string& uid, const Ctx& ctx) {
    auto& path = pathOf(uid, src);
    pass->seenStacks.insert(uid);
    if (ctx.shown) look.shownStacks.push_back(uid);
    std::vector<Destination> destinations;
    Ctx c = ctx;
    c.destinations = &destinations;
    c.stack = uid;
    c.shown = ctx.shown && path.empty();
    n.children.clear();
    if (!src.children.empty()) n.children.push_back(resolve(src.children[0], uid + "/0", uid, c));
    if (!path.empty()) look.coveredLevels.push_back(uid + "/0");
    std::weak_ptr<Impl> weak = weak_from_this();
    for (std::size_t i = 0; i < path.size(); ++i) {
      const PathEntry& entry = path[i];
      View level;
      for (auto d = destinations.rbegin(); d != destinations.rend(); ++d) {
        if (*d->type == entry.value.type()) {
          level = d->make(entry.value);
          break;
        }
      }
      c.shown = ctx.shown && i + 1 == path.size();
      c.env.isPresented = true;
      // Pops this entry and what lies above it, while it is on the stack: a late dismiss (from
      // a task of a screen that has already been popped) closes nothing else.
      c.env.dismiss = [weak, uid, serial = entry.serial] {
        if (auto self = weak.lock()) self->popEntry(uid, serial);
      };
      const std::string levelUid = uid + "/@" + std::to_string(entry.serial);
      n.children.push_back(resolve(level, levelUid, uid, c));
      if (i + 1 < path.size()) look.coveredLevels.push_back(levelUid);
    }
    n.attrs.push_back({"depth", static_cast<double>(path.size())});
  }

  void resolveTabs(const Node& src, Node& n, std::shared_ptr<Behavior>& nb,
                   const std::string& uid, const Ctx& ctx) {
    pass->seenTabs.insert(uid);
    bool bound = nb && nb->select;
    int selected = bound ? nb->selected : tabSelection[uid];
    if (selected < 0 || static_cast<std::size_t>(selected) >= src.children.size()) selected = 0;
    if (!nb) {
      nb = std::make_shared<Behavior>();
      n.behavior = nb;
    }
    nb->selected = selected;
    ChildKeys keys;
    n.children.clear();
    for (std::size_t i = 0; i < src.children.size(); ++i) {
      const View& tab = src.children[i];
      std::string tabUid = keys.next(uid, tab.node(), i);
      if (static_cast<int>(i) == selected) {
        n.children.push_back(resolve(tab, tabUid, uid, ctx));
      } else {
        // Not shown, but its screens and paths stay for when it is chosen again.
        pass->keepAlive.push_back(tabUid + "/");
        auto t = std::make_shared<Node>(tab.node());
        t->uid = tabUid;
        t->children.clear();
        look.index[tabUid] = t.get();
        look.parent[tabUid] = uid;
        n.children.push_back(View(t));
      }
    }
  }

  void behave(const Behavior& b, Behavior& nb, Node& n, const std::string& uid, Ctx& ctx) {
    auto resolveList = [&](const std::vector<View>& src, std::vector<View>& dst, const char* tag) {
      dst.clear();
      for (std::size_t i = 0; i < src.size(); ++i)
        dst.push_back(resolve(src[i], uid + "/" + tag + std::to_string(i), uid, ctx));
    };
    resolveList(b.toolbar, nb.toolbar, "t");
    resolveList(b.swipeLeading, nb.swipeLeading, "l");
    resolveList(b.swipeTrailing, nb.swipeTrailing, "s");
    resolveList(b.contextMenu, nb.contextMenu, "m");
    resolveList(b.accessory, nb.accessory, "a");
    if (ctx.destinations) {
      for (const Destination& d : b.destinations) ctx.destinations->push_back(d);
    }
    if (n.kind == Kind::navigationLink) look.linkStack[uid] = ctx.stack;
    if (b.refresh && refreshing.count(uid)) n.attrs.push_back({"refreshing", true});
    if (!ctx.shown) return;

    if (!b.appear.empty() || !b.disappear.empty()) {
      pass->appear.emplace_back(uid, b.appear);
      pass->disappear[uid] = b.disappear;
    }
    for (std::size_t i = 0; i < b.tasks.size(); ++i)
      pass->tasks[uid + "#task" + std::to_string(i)] = WantedTask{b.tasks[i], ctx.owner};
    for (std::size_t i = 0; i < b.changes.size(); ++i)
      pass->changes.emplace_back(uid + "#change" + std::to_string(i), b.changes[i]);
    for (std::size_t i = 0; i < b.presentations.size(); ++i) {
      const Presentation& p = b.presentations[i];
      if (!p.isPresented || !p.isPresented()) continue;
      std::string key = p.key ? p.key() : std::string();
      std::string layerUid = uid + "/^" + std::to_string(i) + (key.empty() ? "" : ":" + escapeKey(key));
      pass->layers.push_back(Layer{p, layerUid, ctx.env, ctx.owner, ctx.tint});
    }
  }

  View resolveLayer(const Layer& layer) {
    const Presentation& p = layer.presentation;
    Kind kind = p.kind == View::PresentationKind::sheet             ? Kind::sheet
                : p.kind == View::PresentationKind::fullScreenCover ? Kind::fullScreenCover
                : p.kind == View::PresentationKind::alert           ? Kind::alert
                                                                    : Kind::confirmationDialog;
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->uid = layer.uid;
    n->text = p.title;
    n->attrs.push_back({"titleVisible", p.titleVisible});
    look.index[layer.uid] = n.get();
    look.parent[layer.uid] = "";
    std::weak_ptr<Impl> weak = weak_from_this();
    auto dismiss = [p] {
      if (p.dismiss) p.dismiss();
      if (p.onDismiss) p.onDismiss();
    };
    look.layerDismiss[layer.uid] = dismiss;
    if (p.reopen && (kind == Kind::sheet || kind == Kind::fullScreenCover)) look.layerReopen[layer.uid] = p.reopen;
    look.layerOrder.push_back(layer.uid);

    Ctx c;
    c.shown = true;
    c.env = layer.env;
    c.owner = layer.owner;
    c.env.isPresented = true;
    c.env.dismiss = [weak, dismiss] {
      dismiss();
      if (auto self = weak.lock()) self->invalidate();
    };
    if (kind == Kind::sheet || kind == Kind::fullScreenCover) {
      View content = p.content ? p.content() : View();
      // Around the content, unless it sets its own (deeper ones win by inheritance anyway).
      if (layer.tint && !content.node().attr("tint")) content = content.tint(*layer.tint);
      n->children = {resolve(content, layer.uid + "/0", layer.uid, c)};
      // The content (through the screens that make it) may refuse a swipe down.
      for (const Node* top = &n->children[0].node();; top = &top->children[0].node()) {
        if (top->flag("interactiveDismissDisabled")) {
          n->attrs.push_back({"interactiveDismissDisabled", true});
          break;
        }
        bool wrapper = top->kind == Kind::screen || top->kind == Kind::environmentReader;
        if (!wrapper || top->children.empty()) break;
      }
    } else {
      // Drawn in front of the window too: its buttons take the presenter's tint.
      if (layer.tint) n->attrs.push_back({"tint", *layer.tint});
      View message = p.message ? p.message() : View();
      if (!message.isEmpty()) n->children.push_back(resolve(message, layer.uid + "/msg", layer.uid, c));
      View actions = p.content ? p.content() : View();
      ChildKeys keys;
      const auto& list = actions.node().children;
      for (std::size_t i = 0; i < list.size(); ++i) {
        std::string buttonUid = keys.next(layer.uid, list[i].node(), i);
        n->children.push_back(resolve(list[i], buttonUid, layer.uid, c));
        const Node& item = list[i].node();
        if (item.kind != Kind::button) continue;
        look.layerButtons[buttonUid] = layer.uid;
        const Role role = item.behavior ? item.behavior->role : Role::none;
        if (role == Role::cancel && !look.layerCancel.count(layer.uid)) look.layerCancel[layer.uid] = buttonUid;
        if (role == Role::none && !look.layerDefault.count(layer.uid)) look.layerDefault[layer.uid] = buttonUid;
      }
    }
    return View(n);
  }

  // ----- Rendering -----

  void render() {
    dirty = false;
    landing.clear();
    Pass p;
    pass = &p;
    rendering = true;
    struct Reset {
      Impl& self;
      ~Reset() {
        self.rendering = false;
        self.pass = nullptr;
      }
    } reset{*this};
    // A body that throws leaves the last render in place.
    Lookup previous = std::move(look);
    look = Lookup();
    auto window = std::make_shared<Node>();
    try {
      window->kind = Kind::window;
      window->attrs.push_back(
          {"colorScheme", std::string(base.colorScheme == ColorScheme::dark ? "dark" : "light")});
      look.index[""] = window.get();
      Ctx root;
      root.env = base;
      window->children.push_back(resolve(content, "/0", "", root));
      for (std::size_t i = 0; i < p.layers.size(); ++i) {
        Layer layer = p.layers[i];  // resolving may add layers
        window->children.push_back(resolveLayer(layer));
      }
    } catch (...) {
      look = std::move(previous);
      throw;
    }
    resolved = View(window);
    rendering = false;
    ++renderCount;

    settle(p);
    // Screens, paths and what the pages reported of views that left the window are dropped,
    // unless they are in a hidden tab: a tab chosen again shows its lists where they were.
    auto inHiddenTab = [&p](const std::string& uid) {
      return std::any_of(p.keepAlive.begin(), p.keepAlive.end(),
                         [&uid](const std::string& prefix) { return uid.starts_with(prefix); });
    };
    auto kept = [&](const std::string& uid, const std::set<std::string>& seen) { return seen.count(uid) || inHiddenTab(uid); };
    auto shown = [&](const auto& e) { return look.index.count(e.first) || inHiddenTab(e.first); };
    std::erase_if(screens, [&](const auto& e) {
      if (kept(e.first, p.seenScreens)) return false;
      e.second.screen->left();
      return true;
    });
    std::erase_if(stacks, [&](const auto& e) { return !kept(e.first, p.seenStacks); });
    std::erase_if(tabSelection, [&](const auto& e) { return !kept(e.first, p.seenTabs); });
    std::erase_if(scrollTargets, [&](const auto& e) { return !shown(e); });
    std::erase_if(lazySeen, [&](const auto& e) { return !shown(e); });
    std::erase_if(lazyGrids, [&](const auto& e) { return !shown(e); });

    auto callbacks = renderCallbacks;
    for (auto& [token, fn] : callbacks)
      if (renderCallbacks.count(token)) fn();
  }

  void settle(Pass& p) {
    bool ranHandlers = false;
    // Nodes that left: their onDisappear, and their tasks are cancelled.
    std::vector<std::function<void()>> disappearing;
    for (auto& [uid, handlers] : appeared)
      if (!p.disappear.count(uid))
        for (auto& h : handlers) disappearing.push_back(h);
    for (auto it = tasks.begin(); it != tasks.end();) {
      if (!p.tasks.count(it->first)) {
        it->second.task.cancel();
        it = tasks.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [key, wanted] : p.tasks) {
      auto it = tasks.find(key);
      if (it != tasks.end()) {
        if (it->second.id == wanted.task.id) continue;
        it->second.task.cancel();
      }
      tasks[key] = Running{Task::spawn(runViewTask(wanted.owner, wanted.task.work)), wanted.task.id};
    }
    std::vector<std::function<void()>> appearing;
    for (auto& [uid, handlers] : p.appear)
      if (!appeared.count(uid))
        for (auto& h : handlers) appearing.push_back(h);
    appeared = std::move(p.disappear);

    std::vector<std::function<void()>> changing;
    std::map<std::string, AnyKey> values;
    for (auto& [key, obs] : p.changes) {
      auto it = changeValues.find(key);
      if (it != changeValues.end()) {
        if (!(it->second == obs.value)) {
          changing.push_back([obs, old = it->second] { obs.action(old, obs.value); });
        }
      } else if (obs.initial) {
        changing.push_back([obs] { obs.action(obs.value, obs.value); });
      }
      values[key] = obs.value;
    }
    changeValues = std::move(values);

    for (auto* list : {&disappearing, &appearing, &changing}) {
      for (auto& fn : *list) {
        fn();
        ranHandlers = true;
      }
    }
    // Handlers may change plain screen fields; look again next turn.
    if (ranHandlers) invalidate();
  }

  // ----- Events -----

  void popEntry(const std::string& stack, std::uint64_t serial) {
    auto it = stacks.find(stack);
    if (it == stacks.end()) return;
    for (std::size_t i = 0; i < it->second.size(); ++i)
      if (it->second[i].serial == serial) return popTo(stack, i);
  }

  void popTo(const std::string& stack, std::size_t size) {
    auto it = stacks.find(stack);
    if (it == stacks.end() || it->second.size() <= size) return;
    const Node* node = look.index.count(stack) ? look.index.at(stack) : nullptr;
    if (node && node->behavior && node->behavior->path) {
      NavigationPath path = node->behavior->path.get();
      if (path.size() > size) path.resize(size);
      node->behavior->path.set(std::move(path));
    } else {
      it->second.resize(size);
    }
    invalidate();
  }

  bool disabled(std::string uid) const {
    while (true) {
      auto it = look.index.find(uid);
      if (it == look.index.end()) return false;
      if (it->second->flag("disabled")) return true;
      auto p = look.parent.find(uid);
      if (p == look.parent.end() || p->second == uid || uid.empty()) return false;
      uid = p->second;
    }
  }

  // The node itself or its nearest ancestor for which `has` holds.
  std::string nearest(std::string uid, const std::function<bool(const Node&)>& has) const {
    while (true) {
      auto it = look.index.find(uid);
      if (it == look.index.end()) return {};
      if (has(*it->second)) return uid;
      if (uid.empty()) return {};
      auto p = look.parent.find(uid);
      if (p == look.parent.end()) return {};
      uid = p->second;
    }
  }

  bool tap(const std::string& target) {
    auto tappable = [](const Node& n) {
      return n.kind == Kind::button || n.kind == Kind::navigationLink || n.kind == Kind::tab ||
             (n.behavior && n.behavior->action);
    };
    std::string uid = nearest(target, tappable);
    if (uid.empty()) return false;
    const Node& n = *look.index.at(uid);
    if (n.kind == Kind::navigationLink) {
      auto s = look.linkStack.find(uid);
      if (s == look.linkStack.end() || s->second.empty()) return false;
      // One push a stack until it has landed: a second tap before the render that shows the
      // level pushed (a double click) pushes nothing more.
      if (!landing.insert(s->second).second) return false;
      push(s->second, n.behavior->navigationValue);
      return true;
    }
    if (n.kind == Kind::tab) {
      const std::string& tabs = look.parent.at(uid);
      const Node& tv = *look.index.at(tabs);
      for (std::size_t i = 0; i < tv.children.size(); ++i)
        if (tv.children[i].node().uid == uid) return pick(tabs, static_cast<int>(i));
      return false;
    }
    auto behavior = n.behavior;  // the action may cause a render that replaces the node
    if (auto layer = look.layerButtons.find(uid); layer != look.layerButtons.end()) {
      auto d = look.layerDismiss.find(layer->second);
      if (d != look.layerDismiss.end()) {
        auto dismiss = d->second;
        dismiss();
      }
    }
    if (behavior && behavior->action) behavior->action();
    return true;
  }

  bool pick(const std::string& uid, int i) {
    const Node& n = *look.index.at(uid);
    if (!n.behavior) return false;
    if (n.kind == Kind::tabView && !n.behavior->select) {
      if (i < 0 || static_cast<std::size_t>(i) >= n.children.size()) return false;
      tabSelection[uid] = i;
      return true;
    }
    if (!n.behavior->select) return false;
    auto behavior = n.behavior;
    behavior->select(i);
    return true;
  }

  bool refresh(const std::string& target) {
    std::string uid = nearest(target, [](const Node& n) { return n.behavior && n.behavior->refresh; });
    if (uid.empty() || refreshing.count(uid)) return !uid.empty();
    refreshing.insert(uid);
    auto work = look.index.at(uid)->behavior->refresh;
    std::shared_ptr<Screen> owner;
    if (auto o = look.owners.find(uid); o != look.owners.end()) owner = o->second.lock();
    Task::spawn(runRefresh(weak_from_this(), uid, owner, work));
    return true;
  }

  static Async<void> runRefresh(std::weak_ptr<Impl> weak, std::string uid,
                                std::shared_ptr<Screen> owner,
                                std::shared_ptr<const std::function<Async<void>()>> work) {
    struct Done {
      std::weak_ptr<Impl> weak;
      std::string uid;
      ~Done() {
        if (auto self = weak.lock()) {
          self->refreshing.erase(uid);
          self->invalidate();
        }
      }
    } done{std::move(weak), std::move(uid)};
    co_await (*work)();
    (void)owner;
  }

  // Whether the node is on a level of a navigation stack that another covers.
  bool covered(const std::string& uid) const {
    return std::any_of(look.coveredLevels.begin(), look.coveredLevels.end(), [&uid](const std::string& level) {
      return uid.starts_with(level) && (uid.size() == level.size() || uid[level.size()] == '/');
    });
  }

  bool perform(const std::string& uid, const Event& e) {
    if (!look.index.count(uid)) return false;
    if (e.kind != EventKind::dismiss && e.kind != EventKind::back && disabled(uid)) return false;
    // What a page reports of a level as it was covered still counts (its rows, built for Back).
    if (e.kind != EventKind::scroll && covered(uid)) return false;
    const Node& n = *look.index.at(uid);
    auto b = n.behavior;
    bool handled = false;
    switch (e.kind) {
      case EventKind::tap: handled = tap(uid); break;
      case EventKind::setText:
        if (b && b->text) {
          b->text.set(e.text);
          handled = true;
        }
        break;
      case EventKind::submit: {
        std::string at = nearest(uid, [](const Node& x) { return x.behavior && x.behavior->submit; });
        if (!at.empty()) {
          auto sb = look.index.at(at)->behavior;
          sb->submit();
          handled = true;
        }
        // Return in an alert's field is the alert's default action, unless that is disabled
        // (Save while the name it saves is empty); in a sheet's field with no submit action of
        // its own, the sheet's default action is.
        if (std::string alert = alertHolding(uid); !alert.empty()) {
          if (auto d = look.layerDefault.find(alert); d != look.layerDefault.end() && !disabled(d->second))
            handled = tap(d->second) || handled;
        } else if (at.empty()) {
          if (std::string d = sheetDefault(uid); !d.empty()) handled = tap(d);
        }
        break;
      }
      case EventKind::toggle:
        if (b && b->flag) {
          b->flag.set(!b->flag.get());
          handled = true;
        }
        break;
      case EventKind::pick: handled = pick(uid, e.index); break;
      case EventKind::step:
        if (b && (e.number > 0 ? b->increment : b->decrement)) {
          (e.number > 0 ? b->increment : b->decrement)();
          handled = true;
        }
        break;
      case EventKind::slide:
      case EventKind::dragBegan:
      case EventKind::dragTo:
      case EventKind::dragEnded:
        if (b && b->number) {
          if ((e.kind == EventKind::slide || e.kind == EventKind::dragBegan) && b->editingChanged)
            b->editingChanged(true);
          if (e.kind == EventKind::slide || e.kind == EventKind::dragTo)
            b->number.set(sliderValue(*b, e.number));
          if ((e.kind == EventKind::slide || e.kind == EventKind::dragEnded) && b->editingChanged)
            b->editingChanged(false);
          handled = true;
        }
        break;
      case EventKind::focus:
        if (b && b->focus) {
          b->focus.set(!e.hasNumber || e.number != 0);
          handled = true;
        }
        break;
      case EventKind::refresh: handled = refresh(uid); break;
      case EventKind::search: {
        std::string at = nearest(uid, [](const Node& x) { return x.behavior && x.behavior->search; });
        if (!at.empty()) {
          look.index.at(at)->behavior->search.set(e.text);
          handled = true;
        }
        break;
      }
      case EventKind::back: {
        auto it = stacks.find(uid);
        if (it != stacks.end() && !it->second.empty()) {
          Popped popped{uid, it->second.back().value, {}};
          popTo(uid, it->second.size() - 1);
          forward.push_back(std::move(popped));
          handled = true;
        }
        break;
      }
      case EventKind::dismiss: {
        // An alert let go (Escape, the browser's Back) answers as its cancel button does.
        if (auto cancel = look.layerCancel.find(uid); cancel != look.layerCancel.end() && n.kind == Kind::alert) {
          handled = tap(cancel->second);
          break;
        }
        auto it = look.layerDismiss.find(uid);
        if (it != look.layerDismiss.end() && !n.flag("interactiveDismissDisabled")) {
          auto dismiss = it->second;
          dismiss();
          handled = true;
        }
        break;
      }
      case EventKind::mapTap:
        if (b && b->mapTap) {
          MapTap tap{Coordinate{e.number, e.number2}, std::nullopt};
          if (e.text == "edge") tap.right = Coordinate{e.number, e.number3};
          b->mapTap(tap);
          handled = true;
        }
        break;
      case EventKind::mapMoved:
        if (b && b->mapMoved && std::isfinite(e.number) && std::isfinite(e.number2) && std::isfinite(e.number3) &&
            std::abs(e.number) <= 90 && std::abs(e.number2) <= 180 && e.number3 > 0) {
          b->mapMoved(Coordinate{e.number, e.number2}, e.number3);
          handled = true;
        }
        break;
      case EventKind::drag: {
        std::string at = nearest(uid, [](const Node& x) { return x.behavior && x.behavior->dragEnded; });
        if (!at.empty()) {
          auto db = look.index.at(at)->behavior;
          DragValue value{e.number, e.number2, e.number3};
          if (e.text == "ended") {
            db->dragEnded(value);
          } else if (db->dragChanged) {
            db->dragChanged(value);
          }
          handled = true;
        }
        break;
      }
      case EventKind::scroll: {
        if (n.kind == Kind::lazyVStack && b && b->lazyRows) return lazyScrolled(uid, n, e);
        if (n.kind == Kind::lazyVGrid || (n.kind == Kind::group && lazyGrids.count(uid))) return lazyGridScrolled(uid, n, e);
        std::string at = nearest(uid, [](const Node& x) { return x.behavior && x.behavior->scrollGeometry; });
        if (!at.empty()) {
          auto sb = look.index.at(at)->behavior;
          sb->scrollGeometry(ScrollGeometry{e.number, e.number2, e.number3});
          handled = true;
        }
        break;
      }
      case EventKind::chartSelect:
        if (b && b->chartSelect) {
          b->chartSelect(e.hasNumber ? std::optional<double>(e.number) : std::nullopt,
                         e.text.empty() ? std::nullopt : std::optional<std::string>(e.text));
          handled = true;
        }
        break;
    }
    if (handled) invalidateNow();
    return handled;
  }

  // The enabled button marked as the default action of the sheet that holds the node `uid`, or "".
  std::string sheetDefault(const std::string& uid) const {
    for (const std::string& layer : look.layerOrder) {
      const Node& sheet = *look.index.at(layer);
      if (!uid.starts_with(layer + "/") || (sheet.kind != Kind::sheet && sheet.kind != Kind::fullScreenCover)) continue;
      std::string found;
      std::function<void(const Node&)> visit = [&](const Node& n) {
        if (!found.empty()) return;
        if (n.kind == Kind::button && n.string("keyboardShortcut") == "defaultAction" && !disabled(n.uid)) found = n.uid;
        for (const View& c : n.children) visit(c.node());
        if (n.behavior)
          for (const View& t : n.behavior->toolbar) visit(t.node());
      };
      visit(sheet);
      return found;
    }
    return {};
  }

  // The alert layer that holds the node `uid`, or "".
  std::string alertHolding(const std::string& uid) const {
    for (const std::string& layer : look.layerOrder)
      if (uid.starts_with(layer + "/") && look.index.at(layer)->kind == Kind::alert) return layer;
    return {};
  }

  // The browser's Back: what the app's own Back does to what is in front. A sheet's stack pops
  // while it has something pushed, then the sheet closes (as Escape closes it); a dialog in
  // front closes as a tap outside closes it, an alert as its cancel button (or, without one, as
  // Escape) closes it; with nothing presented, the front-most shown stack pops.
  bool historyBack() {
    if (!look.layerOrder.empty()) {
      const std::string& layer = look.layerOrder.back();
      const Node& front = *look.index.at(layer);
      if (front.kind == Kind::sheet || front.kind == Kind::fullScreenCover) {
        std::string inside = layer + "/";
        if (std::string stack = frontStack(inside); !stack.empty()) return perform(stack, Event{EventKind::back});
      }
      auto again = look.layerReopen.find(layer);
      Popped closed{layer, {}, again == look.layerReopen.end() ? nullptr : again->second()};
      if (!perform(layer, Event{EventKind::dismiss})) return false;
      if (closed.reopen) forward.push_back(std::move(closed));
      return true;
    }
    std::string stack = frontStack("");
    return !stack.empty() && perform(stack, Event{EventKind::back});
  }

  // The front-most shown stack under `prefix` with something pushed, or "".
  std::string frontStack(const std::string& prefix) const {
    for (auto it = look.shownStacks.rbegin(); it != look.shownStacks.rend(); ++it) {
      auto s = stacks.find(*it);
      if (it->starts_with(prefix) && s != stacks.end() && !s->second.empty()) return *it;
    }
    return {};
  }

  // Whether a layer presented in front covers the node `uid` (it lies outside the front one).
  bool coveredByLayer(const std::string& uid) const {
    return !look.layerOrder.empty() && !uid.starts_with(look.layerOrder.back() + "/");
  }

  // The browser's Forward: pushes again what Back popped last, while its stack is shown and
  // nothing is presented in front of it; or reopens the sheet Back closed last, while what
  // presented it is shown and nothing is in front of that.
  bool historyForward() {
    if (forward.empty()) return false;
    if (forward.back().reopen) return reopenSheet();
    const std::string stack = forward.back().stack;
    bool shown = std::find(look.shownStacks.begin(), look.shownStacks.end(), stack) != look.shownStacks.end();
    if (!shown || coveredByLayer(stack) || !look.index.count(stack)) return false;
    std::vector<Popped> rest = std::move(forward);
    std::any value = std::move(rest.back().value);
    rest.pop_back();
    push(stack, std::move(value));  // forgets what is left, which is kept
    forward = std::move(rest);
    invalidateNow();
    return true;
  }

  bool reopenSheet() {
    const std::string& layer = forward.back().stack;
    const std::string presenter = layer.substr(0, layer.rfind("/^"));
    if (!look.index.count(presenter) || look.index.count(layer) || coveredByLayer(presenter)) return false;
    auto reopen = std::move(forward.back().reopen);
    forward.pop_back();
    reopen();
    invalidateNow();
    return true;
  }

  static double sliderValue(const Behavior& b, double v) {
    if (std::isnan(v)) v = b.lower;
    v = std::clamp(v, b.lower, b.upper);
    if (b.step > 0) v = std::min(b.upper, b.lower + std::round((v - b.lower) / b.step) * b.step);
    return v;
  }
};

Host::Host(View window) : impl_(std::make_shared<Impl>()) {
  impl_->content = std::move(window);
  std::weak_ptr<Impl> weak = impl_;
  impl_->observer = Observable::observeAll([weak] {
    if (auto self = weak.lock()) self->invalidate();
  });
  impl_->render();
}

Host::~Host() {
  Observable::unobserveAll(impl_->observer);
  impl_->frameTimer.cancel();
  for (auto& [key, running] : impl_->tasks) running.task.cancel();
  for (auto& [uid, entry] : impl_->screens) entry.screen->left();
  for (auto& [uid, handlers] : impl_->appeared)
    for (auto& h : handlers) h();
}

void Host::show(View window) {
  impl_->content = std::move(window);
  impl_->render();
}

void Host::render() { impl_->render(); }
const View& Host::window() const { return impl_->resolved; }
std::string Host::outline() const { return renderOutline(impl_->resolved); }
std::size_t Host::renderCount() const { return impl_->renderCount; }

const Node* Host::find(const std::string& uid) const {
  auto it = impl_->look.index.find(uid);
  return it == impl_->look.index.end() ? nullptr : it->second;
}

std::string Host::parentOf(const std::string& uid) const {
  auto it = impl_->look.parent.find(uid);
  return it == impl_->look.parent.end() ? std::string() : it->second;
}

bool Host::disabled(const std::string& uid) const { return impl_->disabled(uid); }

bool Host::perform(const std::string& uid, const Event& event) { return impl_->perform(uid, event); }

namespace {
std::optional<std::chrono::steady_clock::time_point> performingMadeAt;
}  // namespace

std::optional<std::chrono::steady_clock::time_point> inputMadeAt() { return performingMadeAt; }

PerformingInput::PerformingInput(std::chrono::steady_clock::time_point madeAt)
    : outer_(std::exchange(performingMadeAt, madeAt)) {}

PerformingInput::~PerformingInput() { performingMadeAt = outer_; }

bool Host::back() {
  for (auto it = impl_->look.shownStacks.rbegin(); it != impl_->look.shownStacks.rend(); ++it) {
    auto s = impl_->stacks.find(*it);
    if (s != impl_->stacks.end() && !s->second.empty())
      return impl_->perform(*it, Event{EventKind::back});
  }
  return false;
}

bool Host::dismiss() {
  if (impl_->look.layerOrder.empty()) return false;
  return impl_->perform(impl_->look.layerOrder.back(), Event{EventKind::dismiss});
}

void Host::forgetPage(std::uint64_t page) {
  bool forgot = false;
  for (auto& [uid, pages] : impl_->lazySeen) forgot = pages.erase(page) > 0 || forgot;
  for (auto& [uid, grid] : impl_->lazyGrids) forgot = grid.seen.erase(page) > 0 || forgot;
  if (forgot) impl_->invalidate();
}

bool Host::historyBack() { return impl_->historyBack(); }
bool Host::historyForward() { return impl_->historyForward(); }

void Host::setFrameInterval(Duration interval) { impl_->frameInterval = interval; }

void Host::setScenePhase(ScenePhase phase) {
  if (impl_->base.scenePhase == phase) return;
  impl_->base.scenePhase = phase;
  impl_->invalidate();
}

ScenePhase Host::scenePhase() const { return impl_->base.scenePhase; }

void Host::setColorScheme(ColorScheme scheme) {
  if (impl_->base.colorScheme == scheme) return;
  impl_->base.colorScheme = scheme;
  impl_->invalidate();
}

Observable::Token Host::onRender(std::function<void()> fn) {
  Observable::Token token = impl_->nextCallback++;
  impl_->renderCallbacks.emplace(token, std::move(fn));
  return token;
}

void Host::removeOnRender(Observable::Token token) { impl_->renderCallbacks.erase(token); }

}  // namespace platform::ui
