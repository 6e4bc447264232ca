#pragma once
// The navigation values of the settings browser, for any navigation stack that opens settings:
//
//   PageRoute     one device settings page by name, with the title shown until the page's own
//                 title has loaded; push it with ui::NavigationLink(PageRoute{name, title}, label)
//                 and register its destination once per stack:
//                   .navigationDestination<PageRoute>(settingsPageDestination(store))
//   ChangesRoute  the list of settings changed from their defaults.
//
// Light on purpose: tool screens include it to link to settings pages.
#include "platform/ui/View.h"

#include <functional>
#include <string>

namespace larkspire::car {

class SettingsStore;

struct PageRoute {
  std::string name;   // the page's name on the device
  std::string title;  // shown until the page's own title has loaded
  bool operator==(const PageRoute&) const = default;
};

struct ChangesRoute {
  bool operator==(const ChangesRoute&) const = default;
};

// What a stack registers for PageRoute values: the settings page screen over `store`.
std::function<platform::ui::View(const PageRoute&)> settingsPageDestination(SettingsStore& store);

}  // namespace larkspire::car

template <>
struct std::hash<larkspire::car::PageRoute> {
  std::size_t operator()(const larkspire::car::PageRoute& route) const {
    std::size_t seed = std::hash<std::string>{}(route.name);
    return seed ^ (std::hash<std::string>{}(route.title) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  }
};
template <>
struct std::hash<larkspire::car::ChangesRoute> {
  std::size_t operator()(const larkspire::car::ChangesRoute&) const { return 0; }
};
