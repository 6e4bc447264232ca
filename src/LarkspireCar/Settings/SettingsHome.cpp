/*
 * Builds the settings start screen, its search results and the list of changed settings, and
 * supplies the page destination and toast that other screens share. The start screen shows the hub
 * while the query is empty and the search results otherwise. Typing starts the store's crawl,
 * which loads further pages, and the search reads whatever pages are held so far. Links carry
 * route values, which the navigation stack turns into screens through the destinations registered
 * here. The list of changes asks the client itself and keeps the reply in its own state, using the
 * store for the client and for page titles.
 */
#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Settings/SettingsViews.h"
#include "LarkspireCar/Settings/ToastView.h"

#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

#include <map>

namespace larkspire::car {

namespace {
// The lines a search hit's or a change's label and value take in their link; the page it opens
// shows them whole.
constexpr int kHitLines = 3;
// What stands between a hit's page and its value, or a change's value and "default": a dot kept
// on the line of the word before it (a no-break space), never beginning a line ("· Off").
constexpr const char* kBetween = "\u00A0\u00B7 ";
}  // namespace

// The returned function keeps a reference to the store, so the store has to outlive every stack
// that registers it. The identity joins both parts of the route, as in "lane|Lane Centering".
std::function<ui::View(const PageRoute&)> settingsPageDestination(SettingsStore& store) {
  return [&store](const PageRoute& route) {
    // A page of another name, or the same page under another title, is a screen of its own.
    return ui::make<OrreryPageView>(store, route.name, route.title).id(route.name + "|" + route.title);
  };
}

// The binding goes both ways: the view reads the store's toast and can replace or clear it through
// setToast(). As the text lives in the store, a change that ends after its page was left still
// shows its toast on the next screen that has this view.
ui::View settingsToast(SettingsStore& store) {
  return ToastView(ui::Binding<std::optional<std::string>>(
      [&store] { return store.toast(); }, [&store](std::optional<std::string> text) { store.setToast(std::move(text)); }));
}

// The link to the changes comes first and needs no loaded hub, so it is there even while sections
// are loading or have failed to load.
std::vector<ui::View> SettingsHome::hub() {
  std::vector<ui::View> content{
      ui::Section(ui::View(), {ui::NavigationLink(ChangesRoute{}, ui::Label("Changed from default",
                                                                             "slider.horizontal.below.square.filled.and.square"))}),
      ui::ForEach(store_.sections(), &OrrerySection::id, [](const OrrerySection& section) {
        return ui::Section(section.title, {ui::ForEach(section.pages, &OrrerySection::Link::id, [](const OrrerySection::Link& link) {
                             // The link's id is the page name the store loads by, and the link's
                             // title serves until the page's own title is there.
                             return ui::NavigationLink(PageRoute{link.id, link.title}, ui::Text(link.title));
                           })});
      }),
  };
  // Loading is tested before the error because loadHub() clears the old error only on success:
  // during a retry the earlier text is still set, and the spinner has to win.
  if (store_.sections().empty()) {
    if (store_.loadingHub()) {
      content.push_back(ui::Section(ui::View(), {ui::HStack({ui::ProgressView(), ui::Text("Loading settings…")})}));
    } else if (store_.error()) {
      content.push_back(ui::Section(
          ui::View(), {ui::Text(*store_.error()).foregroundStyle(ui::Paint::secondary),
                       ui::Button("Try again", [&store = store_] {
                         // A retry gets through because a failed load leaves the sections empty
                         // and its loading flag lowered.
                         ui::spawn([&store]() -> platform::Async<void> { co_await store.loadHub(); });
                       })}));
    }
  }
  return content;
}

ui::View SettingsHome::searchResults() {
  // Searches held pages without any request, so the hits grow as the crawl brings in more pages.
  const auto hits = store_.search(query_);
  // While the crawl runs, this header stands in for the "No settings match." text below, since a
  // match may still be on a page not loaded yet.
  ui::View header = store_.crawling() ? ui::Label("Searching every page…", "magnifyingglass") : ui::View();
  return ui::Section(
      header, {
                  ui::ForEach(hits, [](const SettingsStore::Hit& hit) { return hit.id(); },
                              [](const SettingsStore::Hit& hit) {
                                // A hit opens its whole page. With page title "Display" and value
                                // "On", the second line reads "Display · On".
                                return ui::NavigationLink(
                                    PageRoute{hit.page, hit.pageTitle},
                                    ui::VStack(ui::Align::leading, 2,
                                               {ui::Text(hit.label).lineLimit(kHitLines),
                                                // A row without a value (an action) names its page alone.
                                                ui::Text(hit.value.empty() ? hit.pageTitle : hit.pageTitle + kBetween + hit.value)
                                                    .font(ui::Font::footnote)
                                                    .foregroundStyle(ui::Paint::secondary)
                                                    .lineLimit(kHitLines)}));
                              }),
                  ui::If(hits.empty() && !store_.crawling(),
                         [] { return ui::Text("No settings match.").foregroundStyle(ui::Paint::secondary); }),
              });
}

ui::View SettingsHome::body() {
  // A query replaces the hub entirely; clearing it brings the hub back from the sections the store
  // still holds.
  std::vector<ui::View> content = query_.empty() ? hub() : std::vector<ui::View>{searchResults()};
  SettingsStore& store = store_;
  return ui::NavigationStack(
      ui::bind(path_),
      // The toast floats over the list, at its bottom edge.
      ui::ZStack(ui::Align::bottom,
                 {ui::List(std::move(content))
                      .scrollContentBackground("hidden")
                      .background(AppBackground())
                      .refreshable([&store]() -> platform::Async<void> { co_await store.loadHub(); }),
                  settingsToast(store)})
          .navigationTitle("Settings")
          .searchable(ui::bind(query_), "Search all settings")
          .onChange(query_,
                    [this] {
                      // Clearing the field needs no crawl. Otherwise each edit asks for one, and
                      // crawl() returns at once when one is already running.
                      if (query_.empty()) return;
                      // Cancelled when the screen goes.
                      spawnTask([&store = store_]() -> platform::Async<void> { co_await store.crawl(); });
                    })
          .task([&store]() -> platform::Async<void> { co_await store.loadHub(); })
          .navigationDestination<PageRoute>(settingsPageDestination(store))
          .navigationDestination<ChangesRoute>([&store](const ChangesRoute&) { return ui::make<ChangesView>(store); }));
}

// --- The settings changed from their defaults ---

platform::Async<void> ChangesView::load() {
  loading_ = true;
  // The destructor lowers the flag on every way out: the early return, a caught failure, or an
  // exception that leaves the coroutine. Without it the spinner could stay on.
  struct Done {
    ui::State<bool>& loading;
    ~Done() { loading = false; }
  } done{loading_};
  auto client = store_.client();
  if (!client) {
    // Without a client the reason is shown and the changes from an earlier load are kept.
    error_ = std::optional(SettingsStore::describe(ZavodError::notConfigured()));
    co_return;
  }
  try {
    // The reply is awaited into a local first, so a failed request leaves the earlier list
    // untouched.
    auto changes = co_await client->orreryChanges();
    changes_ = std::move(changes);
    // The old error goes only once a reply has arrived, so it stays visible while a reload is
    // running.
    error_ = std::nullopt;
  } catch (const ZavodError& e) {
    error_ = std::optional(SettingsStore::describe(e));
  }
}

ui::View ChangesView::body() {
  // Grouping in a map puts the sections in order of page name, while the changes within a page
  // keep the order of the reply.
  std::map<std::string, std::vector<OrreryChange>> byPage;
  for (const auto& change : *changes_) byPage[change.page].push_back(change);
  std::vector<ui::View> sections;
  for (const auto& [name, changes] : byPage) {
    // The page may never have been loaded, in which case its bare name heads the section.
    const OrreryPage* page = store_.page(name);
    const std::string header = page ? page->title : name;
    sections.push_back(
        ui::Section(header, {ui::ForEach(changes, &OrreryChange::id, [&name](const OrreryChange& change) {
                      // The page name doubles as the route's title and gives way to the real title
                      // once the page has loaded.
                      return ui::NavigationLink(
                          PageRoute{name, name},
                          ui::VStack(ui::Align::leading, 2,
                                     {ui::Text(change.label).lineLimit(kHitLines),
                                      ui::Text(change.current + kBetween + "default " + change.defaultValue)
                                          .font(ui::Font::footnote)
                                          .foregroundStyle(ui::Paint::secondary)
                                          .lineLimit(kHitLines)}));
                    })})
            .id(name));
  }
  // "Everything is at its default." needs all three: no load running, no changes and no error.
  // Otherwise a failed or unfinished load would read as an all-default device.
  return ui::ZStack({ui::List({
                                ui::If(*loading_, [] { return ui::ProgressView(); }),
                                ui::If(error_->has_value(),
                                       [&] { return ui::Text(**error_).foregroundStyle(ui::Paint::secondary); }),
                                ui::Group(std::move(sections)),
                                ui::If(!*loading_ && changes_->empty() && !error_->has_value(),
                                       [] {
                                         return ui::Text("Everything is at its default.").foregroundStyle(ui::Paint::secondary);
                                       }),
                            })
                         .scrollContentBackground("hidden")
                         .background(AppBackground())
                         .refreshable([this]() -> platform::Async<void> { co_await load(); })})
      .navigationTitle("Changed from default")
      .navigationBarTitleDisplayMode("inline")
      .task([this]() -> platform::Async<void> { co_await load(); });
}

}  // namespace larkspire::car
