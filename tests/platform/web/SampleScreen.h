/*
 * Builds one screen as a tree of ui views whose content comes from a handful of private fields.
 * body() reads those fields while it assembles the tree, and the button handlers it creates write
 * to them later, so a change shows only in a tree built by a later body() call. The handlers
 * capture this, so the screen object must outlive any tree that can still run them.
 */
#pragma once
// A small screen with the usual parts (a list, a field, buttons, a sheet, an alert, a chart, grid
// tiles with a context menu),
// shown by the web front tests.
#include "platform/ui/Chart.h"
#include "platform/ui/Screen.h"

#include <string>
#include <vector>

namespace sample {

namespace ui = platform::ui;

class SampleScreen : public ui::Screen {
 public:
  ui::View body() override {
    return ui::NavigationStack(
        ui::List({
            ui::Section("Drives", {ui::ForEach(drives_, [](const std::string& d) {
                          return ui::Label(d, "car.fill");
                        })}),
            ui::Section("New drive",
                        {
                            ui::TextField("Name", ui::bind(draft_)),
                            ui::Button("Add", [this] {
                              // Tested again at tap time, because the disabled flag below is fixed
                              // when body() runs and draft_ may have changed since. Only an empty
                              // name is refused; a repeated one is added again.
                              if (draft_.empty()) return;
                              drives_.push_back(draft_);
                              draft_.clear();
                            }).disabled(draft_.empty()),
                            ui::Text("Taps: " + std::to_string(taps_)),
                            ui::Button("Tap me", [this] { ++taps_; }),
                        }),
            ui::Section("Distance",
                        {ui::Chart({ui::BarMark({"Day", "Mon"}, {"km", 12}),
                                    ui::BarMark({"Day", "Tue"}, {"km", 30}),
                                    ui::BarMark({"Day", "Wed"}, {"km", 21})})
                             .frame(ui::Frame{.height = 140})}),
            ui::Section("", {ui::Button("Show sheet", [this] { sheet_ = true; }),
                             ui::Button("Show alert", [this] { alert_ = true; })}),
            ui::Section("Pinned", {ui::LazyVGrid({ui::GridItem::flexible(), ui::GridItem::flexible()}, "center", 8,
                                                 {ui::ForEach(pinned_, [this](const std::string& p) {
                                                   // The handler keeps its own copy of p, so it does
                                                   // not depend on a reference into pinned_, the vector
                                                   // it alters. std::erase removes every equal entry:
                                                   // with two "Summit" tiles, one Unpin drops both.
                                                   return ui::Text(p).padding().contextMenu({ui::Button(
                                                       "Unpin", ui::Role::destructive, [this, p] { std::erase(pinned_, p); })});
                                                 })})}),
        })
            .navigationTitle("Sample")
            .sheet(ui::bind(sheet_),
                   [this] {
                     return ui::NavigationStack(
                         ui::VStack({ui::Text("Sheet content").font(ui::Font::title2),
                                     ui::Button("Done", [this] { sheet_ = false; })
                                         .buttonStyle("borderedProminent")})
                             .padding()
                             .navigationTitle("Details"));
                   })
            .alert("Delete everything?", ui::bind(alert_),
                   {ui::Button("Delete", ui::Role::destructive, [this] { drives_.clear(); }),
                    ui::Button("Cancel", ui::Role::cancel)},
                   ui::Text("This cannot be undone.")));
  }

 private:
  // Grows through Add and is emptied by the alert's Delete, which leaves pinned_ untouched.
  std::vector<std::string> drives_{"Morning commute", "Coast road"};
  std::vector<std::string> pinned_{"Harbour", "Summit"};
  std::string draft_;
  int taps_ = 0;
  // Set by "Show sheet" and cleared by "Done" inside the sheet.
  bool sheet_ = false;
  bool alert_ = false;
};

}  // namespace sample
