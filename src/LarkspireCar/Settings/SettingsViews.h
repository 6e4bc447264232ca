#pragma once
// The settings browser's screens over SettingsStore:
//
//   SettingsHome    the settings home: a navigation stack whose root lists the sections and
//                   searches every page; it resolves PageRoute and ChangesRoute.
//   OrreryPageView  one settings page, its rows grouped under their headings, with the
//                   confirmation question of action rows.
//   SettingRow      one row: the control its kind calls for, its reason, its learned value and
//                   the reset to default in its context menu.
//   SliderControl   the slider of a slider row; sends the value once, when let go.
//   ChangesView     the settings changed from their defaults.
#include "LarkspireCar/Settings/PageRoute.h"
#include "LarkspireCar/Settings/SettingsStore.h"

#include "platform/ui/Question.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

// The store's notices as a toast, for an overlay at the bottom of a settings screen.
ui::View settingsToast(SettingsStore& store);

class SettingsHome : public ui::Screen {
 public:
  explicit SettingsHome(SettingsStore& store) : store_(store) {}
  ui::View body() override;

 private:
  std::vector<ui::View> hub();
  ui::View searchResults();

  SettingsStore& store_;
  ui::NavigationPath path_;
  std::string query_;
};

class OrreryPageView : public ui::Screen {
 public:
  // The rows of a page under their headings: rows before the first heading have no title, and
  // a heading with no rows after it gives no group.
  struct Group {
    std::optional<std::string> title;
    std::vector<OrreryRow> rows;
  };
  static std::vector<Group> groups(const std::vector<OrreryRow>& rows);

  OrreryPageView(SettingsStore& store, std::string name, std::string fallbackTitle)
      : store_(store), name_(std::move(name)), fallbackTitle_(std::move(fallbackTitle)) {}
  ui::View body() override;

 private:
  SettingsStore& store_;
  std::string name_;
  std::string fallbackTitle_;
  // The pending confirmation; answered "no" when this screen goes.
  std::shared_ptr<ui::Question> question_ = ui::Question::make();
};

struct SettingRow {
  OrreryRow row;
  std::string pageName;
  SettingsStore::Ask ask;
  SettingsStore& store;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a row is a view

 private:
  ui::View control() const;
};

class SliderControl : public ui::Screen {
 public:
  // The row as the store holds it now, read at every draw.
  using RowSource = std::function<OrreryRow()>;
  using Commit = std::function<void(std::string)>;

  SliderControl(RowSource row, Commit commit) : row_(std::move(row)), commit_(std::move(commit)) {}
  ui::View body() override;

  // The decimals a row's numbers are written with: from a finite positive step below 1, the
  // places it needs (at most 3); none otherwise.
  static int decimals(std::optional<double> step);
  // `value` with that many decimals, a point as separator.
  static std::string format(double value, int decimals);
  // What the control shows of a number (its value and its range's ends): format(), the text it
  // commits, not grouped nor localised; "\u2013" for a number too large to write out (1e308).
  static std::string label(double value, int decimals);
  // Whether a slider can show the row: both bounds finite, the lower one below the upper.
  static bool canShow(const OrreryRow& row);

 private:
  void release();

  RowSource row_;
  Commit commit_;
  double value_ = 0;
  bool dragging_ = false;
  std::optional<std::string> seenValue_;  // the row's value text last taken over
};

class ChangesView : public ui::Screen {
 public:
  explicit ChangesView(SettingsStore& store) : store_(store) {}
  ui::View body() override;

 private:
  platform::Async<void> load();

  SettingsStore& store_;
  ui::State<std::vector<OrreryChange>> changes_;
  ui::State<std::optional<std::string>> error_;
  ui::State<bool> loading_ = true;
};

}  // namespace larkspire::car
