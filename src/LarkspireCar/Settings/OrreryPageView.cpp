/*
 * Draws one device settings page and turns what the user does on its rows into store calls. The
 * page view reads the page held by the store, splits its rows into titled sections and makes a
 * SettingRow for each row. A row's control starts a task that calls the store's press, set or
 * reset, and the store puts the page it gets back in place of the held one. The page view owns the
 * question state that an action's confirmation goes through. Tasks and bindings hold the store by
 * reference, so the store has to outlive them.
 */
#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Settings/SettingsViews.h"

namespace larkspire::car {

// One pass over the rows: a heading opens a new group and any other row joins the last group. The
// rows A, heading H, heading K, B give an untitled group with A and a group K with B; H has no
// rows and is dropped.
std::vector<OrreryPageView::Group> OrreryPageView::groups(const std::vector<OrreryRow>& rows) {
  // Starting with one untitled group gives rows that come before the first heading a place, and
  // keeps back() valid from the first row on.
  std::vector<Group> all(1);
  for (const auto& row : rows) {
    if (row.kind() == OrreryRow::Kind::heading) {
      all.push_back(Group{row.label, {}});
    } else {
      all.back().rows.push_back(row);
    }
  }
  std::erase_if(all, [](const Group& g) { return g.rows.empty(); });
  return all;
}

ui::View OrreryPageView::body() {
  // Null until the store holds this page, which decides between the rows and the waiting or error
  // content below.
  const OrreryPage* page = store_.page(name_);
  // The fallback title stands in both while the page is not held and when its own title is empty.
  const std::string title = page && !page->title.empty() ? page->title : fallbackTitle_;
  std::vector<ui::View> content;
  if (page == nullptr) {
    // The store's general error is shown only while there is no page, so a failed reload leaves
    // the held rows on screen.
    if (store_.error()) {
      content.push_back(ui::Text(*store_.error()).foregroundStyle(ui::Paint::secondary));
    } else {
      content.push_back(ui::ProgressView());
    }
  } else {
    // A change made here that failed: its text stays above the rows until the page loads again.
    if (auto failure = store_.changeError(name_)) {
      content.push_back(ui::Section(ui::View(), {ui::Label(*failure, "exclamationmark.triangle.fill")
                                                     .font(ui::Font::callout)
                                                     .foregroundStyle(Theme::critical())})
                            .accessibilityIdentifier("settings-change-error"));
    }
    if (page->subtitle && !page->subtitle->empty()) {
      content.push_back(ui::Section(
          ui::View(), {ui::Text(*page->subtitle).font(ui::Font::callout).foregroundStyle(ui::Paint::secondary)}));
    }
    // The asker and the confirmation dialog at the end of this method share question_: a row hands
    // ask to press(), and the question it raises is shown by that dialog.
    const SettingsStore::Ask ask = ui::Question::asker(question_);
    const auto all = groups(page->rows);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Group& group = all[i];
      // Sections are identified by position ("group0", "group1"), which stays unique where titles
      // are missing or repeat.
      content.push_back(
          ui::Section(group.title ? ui::Text(*group.title) : ui::View(),
                      {ui::ForEach(group.rows, [](const OrreryRow& row) { return row.index; },
                                   [&](const OrreryRow& row) { return ui::View(SettingRow{row, name_, ask, store_}); })})
              .id("group" + std::to_string(i)));
    }
  }
  // The closures below capture this reference and a copy of the name instead of the view itself.
  SettingsStore& store = store_;
  // The toast floats over the list, at its bottom edge.
  ui::View screen =
      ui::ZStack(ui::Align::bottom,
                 {ui::List(std::move(content))
                      .scrollContentBackground("hidden")
                      .background(AppBackground())
                      .refreshable([&store, name = name_]() -> platform::Async<void> { co_await store.load(name); }),
                  settingsToast(store)})
          .navigationTitle(title)
          .navigationBarTitleDisplayMode("inline")
          .task([&store, name = name_]() -> platform::Async<void> { co_await store.load(name); });
  return ui::confirmationDialog(std::move(screen), question_, "Confirm", "Cancel");
}

// --- One row ---
// Every change runs in a task of its own, not tied to the row's life.

ui::View SettingRow::control() const {
  // A reference to the store and copies of the row and page name go into the closures. Capturing
  // this instead would tie a running change to a row that may already have been redrawn or
  // removed.
  SettingsStore& store = this->store;
  switch (row.kind()) {
    case OrreryRow::Kind::subpage:
      return ui::NavigationLink(PageRoute{row.page, row.label}, ui::LabeledContent(row.label, row.value));
    case OrreryRow::Kind::action:
      // An action is the one control that passes ask on, because press() saves nothing without a
      // yes.
      return ui::Button(row.label, [&store, row = row, page = pageName, ask = ask] {
        ui::spawn([&store, row, page, ask]() -> platform::Async<void> { co_await store.press(row, page, ask); });
      });
    case OrreryRow::Kind::toggle:
      // The getter returns the state this row was drawn with and the setter writes to the store
      // alone, so the new state arrives with the page the device sends back.
      return ui::Toggle(row.label, ui::Binding<bool>([on = row.isOn()] { return on; },
                                                     [&store, row = row, page = pageName](bool on) {
                                                       ui::spawn([&store, row, page, on]() -> platform::Async<void> {
                                                         co_await store.set(row, on ? "On" : "Off", page);
                                                       });
                                                     }));
    case OrreryRow::Kind::slider: {
      // A range that is not finite cannot be drawn or stepped: the row is only read.
      if (!SliderControl::canShow(row)) return ui::LabeledContent(row.label, row.value);
      // Gives the slider the row as the store holds it now, not as it was when drawn. The index is
      // a position in the page's rows, so it is checked first: with index 7 and a reloaded page of
      // 5 rows, the captured row is returned instead.
      auto current = [&store, row = row, page = pageName] {
        const OrreryPage* held = store.page(page);
        if (held && row.index >= 0 && static_cast<std::size_t>(row.index) < held->rows.size()) {
          return held->rows[static_cast<std::size_t>(row.index)];
        }
        return row;
      };
      // The slider's value reaches set() as text, as do the values of the toggle and the picker.
      auto commit = [&store, row = row, page = pageName](std::string value) {
        ui::spawn([&store, row, page, value]() -> platform::Async<void> { co_await store.set(row, value, page); });
      };
      return ui::make<SliderControl>(current, commit);
    }
    case OrreryRow::Kind::picker: {
      std::vector<ui::View> options;
      // The tag is the choice's own text, so the selection is matched by comparing it with
      // row.value.
      for (const auto& choice : row.choices) options.push_back(ui::Text(choice).tag(choice));
      return ui::Picker(row.label,
                        ui::Binding<std::string>([value = row.value] { return value; },
                                                 [&store, row = row, page = pageName](std::string choice) {
                                                   ui::spawn([&store, row, page, choice]() -> platform::Async<void> {
                                                     co_await store.set(row, choice, page);
                                                   });
                                                 }),
                        std::move(options));
    }
    // Both are drawn as plain label and value. groups() takes headings out beforehand, so from the
    // page view only readouts come this way.
    case OrreryRow::Kind::heading:
    case OrreryRow::Kind::readout:
      break;
  }
  return ui::LabeledContent(row.label, row.value);
}

ui::View SettingRow::view() const {
  ui::View stack =
      ui::VStack(ui::Align::leading, 6,
                 {
                     control(),
                     ui::If(!row.reason.empty(),
                            [&] {
                              // The reason is orange when it explains why the row can't be used,
                              // and secondary when it is just a note on a usable row.
                              return ui::Text(row.reason)
                                  .font(ui::Font::footnote)
                                  .foregroundStyle(row.available ? ui::Paint::secondary : ui::Paint(ui::Color::orange));
                            }),
                     ui::If(!row.learnedValue.empty(),
                            [&] {
                              return ui::Label("Learned: " + row.learnedValue, "sparkles")
                                  .font(ui::Font::footnote)
                                  .foregroundStyle(ui::Color::purple);
                            }),
                 })
          .disabled(!row.available);
  std::vector<ui::View> menu;
  // Reset is offered only where it would change something: a row at "On" whose default is "On"
  // gets an empty menu.
  if (row.resetAvailable && row.value != row.defaultValue) {
    SettingsStore& store = this->store;
    menu.push_back(ui::Button(ui::Label("Reset to default (" + row.defaultValue + ")", "arrow.uturn.backward"),
                              [&store, row = row, page = pageName] {
                                ui::spawn([&store, row, page]() -> platform::Async<void> { co_await store.reset(row, page); });
                              }));
  }
  // The menu stands outside the disabled part, so an unavailable row can still be reset.
  return ui::VStack(ui::Align::leading, 0, {stack}).contextMenu(std::move(menu));
}

}  // namespace larkspire::car
